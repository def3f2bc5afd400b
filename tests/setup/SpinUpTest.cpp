/*
 * Builds a 12 by 10 example catchment in a scratch folder, takes the set-up object through its
 * first steps and has it read a "[SpinUp]" section, then checks the settings, the response units
 * and the grids that result. A test first adds grids whose values are derived from the zone codes,
 * then calls Run with the text of the section. The grids must be added before Run, because Run
 * writes their lines into the control file. Run leaves the settings, the unit list and the earlier
 * grid count in the fixture, where the checks compare them with expectations worked out again from
 * the zone codes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <utility>

#include "SetupObjects.h"
#include "core/HydrologicResponseUnit.h"
#include "core/ModelError.h"

using kavro_test::ReadFile;
using kavro_test::Shown;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace spin_up_test {

namespace {

constexpr double kNodata = -9999.0;
constexpr int32_t kLastStep = 8;  // standard and variable grids read
using CellRule = std::function<double(int r, int c, double zone)>;

// The cells of an ASCII grid file, row by row.
std::vector<double> Written(const std::string& file) {
  // Skips the six header lines and reads numbers until extraction fails, so the result has the
  // same row order as Cells and the two vectors can be compared directly.
  std::istringstream in(ReadFile(file));
  std::string line;
  for (int i = 0; i < 6; ++i) std::getline(in, line);
  std::vector<double> cells;
  for (double v = 0; in >> v;) cells.push_back(v);
  return cells;
}

// Goes through Cell rather than indexing the matrix, so that a cell the grid does not hold counts
// as nodata; the result has 120 values, like a written file.
std::vector<double> Cells(Matrix grid) {
  std::vector<double> cells;
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 12; ++c) cells.push_back(kavro_test::SetupObjects::Cell(grid, r, c));
  return cells;
}

// The example catchment, set up up to its standard grids, with extra ones made
// from its zone grid and a "[SpinUp]" section of the test's choice.
struct SpinUpRun : kavro_test::SetupObjects {
  std::vector<std::vector<double>> zones;  // [row - 1][column - 1]
  // The control text as MakeCatchment wrote it; Run edits a copy and leaves this one unchanged.
  std::string control;
  // One line per added grid, each with its line end; Run takes the number of extra grids from the
  // size of this list.
  std::vector<std::string> gridLines;

  SpinUpRun() {
    kavro_test::MakeCatchment(dir.path().string(), 12, 10, 2);
    control = ReadFile(dir / "valley.ini");
    std::istringstream in(ReadFile(dir / "grids/zones.asc"));
    std::string line;
    for (int i = 0; i < 6; ++i) std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream cells(line);
      zones.emplace_back();
      for (double v = 0; cells >> v;) zones.back().push_back(v);
    }
  }
  // Rows and columns count from 1, as in the model's matrices, while the vectors count from 0.
  double Zone(int r, int c) const { return zones[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)]; }
  // The first cell of a zone in row order: {row, column}.
  std::pair<int, int> FirstCellOf(double zone) const {
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 12; ++c)
        if (Zone(r, c) == zone) return {r, c};
    // No cell has row 0 or column 0, so this pair stands for a zone that does not occur.
    return {0, 0};
  }

  // A standard grid of the run with a value per cell.
  void AddGrid(const std::string& identifier, const std::string& file, const CellRule& value) {
    std::istringstream in(ReadFile(dir / "grids/zones.asc"));
    std::string line, out;
    // The header is copied from the zone grid, which gives the new grid the same size, position
    // and nodata value.
    for (int i = 0; i < 6 && std::getline(in, line); ++i) out += line + "\n";
    for (int r = 1; r <= 10; ++r) {
      for (int c = 1; c <= 12; ++c) {
        std::ostringstream v;
        // The stream's default of six significant digits applies: 999999 is written in full,
        // 1000000 as 1e+06, and 3.4 stays 3.4.
        v << value(r, c, Zone(r, c));
        out += (c > 1 ? " " : "") + v.str();
      }
      out += "\n";
    }
    // A name with a leading slash is used as it stands; others are placed in the scratch folder.
    // The control line keeps the name as given, which works for relative names because Run makes
    // that folder the working directory.
    WriteFile(file[0] == '/' ? file : dir / file, out);
    gridLines.push_back(file + " " + identifier + " fillcode = 0; readcode = 1; writecode = 0;\n");
  }

  // Sets up the run, then reads the spin-up section; the code of a failure.
  int Run(const std::string& spinUpSection) {
    std::string text = control;
    // The example lists three standard grids. With two added, the count becomes 5 and the new
    // lines stand ahead of the original three.
    std::string grids = "[standard_grids]\n" + std::to_string(3 + gridLines.size()) + "\n";
    for (const std::string& l : gridLines) grids += l;
    // 19 is the length of the searched text: 16 characters of header, a line end, the digit and
    // another line end.
    text.replace(text.find("[standard_grids]\n3\n"), 19, grids);
    const size_t at = text.find("[SpinUp]");
    // Everything from the section's header onward is dropped, so an empty argument gives a control
    // file without a "[SpinUp]" section.
    text = text.substr(0, at) + spinUpSection;
    WriteFile(dir / "valley.ini", text);

    // The working directory belongs to the whole process, so it is put back below, also after a
    // ModelError, which is caught before that point.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    OpenLog("diag.xml");
    MakeSetup("valley.ini");
    int code = 0;
    try {
      // zones, row extents, partition and standard grids are all the units need
      for (int32_t done = 0; setup->StepCounter() <= kLastStep;) setup->RunInitStep(done);
      // Counted after the standard grids and before the units are made, so the difference
      // afterwards is the number of grids the spin-up section added.
      gridCountBefore = setup->GridCount();
      units = setup->ReadSpinUpSettings(spinUp, preSpinUp, repeats);
    } catch (const ModelError& e) {
      // A failure in a set-up step and one in the section itself are both reported here; in either
      // case the unit list stays null.
      code = e.code();
    }
    std::filesystem::current_path(previous);
    return code;
  }
  Matrix Grid(const char* name) const {
    const int32_t p = setup->FindGrid(name, false);
    // Position 0 or below counts as not found, and the null result is what tests use to show that
    // no such grid was made.
    return p > 0 ? store[p].data : nullptr;
  }
  // The settings start at -1 so that an expected 0 can only come from the section having been
  // read.
  int32_t spinUp = -1, preSpinUp = -1, repeats = -1, gridCountBefore = 0;
  std::shared_ptr<HydrologicResponseUnitList> units;
};

}  // namespace

TEST(SpinUp, SettingsWithoutUnits) {
  struct Case {
    std::string section;
    int32_t spinUp, pre, repeats;
  };
  // The first two cases end at once: no section, or a switch of 0 with the following line ignored.
  // The others show that the pre-spin-up switch and the pass count may share a line or stand on
  // two, and that a switch of 2 is passed on unchanged.
  const Case cases[] = {
      {"", 0, 0, 0},
      {"[SpinUp]\n0  off\nnot read\n", 0, 0, 0},
      {"[SpinUp]\n1  on\n1 3  both on one line\n-1 no definitions\n", 1, 1, 3},
      {"[SpinUp]\n2\n0\n5\n-2\n", 2, 0, 5},
  };
  for (const Case& c : cases) {
    SpinUpRun run;
    ASSERT_EQ(run.Run(c.section), 0) << c.section << run.Console();
    EXPECT_EQ(run.spinUp, c.spinUp) << c.section;
    EXPECT_EQ(run.preSpinUp, c.pre);
    EXPECT_EQ(run.repeats, c.repeats);
    ASSERT_NE(run.units, nullptr);
    EXPECT_EQ(run.units->Count(), 0u);
    // Units are numbered from 1; entry 0 can be read even when the count is 0.
    EXPECT_EQ((*run.units)[0].index, 0u);
    EXPECT_NE(run.Console().find("Creating HRUs\n"), std::string::npos);
    // without units (a negative definition count too) no unit grid is made:
    // the model objects compute every cell
    EXPECT_EQ(run.Grid("HydrologicResponseUnits"), nullptr) << c.section;
    EXPECT_EQ(run.Grid("MasterHydrologicResponseUnits"), nullptr) << c.section;
    EXPECT_FALSE(std::filesystem::exists(run.dir / "output/All_HydrologicResponseUnits")) << c.section;
    EXPECT_FALSE(std::filesystem::exists(run.dir / "output/Master_HydrologicResponseUnits")) << c.section;
    EXPECT_EQ(run.setup->GridCount(), run.gridCountBefore) << c.section;
  }
}

TEST(SpinUp, UnitsFromClassifyingGrids) {
  SpinUpRun run;
  // zone 1: 250 / 12, zone 2: 1250 / 12, zone 3: 250 and nodata in the second grid
  run.AddGrid("height", "grids/height.asc", [](int, int, double zone) {
    return zone == kNodata ? kNodata : zone == 2 ? 1250.0 : 250.0;
  });
  run.AddGrid("wetness", "grids/wetness.asc", [](int, int, double zone) {
    return zone == 1 || zone == 2 ? 12.0 : kNodata;
  });
  // A class is the value divided by the class width, cut to a whole number: 250 / 100 gives 2,
  // 1250 / 100 gives 12 and 12 / 5 gives 2. Each class adds four digits and an apostrophe to the
  // unit's name. Nodata adds nothing, so zone 3 is still a unit, named by its first grid alone.
  ASSERT_EQ(run.Run("[SpinUp]\n1\n0 2\n2 definitions\nheight 100 linear\nwetness 5 linear\n"), 0) << run.Console();
  ASSERT_EQ(run.units->Count(), 3u);
  EXPECT_EQ((*run.units)[1].name, "0002'0002'");
  EXPECT_EQ((*run.units)[2].name, "0012'0002'");
  EXPECT_EQ((*run.units)[3].name, "0002'");

  const Matrix units = run.Grid("HydrologicResponseUnits");
  const Matrix masters = run.Grid("MasterHydrologicResponseUnits");
  // Four entries, so that units 1 to 3 index it directly.
  std::vector<bool> seen(4, false);
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 12; ++c) {
      const double zone = run.Zone(r, c);
      const double expected = zone == kNodata ? kNodata : zone;  // units follow the zones here
      EXPECT_EQ(kavro_test::SetupObjects::Cell(units, r, c), expected) << r << "," << c;
      if (zone == kNodata) {
        EXPECT_EQ(kavro_test::SetupObjects::Cell(masters, r, c), kNodata);
        // Leaving here also keeps -9999 from being turned into an index for the seen list below.
        continue;
      }
      const size_t unit = static_cast<size_t>(zone);
      // the master cell is the unit's first cell in row order
      EXPECT_EQ(masters[r][c], seen[unit] ? kNodata : zone) << r << "," << c;
      if (!seen[unit]) {
        EXPECT_EQ((*run.units)[unit].row, r);
        EXPECT_EQ((*run.units)[unit].col, c);
        EXPECT_EQ((*run.units)[unit].index, unit);
      }
      seen[unit] = true;
    }
  // Both the unit grid and the master grid are new to the store here.
  EXPECT_EQ(run.setup->GridCount(), run.gridCountBefore + 2);
  // both grids are written as they stand in the store
  EXPECT_EQ(Written(run.dir / "output/All_HydrologicResponseUnits"), Cells(units));
  EXPECT_EQ(Written(run.dir / "output/Master_HydrologicResponseUnits"), Cells(masters));
  run.setup->Release();
}

TEST(SpinUp, SquareRootSpacingAndTheClassLimit) {
  struct Case {
    double inZoneOne, elsewhere, width;
    const char* spacing;
    int code;
    size_t units;
  };
  // With square-root spacing 16 and -16 fall into one class, with linear spacing into two. The
  // last two cases stand on either side of the limit: 999999 / 100 gives class 9999, the highest
  // accepted, while 1000000 / 100 gives 10000 and ends with 1031.
  const Case cases[] = {
      {16.0, -16.0, 1.0, "sqrt", 0, 1},
      {16.0, -16.0, 1.0, "linear", 0, 2},
      {999999.0, 0.0, 100.0, "lin", 0, 2},
      {1000000.0, 0.0, 100.0, "lin", 1031, 0},
  };
  for (const Case& c : cases) {
    SpinUpRun run;
    run.AddGrid("values", "grids/values.asc", [&](int, int, double zone) {
      return zone == kNodata ? kNodata : zone == 1 ? c.inZoneOne : c.elsewhere;
    });
    EXPECT_EQ(run.Run("[SpinUp]\n1\n0\n1\n1\nvalues " + std::to_string(c.width) + " " + c.spacing + "\n"), c.code)
        << run.Console();
    // After a failure there is no unit list to look at, so only the messages are checked.
    if (c.code != 0) {
      EXPECT_NE(run.Console().find("Creating HRUs resulted in a re-classify result of 10000 for grid values at "
                                   "row="),
                std::string::npos)
          << run.Console();
      EXPECT_NE(run.Console().find(". Only 10'000 Classes are allowed for each grid. Choose a larger class width or "
                                   "use lg2 spacing to reduce the amount of HRUs.\n"),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(run.units->Count(), c.units) << c.spacing;
    if (c.inZoneOne == 999999.0) {
      EXPECT_EQ((*run.units)[1].name, "9999'");
    }
  }
}

TEST(SpinUp, UnitsFromAGivenGridKeepTheInputFile) {
  SpinUpRun run;
  // zone 1 -> 7, zone 2 -> 7, zone 3 -> 3; nodata in one catchment cell, a code outside
  const std::pair<int, int> hole = run.FirstCellOf(3);
  const int holeRow = hole.first, holeCol = hole.second;
  const std::string input = run.dir / "grids/hru.asc";
  // The 5 outside the catchment must not become a unit, and the hole inside it must stay without
  // one; only codes 7 and 3 remain.
  run.AddGrid("HydrologicResponseUnits", input, [&](int r, int c, double zone) {
    if (r == holeRow && c == holeCol) return kNodata;
    return zone == kNodata ? 5.0 : zone == 3 ? 3.0 : 7.0;
  });
  const std::string before = ReadFile(input);
  ASSERT_EQ(run.Run("[SpinUp]\n1\n0 1\n0 given grid\n"), 0) << run.Console();
  // The units are renumbered in the store, and this shows that the renumbering does not reach the
  // user's own file.
  EXPECT_EQ(ReadFile(input), before);

  ASSERT_EQ(run.units->Count(), 2u);
  EXPECT_EQ((*run.units)[1].name, "7");
  EXPECT_EQ((*run.units)[2].name, "3");
  const Matrix units = run.Grid("HydrologicResponseUnits");
  const Matrix masters = run.Grid("MasterHydrologicResponseUnits");
  int masterCount = 0;
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 12; ++c) {
      const double zone = run.Zone(r, c);
      // The codes become numbers from 1, not in order of size: 7 becomes unit 1 and 3 becomes unit
      // 2, while the code itself survives as the unit's name.
      const double expected =
          zone == kNodata || (r == holeRow && c == holeCol) ? kNodata : zone == 3 ? 2.0 : 1.0;
      EXPECT_EQ(kavro_test::SetupObjects::Cell(units, r, c), expected) << r << "," << c;
      if (kavro_test::SetupObjects::Cell(masters, r, c) != kNodata) ++masterCount;
    }
  EXPECT_EQ(masterCount, 2);
  const HydrologicResponseUnit& second = (*run.units)[2];
  EXPECT_EQ(masters[second.row][second.col], 2.0);
  // The unit grid was already among the standard grids, so only the master grid is added.
  EXPECT_EQ(run.setup->GridCount(), run.gridCountBefore + 1);
  EXPECT_EQ(Written(run.dir / "output/All_HydrologicResponseUnits"), Cells(units));
  // With a given unit grid the master file has no underscore after "Master", unlike the file made
  // from definitions.
  EXPECT_EQ(Written(run.dir / "output/MasterHydrologicResponseUnits"), Cells(masters));
  run.setup->Release();
}

// A unit is its code: 3.4 would join unit 3 without a word.
TEST(SpinUp, AGivenUnitGridHoldingAFractionIsRefused) {
  SpinUpRun run;
  // The 7s are whole numbers, so the first fraction met in row order is the first cell of zone 3,
  // and the message must name it.
  const std::pair<int, int> cell = run.FirstCellOf(3);
  const int row = cell.first, column = cell.second;
  run.AddGrid("HydrologicResponseUnits", "grids/hru.asc",
              [](int, int, double zone) { return zone == kNodata ? kNodata : zone == 3 ? 3.4 : 7.0; });
  EXPECT_EQ(run.Run("[SpinUp]\n1\n0 1\n0 given grid\n"), 1030);
  EXPECT_NE(run.Console().find("the grid grids/hru.asc (HydrologicResponseUnits) holds 3.4 at row " +
                               std::to_string(row) + ", column " + std::to_string(column) +
                               "; its values are codes, whole numbers"),
            std::string::npos)
      << run.Console();
}

TEST(SpinUp, BadSectionsEndWithTheirCode) {
  struct Case {
    std::string section;
    int code;
    std::string message;
  };
  // The cases follow the order in which the section is read, each breaking off one entry later
  // than those before: the switches, the pass count, the number of definitions, then the parts of
  // a definition. The last one asks for a given unit grid when none was added.
  const Case cases[] = {
      {"[SpinUp]\non\n", 17,
       "error in control file, SpinUp-switch not found; not found! (control file valley.ini, line "},
      {"[SpinUp]\n1\nyes 3\n", 17, "doTemperaturePreSpinUp not found"},
      {"[SpinUp]\n1\n1\n", 17, "repeatCnt not found"},
      {"[SpinUp]\n1\n1 3\n", 17, "numGrids not found"},
      {"[SpinUp]\n1\n1 3\n1\nsoil_types 2\n", 17, " error reading HRU defintions "},
      {"[SpinUp]\n1\n1 3\n1\nsoil_types 0 linear\n", 17, "[SpinUp] class width is 0; it must be above 0"},
      {"[SpinUp]\n1\n1 3\n1\n" + std::string(200, 's') + " 1 linear\n", 17, " error reading HRU defintions "},
      {"[SpinUp]\n1\n1 3\n1\nno_such_grid 1 linear\n", 33, "no_such_grid"},
      {"[SpinUp]\n1\n1 3\n0\n", 1030,
       "FATAL: standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond Units, HRU; used "
       "for SpinUp mode)[end-entry]"},
  };
  for (const Case& c : cases) {
    SpinUpRun run;
    EXPECT_EQ(run.Run(c.section), c.code) << c.section << run.Console();
    // Shown turns a message written in log form into its console form, without the level word and
    // with a line end for the end mark.
    EXPECT_NE(run.Console().find(Shown(c.message)), std::string::npos) << c.message << "\n" << run.Console();
  }
}

TEST(SpinUp, DefinitionsFindBracketedGridNames) {
  SpinUpRun run;
  // the elevation model is stored as "[elevation_model]"
  ASSERT_EQ(run.Run("[SpinUp]\n1\n0 1\n2\nelevation_model 100 linear\nsoil_types 1 linear\n"), 0) << run.Console();
  EXPECT_GE(run.units->Count(), 2u);
  // Ten characters are two classes of four digits and an apostrophe, so both definitions found
  // their grid and contributed to each unit.
  for (size_t i = 1; i <= run.units->Count(); ++i) EXPECT_EQ((*run.units)[i].name.size(), 10u);
}

}  // namespace spin_up_test
