// Grid text written and read in parallel pieces is the text and the values of
// the row-by-row forms: the same bytes as printf "%g", the same failures.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/Parallel.h"
#include "io/AsciiGridReader.h"
#include "io/AsciiGridWriter.h"
#include "files/StdioFile.h"
#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

using ThreadCount = kavro_test::ScopedThreadCount;

// Rows 0..rows of cols + 1 cells each, all `fill`, and their row pointers: what ReadRows reads into.
struct ReadTarget {
  std::vector<std::vector<double>> cells;
  std::vector<double*> lines;
  ReadTarget(int32_t rows, int32_t cols, double fill) : cells(rows + 1, std::vector<double>(cols + 1, fill)) {
    for (auto& row : cells) lines.push_back(row.data());
  }
};

// rows x cols values (row pointers 1-based, values[1..cols]) with the
// extremes of the number text among them.
struct Values {
  int32_t rows, cols;
  std::vector<std::vector<double>> cells;
  std::vector<const double*> lines;
  Values(int32_t nrows, int32_t ncols, uint32_t seed) : rows(nrows), cols(ncols) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-8, 8);
    const double extremes[] = {-std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::min(), -1.23456789e-300, 999999.5, -0.000123456,
                               std::numeric_limits<double>::infinity(), -9999.0, 0.0, -0.0, 1e15, 123456.5};
    cells.assign(static_cast<size_t>(nrows), std::vector<double>(static_cast<size_t>(ncols) + 1, 0.0));
    size_t k = 0;
    for (auto& row : cells) {
      for (int32_t c = 1; c <= ncols; ++c)
        row[static_cast<size_t>(c)] = (c * 7 + static_cast<int32_t>(k)) % 13 == 0
                                          ? extremes[(k++) % std::size(extremes)]
                                          : std::round(mantissa(random) * 1e4) * std::pow(10.0, exponent(random));
      lines.push_back(row.data());
    }
  }
  // The text of printf "%g", row by row; absent rows hold `absent`.
  std::string Printf(double absent) const {
    std::string text;
    char number[64];
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) {
        std::snprintf(number, sizeof number, "%g", lines[static_cast<size_t>(r)] ? lines[static_cast<size_t>(r)][c] : absent);
        text += number;
        text += c < cols ? '\t' : '\n';
      }
    return text;
  }
};

std::string WriteRowsText(const TempDir& dir, const Values& v, double absent, size_t chunkBytes) {
  AsciiGridWriter writer(4096);
  const std::string path = dir / "rows.txt";
  EXPECT_TRUE(writer.Open(path, "a grid"));
  EXPECT_TRUE(writer.WriteRows(v.lines.data(), v.rows, v.cols, absent, chunkBytes));
  EXPECT_TRUE(writer.Flush());
  EXPECT_TRUE(writer.Close());
  return ReadFile(path);
}

}  // namespace

// Rows formatted in parallel pieces, across chunks and rows longer than the
// writer's block, give printf's text at any thread count.
TEST(AsciiGridText, RowsWrittenInParallelAreThePrintfText) {
  TempDir dir;
  const ScopedParallelThreshold forkEveryLoop(1);
  struct Case {
    int32_t rows, cols;
    size_t chunkBytes;
  };
  const Case cases[] = {
      {40, 37, AsciiGridWriter::kChunkBytes},  // one chunk
      {40, 37, 2000},                          // several rows a chunk
      {9, 700, 1},                             // one row a chunk, rows longer than the block
      {5, 1, 16},                              // single column
  };
  for (const Case& c : cases) {
    Values v(c.rows, c.cols, static_cast<uint32_t>(c.rows * 1000 + c.cols));
    v.lines[1] = nullptr;  // an absent row
    const std::string expected = v.Printf(-9999.0);
    for (const int threads : {1, 3, 8}) {
      ThreadCount count(threads);
      EXPECT_EQ(WriteRowsText(dir, v, -9999.0, c.chunkBytes), expected)
          << c.rows << "x" << c.cols << " chunk " << c.chunkBytes << " at " << threads << " threads";
    }
  }
}

// Rows wider than the threads' pieces, with held spans that begin and end
// inside a piece or across several, are printf's text of the held values and
// `outside` elsewhere, at any thread count and chunk size.
TEST(AsciiGridText, WideRowsCutIntoPiecesAreThePrintfText) {
  TempDir dir;
  const ScopedParallelThreshold forkEveryLoop(1);
  const int32_t cols = 2 * AsciiGridWriter::kPieceColumns + 5;
  Values v(6, cols, 7);
  v.lines[2] = nullptr;  // an absent row
  const std::vector<RowExtent> held = {{1, cols},
                                       {AsciiGridWriter::kPieceColumns - 3, AsciiGridWriter::kPieceColumns + 2},
                                       {5, 10},
                                       {10, 1},  // nothing held
                                       {AsciiGridWriter::kPieceColumns + 1, cols},
                                       {3, 2 * AsciiGridWriter::kPieceColumns + 1}};
  const double absent = -9999.0, outside = -1.0;
  std::string expected;
  char number[64];
  for (int32_t r = 0; r < v.rows; ++r)
    for (int32_t c = 1; c <= cols; ++c) {
      const RowExtent& h = held[static_cast<size_t>(r)];
      const double* line = v.lines[static_cast<size_t>(r)];
      std::snprintf(number, sizeof number, "%g", !line ? absent : c >= h.first && c <= h.last ? line[c] : outside);
      expected += number;
      expected += c < cols ? '\t' : '\n';
    }
  for (const size_t chunkBytes : {size_t{1}, AsciiGridWriter::kChunkBytes})
    for (const int threads : {1, 3, 8}) {
      ThreadCount count(threads);
      AsciiGridWriter writer(4096);
      const std::string path = dir / "wide.txt";
      ASSERT_TRUE(writer.Open(path, "a grid"));
      EXPECT_TRUE(writer.WriteRows(v.lines.data(), v.rows, cols, absent, chunkBytes, held.data(), outside));
      EXPECT_TRUE(writer.Flush());
      EXPECT_TRUE(writer.Close());
      EXPECT_EQ(ReadFile(path), expected) << "chunk " << chunkBytes << " at " << threads << " threads";
    }
}

// Runs of one value repeat its text; values equal but of other bits (0 and
// -0) keep their own.
TEST(AsciiGridText, RunsOfOneValueAreThePrintfText) {
  TempDir dir;
  const ScopedParallelThreshold forkEveryLoop(1);
  const std::vector<double> row = {0.0,  -9999.0, -9999.0, -9999.0, 0.0, -0.0, -0.0,   0.0,     1.5,  1.5,
                                   1e-300, 1e-300, 2.0,     -9999.0, 1.5, 1.5,  1000.0, 1000.0, 1000.0};
  Values v(4, static_cast<int32_t>(row.size()) - 1, 1);
  for (auto& cells : v.cells) cells = row;
  for (size_t r = 0; r < v.cells.size(); ++r) v.lines[r] = v.cells[r].data();
  v.cells[2].assign(row.size(), 1000.0);  // a constant row
  for (const int threads : {1, 3}) {
    ThreadCount count(threads);
    EXPECT_EQ(WriteRowsText(dir, v, -9999.0, AsciiGridWriter::kChunkBytes), v.Printf(-9999.0)) << threads;
  }
}

// Text cut into pieces at any place parses into the values of the text, and
// the first bad or missing value, or the first value too many, is found as
// row by row.
TEST(AsciiGridText, RowsReadInParallelPiecesGiveTheValuesAndTheFirstFailure) {
  TempDir dir;
  const ScopedParallelThreshold forkEveryLoop(1);
  const int32_t rows = 120, cols = 1200;  // text of about 1 MB: several pieces, read in several too
  Values v(rows, cols, 5);
  std::string body;
  char number[64];
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 1; c <= cols; ++c) {
      std::snprintf(number, sizeof number, "%.17g", v.lines[static_cast<size_t>(r)][c]);
      body += number;
      // line breaks without meaning, runs of mixed white space
      body += (c * 31 + r) % 97 == 0 ? "\r\n \t" : (c % 5 == 0 ? "\n" : " ");
    }
  const std::string header = "ncols 1200\nnrows 120\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
  // the body with the tokens at value positions k (0-based) replaced
  const auto with = [&](std::vector<std::pair<int64_t, std::string>> replaced) {
    std::string text;
    int64_t i = 0;
    size_t p = 0;
    while (p < body.size()) {
      size_t q = p;
      while (q < body.size() && !TextTokenReader::IsSpace(body[q])) ++q;
      std::string token = body.substr(p, q - p);
      for (const auto& [k, other] : replaced)
        if (k == i) token = other;
      text += token;
      p = q;
      while (p < body.size() && TextTokenReader::IsSpace(body[p])) text += body[p++];
      ++i;
    }
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    bool read;
    int32_t row, column;
  };
  const Case cases[] = {
      {"whole", body, true, 0, 0},
      {"white space after the last value", body + "\n\n  \t\n", true, 0, 0},
      {"a bad value in the middle", with({{30 * cols + 17, "1,5"}}), false, 31, 18},
      {"a bad first value", with({{0, "x"}}), false, 1, 1},
      {"a bad last value", with({{int64_t{rows} * cols - 1, "--1"}}), false, rows, cols},
      {"two bad values: the first counts", with({{55 * cols + 9, "y"}, {50 * cols + 3, "q"}}), false, 51, 4},
      {"a bad value before a missing one", with({{40 * cols, "z"}, {int64_t{rows} * cols - 1, ""}}), false, 41, 1},
      {"one value missing", with({{int64_t{rows} * cols - 1, ""}}), false, rows, cols},
      {"a value too many", body + " 7\n", false, 0, 0},
      {"a bad value too many", body + " x\n", false, 0, 0},
      {"a zero byte in a value", with({{12, std::string("1\0", 2)}}), false, 1, 13},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "grid.asc", header + c.text);
    const size_t fileBytes = header.size() + c.text.size();
    // the size told beforehand: unknown, exact, too small or too large (a file that grew or shrank meanwhile)
    for (const auto& [threads, told] : {std::pair<int, size_t>{1, 0}, {8, 0}, {8, fileBytes}, {8, fileBytes / 2},
                                        {8, 2 * fileBytes}, {3, fileBytes}}) {
      ThreadCount count(threads);
      StdioFile file;
      ASSERT_TRUE(file.Open(dir / "grid.asc", "rb"));
      AsciiGridReader reader(file.get(), 4096);
      GridHeader h{};
      ASSERT_EQ(reader.ReadHeader(h), 0);
      ReadTarget target(rows, cols, -1.0);
      const auto& cells = target.cells;
      AsciiGridReader::Failure failure;
      EXPECT_EQ(reader.ReadRows(target.lines.data(), rows, cols, told, failure), c.read)
          << c.what << " " << threads << " " << told;
      EXPECT_EQ(failure.row, c.row) << c.what << " " << threads;
      EXPECT_EQ(failure.column, c.column) << c.what << " " << threads;
      if (!c.read) continue;
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t col = 1; col <= cols; ++col) {
          const double expected = v.lines[static_cast<size_t>(r - 1)][col];
          ASSERT_TRUE(cells[r][col] == expected || (std::isnan(expected) && std::isnan(cells[r][col])))
              << c.what << " " << r << " " << col;
        }
    }
  }
}

// A stream that cannot be read at an offset (a pipe) is read on, as a file is.
TEST(AsciiGridText, RowsReadFromAPipeAreTheRowsOfTheFile) {
  TempDir dir;
  const ScopedParallelThreshold forkEveryLoop(1);
  const ThreadCount count(8);
  const int32_t rows = 200, cols = 1000;
  std::string text = "ncols 1000\nnrows 200\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= cols; ++c) text += std::to_string(r * 10000 + c) + (c < cols ? " " : "\n");
  WriteFile(dir / "grid.asc", text);
  const std::string command = "cat '" + (dir / "grid.asc") + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  AsciiGridReader reader(pipe, 4096);
  GridHeader h{};
  EXPECT_EQ(reader.ReadHeader(h), 0);
  ReadTarget target(rows, cols, -1.0);
  AsciiGridReader::Failure failure;
  EXPECT_TRUE(reader.ReadRows(target.lines.data(), rows, cols, text.size(), failure));
  pclose(pipe);
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= cols; ++c) ASSERT_EQ(target.cells[r][c], r * 10000 + c) << r << " " << c;
}

// Runs of one text take the value parsed first; a bad text in a run still
// names its cell.
TEST(AsciiGridText, RunsOfOneTextReadAsParsed) {
  TempDir dir;
  const std::string header = "ncols 6\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
  const std::vector<double> expected = {-9999.0, -9999.0, 2.5, 2.5, -0.0, -0.0, 0.0, 0.0, 1000.0, 1000.0, 1000.0, 2.5};
  struct Case {
    std::string text;
    bool read;
    int32_t row, column;
  };
  const Case cases[] = {
      {"-9999 -9999 2.5 2.5 -0 -0\n0 0 1e3 1e3 1000 2.5\n", true, 0, 0},
      {"-9999 -9999 2.5 2.5 -0 -0\n0 0 1e3 1e3 1e3x 1e3\n", false, 2, 5},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "runs.asc", header + c.text);
    StdioFile file;
    ASSERT_TRUE(file.Open(dir / "runs.asc", "rb"));
    AsciiGridReader reader(file.get(), 4096);
    GridHeader h{};
    ASSERT_EQ(reader.ReadHeader(h), 0);
    ReadTarget target(2, 6, 5.0);
    const auto& cells = target.cells;
    AsciiGridReader::Failure failure;
    EXPECT_EQ(reader.ReadRows(target.lines.data(), 2, 6, 0, failure), c.read) << c.text;
    EXPECT_EQ(failure.row, c.row) << c.text;
    EXPECT_EQ(failure.column, c.column) << c.text;
    if (!c.read) continue;
    for (size_t k = 0; k < expected.size(); ++k) {
      const double value = cells[k / 6 + 1][k % 6 + 1];
      EXPECT_EQ(value, expected[k]) << k;
      EXPECT_EQ(std::signbit(value), std::signbit(expected[k])) << k;
    }
  }
}
