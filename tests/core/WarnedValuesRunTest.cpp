// Whole runs of the example with a value the set-up takes with a WARNING:
// the run ends 0 and does what its WARNING says it does.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// Lines 44 to 65 of "[snow_model]", which every method above 4 reads.
const std::string kSnowLinesAbove4 =
    "0       initial snow storages: empty\nsnowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\nsurftemp.tab 0\n"
    "inmass.asc\n0\ninmass.tab 0\nmobile.asc\n0\nmobile.tab 0\ndepo.asc\n0\ndepo.tab 0\n55\n1\n30\n0.01\n1\n1\n1\n";

// The value rows of a statistics table: per row its numbers after the date,
// one per zone and the total last.
std::vector<std::vector<double>> StatisticsRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  const std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 3; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string date;
    for (int k = 0; k < 4 && in >> date; ++k) {
    }
    std::vector<double> row;
    for (double v; in >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> changes;  // texts of the example's control file and their new text
  std::string warning;                                       // a piece of the WARNING ("": the example as it is)
  std::function<void(const std::filesystem::path& dir, const std::string& output)> check;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // the example as it is melts snow outside the glacier and irrigates: the cases below change that
      {"the example as it is",
       {},
       "",
       [](const std::filesystem::path& dir, const std::string&) {
         double melt = 0.0, irrigated = 0.0;
         for (const auto& row : StatisticsRows(ReadFile(dir / "output/snow_meltonly.tab"))) melt += row[1] + row[2];
         for (const auto& row : StatisticsRows(ReadFile(dir / "output/irrigation_surface.tab"))) irrigated += row.back();
         EXPECT_GT(melt, 0.0);
         EXPECT_GT(irrigated, 0.0);
       }},
      {"a negative scaling factor of precipitation",
       {{"1.0                       scaling factor\nprecipitation.tab",
         "-1.0                      scaling factor\nprecipitation.tab"}},
       "no precipitation falls in the whole run",
       [](const std::filesystem::path& dir, const std::string& output) {
         EXPECT_NE(output.find("(precipitation 0.0000,"), std::string::npos) << Tail(output);
         for (const auto& row : StatisticsRows(ReadFile(dir / "output/precipitation.tab")))
           for (double v : row) EXPECT_EQ(v, 0.0);
       }},
      {"a snow method beyond 14",
       {{"1       method: temperature index", "15      method: temperature index"},
        {"0       initial snow storages: empty\n", kSnowLinesAbove4}},
       "the snow accumulates and never melts outside glaciers",
       [](const std::filesystem::path& dir, const std::string&) {
         // sub-basin 1 holds the glacier: the others melt nothing, though March snow melts in the example
         const auto rows = StatisticsRows(ReadFile(dir / "output/snow_meltonly.tab"));
         ASSERT_FALSE(rows.empty());
         for (const auto& row : rows) {
           ASSERT_GE(row.size(), 3u);
           EXPECT_EQ(row[1], 0.0);
           EXPECT_EQ(row[2], 0.0);
         }
       }},
      {"an irrigation method without rule",
       {{"1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6", "1 sprinkler 5 2 20 3.45"}},
       "they are never irrigated",
       [](const std::filesystem::path& dir, const std::string&) {
         for (const char* file : {"output/irrigation_surface.tab", "output/irrigation_groundwater.tab"}) {
           const auto rows = StatisticsRows(ReadFile(dir / file));
           ASSERT_FALSE(rows.empty()) << file;
           for (const auto& row : rows)
             for (double v : row) EXPECT_EQ(v, 0.0) << file;
         }
       }},
      {"a longest sub-step of 0", {{"600     longest sub-step [s]", "0       longest sub-step [s]"}},
       "the longest sub-step is the soil sub-step, 3600 s",
       [](const std::filesystem::path&, const std::string& output) {
         EXPECT_NE(output.find("water balance of the run"), std::string::npos) << Tail(output);
       }},
  };
  return cases;
}

}  // namespace

// Each case a whole run of the example, an entry of ctest of its own so that they run side by side. The
// example as it is, whose snow and irrigation the cases change, is the run kept for the tests of its records.
class WarnedValuesRuns : public ::testing::TestWithParam<size_t> {};

TEST_P(WarnedValuesRuns, TheRunDoesWhatTheWarningSays) {
  const Case& c = Cases()[GetParam()];
  SCOPED_TRACE(c.what);
  if (c.changes.empty()) {
    const Configuration example = EveryRunConfiguration().front();
    const KeptRun run = RecordedRuns({example}).front();
    ExpectCleanRun(example, run);
    c.check(run.folder, run.output);
    return;
  }
  TempDir dir;
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                        std::filesystem::copy_options::recursive);
  std::string control = ReadFile(dir / "valley.ini");
  for (const auto& [from, to] : c.changes) control = Replaced(control, from, to);
  WriteFile(dir / "valley.ini", control);
  const CommandResult run = RunExample(dir, "valley.ini", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << Tail(run.output);
  EXPECT_NE(run.output.find(c.warning), std::string::npos) << c.warning;
  c.check(dir.path(), run.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, WarnedValuesRuns, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = Cases()[info.param].what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

namespace {

// The control text with the first word of the position-th line of a
// section (counting the lines that hold something, as the guide does)
// replaced by value.
std::string WithSectionValue(const std::string& control, const std::string& section, int position,
                             const std::string& value) {
  std::vector<std::string> lines = SplitLines(control);
  int counted = -1;  // the header not yet found
  for (std::string& line : lines) {
    const size_t first = line.find_first_not_of(" \t");
    if (counted < 0) {
      if (line.rfind(section, 0) == 0) counted = 0;
      continue;
    }
    if (first == std::string::npos || line[first] == '#') continue;
    if (++counted < position) continue;
    const size_t end = line.find_first_of(" \t", first);
    line.replace(first, end == std::string::npos ? std::string::npos : end - first, value);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }
  ADD_FAILURE() << section << " has no line " << position;
  return control;
}

// Values outside the advice that the run takes as one of the values it
// advises, as their WARNINGs say ("as 1", "as 0", "as 2", "0.001 h"): the
// valley with all of them at once writes the files, every byte, of the
// valley with the values they stand for. Two short runs of a small valley.
TEST(WarnedValuesRun, AValueTakenAsAnotherGivesTheRunOfThatValue) {
  struct Line {
    const char* section;
    int position;
    const char* as;     // the value it is taken as
    const char* given;  // the value outside the advice
    const char* said;   // what its WARNING says the run does
  };
  const Line lines[] = {
      {"[output_interval]", 2, "1", "7", "as 1"},
      {"[output_interval]", 3, "0", "2", "as 0: the discharge in mm per step"},
      {"[temperature]", 18, "0", "2", "no scenario"},
      {"[irrigation]", 1, "1", "2", "as 1"},
      {"[radiation_correction]", 1, "2", "3", "as 2: the factor is computed and written, but no sub-model takes it"},
      {"[radiation_correction]", 3, "2", "7", "as 2"},
      {"[radiation_correction]", 11, "1", "0", "the factor is recomputed every step"},
      {"[precipitation_correction]", 1, "1", "-1", "as 1"},
      {"[evapotranspiration]", 1, "1", "2", "as 1"},
      {"[snow_model]", 1, "1", "2", "as 1"},
      {"[snow_model]", 43, "0", "2", "as 0"},
      {"[interception_model]", 1, "1", "2", "as 1"},
      {"[interception_model]", 14, "0", "2", "as 0"},
      {"[SiltingUpModel]", 1, "1", "2", "as 1"},
      {"[SiltingUpModel]", 3, "1", "4", "as 1"},
      {"[SiltingUpModel]", 18, "0", "-1", "as 0"},
      {"[unsatzon_model]", 1, "1", "2", "as 1"},
      {"[unsatzon_model]", 4, "2", "3", "as 2"},
      {"[unsatzon_model]", 5, "0", "2", "as 0"},
      {"[unsatzon_model]", 6, "0", "-1", "as 0"},
      {"[unsatzon_model]", 7, "0", "2", "as 0"},
      {"[unsatzon_model]", 82, "0.001", "-3", "it counts as 0.001 h"},
      {"[unsatzon_model]", 83, "0.001", "0", "it counts as 0.001 h"},
      {"[heat_transfer]", 1, "1", "2", "as 1"},
      {"[heat_transfer]", 2, "12", "20", "implicit, with the heat carried by the moving water, as 12"},
      {"[SurfaceRoutingModel]", 1, "1", "2", "as 1"},
      {"[SurfaceRoutingModel]", 20, "0", "-1", "as 0"},
      {"[groundwater_flow]", 1, "1", "2", "as 1"},
      {"[groundwater_flow]", 8, "0", "2", "as 0"},
      {"[routing_model]", 1, "1", "3", "as 1"},
      {"[region_transition_distance]", 1, "0.01", "-5", "the distance is 0.01 m"},
  };
  std::map<std::string, std::string> files[2];
  std::string output;
  for (const bool given : {false, true}) {
    TempDir dir;
    MakeCatchment(dir.path().string(), 8, 6, 2, true);
    std::string control = ReadFile(dir / "valley.ini");
    for (const Line& line : lines)
      control = WithSectionValue(control, line.section, line.position, given ? line.given : line.as);
    WriteFile(dir / "valley.ini", control);
    const CommandResult run = RunExample(dir, "valley.ini", 2);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    files[given] = OutputFiles(dir / "output");
    output = run.output;
  }
  for (const Line& line : lines)
    EXPECT_NE(output.find(std::string(" is ") + line.given + ", outside the advised "), std::string::npos)
        << line.section << " " << line.position;
  for (const Line& line : lines)
    EXPECT_NE(output.find(std::string("; the run goes on with it: ") + line.said), std::string::npos)
        << line.section << " " << line.position << ": " << line.said;
  ASSERT_EQ(files[0].size(), files[1].size());
  for (const auto& [name, bytes] : files[0]) {
    ASSERT_TRUE(files[1].count(name)) << name;
    // a unit of 2 names no unit: the header says so
    std::string taken = files[1].at(name);
    const std::string unnamed = "routed discharge (unknown measure)";
    if (const size_t at = taken.find(unnamed); at != std::string::npos)
      taken.replace(at, unnamed.size(), "routed discharge [mm per subbasin] ");
    EXPECT_TRUE(taken == bytes) << name;
  }
}

}  // namespace
}  // namespace kavro_test
