/*
 * Reads single records of netCDF variables through names such as "file<variable>record" and checks
 * values, grid sizes and errors. The files come from the project's own writer, from CDL text
 * compiled by the ncgen tool, which must be installed, or from bytes damaged on purpose. The
 * fixture turns a thrown ModelError into its code and captures the console, so a test first
 * compares the code and then looks for the message.
 */
#include "io/NetcdfGridReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ModelError.h"
#include "io/NetcdfGridWriter.h"
#include "support/TestSupport.h"

using kavro_test::RunCommand;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace netcdf_grid_reader_test {

namespace {

// The value that marks a cell without data, both in what the writer is given and in what the
// reader returns.
constexpr double N = -9999.0;

// The order of the members matters: the log is built from the folder and the console, and the
// reader from the log. They are destroyed in the reverse order, so the log outlives the reader
// that refers to it.
struct ReaderFixture {
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console);
  NetcdfGridReader reader{*log};
  std::vector<double> values;
  int32_t nrows = -1, ncols = -1;

  // Reads "name" (relative to the scratch folder); the code thrown, 0 on success.
  int Read(const std::string& name, std::string* filePart = nullptr) {
    // A copy, because ReadRecord cuts the name down to its file part in place: "g.nc<g>0" comes
    // back as the path of g.nc.
    std::string text = dir / name;
    // A read that throws assigns nothing, so without this the values of an earlier read would
    // remain.
    values.clear();
    try {
      values = reader.ReadRecord(text, nrows, ncols);
    } catch (const ModelError& e) {
      return e.code();
    }
    if (filePart) *filePart = text;
    return 0;
  }
  // A netCDF file made by ncgen from CDL text.
  void Generate(const std::string& file, const std::string& cdl, const std::string& kind = "nc4") {
    WriteFile(dir / (file + ".cdl"), cdl);
    const kavro_test::CommandResult r =
        RunCommand("ncgen -k " + kind + " -o '" + (dir / file) + "' '" + (dir / (file + ".cdl")) + "'");
    // ASSERT leaves this function but not the test that called it; the test runs on and its read
    // then fails as well.
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // Searches everything logged since the console was last emptied, so loops empty it before each
  // case.
  bool Logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};

}  // namespace

TEST(NetcdfGridReader, ReadsBackWhatTheWriterWrote) {
  ReaderFixture f;
  NetcdfGridWriter writer(*f.log);
  // 4 columns, 3 rows in the record layout, two records of doubles and one of floats
  std::vector<double> first(12), second(12);
  std::vector<float> floats(12);
  // The doubles have digits a float could not hold, so narrowing on the way would show. The floats
  // are multiples of 0.25 and survive the widening to double exactly.
  for (size_t i = 0; i < 12; ++i) {
    first[i] = 0.1 * static_cast<double>(i) + 1e-9;
    second[i] = -1000.0 - static_cast<double>(i);
    floats[i] = 0.25f * static_cast<float>(i);
  }
  first[5] = N;
  // The flag chooses which of the two data pointers is used; the other one is null.
  writer.AppendRecord(true, first.data(), nullptr, f.dir / "g.nc", "g", N, 3, 4);
  writer.AppendRecord(true, second.data(), nullptr, f.dir / "g.nc", "g", N, 3, 4);
  writer.AppendRecord(false, nullptr, floats.data(), f.dir / "f.nc", "f", N, 3, 4);

  std::string filePart;
  ASSERT_EQ(f.Read("g.nc<g>0", &filePart), 0) << f.console.str();
  EXPECT_EQ(filePart, f.dir / "g.nc");
  EXPECT_EQ(f.nrows, 3);
  EXPECT_EQ(f.ncols, 4);
  EXPECT_EQ(f.values, first);
  ASSERT_EQ(f.Read("g.nc<g>1"), 0);
  EXPECT_EQ(f.values, second);
  // Without a number after ">" the first record is read.
  ASSERT_EQ(f.Read("f.nc<f>"), 0);
  EXPECT_EQ(f.values, std::vector<double>(floats.begin(), floats.end()));
}

TEST(NetcdfGridReader, NamesSelectFileVariableAndRecord) {
  ReaderFixture f;
  NetcdfGridWriter writer(*f.log);
  // Each of the 13 records is filled with its own number, so the values read tell which record was
  // chosen.
  for (double v = 0; v < 13; ++v) {
    const std::vector<double> record{v, v};
    writer.AppendRecord(true, record.data(), nullptr, f.dir / "tair.nc", "tas", N, 2, 1);
  }
  struct Case {
    std::string name;
    int code;
    double firstValue;
    std::string message;
  };
  // The record number ends at the first character that is no digit, so "3rd" means 3, and "-1"
  // falls back to record 0. Record 13 is one past the last. A name without a proper pair of
  // brackets gives code 50, but an empty pair gives 26, like errors in the file.
  const std::vector<Case> cases = {
      {"tair.nc<tas>", 0, 0, ""},
      {"tair.nc<tas>12", 0, 12, ""},
      {"tair.nc<tas>3rd", 0, 3, ""},
      {"tair.nc<tas>0000000012", 0, 12, ""},
      {"tair.nc<tas>-1", 0, 0, ""},
      {"tair.nc<tas>13", 26, 0, "Internal message is: NetCDF: Index exceeds dimension bound"},
      {"tair.nc", 50, 0, "Give netcdf input files as filename<varname>timestep."},
      {"tair.nc<tas", 50, 0, "Give netcdf input files as filename<varname>timestep."},
      {"tair.nc>tas<1", 50, 0, "Give netcdf input files as filename<varname>timestep."},
      {"tair.nc<>1", 26, 0, "No variable name given for reading from netCDF."},
      {"tair.nc<pr>1", 26, 0, "cannot find variable pr in file " + (f.dir / "tair.nc") + " for reading from netCDF."},
      {"other.nc<tas>1", 26, 0,
       "exception occured when reading from netCDF file " + (f.dir / "other.nc") + ". Internal message is: "},
  };
  for (const Case& c : cases) {
    // Otherwise a message from an earlier case could satisfy the search below.
    f.console.str("");
    ASSERT_EQ(f.Read(c.name), c.code) << c.name << f.console.str();
    if (c.code == 0) {
      EXPECT_EQ(f.values, (std::vector<double>{c.firstValue, c.firstValue})) << c.name;
    } else {
      EXPECT_TRUE(f.Logged(c.message)) << c.name << "\n" << f.console.str();
    }
  }
  // a name that begins with "<" has no file part
  std::string bare = "<tas>1";
  // The reader is called directly, as Read would put the scratch folder in front and so supply a
  // file part.
  int32_t rows = 0, cols = 0;
  try {
    f.reader.ReadRecord(bare, rows, cols);
    ADD_FAILURE() << "accepted " << bare;
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 50);
  }
}

TEST(NetcdfGridReader, PackedValuesAreUnpackedAndMissingOnesStayNodata) {
  ReaderFixture f;
  f.Generate("packed.nc", R"(netcdf packed {
dimensions:
  time = UNLIMITED ;
  x = 3 ;
  y = 2 ;
variables:
  short v(time, x, y) ;
    v:scale_factor = 0.5 ;
    v:add_offset = 10.7 ;
    v:_FillValue = -32767s ;
    v:missing_value = -32000s ;
  float w(time, x, y) ;
  double z(time, x, y) ;
data:
  v = 4, 0, _, -32000, 2, -2 ;
  w = 1, NaN, 3, 4, 5, _ ;
  z = 1, 2, 3, 4, 5, 6 ;
}
)");
  ASSERT_EQ(f.Read("packed.nc<v>0"), 0) << f.console.str();
  // the whole offset counts, and packed nodata does not turn into data
  EXPECT_EQ(f.values, (std::vector<double>{12.7, 10.7, N, N, 11.7, 9.7}));
  // cells without data in a variable without attributes: NaN and the fill value
  ASSERT_EQ(f.Read("packed.nc<w>0"), 0) << f.console.str();
  EXPECT_EQ(f.values, (std::vector<double>{1, N, 3, 4, 5, N}));
  // a record of the file that this variable never got
  ASSERT_EQ(f.Read("packed.nc<z>0"), 0);
  EXPECT_EQ(f.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(NetcdfGridReader, SizesComeFromTheVariablesOwnDimensions) {
  ReaderFixture f;
  // a "year" dimension would pass for rows by its name; lon and lat name none
  f.Generate("geo.nc", R"(netcdf geo {
dimensions:
  time = UNLIMITED ;
  lon = 3 ;
  lat = 2 ;
  year = 5 ;
variables:
  float a(time, lon, lat) ;
  float b(time, lat, lon) ;
  float flat(lon, lat) ;
  int years(year) ;
data:
  a = 1, 2, 3, 4, 5, 6 ;
  b = 1, 2, 3, 4, 5, 6 ;
}
)",
             "classic");
  ASSERT_EQ(f.Read("geo.nc<a>0"), 0) << f.console.str();
  // Columns come before rows in a record: lon = 3 gives the columns and lat = 2 the rows, so the
  // values 1, 2 are the first column.
  EXPECT_EQ(f.ncols, 3);
  EXPECT_EQ(f.nrows, 2);
  EXPECT_EQ(f.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // rows before columns would come out transposed
  EXPECT_EQ(f.Read("geo.nc<b>0"), 26);
  EXPECT_TRUE(f.Logged("has the dimensions (time, lat, lon)")) << f.console.str();
  EXPECT_EQ(f.Read("geo.nc<flat>0"), 26);
  EXPECT_TRUE(f.Logged("variable flat has 2 dimensions")) << f.console.str();
}

TEST(NetcdfGridReader, DamagedOrForeignFilesAreFatal) {
  ReaderFixture f;
  // This file and the next start with a genuine signature, so they get past a look at the first
  // bytes and fail later, when they are opened as netCDF.
  WriteFile(f.dir / "text.nc", "CDF\x01 but nothing after that");
  WriteFile(f.dir / "hdf.nc", std::string("\x89HDF\r\n\x1a\n", 8) + std::string(200, '\0'));
  f.Generate("attr.nc", R"(netcdf attr {
dimensions:
  t = UNLIMITED ; x = 1 ; y = 1 ;
variables:
  double v(t, x, y) ;
    v:scale_factor = "half" ;
data:
  v = 4 ;
}
)");
  for (const char* name : {"text.nc<v>0", "hdf.nc<v>0", "attr.nc<v>0", "absent.nc<v>0"}) {
    f.console.str("");
    EXPECT_EQ(f.Read(name), 26) << name;
    EXPECT_TRUE(f.Logged("exception occured when reading from netCDF file ")) << name << f.console.str();
    // What follows this text depends on the kind of damage, so just the fixed part is checked.
    EXPECT_TRUE(f.Logged(". Internal message is: ")) << name;
  }
}

// A classic header whose counts the file cannot hold would have the library
// ask for gigabytes before it reads them: refused with code 26 first. A
// sound classic file reads as before.
TEST(NetcdfGridReader, ClassicHeaderCountingMoreThanTheFileIsRefused) {
  ReaderFixture f;
  f.Generate("classic.nc", R"(netcdf classic {
dimensions:
  t = UNLIMITED ; x = 2 ; y = 1 ;
variables:
  double g(t, x, y) ;
    g:units = "mm" ;
data:
  g = 1.5, 2.5 ;
}
)",
             "classic");
  // Reading the intact file first shows that the refusals below come from the damage.
  ASSERT_EQ(f.Read("classic.nc<g>0"), 0) << f.console.str();
  EXPECT_EQ(f.values, (std::vector<double>{1.5, 2.5}));

  const std::string bytes = kavro_test::ReadFile(f.dir / "classic.nc");
  // The offsets used below hold for this variant of the format, so another kind of file must stop
  // the test.
  ASSERT_EQ(bytes.substr(0, 4), std::string("CDF\x01", 4));
  const auto withCount = [&](size_t at, uint32_t count) {
    std::string damaged = bytes;
    // Counts are stored with the highest byte first: 0x40000000 becomes the bytes 40 00 00 00.
    for (int k = 0; k < 4; ++k) damaged[at + k] = static_cast<char>(count >> (24 - 8 * k));
    return damaged;
  };
  // offsets of CDF-1: magic 4, records 4, dimension tag 4, then the dimension count
  const size_t dimensionCount = 12;
  // The first dimension follows its count directly and starts with the length of its name, so that
  // length lies at 12 + 4 = 16.
  const size_t nameLength = dimensionCount + 4;
  for (const auto& [what, content] : std::vector<std::pair<std::string, std::string>>{
           {"dimension count", withCount(dimensionCount, 0x40000000)},
           {"name length", withCount(nameLength, 0x7ffffff0)},
           {"cut in the header", bytes.substr(0, 40)}}) {
    WriteFile(f.dir / "damaged.nc", content);
    f.console.str("");
    EXPECT_EQ(f.Read("damaged.nc<g>0"), 26) << what;
    // Code 26 alone would also fit an error raised by the library; this wording shows that the
    // check of the counts refused the file.
    EXPECT_NE(f.console.str().find("damaged.nc counts more than the "), std::string::npos)
        << what << "\n" << f.console.str();
  }
}

}  // namespace netcdf_grid_reader_test
