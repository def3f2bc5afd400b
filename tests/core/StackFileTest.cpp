/*
 * Checks that stacks, grids with several levels per cell, survive a trip through text, double,
 * float and netCDF files, and that broken files and failed writes end with the expected code and
 * log entry. Most tests fill a small model, call WriteStack, then compare what ReadStack gives
 * back or the bytes on disk; others hand the reader files built in memory. Thrown codes are turned
 * into return values by CodeOf, and messages are looked up in the model's captured console. Stacks
 * come from matrix_3d or ReadStack and go back through free_matrix_3d of the same model object.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <csignal>
#include <filesystem>

#include "GridFileHelpers.h"
#include "core/Parallel.h"
#include "core/SignalHandling.h"
#include "support/ModelFixture.h"

using namespace gridtest;
using kavro_test::ReadFile;
using kavro_test::TinyModel;
using kavro_test::WriteFile;

namespace stack_file_test {

namespace {

// The northing is no float: floats of this size are 0.5 apart, so a float header holds 5212345
// instead of 5212345.25. A float stack therefore reads back only if the geometry check allows for
// that rounding, while a double one must match to the fraction.
constexpr double kXll = 3456789.5, kYll = 5212345.25, kCs = 25.0;
namespace fs = std::filesystem;

// 2 rows, 3 columns at UTM-like coordinates; levels 0..2 of cell (r, c)
// hold r * 100 + c * 10 + level + a fraction.
struct StackModel {
  TinyModel m{2, 3, "", kCs, kXll, kYll};
  Matrix3D stack = nullptr;
  // Highest level index, not the number of levels: 2 means levels 0, 1 and 2, hence three values
  // per cell and 18 in the whole stack.
  static constexpr int32_t kTop = 2;

  StackModel() {
    // Rows and columns count from 1 and levels from 0; the highest level comes before the row
    // count in the arguments.
    stack = m.object->matrix_3d(1, 2, 1, 3, kTop, 2);
    for (int32_t r = 1; r <= 2; ++r)
      for (int32_t c = 1; c <= 3; ++c)
        for (int32_t l = 0; l <= kTop; ++l) stack[r][c][l] = Value(r, c, l);
  }
  ~StackModel() { m.object->free_matrix_3d(stack, 1, 2); }
  // The values run from 110.125 to 232.125. Six significant digits hold each one and 0.125 is a
  // binary fraction, so text, float and double files all give back exactly the same number and the
  // tests can compare with EXPECT_EQ.
  static double Value(int32_t r, int32_t c, int32_t l) { return r * 100 + c * 10 + l + 0.125; }

  // Writes the model's own stack unless another is given, in which case top must be that stack's
  // highest level. The result is the code thrown, 0 if none.
  int Write(const std::string& name, bool ascii, bool doubles, bool netcdf = false, Matrix3D s = nullptr,
            int32_t top = kTop) {
    return CodeOf([&] { m.object->WriteStack(name, s ? s : stack, top, ascii, doubles, netcdf); });
  }
  // Reads a stack; the code thrown, 0 on success (then *top and *result are set).
  int Read(const std::string& name, int32_t* top = nullptr, Matrix3D* result = nullptr) {
    // Starts as null so that a stack left behind by ReadStack can be told from none. With a result
    // pointer the caller takes it over and must free it; otherwise it is freed here. After a
    // failed read *top is -1.
    Matrix3D s = nullptr;
    int32_t l = -1;
    const int code = CodeOf([&] { l = m.object->ReadStack(name, s, true); });
    if (top) *top = l;
    if (result)
      *result = s;
    else if (s)
      m.object->free_matrix_3d(s, 1, 2);
    return code;
  }
  // Searches everything logged since the model was built, so a text that an earlier call already
  // logged is found again. A test that expects the same entry twice has to search from a
  // remembered position.
  bool Logged(const std::string& text) const { return m.console.str().find(text) != std::string::npos; }
};

// Header and values form one run of numbers of the same width, so the twelve header numbers take
// 96 bytes as doubles and 48 as floats. In the float form the header is rounded too, including the
// level index.
std::string BinaryStack(bool doubles, const std::vector<double>& header, const std::vector<double>& values) {
  std::vector<double> all = header;
  all.insert(all.end(), values.begin(), values.end());
  if (doubles) return std::string(reinterpret_cast<const char*>(all.data()), all.size() * sizeof(double));
  std::vector<float> floats(all.begin(), all.end());
  return std::string(reinterpret_cast<const char*>(floats.data()), floats.size() * sizeof(float));
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// A stack of rows x cols cells and levels 0..top holding value(r, c, l).
template <class Value>
Matrix3D MakeStack(TinyModel& m, int32_t rows, int32_t cols, int32_t top, Value value) {
  // The caller owns the stack and must free it with the same row range, before the model goes.
  Matrix3D stack = m.object->matrix_3d(1, rows, 1, cols, top, rows);
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= cols; ++c)
      for (int32_t l = 0; l <= top; ++l) stack[r][c][l] = value(r, c, l);
  return stack;
}

// The twelve header numbers in file order: columns before rows, then corner, cell size, nodata,
// five statistics left at 0 and the highest level index. The parameters let a case spoil just the
// corner or the level index.
std::vector<double> Header(double xll = kXll, double top = 2) { return {3, 2, xll, kYll, kCs, N, 0, 0, 0, 0, 0, top}; }

}  // namespace

TEST(StackFile, AsciiDoubleAndFloatStacksReadBack) {
  StackModel s;
  // Installed before any file is touched, so that the check after the reads can tell whether the
  // handler is still in force.
  InstallInterruptHandler();
  ASSERT_EQ(s.Write("s.asc", true, false), 0) << s.m.console.str();
  ASSERT_EQ(s.Write("s.dbl", false, true), 0);
  ASSERT_EQ(s.Write("s.flt", false, false), 0);
  // the float file is half the double file apart from the header
  EXPECT_EQ(fs::file_size(s.m.dir / "s.dbl") - 96, 2 * (fs::file_size(s.m.dir / "s.flt") - 48));
  // 96 bytes of header and 2 * 3 * 3 values of 8 bytes make 240.
  EXPECT_EQ(fs::file_size(s.m.dir / "s.dbl"), 96u + 2 * 3 * 3 * 8);

  for (const char* name : {"s.asc", "s.dbl", "s.flt"}) {
    int32_t top = -1;
    Matrix3D read = nullptr;
    ASSERT_EQ(s.Read(name, &top, &read), 0) << name << s.m.console.str();
    EXPECT_EQ(top, 2) << name;
    for (int32_t r = 1; r <= 2; ++r)
      for (int32_t c = 1; c <= 3; ++c)
        for (int32_t l = 0; l <= 2; ++l) EXPECT_EQ(read[r][c][l], StackModel::Value(r, c, l)) << name;
    s.m.object->free_matrix_3d(read, 1, 2);
    EXPECT_TRUE(s.Logged("reading " + (s.m.dir / name) + " for test_module..."));
    // The last header number is the highest level index, kept by the model object after the read.
    EXPECT_EQ(s.m.object->header_[11], 2.0);
  }
  struct sigaction action {};
  // A null new action only queries the current one. The handler is process-wide, so it is removed
  // afterwards and later tests start without it.
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, &HandleInterruptSignal) << "reading leaves SIGINT as it found it";
  RemoveInterruptHandler();
}

TEST(StackFile, AsciiLayoutKeepsCoordinatesExact) {
  StackModel s;
  // Both the text and the double flag are set: text wins.
  ASSERT_EQ(s.Write("s.asc", true, true), 0);
  const std::string text = ReadFile(s.m.dir / "s.asc");
  // header values exactly, so that the stack passes the exact check when read again
  const std::string header =
      "stack_ncols\t3\nnrows\t2\nxll\t3456789.5\nyll\t5212345.25\ncs\t25\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\n"
      "sum\t0\naverage\t0\nnumlevels\t2\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  // one value per line, the levels of a cell together, "%lg"
  EXPECT_EQ(text.substr(header.size(), 40), "110.125\n111.125\n112.125\n120.125\n121.125\n");
  // Twelve header lines and one line for each of the 18 values.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12 + 18);
}

TEST(StackFile, AbsentRowsAreWrittenAsNodata) {
  StackModel s;
  // The row pointer is kept aside while the table holds null for row 2, and put back at the end so
  // that the destructor frees the complete stack.
  double* second = s.stack.Rows()[2];
  s.stack.Rows()[2] = nullptr;
  for (const char* name : {"a.asc", "a.dbl", "a.flt"}) {
    // The third character of the name picks the format: 'a' for text, 'd' for double, and 'f' sets
    // neither flag, which means float.
    const bool ascii = name[2] == 'a', doubles = name[2] == 'd';
    ASSERT_EQ(s.Write(name, ascii, doubles), 0) << name;
    Matrix3D read = nullptr;
    ASSERT_EQ(s.Read(name, nullptr, &read), 0) << name;
    EXPECT_EQ(read[1][2][1], StackModel::Value(1, 2, 1)) << name;
    for (int32_t c = 1; c <= 3; ++c)
      for (int32_t l = 0; l <= 2; ++l) EXPECT_EQ(read[2][c][l], N) << name;
    s.m.object->free_matrix_3d(read, 1, 2);
  }
  s.stack.Rows()[2] = second;
}

TEST(StackFile, GeometryMustMatchExactly) {
  TinyModel m(2, 3, "", 100.0, 1000.0, 2000.0);
  // a grid of this header would pass: the corner differs only in its fraction
  WriteFile(m.dir / "moved.dbl",
            BinaryStack(true, {3, 2, 1000.5, 2000, 100, N, 0, 0, 0, 0, 0, 2}, std::vector<double>(18, 1.0)));
  Matrix3D stack = nullptr;
  EXPECT_EQ(CodeOf([&] { m.object->ReadStack("moved.dbl", stack, true); }), 24);
  // A refused file leaves the caller's pointer null, so there is nothing to free.
  EXPECT_EQ(stack, nullptr);
  const std::string text = m.console.str();
  const std::string expected = (m.dir / "moved.dbl") + " has not the specified grid measures (in test_module)\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_NE(text.find("\n1000 1000.5\n2000 2000\n"), std::string::npos) << "model value first, then the file's";
}

// Code 22 stands for content that cannot be read, 24 for a sound file of another grid and 21 for a
// file that cannot be opened. Each entry must also say where reading stopped.
TEST(StackFile, MalformedFilesEndWithTheirCode) {
  const std::vector<double> values(18, 1.0);
  // Ends in "2\n", the level index and its line end. Cases that claim another number of levels cut
  // these two characters off and append their own.
  const std::string asciiHeader =
      "stack_ncols 3\nnrows 2\nxll 3456789.5\nyll 5212345.25\ncs 25\nnodata -9999\ncnt 0\nmin 0\nmax 0\nsum 0\n"
      "average 0\nnumlevels 2\n";
  struct Case {
    const char* what;
    std::string content;
    int code;
    std::string message;
  };
  // The position in a message follows from the values before the fault. After 16 good text values
  // the next is index 16: one row of 9 is full, 7 remain, which is column 3, level 1 of row 2. The
  // double file cut after 9 values and 5 bytes likewise fails in row 2. A text value needs at
  // least a digit and a separator, except the last, so 12000006 values take at least 24000011
  // bytes.
  const std::vector<Case> cases = {
      {"double row short", BinaryStack(true, Header(), values).substr(0, 96 + 9 * 8 + 5), 22,
       "error reading double stack %at row 2"},
      {"float row short", BinaryStack(false, Header(), values).substr(0, 48 + 4), 22,
       "error reading float stack %at row 1"},
      {"double stack longer than its header", BinaryStack(true, Header(), std::vector<double>(19, 1.0)), 22,
       "error reading double stack %: the header claims 2 rows of 3 columns of 3 levels (18 values, 240 bytes with "
       "the header), the file has 248 bytes"},
      {"header short", std::string(40, 'x'), 22, "error reading from %"},
      {"unknown format", std::string(200, 'x'), 22,
       "could not recognise file format (ascii, double or double) for stack %"},
      {"nodata other than -9999",
       BinaryStack(true, {3, 2, kXll, kYll, kCs, -9998, 0, 0, 0, 0, 0, 2}, values), 22,
       "could not recognise file format (ascii, double or double) for stack %"},
      {"ascii value missing", asciiHeader + Repeat("1\n", 16) + "x\n", 22,
       "error reading ascii stack %at row 2, column 3, level 1: \"x\" is no number"},
      {"ascii values end", asciiHeader + Repeat("1\n", 16), 22,
       "error reading ascii stack %at row 2, column 3, level 1: the values end before it"},
      {"ascii header cut", "stack_ncols 3\nnrows 2\nxll 3456789.5\n", 22, "error reading from %"},
      {"ascii more values", asciiHeader + Repeat("1\n", 19), 22, "more values than 2 rows of 3 columns of 3 levels"},
      {"negative level index", BinaryStack(true, Header(kXll, -1), {}), 22, "highest level index -1"},
      {"level index beyond all files", BinaryStack(true, Header(kXll, 1e12), values), 22, "highest level index 1e+12"},
      {"level index beyond the ascii file",
       asciiHeader.substr(0, asciiHeader.size() - 2) + "2000000\n" + Repeat("1\n", 18), 22,
       "error reading ascii stack %: the header claims 2 rows of 3 columns of 2000001 levels (12000006 values, at "
       "least 24000011 bytes), the file has "},
      // 10^9 values in 200 bytes: refused before 8 GB are allocated
      {"ascii claiming 10^9 values", [&] {
         // The header is 124 bytes long here, which leaves room for 38 two-byte values and gives
         // the 200 bytes the message names.
         std::string text = asciiHeader.substr(0, asciiHeader.size() - 2) + "166666666\n";
         return text + Repeat("1\n", static_cast<int>(200 - text.size()) / 2);
       }(), 22,
       "error reading ascii stack %: the header claims 2 rows of 3 columns of 166666667 levels (1000000002 values, at "
       "least 2000000003 bytes), the file has 200 bytes"},
      {"double stack claiming 10^9 values", BinaryStack(true, Header(kXll, 166666666), std::vector<double>(13, 1.0)),
       22, "error reading double stack %at row 1: the header claims 2 rows of 3 columns of 166666667 levels "
       "(1000000002 values, 8000000112 bytes with the header), the file has 200 bytes"},
      // (a float holds the level index exactly)
      {"float stack claiming 10^9 values", BinaryStack(false, Header(kXll, 166666656), std::vector<double>(38, 1.0)),
       22, "error reading float stack %at row 1: the header claims 2 rows of 3 columns of 166666657 levels "
       "(999999942 values, 3999999816 bytes with the header), the file has 200 bytes"},
      {"corner of another grid", BinaryStack(true, Header(0.0), values), 24, "has not the specified grid measures"},
      {"ascii nan", asciiHeader + Repeat("1\n", 7) + "nan\n" + Repeat("1\n", 10), 22,
       "error reading stack %: the value nan in row 1, column 3, level 1 is not a finite number"},
      {"double infinity", BinaryStack(true, Header(), [&] {
         std::vector<double> v = values;
         // Index 17 is the last of the 18 values: row 2, column 3, level 2.
         v[17] = -HUGE_VAL;
         return v;
       }()), 22, "error reading stack %: the value -inf in row 2, column 3, level 2 is not a finite number"},
  };
  for (const Case& c : cases) {
    // A new model for each case, so that its log cannot hold the message of an earlier one.
    StackModel s;
    WriteFile(s.m.dir / "bad.stk", c.content);
    EXPECT_EQ(s.Read("bad.stk"), c.code) << c.what << "\n" << s.m.console.str();
    std::string message = c.message;
    // The % in an expected message stands for the file's path, known only once the model has its
    // folder.
    if (const size_t at = message.find('%'); at != std::string::npos) message.replace(at, 1, s.m.dir / "bad.stk");
    EXPECT_TRUE(s.Logged(message)) << c.what << ": " << message << "\n" << s.m.console.str();
  }
  StackModel s;
  EXPECT_EQ(s.Read("absent.stk"), 21);
  EXPECT_TRUE(s.Logged("error opening " + (s.m.dir / "absent.stk")));
}

TEST(StackFile, LongHeaderWordsAreSkipped) {
  StackModel s;
  ASSERT_EQ(s.Write("s.asc", true, false), 0);
  std::string text = ReadFile(s.m.dir / "s.asc");
  // Only the keyword changes; its value 2 still follows, and the read must succeed with it.
  text.replace(text.find("nrows"), 5, std::string(300, 'n'));
  WriteFile(s.m.dir / "long.asc", text);
  int32_t top = -1;
  EXPECT_EQ(s.Read("long.asc", &top), 0) << s.m.console.str();
  EXPECT_EQ(top, 2);
}

TEST(StackFile, NetcdfStackIsOneRecordPerLevel) {
  StackModel s;
  // The netCDF flag overrides the text and double flags, and ".nc" is appended to the name, so no
  // file appears under the plain name.
  ASSERT_EQ(s.Write("soil_moist.asc", true, true, true), 0) << s.m.console.str();
  EXPECT_FALSE(fs::exists(s.m.dir / "soil_moist.asc"));
  ASSERT_TRUE(fs::exists(s.m.dir / "soil_moist.asc.nc"));
  for (int32_t l = 0; l <= 2; ++l) {
    Matrix grid = nullptr;
    ASSERT_EQ(CodeOf([&] {
                // The number after the variable in angle brackets picks the record, which here
                // equals the level.
                s.m.object->ReadGrid("soil_moist.asc.nc<soil>" + std::to_string(l), grid, 0, true, false, 0.0, false,
                                     true, 0, false);
              }),
              0)
        << s.m.console.str();
    for (int32_t r = 1; r <= 2; ++r)
      for (int32_t c = 1; c <= 3; ++c) EXPECT_EQ(grid[r][c], StackModel::Value(r, c, l));
    s.m.object->free_matrix(grid, 1, 2, 1, 3);
  }
  // written again in the run: three more records
  ASSERT_EQ(s.Write("soil_moist.asc", true, false, true), 0);
  // The second write must append to the file: its levels become records 3 to 5 behind 0 to 2.
  const kavro_test::CommandResult dump = kavro_test::RunCommand("ncdump -v t soil_moist.asc.nc", s.m.dir.path());
  EXPECT_NE(dump.output.find(" t = 0, 1, 2, 3, 4, 5 ;"), std::string::npos) << dump.output;
}

TEST(StackFile, WriteFailuresEndWithTheirCode) {
  StackModel s;
  EXPECT_EQ(s.Write("missing/s.asc", true, false), 26);
  EXPECT_TRUE(s.Logged("error opening " + (s.m.dir / "missing/s.asc")));
  EXPECT_EQ(s.Write("missing/s.dbl", false, true), 26);
  EXPECT_EQ(s.Write("missing/s.asc", true, false, true), 26);
  EXPECT_TRUE(s.Logged("error creating " + (s.m.dir / "missing/s.asc.nc") + " for writing in netCDF: "));
  // a full disk (a full device in the test's folder): the entry gives the system's reason
  const std::string full = s.m.dir / "full";
  // An empty result means the device was made; otherwise the checks on a full disk are passed
  // over.
  if (kavro_test::MakeDeviceNode(full, kavro_test::DeviceNode::kFullDevice).empty()) {
    const std::string reason = "write error " + full + " ! (No space left on device)";
    EXPECT_EQ(s.Write(full, true, false), 18);
    EXPECT_TRUE(s.Logged(reason));
    for (const bool doubles : {true, false}) {
      // The text write has already logged the same reason, so the search starts where the log
      // ended before this write.
      const size_t before = s.m.console.str().size();
      EXPECT_EQ(s.Write(full, false, doubles), 18) << doubles;
      EXPECT_NE(s.m.console.str().find(reason, before), std::string::npos) << doubles;
    }
  }
}

TEST(StackFile, FloatStacksOfGeographicGridsReadBack) {
  // neither the corner nor the cell size is a float; the file holds them rounded
  TinyModel m(2, 3, "", 1.0 / 1200.0, 8.123456789, 47.987654321);
  // A single level, 0. The values are never compared; the test is about the header passing the
  // geometry check.
  Matrix3D stack = m.object->matrix_3d(1, 2, 1, 3, 0, 2);
  m.object->WriteStack("geo.flt", stack, 0, false, false, false);
  Matrix3D read = nullptr;
  EXPECT_EQ(CodeOf([&] { m.object->ReadStack("geo.flt", read, true); }), 0) << m.console.str();
  m.object->free_matrix_3d(read, 1, 2);
  m.object->free_matrix_3d(stack, 1, 2);
}

TEST(StackFile, BinaryStacksAreReadInTheRowBand) {
  StackModel s;
  ASSERT_EQ(s.Write("band.dbl", false, true), 0);
  s.m.object->SetRowBand(2, 2);
  Matrix3D read = nullptr;
  // ReadStack is called directly because the helper passes true as the last argument and frees
  // rows 1 to 2. Here only row 2 is held: row 1 stays null, and the free below covers the band
  // alone.
  ASSERT_EQ(CodeOf([&] { s.m.object->ReadStack("band.dbl", read, false); }), 0) << s.m.console.str();
  EXPECT_EQ(read[1], nullptr);
  EXPECT_EQ(read[2][3][2], StackModel::Value(2, 3, 2));
  s.m.object->free_matrix_3d(read, 2, 2);
}

// A stack of many rows (several system calls) reads back level by level in
// both binary forms, at any thread count.
TEST(StackFile, StacksOfManyRowsReadBack) {
  const int32_t rows = 2100, cols = 3, top = 2;
  TinyModel m(rows, cols, "", kCs, kXll, kYll);
  Matrix3D stack =
      MakeStack(m, rows, cols, top, [](int32_t r, int32_t c, int32_t l) { return r * 0.001 + c * 10 + l * 100 + 0.125; });
  // Stays in force for all passes; under a higher threshold loops this short might not be split,
  // and the thread counts would then make no difference.
  const ScopedParallelThreshold forkEveryLoop(1);
  for (const bool doubles : {true, false})
    for (const int threads : {1, 8}) {
      kavro_test::ScopedThreadCount count(threads);
      ASSERT_EQ(CodeOf([&] { m.object->WriteStack("many.stk", stack, top, false, doubles, false); }), 0);
      Matrix3D back = nullptr;
      int32_t levels = -1;
      ASSERT_EQ(CodeOf([&] { levels = m.object->ReadStack("many.stk", back, true); }), 0) << m.console.str();
      ASSERT_EQ(levels, top);
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = 1; c <= cols; ++c)
          for (int32_t l = 0; l <= top; ++l) {
            const double v = stack[r][c][l];
            // r * 0.001 is rarely an exact float, so the float file is expected to give the value
            // rounded to float and widened again.
            ASSERT_EQ(back[r][c][l], doubles ? v : static_cast<double>(static_cast<float>(v)))
                << r << " " << c << " " << l << " at " << threads;
          }
      m.object->free_matrix_3d(back, 1, rows);
    }
  m.object->free_matrix_3d(stack, 1, rows);
}

// Text stacks are formatted by the threads: the same bytes at any thread
// count, one "%g" value a line, an absent row as nodata.
TEST(StackFile, AsciiStacksAreTheSameTextAtAnyThreadCount) {
  const int32_t rows = 300, cols = 7, top = 3;
  TinyModel m(rows, cols, "", kCs, kXll, kYll);
  Matrix3D stack = MakeStack(m, rows, cols, top, [](int32_t r, int32_t c, int32_t l) {
    // Gives lines of different lengths: "0.25" in every fifth row, "17.001" at row 1, column 1,
    // level 0, and "-104983" at level 3 there. A thread's place in the text thus cannot follow
    // from its row number alone.
    return r % 5 == 0 ? 0.25 : r * 1.0e-3 + c * 17.0 - l * 3.5e4;
  });
  double* absent = stack.Rows()[17];
  stack.Rows()[17] = nullptr;
  std::string expected;
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= cols; ++c)
      for (int32_t l = 0; l <= top; ++l) {
        char value[32];
        // Row 17 has no memory while its pointer is null; the condition keeps the stack from being
        // indexed there.
        std::snprintf(value, sizeof value, "%g\n", r == 17 ? N : stack[r][c][l]);
        expected += value;
      }
  const ScopedParallelThreshold forkEveryLoop(1);
  for (const int threads : {1, 3, 8}) {
    kavro_test::ScopedThreadCount count(threads);
    ASSERT_EQ(CodeOf([&] { m.object->WriteStack("text.asc", stack, top, true, true, false); }), 0) << m.console.str();
    const std::string text = ReadFile(m.dir / "text.asc");
    const size_t values = text.find("numlevels\t3\n");
    ASSERT_NE(values, std::string::npos);
    // The 12 skipped characters are the "numlevels" line itself. Comparing inside EXPECT_TRUE
    // makes a mismatch report the thread count instead of printing 8400 lines twice.
    EXPECT_TRUE(text.substr(values + 12) == expected) << "at " << threads << " threads";
  }
  stack.Rows()[17] = absent;
  m.object->free_matrix_3d(stack, 1, rows);
}

}  // namespace stack_file_test
