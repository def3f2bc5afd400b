// Whole runs of the example with a value the set-up takes with a WARNING:
// the run ends 0 and does what its WARNING says it does.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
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
  std::string warning;                                       // a piece of the WARNING
  std::function<void(const std::filesystem::path& dir, const std::string& output)> check;
};

TEST(WarnedValuesRun, TheRunDoesWhatTheWarningSays) {
  const Case cases[] = {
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
  // the example as it is melts snow outside the glacier and irrigates: the cases above change that
  {
    TempDir dir;
    std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                          std::filesystem::copy_options::recursive);
    const CommandResult run = RunExample(dir, "valley.ini", 2);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    double melt = 0.0, irrigated = 0.0;
    for (const auto& row : StatisticsRows(ReadFile(dir / "output/snow_meltonly.tab"))) melt += row[1] + row[2];
    for (const auto& row : StatisticsRows(ReadFile(dir / "output/irrigation_surface.tab"))) irrigated += row.back();
    EXPECT_GT(melt, 0.0);
    EXPECT_GT(irrigated, 0.0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
}

}  // namespace
}  // namespace kavro_test
