/*
 * Checks how ReadGrid takes ASCII, double and float grids: recognising the format, checking header
 * and geometry, waiting for a file, filling holes and refusing bad values. A test writes a small
 * file into the tiny model's folder, reads it through Read and compares the code, the matrix and
 * the console text. Matrices that were read go back through Free, which needs the model still
 * alive. Tests that fill holes also register a zone grid where the domain matters, and change the
 * working directory so that the text log lands in the test's folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <thread>

#include "GridFileHelpers.h"
#include "core/Parallel.h"
#include "core/SignalHandling.h"
#include "support/ModelFixture.h"

using namespace gridtest;
using kavro_test::ReadFile;
using kavro_test::TinyModel;
using kavro_test::WriteFile;

namespace {

// These numbers are whole and below 2^24, so they stay exact when BinaryGrid narrows its header to
// float.
constexpr double kXll = 3500000.0, kYll = 5200000.0, kCs = 100.0;

// Reads name into a fresh whole-grid matrix; returns the code thrown, 0 on success.
int Read(TinyModel& m, const std::string& name, Matrix& grid, int32_t fillCode = 0, double defaultValue = 0.0,
         bool reportHoles = true) {
  // Starting from null makes ReadGrid allocate, and lets a test see that a failed read has left
  // the pointer null.
  grid = nullptr;
  return CodeOf(
      [&] { m.object->ReadGrid(name, grid, fillCode, true, true, defaultValue, reportHoles, true, 0, false); });
}

// Accepts a null grid, so it can follow a failed read. Resetting the pointer keeps a second call
// harmless. The bounds are those of a whole-grid matrix; a band needs its own call to free_matrix.
void Free(TinyModel& m, Matrix& grid) {
  if (grid) m.object->free_matrix(grid, 1, m.object->Geometry().nrows, 1, m.object->Geometry().ncols);
  grid = nullptr;
}

// Registers zones under index 1 over all rows. In the tests that use it, cells holding nodata here
// lie outside the domain and are not filled as holes.
void RegisterZones(TinyModel& m, Matrix zones) {
  m.object->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "zonegrid", 0, 1, m.object->Geometry().nrows);
}

}  // namespace

// The same six values go through all three formats. Each has an exact float form, so even the
// float file must give back equal doubles.
TEST(GridRead, ReadsAsciiDoubleAndFloatGrids) {
  TinyModel m(2, 3);
  // Installed before the first read, so that the check at the end can tell whether reading put
  // this handler back.
  InstallInterruptHandler();
  const std::vector<double> values = {1.5, -2.25, 3, N, 1e6, 0.125};
  WriteFile(m.dir / "a.asc", AsciiHeader(3, 2, kXll, kYll, kCs, N) + AsciiValues(3, values));
  WriteFile(m.dir / "d.bin", BinaryGrid(true, 3, 2, kXll, kYll, kCs, N, values));
  WriteFile(m.dir / "f.bin", BinaryGrid(false, 3, 2, kXll, kYll, kCs, N, values));
  for (const char* name : {"a.asc", "d.bin", "f.bin"}) {
    Matrix grid = nullptr;
    ASSERT_EQ(Read(m, name, grid), 0) << name << m.console.str();
    EXPECT_EQ(Flatten(*m.object, grid), values) << name;
    // The header keeps the file's order: position 0 is the number of columns, position 3 the lower
    // y corner.
    EXPECT_EQ(m.object->header_[0], 3.0);
    EXPECT_EQ(m.object->header_[3], kYll);
    Free(m, grid);
    // relative names are looked up in the initial-state directory
    EXPECT_NE(m.console.str().find("reading " + (m.dir / name) + " for test_module..."), std::string::npos);
  }
  // A null new action makes sigaction only report the current handler, without changing it.
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, &HandleInterruptSignal) << "reading leaves SIGINT as it found it";
  RemoveInterruptHandler();
}

// The first key word is over 3 MB long and the sixth has 70000 characters, so a reader with a
// fixed word buffer would fail here. The numbers behind them must still be found.
TEST(GridRead, HeaderWordsOfAnyLengthAreSkipped) {
  TinyModel m(1, 2);
  const std::string longWord = "ncol" + std::string(3 << 20, 's');
  WriteFile(m.dir / "w.asc", longWord + " 2\nnrows 1\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\n" +
                                 std::string(70000, 'n') + " -9999\n4 5\n");
  Matrix grid = nullptr;
  ASSERT_EQ(Read(m, "w.asc", grid), 0) << m.console.str();
  EXPECT_EQ(Flatten(*m.object, grid), (std::vector<double>{4, 5}));
  Free(m, grid);
}

TEST(GridRead, MalformedFilesEndWithTheirCode) {
  const std::vector<double> six = {1, 2, 3, 4, 5, 6};
  const std::string header = AsciiHeader(3, 2, kXll, kYll, kCs, N);
  std::vector<double> raw = {1.0, 2.0, 3.0};
  // The 24 bytes of three doubles, which follow a valid ASCII header in one of the cases below.
  const std::string rawBytes(reinterpret_cast<const char*>(raw.data()), 24);
  // The message is a part of the console text, not all of it. In this table 22 stands for content
  // that cannot be read, 24 for a readable header that does not match the model, and 50 for a
  // netCDF name without its variable.
  struct Case {
    const char* what;
    std::string content;
    int code;
    std::string message;
  };
  // The sizes in the messages follow from twelve header numbers plus the values. Five doubles make
  // (12 + 5) * 8 = 136 bytes where 144 are due; two floats make (12 + 2) * 4 = 56 where 72 are
  // due. A float header cut at 36 bytes holds nine numbers, so the tenth is the one reported.
  // Where both the header and the values would be wrong, as with the four-column grid, the
  // expected code shows which check comes first.
  const Case cases[] = {
      {"values missing", header + "1 2 3\n4 5\n", 22, "in ASCII-Format in row 2, col 3: the values end before it"},
      {"text among the values", header + "1 2 x\n4 5 6\n", 22, "in ASCII-Format in row 1, col 3: \"x\" is no number"},
      {"value glued to text", header + "1 2 3abc\n4 5 6\n", 22,
       "in ASCII-Format in row 1, col 3: \"3abc\" is no number"},
      {"hexadecimal", header + "1 2 3\n4 0x4B0 6\n", 22, "in ASCII-Format in row 2, col 2: \"0x4B0\" is no number"},
      {"decimal comma", header + "1 1200,5 3\n4 5 6\n", 22,
       "in ASCII-Format in row 1, col 2: \"1200,5\" is no number"},
      {"binary after an ascii header", header + rawBytes, 22, "in ASCII-Format in row 1, col 1"},
      {"more values than the header says", header + "1 2 3 4\n5 6 7 8\n", 22, "more values than 2 rows of 3 columns"},
      {"header cut short", "ncols 3\nnrows 2\nxllcorner 3500000\n", 22, "error reading ascii value #4 from "},
      {"header word without number", "ncols 3\nnrows", 22, "error reading ascii value #2 from "},
      {"header value not a number", "ncols three\nnrows 2\n", 22, "error reading ascii value #1 from "},
      // a header short of a line takes the first value for a key word: the line is named, not a row at the end
      {"header without its nodata line", "ncols 3\nnrows 2\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\n"
       "1 2 3\n4 5 6\n", 22,
       "bad.grd: the header has no NODATA_value line (the number \"1\" stands where the key word of header line 6 "
       "belongs)"},
      {"header without its x line", "NCOLS 3\nNROWS 2\nYLLCORNER 5200000\nCELLSIZE 100\nNODATA_VALUE -9999\n"
       "1 2 3\n4 5 6\n", 22, "the header has no xllcorner line (the number \"1\" stands where the key word of header line 6"},
      {"header of other words without a line", "ncols 3\nb 2\nc 3500000\nd 5200000\ne 100\n7 2 3\n4 5 6\n", 22,
       "bad.grd: the header holds fewer than its 6 lines: the number \"7\" stands where the key word of header line 6"},
      {"header number longer than any block", "ncols 3" + std::string(2 << 20, '0') + "\n", 22,
       "error reading ascii value #1 from "},
      {"header lies about the columns", AsciiHeader(4, 2, kXll, kYll, kCs, N) + "1 2 3 4\n5 6 7 8\n", 24,
       "has not the specified grid measures (in test_module)!"},
      {"header claims a huge grid", AsciiHeader(1000000000, 1000000000, kXll, kYll, kCs, N), 24,
       "has not the specified"},
      {"negative rows", AsciiHeader(3, -2, kXll, kYll, kCs, N), 24, "has not the specified"},
      {"nan cell size", "ncols 3\nnrows 2\nxllcorner 3500000\nyllcorner 5200000\ncellsize nan\nnodata -9999\n", 24,
       "has not the specified"},
      {"nan nodata", "ncols 3\nnrows 2\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nnodata nan\n", 24,
       "has not the specified"},
      {"mixed-case keyword", "Ncols 3\nnrows 2\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nnodata -9999\n", 22,
       "could not recognise file format (neither ascii, nor single, double, or GIF) for "},
      {"text in a binary file", std::string(200, 't'), 22, "could not recognise file format"},
      {"empty file", "", 22, "could not recognise file format"},
      {"short file", "abc", 22, "could not recognise file format"},
      {"double grid shorter than its header", BinaryGrid(true, 3, 2, kXll, kYll, kCs, N, {1, 2, 3, 4, 5}), 22,
       ": the header claims 2 rows of 3 columns (6 values, 144 bytes with the header), the file has 136 bytes"},
      {"float grid shorter than its header", BinaryGrid(false, 3, 2, kXll, kYll, kCs, N, {1, 2}), 22,
       ": the header claims 2 rows of 3 columns (6 values, 72 bytes with the header), the file has 56 bytes"},
      {"double grid longer than its header", BinaryGrid(true, 3, 2, kXll, kYll, kCs, N, {1, 2, 3, 4, 5, 6, 7}), 22,
       ": the header claims 2 rows of 3 columns (6 values, 144 bytes with the header), the file has 152 bytes"},
      {"double header cut", BinaryGrid(true, 3, 2, kXll, kYll, kCs, N, {}).substr(0, 60), 22,
       "error reading double value from the header of "},
      {"float header cut", BinaryGrid(false, 3, 2, kXll, kYll, kCs, N, {}).substr(0, 36), 22,
       "error reading double value #10 from the header of "},
      {"binary nodata other than -9999", BinaryGrid(true, 3, 2, kXll, kYll, kCs, -9998, six), 22,
       "could not recognise file format"},
      {"binary of another corner", BinaryGrid(true, 3, 2, 0, kYll, kCs, N, six), 24, "has not the specified"},
      {"netCDF without a variable", std::string("\x89HDF\r\n\x1a\n", 8) + std::string(64, '\0'), 50,
       "Give netcdf input files as filename<varname>timestep."},
      {"GIF without a georeference", "GIF89a" + std::string(64, '\0'), 22, "error reading GIF "},
      // nodata marks a missing value; anything not finite would spread into every sum
      {"nan among ascii values", header + "1 2 3\n4 nan 6\n", 22, ": the value nan in row 2, column 2 is not a finite"},
      {"infinity among ascii values", header + "1 2 -inf\n4 5 6\n", 22, ": the value -inf in row 1, column 3 is not a"},
      {"nan in a double grid", BinaryGrid(true, 3, 2, kXll, kYll, kCs, N, {1, 2, 3, 4, 5, std::nan("")}), 22,
       "in row 2, column 3 is not a finite number"},
      {"infinity in a float grid", BinaryGrid(false, 3, 2, kXll, kYll, kCs, N, {1, HUGE_VAL, 3, 4, 5, 6}), 22,
       ": the value inf in row 1, column 2 is not a finite number"},
  };
  for (const Case& c : cases) {
    // A new model for each case gives an empty console, so a message cannot come from the case
    // before.
    TinyModel m(2, 3);
    WriteFile(m.dir / "bad.grd", c.content);
    Matrix grid = nullptr;
    EXPECT_EQ(Read(m, "bad.grd", grid), c.code) << c.what;
    // The printed console text is cut to 2000 characters, as one case has a header number of 2 MB.
    EXPECT_NE(m.console.str().find(c.message), std::string::npos) << c.what << "\n" << m.console.str().substr(0, 2000);
    // a failed read frees what it allocated and leaves the pointer as it was
    EXPECT_EQ(grid, nullptr) << c.what;
    Free(m, grid);
  }
  // A directory can exist under the name of a grid, so this must end as unreadable content (22)
  // and not as a file that cannot be opened (21).
  TinyModel m(2, 3);
  std::filesystem::create_directory(m.dir / "folder.asc");
  Matrix grid = nullptr;
  EXPECT_EQ(Read(m, "folder.asc", grid), 22) << "a directory is no grid";
}

// A damaged header of a grid the size of the model must not make the reader
// allocate (and touch) 8 GB before it finds the values missing.
TEST(GridRead, HeaderClaimingMoreThanTheFileHoldsIsRefusedBeforeAllocating) {
  // A thousand million values: 8000000096 bytes as doubles with the 96-byte header, 4000000048 as
  // floats with 48. In ASCII a value needs at least one character and a separator between
  // neighbours, which gives 2 * 10^9 - 1 bytes.
  constexpr int kRows = 25000, kCols = 40000;
  // Brings the content to exactly 200 bytes by repeating its last byte. The binary cases already
  // have that size: (12 + 13) * 8 and (12 + 38) * 4. Only the ASCII text grows, by line ends that
  // add no values.
  const auto padded = [](std::string bytes) {
    bytes.resize(200, bytes.empty() ? ' ' : bytes.back());
    return bytes;
  };
  struct Case {
    const char* what;
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"ascii", padded(AsciiHeader(kCols, kRows, kXll, kYll, kCs, N) + "1 2 3 4 5 6\n"),
       "error reading ascii grid %: the header claims 25000 rows of 40000 columns (1000000000 values, at least "
       "1999999999 bytes), the file has 200 bytes"},
      {"double", padded(BinaryGrid(true, kCols, kRows, kXll, kYll, kCs, N, std::vector<double>(13, 1.0))),
       "error reading double grid %: the header claims 25000 rows of 40000 columns (1000000000 values, 8000000096 "
       "bytes with the header), the file has 200 bytes"},
      {"float", padded(BinaryGrid(false, kCols, kRows, kXll, kYll, kCs, N, std::vector<double>(38, 1.0))),
       "error reading double grid %: the header claims 25000 rows of 40000 columns (1000000000 values, 4000000048 "
       "bytes with the header), the file has 200 bytes"},
  };
  for (const Case& c : cases) {
    // The model has the size the header claims. With a smaller one the geometry check would end
    // the read with 24 and the size check would not be reached.
    TinyModel m(kRows, kCols);
    ASSERT_EQ(c.content.size(), 200u) << c.what;
    WriteFile(m.dir / "zones.grd", c.content);
    Matrix grid = nullptr;
    EXPECT_EQ(Read(m, "zones.grd", grid), 22) << c.what;
    std::string message = c.message;
    // The path is known only once the model has made its folder, so % holds its place in the
    // table.
    message.replace(message.find('%'), 1, m.dir / "zones.grd");
    EXPECT_NE(m.console.str().find(message), std::string::npos) << c.what << "\n" << m.console.str();
    EXPECT_EQ(grid, nullptr) << c.what;
  }
}

// Both reads use the same object, because the point is what the first leaves in header_. The
// second file is far shorter than a binary header, so it must not be judged by numbers left over
// from the grid before.
TEST(GridRead, ShortFileAfterABinaryGridIsNotTakenAsBinary) {
  TinyModel m(2, 3);
  WriteFile(m.dir / "d.bin", BinaryGrid(true, 3, 2, kXll, kYll, kCs, N, {1, 2, 3, 4, 5, 6}));
  WriteFile(m.dir / "tiny.gif", "GIF89a\x01\x00\x01\x00");
  Matrix grid = nullptr;
  ASSERT_EQ(Read(m, "d.bin", grid), 0);
  Free(m, grid);
  // the header still holds -9999 at position 6 from the grid before
  EXPECT_EQ(Read(m, "tiny.gif", grid), 22);
  EXPECT_EQ(m.console.str().find("error reading double value"), std::string::npos) << m.console.str();
}

TEST(GridRead, GeometryCheck) {
  struct Case {
    double xll, cellSize, nodata;
    int code;
  };
  // the model's corner is 3500000.2; the file's is compared by its whole part
  const Case cases[] = {
      {3500000.7, kCs, N, 0},      {3500001.0, kCs, N, 24},     {3500000.2, 100.0000001, N, 24},
      {3500000.2, kCs, -99999, 0}, {3500000.2, kCs, -9998, 24},
  };
  for (const Case& c : cases) {
    TinyModel m(1, 2, "", kCs, 3500000.2, kYll);
    WriteFile(m.dir / "g.asc", AsciiHeader(2, 1, c.xll, kYll, c.cellSize, c.nodata) + "1 2\n");
    Matrix grid = nullptr;
    EXPECT_EQ(Read(m, "g.asc", grid), c.code) << c.xll << " " << c.cellSize << " " << c.nodata;
    Free(m, grid);
  }
}

TEST(GridRead, GeometryMessageShowsModelThenFile) {
  TinyModel m(2, 3);
  // Longer than 35 characters, so that the message has to shorten it to its end.
  m.store[1].fileName = "a/very/long/directory/name/for/the/zone/grid/zones.asc";
  // Only the column count is at fault: the added half leaves the whole part of the corner alone.
  // The file has no values at all, so code 24 also shows that the geometry is checked before they
  // are read.
  WriteFile(m.dir / "g.asc", AsciiHeader(4, 2, kXll + 0.5, kYll, kCs, N));
  Matrix grid = nullptr;
  ASSERT_EQ(Read(m, "g.asc", grid), 24);
  const std::string path = m.dir / "g.asc";
  // Repeats the message's own shortening, which keeps the last 35 characters of a name.
  const auto tail = [](const std::string& s) { return s.size() > 35 ? s.substr(s.size() - 35) : s; };
  // After the names come pairs of model and file value: columns, rows, x corner, y corner, cell
  // size and nodata. The corners differ by 0.5 but look alike, as six significant digits turn both
  // into 3.5e+06.
  const std::string expected = path + " has not the specified grid measures (in test_module)!\n" +
                               tail(m.store[1].fileName) + " " + tail(path) + "\n3 4\n2 2\n3.5e+06 3.5e+06\n" +
                               "5.2e+06 5.2e+06\n100 100\n-9999 -9999\n";
  EXPECT_NE(m.console.str().find(expected), std::string::npos) << m.console.str();
}

// The count runs from 5 down to 1 with 200 ms announced each time, so this test takes about a
// second. Only after that does the final message appear and the read end with 21.
TEST(GridRead, MissingFileIsRetriedFiveTimes) {
  TinyModel m(1, 1);
  Matrix grid = nullptr;
  EXPECT_EQ(Read(m, "absent.asc", grid), 21);
  const std::string console = m.console.str();
  const std::string path = m.dir / "absent.asc";
  for (int left = 5; left >= 1; --left)
    EXPECT_NE(console.find("error opening " + path +
                           ". Will try again in 200 ms... (retriesleft = " + std::to_string(left) + ")"),
              std::string::npos)
        << left;
  EXPECT_NE(console.find("still error opening " + path + " - no retry."), std::string::npos);
}

TEST(GridRead, FileCreatedDuringTheRetriesIsRead) {
  TinyModel m(1, 1);
  // written once the first attempt has failed, not after a fixed pause: a
  // busy machine may start the reader late
  std::thread late([&] {
    // Polls the diagnostics for the first failed attempt, for at most 3000 * 10 ms = 30 s, so the
    // thread ends even if that entry never comes.
    for (int i = 0; i < 3000 && ReadFile(m.dir / "diag.xml").find("retriesleft = 5") == std::string::npos;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    WriteFile(m.dir / "late.tmp", AsciiHeader(1, 1, kXll, kYll, kCs, N) + "42\n");
    // The file is written under another name and renamed when complete; otherwise the reader could
    // open it half written.
    std::filesystem::rename(m.dir / "late.tmp", m.dir / "late.asc");
  });
  Matrix grid = nullptr;
  const int code = Read(m, "late.asc", grid);
  // Joined before any ASSERT, since a failing ASSERT returns from the test and destroying a thread
  // that is still joinable ends the process.
  late.join();
  ASSERT_EQ(code, 0);
  EXPECT_EQ(grid[1][1], 42.0);
  EXPECT_NE(m.console.str().find("(retriesleft = 5)"), std::string::npos);
  Free(m, grid);
}

TEST(GridRead, BandModeReadsTheBandOfBinaryGrids) {
  TinyModel m(4, 2);
  const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8};
  WriteFile(m.dir / "g.bin", BinaryGrid(false, 2, 4, kXll, kYll, kCs, N, values));
  // Rows 2 and 3 of four: the band has a neighbouring row on both sides for the halo to take in.
  m.object->SetRowBand(2, 3);
  for (bool halo : {false, true}) {
    Matrix grid = nullptr;
    // Called directly because Read always asks for the whole grid; here the eighth argument is
    // false and the last one selects the halo.
    m.object->ReadGrid("g.bin", grid, 0, true, false, 0.0, false, false, 0, halo);
    const int first = halo ? 1 : 2, last = halo ? 4 : 3;
    // Without the halo row 1 is not allocated and its row pointer stays null, so touching it would
    // crash. With the halo rows 1 to 4 are there.
    EXPECT_EQ(grid[1] != nullptr, halo);
    for (int r = first; r <= last; ++r) {
      // Row numbers stay those of the whole grid: row 2 is found at grid[2] and holds values[2]
      // and values[3], that is 3 and 4.
      EXPECT_EQ(grid[r][1], values[static_cast<size_t>((r - 1) * 2)]);
      EXPECT_EQ(grid[r][2], values[static_cast<size_t>((r - 1) * 2 + 1)]);
    }
    // A band matrix must be freed with the rows it was allocated with, so Free, which assumes all
    // rows, does not fit.
    m.object->free_matrix(grid, first, last, 1, 2);
  }
}

// With the fourth argument false ReadGrid allocates nothing and writes into the matrix it is
// given. Free then sets grid to null, and the same call has to end with 22.
TEST(GridRead, ExistingMatrixIsOverwrittenAndANullOneRefused) {
  TinyModel m(1, 2);
  WriteFile(m.dir / "g.asc", AsciiHeader(2, 1, kXll, kYll, kCs, N) + "7 8\n");
  Matrix grid = MakeGrid(*m.object, {0, 0});
  m.object->ReadGrid("g.asc", grid, 0, false, false, 0.0, false, true, 0, false);
  EXPECT_EQ(Flatten(*m.object, grid), (std::vector<double>{7, 8}));
  Free(m, grid);
  EXPECT_EQ(CodeOf([&] { m.object->ReadGrid("g.asc", grid, 0, false, false, 0.0, false, true, 0, false); }), 22);
  EXPECT_NE(m.console.str().find(" no memory allocated (pointer given to function is NULL)"), std::string::npos);
}

// ------------------------------------------------------------- hole filling

TEST(GridRead, FillCodeTwoPutsTheDefaultIntoHolesInsideTheDomain) {
  TinyModel m(2, 3);
  // Declared after the model and so destroyed before it: the old working directory is back by the
  // time the model goes away.
  WorkingDirectory here(m.dir.path());
  // Five cells belong to the domain; the last one, at row 2, column 3, does not.
  Matrix zones = MakeGrid(*m.object, {1, 1, 1, 1, 1, N});
  RegisterZones(m, zones);
  // Holes at row 1, column 1 and row 2, column 2 are inside the domain and get 0.5. The 7 lies
  // outside, so it is not counted among the two replacements.
  WriteFile(m.dir / "g.asc", AsciiHeader(3, 2, kXll, kYll, kCs, N) + AsciiValues(3, {N, 2, 3, 4, N, 7}));
  Matrix grid = nullptr;
  ASSERT_EQ(Read(m, "g.asc", grid, 2, 0.5), 0) << m.console.str();
  // the cell outside the domain becomes nodata once holes were filled
  EXPECT_EQ(Flatten(*m.object, grid), (std::vector<double>{0.5, 2, 3, 4, 0.5, N}));
  const std::string path = m.dir / "g.asc";
  EXPECT_NE(m.console.str().find("In " + path + ": 2 nodata values replaced!"), std::string::npos);
  EXPECT_NE(m.console.str().find("... " + path + " checking nodata values and replace"), std::string::npos);
  EXPECT_NE(ReadFile(m.dir / "modell_0.log").find("in " + path + ": 2 nodata values replaced!\n\n"), std::string::npos);
  Free(m, grid);

  // without holes the grid keeps its values, outside the domain too
  WriteFile(m.dir / "full.asc", AsciiHeader(3, 2, kXll, kYll, kCs, N) + AsciiValues(3, {1, 2, 3, 4, 5, 7}));
  ASSERT_EQ(Read(m, "full.asc", grid, 2, 0.5), 0);
  EXPECT_EQ(Flatten(*m.object, grid), (std::vector<double>{1, 2, 3, 4, 5, 7}));
  Free(m, grid);
  Free(m, zones);
}

TEST(GridRead, FillCodeOneTakesTheNearestValueOfTheSearchOrder) {
  TinyModel m(7, 7);
  WorkingDirectory here(m.dir.path());
  // Index (row - 1) * 7 + column - 1 gives 3 * 7 + 3 = 24 for row 4, column 4. All other cells are
  // nodata in both grids, so the two values set below are the only ones the search can find.
  std::vector<double> zoneValues(49, N), values(49, N);
  zoneValues[3 * 7 + 3] = 1;  // only the hole at row 4, column 4 is inside
  values[0 * 7 + 3] = 1.0;    // north, three rows up
  values[3 * 7 + 1] = 2.0;    // west, two columns away: found first
  Matrix zones = MakeGrid(*m.object, zoneValues);
  RegisterZones(m, zones);
  WriteFile(m.dir / "g.asc", AsciiHeader(7, 7, kXll, kYll, kCs, N) + AsciiValues(7, values));
  Matrix grid = nullptr;
  ASSERT_EQ(Read(m, "g.asc", grid, 1), 0) << m.console.str();
  EXPECT_EQ(grid[4][4], 2.0);
  // This cell held the 1.0 from the file; once a hole was filled, cells outside the domain are set
  // to nodata.
  EXPECT_EQ(grid[1][4], N) << "outside the domain";
  const std::string path = m.dir / "g.asc";
  EXPECT_NE(m.console.str().find("y: 4 x: 4in " + path + ": -9999 replaced by 2"), std::string::npos);
  EXPECT_NE(ReadFile(m.dir / "modell_0.log").find("y: 4 x: 4  in " + path + " -9999.000000 replaced by 2.000000!\n"),
            std::string::npos);
  Free(m, grid);
  Free(m, zones);
}

// Column 2 takes the 5 at its left and column 3 the 8 at its right, each one column away. If a
// filled cell counted as a source, column 3 would have a second neighbour, the new 5 in column 2,
// and the result would depend on the order of filling.
TEST(GridRead, FilledHolesNeverFeedOtherHoles) {
  TinyModel m(1, 4);
  WorkingDirectory here(m.dir.path());
  WriteFile(m.dir / "g.asc", AsciiHeader(4, 1, kXll, kYll, kCs, N) + "5 -9999 -9999 8\n");
  Matrix grid = nullptr;
  ASSERT_EQ(Read(m, "g.asc", grid, 1), 0);
  EXPECT_EQ(Flatten(*m.object, grid), (std::vector<double>{5, 5, 8, 8}));
  Free(m, grid);
}

TEST(GridRead, HoleWithoutValueWithinTenCellsIsFatal) {
  TinyModel m(1, 13);
  WorkingDirectory here(m.dir.path());
  // The only value is in column 13, twelve columns from the hole in column 1 and so beyond the
  // reach of ten. Column 3 is exactly ten away and can still be filled; column 2, at eleven,
  // cannot.
  std::vector<double> values(13, N);
  values[12] = 3.0;
  WriteFile(m.dir / "g.asc", AsciiHeader(13, 1, kXll, kYll, kCs, N) + AsciiValues(13, values));
  Matrix grid = nullptr;
  EXPECT_EQ(Read(m, "g.asc", grid, 1), 25);
  const std::string path = m.dir / "g.asc";
  EXPECT_NE(m.console.str().find("In " + path + " is a too big hole at x/y = 1/1!"), std::string::npos);
  EXPECT_NE(ReadFile(m.dir / "modell_0.log").find("In " + path + " is a too big hole at x/y = 1/1\n!\n"),
            std::string::npos);
  Free(m, grid);
  // without the hole report a neighbour still fills a hole; the default goes where none is near
  ASSERT_EQ(Read(m, "g.asc", grid, 1, 0.25, false), 0);
  EXPECT_EQ(grid[1][1], 0.25);
  EXPECT_EQ(grid[1][2], 0.25);
  EXPECT_EQ(grid[1][3], 3.0);
  EXPECT_EQ(grid[1][12], 3.0);
  Free(m, grid);
}

// The file marks its holes with -99999 while the model uses -9999. The cell must be seen as a hole
// all the same and get the default 9; kept as a number, it would enter later sums.
TEST(GridRead, HolesOfAFileWithALowerNodataAreFilled) {
  TinyModel m(1, 3);
  WorkingDirectory here(m.dir.path());
  WriteFile(m.dir / "g.asc", AsciiHeader(3, 1, kXll, kYll, kCs, -99999) + "1 -99999 3\n");
  Matrix grid = nullptr;
  ASSERT_EQ(Read(m, "g.asc", grid, 2, 9.0), 0);
  EXPECT_EQ(Flatten(*m.object, grid), (std::vector<double>{1, 9, 3}));
  Free(m, grid);
}

// A value that is no finite number ends the read with the first such cell in
// row order, in every format, also when the rows arrive in several blocks.
TEST(GridRead, TheFirstNonFiniteValueIsRefused) {
  const int32_t rows = 300, cols = 700;  // binary doubles: several blocks of rows
  const ScopedParallelThreshold forkEveryLoop(1);
  struct Case {
    const char* file;
    int32_t row, column;  // the first bad cell; a later one also bad
  };
  const Case cases[] = {{"late.asc", 250, 3}, {"late.dbl", 250, 3}, {"late.flt", 250, 3},
                        {"first.dbl", 1, 1},  {"last.dbl", rows, cols}};
  for (const Case& c : cases) {
    TinyModel m(rows, cols, "", kCs, kXll, kYll);
    std::vector<double> values(static_cast<size_t>(rows) * cols, 1.5);
    // Row 250, column 3 gives index 249 * 700 + 2 = 174302, far enough in that many good rows come
    // before it.
    values[static_cast<size_t>((c.row - 1) * cols + c.column - 1)] = std::nan("");
    // Index 209995 is row 300, column 696. The case whose bad cell is the very last one gets no
    // second bad value, because this one would come before it and be the first.
    if (c.row < rows) values[static_cast<size_t>(rows * cols - 5)] = -HUGE_VAL;
    const std::string name = c.file;
    // The ending only picks the format to write: .asc is text, .dbl is double, and the remaining
    // .flt is float.
    const bool ascii = name.find(".asc") != std::string::npos;
    WriteFile(m.dir / name, ascii ? AsciiHeader(cols, rows, kXll, kYll, kCs, N) + AsciiValues(cols, values)
                                  : BinaryGrid(name.find(".dbl") != std::string::npos, cols, rows, kXll, kYll, kCs,
                                               N, values));
    // The cell named must not depend on the number of threads: with eight of them a later block
    // could meet its bad value before an earlier block does.
    for (const int threads : {1, 8}) {
      kavro_test::ScopedThreadCount count(threads);
      Matrix grid = nullptr;
      EXPECT_EQ(Read(m, name, grid), 22) << name;
      EXPECT_NE(m.console.str().find(" in row " + std::to_string(c.row) + ", column " + std::to_string(c.column) +
                                     " is not a finite number"),
                std::string::npos)
          << name << "\n"
          << m.console.str().substr(m.console.str().size() > 2000 ? m.console.str().size() - 2000 : 0);
      EXPECT_EQ(grid, nullptr) << "a failed read leaves no grid";
      // Emptied so that the second pass cannot pass on the message of the first.
      m.console.str("");
    }
  }
}
