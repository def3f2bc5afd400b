/*
 * Runs the whole set-up of a small example catchment and checks the domain it builds, the codes it
 * ends with on bad input, and the accepted forms of grid lines. SetupRun writes the catchment into
 * a temporary folder, lets the test alter the files, and then calls RunInitStep until it reports
 * completion or throws. The tests read the results from the set-up object, the grid store and the
 * console text. An alteration must be passed to the constructor or made before Run(), because the
 * files are read during the steps.
 */
#include "setup/defaultini.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "SetupObjects.h"
#include "core/ModelError.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// The example catchment in a scratch folder, set up step by step.
struct SetupRun : kavro_test::SetupObjects {
  int code = 0;
  int steps = 0;

  // The change is applied after the catchment has been written, so it can edit the finished files.
  explicit SetupRun(const std::function<void(SetupRun&)>& change = {}) {
    kavro_test::MakeCatchment(dir.path().string(), 12, 10, 2);
    if (change) change(*this);
  }
  std::string Path(const std::string& name) const { return dir / name; }
  // Replaces only the first occurrence. If the text is not found, the assertion fails and the file
  // stays as it was.
  void Replace(const std::string& file, const std::string& from, const std::string& to) {
    std::string text = ReadFile(Path(file));
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    WriteFile(Path(file), text);
  }
  // Runs every step; returns the code of a failure, 0 after completion.
  int Run() {
    // Names such as valley.ini are relative, so the steps need the catchment folder as working
    // folder. A ModelError is caught before the old folder is set again, so the next test starts
    // from the right place after a failure too.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    OpenLog("diag.xml");
    MakeSetup("valley.ini");
    try {
      // The counter goes up after a step returns, so a step that throws is not counted.
      for (int32_t done = 0; !done; ++steps) setup->RunInitStep(done);
    } catch (const ModelError& e) {
      code = e.code();
    }
    std::filesystem::current_path(previous);
    return code;
  }
};

}  // namespace

TEST(DefaultIni, ExampleCompletesAllStepsAndBuildsTheDomain) {
  SetupRun run;
  ASSERT_EQ(run.Run(), 0) << run.Console();
  EXPECT_EQ(run.steps, 24);
  const ZoneTable& zones = run.setup->Zones();
  ASSERT_EQ(zones.zoneCount, 3);
  EXPECT_EQ(zones.codeToRow[1], 1);
  EXPECT_EQ(zones.codeToRow[3], 3);
  double cells = 0;
  for (int k = 1; k <= 3; ++k) cells += zones.records[static_cast<size_t>(k)].cellCount;
  const GridGeometry& g = run.setup->Geometry();
  // Row 0 of the zone table carries the total area in millions of square length units: 100 cells
  // with a size of 100 give 1.
  EXPECT_DOUBLE_EQ(zones.records[0].areaShare, cells * g.cellSize * g.cellSize / 1e6);

  // row extents span each row's valid cells of the zone grid
  const Matrix zoneGrid = run.store[GridStore::kZoneGrid].data;
  const auto& extents = run.setup->RowExtentTable();
  for (int r = 1; r <= g.nrows; ++r) {
    // Columns count from 1, so 0 can mean that no valid cell was found yet. A row without valid
    // cells keeps the pair 0 and -1, which the table must hold as well.
    int first = 0, last = -1;
    for (int c = 1; c <= g.ncols; ++c)
      if (zoneGrid[r][c] != g.nodata) {
        if (!first) first = c;
        last = c;
      }
    EXPECT_EQ(extents[static_cast<size_t>(r)].first, first);
    EXPECT_EQ(extents[static_cast<size_t>(r)].last, last);
  }
  // standard grids behind the zone grid and the elevation model, then the partition grids
  EXPECT_EQ(run.setup->FindGrid("soil_types", false), 4);
  EXPECT_GT(run.setup->FindGrid("MPIRegions", true), 4);
  EXPECT_EQ(run.setup->FindGrid("landuse1", false), 3);  // renamed: one layer without multilayer table
  EXPECT_EQ(run.setup->LanduseLayers(), 1);
  EXPECT_GT(run.setup->GetMaxElevation(), 300.0);

  // progress entries in the order of the steps
  const std::string text = run.Console();
  size_t at = 0;
  for (const char* entry : {"ranking zones from", "before reading variable grids0", "check_SOIL_Codes...", "...ok",
                            "make_Slope_and_Aspect...", "MakeRegionWeightGrids...", "GetCouplingParameters..."}) {
    // Each search starts where the previous entry was found, so an entry that was logged too early
    // is not accepted.
    at = text.find(entry, at);
    ASSERT_NE(at, std::string::npos) << entry;
  }

  ModelSettings s;
  run.setup->HandOverSettings(s);
  EXPECT_EQ(s.controlFileName, "valley.ini.$$$");
  EXPECT_EQ(s.geometry.ncols, 12);
  EXPECT_EQ(s.zones->zoneCount, 3);
  // The list begins with the number of codes, followed by the codes 1, 2 and 3.
  EXPECT_EQ(s.outputList, (std::vector<int32_t>{3, 1, 2, 3}));
  EXPECT_EQ(s.startDate.month, 7);
  EXPECT_EQ(s.endDate.day, 2);
  EXPECT_NE(s.soil, nullptr);
  EXPECT_NE(s.landuse, nullptr);
  EXPECT_EQ(s.irrigation, nullptr);
  // Instance 0 holds all valid cells of the three zones.
  EXPECT_EQ(s.instanceCellCounts.at(0), static_cast<int64_t>(cells));
  run.setup->Release();
}

TEST(DefaultIni, BadInputEndsWithItsCode) {
  struct Case {
    const char* name;
    std::function<void(SetupRun&)> change;
    int code;
    const char* message;
  };
  // Changes a single cell: the first 1 that stands between two blanks. Adding 1 to the position
  // keeps the leading blank, so the columns stay separate.
  const auto setZone = [](SetupRun& r, const std::string& value) {
    std::string text = ReadFile(r.Path("grids/zones.asc"));
    const size_t at = text.find(" 1 ");
    text.replace(at + 1, 1, value);
    WriteFile(r.Path("grids/zones.asc"), text);
  };
  // Most cases change one place in an otherwise good catchment, so the code can be traced to it.
  // Writing 4 for the second code turns the list into 1, 4, 3, which is out of order.
  const Case cases[] = {
      {"missing section", [](SetupRun& r) { r.Replace("valley.ini", "[model_time]", "[model_tim]"); }, 17,
       "[model_time]; (EOF)not found!"},
      {"output list order", [](SetupRun& r) { r.Replace("valley.ini", "2       listed sub-basin code", "4       listed sub-basin code"); }, 97,
       "order of subbasin codes in output_list"},
      {"zone grid missing",
       [](SetupRun& r) { std::filesystem::remove(r.Path("grids/zones.asc")); }, 21, "error opening"},
      {"zone code above 32767", [&](SetupRun& r) { setZone(r, "40000"); }, 3, "invalid zone code in"},
      {"negative zone code", [&](SetupRun& r) { setZone(r, "-7"); }, 3, "invalid zone code in"},
      {"grid of another size",
       [](SetupRun& r) { r.Replace("grids/soil.asc", "ncols 12", "ncols 13"); }, 24, "has not the specified grid measures"},
      {"key form without fillcode",
       [](SetupRun& r) { r.Replace("valley.ini", "soil_types fillcode = 1;", "soil_types"); }, 17,
       "error reading the fillcode for standard grid 2"},
      {"identifier longer than 100 characters",
       [](SetupRun& r) {
         // The name is one character over the limit of 100. The line uses the short form, with the
         // fill code as a bare third word.
         r.Replace("valley.ini", "soil.asc soil_types fillcode = 1;", "soil.asc " + std::string(101, 's') + " 1");
       },
       17, "error reading a grid name or identifier 2 in"},
      {"grid count unreadable", [](SetupRun& r) { r.Replace("valley.ini", "[standard_grids]\n3", "[standard_grids]\nmany"); },
       17, "couner/number of grids"},
      {"undefined symbol", [](SetupRun& r) { r.Replace("valley.ini", "$grids//dem.asc", "$grid//dem.asc"); }, 17,
       "undefined symbol at line"},
  };
  for (const Case& c : cases) {
    SetupRun run(c.change);
    EXPECT_EQ(run.Run(), c.code) << c.name << "\n" << run.Console();
    EXPECT_NE(run.Console().find(c.message), std::string::npos) << c.name << "\n" << run.Console();
  }
}

TEST(DefaultIni, AllNodataZoneGridEndsWith7) {
  SetupRun run([](SetupRun& r) {
    std::string text = ReadFile(r.Path("grids/zones.asc"));
    std::istringstream in(text);
    std::string out, line;
    for (int i = 0; std::getline(in, line); ++i) {
      // The first six lines are the header and are kept, so the grid still has the right size and
      // only its content is rejected.
      if (i >= 6) {
        std::string row;
        for (int c = 0; c < 12; ++c) row += c ? " -9999" : "-9999";
        line = row;
      }
      out += line + "\n";
    }
    WriteFile(r.Path("grids/zones.asc"), out);
  });
  EXPECT_EQ(run.Run(), 7);
  EXPECT_NE(run.Console().find("all cells in the zone grid grids/zones.asc are NODATA!"), std::string::npos);
}

TEST(DefaultIni, StandardGridLineForms) {
  SetupRun run([](SetupRun& r) {
    // The count rises from 3 to 5 and the new lines come first. They take positions 3 and 4, and
    // the grids that were there move back by two.
    r.Replace("valley.ini", "[standard_grids]\n3\n",
              "[standard_grids]\n5\n"
              "$grids//dem.asc latitude 1\n"
              "unused.asc constant fillcode = 0; readcode = 0; defaultValue = 5; statfile = stat.txt; outname = "
              "my_statcode.asc;\n");
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const int32_t lat = run.setup->FindGrid("latitude", false);
  const int32_t constant = run.setup->FindGrid("constant", false);
  ASSERT_EQ(lat, 3);
  ASSERT_EQ(constant, 4);
  EXPECT_EQ(run.store[1].latitudeFlag, 1);
  EXPECT_EQ(run.store[1].latitudeGrid, 3);
  EXPECT_EQ(run.store[lat].fillCode, 1);  // old form: the third token
  const GridStoreEntry& e = run.store[constant];
  EXPECT_EQ(e.fileName, "constant");       // not read: named after its identifier
  EXPECT_EQ(e.statisticsCode, 0);          // "statcode" inside a value is no key
  // The value ends at the next blank, so a semicolon written directly behind it becomes part of
  // the name.
  EXPECT_EQ(e.statisticsFileName, "stat.txt;");
  EXPECT_EQ(e.outputName, "my_statcode.asc;");
  const Matrix zones = run.store[1].data;
  // The default value 5 goes only into cells that are valid in the zone grid; the others become
  // nodata.
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 12; ++c)
      EXPECT_EQ(kavro_test::SetupObjects::Cell(e.data, r, c), zones[r][c] == -9999 ? -9999 : 5.0);
}
