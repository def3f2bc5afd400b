// Irrigation by the ratio of real to potential transpiration (method 4) on the
// generated valley. The ratio falls below 1 only while the root zone is drier
// than the water content at the land use's HReduDry suction: at the valley's
// 345 m that content lies near the residual one and nothing is irrigated; at
// 0.3 m the root zone is drier than it from the start and every source gives
// water, which the run's balance keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

#ifndef KAVRO_CHECKED_BUILD
namespace kavro_test::irrigation_by_transpiration {
namespace {

// The sum of a column (from 1) over the data rows of an output table (`header` lines above them).
double ColumnSum(const std::filesystem::path& file, size_t column, size_t header) {
  const std::vector<std::string> lines = SplitLines(ReadFile(file.string()));
  double sum = 0.0;
  for (size_t i = header; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string word;
    for (size_t k = 1; k <= column && words >> word; ++k)
      if (k == column) sum += std::stod(word);
  }
  return sum;
}

struct Case {
  const char* name;
  const char* origin;    // water source of the type: 1 groundwater, 2 surface water
  const char* zone;      // the irrigated sub-basin ("" every cell)
  bool lake;             // the reservoir of sub-basin 2 a lake
  const char* hReduDry;  // suction at which drought reduces transpiration [m]
  bool applies;          // water is applied
};

TEST(IrrigationByTranspirationRun, EverySourceGivesWaterOnceTheRootZoneIsDrierThanHReduDry) {
  const std::vector<Case> cases = {
      {"groundwater, every cell", "1", "", false, "0.3", true},
      {"the river of the head sub-basin", "2", "1", false, "0.3", true},
      {"the reservoir of sub-basin 2", "2", "2", false, "0.3", true},
      {"the lake of sub-basin 2", "2", "2", true, "0.3", true},
      {"a root zone never as dry as at 345 m", "2", "", false, "345", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    MakeCatchment(dir.path().string(), 20, 16, 12, true);
    const std::string zone = c.zone;
    WriteGridFrom(dir.path(), "zones.asc", "irrigation.asc", [&](const std::string& z, int, int) {
      return z == "-9999" ? z : std::string(zone.empty() || z == zone ? "1" : "0");
    });
    std::string s = ReadFile(dir / "valley.ini");
    s = Replaced(s, "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6", std::string("1 sprinkler 4 ") + c.origin + " 0.9");
    for (size_t at = s.find("HReduDry = 345;"); at != std::string::npos; at = s.find("HReduDry = 345;", at + 1))
      s.replace(at, 15, std::string("HReduDry = ") + c.hReduDry + ";");
    if (c.lake) s = WithLake(dir.path(), s, 11, 10);
    WriteFile(dir / "valley.ini", s);
    const CommandResult run = RunExample(dir, "valley.ini", 2);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    EXPECT_LE(std::abs(BalanceFigure(run.output, "error")), 1e-3) << Tail(run.output);

    // per sub-basin k the column 4 + k, the catchment's mean the last
    const std::filesystem::path out = dir.path() / "output";
    const size_t column = zone.empty() ? 8 : 4 + static_cast<size_t>(std::stoi(zone));
    const bool ground = std::string(c.origin) == "1";
    const double given = ColumnSum(out / (ground ? "irrigation_groundwater.tab" : "irrigation_surface.tab"), column, 3);
    const double other = ColumnSum(out / (ground ? "irrigation_surface.tab" : "irrigation_groundwater.tab"), 8, 3);
    EXPECT_EQ(other, 0.0);
    if (!c.applies) {
      EXPECT_EQ(given, 0.0);
      continue;
    }
    EXPECT_GT(given, 0.01);
    // the reservoir's (or lake's) own balance books what it gave (Irrig[m3], column 14)
    if (zone == "2") {
      EXPECT_GT(ColumnSum(out / "reservoir_1.txt", 14, 3), 0.0);
    }
  }
}

}  // namespace
}  // namespace kavro_test::irrigation_by_transpiration
#endif
