// The guide's "values" columns (chapter 9, and the tables of chapter 4)
// and the program's description of every number it reads
// (core/SectionLines.h) are one: a number's row says what the program
// accepts and advises, and a range the guide gives is a number's. On the
// program: for each number, a value just outside each bound of its row, in
// a copy of a run that reads its line, ends the set-up with a FATAL entry
// that names the control file's line, the value and the range, or gets a
// WARNING that names them, says what the run does with the value in the
// words of the row, and lets the set-up go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/SectionLines.h"
#include "support/ChildProcess.h"
#include "support/GuideTables.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

namespace kavro_test::user_guide_values_run_test {
namespace {

using sectionlines::Number;

// A row of the guide that can carry a range: its section, its line (or the
// key, or the item of a table), its label and its "values" cell.
struct ValueRow {
  std::string section, line, label, values;
};

std::string Unquoted(const std::string& text) {
  std::string plain;
  for (char c : text)
    if (c != '`' && c != '"') plain += c;
  return plain == "-" ? std::string() : plain;
}

// Chapter 4's tables are those of its key blocks and type lines.
std::string TableSectionOf(const std::string& heading) {
  for (const auto& [number, section] : {std::pair{"### 4.1 ", "[landuse_table]"}, std::pair{"### 4.3 ", "[soil_table]"},
                                        std::pair{"### 4.4 ", "[irrigation_table]"}})
    if (heading.rfind(number, 0) == 0) return section;
  return {};
}

std::vector<ValueRow> ValueRows(const std::string& guide) {
  std::vector<ValueRow> rows;
  std::set<int> lineTables;
  for (const GuideTable& table : GuideTables(guide)) {
    const int values = table.Column("values");
    if (values < 0 || table.header.empty()) continue;
    const std::string first = table.header[0];
    if (first == "line" && !table.section.empty()) {
      if (!lineTables.insert(table.headingIndex).second) continue;
      for (const auto& cells : table.rows)
        if (cells.size() > static_cast<size_t>(values))
          rows.push_back({table.section, cells[0], Unquoted(cells[1]), cells[static_cast<size_t>(values)]});
      continue;
    }
    const std::string section = TableSectionOf(table.heading);
    if (section.empty() || (first != "keys" && first != "item")) continue;
    for (const auto& cells : table.rows) {
      if (cells.size() <= static_cast<size_t>(values)) continue;
      if (first == "item") {
        rows.push_back({section, cells[0], Unquoted(cells[1]), cells[static_cast<size_t>(values)]});
        continue;
      }
      // "`Albedo`, `VCF`": one row for each key
      static const std::regex key("`([A-Za-z_0-9-]+)`");
      for (std::sregex_iterator it(cells[0].begin(), cells[0].end(), key), end; it != end; ++it)
        rows.push_back({section, (*it)[1].str(), "", cells[static_cast<size_t>(values)]});
    }
  }
  return rows;
}

bool Describes(const Number& n, const ValueRow& row) {
  return row.section == n.section && row.line == n.line && (n.label.empty() || row.label == n.label);
}

// The text a row's "values" cell begins with, and what may follow it: a
// remark after " (" or "; ", none of it advice.
bool Renders(const std::string& cell, const std::string& expected) {
  if (cell.rfind(expected, 0) != 0) return false;
  const std::string rest = cell.substr(expected.size());
  if (rest.empty()) return true;
  return (rest.rfind(" (", 0) == 0 || rest.rfind("; ", 0) == 0) && rest.find("advised") == std::string::npos;
}

// A cell that begins like a range: a number, "above", "below", "at most", "advised".
bool LooksLikeRange(const std::string& cell) {
  static const std::regex range(R"(^(advised |above |below |at most |-?[0-9.]+( to | or |, |$)))");
  return std::regex_search(cell, range);
}

std::vector<std::string> GuideFaults(const std::string& guide) {
  const std::vector<ValueRow> rows = ValueRows(guide);
  std::vector<std::string> faults;
  for (const Number& n : sectionlines::Numbers()) {
    const std::string what = std::string(n.section) + " " + std::string(n.line) + " " + std::string(n.field);
    std::vector<const ValueRow*> found;
    for (const ValueRow& row : rows)
      if (Describes(n, row)) found.push_back(&row);
    if (found.size() != 1) {
      faults.push_back(what + ": " + std::to_string(found.size()) + " rows of the guide describe it");
      continue;
    }
    const std::string expected = sectionlines::ValuesText(sectionlines::RowNumbers(n.section, n.line, found[0]->label));
    if (!Renders(found[0]->values, expected))
      faults.push_back(what + ": the guide gives \"" + found[0]->values + "\", the program \"" + expected + "\"");
  }
  for (const ValueRow& row : rows) {
    const bool described = std::any_of(sectionlines::Numbers().begin(), sectionlines::Numbers().end(),
                                       [&](const Number& n) { return Describes(n, row); });
    if (!described && LooksLikeRange(row.values))
      faults.push_back(row.section + " " + row.line + " " + row.label + ": the guide gives the range \"" + row.values +
                       "\", which the program does not hold its number to");
  }
  return faults;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  return all;
}

TEST(UserGuideValues, EachRangeOfTheGuideIsTheOneTheProgramHoldsItsNumberTo) {
  const std::string guide = ReadFile(std::filesystem::path(KAVRO_SOURCE_DIR) / "docs/user-guide.md");
  ASSERT_FALSE(guide.empty());
  const std::vector<std::string> faults = GuideFaults(guide);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// The check itself on a small guide: a row whose range differs, a number
// without its row and a range no number stands behind.
TEST(UserGuideValues, ARangeThatDiffersOrStandsAloneFails) {
  const std::string latitude = "| 1 | latitude | - | - | -90 to 90 | 47.8 | always |\n";
  const std::string head = "#### [coordinates]\n\n| line | valley.ini | meaning | unit | values | example | read when |\n"
                           "|---|---|---|---|---|---|---|\n";
  const auto faults = [&](const std::string& rows) { return Joined(GuideFaults(head + rows)); };
  // the latitude's row is right; the longitude has none
  EXPECT_EQ(faults(latitude).find("[coordinates] 1 latitude:"), std::string::npos) << faults(latitude);
  EXPECT_NE(faults(latitude).find("[coordinates] 2 longitude: 0 rows of the guide describe it"), std::string::npos);
  EXPECT_NE(faults("| 1 | latitude | - | - | -90 to 90; advised 0 to 60 | 47.8 | always |\n")
                .find("[coordinates] 1 latitude: the guide gives \"-90 to 90; advised 0 to 60\""),
            std::string::npos);
  EXPECT_NE(faults(latitude + "| 5 | time zone | - | - | -12 to 14 | 0 | always |\n")
                .find("[coordinates] 5 time zone: the guide gives the range \"-12 to 14\""),
            std::string::npos);
  EXPECT_EQ(faults(latitude + "| 5 | time zone | - | - | | 0 | always |\n").find("5 time zone"), std::string::npos);
}

// ---------------------------------------------------------------- the runs

// A range of a "values" cell: "0 to 1", "above 0", "0 or above", "1 or more",
// "above 0, at most 3", "above 0, below 2", "below 2", "at most 9", "0, 1".
struct Range {
  std::optional<double> low, high;
  bool lowOpen = false, highOpen = false;
  std::vector<double> list;
  bool Holds(double v) const {
    if (!list.empty()) return std::find(list.begin(), list.end(), v) != list.end();
    if (low && (lowOpen ? !(v > *low) : !(v >= *low))) return false;
    if (high && (highOpen ? !(v < *high) : !(v <= *high))) return false;
    return true;
  }
  // A value just outside each bound: 1 beyond a whole bound, 0.01 beyond another.
  std::vector<double> Outside() const {
    const auto step = [](double bound) { return bound == std::floor(bound) ? 1.0 : 0.01; };
    std::vector<double> out;
    if (!list.empty()) {
      const auto [lo, hi] = std::minmax_element(list.begin(), list.end());
      return {*lo - 1.0, *hi + 1.0};
    }
    if (low) out.push_back(lowOpen ? *low : *low - step(*low));
    if (high) out.push_back(highOpen ? *high : *high + step(*high));
    return out;
  }
};

std::optional<Range> ParseRange(std::string text) {
  Range r;
  std::smatch m;
  static const std::string n = R"((-?[0-9.e+-]+))";
  static const std::regex between(n + " to " + n), aboveAtMost("above " + n + ", at most " + n),
      aboveBelow("above " + n + ", below " + n), above("above " + n), atLeast(n + " or (above|more)"),
      below("below " + n), atMost("at most " + n), list(n + "(, " + n + ")*"), comma(",");
  if (std::regex_match(text, m, between)) {
    r.low = std::stod(m[1]), r.high = std::stod(m[2]);
  } else if (std::regex_match(text, m, aboveAtMost)) {
    r.low = std::stod(m[1]), r.high = std::stod(m[2]), r.lowOpen = true;
  } else if (std::regex_match(text, m, aboveBelow)) {
    r.low = std::stod(m[1]), r.high = std::stod(m[2]), r.lowOpen = r.highOpen = true;
  } else if (std::regex_match(text, m, above)) {
    r.low = std::stod(m[1]), r.lowOpen = true;
  } else if (std::regex_match(text, m, atLeast)) {
    r.low = std::stod(m[1]);
  } else if (std::regex_match(text, m, below)) {
    r.high = std::stod(m[1]), r.highOpen = true;
  } else if (std::regex_match(text, m, atMost)) {
    r.high = std::stod(m[1]);
  } else if (std::regex_match(text, list)) {
    std::istringstream in(std::regex_replace(text, comma, " "));
    for (double v; in >> v;) r.list.push_back(v);
  } else {
    return std::nullopt;
  }
  return r;
}

// The accepted and the advised range of one number's text in its row.
struct Ranges {
  std::optional<Range> accepted, advised;
};
Ranges ParseRanges(std::string text) {
  Ranges r;
  if (const size_t code = text.find(" (code "); code != std::string::npos)
    text.erase(code, text.find(')', code) + 1 - code);
  const size_t advised = text.find("advised ");
  if (advised != std::string::npos) r.advised = ParseRange(text.substr(advised + 8));
  const std::string accepted = advised == std::string::npos ? text : text.substr(0, advised);
  if (!accepted.empty()) r.accepted = ParseRange(accepted.substr(0, accepted.rfind("; ") == accepted.size() - 2
                                                                      ? accepted.size() - 2
                                                                      : accepted.size()));
  return r;
}

std::string ValueText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// A run whose set-up reads every line of its sections: its catchment is
// made, its control text kept and the lines taken recorded.
struct Prepared {
  const Configuration* configuration = nullptr;
  std::unique_ptr<TempDir> dir;
  std::string control;
  std::vector<std::string> lines;               // of the control text
  std::map<std::string, std::set<int>> taken;   // section as the file heads it: the positions taken
  std::map<std::string, std::string> tables;    // section as the file heads it: as the guide heads its table
  std::set<std::string> variables;              // the sections of its meteorological variables
  // The section as the guide heads its table ("[temperature]" a "[<variable>]").
  std::string TableSectionOf(const std::string& section) const {
    if (variables.count(section) > 0) return "[<variable>]";
    static const std::regex numbered(R"(^(\[.*_)\d+\]$)");
    std::smatch m;
    if (std::regex_match(section, m, numbered)) return m[1].str() + "N]";
    return section;
  }
  size_t LinesOf(const std::string& section) const {
    const auto it = taken.find(section);
    return it == taken.end() ? 0 : it->second.size();
  }
};

// Reaches the rows the configurations of the other guide tests leave out.
std::vector<Configuration> MoreConfigurations() {
  return {
      {"the soil model's method 3, its tuning, the sub-steps, a scenario, the temperature by elevation regression "
       "and IDW, a coupling, point output, an abstraction rule and irrigation by evapotranspiration",
       "examples/valley",
       [](const std::filesystem::path&, const std::string& s) {
         std::string c = Replaced(s, "2       method: finite differences with a fixed time step",
                                  "3       method: finite differences with a dynamic time step");
         c = Replaced(c, "state.txt                   storage content file\n",
                      "state.txt                   storage content file\n60\nsubsteps.tab 0\nsubsteps.asc\n0\n");
         c = Replaced(c, "0                         SzenUse: no scenarios\n\n[precipitation]",
                      "1                         SzenUse\n0 SzenMeth\n0 SzenNum\n\n[precipitation]");
         // the temperature by a method that reads the IDW lines and the fraction of IDW (this section, of the most
         // lines taken, is the one the cases of these lines change)
         c = Replaced(c, "[temperature]\n1                         interpolation method: inverse-distance weighting\n"
                         "meteo/temperature.dat   AdditionalColumns=0   station data file, no columns besides date and "
                         "stations\nnone                      regression file (methods 2 and 3 only)\n",
                      "[temperature]\n11\nmeteo/temperature.dat\n400 900 0.5 1 300\n");
         c = Replaced(c, "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6", "1 sprinkler 4 2 0.5");
         c = Replaced(c, "[RegionalSuperposition]\n0       regional superposition off\n$time   time interval in minutes\n",
                      "[RegionalSuperposition]\n1\n$time\nNumberOfEntities = 0;\n");
         // the keys of the tables the example leaves to their defaults
         c = Replaced(c, "  AltDep = 0 0 0 0;   # shift of each day per metre of altitude above 400 m [d/m]\n}\n2 grassland",
                      "  AltDep = 0 0 0 0;\n  LimitReduWet = 0; SR_ResidCovrg = 0.01 0.01 0.01 0.01; "
                      "SR_StemDiameter = 0.01 0.01 0.01 0.01;\n  SR_C_WR = 1.5; SR_K_ST = 10; SR_CropDistX = 0.3; "
                      "SR_CropDistY = 0.3;\n}\n2 grassland");
         c = Replaced(c, "  thickness = 0.05 0.2;   # thickness of each layer of the horizon [m]\n}\n2 sandy_loam",
                      "  thickness = 0.05 0.2;\n  k_recession = 1; ThicknessScaling = 1; "
                      "ksat_topmodel = 1e-5;\n  PMacroThresh = 1000; MacroCapacity = 0; CapacityRedu = 1; "
                      "MacroDepth = 1; EvapMaxDepth = 0.05;\n}\n2 sandy_loam");
         // the second type gives m itself: n need only be above 0 there
         c = Replaced(c, "  Par_n = 1.89 1.6;   # van Genuchten n [-]\n", "  Par_n = 1.89 1.6;\n  Par_m = 0.47 0.375;\n");
         c = Replaced(c, "AL 1 (mode = extern water_works.txt 0.01 0.5 0.05 m3/s)",
                      "AL 1 (mode = extern_with_rule water_works.txt)");
         c = Replaced(c, "[special_output]\n0       no point output\n$time   time interval in minutes\n",
                      "[special_output]\n1\n$time\nnumfiles=1;\n{\nheader=points;\nfilename=points.txt;\n"
                      "entity{ID=temperature; Symbol=T; Xcoords=3502550; Ycoords=5200250;}\n}\n");
         return c + "\n[abstraction_rule_abstraction_1]\n1\n0 0.01\n\n[soil_surface_groundwater_substeps]\n1\n\n"
                    "[ExternalCoupling]\n1\nto_kavro.sem\n20\nI\n60\n0\n0\n0\nfrom_kavro.sem\nGo\n\n"
                    "[unsatzon_tuning]\nmax_error = 1e-5\nmax_iterations = 100\n\n"
                    "[groundwater_tuning]\nfrozenDepthScaling = 1\n\n";
       }},
  };
}

constexpr char kPause[] = "test pause at before-commit";

// Starts the set-up of `ini` in folder, to stop before its commit.
std::unique_ptr<ChildProcess> StartSetUp(const std::filesystem::path& folder, const std::string& ini,
                                         const std::string& diagnostics,
                                         std::vector<std::pair<std::string, std::string>> environment = {}) {
  environment.emplace_back("KAVRO_TEST_PAUSE_AT", "before-commit");
  return std::make_unique<ChildProcess>(folder, std::vector<std::string>{ini, "-diagfile:" + diagnostics},
                                        ChildSetup{.threads = 1, .environment = environment});
}

// The first number of a "line" cell: "9, 10" is line 9, "2 on" line 2.
int FirstPosition(std::string_view line) { return std::atoi(std::string(line).c_str()); }

bool Keyed(const Number& n) {
  return n.section == "[landuse_table]" || n.section == "[soil_table]" || n.line == "1 on";
}

// Where the value of `key = value` begins in line (blanks around "=" skipped,
// the key a whole name); npos when the line holds no such item.
size_t AfterKey(const std::string& line, std::string_view key) {
  const auto name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
    if (at > 0 && name(line[at - 1])) continue;
    size_t p = line.find_first_not_of(" \t", at + key.size());
    if (p == std::string::npos || line[p] != '=') continue;
    p = line.find_first_not_of(" \t", p + 1);
    return p == std::string::npos ? line.size() : p;
  }
  return std::string::npos;
}

// Where n stands in section among lines: the line's index (from 0) and
// where its value begins, and the end of what a new value replaces; none
// when the place was not found.
struct Place {
  size_t line = 0, at = 0, end = 0;
};
std::optional<Place> Locate(const std::vector<std::string>& lines, const std::string& section, const Number& n) {
  size_t header = 0;
  while (header < lines.size() && lines[header].rfind(section, 0) != 0) ++header;
  if (header == lines.size()) return std::nullopt;
  const int position = n.section == "[irrigation_table]" ? 2 : FirstPosition(n.line);
  int counted = 0;
  for (size_t i = header + 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line[first] == '[') break;
    ++counted;
    // "key = value" where the number is a key's ("NumberOfEntities = 2;", "numfiles=1;")
    const size_t at = AfterKey(line, n.field);
    if (Keyed(n) || (at != std::string::npos && counted == position)) {
      if (at == std::string::npos) continue;
      return Place{i, at, line.find_first_of(" ;\t", at)};
    }
    if (counted != position) continue;
    // the number of the line: its item-th word
    size_t word = 0;
    for (int item = 1;; ++item) {
      word = line.find_first_not_of(" \t", word);
      if (word == std::string::npos) return std::nullopt;
      if (item == n.item) break;
      word = line.find_first_of(" \t", word);
    }
    return Place{i, word, line.find_first_of(" \t", word)};
  }
  return std::nullopt;
}

// The text with one number replaced; `lineNumber` the line changed (from 1),
// 0 when the place was not found.
std::string Mutated(const std::string& control, const std::string& section, const Number& n, const std::string& value,
                    int& lineNumber) {
  lineNumber = 0;
  std::vector<std::string> lines = SplitLines(control);
  const std::optional<Place> place = Locate(lines, section, n);
  if (!place) return control;
  std::string& line = lines[place->line];
  line.replace(place->at, place->end - place->at, value);
  lineNumber = static_cast<int>(place->line) + 1;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// The number the lines of a run's control text hold where n stands in
// section; none when the place is not there or holds no number.
std::optional<double> NumberAt(const std::vector<std::string>& lines, const std::string& section, const Number& n) {
  const std::optional<Place> place = Locate(lines, section, n);
  if (!place) return std::nullopt;
  const std::string& original = lines[place->line];
  const std::string word = original.substr(place->at, original.find_first_of(" ;\t", place->at) - place->at);
  // a symbol ("$time") stands for a number as the run defines it
  if (word.rfind('$', 0) == 0) return std::numeric_limits<double>::quiet_NaN();
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  if (end == word.c_str()) return std::nullopt;
  return value;
}

// The diagnostics entries of a level ("0" FATAL, "2" WARNING).
std::vector<std::string> Entries(const std::string& diagnostics, const char* level) {
  std::vector<std::string> entries;
  const std::string start = std::string("<line level=\"") + level + "\" description= \"";
  for (const std::string& line : SplitLines(diagnostics))
    if (const size_t at = line.find(start); at != std::string::npos) entries.push_back(line.substr(at + start.size()));
  return entries;
}

struct Case {
  const Number* number = nullptr;
  std::string value;
  bool fatal = false;
  std::string range;  // the range the entry names
  const Prepared* run = nullptr;
  std::string section;  // as the file heads it
  std::string values;   // the "values" cell of the number's row in the guide
};

// What a WARNING says the run does with a value outside the advice, in the
// words of the guide's row: "as written", or the effect after "goes on with
// it: ", whose first clause (up to ": ", "; " or " (", where the run adds
// what it found) the row's "values" cell holds. A WARNING that ends at "goes
// on with it" says nothing; an entry of its own form (a date moved into its
// month) passes. Empty when it says what the run does.
std::string EffectFault(const std::string& warning, const std::string& values) {
  constexpr std::string_view kGoesOn = "the run goes on with it";
  const size_t at = warning.rfind(kGoesOn);
  if (at == std::string::npos) return {};
  const std::string rest = warning.substr(at + kGoesOn.size());
  if (rest.rfind(" as written", 0) == 0) return {};
  if (rest.rfind(": ", 0) != 0) return "it ends at \"goes on with it\", saying nothing of what the run does";
  const size_t close = rest.rfind("\"/>");
  std::string effect = rest.substr(2, close == std::string::npos ? std::string::npos : close - 2);
  for (const char* end : {": ", "; ", " ("})
    if (const size_t cut = effect.find(end); cut != std::string::npos) effect.resize(cut);
  if (values.find(effect) != std::string::npos) return {};
  return "what it says the run does, \"" + effect + "\", is not in the guide's row \"" + values + "\"";
}

// One set-up of a run with the values of its cases put in.
struct Job {
  const Prepared* run = nullptr;
  std::vector<const Case*> cases;
  std::vector<int> lines;  // the line each case changed
  std::string name;
  std::unique_ptr<ChildProcess> child;
  bool paused = false;
  int exitCode = 0;
  std::vector<std::string> fatal, warnings;

  void Start(const std::string& label) {
    name = label;
    std::string control = run->control;
    lines.clear();
    for (const Case* c : cases) {
      int line = 0;
      control = Mutated(control, c->section, *c->number, c->value, line);
      lines.push_back(line);
    }
    control = Replaced(control, "DefaultOutputDirectory = output/", "DefaultOutputDirectory = " + name + "/");
    WriteFile(*run->dir / (name + ".ini"), control);
    // the set-up writes the grids it derives beside the zone grid's name, in the output folder
    std::filesystem::create_directories(run->dir->path() / name / "grids");
    child = StartSetUp(run->dir->path(), name + ".ini", name + ".xml");
  }
  // Waits for the set-up; true when it came to its commit.
  bool Finish() {
    paused = child->WaitFor(kPause);
    if (!paused) exitCode = child->Wait();
    const std::string diagnostics = ReadFile(*run->dir / (name + ".xml"));
    fatal = Entries(diagnostics, "0");
    warnings = Entries(diagnostics, "2");
    return paused;
  }
  void Expect(const Case& c, int line) const {
    const std::string what = std::string(c.number->section) + " line " + std::string(c.number->line) + " " +
                             std::string(c.number->field) + " = " + c.value + " in \"" + run->configuration->name +
                             "\"";
    EXPECT_GT(line, 0) << what << ": no such line in the run's control file";
    const std::vector<std::string>& entries = c.fatal ? fatal : warnings;
    // the control file and the line, of a table's key too
    const std::string place = name + ".ini, line " + std::to_string(line);
    // a FATAL case ends the set-up; a WARNING lets it go on, unless what the value does then ends it
    // elsewhere (a day moved before the station data; a storage file that a read mode asks for, whose
    // entry names the mode's line), but not with the value's refusal: its line, and the number's code (as
    // the shell gets it) or 17 (a word no number)
    const bool refusedHere = (exitCode == (c.number->code & 0xFF) || exitCode == 17) &&
                             std::any_of(fatal.begin(), fatal.end(),
                                         [&](const std::string& e) { return e.find(place) != std::string::npos; });
    EXPECT_EQ(c.fatal, !paused && refusedHere) << what << "\n" << Joined(fatal) << Tail(child->Output());
    // one FATAL entry names the line
    if (c.fatal)
      EXPECT_EQ(std::count_if(fatal.begin(), fatal.end(),
                              [&](const std::string& e) { return e.find(place) != std::string::npos; }),
                1)
          << what << "\n" << Joined(fatal);
    // the tables' own entries say how a value fails its key ("is below 0")
    const bool tableEntry =
        c.fatal && (c.number->section == "[landuse_table]" || c.number->section == "[soil_table]");
    const bool named = std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
      return e.find(place) != std::string::npos && e.find(c.value) != std::string::npos &&
             (tableEntry || e.find(c.range) != std::string::npos);
    });
    EXPECT_TRUE(named) << what << ": no " << (c.fatal ? "FATAL" : "WARNING") << " entry names \"" << place
                       << "\", the value and \"" << c.range << "\"\n"
                       << Joined(entries);
    if (c.fatal) return;
    for (const std::string& e : entries)
      if (const size_t at = e.find(place); at != std::string::npos && !std::isdigit(e[at + place.size()]))
        if (const std::string fault = EffectFault(e, c.values); !fault.empty())
          ADD_FAILURE() << what << ": the WARNING " << fault << "\n" << e;
  }
};

TEST(UserGuideValuesRun, AValueJustOutsideEachRangeOfTheGuideGetsItsFatalOrWarning) {
  const std::string guide = ReadFile(std::filesystem::path(KAVRO_SOURCE_DIR) / "docs/user-guide.md");
  const std::vector<ValueRow> rows = ValueRows(guide);
  std::vector<Configuration> configurations = EveryRunConfiguration();
  for (Configuration& c : MoreConfigurations()) configurations.push_back(std::move(c));

  // every configuration once, to its commit: which lines its set-up takes
  std::vector<Prepared> runs(configurations.size());
  for (size_t i = 0; i < configurations.size(); ++i) {
    Prepared& p = runs[i];
    p.configuration = &configurations[i];
    p.dir = std::make_unique<TempDir>();
    std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / p.configuration->catchment, p.dir->path(),
                          std::filesystem::copy_options::recursive);
    p.control = p.configuration->control(p.dir->path(), ReadFile(*p.dir / "valley.ini"));
    WriteFile(*p.dir / "recorded.ini", p.control);
    auto child = StartSetUp(p.dir->path(), "recorded.ini", "recorded.xml", {{"KAVRO_CONTROL_LINES", "lines.txt"}});
    ASSERT_TRUE(child->WaitFor(kPause)) << p.configuration->name << "\n" << Tail(child->Output());
    for (const std::string& line : SplitLines(ReadFile(*p.dir / "lines.txt"))) {
      const size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (b == std::string::npos) continue;
      p.taken[line.substr(0, a)].insert(std::stoi(line.substr(a + 1, b - a - 1)));
      if (line.rfind("[meteo_names]\t", 0) == 0) {
        const std::string name = line.substr(b + 1);
        p.variables.insert("[" + name.substr(0, name.find_first_of(" \t")) + "]");
      }
    }
    p.lines = SplitLines(p.control);
    for (const auto& [section, positions] : p.taken) p.tables[section] = p.TableSectionOf(section);
  }

  // the cases: each bound of each number's row, in a run that takes its line
  std::vector<Case> cases;
  const char* const kNonFinite[] = {"nan", "inf", "1e400"};
  std::set<std::string_view> nonFiniteSections;
  for (const Number& n : sectionlines::Numbers()) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ValueRow& r) { return Describes(n, r); });
    ASSERT_NE(row, rows.end()) << n.section << " " << n.line << " " << n.field;
    // the ranges as the guide's row gives them for this number
    const std::string text = sectionlines::ValuesText(n);
    ASSERT_NE(row->values.find(text), std::string::npos) << row->values << " | " << text;
    const Ranges ranges = ParseRanges(text);
    ASSERT_TRUE(ranges.accepted || ranges.advised) << text;
    // a run whose set-up takes the line, and where the line holds this number (a value of its ranges);
    // of those the one that takes the most lines of the section (the section on, its methods' lines read)
    const Prepared* run = nullptr;
    std::string section;
    for (const Prepared& p : runs) {
      for (const auto& [taken, positions] : p.taken) {
        if (p.tables.at(taken) != n.section) continue;
        if (!Keyed(n) && n.section != "[irrigation_table]" && positions.count(FirstPosition(n.line)) == 0) continue;
        const std::optional<double> now = NumberAt(p.lines, taken, n);
        if (!now || !(std::isnan(*now) || !ranges.accepted || ranges.accepted->Holds(*now))) continue;
        if (run == nullptr || p.LinesOf(taken) > run->LinesOf(section)) {
          run = &p;
          section = taken;
        }
      }
    }
    ASSERT_NE(run, nullptr) << "no run reads " << n.section << " line " << n.line << " " << n.field;
    std::set<std::string> values;
    for (const auto* range : {&ranges.accepted, &ranges.advised}) {
      if (!*range) continue;
      for (double v : (*range)->Outside()) {
        if (!values.insert(ValueText(v)).second) continue;
        const bool fatal = ranges.accepted && !ranges.accepted->Holds(v);
        cases.push_back(
            {&n, ValueText(v), fatal, fatal ? n.accepted.Text() : n.advised.Text(), run, section, row->values});
      }
    }
    // and a number no line takes, in each section's first number with a range it accepts, as its reader
    // reads it: refused in one entry (the range named where the reader knows it)
    if (ranges.accepted && nonFiniteSections.insert(n.section).second)
      cases.push_back({&n, kNonFinite[nonFiniteSections.size() % 3], true, "", run, section, row->values});
  }

  // The FATAL cases one set-up each; the WARNING cases of a run together, one value of a number at a time
  // (a set-up that a value ends elsewhere, as a day moved before the station data, is run again case by
  // case). A few set-ups at a time; each writes only its own diagnostics file and output folder.
  std::vector<Job> jobs;
  std::map<const Prepared*, std::vector<Job>> warningJobs;
  for (const Case& c : cases) {
    if (c.fatal) {
      jobs.push_back({c.run, {&c}});
      continue;
    }
    std::vector<Job>& batches = warningJobs[c.run];
    // one case of a section in a batch: a switch of the section's may keep its other lines from being read
    const auto fits = [&](const Job& job) {
      return std::none_of(job.cases.begin(), job.cases.end(),
                          [&](const Case* other) { return other->section == c.section; });
    };
    auto batch = std::find_if(batches.begin(), batches.end(), fits);
    if (batch == batches.end()) batch = batches.insert(batches.end(), Job{c.run, {}});
    batch->cases.push_back(&c);
  }
  for (auto& [run, batches] : warningJobs)
    for (Job& job : batches) jobs.push_back(std::move(job));

  size_t named = 0;
  while (!jobs.empty()) {
    std::vector<Job> again;
    constexpr size_t kAtOnce = 4;
    for (size_t first = 0; first < jobs.size(); first += kAtOnce) {
      const size_t last = std::min(jobs.size(), first + kAtOnce);
      for (size_t i = first; i < last; ++i) jobs[i].Start("case_" + std::to_string(named++));
      for (size_t i = first; i < last; ++i) {
        Job& job = jobs[i];
        if (!job.Finish() && job.cases.size() > 1) {
          // a value ended the set-up before the others were read: each half again
          const auto middle = job.cases.begin() + static_cast<std::ptrdiff_t>(job.cases.size() / 2);
          again.push_back({job.run, {job.cases.begin(), middle}});
          again.push_back({job.run, {middle, job.cases.end()}});
          continue;
        }
        for (size_t k = 0; k < job.cases.size(); ++k) job.Expect(*job.cases[k], job.lines[k]);
      }
    }
    jobs = std::move(again);
  }
}

}  // namespace
}  // namespace kavro_test::user_guide_values_run_test
