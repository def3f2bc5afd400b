/*
 * Checks the netCDF files that grids are written to, one record for each call, by comparing the
 * text ncdump prints for them. It needs the ncdump tool. The tests also pin down the state behind
 * the writer: the first write of a run creates or replaces a file, later ones append to it, and
 * writers alive at the same time share the knowledge of which files were created. The fixture
 * turns a thrown ModelError into its code, and the message is looked up in the captured console.
 */
#include "io/NetcdfGridWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::RunCommand;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// The log must be built before the writer that refers to it. The writer is held by pointer so that
// a test can destroy it and thereby end a run.
struct WriterFixture {
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console);
  std::unique_ptr<NetcdfGridWriter> writer = std::make_unique<NetcdfGridWriter>(*log);

  // Writes one record of doubles and returns the code thrown, or 0. Just the address of the values
  // is passed on, so the vector must hold nrows * ncols numbers, column after column.
  int Append(const std::string& file, const std::string& variable, const std::vector<double>& values, int32_t nrows,
             int32_t ncols) {
    try {
      writer->AppendRecord(true, values.data(), nullptr, dir / file, variable, -9999.0, nrows, ncols);
    } catch (const ModelError& e) {
      return e.code();
    }
    return 0;
  }
  int AppendFloats(const std::string& file, const std::string& variable, const std::vector<float>& values,
                   int32_t nrows, int32_t ncols) {
    try {
      // The false flag selects the float pointer and makes the new variable a float in the file.
      writer->AppendRecord(false, nullptr, values.data(), dir / file, variable, -9999.0, nrows, ncols);
    } catch (const ModelError& e) {
      return e.code();
    }
    return 0;
  }
  // ncdump's text of the file (options such as "-h" or "-v x,y").
  std::string Dump(const std::string& options, const std::string& file) {
    const kavro_test::CommandResult r = RunCommand("ncdump " + options + " '" + (dir / file) + "'");
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After
    // a failure the caller gets the error output to compare.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(NetcdfGridWriter, FileAndVariableNamesFollowTheGridFileName) {
  // The ending is added to the name, not put in place of the old one.
  EXPECT_EQ(MakeNetcdfFileName("out/grid.asc"), "out/grid.asc.nc");
  EXPECT_EQ(MakeNetcdfFileName("out/grid"), "out/grid.nc");
  // Folders are dropped first, with either slash, so the dot in "dir.v1" has no effect. The name
  // is then cut at a dot or underscore, but not at a leading one. If the cut would leave a
  // coordinate name, as "t" from "t_min", the longer name is kept; a bare "y" gets "_grid" added.
  const std::vector<std::pair<std::string, std::string>> variables = {
      {"out/tempr_daily.asc", "tempr"},
      {"/data/out/grid", "grid"},
      {"out/.hidden", ".hidden"},
      {"a\\b\\soil_moist.2005.asc", "soil"},
      {"dir.v1/precip", "precip"},
      {"_x_y.asc", "_x_y"},
      // the file's own coordinate variables are not taken over
      {"out/t_min.asc", "t_min"},
      {"out/x_velocity.asc", "x_velocity"},
      {"out/lat_band.asc", "lat_band"},
      {"out/y.asc", "y_grid"},
      {"out/t", "t_grid"},
  };
  for (const auto& [file, variable] : variables) EXPECT_EQ(MakeNetcdfVariableName(file), variable) << file;
}

TEST(NetcdfGridWriter, FileLayoutAsNcdumpShowsIt) {
  WriterFixture f;
  f.writer->SetGeoreference(0.0, 0.0, 10.0);
  // 3 columns, 2 rows; column c, row r at c * 2 + r
  ASSERT_EQ(f.AppendFloats("tempr.asc.nc", "tempr", {1, 2, 3, 4, 5, 6}, 2, 3), 0) << f.console.str();
  // ncdump -k prints the kind of the file instead of its content.
  EXPECT_EQ(f.Dump("-k", "tempr.asc.nc"), "netCDF-4\n");
  const std::string header = f.Dump("-h", "tempr.asc.nc");
  for (const char* part : {"dimensions:\n\tx = 3 ;\n\ty = 2 ;\n\tt = UNLIMITED ; // (1 currently)\n",
                           "\tdouble x(x) ;\n\t\tx:units = \"m East of reference point\" ;\n",
                           "\tdouble y(y) ;\n\t\ty:units = \"m North of reference point\" ;\n", "\tdouble t(t) ;\n",
                           "\tfloat tempr(t, x, y) ;\n\t\ttempr:missing_value = -9999. ;\n"})
    EXPECT_TRUE(Has(header, part)) << part << "\n" << header;
  EXPECT_FALSE(Has(header, "global attributes")) << header;
  // No latitude grid was set, so the file must not declare one.
  EXPECT_FALSE(Has(header, "lat")) << header;

  // The option -s adds the storage settings, such as compression, that a plain header leaves out.
  const std::string special = f.Dump("-hs", "tempr.asc.nc");
  for (const char* part : {"x:_DeflateLevel = 9 ;", "y:_DeflateLevel = 9 ;", "tempr:_DeflateLevel = 9 ;"})
    EXPECT_TRUE(Has(special, part)) << part;
  EXPECT_FALSE(Has(special, "_Shuffle")) << special;
  EXPECT_FALSE(Has(special, "t:_DeflateLevel")) << special;

  const std::string data = f.Dump("", "tempr.asc.nc");
  // lower-left corners of the cells, the northernmost row first
  EXPECT_TRUE(Has(data, " x = 0, 10, 20 ;")) << data;
  // Row 0 is the northernmost: 0 + (2 - 1) * 10 = 10, and row 1 lies at the reference point.
  EXPECT_TRUE(Has(data, " y = 10, 0 ;")) << data;
  EXPECT_TRUE(Has(data, " t = 0 ;")) << data;
  // The last dimension, y, runs fastest, so each printed line is one column of the grid from north
  // to south.
  EXPECT_TRUE(Has(data, " tempr =\n  1, 2,\n  3, 4,\n  5, 6 ;")) << data;
}

TEST(NetcdfGridWriter, OneByOneGridLiesAtTheCorner) {
  WriterFixture f;
  f.writer->SetGeoreference(100.0, 200.0, 50.0);
  ASSERT_EQ(f.Append("one.nc", "one", {7.5}, 1, 1), 0);
  const std::string data = f.Dump("", "one.nc");
  // With a single cell both coordinates are the reference point itself; the cell size of 50 must
  // not be added.
  EXPECT_TRUE(Has(data, " x = 100 ;")) << data;
  EXPECT_TRUE(Has(data, " y = 200 ;")) << data;
  EXPECT_TRUE(Has(data, "double one(t, x, y) ;")) << data;
  EXPECT_TRUE(Has(data, " one =\n  7.5 ;")) << data;
}

TEST(NetcdfGridWriter, LaterWritesAppendRecordsNumberedByTheFile) {
  WriterFixture f;
  for (double v : {1.0, 2.0, 3.0}) ASSERT_EQ(f.Append("g.nc", "g", {v, v + 0.5}, 2, 1), 0) << f.console.str();
  EXPECT_TRUE(f.writer->IsFileCreated(f.dir / "g.nc"));
  EXPECT_TRUE(f.writer->IsVariableRemembered(f.dir / "g.nc", "g"));
  // Variables are remembered one by one: the file is known, but "h" has not been written to it
  // yet.
  EXPECT_FALSE(f.writer->IsVariableRemembered(f.dir / "g.nc", "h"));
  // a second variable starts at record 0 and leaves "t" alone
  ASSERT_EQ(f.Append("g.nc", "h", {9, 8}, 2, 1), 0);
  std::string data = f.Dump("", "g.nc");
  EXPECT_TRUE(Has(data, "t = UNLIMITED ; // (3 currently)")) << data;
  EXPECT_TRUE(Has(data, " t = 0, 1, 2 ;")) << data;
  EXPECT_TRUE(Has(data, " g =\n  1, 1.5,\n  2, 2.5,\n  3, 3.5 ;")) << data;
  // The file already holds three records, so "h" shows fill values in the two it did not write.
  EXPECT_TRUE(Has(data, " h =\n  9, 8,\n  _, _,\n  _, _ ;")) << data;
  // its next record is numbered by the file's record count
  ASSERT_EQ(f.Append("g.nc", "h", {7, 6}, 2, 1), 0);
  data = f.Dump("-v t,h", "g.nc");
  EXPECT_TRUE(Has(data, " t = 0, 1, 2, 3 ;")) << data;
  // With three records in the file the next one gets index 3, not 1, and "t" grows along with it.
  // Records 1 and 2 of "h" stay unfilled.
  EXPECT_TRUE(Has(data, " h =\n  9, 8,\n  _, _,\n  _, _,\n  7, 6 ;")) << data;
}

TEST(NetcdfGridWriter, FirstWriteOfARunReplacesTheFile) {
  WriterFixture f;
  WriteFile(f.dir / "old.nc", "left over from an earlier run");
  // The first of these writes has to replace a file that is not even netCDF. The three records
  // make it visible if the next run appended instead of starting over.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(f.Append("old.nc", "old", {1, 2}, 1, 2), 0);
  // the next run has writers of its own, made after the last run's are gone
  f.writer.reset();
  // The old writer must be gone before this line. In a plain assignment the new one would be built
  // while the old one still lived, and would share its list of created files.
  f.writer = std::make_unique<NetcdfGridWriter>(*f.log);
  ASSERT_EQ(f.Append("old.nc", "old", {5, 6}, 1, 2), 0);
  const std::string data = f.Dump("-v t,old", "old.nc");
  EXPECT_TRUE(Has(data, "(1 currently)")) << data;
  EXPECT_TRUE(Has(data, " old =\n  5,\n  6 ;")) << data;
}

TEST(NetcdfGridWriter, WritersOfOneRunShareTheFilesTheyCreated) {
  WriterFixture f;
  ASSERT_EQ(f.Append("shared.nc", "s", {1, 2}, 1, 2), 0);
  // a second model object of the same run writes the same file name
  NetcdfGridWriter other(*f.log);
  // The new writer has written nothing itself, yet it must know the file; otherwise its first
  // write would wipe record 0.
  EXPECT_TRUE(other.IsFileCreated(f.dir / "shared.nc"));
  const std::vector<double> second{3, 4}, third{5, 6};
  other.AppendRecord(true, second.data(), nullptr, f.dir / "shared.nc", "s", -9999.0, 1, 2);
  // Goes to record 2 although this writer wrote just record 0, so the position must come from the
  // file and not from a count of its own.
  ASSERT_EQ(f.Append("shared.nc", "s", third, 1, 2), 0);
  const std::string data = f.Dump("-v t,s", "shared.nc");
  EXPECT_TRUE(Has(data, " t = 0, 1, 2 ;")) << data;
  EXPECT_TRUE(Has(data, " s =\n  1,\n  2,\n  3,\n  4,\n  5,\n  6 ;")) << data;
}

TEST(NetcdfGridWriter, LatitudeAndLongitudeReachFilesCreatedAfterwards) {
  WriterFixture f;
  ASSERT_EQ(f.Append("before.nc", "v", {1, 2}, 1, 2), 0);
  // One value per cell, in the same order as a record.
  f.writer->SetLatitudeGrid({47.5, 47.6});
  f.writer->SetLongitudeGrid({8.1, 8.2});
  ASSERT_EQ(f.Append("before.nc", "v", {1, 2}, 1, 2), 0);
  ASSERT_EQ(f.Append("after.nc", "v", {1, 2}, 1, 2), 0);
  // The second write came after the grids were set, but a file keeps the variables it was created
  // with.
  EXPECT_FALSE(Has(f.Dump("-h", "before.nc"), "lat"));
  const std::string data = f.Dump("", "after.nc");
  EXPECT_TRUE(Has(data, "\tdouble lat(x, y) ;\n\t\tlat:units = \"degrees north\" ;\n")) << data;
  EXPECT_TRUE(Has(data, "\tdouble lon(x, y) ;\n\t\tlon:units = \"degrees east\" ;\n")) << data;
  EXPECT_TRUE(Has(data, " lat =\n  47.5,\n  47.6 ;")) << data;
  EXPECT_TRUE(Has(data, " lon =\n  8.1,\n  8.2 ;")) << data;
  // variables in the order x, y, t, lat, lon, grid
  size_t last = 0;
  for (const char* declared : {"double x(x)", "double y(y)", "double t(t)", "double lat(x, y)", "double lon(x, y)",
                               "double v(t, x, y)"}) {
    // Each declaration must lie further on in the text than the one before it, which checks the
    // order without comparing the whole dump.
    const size_t at = data.find(declared);
    ASSERT_NE(at, std::string::npos) << declared;
    EXPECT_GT(at, last) << declared << " out of order\n" << data;
    last = at;
  }
}

TEST(NetcdfGridWriter, FailuresAreFatalWithCode26) {
  WriterFixture f;
  struct Case {
    std::string what;
    std::function<int()> write;
    std::string file;
  };
  // The files for the last three cases are written first because those cases need a file this run
  // already knows. An unknown one would just be created or replaced, and the write would succeed.
  ASSERT_EQ(f.Append("ok.nc", "v", {1, 2}, 1, 2), 0);
  ASSERT_EQ(f.Append("gone.nc", "v", {1, 2}, 1, 2), 0);
  std::filesystem::remove(f.dir / "gone.nc");
  ASSERT_EQ(f.Append("damaged.nc", "v", {1, 2}, 1, 2), 0);
  WriteFile(f.dir / "damaged.nc", "CDF\x01 no longer a netCDF file");
  // Each write is kept as a function so that it runs inside the loop, after the console was
  // emptied. The record of the fourth case is 2 by 2, while the grid in ok.nc has 1 row and 2
  // columns.
  const std::vector<Case> cases = {
      {"folder missing", [&] { return f.Append("missing/g.nc", "g", {1}, 1, 1); }, "missing/g.nc"},
      {"empty variable name", [&] { return f.Append("empty.nc", "", {1}, 1, 1); }, "empty.nc"},
      {"name of a coordinate", [&] { return f.Append("coord.nc", "t", {1}, 1, 1); }, "coord.nc"},
      {"record larger than the file's grid", [&] { return f.Append("ok.nc", "v", {1, 2, 3, 4}, 2, 2); }, "ok.nc"},
      {"file removed between writes", [&] { return f.Append("gone.nc", "v", {1, 2}, 1, 2); }, "gone.nc"},
      {"file damaged between writes", [&] { return f.Append("damaged.nc", "w", {1, 2}, 1, 2); }, "damaged.nc"},
  };
  for (const Case& c : cases) {
    f.console.str("");
    EXPECT_EQ(c.write(), 26) << c.what;
    const std::string text = f.console.str();
    // The message must name the full path, so the file at fault can be found when several are
    // written.
    EXPECT_TRUE(Has(text, "error creating " + (f.dir / c.file) + " for writing in netCDF: ")) << c.what << text;
    EXPECT_FALSE(Has(text, "line:")) << "the library's message without the interface's source line: " << text;
  }
}
