// Grids derived at set-up: cell sizes, coordinates, slope and aspect, land-use layers.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "SetupDriver.h"
#include "setup/DerivedFileName.h"

using kavro_test::SetupDriver;

namespace derived_grids_test {

namespace {

// Expected wherever the zone grid has no value. Tests also write it into input grids to cut holes
// in the catchment.
constexpr double kNodata = -9999.0;
constexpr double kCs = SetupDriver::kCellSize;

// Calls check(r, c) on every cell; valid tells whether the zone grid holds a value.
void ForEachCell(const SetupDriver& run, const std::function<void(int, int, bool)>& check) {
  // Rows and columns count from 1, both ends included. An ASSERT inside the passed lambda leaves
  // just that one call, so a failing cell does not stop the loop from going on to the next.
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) check(r, c, run.Valid(r, c));
}

// The shorter way round the circle, from 0 to 180 degrees. For 350 and 10 the plain difference is
// 340, and min(340, 20) gives 20, so directions on both sides of north compare as close.
double AngleBetween(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// The values of an ASCII grid, row 1 first; the header may lack its nodata line.
std::vector<std::vector<double>> ReadAscii(const std::string& file) {
  // Rows and columns of the result count from 1 like the model's matrices. Index 0 exists in both
  // directions but holds no cell.
  std::ifstream in(file);
  std::string word;
  double columns = 0, rows = 0, value = 0;
  // The loop stops at the first word that does not begin with a letter. That word is already the
  // value of cell (1, 1), so it must not be thrown away.
  while (in >> word && std::isalpha(static_cast<unsigned char>(word[0]))) {
    in >> value;
    if (word == "ncols") columns = value;
    if (word == "nrows") rows = value;
  }
  std::vector<std::vector<double>> grid(static_cast<size_t>(rows) + 1);
  for (size_t r = 1; r < grid.size(); ++r) {
    grid[r].resize(static_cast<size_t>(columns) + 1);
    for (size_t c = 1; c < grid[r].size(); ++c) {
      // The first cell was read by the header loop and still sits in word. Reading again here
      // would shift the whole grid by one cell.
      if (r > 1 || c > 1) in >> word;
      grid[r][c] = std::stod(word);
    }
  }
  return grid;
}

}  // namespace

// A dot counts as the start of an extension just when it lies in the last path component and is
// not its first character. So data.v2/zones keeps its directory name, in/.zones is extended
// instead of cut, and zones.tar.asc loses .asc alone.
TEST(DerivedGrids, FileNamesReplaceTheExtensionOfTheFileNamePart) {
  const std::pair<const char*, const char*> cases[] = {
      {"zones.asc", "zones.$csx"},          {"zones", "zones.$csx"},
      {"grids/zones.asc", "grids/zones.$csx"}, {"./zones", "./zones.$csx"},
      {"../in/zones", "../in/zones.$csx"},  {"data.v2/zones", "data.v2/zones.$csx"},
      {"data.v2/zones.asc", "data.v2/zones.$csx"}, {"in/.zones", "in/.zones.$csx"},
      {"zones.tar.asc", "zones.tar.$csx"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(DerivedFileName(name, ".$csx"), expected) << name;
}

// The three grids are tied by x * y = area * kCs * kCs, so two of them fix the third. With x = 2 *
// kCs and area 2, y becomes kCs. Area 4 alone gives square cells with sides of sqrt(4) * kCs, and
// x = 2 * kCs alone keeps area 1 and halves y.
TEST(DerivedGrids, CellSizesAreDerivedFromTheGivenOnes) {
  struct Case {
    const char* name;
    std::string lines;  // constant standard grids
    // Has to match the number of lines above, since it is handed to AddStandardGrids together with
    // them.
    int count;
    // Expected values inside the catchment: both cell sizes, then the area relative to kCs * kCs.
    double x, y, r;
    // Files the set-up has to write, which are those of the derived grids. A grid that was given
    // must not show up in the output directory.
    std::vector<const char*> written;
  };
  // Builds one control file line for a grid that takes its value from defaultValue. std::to_string
  // writes six decimals, which is enough for the sizes used here.
  const auto grid = [](const char* name, double value) {
    return std::string("c") + name + " " + name + " fillcode = 0; readcode = 0; defaultValue = " +
           std::to_string(value) + ";\n";
  };
  const Case cases[] = {
      {"none given", "", 0, kCs, kCs, 1.0, {"zones.$csx", "zones.$csy", "zones.$rca"}},
      {"area", grid("RelCellArea", 4), 1, 2 * kCs, 2 * kCs, 4.0, {"zones.$csx", "zones.$csy"}},
      {"x and area", grid("CellSizeX", 2 * kCs) + grid("RelCellArea", 2), 2, 2 * kCs, kCs, 2.0, {"zones.$csy"}},
      {"y and area", grid("CellSizeY", 2 * kCs) + grid("RelCellArea", 2), 2, kCs, 2 * kCs, 2.0, {"zones.$csx"}},
      {"x and y", grid("CellSizeX", 2 * kCs) + grid("CellSizeY", kCs), 2, 2 * kCs, kCs, 2.0, {"zones.$rca"}},
      {"all three", grid("CellSizeX", 2 * kCs) + grid("CellSizeY", kCs) + grid("RelCellArea", 2), 3, 2 * kCs, kCs,
       2.0, {}},
      // one size alone: the cell keeps the mean area
      {"x alone", grid("CellSizeX", 2 * kCs), 1, 2 * kCs, kCs / 2, 1.0, {"zones.$csy", "zones.$rca"}},
      {"y alone", grid("CellSizeY", 2 * kCs), 1, kCs / 2, 2 * kCs, 1.0, {"zones.$csx", "zones.$rca"}},
  };
  for (const Case& c : cases) {
    SetupDriver run([&](SetupDriver& s) {
      if (c.count) s.AddStandardGrids(c.count, c.lines);
    });
    ASSERT_EQ(run.Run(), 0) << c.name << "\n" << run.Console();
    const Matrix x = run.Grid("CellSizeX"), y = run.Grid("CellSizeY"), r = run.Grid("RelCellArea");
    ASSERT_TRUE(x && y && r) << c.name;
    // Cells outside the zones are checked too: derived and given grids alike must hold nodata
    // there.
    ForEachCell(run, [&](int row, int col, bool valid) {
      ASSERT_NEAR(SetupDriver::Cell(x, row, col), valid ? c.x : kNodata, 1e-9) << c.name << " " << row << "," << col;
      ASSERT_NEAR(SetupDriver::Cell(y, row, col), valid ? c.y : kNodata, 1e-9) << c.name << " " << row << "," << col;
      ASSERT_NEAR(SetupDriver::Cell(r, row, col), valid ? c.r : kNodata, 1e-12) << c.name << " " << row << "," << col;
    });
    for (const char* file : {"zones.$csx", "zones.$csy", "zones.$rca"}) {
      // The comparison goes through std::string because w and file are both C strings, and ==
      // between them would compare addresses.
      const bool expected = std::find_if(c.written.begin(), c.written.end(), [&](const char* w) {
                              return std::string(w) == file;
                            }) != c.written.end();
      EXPECT_EQ(run.Exists(std::string("output/grids/") + file), expected) << c.name << " " << file;
    }
    EXPECT_EQ(run.store[run.Position("RelCellArea")].units, 0) << c.name;
  }
}

// A size of zero cannot be used to derive the missing one, as the area would be divided by it, and
// three given grids may contradict each other. In the last case x and y make an area of 4 while 2
// is given. Such input has to end the set-up with code 66.
TEST(DerivedGrids, ContradictoryCellSizesStopSetUp) {
  const auto grid = [](const char* name, double value) {
    return std::string("c") + name + " " + name + " fillcode = 0; readcode = 0; defaultValue = " +
           std::to_string(value) + ";\n";
  };
  struct Case {
    const char* name;
    std::string lines;
    int count;
    // A fragment looked for in the console text. The zero-size messages break off before the
    // column number, so the test does not depend on where the first checked cell of row 1 lies.
    const char* message;
  };
  const Case cases[] = {
      {"x zero", grid("CellSizeX", 0) + grid("RelCellArea", 1), 2,
       "cell size in x direction is zero at row 1, column "},
      {"y zero", grid("CellSizeY", 0) + grid("RelCellArea", 1), 2,
       "cell size in y direction is zero at row 1, column "},
      {"y zero beside x", grid("CellSizeX", kCs) + grid("CellSizeY", 0), 2,
       "cell size in y direction is zero at row 1, column "},
      {"x, y and area disagree", grid("CellSizeX", 2 * kCs) + grid("CellSizeY", 2 * kCs) + grid("RelCellArea", 2), 3,
       ") \ndivided by the mean cell area is 4 and differs from \nthe relative grid cell size 2 (from RelCellArea) by "
       "more than 0.001%%\n"},
  };
  for (const Case& c : cases) {
    SetupDriver run([&](SetupDriver& s) { s.AddStandardGrids(c.count, c.lines); });
    EXPECT_EQ(run.Run(), 66) << c.name << "\n" << run.Console();
    EXPECT_NE(run.Console().find(c.message), std::string::npos) << c.name << "\n" << run.Console();
  }
}

TEST(DerivedGrids, CoordinatesAreTheLowerLeftCorners) {
  SetupDriver run;
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const Matrix x = run.Grid("CoordX"), y = run.Grid("CoordY");
  ForEachCell(run, [&](int r, int c, bool valid) {
    // Column 1 starts at kXll itself, hence c - 1. Row 1 is the northernmost, so the y of a cell
    // grows with the number of rows beneath it and the last row lies at kYll.
    ASSERT_DOUBLE_EQ(SetupDriver::Cell(x, r, c), valid ? SetupDriver::kXll + (c - 1) * kCs : kNodata) << r << "," << c;
    ASSERT_DOUBLE_EQ(SetupDriver::Cell(y, r, c), valid ? SetupDriver::kYll + (SetupDriver::kRows - r) * kCs : kNodata)
        << r << "," << c;
  });
  for (const char* file : {"zones.$csx", "zones.$csy", "zones.$rca", "zones.$cx", "zones.$cy"})
    EXPECT_TRUE(run.Exists(std::string("output/grids/") + file)) << file;
  // the written corners are those of the grid
  const auto written = ReadAscii(run.Path("output/grids/zones.$cy"));
  // Five rows lie beneath row 5. The tolerance is wide because a large coordinate written with six
  // digits loses its last places.
  EXPECT_NEAR(written[5][6], SetupDriver::kYll + 5 * kCs, 10.0);  // six digits
}

// With real cell heights every column, the first one included, adds them up northwards.
TEST(DerivedGrids, CoordinatesAccumulateRealCellSizes) {
  // Heights change by row and widths by column, so a sum that takes the wrong row, or a fixed cell
  // size, gives a different coordinate.
  const auto height = [](int r, int) { return kCs + 10.0 * r; };
  const auto width = [](int, int c) { return kCs + 5.0 * c; };
  SetupDriver run([&](SetupDriver& s) {
    s.MakeRectangle();
    SetupDriver::WriteGrid(s.Path("grids/height.asc"), height);
    SetupDriver::WriteGrid(s.Path("grids/width.asc"), width);
    s.AddStandardGrids(2, "grids/height.asc CellSizeY fillcode = 0;\ngrids/width.asc CellSizeX fillcode = 0;\n");
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const Matrix x = run.Grid("CoordX"), y = run.Grid("CoordY"), area = run.Grid("RelCellArea");
  for (int r = 1; r <= SetupDriver::kRows; ++r) {
    double expectedX = SetupDriver::kXll;
    for (int c = 1; c <= SetupDriver::kColumns; ++c) {
      // Adds the heights of the rows below, without the cell's own, because the corner is the
      // lower one. In the last row the loop does not run and kYll remains.
      double expectedY = SetupDriver::kYll;
      for (int below = r + 1; below <= SetupDriver::kRows; ++below) expectedY += height(below, c);
      ASSERT_NEAR(x[r][c], expectedX, 1e-6) << r << "," << c;
      ASSERT_NEAR(y[r][c], expectedY, 1e-6) << r << "," << c;
      // No area grid was given, so it must follow from the two sizes cell by cell. In cell (1, 1)
      // it is (kCs + 10) * (kCs + 5) / (kCs * kCs).
      ASSERT_NEAR(area[r][c], height(r, c) * width(r, c) / (kCs * kCs), 1e-12);
      // Added after the check, so that expectedX is the left edge of the cell being tested and not
      // its right one.
      expectedX += width(r, c);
    }
  }
}

// Aspect is the compass direction in which the ground falls, clockwise from north. A plane rising
// east therefore faces west, 270 degrees. Row numbers grow southwards, so an elevation of r * kCs
// rises south and faces north. The diagonal plane rises by 0.5 along both axes, a gradient of
// sqrt(0.5), which is about 35.26 degrees, facing north-west. Flat ground gets aspect 0.
TEST(DerivedGrids, SlopeAndAspectOfPlanes) {
  struct Case {
    const char* name;
    std::function<double(int, int)> elevation;
    double slope, aspect;
  };
  const int rows = SetupDriver::kRows;
  const Case cases[] = {
      {"rising east", [](int, int c) { return c * kCs; }, 45.0, 270.0},
      {"rising north", [=](int r, int) { return (rows - r) * kCs; }, 45.0, 180.0},
      {"rising south", [](int r, int) { return r * kCs; }, 45.0, 0.0},
      {"rising south-east by half a cell", [](int r, int c) { return (r + c) * kCs / 2; },
       std::atan(std::sqrt(0.5)) * 57.29577951307855, 315.0},
      {"flat", [](int, int) { return 500.0; }, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SetupDriver run([&](SetupDriver& s) {
      // an interior hole: computed from its four neighbours, which are filled
      s.MakeRectangle([&](int r, int col) { return r == 5 && col == 6 ? kNodata : c.elevation(r, col); });
    });
    ASSERT_EQ(run.Run(), 0) << c.name << "\n" << run.Console();
    const Matrix slope = run.Grid("slope_angle"), aspect = run.Grid("slope_aspect");
    ASSERT_TRUE(slope && aspect) << c.name;
    // every cell: computed inside, filled with neighbour means on the border and around the hole
    ForEachCell(run, [&](int r, int col, bool) {
      ASSERT_NEAR(slope[r][col], c.slope, 1e-9) << c.name << " " << r << "," << col;
      // Compared on the circle, since a value just under 360 is as good as 0 for a plane facing
      // north.
      ASSERT_LT(AngleBetween(aspect[r][col], c.aspect), 1e-9) << c.name << " " << r << "," << col;
      // AngleBetween would accept -90 for 270 or 360 for 0, so the range from 0 up to but not
      // including 360 is checked separately.
      ASSERT_GE(aspect[r][col], 0.0);
      ASSERT_LT(aspect[r][col], 360.0);
    });
    EXPECT_TRUE(run.Exists("output/grids/dem.$sl")) << c.name;
    EXPECT_TRUE(run.Exists("output/grids/dem.$ex")) << c.name;
    // The missing ice grid is reported on the console, yet the run above still ended with 0.
    EXPECT_NE(run.Console().find("ice-grid not found in memory (at position "), std::string::npos);
  }
}

// Gaps are filled with the mean direction: neighbours facing 350 and 10
// degrees give north, not south.
TEST(DerivedGrids, AspectGapsTakeTheMeanDirection) {
  // a ridge along column 6 falling to the north: its flanks face about 10 and 350 degrees
  SetupDriver run([](SetupDriver& s) {
    // Elevation grows southwards by one cell size per row and sideways by 0.176 per cell away from
    // column 6. West of that column the ground falls north and slightly east, atan(0.176) or about
    // 9.98 degrees, and east of it about 350.02.
    s.MakeRectangle([](int r, int c) { return r * kCs + 0.176 * std::abs(c - 6) * kCs; });
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const Matrix aspect = run.Grid("slope_aspect");
  ASSERT_NEAR(aspect[5][5], 10.0, 0.1);
  ASSERT_NEAR(aspect[5][7], 350.0, 0.1);
  // A plain average of 350 and 10 would be 180. The limit of 10.5 degrees around north catches
  // such a value in any filled cell, borders included.
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) EXPECT_LT(AngleBetween(aspect[r][c], 0.0), 10.5) << r << "," << c;
}

// The plane has a slope of 45 degrees while the given grid says 12, so a recomputed slope would be
// noticed. The aspect still comes from the elevation model, and no slope file may be written.
TEST(DerivedGrids, GivenSlopeIsKeptAndOnlyTheAspectMade) {
  SetupDriver run([](SetupDriver& s) {
    s.MakeRectangle([](int, int c) { return c * kCs; });
    s.AddStandardGrids(1, "slope slope_angle fillcode = 0; readcode = 0; defaultValue = 12;\n");
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const Matrix slope = run.Grid("slope_angle"), aspect = run.Grid("slope_aspect");
  ForEachCell(run, [&](int r, int c, bool) {
    ASSERT_EQ(slope[r][c], 12.0);
    ASSERT_NEAR(aspect[r][c], 270.0, 1e-9);
  });
  EXPECT_FALSE(run.Exists("output/grids/dem.$sl"));
  EXPECT_TRUE(run.Exists("output/grids/dem.$ex"));
}

// Cells too far apart for a difference or a neighbour's value (a catchment of
// one cell, a strip one or two cells wide) count as flat: nodata would reach
// every sub-model that takes the slope as a number.
TEST(DerivedGrids, CellsWithoutNeighboursForASlopeCountAsFlat) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> cells;  // row, column
  };
  const Case cases[] = {
      {"one cell inside", {{5, 6}}},
      {"one cell in a corner", {{1, 1}}},
      {"a strip of two", {{5, 6}, {5, 7}}},
      {"two cells apart", {{2, 2}, {8, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Used for the zone, elevation, land-use and soil grids alike, so that they agree on which
    // cells hold a value.
    const auto kept = [&](int r, int col, double value) {
      for (const auto& [cr, cc] : c.cells)
        if (cr == r && cc == col) return value;
      return kNodata;
    };
    SetupDriver run([&](SetupDriver& s) {
      SetupDriver::WriteGrid(s.Path("grids/zones.asc"), [&](int r, int col) { return kept(r, col, 3); });
      // Heights differ between columns: the strip of two holds 342 and 349. Its expected slope of
      // 0 thus comes from the missing neighbours and not from level ground.
      SetupDriver::WriteGrid(s.Path("grids/dem.asc"), [&](int r, int col) { return kept(r, col, 300.0 + 7 * col); });
      SetupDriver::WriteGrid(s.Path("grids/landuse.asc"), [&](int r, int col) { return kept(r, col, 1); });
      SetupDriver::WriteGrid(s.Path("grids/soil.asc"), [&](int r, int col) { return kept(r, col, 1); });
    });
    ASSERT_EQ(run.Run(), 0) << run.Console();
    const Matrix slope = run.Grid("slope_angle"), aspect = run.Grid("slope_aspect");
    ASSERT_TRUE(slope && aspect);
    for (const auto& [r, col] : c.cells) {
      EXPECT_EQ(slope[r][col], 0.0) << r << "," << col;
      EXPECT_EQ(aspect[r][col], 0.0) << r << "," << col;
    }
    // The message names the first cell in row order, so the lists above must begin with it. For
    // the two separate cells it reports 2 cells and row 2, column 2.
    EXPECT_NE(run.Console().find("the elevation model grids/dem.asc gives " + std::to_string(c.cells.size()) +
                                 " cell(s) no neighbour to derive a slope from (the first in row " +
                                 std::to_string(c.cells[0].first) + ", column " + std::to_string(c.cells[0].second) +
                                 "): they count as flat (slope 0, aspect 0)"),
              std::string::npos)
        << run.Console();
  }
}

// An independent tool computes the same slope and aspect on every interior cell.
TEST(DerivedGrids, SlopeAndAspectAgreeWithGdaldem) {
  // The comparison needs an external program. Without it the test is skipped instead of failing.
  if (kavro_test::RunCommand("command -v gdaldem").exitCode != 0) GTEST_SKIP() << "gdaldem is not installed";
  // a rough surface, values exact in single precision
  const auto z = [](int r, int c) {
    const double v = 400.0 + 35.0 * std::sin(0.7 * c) * std::cos(0.45 * r) + 12.0 * r - 6.0 * c + (r * c % 7);
    // Multiples of 1/8 of this size have an exact single-precision form, so the tool and the model
    // start from equal elevations.
    return std::round(v * 8.0) / 8.0;
  };
  SetupDriver run([&](SetupDriver& s) { s.MakeRectangle(z); });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  for (const char* mode : {"slope", "aspect"}) {
    // ZevenbergenThorne works on the four direct neighbours. With -zero_for_flat a flat cell gives
    // aspect 0, the value the model uses, instead of nodata.
    const std::string command = std::string("gdaldem ") + mode +
                                " grids/dem.asc gdal_" + mode +
                                ".asc -of AAIGrid -alg ZevenbergenThorne -zero_for_flat -q";
    // Run inside the driver's directory because the command names its files by relative paths.
    const kavro_test::CommandResult result = kavro_test::RunCommand(command, run.dir.path().string());
    ASSERT_EQ(result.exitCode, 0) << command << "\n" << result.output;
  }
  const auto slope = ReadAscii(run.Path("gdal_slope.asc")), aspect = ReadAscii(run.Path("gdal_aspect.asc"));
  const Matrix ownSlope = run.Grid("slope_angle"), ownAspect = run.Grid("slope_aspect");
  double steepest = 0.0;
  // The outermost rows and columns are left out: the tool has no full neighbourhood there, while
  // the model fills them from neighbours.
  for (int r = 2; r < SetupDriver::kRows; ++r)
    for (int c = 2; c < SetupDriver::kColumns; ++c) {
      // single-precision output of the tool
      EXPECT_NEAR(ownSlope[r][c], slope[r][c], 1e-5 * std::max(1.0, slope[r][c])) << r << "," << c;
      EXPECT_LT(AngleBetween(ownAspect[r][c], aspect[r][c]), 1e-4) << r << "," << c;
      steepest = std::max(steepest, ownSlope[r][c]);
    }
  EXPECT_GT(steepest, 3.0);  // the surface is not trivial
}

TEST(DerivedGrids, LanduseLayersFromTheMultilayerTable) {
  SetupDriver run([](SetupDriver& s) {
    // The new section is put in front of [landuse_table]. Type 9 has two real layers and marks the
    // third with -9999, which has to reach the grid as nodata.
    s.Replace("valley.ini", "[landuse_table]",
              "[multilayer_landuse]\n2 types\n7 mixed { Landuse_Layers = 1, 2, 4; }\n"
              "9 open { Landuse_Layers = 2, 4, -9999; }\n\n[landuse_table]");
    SetupDriver::WriteGrid(s.Path("grids/landuse.asc"), [](int, int c) { return c % 2 ? 7.0 : 9.0; });
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  EXPECT_EQ(run.setup->LanduseLayers(), 3);
  const Matrix landuse = run.Grid("landuse");
  ASSERT_NE(landuse, nullptr);
  // Three layers and one more: element 0 is the land-use grid itself, so layer k sits at index k.
  ASSERT_EQ(run.setup->LanduseLayerGrids().size(), 4u);
  EXPECT_EQ(run.setup->LanduseLayerGrids()[0], landuse);
  const double layers[2][3] = {{1, 2, 4}, {2, 4, kNodata}};  // by multilayer type position
  ForEachCell(run, [&](int r, int c, bool valid) {
    for (int k = 1; k <= 3; ++k) {
      const Matrix layer = run.Grid("landuse" + std::to_string(k));
      ASSERT_EQ(layer, run.setup->LanduseLayerGrids()[static_cast<size_t>(k)]);
      // Odd columns carry code 7, the first type, and even ones code 9, the second. In column 2,
      // layer 3 is layers[1][2], which is nodata even inside the catchment.
      ASSERT_EQ(SetupDriver::Cell(layer, r, c), valid ? layers[c % 2 ? 0 : 1][k - 1] : kNodata)
          << k << ": " << r << "," << c;
    }
  });
}

}  // namespace derived_grids_test
