// The user guide has a line table for every section the program reads, and
// every line a section reader takes has its row there. The program, asked
// to (KAVRO_CONTROL_LINES), records each line it takes from a section with
// its position among the section's lines; over the example and the runs
// that switch on the other sub-models and methods, each recorded line must
// fall on a row of its section's table, and each line of the example must
// carry the words of its row (the example's comments are the rows' labels).
// A value a reader gains without its row in the guide fails here, and so
// does the other way round: a row that no reader takes in any of the runs,
// unless its "read when" names the configuration that reaches it (a
// method, a mode, a section that is there) rather than "always", or
// "switch 1" of a section some run switched on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/GuideTables.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// A line a reader took: its section, its position among the section's
// non-blank lines (from 1), its text.
struct TakenLine {
  std::string section;
  int position = 0;
  std::string text;
  auto operator<=>(const TakenLine&) const = default;
};

std::set<TakenLine> ParseTaken(const std::string& record) {
  std::set<TakenLine> taken;
  std::istringstream in(record);
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    taken.insert({line.substr(0, a), std::stoi(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
  }
  return taken;
}

// A row of a line table: the positions it stands for (from `openFrom` on
// when that is above 0), its label, the words of the example's comment
// ("" when the row has none), its first cell as written and its "read
// when" (`conditioned` false where the table has no such column).
struct Row {
  std::set<int> positions;
  int openFrom = 0;
  std::string label;
  std::string lines;
  std::string readWhen;
  bool conditioned = false;
  bool Covers(int p) const { return positions.count(p) > 0 || (openFrom > 0 && p >= openFrom); }
};

// "3", "4-6", "7, 9", "10 on"; `readWhen` the index of the "read when"
// cell, or -1
Row ParseRow(const std::vector<std::string>& cells, int readWhen) {
  Row row;
  const std::string& lines = cells[0];
  row.lines = lines;
  if (readWhen >= 0 && static_cast<size_t>(readWhen) < cells.size()) {
    row.readWhen = cells[static_cast<size_t>(readWhen)];
    row.conditioned = true;
  }
  static const std::regex item(R"((\d+)(?:\s*-\s*(\d+)|\s+(on))?)");
  for (std::sregex_iterator it(lines.begin(), lines.end(), item), end; it != end; ++it) {
    const int first = std::stoi((*it)[1].str());
    if ((*it)[3].matched) {
      row.openFrom = first;
    } else {
      const int last = (*it)[2].matched ? std::stoi((*it)[2].str()) : first;
      for (int p = first; p <= last; ++p) row.positions.insert(p);
    }
  }
  if (cells.size() > 1) {
    for (char c : cells[1])
      if (c != '`' && c != '"') row.label += c;
    if (row.label == "-" || row.label == "–") row.label.clear();
  }
  return row;
}

// The line tables of the guide by section: the first table whose first
// column is "line" after a heading that names a section in brackets.
std::map<std::string, std::vector<Row>> LineTables(const std::string& guide) {
  std::map<std::string, std::vector<Row>> tables;
  std::set<int> headings;
  for (const GuideTable& table : GuideTables(guide)) {
    if (table.section.empty() || table.header.empty() || table.header[0] != "line") continue;
    if (!headings.insert(table.headingIndex).second) continue;
    for (const std::vector<std::string>& cells : table.rows)
      if (!cells.empty()) tables[table.section].push_back(ParseRow(cells, table.Column("read when")));
  }
  return tables;
}

// Sections of key blocks, whose keys the guide's tables of chapter 4 hold
// (UserGuideKeysTest) and whose lines have no fixed positions.
const std::set<std::string> kKeyBlockSections = {"[landuse_table]", "[soil_table]", "[multilayer_landuse]",
                                                  "[irrigation_table]", "[LayeredSnowProperties]"};

// The table of a section: its own, else that of its kind: a meteorological
// variable's "[<variable>]", a numbered section's "[name_N]".
const std::vector<Row>* TableOf(const std::map<std::string, std::vector<Row>>& tables, const std::string& section,
                                const std::set<std::string>& variables) {
  if (auto it = tables.find(section); it != tables.end()) return &it->second;
  if (variables.count(section) > 0)
    if (auto it = tables.find("[<variable>]"); it != tables.end()) return &it->second;
  static const std::regex numbered(R"(^(\[.*_)\d+\]$)");
  std::smatch m;
  if (std::regex_match(section, m, numbered))
    if (auto it = tables.find(m[1].str() + "N]"); it != tables.end()) return &it->second;
  return nullptr;
}

// The sections of the meteorological variables the runs named.
std::set<std::string> Variables(const std::set<TakenLine>& taken) {
  std::set<std::string> variables;
  for (const TakenLine& t : taken)
    if (t.section == "[meteo_names]") variables.insert("[" + t.text.substr(0, t.text.find_first_of(" \t")) + "]");
  return variables;
}

// What the guide lacks for the lines taken, one text a fault; the labels
// are held only where `labelled` (the example, whose comments they are).
std::vector<std::string> Faults(const std::string& guide, const std::set<TakenLine>& taken,
                                const std::set<TakenLine>& labelled) {
  const std::map<std::string, std::vector<Row>> tables = LineTables(guide);
  const std::set<std::string> variables = Variables(taken);
  std::vector<std::string> faults;
  std::set<std::string> missing;
  for (const TakenLine& t : taken) {
    if (kKeyBlockSections.count(t.section) > 0) continue;
    const std::vector<Row>* table = TableOf(tables, t.section, variables);
    if (table == nullptr) {
      if (missing.insert(t.section).second) faults.push_back(t.section + ": no line table in the guide");
      continue;
    }
    const std::string what = t.section + " line " + std::to_string(t.position) + " \"" + t.text + "\"";
    bool covered = false, named = false;
    for (const Row& row : *table) {
      if (!row.Covers(t.position)) continue;
      covered = true;
      named = named || row.label.empty() || t.text.find(row.label) != std::string::npos;
    }
    if (!covered)
      faults.push_back(what + ": no row of the guide's table stands for this line");
    else if (labelled.count(t) > 0 && !named)
      faults.push_back(what + ": the guide's row of this line has other words");
  }
  return faults;
}

// A row read "always" is taken by every run; one read at "switch 1" by
// every run that switches its section on.
bool ReadAlways(std::string readWhen) {
  if (readWhen.rfind("read ", 0) == 0) readWhen.erase(0, 5);
  return readWhen.rfind("always", 0) == 0;
}
bool ReadWhenOn(const std::string& readWhen) { return readWhen == "switch 1"; }

// The rows no run took a line of, one text each, where the row claims to be
// read always, or whenever its section is on and some run had it on (took
// another of its rows read at "switch 1").
std::vector<std::string> Untaken(const std::string& guide, const std::set<TakenLine>& taken) {
  const std::map<std::string, std::vector<Row>> tables = LineTables(guide);
  const std::set<std::string> variables = Variables(taken);
  std::map<const std::vector<Row>*, std::set<int>> positions;
  for (const TakenLine& t : taken)
    if (const std::vector<Row>* table = TableOf(tables, t.section, variables)) positions[table].insert(t.position);
  std::vector<std::string> faults;
  for (const auto& [section, rows] : tables) {
    const std::set<int>& seen = positions[&rows];
    const auto takenRow = [&](const Row& row) {
      return std::any_of(seen.begin(), seen.end(), [&](int p) { return row.Covers(p); });
    };
    const bool on = std::any_of(rows.begin(), rows.end(),
                                [&](const Row& row) { return row.conditioned && ReadWhenOn(row.readWhen) && takenRow(row); });
    for (const Row& row : rows) {
      if (!row.conditioned || (row.positions.empty() && row.openFrom == 0) || takenRow(row)) continue;
      if (ReadAlways(row.readWhen) || (on && ReadWhenOn(row.readWhen)))
        faults.push_back(section + " line " + row.lines + " \"" + row.label + "\": read \"" + row.readWhen +
                         "\", but no run's reader takes it");
    }
  }
  return faults;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  return all;
}

TEST(UserGuideLinesRun, EveryLineASectionReaderTakesHasItsRowInTheGuideAndEveryRowIsTaken) {
  const std::string guide = ReadFile(std::filesystem::path(KAVRO_SOURCE_DIR) / "docs/user-guide.md");
  ASSERT_FALSE(guide.empty());
  std::set<TakenLine> taken, example;
  const std::vector<Configuration> configurations = EveryRunConfiguration();
  const std::vector<KeptRun> runs = RecordedRuns(configurations);
  for (size_t i = 0; i < configurations.size(); ++i) {
    const Configuration& c = configurations[i];
    ExpectCleanRun(c, runs[i]);
    const std::set<TakenLine> run = ParseTaken(ReadFile((runs[i].folder / "lines.txt").string()));
    EXPECT_FALSE(run.empty()) << c.name;
    if (example.empty()) example = run;
    taken.insert(run.begin(), run.end());
  }
  const std::vector<std::string> faults = Faults(guide, taken, example);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
  const std::vector<std::string> untaken = Untaken(guide, taken);
  EXPECT_TRUE(untaken.empty()) << Joined(untaken);
}

bool Names(const std::vector<std::string>& faults, const std::string& text) {
  for (const std::string& f : faults)
    if (f.find(text) != std::string::npos) return true;
  return false;
}

// The check on a small guide: a line the table has no row for, a line of
// the example under a row of other words and a section without a table fail.
TEST(UserGuideLinesRun, ALineWithoutItsRowOrUnderARowOfOtherWordsFails) {
  const std::string guide =
      "## 9. Lines\n\n### [snow_model]\n\n| method | name |\n|---|---|\n| 1 | temperature index |\n\n| line | valley.ini | meaning |\n|---|---|---|\n"
      "| 1 | on | switch |\n| 2 | time interval | minutes |\n| 3 | method | snow method |\n"
      "| 4-5 | C0 | degree-day factor |\n| 6 on | - | one file a line |\n\n"
      "### [<variable>]: each meteorological variable\n\n| line | valley.ini |\n|---|---|\n| 1 | method |\n\n"
      "### [abstraction_rule_reservoir_N]\n\n| line | valley.ini |\n|---|---|\n| 1 | rows |\n";
  const std::set<TakenLine> known = {{"[snow_model]", 1, "1 on"},
                                     {"[snow_model]", 2, "60 time interval in minutes"},
                                     {"[snow_model]", 3, "1 method: temperature index"},
                                     {"[snow_model]", 5, "3.0 C0: degree-day factor"},
                                     {"[snow_model]", 9, "grids.txt"},
                                     {"[meteo_names]", 1, "temperature air temperature"},
                                     {"[temperature]", 1, "1 method"},
                                     {"[abstraction_rule_reservoir_2]", 1, "3 rows"},
                                     {"[soil_table]", 1, "2 soil types"}};
  std::vector<std::string> faults = Faults(guide, known, known);
  // [meteo_names] has no table in this guide; all else is covered
  EXPECT_EQ(faults, std::vector<std::string>{"[meteo_names]: no line table in the guide"}) << Joined(faults);

  struct Case {
    const char* name;
    TakenLine line;
    bool example;
    const char* fault;
  };
  const Case cases[] = {
      {"a value the reader gained at the end of the table", {"[snow_model]", 4, "2.0 C1"}, false, nullptr},
      {"a line of the example under a row of other words", {"[snow_model]", 4, "2.0 C1"}, true,
       "[snow_model] line 4 \"2.0 C1\": the guide's row of this line has other words"},
      {"a line past every row", {"[temperature]", 2, "meteo/t.dat station file"}, false,
       "[temperature] line 2 \"meteo/t.dat station file\": no row of the guide's table stands for this line"},
      {"a section the guide has no table of", {"[heat_transfer]", 1, "1 on"}, false,
       "[heat_transfer]: no line table in the guide"},
  };
  for (const Case& c : cases) {
    std::set<TakenLine> taken = known;
    taken.insert(c.line);
    std::set<TakenLine> labelled = known;
    if (c.example) labelled.insert(c.line);
    faults = Faults(guide, taken, labelled);
    if (c.fault == nullptr)
      EXPECT_EQ(faults.size(), 1u) << c.name << "\n" << Joined(faults);
    else
      EXPECT_TRUE(Names(faults, c.fault)) << c.name << "\n" << Joined(faults);
  }
  // a table without a row for its section's fourth line
  faults = Faults(Replaced(guide, "| 4-5 | C0 |", "| 5 | C0 |"), known, known);
  EXPECT_FALSE(Names(faults, "[snow_model] line 5"));
  faults = Faults(Replaced(guide, "| 4-5 | C0 |", "| 4 | C0 |"), known, known);
  EXPECT_TRUE(Names(faults, "[snow_model] line 5 \"3.0 C0: degree-day factor\": no row")) << Joined(faults);
}

// The other way on a small guide: a row read "always" that no run takes
// fails, and so does one read at "switch 1" when a run had the section on;
// one whose "read when" names a method does not. A row of several
// positions, or open to the end, is taken by any of them.
TEST(UserGuideLinesRun, ARowNoReaderTakesFailsUnlessItNamesItsConfiguration) {
  const std::string guide =
      "### [snow_model]\n\n| line | valley.ini | meaning | read when |\n|---|---|---|---|\n"
      "| 1 | on | switch | always |\n| 2 | time interval | minutes | switch 1 |\n| 3 | method | snow method | switch 1 |\n"
      "| 4 | C0 | degree-day factor | method 1 |\n| 5 on | - | one file a line | switch 1 |\n\n"
      "### [<variable>]: each meteorological variable\n\n| line | valley.ini | read when |\n|---|---|---|\n"
      "| 1 | method | always |\n| 2, 3 | file | read always, used by method 9 |\n\n"
      "### [routing_model] lines without positions\n\n| line | values |\n|---|---|\n| `TG code` | a block |\n";
  const std::set<TakenLine> taken = {{"[snow_model]", 1, "1 on"},
                                     {"[snow_model]", 2, "60 time interval"},
                                     {"[snow_model]", 3, "1 method"},
                                     {"[snow_model]", 7, "grids.txt"},
                                     {"[meteo_names]", 1, "temperature air temperature"},
                                     {"[temperature]", 1, "1 method"},
                                     {"[temperature]", 3, "meteo/t.dat"}};
  EXPECT_EQ(Untaken(guide, taken), std::vector<std::string>{}) << Joined(Untaken(guide, taken));

  struct Case {
    const char* name;
    std::vector<TakenLine> gone;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"a line read at switch 1 that no run took", {{"[snow_model]", 3, "1 method"}},
       {"[snow_model] line 3 \"method\": read \"switch 1\", but no run's reader takes it"}},
      {"the only line of an open row", {{"[snow_model]", 7, "grids.txt"}},
       {"[snow_model] line 5 on \"\": read \"switch 1\", but no run's reader takes it"}},
      {"a section no run switched on", {{"[snow_model]", 2, "60 time interval"}, {"[snow_model]", 3, "1 method"},
                                       {"[snow_model]", 7, "grids.txt"}},
       {}},
      {"the switch itself, read always", {{"[snow_model]", 1, "1 on"}},
       {"[snow_model] line 1 \"on\": read \"always\", but no run's reader takes it"}},
      {"a row of a variable's section, read always", {{"[temperature]", 3, "meteo/t.dat"}},
       {"[<variable>] line 2, 3 \"file\": read \"read always, used by method 9\", but no run's reader takes it"}},
  };
  for (const Case& c : cases) {
    std::set<TakenLine> less = taken;
    for (const TakenLine& t : c.gone) less.erase(t);
    EXPECT_EQ(Untaken(guide, less), c.faults) << c.name;
  }
}

}  // namespace
}  // namespace kavro_test
