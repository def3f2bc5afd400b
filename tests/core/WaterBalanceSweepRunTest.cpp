// The water balance over the paths a user can take: on a valley small enough
// for a run of about a second (20 x 16 cells of 250 m, 12 days, every
// sub-model), one run for every switch, method and water source the guide's
// values columns list, one at a time, and for the pairs that cross
// sub-models: the routing blocks in every order, irrigation from each source
// on each kind of cell, aquifer layers with each kind of boundary, sub-models
// off beside glaciers, the interpolation's reach with stations that agree
// and that do not, sub-models of another time step. Each run closes within
// its tolerance or is refused with its entry; a run that fails names the
// sub-model whose own balance fails. Every pair of the rows is a longer
// sweep, run by tools/balance_sweep.sh.
//
// The sanitizer build leaves the sweep out, as it leaves out the balance
// table's edges: its two hundred whole runs would take it some fifteen
// minutes, the water balance does not depend on the checks, and each
// sub-model's paths run under the sanitizers in its own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/FormatText.h"
#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

#ifndef KAVRO_CHECKED_BUILD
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

// The control text with a section's line at `position` (from 1) made `line`.
std::string WithLine(std::string text, const std::string& section, size_t position, const std::string& line) {
  const auto lines = SectionLines(text, section);
  if (position < 1 || position > lines.size())
    throw NotApplicable(section + " has no line " + std::to_string(position));
  const auto [begin, end] = lines[position - 1];
  return text.replace(begin, end - begin, line);
}

// The control text with lines put after a section's line at `position` (0: right below its header).
std::string WithLinesAfter(std::string text, const std::string& section, size_t position, const std::string& added) {
  const auto lines = SectionLines(text, section);
  if (position > lines.size()) throw NotApplicable(section + " has no line " + std::to_string(position));
  size_t at = position == 0 ? text.find("\n" + section + "\n") + section.size() + 2 : lines[position - 1].second + 1;
  if (position == 0 && text.rfind(section + "\n", 0) == 0) at = section.size() + 1;
  return text.insert(at, added);
}

Change Line(const std::string& section, size_t position, const std::string& line) {
  return [=](const std::filesystem::path&, const std::string& s) { return WithLine(s, section, position, line); };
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

Change Off(const std::string& section) { return Line(section, 1, "0       off"); }

Change Interval(const std::string& section, int minutes) { return Line(section, 2, std::to_string(minutes)); }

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
  const std::string diagnostics =
      std::filesystem::exists(dir / "Kavro_Diag.xml") ? ReadFile(dir / "Kavro_Diag.xml") : "";
  const std::string entry = "level=\"0\" description= \"";
  if (const size_t at = diagnostics.find(entry); at != std::string::npos) {
    const size_t from = at + entry.size();
    o.fatal = diagnostics.substr(from, diagnostics.find("\"/>", from) - from);
  }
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
    return WithLinesAfter(WithLine(s, "[precipitation]", 1, "6"), "[precipitation]", 2, "meteo/gradient.dat\n");
  };
}

Change TemperatureRegressionWithIdw() {
  return All({Line("[temperature]", 1, "11"), Line("[temperature]", 3, "400 900 0.5 1 300")});
}

std::vector<Row> Meteorology() {
  const std::string g = "meteorology", p = "[precipitation]";
  std::vector<Row> rows = {
      Closes(g, "", "the valley as made", Unchanged()),
      Closes(g, "precipitation method", "precipitation by Thiessen polygons", Line(p, 1, "4")),
      Closes(g, "precipitation method", "precipitation by bilinear interpolation", Line(p, 1, "5")),
      // the valley's four stations make no mesh of equally spaced stations
      Refused(g, "precipitation method", "precipitation by bicubic splines", Line(p, 1, "7"), 70, "station meshs"),
      Closes(g, "precipitation method", "precipitation by an elevation regression of each step",
             All({Line(p, 1, "10"), Line(p, 3, "400 900 0.5 1 300")})),
      Closes(g, "precipitation method", "precipitation by an elevation regression of each step and IDW",
             All({Line(p, 1, "11"), Line(p, 3, "400 900 0.5 1 300")})),
      Closes(g, "precipitation method", "precipitation of the nearest station with a lapse rate",
             All({Line(p, 1, "12"), Line(p, 3, "0.0005 2000 0 P-type")})),
      Closes(g, "precipitation method", "precipitation from a regression file",
             [](const std::filesystem::path& dir, const std::string& s) {
               std::string table = "jr mo dy hr a1 b1 z1 a2 b2 z2 a3 b3 t0 tx ty\n";
               for (int day = 14; day <= 31; ++day)
                 for (int hour = 1; hour <= 24; ++hour)
                   table += FormatText("2021 3 %d %d ", day, hour) +
                            (day % 3 == 0 ? "0.1 0.0005 500 0.2 0.0003 900 0.3 0.0001 0 0 0\n"
                                          : "0 0 500 0 0 900 0 0 0 0 0\n");
               WriteFile(dir / "meteo/precipitation_regression.txt", table);
               return WithLine(WithLine(s, "[precipitation]", 1, "2"), "[precipitation]", 3,
                               "meteo/precipitation_regression.txt");
             }),
      Closes(g, "precipitation method", "precipitation by IDW and a regression file",
             [](const std::filesystem::path& dir, const std::string& s) {
               std::string table = "jr mo dy hr a1 b1 z1 a2 b2 z2 a3 b3 t0 tx ty\n";
               for (int day = 15; day <= 26; ++day)
                 for (int hour = 1; hour <= 24; ++hour)
                   table += FormatText("2021 3 %d %d 0.1 0.0005 500 0.2 0.0003 900 0.3 0.0001 0 0 0\n", day, hour);
               WriteFile(dir / "meteo/precipitation_regression.txt", table);
               return WithLine(WithLine(s, "[precipitation]", 1, "3"), "[precipitation]", 3,
                               "meteo/precipitation_regression.txt");
             }),
      Closes(g, "precipitation method", "precipitation by bilinear gradients and residuals of two station files",
             BilinearGradients()),
      Closes(g, "precipitation method", "precipitation from a list of grids",
             [](const std::filesystem::path& dir, const std::string& s) {
               std::string grid = FormatText(
                   "ncols %d\nnrows %d\nxllcorner 3500000\nyllcorner 5200000\ncellsize 250\n"
                   "NODATA_value -9999\n",
                   kColumns, kRows);
               for (int r = 0; r < kRows; ++r) {
                 for (int c = 0; c < kColumns; ++c) grid += (c ? " " : "") + FormatText("%g", 0.1 * (r % 4));
                 grid += "\n";
               }
               WriteFile(dir / "meteo/rain.asc", grid);
               std::string list =
                   "precipitation grids\nYY MM DD HH 9999\nYY MM DD HH 9999\nYY MM DD HH 9999\n"
                   "YY MM DD HH grid\n";
               for (int day = 15; day <= 26; ++day)
                 for (int hour = 1; hour <= 24; ++hour)
                   list += FormatText("2021 3 %d %d ", day, hour) + (hour % 3 ? "-9999" : "meteo/rain.asc") + "\n";
               list.replace(list.find("2021 3 15 1 -9999"), 17, "2021 3 15 1 meteo/rain.asc");
               WriteFile(dir / "meteo/precipitation.lst", list);
               std::string c =
                   WithLine(WithLine(s, "[precipitation]", 1, "9"), "[precipitation]", 2, "meteo/precipitation.lst");
               return WithLine(c, "[precipitation]", 3, "8.916787e-5 0.0767528404 127 6.00e-006 0.098");
             }),
      Closes(g, "IDW weight", "precipitation by IDW of weight 0", Line(p, 9, "0")),
      Closes(g, "anisotropy", "precipitation by IDW in an anisotropy of b/a 0.3 along 45 degrees",
             All({Line(p, 12, "45"), Line(p, 13, "0.3")})),
      Closes(g, "scaling", "precipitation scaled by 1.5", Line(p, 6, "1.5")),
      Closes(g, "scenario", "precipitation changed by a scenario of monthly changes in per cent",
             All({Line(p, 18, "1"),
                  [](const std::filesystem::path&, const std::string& s) {
                    return WithLinesAfter(s, "[precipitation]", 18,
                                          "3 SzenMeth\n1 rows\n3502500 5202000 10 10 10 10 10 10 10 10 10 10 10 10\n");
                  }})),
      Closes(g, "precipitation correction", "no precipitation correction", Off("[precipitation_correction]")),
      Closes(g, "precipitation correction", "a precipitation correction switch of 2 (as 1)",
             Line("[precipitation_correction]", 1, "2")),
      Closes(g, "superposition", "a regional superposition of no grids",
             Text("[RegionalSuperposition]\n0       regional superposition off\n$time   time interval in minutes\n",
                  "[RegionalSuperposition]\n1\n$time\nNumberOfEntities = 0;\n")),
      Closes(g, "temperature method", "temperature of the nearest station with a lapse rate",
             All({Line("[temperature]", 1, "12"), Line("[temperature]", 3, "-0.0065")})),
      Closes(g, "temperature method", "temperature by an elevation regression of each step and IDW",
             TemperatureRegressionWithIdw()),
  };
  // the reach of the stations against stations that agree and that do not
  for (const char* variable : {"precipitation", "temperature", "global_radiation", "air_humidity"}) {
    const std::string v = variable, section = "[" + v + "]";
    rows.push_back(Refused(g, "", v + ": a maximum distance of 1000 m, the stations as recorded",
                           All({Line(section, 11, "1000"), UnequalStations(v)}), 199, kNoValue + v));
    rows.push_back(Refused(g, "", v + ": a maximum distance of 1000 m, every station with the same values",
                           All({Line(section, 11, "1000"), EqualStations(v)}), 199, kNoValue + v));
    rows.push_back(Refused(g, "", v + ": a maximum distance of 1000 m, one station valid",
                           All({Line(section, 11, "1000"), OneStation(v)}), 199, kNoValue + v));
    rows.push_back(Closes(g, "", v + ": every station with the same values, all within reach", EqualStations(v)));
  }
  rows.push_back(Refused(g, "", "global radiation: a maximum distance of 50 (km typed for m)",
                         Line("[global_radiation]", 11, "50"), 199, "got no value of global_radiation"));
  rows.push_back(Refused(g, "", "air humidity: a maximum distance of 0.001", Line("[air_humidity]", 11, "0.001"), 199,
                         "got no value of air_humidity"));
  return rows;
}

std::vector<Row> RadiationAndEvapotranspiration() {
  const std::string g = "radiation_and_evapotranspiration", r = "[radiation_correction]", e = "[evapotranspiration]";
  std::vector<Row> rows = {
      Closes(g, "radiation correction", "the radiation correction off", Off(r)),
      Closes(g, "radiation correction", "the radiation correction computed, taken by none", Line(r, 1, "2")),
      Closes(g, "radiation correction method", "the radiation correction with the corrected temperature",
             Line(r, 3, "2")),
      Closes(g, "radiation correction method", "the radiation correction of slopes alone", Line(r, 3, "3")),
      Closes(g, "radiation correction method", "the radiation correction of slopes and the temperature",
             Line(r, 3, "4")),
      Closes(g, "radiation correction method", "a radiation correction method of no number (as 2)", Line(r, 3, "7")),
      Closes(g, "radiation correction steps", "the radiation correction every 5 steps, in one part",
             All({Line(r, 11, "5"), Line(r, 12, "1")})),
      Closes(g, "evapotranspiration method", "evapotranspiration by HAMON", Line(e, 3, "2")),
      Closes(g, "evapotranspiration method", "evapotranspiration by WENDLING", Line(e, 3, "3")),
      Refused(g, "evapotranspiration method", "evapotranspiration by HAUDE without its variables", Line(e, 3, "4"), 46,
              "HAUDE"),
      Closes(g, "lake", "a lake at the reservoir",
             [](const std::filesystem::path& dir, const std::string& s) { return WithLake(dir, s, 11, 10); }),
      Closes(g, "lake", "lake cells whose lake model is off",
             [](const std::filesystem::path& dir, const std::string& s) {
               return Swapped(WithLake(dir, s, 11, 10), "[lake_model]\n1 on", "[lake_model]\n0 off");
             }),
      Closes(g, "lake", "a lake at the reservoir, its elevations lowered",
             [](const std::filesystem::path& dir, const std::string& s) {
               return Swapped(WithLake(dir, s, 11, 10), "1 initialization method", "2 initialization method");
             }),
  };
  return rows;
}

std::vector<Row> SnowAndGlaciers() {
  const std::string g = "snow_and_glaciers", snow = "[snow_model]";
  const auto energyBalance = [](const std::string& method) -> Change {
    return [method](const std::filesystem::path&, const std::string& s) {
      return WithLine(WithEnergyBalanceSnow(s), "[snow_model]", 3, method);
    };
  };
  const Change slides = Grids(
      "s1 slidefraction1 fillcode = 0; readcode = 0; defaultValue = 0.25; writecode = 0;\n"
      "s2 slidefraction2 fillcode = 0; readcode = 0; defaultValue = 0.25; writecode = 0;\n"
      "s3 slidefraction3 fillcode = 0; readcode = 0; defaultValue = 0.25; writecode = 0;\n"
      "s4 slidefraction4 fillcode = 0; readcode = 0; defaultValue = 0.25; writecode = 0;\n");
  const Change deposition =
      Grids("di deposition_index fillcode = 0; readcode = 0; defaultValue = 1.2; writecode = 0;\n");
  std::vector<Row> rows = {
      Closes(g, "snow method", "snow by temperature and wind", Line(snow, 3, "2")),
      Closes(g, "snow method", "snow by temperature, wind and refreezing", Line(snow, 3, "3")),
      Refused(g, "snow method", "snow by temperature, wind and the vapour pressure, without it", Line(snow, 3, "4"), 33,
              "vapor_pressure"),
      Closes(g, "snow method", "snow by its energy balance", energyBalance("5")),
      Closes(g, "snow method", "snow by its energy balance with slides", All({energyBalance("6"), slides})),
      Exchanges(g, "snow method", "snow by its energy balance with slides and the deposition index",
                All({energyBalance("7"), slides, deposition})),
      Closes(g, "snow method", "snow by the temperature index with slides", All({energyBalance("8"), slides})),
      Exchanges(g, "snow method", "snow by the temperature index with slides and the deposition index",
                All({energyBalance("9"), slides, deposition})),
      Exchanges(g, "snow method", "snow by the temperature index with the deposition index",
                All({energyBalance("10"), deposition})),
      Exchanges(g, "snow method", "snow by its energy balance with the deposition index",
                All({energyBalance("11"), deposition})),
      Closes(g, "snow method", "snow by temperature and wind with slides", All({energyBalance("12"), slides})),
      Exchanges(g, "snow method", "snow by temperature and wind with the deposition index",
                All({energyBalance("13"), deposition})),
      Exchanges(g, "snow method", "snow by temperature and wind with slides and the deposition index",
                All({energyBalance("14"), slides, deposition})),
      Closes(g, "snow method", "a snow method beyond 14 (snow that never melts outside the glaciers)",
             energyBalance("15")),
      Closes(g, "snow transition", "rain and snow without a transition zone", Line(snow, 4, "0")),
      Closes(g, "glacier method", "static glaciers melting by the radiation", Line("[ice_firn]", 1, "2")),
      Closes(g, "glacier method", "static glaciers of ice and firn",
             GridFrom("glacier.asc", "glacier.asc",
                      [](const std::string& v, int r, int) { return v == "1" && r <= 3 ? std::string("2") : v; })),
      Closes(g, "glacier method", "dynamic glaciers on permafrost", WithDynamicGlaciersOnPermafrost),
      Closes(g, "glacier method", "dynamic glaciers by the temperature index",
             [](const std::filesystem::path& dir, const std::string& s) {
               return Swapped(WithDynamicGlaciersOnPermafrost(dir, s), "12 dynamic glaciers", "11 dynamic glaciers");
             }),
      Closes(g, "glacier method", "dynamic glaciers whose snow melts by the snow method",
             [](const std::filesystem::path& dir, const std::string& s) {
               return Swapped(WithDynamicGlaciersOnPermafrost(dir, s), "12 dynamic glaciers", "13 dynamic glaciers");
             }),
      Closes(g, "permafrost", "permafrost under the static glaciers",
             All({Grids("tc ThawCoeffPermaFrost fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
                        "td PermafrostThawDepth fillcode = 0; readcode = 0; defaultValue = 0.5; writecode = 0;\n"),
                  Off("[heat_transfer]"),
                  Appended("[permafrost]\n1 method\n3 Min_Snow_Age_Refreeze\n5 Max_SWE_SnowFree\nthaw.tab 0\n"
                           "1e-7 reduced k_sat\n")})),
      Closes(g, "layered snow", "the layered snow pack", Appended(LayeredSnowSections())),
      // thin layers of ice, melting by day and freezing at night, on a few cells: a layer shrunk below its ice
      // entered the column solver denser than its pores, which pressed the ice into the thin layer under it
      Closes(g, "", "the layered snow pack under precipitation by bilinear gradients and residuals",
             All({BilinearGradients(), Appended(LayeredSnowSections())})),
      Closes(g, "", "the layered snow pack under temperature by an elevation regression of each step and IDW",
             All({TemperatureRegressionWithIdw(), Appended(LayeredSnowSections())})),
  };
  return rows;
}

std::vector<Row> InterceptionAndSiltingUp() {
  const std::string g = "interception_and_siltingup", i = "[interception_model]", su = "[SiltingUpModel]";
  return {
      Closes(g, "interception method", "interception evaporating at the potential interception evaporation",
             Line(i, 3, "2")),
      Closes(g, "interception method", "interception before the snow", Line(i, 3, "11")),
      Closes(g, "interception method", "interception before the snow, at the potential interception evaporation",
             Line(i, 3, "12")),
      Closes(g, "interception method", "an interception method of no number (no evaporation from the leaves)",
             Line(i, 3, "5")),
      Closes(g, "silting-up method", "silting-up by the built-in formulas with parameters A to H",
             [](const std::filesystem::path&, const std::string& s) {
               return WithLinesAfter(WithLine(s, "[SiltingUpModel]", 3, "2"), "[SiltingUpModel]", 18,
                                     "30\n5\n0.1\n0.01\n0.5\n0.5\n0.5\n0.5\n");
             }),
      Closes(g, "silting-up method", "silting-up by formulas of one's own",
             [](const std::filesystem::path&, const std::string& s) {
               return WithLinesAfter(WithLine(s, "[SiltingUpModel]", 3, "3"), "[SiltingUpModel]", 18,
                                     "SiltingUpExpressions\n{\nY = 12.2 * K^0.52 * (100*L)^-0.64;\nX = 65;\n"
                                     "Z = 0.013 * (100*L)^-1.03 * K^0.7 * O^-0.19;\nW = 8.73 * LOG10(P) + 11.89;\n"
                                     "V = (Y + (X - Y) * EXP(-Z*Q)) * R / 60;\n}\n");
             }),
      Closes(g, "silting-up method", "a silting-up method of no number (as 1)", Line(su, 3, "7")),
  };
}

// The layered snow pack whose stacks and grid are written at the end of the run.
std::string LayeredSnowKeptAtTheEnd() {
  std::string text = LayeredSnowSections();
  for (size_t at = 0; (at = text.find("stack\n0 write code", at)) != std::string::npos;)
    text.replace(at, 18, "stack\n3 write code");
  return text;
}

// The run of the last six days started from the states of a run of the first six (made here), the soil model
// reading them in its storage read mode `mode`.
Change Restart(const std::string& mode) {
  return [mode](const std::filesystem::path& dir, const std::string& s) {
    WriteFile(dir / "first.ini", WithModelTime(s, 15, 1, 20, 24));
    const CommandResult first = RunCommand("OMP_NUM_THREADS=1 '" + KavroBinary() + "' first.ini", dir.string());
    if (first.exitCode != 0) throw NotApplicable("the first run ended with " + std::to_string(first.exitCode));
    KeepEveryState(dir);
    return WithLine(WithModelTime(ReadingEveryState(s), 21, 1, 26, 24), "[unsatzon_model]", 88, mode);
  };
}

std::vector<Row> Soil() {
  const std::string g = "soil", u = "[unsatzon_model]";
  return {
      Closes(g, "soil method", "the soil with a time step it shortens where the water moves fast",
             [](const std::filesystem::path&, const std::string& s) {
               return WithLinesAfter(WithLine(s, "[unsatzon_model]", 3, "3"), "[unsatzon_model]", 89,
                                     "60\nsubsteps.tab 0\nsubsteps.asc\n0\n");
             }),
      Closes(g, "river interaction", "no exchange of soil and rivers", Line(u, 4, "0")),
      Closes(g, "river interaction", "groundwater leaving into the rivers alone", Line(u, 4, "1")),
      Closes(g, "ponding", "no ponding", Line(u, 5, "0")),
      Closes(g, "drainage", "drains 1 m deep, 20 m apart",
             All({Line(u, 6, "1"),
                  Text("dd drainage_depth fillcode = 0; readcode = 0; defaultValue = 0;",
                       "dd drainage_depth fillcode = 0; readcode = 0; defaultValue = 1;"),
                  Grids("ds drainage_distance fillcode = 0; readcode = 0; defaultValue = 20; writecode = 0;\n")})),
      Closes(g, "clay layer", "a clay layer 0.5 m deep",
             All({Line(u, 7, "1"), Text("cd clay_depth fillcode = 0; readcode = 0; defaultValue = 0;",
                                        "cd clay_depth fillcode = 0; readcode = 0; defaultValue = 0.5;")})),
      Closes(g, "start table", "the groundwater table starting at the bottom of the profile", Line(u, 9, "1")),
      Closes(g, "snowmelt runoff", "all the water under snow running off, without ponding",
             All({Line(u, 5, "0"), Line(u, 87, "1 1")})),
      Closes(g, "sub-steps", "four soil, surface and groundwater sub-steps a step",
             Appended("[soil_surface_groundwater_substeps]\n4\n")),
      Closes(g, "heat", "no heat transfer", Off("[heat_transfer]")),
      Closes(g, "heat method", "explicit heat sub-steps", Line("[heat_transfer]", 2, "1")),
      Closes(g, "heat method", "implicit heat without the heat the water carries", Line("[heat_transfer]", 2, "11")),
      Closes(g, "soil tuning", "the soil solver run once in each sub-step",
             Appended("[unsatzon_tuning]\nmax_error = 0\nmax_iterations = 0\n")),
      Closes(g, "groundwater tuning", "frozen soil impermeable to twice its depth",
             Appended("[groundwater_tuning]\nfrozenDepthScaling = 2\n")),
      Closes(g, "storage read mode", "a cold start that leaves the lake cells unsaturated", Line(u, 88, "4")),
      Refused(g, "storage read mode", "a cold start whose other sub-models read a storage file that is not there",
              Line(u, 88, "-1"), 64, "storage read mode -1"),
      Closes(g, "", "the groundwater model off, the soil's baseflow as given",
             All({Off("[groundwater_flow]"), Line(u, 86, "1 1")})),
      Closes(g, "storage read mode", "a restart from every state of the first six days", Restart("1")),
      Closes(g, "storage read mode", "a restart from the groundwater table and ponds of the first six days",
             Restart("2")),
      Closes(g, "storage read mode", "a restart from the states of the first six days but the soil's section",
             Restart("3")),
      // the snow storages read are the pack's totals: the pack that would start without them is refused
      Closes(g, "", "the layered snow pack restarted from every state of the first six days, its own too",
             All({Appended(LayeredSnowKeptAtTheEnd()), Restart("1")})),
      Refused(g, "", "the layered snow pack restarted from the groundwater table and ponds, the snow storages read",
              All({Appended(LayeredSnowSections()), Restart("2")}), 17, "starts the pack without snow"),
  };
}

// The type line of the irrigation table: 50 mm from `source` on 24 and 25 March.
Change FiftyMillimetresFrom(const std::string& source) {
  return Line("[irrigation_table]", 2, "1 sprinkler 1 " + source + " 20 3.45 2  3 24 50  3 25 50");
}

std::vector<Row> Irrigation() {
  const std::string g = "irrigation", t = "[irrigation_table]";
  std::vector<Row> rows = {
      Closes(g, "irrigation", "no irrigation", Off("[irrigation]")),
      Closes(g, "irrigation source", "irrigation from the groundwater",
             Line(t, 2, "1 sprinkler 1 1 20 3.45 2  3 24 6  3 25 6")),
      Closes(g, "irrigation method", "irrigation by rules from the rivers",
             Line(t, 2, "1 sprinkler 2 2 20 3.45 starting from 03 18 with 10 mm 3 times every 2 days")),
      Closes(g, "irrigation method", "irrigation by rules from the groundwater",
             Line(t, 2, "1 sprinkler 2 1 20 3.45 starting from 03 18 with 10 mm to 03 25 with 2 mm every 2 day")),
      Closes(g, "irrigation method", "irrigation by suction from the rivers", Line(t, 2, "1 sprinkler 3 2 0.5 0.1")),
      Closes(g, "irrigation method", "irrigation by suction from the groundwater",
             Line(t, 2, "1 sprinkler 3 1 0.5 0.1")),
      Closes(g, "irrigation method", "irrigation by evapotranspiration from the rivers",
             Line(t, 2, "1 sprinkler 4 2 0.9")),
      Closes(g, "irrigation method", "irrigation by evapotranspiration from the groundwater",
             Line(t, 2, "1 sprinkler 4 1 0.9")),
      Closes(g, "irrigation method", "an irrigation method of no rule", Line(t, 2, "1 sprinkler 5 2 20 3.45")),
  };
  // each source on each kind of cell
  const std::vector<std::pair<std::string, std::function<bool(const std::string&, const std::string&)>>> cells = {
      {"the glacier's cells", [](const std::string&, const std::string& glacier) { return glacier != "0"; }},
      {"the reservoir's sub-basin", [](const std::string& zone, const std::string&) { return zone == "2"; }},
      {"the head sub-basin", [](const std::string& zone, const std::string&) { return zone == "1"; }},
      {"every cell", [](const std::string&, const std::string&) { return true; }},
  };
  for (const auto& [where, on] : cells)
    for (const auto& [source, from] :
         {std::pair<std::string, std::string>{"1", "the groundwater"}, {"2", "the rivers"}})
      rows.push_back(Closes(g, "", "50 mm twice from " + from + " on " + where,
                            All({FiftyMillimetresFrom(source), IrrigatedCells(on)})));
  return rows;
}

std::vector<Row> SurfaceRouting() {
  const std::string g = "surface_routing", sr = "[SurfaceRoutingModel]";
  return {
      Closes(g, "flow paths", "surface flow by the main direction and its sides", Line(sr, 3, "1")),
      Closes(g, "flow paths", "surface flow by the main direction and its sides over the water depth",
             Line(sr, 3, "3")),
      Closes(g, "flow paths", "surface flow to the steepest neighbour over the water depth", Line(sr, 3, "4")),
      Closes(g, "flow paths", "surface flow over the water depth with a fixed roughness", Line(sr, 3, "5")),
      Closes(g, "flow paths", "surface flow by implicit heads", Line(sr, 3, "6")),
      Closes(g, "surface iterations", "no drag iteration, a concentration factor of 2",
             All({Line(sr, 13, "0"), Line(sr, 19, "2")})),
      Closes(g, "surface sub-steps", "surface sub-steps of the whole step",
             All({Line(sr, 16, "0"), Line(sr, 17, "0")})),
  };
}

// A second aquifer layer (20 m, storage 0.1, k 1e-4) below the first.
Change SecondLayer() {
  return All({Grids("at2 aquifer_thickness_2 fillcode = 0; readcode = 0; defaultValue = 20; writecode = 0;\n"
                    "kx2 gw_k_x_2 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
                    "ky2 gw_k_y_2 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
                    "sc2 gw_storage_coeff_2 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
                    "fh2 gw_boundary_fix_h_2 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
                    "fq2 gw_boundary_fix_q_2 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
                    "kol1 gw_kolmation_1 fillcode = 0; readcode = 0; defaultValue = 1e-6; writecode = 0;\n"),
              Line("[groundwater_flow]", 9, "2"), [](const std::filesystem::path&, const std::string& s) {
                // below layer 1's balance grid and its write code, wherever other changes put them (the ponds)
                const auto lines = SectionLines(s, "[groundwater_flow]");
                for (size_t k = 0; k + 1 < lines.size(); ++k)
                  if (s.compare(lines[k].first, 16, "gw_balance_1.asc") == 0)
                    return WithLinesAfter(
                        s, "[groundwater_flow]", k + 2,
                        "gw_head_2.asc\n0\ngw_flow_x_2.asc\n0\ngw_flow_y_2.asc\n0\ngw_balance_2.asc\n0\n");
                throw NotApplicable("no balance grid of layer 1");
              }});
}

// A boundary of an aquifer layer: a fixed head of 2000 m on the catchment's cells of column 10 ("h"), or a
// fixed flux on every cell ("q").
Change Boundary(int layer, const std::string& kind, const std::string& value) {
  const std::string l = std::to_string(layer);
  if (kind == "h")
    return All({GridFrom("zones.asc", "fixhead.asc",
                         [value](const std::string&, int, int c) { return c == 10 ? value : std::string("-9999"); }),
                [l](const std::filesystem::path&, const std::string& s) {
                  const size_t at = s.find(" gw_boundary_fix_h_" + l + " ");
                  if (at == std::string::npos) throw NotApplicable("no layer " + l);
                  const size_t begin = s.rfind('\n', at) + 1, end = s.find('\n', at);
                  return std::string(s).replace(
                      begin, end - begin,
                      "$grids//fixhead.asc gw_boundary_fix_h_" + l + " fillcode = 0; readcode = 1; writecode = 0;");
                }});
  return [l, value](const std::filesystem::path&, const std::string& s) {
    const size_t at = s.find(" gw_boundary_fix_q_" + l + " ");
    if (at == std::string::npos) throw NotApplicable("no layer " + l);
    const size_t begin = s.find("defaultValue = -9999;", at);
    return std::string(s).replace(begin, 21, "defaultValue = " + value + ";");
  };
}

std::vector<Row> Groundwater() {
  const std::string g = "groundwater", gw = "[groundwater_flow]";
  std::vector<Row> rows = {
      Closes(g, "groundwater switch", "no groundwater flow between the sub-basins", Line(gw, 1, "3")),
      Closes(g, "groundwater method", "groundwater by the line solver", Line(gw, 3, "2")),
      Closes(g, "groundwater method", "a groundwater method that solves nothing", Line(gw, 3, "0")),
      Closes(g, "groundwater iterations", "one sweep of the heads a sub-step", Line(gw, 4, "0")),
      Closes(g, "groundwater alpha", "the mean of old and new heads", Line(gw, 6, "0.5")),
      Closes(g, "over-relaxation", "an over-relaxation chosen for each cell", Line(gw, 7, "0")),
      Closes(g, "groundwater ponds", "the soil's ponds at the top layer",
             [](const std::filesystem::path&, const std::string& s) {
               return WithLinesAfter(s, "[groundwater_flow]", 11, "1       the ponds of the soil model\n");
             }),
  };
  // aquifer layers, each kind of boundary in each layer
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"h", "2000"}, {"q", "1e-8"}, {"q", "-1e-8"}, {"q", "-1e-6"}};
  const auto named = [](const std::string& kind, const std::string& value) {
    return kind == "h" ? "a fixed head of " + value + " m on one column"
                       : std::string(value[0] == '-' ? "a fixed outflow of " : "a fixed inflow of ") +
                             value.substr(value[0] == '-' ? 1 : 0) + " m/s on every cell";
  };
  rows.push_back(Closes(g, "aquifer layers", "two aquifer layers", SecondLayer()));
  // the leakage between the layers beside the soil columns' exchange: soil and groundwater of other steps, and
  // columns that cover only the open part of a cell under a glacier
  rows.push_back(Closes(g, "", "two aquifer layers, the groundwater at steps of 2 h",
                        All({SecondLayer(), Interval("[groundwater_flow]", 120)})));
  rows.push_back(Closes(g, "", "two aquifer layers, the soil at daily steps",
                        All({SecondLayer(), Interval("[unsatzon_model]", 1440)})));
  rows.push_back(Closes(g, "", "two aquifer layers under dynamic glaciers",
                        All({SecondLayer(), WithDynamicGlaciersOnPermafrost})));
  // the states of both layers and the exchange handed to the columns open beside a glacier (the pairs with a
  // restart make its first run without the second layer)
  rows.push_back(Closes(g, "", "two aquifer layers under dynamic glaciers, a restart from every state",
                        All({SecondLayer(), Text("gw_head_2.asc\n0\n", "gw_head_2.asc\n3\n"),
                             WithDynamicGlaciersOnPermafrost, Restart("1")})));
  // (the layers with their boundaries are one dimension: the longer sweep pairs each with the other sub-models)
  for (const auto& [kind, value] : kinds) {
    rows.push_back(
        Exchanges(g, "aquifer layers", "one aquifer layer, " + named(kind, value), Boundary(1, kind, value)));
    for (int layer : {1, 2})
      rows.push_back(Exchanges(g, "aquifer layers",
                               "two aquifer layers, " + named(kind, value) + " in layer " + std::to_string(layer),
                               All({SecondLayer(), Boundary(layer, kind, value)})));
  }
  // a method that solves nothing leaves the heads as they are: no flux may act on them
  rows.push_back(Exchanges(g, "", "a groundwater method that solves nothing, " + named("q", "-1e-6"),
                           All({Line(gw, 3, "0"), Boundary(1, "q", "-1e-6")})));
  return rows;
}

std::vector<Row> Routing() {
  const std::string g = "routing";
  std::vector<Row> rows;
  // the blocks of the chain 1 -> 2 -> 3 in every order
  std::vector<std::string> order = {"1", "2", "3"};
  do {
    rows.push_back(Closes(g, "", "the routing blocks in the order " + order[0] + ", " + order[1] + ", " + order[2],
                          BlocksInOrder(order)));
  } while (std::next_permutation(order.begin(), order.end()));
  // sub-basins 1 and 2 into 3 through one channel, the outlet's block first
  const Change twoIntoOne = [](const std::filesystem::path&, const std::string& s) {
    std::string c = s;
    const size_t ol1 = c.find("\nOL 1 ");
    c.erase(ol1, c.find('\n', ol1 + 1) - ol1);
    c = Swapped(c, "OL 2 kh=2", "SUMTRIB 1&2 kh=2");
    const size_t a2 = c.find("TG 2 (middle) A=");
    return c.replace(a2, c.find(' ', a2 + 16) - a2, "TG 2 (middle) A=6.125");
  };
  rows.push_back(Closes(g, "", "sub-basins 1 and 2 into 3 through one channel", twoIntoOne));
  rows.push_back(Closes(g, "", "sub-basins 1 and 2 into 3 through one channel, the outlet's block first",
                        All({twoIntoOne, BlocksInOrder({"3", "1", "2"})})));
  rows.push_back(Closes(g, "routing switch", "a routing switch of 3 (as 1)", Line("[routing_model]", 1, "3")));
  rows.push_back(Closes(g, "channel", "a channel whose flood plain fills",
                        Text("OL 2 kh=2 kv=10 bm=5 bf=40 dmax=1 ", "OL 2 kh=2 kv=10 bm=5 bf=40 dmax=0.01 ")));
  // the inflows
  rows.push_back(
      Closes(g, "inflow", "an inflow read from a table", [](const std::filesystem::path& dir, const std::string& s) {
        WriteHourlyTable(dir / "inflow.txt", "inflow [m3/s]", "0.05");
        return Swapped(s, "ZL 1 mode = constant 0.02 ", "ZL 1 mode = extern inflow.txt 2 5 ");
      }));
  rows.push_back(Exchanges(g, "inflow", "an inflow table taking 5 m3/s",
                           [](const std::filesystem::path& dir, const std::string& s) {
                             WriteHourlyTable(dir / "inflow.txt", "inflow [m3/s]", "-5");
                             return Swapped(s, "ZL 1 mode = constant 0.02 ", "ZL 1 mode = extern inflow.txt 2 5 ");
                           }));
  // the abstractions
  const std::string al = "AL 1 (mode = extern water_works.txt 0.01 0.5 0.05 m3/s)";
  rows.push_back(Closes(g, "abstraction", "an abstraction in mm per step",
                        Text(al, "AL 1 (mode = extern water_works.txt 0 0.5 0.1 mm)")));
  rows.push_back(Closes(
      g, "abstraction", "an abstraction of rates read from a table",
      [al](const std::filesystem::path& dir, const std::string& s) {
        WriteHourlyTable(dir / "wells.txt", "abstracted [m3/s]", "0.02");
        return Swapped(s, al, "AL 1 (mode = from_file input_file = wells.txt column = 0 output = wells_out.txt)");
      }));
  rows.push_back(Closes(g, "abstraction", "an abstraction by its rule",
                        All({Text(al, "AL 1 (mode = extern_with_rule water_works.txt)"),
                             Appended("[abstraction_rule_abstraction_1]\n2\n0 0\n1 0.05\n")})));
  rows.push_back(Closes(g, "abstraction", "water taken from the middle sub-basin into the outlet's",
                        All({InBlock("2", "AL 2 (mode = intern 0.01 0.5 0.05 m3/s)"), InternalInflow("3", "2")})));
  rows.push_back(Closes(g, "abstraction", "water taken from the middle sub-basin up to the head",
                        All({InBlock("2", "AL 2 (mode = intern 0.01 0.5 0.05 m3/s)"), InternalInflow("1", "2")})));
  rows.push_back(Closes(g, "abstraction", "water taken by a rule into the outlet's sub-basin",
                        All({InBlock("2", "AL 2 (mode = intern_with_rule)"), InternalInflow("3", "2"),
                             Appended("[abstraction_rule_abstraction_2]\n2\n0 0\n1 0.05\n")})));
  rows.push_back(Closes(g, "abstraction", "water taken out of the reservoir by its volume",
                        All({InBlock("2", "AL 2 (mode = intern_with_rule_from_reservoir)"), InternalInflow("3", "2"),
                             Appended("[abstraction_rule_abstraction_2]\n2\n0 0\n100000 0.05\n")})));
  // the reservoir
  rows.push_back(Closes(g, "reservoir", "a reservoir whose table gives the volume of each outflow",
                        Text("[abstraction_rule_reservoir_1]\n3              rows of volume [m3] and outflow [m3/s]\n"
                             "0 0            empty: no outflow\n50000 0.02     the volume at the start\n"
                             "200000 0.5     full\n",
                             "[abstraction_rule_reservoir_1]\n3\n0 0\n0.02 50000\n0.5 200000\nTableIndex = Flow\n")));
  rows.push_back(Closes(g, "reservoir", "a reservoir without a table",
                        Text("[abstraction_rule_reservoir_1]\n3              rows of volume [m3] and outflow [m3/s]\n"
                             "0 0            empty: no outflow\n50000 0.02     the volume at the start\n"
                             "200000 0.5     full\n",
                             "[abstraction_rule_reservoir_1]\n0\n")));
  rows.push_back(Closes(g, "observed discharge", "the observed discharge in the outlet's channel",
                        [](const std::filesystem::path& dir, const std::string& s) {
                          WriteHourlyTable(dir / "observed.txt", "observed discharge [m3/s]", "0.3");
                          std::string c = WithLine(s, "[routing_model]", 1, "2");
                          c = WithLine(c, "[routing_model]", 5, "observed.txt");
                          c = WithLine(c, "[routing_model]", 6, "1");
                          return WithLinesAfter(c, "[routing_model]", 6, "3 1\n");
                        }));
  return rows;
}

std::vector<Row> SetUp() {
  const std::string g = "setup", noSpinUp = "[SpinUp]\n0       no spin-up\n";
  // units of the elevation alone hold open master cells with glacier cells among their members
  const Change unitsOfElevation =
      Text(noSpinUp, "[SpinUp]\n1 spin-up\n0 2 passes\n1 definition\nelevation_model 100 linear\n");
  // units of one glacier share each
  const Change unitsOfElevationAndGlaciers =
      Text(noSpinUp, "[SpinUp]\n1 spin-up\n0 2 passes\n2 definitions\nelevation_model 100 linear\nice_firn 1 linear\n");
  std::vector<Row> rows = {
      Closes(g, "spin-up", "two passes of the spin-up",
             Text("[SpinUp]\n0       no spin-up\n", "[SpinUp]\n1 spin-up\n0 2 passes\n-1 every cell\n")),
      Closes(g, "spin-up", "two passes of the spin-up over response units of the elevation", unitsOfElevation),
      Closes(g, "spin-up", "the temperature's pre-spin-up",
             Text("[SpinUp]\n0       no spin-up\n", "[SpinUp]\n1 spin-up\n1 1 pre-spin-up, one pass\n-1 every cell\n")),
      Closes(g, "tracer", "a tracer", [](const std::filesystem::path&, const std::string& s) { return WithTracer(s); }),
      Closes(g, "point output", "point output",
             Text("[special_output]\n0       no point output\n$time   time interval in minutes\n",
                  "[special_output]\n1\n$time\nnumfiles=1;\n{\nheader=points;\nfilename=points.txt;\n"
                  "entity{ID=precipitation; Symbol=P; Xcoords=3502550; Ycoords=5200250;}\n}\n")),
      Closes(g, "step end", "the hour of a record marking the start of its step",
             Text("0       min_to_int_end", "60      min_to_int_end")),
      Closes(g, "discharge unit", "the discharge in mm per step",
             Text("1       discharge in m3/s", "0       discharge")),
      Closes(g, "spin-up", "a spin-up switch of 2 (no repetition)",
             Text("[SpinUp]\n0       no spin-up\n", "[SpinUp]\n2 spin-up\n0 2 passes\n-1 every cell\n")),
      Closes(g, "spin-up", "two passes of the spin-up over response units of the elevation and the glaciers",
             unitsOfElevationAndGlaciers),
      Closes(g, "spin-up", "two passes of the spin-up over the response units of a grid",
             All({GridFrom("zones.asc", "units.asc", [](const std::string& zone, int, int) { return zone; }),
                  Grids("$grids//units.asc HydrologicResponseUnits fillcode = 0; readcode = 1; writecode = 0;\n"),
                  Text("[SpinUp]\n0       no spin-up\n", "[SpinUp]\n1 spin-up\n0 2 passes\n0 units of a grid\n")})),
      Exchanges(g, "coupling", "the groundwater table of another model, read once", WithExternalTable),
  };
  // the routing's tables read step by step start again with each pass (they ended the second pass with code 36)
  rows.push_back(Closes(g, "", "two passes of the spin-up with an inflow table and an abstraction table",
                        [noSpinUp](const std::filesystem::path& dir, const std::string& s) {
                          WriteHourlyTable(dir / "inflow.txt", "inflow [m3/s]", "0.05");
                          WriteHourlyTable(dir / "wells.txt", "abstracted [m3/s]", "0.02");
                          std::string c = Swapped(s, "ZL 1 mode = constant 0.02 ", "ZL 1 mode = extern inflow.txt 2 5 ");
                          c = Swapped(c, "AL 1 (mode = extern water_works.txt 0.01 0.5 0.05 m3/s)",
                                      "AL 1 (mode = from_file input_file = wells.txt column = 0 output = wells_out.txt)");
                          return Swapped(c, noSpinUp, "[SpinUp]\n1 spin-up\n0 2 passes\n-1 every cell\n");
                        }));
  // response units beside the sub-models that pairs of the longer sweep found failing with them
  rows.push_back(Closes(g, "", "the layered snow pack spun up over response units of the elevation and the glaciers",
                        All({Appended(LayeredSnowSections()), unitsOfElevationAndGlaciers})));
  rows.push_back(Exchanges(g, "",
                           "the groundwater table of another model spun up over response units of the elevation and "
                           "the glaciers",
                           All({WithExternalTable, unitsOfElevationAndGlaciers})));
  rows.push_back(Closes(g, "", "interception before the snow spun up over response units of the elevation",
                        All({Line("[interception_model]", 3, "11"), unitsOfElevation})));
  // a cell with a part its master does not compute
  constexpr int kUnitCellWithoutItsPart = 1030 & 255;
  rows.push_back(Refused(g, "", "the layered snow pack spun up over response units of the elevation",
                         All({Appended(LayeredSnowSections()), unitsOfElevation}), kUnitCellWithoutItsPart,
                         "such a cell cannot take the pack of that master"));
  rows.push_back(Refused(g, "", "dynamic glaciers spun up over response units of the elevation",
                         All({WithDynamicGlaciersOnPermafrost, unitsOfElevation}), kUnitCellWithoutItsPart,
                         "which a master without glacier does not compute"));
  rows.push_back(Closes(g, "", "dynamic glaciers spun up over response units of the elevation and the glaciers",
                        All({WithDynamicGlaciersOnPermafrost,
                             Text(noSpinUp, "[SpinUp]\n1 spin-up\n0 2 passes\n2 definitions\nelevation_model 100 "
                                            "linear\nGlacierizedCells 1 linear\n")})));
  rows.push_back(Refused(
      g, "", "two passes of the spin-up over response units whose master cell lies under a glacier",
      All({GridFrom("zones.asc", "units.asc", [](const std::string&, int r, int) { return std::string(r >= 3 ? "1" : "2"); }),
           Grids("$grids//units.asc HydrologicResponseUnits fillcode = 0; readcode = 1; writecode = 0;\n"),
           Text(noSpinUp, "[SpinUp]\n1 spin-up\n0 2 passes\n0 units of a grid\n")}),
      kUnitCellWithoutItsPart, "a master wholly under a glacier has none"));
  return rows;
}

// The sub-models that a run can leave out, each with its section.
const std::vector<std::pair<std::string, std::string>>& Leavable() {
  static const std::vector<std::pair<std::string, std::string>> sections = {
      {"radiation correction", "[radiation_correction]"},
      {"snow model", "[snow_model]"},
      {"interception", "[interception_model]"},
      {"silting-up", "[SiltingUpModel]"},
      {"heat transfer", "[heat_transfer]"},
      {"surface routing", "[SurfaceRoutingModel]"},
      {"groundwater model", "[groundwater_flow]"},
      {"irrigation", "[irrigation]"},
  };
  return sections;
}

std::vector<Row> SubmodelsOff() {
  const std::string g = "submodels_off";
  const std::vector<std::pair<std::string, Change>> glaciers = {
      {"no glacier",
       GridFrom("glacier.asc", "glacier.asc", [](const std::string&, int, int) { return std::string("0"); })},
      {"static glaciers", Unchanged()},
      {"dynamic glaciers", WithDynamicGlaciersOnPermafrost},
  };
  std::vector<Row> rows;
  for (const auto& [kind, glacier] : glaciers)
    for (const auto& [submodel, section] : Leavable()) {
      // the dynamic glaciers run without these already
      const bool without =
          section == "[SiltingUpModel]" || section == "[SurfaceRoutingModel]" || section == "[heat_transfer]";
      if (kind != "dynamic glaciers" || !without)
        rows.push_back(Closes(g, "", "the " + submodel + " off, " + kind, All({glacier, Off(section)})));
    }
  rows.push_back(Refused(g, "", "the evapotranspiration off", Off("[evapotranspiration]"), 33,
                         "pot_transpiration0 not found in memory"));
  rows.push_back(Refused(g, "", "the soil model off", Off("[unsatzon_model]"), 33, "directflow not found in memory"));
  // the water reaching the ground leaves the model where no sub-model takes it (irrigation and the channel
  // routing need the soil model)
  rows.push_back(Closes(g, "", "every sub-model below the silting-up off",
                        All({Off("[unsatzon_model]"), Off("[SurfaceRoutingModel]"), Off("[groundwater_flow]"),
                             Off("[irrigation]"), Off("[routing_model]")})));
  rows.push_back(Closes(g, "", "the channel routing off", All({Off("[routing_model]"), Off("[irrigation]")})));
  return rows;
}

// The sub-models with a time interval of their own.
std::vector<Row> Intervals() {
  const std::string g = "intervals";
  std::vector<Row> rows;
  for (const char* section :
       {"[radiation_correction]", "[evapotranspiration]", "[snow_model]", "[interception_model]", "[SiltingUpModel]",
        "[unsatzon_model]", "[SurfaceRoutingModel]", "[groundwater_flow]", "[routing_model]", "[irrigation]"}) {
    const std::string name = std::string(section) + " at daily steps";
    // a daily step needs the night's temperature, which the radiation correction makes at daily steps
    if (std::string(section) == "[evapotranspiration]" || std::string(section) == "[snow_model]")
      rows.push_back(Refused(g, "interval " + std::string(section), name, Interval(section, 1440), 33,
                             "temperature_night not found in memory"));
    else
      rows.push_back(Closes(g, "interval " + std::string(section), name, Interval(section, 1440)));
    rows.push_back(Closes(g, "interval " + std::string(section), std::string(section) + " at steps of 2 h",
                          Interval(section, 120)));
  }
  rows.push_back(Closes(g, "", "the radiation correction, the evapotranspiration and the snow at daily steps",
                        All({Interval("[radiation_correction]", 1440), Interval("[evapotranspiration]", 1440),
                             Interval("[snow_model]", 1440)})));
  return rows;
}

// Every row of the sweep, group by group.
const std::vector<Row>& SweepRows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> all;
    for (const auto& group :
         {Meteorology(), RadiationAndEvapotranspiration(), SnowAndGlaciers(), InterceptionAndSiltingUp(), Soil(),
          Irrigation(), SurfaceRouting(), Groundwater(), Routing(), SetUp(), SubmodelsOff(), Intervals()})
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  return rows;
}

}  // namespace

class WaterBalanceSweepRun : public ::testing::TestWithParam<std::string> {};

TEST_P(WaterBalanceSweepRun, EveryRowClosesWithinItsToleranceOrIsRefused) {
  for (const Row& row : SweepRows()) {
    if (row.group != GetParam() || !Chosen(row.name)) continue;
    const Outcome o = RunOf(row.change, row.name);
    const std::string failure = FailureOf(row, o);
    std::cout << "sweep row "
              << (!failure.empty()      ? "FAILS"
                  : row.refusal.empty() ? "closes"
                                        : "refused")
              << ": " << row.name << " | " << Summary(row.name, o) << std::endl;
    EXPECT_EQ(failure, "") << row.name << "\n" << Summary(row.name, o) << "\n" << Tail(o.output);
  }
}

// Every pair of rows that set different things, neither of them refused alone, when
// KAVRO_BALANCE_SWEEP_PAIRS=<k>/<n> asks for the k-th (from 0) of n shares of them: tools/balance_sweep.sh runs
// them all, n at a time. A pair closes within the larger tolerance of its rows, or is refused with a FATAL entry
// (the program's own end, no crash); one that ends otherwise fails, and so does one that ends with the balance
// failed (198) or with water made from nothing or a value no catchment can have (199): those are no refusal.
TEST(WaterBalanceSweepPairs, EveryPairClosesOrIsRefused) {
  const char* share = std::getenv("KAVRO_BALANCE_SWEEP_PAIRS");
  int k = 0, n = 0;
  if (share == nullptr || std::sscanf(share, "%d/%d", &k, &n) != 2 || n < 1 || k < 0 || k >= n)
    GTEST_SKIP() << "the pairs run when KAVRO_BALANCE_SWEEP_PAIRS=<k>/<n> asks for them (tools/balance_sweep.sh)";
  std::vector<const Row*> singles;
  for (const Row& row : SweepRows())
    if (!row.dimension.empty() && row.refusal.empty()) singles.push_back(&row);
  int64_t index = 0, mine = 0;
  for (size_t i = 0; i < singles.size(); ++i)
    for (size_t j = i + 1; j < singles.size(); ++j)
      if (singles[i]->dimension != singles[j]->dimension && index++ % n == k) ++mine;
  std::cout << "sweep pairs: " << mine << " of " << index << " pairs of " << singles.size() << " rows in share " << k
            << " of " << n << std::endl;
  index = 0;
  for (size_t i = 0; i < singles.size(); ++i)
    for (size_t j = i + 1; j < singles.size(); ++j) {
      const Row &a = *singles[i], &b = *singles[j];
      if (a.dimension == b.dimension || index++ % n != k) continue;
      const std::string name = a.name + " + " + b.name;
      if (!Chosen(name)) continue;
      const Outcome o = RunOf(All({a.change, b.change}), name);
      std::string verdict;
      if (!o.applies) {
        verdict = "not applicable";
      } else if (o.exitCode != 0 && o.exitCode != errc::kBalanceFails && o.exitCode != errc::kImpossibleValue &&
                 !o.fatal.empty() && o.output.find("Program aborted with exit code ") != std::string::npos) {
        // a configuration refused after the set-up took it is seen apart: a spin-up with an inflow table ended
        // so, counted among the refusals, until each pass read its tables again
        verdict = o.output.find("end of initialization reached") == std::string::npos ? "refused"
                                                                                       : "refused during the run";
      } else {
        const std::string failure = FailureOfClosing(o, std::max(a.tolerance, b.tolerance), a.exchange || b.exchange);
        verdict = failure.empty() ? "closes" : "FAILS";
        EXPECT_EQ(failure, "") << Summary(name, o) << "\n" << Tail(o.output);
      }
      std::cout << "sweep pair " << verdict << ": " << name << " | " << Summary(name, o) << std::endl;
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, WaterBalanceSweepRun,
                         ::testing::Values("meteorology", "radiation_and_evapotranspiration", "snow_and_glaciers",
                                           "interception_and_siltingup", "soil", "irrigation", "surface_routing",
                                           "groundwater", "routing", "setup", "submodels_off", "intervals"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace kavro_test::water_balance_sweep
#endif
