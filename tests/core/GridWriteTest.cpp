/*
 * Writes grids as text or binary files and checks their bytes, header, statistics, names and error
 * codes, partly by reading them back with ReadGrid or GDAL. A binary file holds twelve header
 * numbers followed by the values row after row, all as doubles or all as floats. The tests build
 * matrices with MakeGrid, whose rows and columns count from 1, and free them with the same bounds.
 * Where a test sets a row pointer to null to make the row absent, it puts the pointer back before
 * freeing the matrix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <regex>

#include "GridFileHelpers.h"
#include "core/Parallel.h"
#include "core/SignalHandling.h"
#include "support/ModelFixture.h"

using namespace gridtest;
using kavro_test::ReadFile;
using kavro_test::RunCommand;
using kavro_test::TinyModel;

namespace {

// A model object whose cell areas the test sets.
class WeightedObject : public kavro_test::TestModelObject {
 public:
  using TestModelObject::TestModelObject;
  // Keeps just the pointer handed in, so the matrix must outlive the writes that use it, and the
  // test frees it.
  void SetCellAreas(Matrix areas) { relCellArea_ = areas; }
};

}  // namespace

TEST(GridWrite, AsciiLayoutWithExactHeader) {
  TinyModel m(2, 3, "", 25.0, 3500000.0, 5212345.0);
  Matrix g = MakeGrid(*m.object, {1.5, N, 1234567.89, 0.1, 2, 3});
  // Installed before the write, so that the check below can tell whether writing put the handler
  // back.
  InstallInterruptHandler();
  m.object->WriteGrid("out.asc", g, true, false, false);
  // six significant digits for the values; coordinates exactly
  EXPECT_EQ(ReadFile(m.dir / "out.asc"),
            "ncols\t3\nnrows\t2\nxllcorner\t3500000\nyllcorner\t5212345\ncellsize\t25\nnodata_value\t-9999\n"
            "1.5\t-9999\t1.23457e+06\n0.1\t2\t3\n");
  struct sigaction action {};
  // With a null new action, sigaction changes nothing and just reports the current handler.
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, &HandleInterruptSignal) << "writing leaves SIGINT as it found it";
  // The handler belongs to the whole process and would otherwise stay in place for later tests.
  RemoveInterruptHandler();
  m.object->free_matrix(g, 1, 2, 1, 3);
}

TEST(GridWrite, WrittenGridsReadBackWithTheirGeometry) {
  struct Case {
    const char* name;
    bool ascii, doubles;
    double xll, yll, cellSize;
  };
  // The geographic corners and cell size have more digits than a float can hold, so they appear in
  // the text and double cases but not in the float one.
  const Case cases[] = {
      {"utm.asc", true, false, 3456789.5, 5212345.0, 25.0},
      {"geographic.asc", true, false, 10.123456789, 46.987654321, 0.000833333333},
      {"utm.dbl", false, true, 3456789.5, 5212345.0, 25.0},
      {"geographic.dbl", false, true, 10.123456789, 46.987654321, 0.000833333333},
      {"utm.flt", false, false, 3456789.0, 5212345.0, 25.0},
  };
  // These values are exact as floats and need at most six significant digits, so all three formats
  // must return them unchanged.
  const std::vector<double> values = {1.5, N, 123.25, -7, 0, 42};
  for (const Case& c : cases) {
    TinyModel m(2, 3, "", c.cellSize, c.xll, c.yll);
    Matrix g = MakeGrid(*m.object, values);
    m.object->WriteGrid(c.name, g, c.ascii, c.doubles, false);
    Matrix back = nullptr;
    // A null matrix is passed in and comes back allocated. The assertion ends the test on a failed
    // read, before the matrix is used.
    ASSERT_EQ(CodeOf([&] { m.object->ReadGrid(c.name, back, 0, true, false, 0, false, true, 0, false); }), 0)
        << c.name << "\n"
        << m.console.str();
    EXPECT_EQ(Flatten(*m.object, back), values) << c.name;
    m.object->free_matrix(g, 1, 2, 1, 3);
    m.object->free_matrix(back, 1, 2, 1, 3);
  }
}

TEST(GridWrite, BlankingAndAbsentRows) {
  TinyModel m(3, 3);
  // Row 2 is limited to column 2. WriteGridRows therefore turns 4, 5, 6 into nodata, 5, nodata,
  // while WriteGrid ignores the extent and writes the row as it is.
  m.extents[2] = {2, 2};
  const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (bool rowsOnly : {false, true}) {
    for (bool ascii : {true, false}) {
      Matrix g = MakeGrid(*m.object, values);
      // The pointer to row 3 is kept aside while the row counts as absent; both writers must fill
      // its place in the file with nodata.
      double* third = g[3];
      g[3] = nullptr;
      const std::string name = std::string(rowsOnly ? "rows" : "grid") + (ascii ? ".asc" : ".dbl");
      if (rowsOnly)
        m.object->WriteGridRows(name, g, ascii, true, false);
      else
        m.object->WriteGrid(name, g, ascii, true, false);
      g[3] = third;
      std::vector<double> written;
      if (ascii) {
        written = ReadAsciiValues(m.dir / name);
      } else {
        const std::vector<double> all = BinaryDoubles(m.dir / name);
        // Skips the twelve header numbers to reach the values.
        written.assign(all.begin() + 12, all.end());
      }
      const std::vector<double> expected =
          rowsOnly ? std::vector<double>{1, 2, 3, N, 5, N, N, N, N} : std::vector<double>{1, 2, 3, 4, 5, 6, N, N, N};
      EXPECT_EQ(written, expected) << name;
      // only WriteGridRows changes the caller's matrix, and never an absent row
      EXPECT_EQ(g[2][1], rowsOnly ? N : 4.0) << name;
      EXPECT_EQ(g[3][1], 7.0) << name;
      m.object->free_matrix(g, 1, 3, 1, 3);
    }
  }
}

TEST(GridWrite, BinaryHeaderCarriesTheStatisticsOfTheValues) {
  struct Case {
    std::vector<double> values;
    double count, minimum, maximum, sum, mean, deviation;
  };
  // Nodata cells are left out of the statistics. For 1, 2, 3 the deviation is the square root of
  // (1 + 0 + 1) / (3 - 1), which is 1. With two values it is still given as nodata, and without
  // any value the mean is nodata too, while count, minimum, maximum and sum are 0.
  const Case cases[] = {
      {{1, 2, N, N}, 2, 1, 2, 3, 1.5, N},
      {{1, 2, 3, N}, 3, 1, 3, 6, 2, 1},
      {{N, N, N, N}, 0, 0, 0, 0, N, N},
  };
  for (const Case& c : cases) {
    TinyModel m(2, 2, "", 25.0, 3500000.0, 5212345.0);
    Matrix g = MakeGrid(*m.object, c.values);
    m.object->WriteGrid("g.dbl", g, false, true, false);
    m.object->WriteGrid("g.flt", g, false, false, false);
    const std::vector<double> d = BinaryDoubles(m.dir / "g.dbl");
    const std::vector<float> f = BinaryFloats(m.dir / "g.flt");
    ASSERT_EQ(d.size(), 16u);
    ASSERT_EQ(f.size(), 16u);
    // The order is fixed: the two dimensions, the corner, cell size and nodata value, then the six
    // statistics from index 6 on.
    const std::vector<double> header = {2,       2,         3500000,   5212345, 25,     N,
                                        c.count, c.minimum, c.maximum, c.sum,   c.mean, c.deviation};
    for (size_t i = 0; i < 12; ++i) {
      EXPECT_DOUBLE_EQ(d[i], header[i]) << i;
      EXPECT_FLOAT_EQ(f[i], static_cast<float>(header[i])) << i;
    }
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(d[12 + i], c.values[i]);
      EXPECT_EQ(f[12 + i], static_cast<float>(c.values[i]));
    }
    EXPECT_EQ(m.object->header_[6], c.count) << "the header of the last binary grid stays with the object";
    m.object->free_matrix(g, 1, 2, 1, 2);
  }
}

TEST(GridWrite, CellAreasWeightTheStatistics) {
  TinyModel m(1, 2);
  // The directory is passed with its closing slash because it is put before file names as it
  // stands.
  auto o = SiblingObject<WeightedObject>(m, m.dir.path().string() + "/");
  Matrix areas = MakeGrid(*o, {0.5, 1.5});
  Matrix g = MakeGrid(*o, {2, 4});
  // The areas must be set before the write, which computes the statistics. They give 0.5 * 2 + 1.5
  // * 4 = 7 over a weight of 2, so a mean of 3.5 instead of the plain 3; minimum and maximum stay
  // unweighted.
  o->SetCellAreas(areas);
  o->WriteGrid("g.dbl", g, false, true, false);
  const std::vector<double> d = BinaryDoubles(m.dir / "g.dbl");
  EXPECT_EQ(d[6], 2.0);   // weight sum
  EXPECT_EQ(d[7], 2.0);   // minimum
  EXPECT_EQ(d[8], 4.0);   // maximum
  EXPECT_EQ(d[9], 7.0);   // weighted sum
  EXPECT_EQ(d[10], 3.5);  // mean
  o->free_matrix(g, 1, 1, 1, 2);
  o->free_matrix(areas, 1, 1, 1, 2);
}

TEST(GridWrite, NamesAreCompletedWithTheOutputDirectory) {
  TinyModel m(1, 1);
  Matrix g = MakeGrid(*m.object, {1});
  m.object->WriteGrid("out.asc", g, true, false, false);
  EXPECT_TRUE(std::filesystem::exists(m.dir / "out.asc"));
  auto joined = SiblingObject<kavro_test::TestModelObject>(m, m.dir / "results");
  joined->WriteGrid("out.asc", g, true, false, false);
  EXPECT_TRUE(std::filesystem::exists(m.dir / "resultsout.asc")) << "no separator is inserted";
  // An absolute name is used unchanged, without the directory in front.
  joined->WriteGrid(m.dir / "absolute.asc", g, true, false, false);
  EXPECT_TRUE(std::filesystem::exists(m.dir / "absolute.asc"));
  m.object->free_matrix(g, 1, 1, 1, 1);
}

TEST(GridWrite, FailuresEndWithTheirCode) {
  TinyModel m(1, 2);
  Matrix g = MakeGrid(*m.object, {1, 2});
  struct Case {
    std::string name;
    bool ascii, doubles, netcdf;
    int code;
    std::string message;
  };
  // A file that cannot be created ends with 26, as does a name that is too long. The first case
  // sets both ascii and netcdf: netCDF wins and adds .nc to the name.
  std::vector<Case> cases = {
      {"missing/g.asc", true, false, true, 26,
       "error creating " + (m.dir / "missing/g.asc.nc") + " for writing in netCDF: "},
      {"missing/g.asc", true, false, false, 26,
       "error creating " + (m.dir / "missing/g.asc") + " for writing in text mode."},
      {"missing/g.dbl", false, true, false, 26,
       "error creating " + (m.dir / "missing/g.dbl") + " for writing in binary mode."},
      {std::string(1300, 'n'), true, false, false, 26, "file name longer than 1200 characters: "},
  };
  // a full disk (a full device in the test's folder): the entry gives the system's reason
  const std::string full = m.dir / "full";
  // The write error cases are added just where the device node could be made; elsewhere the test
  // runs with the four cases above.
  if (kavro_test::MakeDeviceNode(full, kavro_test::DeviceNode::kFullDevice).empty()) {
    // Text, doubles and floats in turn, as each format has to notice that its data did not reach
    // the disk.
    for (const auto& [ascii, doubles] : {std::pair{true, false}, {false, true}, {false, false}})
      cases.push_back({full, ascii, doubles, false, 18, "write error " + full + " ! (No space left on device)"});
  }
  for (const Case& c : cases) {
    // The name is cut for the failure text, since one case has 1300 characters.
    EXPECT_EQ(CodeOf([&] { m.object->WriteGrid(c.name, g, c.ascii, c.doubles, c.netcdf); }), c.code)
        << c.name.substr(0, 40);
    EXPECT_NE(m.console.str().find(c.message), std::string::npos) << c.message;
  }
  m.object->free_matrix(g, 1, 1, 1, 2);
}

// Other tools read our ASCII grids as users expect.
TEST(GridWrite, GdalReadsTheAsciiGrid) {
  if (RunCommand("command -v gdalinfo && command -v gdal_translate").exitCode != 0)
    GTEST_SKIP() << "gdalinfo is not installed";
  TinyModel m(3, 4, "", 25.0, 3456789.5, 5212345.0);
  const std::vector<double> values = {1.5, N, 3.25, 4, -2.5, 6, 7, 8, 9, 10.125, N, 12};
  Matrix g = MakeGrid(*m.object, values);
  m.object->WriteGrid("gdal.asc", g, true, false, false);
  m.object->free_matrix(g, 1, 3, 1, 4);

  // Runs in the model's folder, so the bare file name is found.
  const auto info = RunCommand("gdalinfo -stats gdal.asc", m.dir.path());
  ASSERT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("Size is 4, 3"), std::string::npos) << info.output;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(info.output, match, std::regex(R"(Origin = \(([-0-9.]+),([-0-9.]+)\))")));
  EXPECT_DOUBLE_EQ(std::stod(match[1]), 3456789.5);
  // GDAL gives the upper left corner, whereas the file's header holds the lower left one, so the
  // height of three rows is added: 5212345 + 75 = 5212420.
  EXPECT_DOUBLE_EQ(std::stod(match[2]), 5212345.0 + 3 * 25.0);
  ASSERT_TRUE(std::regex_search(info.output, match, std::regex(R"(Pixel Size = \(([-0-9.]+),([-0-9.]+)\))")));
  EXPECT_DOUBLE_EQ(std::stod(match[1]), 25.0);
  // Negative because the rows run from north to south.
  EXPECT_DOUBLE_EQ(std::stod(match[2]), -25.0);
  EXPECT_NE(info.output.find("NoData Value=-9999"), std::string::npos);
  ASSERT_TRUE(
      std::regex_search(info.output, match, std::regex(R"(Minimum=([-0-9.]+), Maximum=([-0-9.]+), Mean=([-0-9.]+))")));
  EXPECT_NEAR(std::stod(match[1]), -2.5, 1e-3);
  EXPECT_NEAR(std::stod(match[2]), 12.0, 1e-3);
  // Ten of the twelve cells hold data and sum to 58.375; counting the two nodata cells would give
  // a mean far below zero.
  EXPECT_NEAR(std::stod(match[3]), 58.375 / 10.0, 1e-3);

  // every cell at its centre, nodata included
  const auto xyz = RunCommand("gdal_translate -q -of XYZ gdal.asc gdal.xyz", m.dir.path());
  ASSERT_EQ(xyz.exitCode, 0) << xyz.output;
  std::istringstream cells(ReadFile(m.dir / "gdal.xyz"));
  double x, y, v;
  size_t i = 0;
  while (cells >> x >> y >> v) {
    ASSERT_LT(i, values.size());
    // The cells come row by row from the top. Cell 5 is row 1, column 1 counted from 0, so its
    // centre lies 37.5 east and (3 - 1 - 0.5) * 25 = 37.5 north of the lower left corner.
    const size_t row = i / 4, col = i % 4;
    EXPECT_DOUBLE_EQ(x, 3456789.5 + (col + 0.5) * 25.0) << i;
    EXPECT_DOUBLE_EQ(y, 5212345.0 + (3 - row - 0.5) * 25.0) << i;
    EXPECT_NEAR(v, values[i], 1e-6) << i;
    ++i;
  }
  // Catches a file with too few cells; the assertion inside the loop catches one with too many.
  EXPECT_EQ(i, values.size());
}

// Grids of many rows (several system calls, several blocks of floats) are
// written as the bytes of their values row after row, absent rows as nodata,
// and read back, whatever the thread count.
TEST(GridWrite, LargeBinaryGridsAreTheBytesOfTheirValuesInRowOrder) {
  const int32_t rows = 2500, cols = 500;
  TinyModel m(rows, cols);
  std::vector<double> values(static_cast<size_t>(rows) * cols);
  // Nodata is spread over the grid at every 97th cell, and the sines mostly need rounding to fit a
  // float, so the float file is tested on inexact values.
  for (size_t i = 0; i < values.size(); ++i) values[i] = i % 97 == 0 ? N : std::sin(static_cast<double>(i)) * 1e3;
  Matrix g = MakeGrid(*m.object, values);
  double* absent = g[1234];
  g[1234] = nullptr;
  // Row 1234 counts from 1, so its cells are the indices 616500 to 616999 here. They are expected
  // as nodata, like any absent row.
  std::fill(values.begin() + 1233 * cols, values.begin() + 1234 * cols, N);
  // Lowers the threshold to 1 for the rest of the test, so that the run with 8 threads takes the
  // parallel path.
  const ScopedParallelThreshold forkEveryLoop(1);
  for (const bool doubles : {true, false}) {
    std::string first;
    for (const int threads : {1, 8}) {
      kavro_test::ScopedThreadCount count(threads);
      const std::string name = doubles ? "large.dbl" : "large.flt";
      m.object->WriteGrid(name, g, false, doubles, false);
      const std::string bytes = ReadFile(m.dir / name);
      const size_t width = doubles ? sizeof(double) : sizeof(float);
      ASSERT_EQ(bytes.size(), (12 + values.size()) * width) << name;
      std::string expected;
      for (const double v : values) {
        const float f = static_cast<float>(v);
        expected.append(doubles ? reinterpret_cast<const char*>(&v) : reinterpret_cast<const char*>(&f), width);
      }
      // Compares from behind the header on, as the expected bytes cover the values alone.
      EXPECT_TRUE(bytes.compare(12 * width, std::string::npos, expected) == 0) << name << " at " << threads;
      if (threads == 1)
        first = bytes;
      else
        EXPECT_TRUE(bytes == first) << name << ": the header's statistics too";
      Matrix back = nullptr;
      ASSERT_EQ(CodeOf([&] { m.object->ReadGrid(name, back, 0, true, false, 0, false, true, 0, false); }), 0)
          << m.console.str();
      const std::vector<double> read = Flatten(*m.object, back);
      // A float file returns each value rounded to float and widened again, not the original
      // double.
      for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(read[i], doubles ? values[i] : static_cast<double>(static_cast<float>(values[i]))) << name << i;
      m.object->free_matrix(back, 1, rows, 1, cols);
    }
  }
  // Put back so that free_matrix gets the matrix as MakeGrid built it.
  g[1234] = absent;
  m.object->free_matrix(g, 1, rows, 1, cols);
}
