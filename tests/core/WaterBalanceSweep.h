#pragma once
// The sweep of the water balance: its rows and what a run of one gave
// (tests/core/WaterBalanceSweepRunTest.cpp, WaterBalanceSweepRestartRunTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/FormatText.h"
#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
#include "support/SplitRuns.h"
#include "support/TestSupport.h"

namespace kavro_test::water_balance_sweep {
namespace {

// Far above the round-off of any run that keeps its water (1e-6 to 2e-4 mm on the valleys of the tests), far
// below the bound of a run (0.05 mm): a path that makes or loses water beyond round-off fails.
constexpr double kTolerance = 1e-3;  // [mm over the catchment]

// A change that does not find what it changes (a section another change removed): the pair is not run.
struct NotApplicable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A change of the valley: its control text, and files of its folder where it needs them.
using Change = std::function<std::string(const std::filesystem::path&, const std::string&)>;

// One run of the sweep and what it must give: a balance within its tolerance, or the refusal (its exit code
// and a piece of its FATAL entry).
struct Row {
  std::string group;      // the test that runs it (one entry of ctest)
  std::string dimension;  // what it sets: rows of one dimension are not paired ("": not paired at all)
  std::string name;
  Change change;
  double tolerance = kTolerance;
  int code = 0;
  std::string refusal;
  bool exchange = false;  // water sent into or out of the catchment: sources and sinks may be booked
  bool restarts = false;  // a run of its own made from the states of a first one: the restart sweep leaves it
  // a state a split run starts again without, as the guide's 11.3 names it ("": the split run continues)
  std::string notCarried;
};

// ---- changes of the control text -------------------------------------------------------------------------

std::string Swapped(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw NotApplicable("no \"" + from + "\"");
  return text.replace(at, from.size(), to);
}

// Where each line of a section that holds something begins and ends (blank lines and comment lines do not
// count), up to the next section.
std::vector<std::pair<size_t, size_t>> SectionLines(const std::string& text, const std::string& section) {
  size_t at = text.rfind(section + "\n", 0) == 0 ? 0 : text.find("\n" + section + "\n");
  if (at == std::string::npos) throw NotApplicable("no section " + section);
  at = text.find('\n', at + 1) + 1;
  std::vector<std::pair<size_t, size_t>> lines;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const size_t first = text.find_first_not_of(" \t", at);
    if (first < end && text[first] == '[') break;
    if (first < end && text[first] != '#') lines.emplace_back(at, end);
    at = end + 1;
  }
  return lines;
}

// Where the comment of a control line begins: after " #" where the line has one (its values may hold double
// spaces), else after the first run of two or more blanks; the line's end without a comment.
size_t CommentOf(const std::string& line) {
  if (const size_t hash = line.find(" #"); hash != std::string::npos) {
    const size_t text = line.find_first_not_of(" #", hash);
    return text == std::string::npos ? line.size() : text;
  }
  for (size_t at = line.find_first_not_of(" \t"); at != std::string::npos;) {
    const size_t gap = line.find_first_of(" \t", at);
    if (gap == std::string::npos) break;
    const size_t next = line.find_first_not_of(" \t", gap);
    if (next == std::string::npos) break;
    if (next - gap >= 2 || line[gap] == '\t') return next;
    at = next;
  }
  return line.size();
}

// The line of a section whose comment begins with `key` (a word of its own there), and that one line only:
// the key "A / B" names the first line keyed B after the line keyed A (two lines of one comment). A key that
// no line or several lines hold is a change that no longer finds its line: the row fails, the pair is not run.
std::pair<size_t, size_t> KeyedLine(const std::string& text, const std::string& section, const std::string& key) {
  const auto lines = SectionLines(text, section);
  const auto CommentText = [&](size_t k) {
    const std::string line = text.substr(lines[k].first, lines[k].second - lines[k].first);
    const std::string comment = line.substr(CommentOf(line));
    return comment.substr(0, comment.find_last_not_of(" \t") + 1);
  };
  const auto keyed = [&](size_t k, const std::string& what) {
    const std::string comment = CommentText(k);
    return comment.compare(0, what.size(), what) == 0 &&
           (comment.size() == what.size() || std::string(" \t:(,[").find(comment[what.size()]) != std::string::npos);
  };
  size_t from = 0;
  std::string wanted = key;
  if (const size_t slash = key.find(" / "); slash != std::string::npos) {
    const auto before = KeyedLine(text, section, key.substr(0, slash));
    while (from < lines.size() && lines[from] != before) ++from;
    ++from;
    wanted = key.substr(slash + 3);
    for (size_t k = from; k < lines.size(); ++k)
      if (keyed(k, wanted)) return lines[k];
    throw NotApplicable(section + " has no line \"" + wanted + "\" after \"" + key.substr(0, slash) + "\"");
  }
  std::vector<size_t> found, exact;
  for (size_t k = 0; k < lines.size(); ++k)
    if (keyed(k, wanted)) (CommentText(k) == wanted ? exact : found).push_back(k);
  // a comment that is the key alone ("drainage") before those it begins ("drainage statistics: none")
  if (exact.size() == 1) return lines[exact.front()];
  found.insert(found.end(), exact.begin(), exact.end());
  if (found.size() != 1)
    throw NotApplicable(section + (found.empty() ? " has no line \"" : " has several lines \"") + key + "\"");
  return lines[found.front()];
}

// The control text with the values of a section's line found by its key made `values`, its comment kept (so
// that the next change finds it too).
std::string WithLine(std::string text, const std::string& section, const std::string& key, const std::string& values) {
  const auto [begin, end] = KeyedLine(text, section, key);
  const std::string line = text.substr(begin, end - begin);
  const size_t comment = CommentOf(line);
  const std::string hash = line.find(" #") != std::string::npos ? "# " : "";
  const std::string kept = comment < line.size() ? "   " + hash + line.substr(comment) : "";
  return text.replace(begin, end - begin, values + kept);
}

// The control text with lines put after a section's line found by its key ("": right below its header).
std::string WithLinesAfter(std::string text, const std::string& section, const std::string& key,
                           const std::string& added) {
  if (key.empty()) {
    if (text.rfind(section + "\n", 0) == 0) return text.insert(section.size() + 1, added);
    const size_t at = text.find("\n" + section + "\n");
    if (at == std::string::npos) throw NotApplicable("no section " + section);
    return text.insert(at + section.size() + 2, added);
  }
  return text.insert(KeyedLine(text, section, key).second + 1, added);
}

Change Line(const std::string& section, const std::string& key, const std::string& values) {
  return [=](const std::filesystem::path&, const std::string& s) { return WithLine(s, section, key, values); };
}

Change Text(const std::string& from, const std::string& to) {
  return [=](const std::filesystem::path&, const std::string& s) { return Swapped(s, from, to); };
}

Change Appended(const std::string& sections) {
  return [=](const std::filesystem::path&, const std::string& s) { return s + "\n" + sections; };
}

Change Grids(const std::string& lines) {
  return [=](const std::filesystem::path&, const std::string& s) { return WithStandardGrids(s, lines); };
}

// The changes one after the other.
Change All(std::vector<Change> changes) {
  return [changes](const std::filesystem::path& dir, const std::string& s) {
    std::string text = s;
    for (const Change& c : changes) text = c(dir, text);
    return text;
  };
}

Change Unchanged() {
  return [](const std::filesystem::path&, const std::string& s) { return s; };
}

// A sub-model switched off by its switch, the line keyed "on" (another key where its comment differs).
Change Off(const std::string& section) {
  const std::string key = section == "[precipitation_correction]" ? "switch"
                          : section == "[SiltingUpModel]"         ? "silting-up of the soil surface on"
                                                                  : "on";
  return Line(section, key, "0");
}

Change Interval(const std::string& section, int minutes) {
  return Line(section, "time interval in minutes", std::to_string(minutes));
}

// ---- changes of the valley's files ---------------------------------------------------------------------

// A grid of the valley's geometry from one of its grids: value(cell, row, column) on the catchment's cells,
// nodata elsewhere.
Change GridFrom(const std::string& from, const std::string& to,
                std::function<std::string(const std::string&, int, int)> value) {
  return [=](const std::filesystem::path& dir, const std::string& s) {
    WriteGridFrom(dir, from, to, [&](const std::string& v, int r, int c) { return v == "-9999" ? v : value(v, r, c); });
    return s;
  };
}

// The value of a grid of the valley at a cell (row and column from 1).
std::string GridValue(const std::filesystem::path& dir, const std::string& grid, int row, int column) {
  const std::vector<std::string> lines = SplitLines(ReadFile((dir / "grids" / grid).string()));
  std::istringstream cells(lines.at(5 + static_cast<size_t>(row)));
  std::string cell;
  for (int c = 1; c <= column; ++c) cells >> cell;
  return cell;
}

// The irrigation type 1 on the cells where `on(zone, glacier)` holds, none elsewhere.
Change IrrigatedCells(std::function<bool(const std::string&, const std::string&)> on) {
  return [on](const std::filesystem::path& dir, const std::string& s) {
    WriteGridFrom(dir, "zones.asc", "irrigation.asc", [&](const std::string& zone, int r, int c) {
      if (zone == "-9999") return zone;
      return std::string(on(zone, GridValue(dir, "glacier.asc", r, c)) ? "1" : "0");
    });
    return s;
  };
}

// A station file of the valley with each record's values made by `values` (all the stations' values of the
// record in, from the first record 0).
Change Stations(const std::string& variable,
                std::function<std::vector<std::string>(std::vector<std::string>, int)> values) {
  return [=](const std::filesystem::path& dir, const std::string& s) {
    const std::string file = (dir / "meteo" / (variable + ".dat")).string();
    const std::vector<std::string> lines = SplitLines(ReadFile(file));
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i < 5) {
        text += lines[i] + "\n";
        continue;
      }
      std::istringstream words(lines[i]);
      std::string date, word;
      for (int k = 0; k < 4 && words >> word; ++k) date += word + " ";
      std::vector<std::string> v;
      while (words >> word) v.push_back(word);
      v = values(v, static_cast<int>(i) - 5);
      for (const std::string& x : v) date += x + " ";
      text += date + "\n";
    }
    WriteFile(file, text);
    return s;
  };
}

// Every station with the first station's value of the record.
Change EqualStations(const std::string& variable) {
  return Stations(variable, [](std::vector<std::string> v, int) {
    for (std::string& x : v) x = v.front();
    return v;
  });
}

// The first station's values raised by 10 %, so that the stations never agree.
Change UnequalStations(const std::string& variable) {
  return Stations(variable, [](std::vector<std::string> v, int) {
    v.front() = FormatText("%g", std::stod(v.front()) * 1.1 + 0.01);
    return v;
  });
}

// Only the first station valid (the others missing).
Change OneStation(const std::string& variable) {
  return Stations(variable, [](std::vector<std::string> v, int) {
    for (size_t i = 1; i < v.size(); ++i) v[i] = "-99999";
    return v;
  });
}

// A dated table of `value` every hour of the run, with a header of two lines.
void WriteHourlyTable(const std::filesystem::path& file, const std::string& caption, const std::string& value) {
  std::string table = caption + "\nYY MM DD HH value\n";
  for (int day = 14; day <= 31; ++day)
    for (int hour = 1; hour <= 24; ++hour) table += FormatText("2021 3 %d %d ", day, hour) + value + "\n";
  WriteFile(file.string(), table);
}

// ---- the routing descriptions --------------------------------------------------------------------------

// The routing descriptions of the control text: where they begin and end, and their blocks (TG line and
// the lines after it), by the code of their TG line.
struct Descriptions {
  size_t begin = 0, end = 0;
  std::vector<std::pair<std::string, std::string>> blocks;
};

Descriptions RoutingDescriptions(const std::string& text) {
  Descriptions d;
  d.begin = text.find("\nTG ");
  if (d.begin == std::string::npos) throw NotApplicable("no routing descriptions");
  ++d.begin;
  d.end = text.find("\n\n", d.begin) + 1;
  std::istringstream lines(text.substr(d.begin, d.end - d.begin));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("TG ", 0) == 0) d.blocks.push_back({line.substr(3, line.find(' ', 3) - 3), ""});
    d.blocks.back().second += line + "\n";
  }
  return d;
}

// The blocks in the order of their codes.
Change BlocksInOrder(std::vector<std::string> order) {
  return [order](const std::filesystem::path&, const std::string& s) {
    const Descriptions d = RoutingDescriptions(s);
    std::string blocks;
    for (const std::string& code : order)
      for (const auto& [c, block] : d.blocks)
        if (c == code) blocks += block;
    return s.substr(0, d.begin) + blocks + s.substr(d.end);
  };
}

// A line put into the block of a sub-basin, after its other lines.
Change InBlock(const std::string& code, const std::string& line) {
  return [=](const std::filesystem::path&, const std::string& s) {
    const Descriptions d = RoutingDescriptions(s);
    std::string blocks;
    for (const auto& [c, block] : d.blocks) blocks += block + (c == code ? line + "\n" : "");
    return s.substr(0, d.begin) + blocks + s.substr(d.end);
  };
}

constexpr char kChannel[] = " kh=2 kv=10 bm=5 bf=40 dmax=1 Mm=30 Mf=15 I=0.01 L=2000";

// An inflow of the routing fed by an abstraction of its number (mode intern) in the sub-basin `code`.
Change InternalInflow(const std::string& code, const std::string& number) {
  return InBlock(code, "ZL " + number + " mode = intern" + kChannel + " A=1");
}

// ---- the sweep's valley -------------------------------------------------------------------------------

constexpr int kColumns = 20, kRows = 16, kDays = 12;

// The valley as kavro_make_catchment writes it with every sub-model, made once per process.
const std::filesystem::path& Valley() {
  static const std::unique_ptr<TempDir> folder = std::make_unique<TempDir>();
  static const std::filesystem::path valley = [] {
    const std::filesystem::path path = folder->path() / "valley";
    MakeCatchment(path.string(), kColumns, kRows, kDays, true);
    return path;
  }();
  return valley;
}

// What a run gave.
struct Outcome {
  bool applies = true;  // false: a change found nothing to change
  std::string why;      // why not
  int exitCode = -1;
  std::string output;
  std::string fatal;  // the first FATAL entry of its diagnostics file
};

// The first FATAL entry of the diagnostics file of a run in dir ("" without one).
std::string FirstFatal(const std::filesystem::path& dir) {
  const std::string diagnostics =
      std::filesystem::exists(dir / "Kavro_Diag.xml") ? ReadFile(dir / "Kavro_Diag.xml") : "";
  const std::string entry = "level=\"0\" description= \"";
  const size_t at = diagnostics.find(entry);
  if (at == std::string::npos) return "";
  const size_t from = at + entry.size();
  return diagnostics.substr(from, diagnostics.find("\"/>", from) - from);
}

// The run of a change in a copy of the valley. With KAVRO_BALANCE_SWEEP_KEEP=<folder> the copy is kept
// there under the name given, for a look at a row that fails.
Outcome RunOf(const Change& change, const std::string& name) {
  TempDir dir;
  std::filesystem::copy(Valley(), dir.path(), std::filesystem::copy_options::recursive);
  Outcome o;
  try {
    WriteFile(dir / "valley.ini", change(dir.path(), ReadFile(dir / "valley.ini")));
  } catch (const NotApplicable& e) {
    o.applies = false;
    o.why = e.what();
    return o;
  }
  const CommandResult r = RunCommand("OMP_NUM_THREADS=1 '" + KavroBinary() + "' valley.ini", dir.path().string());
  o.exitCode = r.exitCode;
  o.output = r.output;
  o.fatal = FirstFatal(dir.path());
  if (const char* keep = std::getenv("KAVRO_BALANCE_SWEEP_KEEP"); keep != nullptr && *keep != '\0') {
    const std::filesystem::path kept = std::filesystem::path(keep) / name;
    std::filesystem::remove_all(kept);
    std::filesystem::create_directories(kept.parent_path());
    std::filesystem::copy(dir.path(), kept, std::filesystem::copy_options::recursive);
    WriteFile(kept / "console.txt", o.output);
  }
  return o;
}

// The rows whose name holds KAVRO_BALANCE_SWEEP_ROWS (every row without it).
bool Chosen(const std::string& name) {
  const char* piece = std::getenv("KAVRO_BALANCE_SWEEP_ROWS");
  return piece == nullptr || name.find(piece) != std::string::npos;
}

// The text of a run's WARNING that its balance does not close: which balance fails and by how much.
std::string BalanceWarning(const std::string& output) {
  const size_t at = output.find("WARNING: the water balance");
  return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

// One line of what a run gave, for the log of the sweep.
std::string Summary(const std::string& name, const Outcome& o) {
  if (!o.applies) return name + ": not applicable (" + o.why + ")";
  const double error = BalanceFigure(o.output, "error"), bound = BalanceFigure(o.output, "(bound");
  std::string text = name + ": exit " + std::to_string(o.exitCode);
  if (!std::isnan(error)) text += FormatText(", error %.3g mm (bound %.3g mm)", error, bound);
  const std::string warning = BalanceWarning(o.output);
  if (!warning.empty()) text += "; " + warning;
  if (!o.fatal.empty()) text += "; FATAL: " + o.fatal;
  return text;
}

// Whether a run closed within the tolerance, the way a user sees it: exit 0, no FATAL, the balance entry
// within the tolerance and no WARNING on it, nothing booked as sent in or out without a boundary that does.
std::string FailureOfClosing(const Outcome& o, double tolerance, bool exchange) {
  if (o.exitCode != 0) return "exit code " + std::to_string(o.exitCode);
  if (o.output.find("FATAL") != std::string::npos) return "a FATAL entry";
  const double error = BalanceFigure(o.output, "error");
  if (std::isnan(error)) return "no balance entry";
  if (!(std::fabs(error) <= tolerance)) return FormatText("an error of %.3g mm, beyond %.3g mm", error, tolerance);
  if (!BalanceWarning(o.output).empty()) return "a WARNING on the balance";
  if (!exchange && (BalanceFigure(o.output, "sources") != 0.0 || BalanceFigure(o.output, "sinks") != 0.0))
    return "water booked as sent in or out of the catchment";
  return "";
}

std::string FailureOfRefusal(const Outcome& o, int code, const std::string& refusal) {
  if (o.exitCode != code) return "exit code " + std::to_string(o.exitCode) + ", not " + std::to_string(code);
  if (o.output.find(refusal) == std::string::npos) return "no entry \"" + refusal + "\"";
  return "";
}

// What the row expects of its run: "" when the run gave it.
std::string FailureOf(const Row& row, const Outcome& o) {
  if (!o.applies) return "the change does not apply: " + o.why;
  return row.refusal.empty() ? FailureOfClosing(o, row.tolerance, row.exchange)
                             : FailureOfRefusal(o, row.code, row.refusal);
}

// ---- a run split in two ---------------------------------------------------------------------------------

// Where a split run stops: after every periodic event of the valley (the dynamic glaciers' yearly update on 19
// March, the irrigation rules' dates from 18 March on, the first fixed irrigation date of 24 March) and in the
// middle of a day, so that daily rows and sums are cut too; at the end of the day where a sub-model computes steps
// of its own interval (2 h, a day), which a split within the day leaves without the day's rows.
constexpr std::pair<int, int> kSplitAt = {24, 14}, kSplitAtDaysEnd = {24, 24};  // day of March, hour

std::string SwappedWherePresent(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// A spin-up of two passes: a split run stops between them, its second part one pass from the first's states.
bool SpunUpTwice(const std::string& text) {
  const size_t at = text.find("\n[SpinUp]\n1 ");
  return at != std::string::npos && text.compare(text.find('\n', at + 10) + 1, 9, "0 2 passe") == 0;
}

// The control text writing every state at its end as double grids: the dynamic glaciers', the layered snow
// pack's and those the snow by its energy balance reads too.
std::string WritingEveryState(std::string s) {
  s = SwappedWherePresent(s, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
  s = SwappedWherePresent(s, "WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
  s = SwappedWherePresent(s, "stack\n0 write code", "stack\n3 write code");
  for (const char* state : {"firn.stk", "massbalance.asc", "oldmassbalance.asc", "solidonglacier.asc",
                            "liquidonglacier.asc", "totalonglacier.asc", "snowtemp.asc", "surftemp.asc",
                            "inputmass.asc", "mobilemass.asc", "deposition.asc", "gw_head_2.asc"})
    s = SwappedWherePresent(s, "\n" + std::string(state) + "\n0\n", "\n" + std::string(state) + "\n3\n");
  return s;
}

// The same text reading every state a run of it wrote (the states of sub-models that are off are not there).
std::string ReadingEveryStateWritten(std::string s) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"0       initial snow storages: empty", "1       initial snow storages: read"},
           {"0       initial storage: empty", "1       initial storage: read"},
           {"0        storage grids are not read", "1        storage grids are read"},
           {"0       start state: cold", "1       start state: read"},
           {"0       heads: computed from the soil model's groundwater table", "1       heads: read"},
           {"3       written at the end of the run\n0       not read",
            "3       written at the end of the run\n1       read"},
           {"\n0 read grid\n", "\n1 read grid\n"}})
    s = SwappedWherePresent(s, from, to);
  // whatever start the row set (a cold start of its own kind too), the soil reads every state
  return WithLine(s, "[unsatzon_model]", "storage read mode", "1");
}

// The rows of the tables of a run's output folder, each value as printed, by file and date (day and hour of
// the valley's month); rows of a later spin-up pass replace those of the earlier at their date.
std::map<std::string, Rows> TablesOf(const std::filesystem::path& output) {
  std::map<std::string, Rows> tables;
  for (const auto& file : std::filesystem::directory_iterator(output)) {
    const std::string name = file.path().filename().string();
    if (name.find(".tab") != std::string::npos || name.find(".txt") != std::string::npos)
      if (Rows rows = RowsOf(file.path()); !rows.empty()) tables[name] = std::move(rows);
  }
  return tables;
}

// Whether the second part of a split run (stopped after `stop`; {0, 0}: between spin-up passes) printed what
// the continuous run printed after the stop, to the last digit: "" if so, else the first difference. A daily
// row of the day the split cuts (at 24 h, or 23 h where a record's hour marks the start of its step) covers
// the second part's hours alone and is left out.
std::string ContinuationFailure(const std::map<std::string, Rows>& whole, const std::map<std::string, Rows>& continued,
                                std::pair<int, int> stop) {
  size_t compared = 0;
  for (const auto& [name, rows] : whole) {
    const auto it = continued.find(name);
    if (it == continued.end()) return name + " is not written by the second part";
    const bool perStep = rows.count({16, 1}) > 0;
    for (const auto& [date, values] : rows) {
      if (date <= stop || (!perStep && date.first == stop.first && stop.second < 24)) continue;
      const auto got = it->second.find(date);
      if (got == it->second.end())
        return FormatText("%s has no row at %d. %d h", name.c_str(), date.first, date.second);
      if (got->second != values) {
        std::string a, b;
        for (size_t k = 0; k < values.size(); ++k)
          if (k >= got->second.size() || got->second[k] != values[k]) {
            a = k < got->second.size() ? got->second[k] : "none";
            b = values[k];
            return FormatText("%s at %d. %d h, column %zu: %s against %s continuous", name.c_str(), date.first,
                              date.second, k + 1, a.c_str(), b.c_str());
          }
        return FormatText("%s at %d. %d h: more values than the continuous run", name.c_str(), date.first, date.second);
      }
      ++compared;
    }
  }
  return compared == 0 ? "no row to compare" : "";
}

// What a split run gave: "" when it continued as the continuous run; else what differs or which part failed.
struct Split {
  bool applies = true;
  std::string failure;
  std::string where;  // the step it was split after
};

// The run of a change of the valley split in two and resumed from the states its first part wrote, against
// its continuous run: both write every state as double grids.
Split SplitRunOf(const Change& change) {
  Split result;
  TempDir whole, split;
  std::filesystem::copy(Valley(), whole.path(), std::filesystem::copy_options::recursive);
  std::string text;
  try {
    text = WritingEveryState(change(whole.path(), ReadFile(whole / "valley.ini")));
  } catch (const NotApplicable& e) {
    result.applies = false;
    result.failure = e.what();
    return result;
  }
  std::filesystem::copy(whole.path(), split.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  // a coupled partner's semaphore as the row laid it: the first part answers it, and the second part would wait
  // for a partner that never comes
  std::vector<std::pair<std::filesystem::path, std::string>> semaphores;
  for (const auto& entry : std::filesystem::directory_iterator(split.path()))
    if (entry.path().extension() == ".sem") semaphores.emplace_back(entry.path(), ReadFile(entry.path()));
  const bool passes = SpunUpTwice(text);
  std::string first, second;
  std::pair<int, int> stop{0, 0};
  if (passes) {
    const size_t at = text.find("0 2 passe", text.find("\n[SpinUp]\n"));
    first = std::string(text).replace(at, 3, "0 1");
    second = ReadingEveryStateWritten(first);
    result.where = "between the spin-up's passes";
  } else {
    const bool ownInterval = text.find("\n1440   time interval in minutes") != std::string::npos ||
                             text.find("\n120   time interval in minutes") != std::string::npos;
    stop = ownInterval ? kSplitAtDaysEnd : kSplitAt;
    first = WithModelTime(text, 15, 1, stop.first, stop.second);
    // the second part goes on from the states: a temperature pre-spin-up would set the soil's temperatures anew
    second = WithModelTime(
        SwappedWherePresent(ReadingEveryStateWritten(text), "\n1 1 pre-spin-up", "\n0 1 pre-spin-up"),
        stop.second == 24 ? stop.first + 1 : stop.first, stop.second == 24 ? 1 : stop.second + 1, 15 + kDays - 1, 24);
    result.where = FormatText("after %d. %d h", stop.first, stop.second);
  }
  const auto run = [](const std::filesystem::path& dir, const std::string& ini) {
    return RunCommand("OMP_NUM_THREADS=1 '" + KavroBinary() + "' " + ini, dir.string());
  };
  WriteFile(whole / "valley.ini", text);
  const CommandResult continuous = run(whole.path(), "valley.ini");
  if (continuous.exitCode != 0) {
    result.failure =
        "the continuous run ended " + std::to_string(continuous.exitCode) + ": " + FirstFatal(whole.path());
    return result;
  }
  WriteFile(split / "first.ini", first);
  const CommandResult before = run(split.path(), "first.ini");
  if (before.exitCode != 0) {
    result.failure = "the first part ended " + std::to_string(before.exitCode) + ": " + FirstFatal(split.path());
    return result;
  }
  KeepEveryState(split.path());
  for (const auto& [path, content] : semaphores) WriteFile(path, content);
  WriteFile(split / "second.ini", second);
  const CommandResult after = run(split.path(), "second.ini");
  if (after.exitCode != 0) {
    const std::string fatal = FirstFatal(split.path());
    result.failure = "the second part ended " + std::to_string(after.exitCode) + (fatal.empty() ? "" : ": " + fatal);
    return result;
  }
  result.failure = ContinuationFailure(TablesOf(whole / "output"), TablesOf(split / "output"), stop);
  return result;
}

// Whether the guide's list of what a restart does not carry over names `state`.
bool GuideNamesNotCarried(const std::string& state) {
  static const std::string guide = [] {
    std::string text = ReadFile((std::filesystem::path(KAVRO_SOURCE_DIR) / "docs/user-guide.md").string());
    for (char& c : text)
      if (c == '\n') c = ' ';
    return text;
  }();
  const size_t list = guide.find("Not carried over:");
  return list != std::string::npos && guide.find(state, list) != std::string::npos;
}

// What a row expects of its split run: "" when it continues, or starts again without the state it names
// where the guide names it too.
std::string SplitFailureOf(const Row& row, const Split& s) {
  if (!s.applies) return "the change does not apply: " + s.failure;
  if (s.failure.empty()) return "";
  if (!row.notCarried.empty() && s.failure.find("ended") == std::string::npos) {
    if (GuideNamesNotCarried(row.notCarried)) return "";
    return "the guide's 11.3 does not name \"" + row.notCarried + "\" among what a restart does not carry";
  }
  return s.failure;
}

// ---- the rows ----------------------------------------------------------------------------------------------

Row Closes(std::string group, std::string dimension, std::string name, Change change, double tolerance = kTolerance) {
  Row row;
  row.group = std::move(group);
  row.dimension = std::move(dimension);
  row.name = std::move(name);
  row.change = std::move(change);
  row.tolerance = tolerance;
  return row;
}

Row Exchanges(std::string group, std::string dimension, std::string name, Change change) {
  Row row = Closes(std::move(group), std::move(dimension), std::move(name), std::move(change));
  row.exchange = true;
  return row;
}

Row Refused(std::string group, std::string dimension, std::string name, Change change, int code, std::string refusal) {
  Row row = Closes(std::move(group), std::move(dimension), std::move(name), std::move(change));
  row.code = code;
  row.refusal = std::move(refusal);
  return row;
}

constexpr char kNoValue[] = "got no value of ";

// Precipitation by bilinear gradients (a file of 1e-4 at every station) and the residuals of the stations.
Change BilinearGradients() {
  return [](const std::filesystem::path& dir, const std::string& s) {
    std::filesystem::copy_file(dir / "meteo/precipitation.dat", dir / "meteo/gradient.dat");
    Stations("gradient", [](std::vector<std::string> v, int) {
      for (std::string& x : v) x = "0.0001";
      return v;
    })(dir, s);
    return WithLinesAfter(WithLine(s, "[precipitation]", "interpolation method", "6"), "[precipitation]",
                          "AdditionalColumns=0", "meteo/gradient.dat\n");
  };
}

Change TemperatureRegressionWithIdw() {
  return All({Line("[temperature]", "interpolation method", "11"),
              Line("[temperature]", "regression file", "400 900 0.5 1 300")});
}

}  // namespace
}  // namespace kavro_test::water_balance_sweep
