// netCDF grids written and read by the model object.
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <map>
#include <sstream>

#include "core/GridFileHelpers.h"
#include "core/StateSet.h"
#include "io/NetcdfGridWriter.h"
#include "support/ModelFixture.h"

using namespace gridtest;
using kavro_test::RunCommand;
using kavro_test::TinyModel;
using kavro_test::WriteFile;

namespace {

namespace fs = std::filesystem;

// 3 rows and 4 columns; grid values 11..14, 21..24, 31..34 (row, column).
struct NetcdfModel {
  TinyModel m{3, 4};
  std::unique_ptr<kavro_test::TestModelObject> writer;  // writes netCDF
  Matrix grid = nullptr;

  NetcdfModel() {
    writer = std::make_unique<kavro_test::TestModelObject>(*m.log, m.dir / "control.ini", true, true, true,
                                                           m.dir.path().string() + "/", m.dir.path().string() + "/");
    writer->SetName("netcdf_module");
    writer->SetGeometry(m.object->Geometry());
    writer->SetRowBand(1, 3);
    writer->SetZoneTable(&m.zones, m.extents.data());
    writer->SetGridStore(&m.store);
    grid = MakeGrid(*m.object, {11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34});
  }
  ~NetcdfModel() {
    Free(grid);
    for (int p = 1; p < 6; ++p) m.object->ReleaseGrid(p);
  }
  void Free(Matrix& g) {
    if (g) m.object->free_matrix(g, 1, 3, 1, 4);
    g = nullptr;
  }
  // Reads name into a fresh matrix; the code thrown, 0 on success.
  int Read(const std::string& name, Matrix& g, int32_t fillCode = 0, bool wholeGrid = true) {
    g = nullptr;
    return CodeOf([&] { m.object->ReadGrid(name, g, fillCode, true, true, 0.0, true, wholeGrid, 0, false); });
  }
  std::vector<double> ReadValues(const std::string& name) {
    Matrix g = nullptr;
    EXPECT_EQ(Read(name, g), 0) << name << "\n" << m.console.str();
    std::vector<double> values = g ? Flatten(*m.object, g) : std::vector<double>{};
    Free(g);
    return values;
  }
  std::string Run(const std::string& command) {
    const kavro_test::CommandResult r = RunCommand(command, m.dir.path().string());
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    return r.output;
  }
  bool Logged(const std::string& text) const { return m.console.str().find(text) != std::string::npos; }
};

const std::vector<double> kGrid = {11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34};

}  // namespace

TEST(NetcdfModelGrid, GridsWrittenAsRecordsReadBack) {
  NetcdfModel t;
  // with the ASCII key also set only the netCDF file is written
  t.writer->WriteGrid("tempr_daily.asc", t.grid, true, true, true);
  t.grid[2][3] = -0.125;
  t.writer->WriteGrid("tempr_daily.asc", t.grid, true, true, true);
  EXPECT_FALSE(fs::exists(t.m.dir / "tempr_daily.asc"));
  ASSERT_TRUE(fs::exists(t.m.dir / "tempr_daily.asc.nc"));

  // a relative name is found in the initial-state directory, also by the library
  EXPECT_EQ(t.ReadValues("tempr_daily.asc.nc<tempr>0"), kGrid);
  std::vector<double> second = kGrid;
  second[6] = -0.125;
  EXPECT_EQ(t.ReadValues("tempr_daily.asc.nc<tempr>1"), second);
  EXPECT_TRUE(t.Logged("reading " + (t.m.dir / "tempr_daily.asc.nc") + " for test_module..."));
  EXPECT_EQ(t.m.object->header_[0], 4.0);
  EXPECT_EQ(t.m.object->header_[3], t.m.object->Geometry().yll);

  // float records
  t.grid[1][1] = 0.1;
  t.writer->WriteGrid("flt.asc", t.grid, false, false, true);
  EXPECT_TRUE(t.Run("ncdump -h flt.asc.nc").find("float flt(t, x, y) ;") != std::string::npos);
  const std::vector<double> floats = t.ReadValues("flt.asc.nc<flt>0");
  ASSERT_EQ(floats.size(), 12u);
  EXPECT_EQ(floats[0], static_cast<double>(0.1f));
  EXPECT_EQ(floats[11], 34.0);
}

// A netCDF grid of a state set is read from the copy whose bytes were
// checked against the manifest: the library opens the copy, messages name the
// file; one that changed since the manifest was written is refused (71).
TEST(NetcdfModelGrid, AStateOfASetIsReadFromItsCheckedCopy) {
  NetcdfModel t;
  // noted with the handle it was written through, as a run notes its states
  GridStoreEntry held;
  held.data = t.grid;
  held.internalName = "storage";
  t.writer->WriteStateFile(
      "storage.asc", [&] { t.writer->WriteGrid("storage.asc", t.grid, false, false, true); }, held);
  StateSet& written = t.m.store.States();
  StateSetHead head;
  head.date = {2021, 3, 15, 24};
  head.stepMinutes = 60;
  written.ClaimManifest(t.m.dir.path().string() + "/");
  written.Finish(*t.m.log, head);
  t.m.store.States().ReadFrom(*t.m.log, t.m.dir.path().string() + "/");
  EXPECT_EQ(t.ReadValues("storage.asc.nc<storage>0"), kGrid);
  EXPECT_TRUE(t.Logged("reading " + (t.m.dir / "storage.asc.nc") + " for test_module..."));
  t.grid[1][1] = 5;
  t.writer->WriteGrid("storage.asc", t.grid, false, false, true);
  Matrix g = nullptr;
  EXPECT_EQ(t.Read("storage.asc.nc<storage>0", g), 71);
  EXPECT_TRUE(t.Logged("the state file " + (t.m.dir / "storage.asc.nc") + " is not the one the state manifest"));
}

TEST(NetcdfModelGrid, AbsentRowsAndCellsOutsideTheRowAreNodata) {
  NetcdfModel t;
  t.m.extents[2] = {2, 3};
  double* third = t.grid[3];
  t.grid[3] = nullptr;
  t.writer->WriteGrid("plain.asc", t.grid, false, true, true);
  t.writer->WriteGridRows("rows.asc", t.grid, false, true, true);
  EXPECT_EQ(t.ReadValues("plain.asc.nc<plain>0"), (std::vector<double>{11, 12, 13, 14, 21, 22, 23, 24, N, N, N, N}));
  // blanked as in the ASCII and binary files, also in the caller's matrix
  EXPECT_EQ(t.ReadValues("rows.asc.nc<rows>0"), (std::vector<double>{11, 12, 13, 14, N, 22, 23, N, N, N, N, N}));
  EXPECT_EQ(t.grid[2][1], N);
  t.grid[3] = third;
}

TEST(NetcdfModelGrid, NcdumpShowsGeometryAndLatitudeLongitude) {
  NetcdfModel t;
  // 3 rows, 4 columns, lower-left corner (3500000, 5200000), cell size 100
  Matrix lat = MakeGrid(*t.m.object, {47.3, 47.3, 47.3, 47.3, 47.2, 47.2, 47.2, 47.2, 47.1, 47.1, 47.1, 47.1});
  Matrix lon = MakeGrid(*t.m.object, {8.1, 8.2, 8.3, 8.4, 8.1, 8.2, 8.3, 8.4, 8.1, 8.2, 8.3, 8.4});
  Matrix zones = MakeGrid(*t.m.object, std::vector<double>(12, 1.0));
  t.m.object->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "zonegrid", 0, 1, 3);
  t.m.object->RegisterGrid(2, "lat.asc", lat, nullptr, 1, "latitude", 0, 1, 3);
  t.m.object->RegisterGrid(3, "lon.asc", lon, nullptr, 1, "longitude", 0, 1, 3);
  t.m.store[1].latitudeFlag = 1;
  t.m.store[1].latitudeGrid = 2;
  t.m.store[1].longitudeFlag = 1;
  t.m.store[1].longitudeGrid = 3;
  t.writer->WriteGrid("geo.asc", t.grid, false, true, true);
  const std::string dump = t.Run("ncdump geo.asc.nc");
  for (const char* part : {"\tx = 4 ;\n\ty = 3 ;\n\tt = UNLIMITED ; // (1 currently)", "double geo(t, x, y) ;",
                           "geo:missing_value = -9999. ;", " x = 3500000, 3500100, 3500200, 3500300 ;",
                           " y = 5200200, 5200100, 5200000 ;", "double lat(x, y) ;", "double lon(x, y) ;",
                           " lat =\n  47.3, 47.2, 47.1,\n  47.3, 47.2, 47.1,\n",
                           " lon =\n  8.1, 8.1, 8.1,\n  8.2, 8.2, 8.2,\n",
                           " geo =\n  11, 21, 31,\n  12, 22, 32,\n  13, 23, 33,\n  14, 24, 34 ;"})
    EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
  for (Matrix* m : {&lat, &lon, &zones}) t.Free(*m);
}

// GDAL takes the last dimension (y) as its columns, so it shows our grid
// transposed: GDAL pixel p is row p + 1, GDAL line l is column ncols - l.
TEST(NetcdfModelGrid, GdalReadsTheVariable) {
  if (RunCommand("gdalinfo --version").exitCode != 0) GTEST_SKIP() << "gdalinfo not installed";
  NetcdfModel t;
  t.writer->WriteGrid("out.asc", t.grid, false, false, true);
  t.grid[1][1] = 99;
  t.writer->WriteGrid("out.asc", t.grid, false, false, true);
  const std::string info = t.Run("gdalinfo NETCDF:out.asc.nc:out");
  for (const char* part : {"Driver: netCDF", "Size is 3, 4", "NETCDF_DIM_t_VALUES={0,1}", "Band 2 ", "Type=Float32",
                           "NoData Value=-9999", "x#units=m East of reference point"})
    EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;
  EXPECT_EQ(info.find("Band 3 "), std::string::npos);
  for (int band : {1, 2}) {
    std::istringstream xyz(t.Run("gdal_translate -q -b " + std::to_string(band) + " -of XYZ NETCDF:out.asc.nc:out " +
                                 "/vsistdout/"));
    std::map<std::pair<int, int>, double> values;
    double x, y, v;
    while (xyz >> x >> y >> v) values[{static_cast<int>(x), static_cast<int>(y)}] = v;
    ASSERT_EQ(values.size(), 12u) << band;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        const double expected = band == 2 && r == 1 && c == 1 ? 99.0 : 10.0 * r + c;
        EXPECT_EQ((values[{r - 1, 4 - c}]), expected) << "band " << band << " row " << r << " column " << c;
      }
  }
}

TEST(NetcdfModelGrid, RecordsOfAnotherRasterNeedAGeoreference) {
  NetcdfModel t;
  NetcdfGridWriter other(*t.m.log);
  const std::vector<double> small = {1, 2, 3, 4};  // 2 columns, 2 rows
  other.AppendRecord(true, small.data(), nullptr, t.m.dir / "small.nc", "s", N, 2, 2);
  Matrix g = nullptr;
  EXPECT_EQ(t.Read("small.nc<s>0", g), 22);
  EXPECT_TRUE(t.Logged("error assigning cell values from a netCDF file to Kavro grids from file " +
                       (t.m.dir / "small.nc") + ". number of columns (2) and/or rows (2) in nc-file not matching "
                                                "those in Kavro (4 and 3 resp.).\n If the error occurs in "
                                                "interpolation method 9"))
      << t.m.console.str();

  // the model raster with a mask: masked cells stay nodata
  t.writer->WriteGrid("full.asc", t.grid, false, true, true);
  Matrix mask = MakeGrid(*t.m.object, {1, N, 1, 1, 1, 1, 1, 1, 1, 1, 1, N});
  t.m.object->SetImageGeoreference(mask, 9999.0, 9999.0, 9999.0);
  EXPECT_EQ(t.ReadValues("full.asc.nc<full>0"), (std::vector<double>{11, N, 13, 14, 21, 22, 23, 24, 31, 32, 33, N}));

  // a georeference of the model's own raster gives the record back unchanged
  const GridGeometry& geo = t.m.object->Geometry();
  t.m.object->SetImageGeoreference(nullptr, geo.xll, geo.yll, geo.cellSize);
  EXPECT_EQ(t.ReadValues("full.asc.nc<full>0"), kGrid);
  // a record of 2 x 2 cells of twice the size covers the grid; cells between
  // the source cells' centres are interpolated
  t.m.object->SetImageGeoreference(nullptr, geo.xll, geo.yll - 100.0, 200.0);
  const std::vector<double> resampled = t.ReadValues("small.nc<s>0");
  ASSERT_EQ(resampled.size(), 12u);
  // source rows 1, 2 (north first) of column 1 hold 1, 2; of column 2 hold 3, 4
  EXPECT_DOUBLE_EQ(resampled[0], 1.0);   // north-west corner: beyond the first source centres
  EXPECT_DOUBLE_EQ(resampled[3], 3.0);   // north-east corner
  EXPECT_DOUBLE_EQ(resampled[4], 1.25);  // row 2 lies a quarter of the way from source row 1 to 2
  t.Free(mask);
}

TEST(NetcdfModelGrid, HolesInRecordsAreFilled) {
  NetcdfModel t;
  t.grid[2][2] = N;
  t.writer->WriteGrid("holes.asc", t.grid, false, true, true);
  Matrix g = nullptr;
  ASSERT_EQ(t.Read("holes.asc.nc<holes>0", g, 1), 0) << t.m.console.str();
  EXPECT_EQ(g[2][2], 12.0) << "the first value of the cell above";
  t.Free(g);
  // band mode reads the record just the same
  ASSERT_EQ(t.Read("holes.asc.nc<holes>0", g, 0, false), 0);
  EXPECT_EQ(g[3][4], 34.0);
  EXPECT_EQ(g[2][2], N);
  t.Free(g);
}

TEST(NetcdfModelGrid, BadRecordsAreFatal) {
  NetcdfModel t;
  t.writer->WriteGrid("g.asc", t.grid, false, true, true);
  // a file cut off in the middle
  WriteFile(t.m.dir / "damaged.nc", kavro_test::ReadFile(t.m.dir / "g.asc.nc").substr(0, 700));
  struct Case {
    std::string name;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"g.asc.nc<rain>0", 26,
       "cannot find variable rain in file " + (t.m.dir / "g.asc.nc") + " for reading from netCDF."},
      {"g.asc.nc<g>1", 26, "exception occured when reading from netCDF file " + (t.m.dir / "g.asc.nc") + "."},
      {"damaged.nc<g>0", 26, "exception occured when reading from netCDF file " + (t.m.dir / "damaged.nc") + "."},
      {"g.asc.nc", 50, "Give netcdf input files as filename<varname>timestep."},
  };
  for (const Case& c : cases) {
    t.m.console.str("");
    Matrix g = nullptr;
    EXPECT_EQ(t.Read(c.name, g), c.code) << c.name;
    EXPECT_TRUE(t.Logged(c.message)) << c.name << "\n" << t.m.console.str();
    t.Free(g);
  }
  // NaN is a cell without data; an infinity is no value at all
  t.grid[2][3] = -HUGE_VAL;
  t.writer->WriteGrid("inf.asc", t.grid, false, true, true);
  Matrix g = nullptr;
  EXPECT_EQ(t.Read("inf.asc.nc<inf>0", g), 22);
  EXPECT_TRUE(t.Logged(": the value -inf in row 2, column 3 is not a finite number")) << t.m.console.str();
  EXPECT_EQ(g, nullptr);
}

TEST(NetcdfModelGrid, WriteCodesAppendRecordsPerStep) {
  NetcdfModel t;
  Matrix zones = MakeGrid(*t.m.object, std::vector<double>(12, 1.0));
  t.writer->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "zonegrid", 0, 1, 3);
  t.writer->RegisterGrid(2, "runoff.asc", t.grid, nullptr, 1, "runoff", 1, 1, 3);
  t.writer->SetEndDate(StepDate{2005, 12, 31, 24});
  for (int hour = 1; hour <= 3; ++hour) {
    t.grid[1][1] = hour;
    t.writer->SetDate(StepDate{2005, 1, 1, hour});
    t.writer->WritePeriodOutputs(2, 1, false);
  }
  EXPECT_NE(t.Run("ncdump -v t runoff.asc.nc").find(" t = 0, 1, 2 ;"), std::string::npos);
  Matrix g = nullptr;
  ASSERT_EQ(t.Read("runoff.asc.nc<runoff>2", g), 0);
  EXPECT_EQ(g[1][1], 3.0);
  t.Free(g);
  t.writer->ReleaseGrid(2);
  t.Free(zones);
}
