// The spin-up as the user's guide shows it ([SpinUp] in 9.1), run by the
// program on the July valley over two days: the time range runs again from
// its first record as often as asked; without response units every cell is
// computed (a count of -1 used to end every run at its first step with
// 1030), with them a unit's cells take its master's values; and the forms
// the guide warns of end with their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/GridFileHelpers.h"
#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

constexpr char kNoSpinUp[] = "[SpinUp]\n0       no spin-up\n";
constexpr double kNodata = -9999.0;
constexpr char kRepetition[] = "SpinUp reached end of defined time range for run #";

using ControlChange = std::function<std::string(const TempDir&, const std::string&)>;

const ControlChange kTwoDays = [](const TempDir&, const std::string& s) { return WithModelTime(s, 1, 1, 2, 24); };

// The July valley, changed by `change` (by default to its first two days),
// with `section` in place of its "[SpinUp]", run by the program.
struct SpinUpRun {
  TempDir dir;
  CommandResult result;

  explicit SpinUpRun(const std::string& section, const ControlChange& change = kTwoDays) {
    const std::string control = change(dir, CopyExample(dir));
    WriteFile(dir / "valley.ini", Replaced(control, kNoSpinUp, section));
    result = RunExample(dir, "valley.ini", 2);
  }
  std::string Output(const std::string& name) const { return ReadFile(dir / ("output/" + name)); }
  bool Wrote(const std::string& name) const { return std::filesystem::exists(dir.path() / "output" / name); }
  std::vector<double> Grid(const std::string& name) const { return gridtest::ReadAsciiValues(dir / name); }
};

void ExpectCleanEnd(const SpinUpRun& run, const std::string& what) {
  EXPECT_EQ(run.result.exitCode, 0) << what << "\n" << Tail(run.result.output);
  EXPECT_EQ(run.result.output.find("FATAL"), std::string::npos) << what << "\n" << Tail(run.result.output);
}

// The data rows of a statistics or point file: those that begin with a year.
std::vector<std::string> DataRows(const std::string& text) {
  std::vector<std::string> rows;
  for (const std::string& line : SplitLines(text))
    if (line.rfind("2021\t", 0) == 0) rows.push_back(line);
  return rows;
}

std::vector<std::string> Repeated(const std::vector<std::string>& rows, int times) {
  std::vector<std::string> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), rows.begin(), rows.end());
  return all;
}

// The files whose rows are the interpolated station data, the same in every pass.
const char* const kInterpolated[] = {"temperature.tab", "precipitation.tab", "points.txt"};

// Without response units the passes are those of a run without spin-up,
// each of them: every cell is computed, and the station data start again at
// the first record.
TEST(SpinUpRun, WithoutResponseUnitsEveryPassIsTheRunWithoutSpinUp) {
  const SpinUpRun plain(kNoSpinUp);
  ExpectCleanEnd(plain, "without spin-up");
  ASSERT_EQ(DataRows(plain.Output("temperature.tab")).size(), 2u) << "two days";

  struct Case {
    const char* what;
    std::string section;
    int passes;
  };
  const Case cases[] = {
      {"the guide's example", "[SpinUp]\n1       spin-up: the time range is run again\n0 3     no temperature "
                              "pre-spin-up; three passes\n-1      no response units: every cell is computed\n",
       3},
      {"another count below 0", "[SpinUp]\n1\n0 2\n-7\n", 2},
      {"a switch above 1 repeats nothing", "[SpinUp]\n2 spin-up\n0 3\n-1\n", 1},
      {"no passes: no step", "[SpinUp]\n1\n0 0\n-1\n", 0},
  };
  for (const Case& c : cases) {
    const SpinUpRun run(c.section);
    ExpectCleanEnd(run, c.what);
    const std::string& log = run.result.output;
    EXPECT_EQ(Occurrences(log, kRepetition), static_cast<size_t>(std::max(c.passes - 1, 0))) << c.what;
    for (int pass = 2; pass <= c.passes; ++pass)
      EXPECT_NE(log.find(kRepetition + std::to_string(pass - 1) + ", resetting inputs and starting again now "
                         "(repetition " + std::to_string(pass) + " of " + std::to_string(c.passes) + ")"),
                std::string::npos)
          << c.what << " " << pass;
    for (const char* file : kInterpolated) {
      EXPECT_EQ(DataRows(run.Output(file)), Repeated(DataRows(plain.Output(file)), c.passes)) << c.what << " " << file;
    }
    EXPECT_FALSE(run.Wrote("All_HydrologicResponseUnits")) << c.what;
    EXPECT_FALSE(run.Wrote("Master_HydrologicResponseUnits")) << c.what;
  }
}

// The control text reading a given unit grid made from the zone grid: the
// unit of each cell from its zone code ("-9999" outside the catchment).
std::string WithUnitGrid(const TempDir& dir, const std::string& s,
                         const std::function<std::string(const std::string&)>& unit) {
  WriteGridFrom(dir.path(), "zones.asc", "units.asc", [&](const std::string& zone, int, int) { return unit(zone); });
  return WithStandardGrids(s, "$grids//units.asc HydrologicResponseUnits fillcode = 0; readcode = 1; writecode = 0;\n");
}

// With response units from definitions or from a given grid: the units
// cover the catchment, each has one master cell, and at the end of the run
// every cell of a unit holds the temperature of its master.
TEST(SpinUpRun, ResponseUnitsTakeTheirMastersValues) {
  TempDir probe;
  CopyExample(probe);
  const std::vector<double> zones = gridtest::ReadAsciiValues(probe / "grids/zones.asc");
  const std::vector<double> dem = gridtest::ReadAsciiValues(probe / "grids/dem.asc");
  ASSERT_EQ(zones.size(), dem.size());
  std::set<double> elevationClasses;
  for (size_t i = 0; i < zones.size(); ++i)
    if (zones[i] != kNodata) elevationClasses.insert(std::floor(dem[i] / 100.0));
  ASSERT_GT(elevationClasses.size(), 3u);

  struct Case {
    const char* what;
    std::string section;
    ControlChange change;
    size_t units;
    const char* masterFile;
  };
  const Case cases[] = {
      {"the guide's definition", "[SpinUp]\n1\n0 2\n1 definition\nelevation_model 100 linear\n", kTwoDays,
       elevationClasses.size(), "Master_HydrologicResponseUnits"},
      {"a given unit grid", "[SpinUp]\n1\n0 2\n0 units of the grid HydrologicResponseUnits\n",
       [](const TempDir& dir, const std::string& s) {
         // 7 in sub-basins 1 and 2, 3 in sub-basin 3
         return WithUnitGrid(dir, kTwoDays(dir, s), [](const std::string& zone) {
           return zone == "-9999" ? zone : zone == "3" ? std::string("3") : std::string("7");
         });
       },
       2,
       "MasterHydrologicResponseUnits"},
  };
  for (const Case& c : cases) {
    const SpinUpRun run(c.section, [&](const TempDir& dir, const std::string& s) {
      return Replaced(c.change(dir, s), "temperature.asc                    result grid\n0 ",
                      "temperature.asc                    result grid\n3 ");
    });
    ExpectCleanEnd(run, c.what);
    EXPECT_EQ(Occurrences(run.result.output, kRepetition), 1u) << c.what;
    const std::vector<double> units = run.Grid("output/All_HydrologicResponseUnits");
    const std::vector<double> masters = run.Grid(std::string("output/") + c.masterFile);
    const std::vector<double> temperature = run.Grid("output/temperature.asc");
    ASSERT_EQ(units.size(), zones.size()) << c.what;
    ASSERT_EQ(masters.size(), zones.size()) << c.what;
    ASSERT_EQ(temperature.size(), zones.size()) << c.what;

    std::map<double, size_t> masterOf;  // unit -> its master cell
    for (size_t i = 0; i < zones.size(); ++i) {
      if (masters[i] == kNodata) continue;
      EXPECT_EQ(masters[i], units[i]) << c.what << " cell " << i;
      EXPECT_TRUE(masterOf.emplace(masters[i], i).second) << c.what << ": a second master of unit " << masters[i];
    }
    ASSERT_EQ(masterOf.size(), c.units) << c.what;
    EXPECT_EQ(masterOf.begin()->first, 1.0) << c.what << ": units numbered from 1";
    EXPECT_EQ(masterOf.rbegin()->first, static_cast<double>(c.units)) << c.what;
    size_t members = 0;
    for (size_t i = 0; i < zones.size(); ++i) {
      if (zones[i] == kNodata) {
        EXPECT_EQ(units[i], kNodata) << c.what << " cell " << i;
        continue;
      }
      const auto master = masterOf.find(units[i]);
      ASSERT_NE(master, masterOf.end()) << c.what << ": cell " << i << " of unit " << units[i];
      // the master is its unit's first cell in row order
      EXPECT_LE(master->second, i) << c.what;
      EXPECT_EQ(temperature[i], temperature[master->second]) << c.what << " cell " << i;
      members += master->second != i ? 1 : 0;
    }
    EXPECT_GT(members, 0u) << c.what;
    // the units differ: a unit's cells are equal because they are of one unit
    std::set<double> masterValues;
    for (const auto& [unit, cell] : masterOf) masterValues.insert(temperature[cell]);
    EXPECT_GT(masterValues.size(), 1u) << c.what;
  }
}

// The pre-spin-up steps the temperature through the time range before the
// run and sets the soil temperatures the run starts from.
TEST(SpinUpRun, TemperaturePreSpinUpSetsTheStartingSoilTemperatures) {
  const ControlChange soilWithHeat = [](const TempDir&, const std::string& s) {
    return WithSoilModel(WithEvapotranspirationStandIns(s), 1, 2, 0) + kHeatTransferSection;
  };
  const SpinUpRun without("[SpinUp]\n1\n0 1\n-1\n", soilWithHeat);
  const SpinUpRun with("[SpinUp]\n1\n1 1   temperature pre-spin-up, one pass\n-1\n", soilWithHeat);
  ExpectCleanEnd(without, "without the pre-spin-up");
  ExpectCleanEnd(with, "with the pre-spin-up");
  const std::string& log = with.result.output;
  const size_t finished =
      log.find("pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now.");
  ASSERT_NE(finished, std::string::npos) << Tail(log);
  // one progress entry per day of the time range, all before the run's first step
  EXPECT_EQ(Occurrences(log, "temperature pre-SpinUp "), 2u);
  EXPECT_LT(log.find("temperature pre-SpinUp 2.7.2021 24. h"), finished);
  EXPECT_EQ(without.result.output.find("pre-SpinUp"), std::string::npos);
  EXPECT_EQ(Occurrences(log, kRepetition), 0u);
  // only the temperature steps through the pre-spin-up, its statistics
  // showing it as a pass of its own; then the run: the same station data,
  // other soil temperatures
  EXPECT_EQ(DataRows(with.Output("temperature.tab")), Repeated(DataRows(without.Output("temperature.tab")), 2));
  EXPECT_EQ(DataRows(with.Output("precipitation.tab")), DataRows(without.Output("precipitation.tab")));
  EXPECT_NE(with.Output("soil_temper.stk"), without.Output("soil_temper.stk"));
}

TEST(SpinUpRun, FormsTheGuideWarnsOfEndWithTheirCodes) {
  struct Case {
    const char* what;
    std::string section;
    ControlChange change;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"a word between the pre-spin-up switch and the passes",
       "[SpinUp]\n1\n0       no temperature pre-spin-up\n3       three passes\n-1\n", kTwoDays, 17,
       "error in control file, repeatCnt not found"},
      {"a definition naming no grid", "[SpinUp]\n1\n0 2\n1\nelevation 100 linear\n", kTwoDays, 33,
       "Wether elevation, [elevation] or elevation"},
      {"units of a given grid without the grid", "[SpinUp]\n1\n0 2\n0\n", kTwoDays, 1030,
       "standard grid with identifier HydrologicResponseUnits not found"},
      {"a cell of the catchment in no unit", "[SpinUp]\n1\n0 2\n0\n",
       [](const TempDir& dir, const std::string& s) {
         // the zone codes, but nodata on the first cell of sub-basin 3
         bool first = true;
         return WithUnitGrid(dir, kTwoDays(dir, s), [first](const std::string& zone) mutable {
           const bool hole = first && zone == "3";
           first = first && !hole;
           return hole ? std::string("-9999") : zone;
         });
       },
       1030,
       "hydrologic response unit -9999 at row="},
  };
  for (const Case& c : cases) {
    const SpinUpRun run(c.section, c.change);
    EXPECT_EQ(run.result.exitCode, c.code & 255) << c.what << "\n" << Tail(run.result.output);
    EXPECT_NE(run.result.output.find("Program aborted with exit code " + std::to_string(c.code)), std::string::npos)
        << c.what;
    EXPECT_NE(run.result.output.find(c.message), std::string::npos) << c.what << "\n" << Tail(run.result.output);
  }
}

}  // namespace
}  // namespace kavro_test
