#pragma once
// The ASCII grid as written: six header lines, then one line per row from the
// north with tab-separated "%g" values. Output is collected in a large block.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ZoneTable.h"
#include "files/StdioFile.h"

class AsciiGridWriter {
 public:
  // The block need not be larger than the expected file.
  explicit AsciiGridWriter(size_t expectedBytes);

  // Opens the output's file to replace it whole (StdioFile::OpenReplacing).
  bool Open(const OutputFile& output);
  // The same for the file at a name written by use (OutputFile::Open).
  bool Open(const std::string& name, const std::string& use);
  // Coordinates, cell size and nodata are written so that they read back
  // exactly; six significant digits would move a grid by metres.
  bool WriteHeader(int32_t ncols, int32_t nrows, double xll, double yll, double cellSize, double nodata);
  // rows[0..count-1] as lines, each values[1..ncols]; a null row is a line of
  // `absent`, and every column of row i outside held[i] is `outside` (none
  // given: `absent`; held null: every column is held). Rows are formatted in
  // parallel, half of chunkBytes of text at a time (or four pieces a thread
  // where that is more), and written in order while the next rows are
  // formatted, "%g" values separated by the value separator.
  bool WriteRows(const double* const* rows, int32_t count, int32_t ncols, double absent,
                 size_t chunkBytes = kChunkBytes, const RowExtent* held = nullptr,
                 std::optional<double> outside = std::nullopt);

  // small enough to stay in the cache, and in memory the allocator hands out
  // again rather than fresh pages for every file
  static constexpr size_t kChunkBytes = size_t{1} << 20;
  // The most values of a row one thread formats at a time.
  static constexpr int32_t kPieceColumns = 1024;
  // Between the values of a row: a tab (grids) or a line break (stacks, one
  // value a line).
  void SetValueSeparator(char separator) { separator_ = separator; }
  // Appends bytes to the block, or writes them at once when they do not fit.
  bool Append(const char* text, size_t bytes);
  // Writes what is buffered; false when a write failed.
  bool Flush();
  // Closes after Flush; false when the file could not be completed.
  bool Close();
  // The system's error number of the first write that failed (EIO when it
  // gave none), 0 while none has.
  int Error() const { return error_; }
  // Why Open or Close failed, in the system's words.
  const std::string& Failure() const { return file_.Failure(); }

 private:
  bool Reserve(size_t bytes);
  // fwrite of bytes, keeping the reason when it fails.
  bool Write(const char* text, size_t bytes);
  // The text of columns from..to of one row (values[1..ncols], `absent` for
  // a null row, `outside` for the columns outside first..last), each with
  // its separator and the last column with the line break, from out on; its
  // length.
  size_t FormatPiece(char* out, const double* values, int32_t ncols, int32_t from, int32_t to, double absent,
                     int32_t first, int32_t last, double outside) const;

  StdioFile file_;
  std::unique_ptr<char[]> buffer_;
  size_t size_;
  size_t used_ = 0;
  bool failed_ = false;
  int error_ = 0;
  char separator_ = '\t';
  std::unique_ptr<char[]> chunk_;  // not zeroed: every byte used is written first
  size_t chunkSize_ = 0;
  std::vector<size_t> lengths_;
};
