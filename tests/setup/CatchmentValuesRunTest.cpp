// An elevation model without values inside the catchment, as a new user's
// first grids give it: the run computed every cell without an elevation and
// ended well (discharge 0 in two of three sub-basins). A few cells without a
// value get one WARNING; a catchment or a sub-basin without any ends the
// set-up (25).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/GridFileHelpers.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

constexpr int kColumns = 50, kRows = 40;

TEST(CatchmentValuesRun, ElevationModelCellsWithoutAValue) {
  struct Case {
    const char* what;
    bool binary;
    // whether the cell (zone code, index in the grid) loses its elevation
    std::function<bool(int, size_t)> lose;
    int exitCode;
    std::string message;  // after "the elevation model grids/dem.<asc|bin> holds no value in "
  };
  TempDir probe;
  CopyExample(probe);
  const std::vector<double> zones = gridtest::ReadAsciiValues(probe / "grids/zones.asc");
  const std::vector<double> dem = gridtest::ReadAsciiValues(probe / "grids/dem.asc");
  ASSERT_EQ(zones.size(), static_cast<size_t>(kColumns * kRows));
  int64_t cells = 0, basin2 = 0;
  std::vector<size_t> catchment;
  for (size_t i = 0; i < zones.size(); ++i) {
    if (zones[i] == -9999.0) continue;
    ++cells;
    basin2 += zones[i] == 2.0 ? 1 : 0;
    catchment.push_back(i);
  }
  ASSERT_GT(basin2, 0);
  // three cells of the catchment, the first of them in reading order
  const std::vector<size_t> three = {catchment[0], catchment[1], catchment[100]};
  const auto where = [](size_t i) { return std::to_string(i % kColumns + 1) + "/" + std::to_string(i / kColumns + 1); };
  const std::string all = "any of the " + std::to_string(cells) + " cells of the catchment (the zone grid grids/zones.asc)";
  const Case cases[] = {
      {"nodata on every catchment cell, ASCII", false, [](int, size_t) { return true; }, 25, all},
      {"nodata on every catchment cell, binary", true, [](int, size_t) { return true; }, 25, all},
      {"nodata on sub-basin 2", false, [](int zone, size_t) { return zone == 2; }, 25,
       "any of the " + std::to_string(basin2) + " cells of sub-basin 2 (the zone grid grids/zones.asc)"},
      {"three holes", false, [&](int, size_t i) { return i == three[0] || i == three[1] || i == three[2]; }, 0,
       "3 of the " + std::to_string(cells) + " cells of the catchment (x/y = column/row: " + where(three[0]) + ", " +
           where(three[1]) + ", " + where(three[2]) + "); they keep the nodata value"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string control = WithModelTime(CopyExample(dir), 1, 1, 1, 2);
    std::vector<double> values = dem;
    for (size_t i = 0; i < values.size(); ++i)
      if (zones[i] != -9999.0 && c.lose(static_cast<int>(zones[i]), i)) values[i] = -9999.0;
    const std::string file = c.binary ? "grids/dem.bin" : "grids/dem.asc";
    if (c.binary) {
      WriteFile(dir / file, gridtest::BinaryGrid(true, kColumns, kRows, 3500000, 5200000, 100, -9999, values));
      control = Replaced(control, "$grids//dem.asc", "$grids//dem.bin");
    } else {
      WriteFile(dir / file, gridtest::AsciiHeader(kColumns, kRows, 3500000, 5200000, 100, -9999) +
                                gridtest::AsciiValues(kColumns, values));
    }
    WriteFile(dir / "run.ini", control);
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << Tail(run.output);
    const std::string entry = "the elevation model " + file + " holds no value in " + c.message;
    EXPECT_NE(run.output.find(entry), std::string::npos) << c.what << "\n" << entry << Tail(run.output);
    // level 2 for the WARNING, 0 for the FATAL entry
    EXPECT_NE(ReadFile(dir / "Kavro_Diag.xml").find("level=\"" + std::string(c.exitCode == 0 ? "2" : "0") +
                                                    "\" description= \"" + entry),
              std::string::npos)
        << c.what;
  }
}

// The example with its soil model's sub-basins given as a copy of the zone
// grid with a hole: the soil model left the cell out while the snow model
// and the surface routing did not, and the run ended well with the routed
// discharge of that sub-basin 0 in every row and -9999 summed as interflow.
// A cell of the catchment without a sub-basin code now ends the set-up (25)
// naming the grid, the count and the first such cell; a hole holding the
// file's own nodata below -9999 is one too.
TEST(CatchmentValuesRun, SoilModelSubbasinsWithAHoleEndTheSetUp) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::vector<size_t> holes;  // catchment cells, counted in reading order
    double fileNodata;
  };
  const Case cases[] = {
      {"one hole", {300}, -9999.0},
      {"three holes written as the file's nodata -99999", {1000, 40, 700}, -99999.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::copy(fs::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(), fs::copy_options::recursive);
    std::vector<double> zones = gridtest::ReadAsciiValues(dir / "grids/zones.asc");
    ASSERT_EQ(zones.size(), static_cast<size_t>(kColumns * kRows));
    std::vector<size_t> catchment;
    for (size_t i = 0; i < zones.size(); ++i)
      if (zones[i] != -9999.0) catchment.push_back(i);
    size_t first = zones.size();
    for (const size_t k : c.holes) {
      zones[catchment[k]] = c.fileNodata;
      first = std::min(first, catchment[k]);
    }
    for (double& v : zones)
      if (v == -9999.0) v = c.fileNodata;
    WriteFile(dir / "grids/zones_soil.asc", gridtest::AsciiHeader(kColumns, kRows, 3500000, 5200000, 100, c.fileNodata) +
                                                gridtest::AsciiValues(kColumns, zones));
    const std::string control = WithModelTime(ReadFile(dir / "valley.ini"), 15, 1, 15, 2);
    WriteFile(dir / "run.ini", Replaced(control, "$grids//zones.asc zonegrid_soilmodel", "$grids//zones_soil.asc zonegrid_soilmodel"));
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, 25) << Tail(run.output);
    const std::string entry = "zonegrid_soilmodel grids/zones_soil.asc holds no sub-basin code in " +
                              std::to_string(c.holes.size()) + " of the " + std::to_string(catchment.size()) +
                              " cells of the catchment (the zone grid grids/zones.asc), the first at row " +
                              std::to_string(first / kColumns + 1) + ", column " + std::to_string(first % kColumns + 1) +
                              ": ";
    EXPECT_NE(run.output.find(entry), std::string::npos) << entry << Tail(run.output);
    EXPECT_NE(ReadFile(dir / "Kavro_Diag.xml").find("level=\"0\" description= \"" + entry), std::string::npos);
    EXPECT_EQ(run.output.find("end of initialization reached"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavro_test
