/*
 * Reads grids of doubles or floats into rows of doubles. The header comes through the stdio
 * stream, the rows straight from its descriptor at an offset computed from the row number, so rows
 * may be asked for in any order and the stream's position plays no part. Floats are widened inside
 * the caller's own rows, so no second buffer is needed.
 */
#include "io/BinaryGridReader.h"

#include <sys/types.h>

#include <cstring>

#include "core/Parallel.h"
#include "io/BlockTransfer.h"

int32_t BinaryGridReader::ReadHeader(GridHeader& header) {
  std::rewind(file_);
  size_t got;
  if (doubles_) {
    got = std::fread(header.data(), sizeof(double), header.size(), file_);
  } else {
    float values[12];
    got = std::fread(values, sizeof(float), 12, file_);
    for (size_t i = 0; i < got; ++i) header[i] = values[i];
  }
  // A short read of 5 values gives 6, the number of the first one missing.
  return got == header.size() ? 0 : static_cast<int32_t>(got) + 1;
}

long long BinaryGridReader::FileBytes(int32_t nrows, int32_t ncols) const {
  const long long header = doubles_ ? gridfile::kDoubleHeaderBytes : gridfile::kFloatHeaderBytes;
  return header + static_cast<long long>(nrows) * ncols * static_cast<long long>(ElementBytes());
}

bool BinaryGridReader::ReadRows(double* const* rows, int32_t count, int32_t ncols, int32_t firstRow,
                                int32_t* failedRow, const std::function<void(int32_t, int32_t)>& read) {
  if (count < 1 || ncols < 1) return true;
  const size_t n = static_cast<size_t>(ncols);
  const size_t rowBytes = n * ElementBytes();
  // a float row is read into the upper half of its row of doubles, so each
  // value is converted before the doubles reach it
  const size_t skip = doubles_ ? 0 : n * sizeof(float);
  size_t whole = 0;
  std::function<void(size_t, size_t)> batch;
  // Only doubles are final as soon as they are read; float rows are reported after their
  // conversion below.
  if (read && doubles_)
    batch = [&](size_t i, size_t n) { read(static_cast<int32_t>(i), static_cast<int32_t>(n)); };
  const bool all = blocktransfer::ReadInto(
      fileno(file_), FileBytes(firstRow - 1, ncols), static_cast<size_t>(count), rowBytes,
      [&](size_t i) { return reinterpret_cast<char*>(rows[i] + 1) + skip; }, &whole, batch);
  if (!all && failedRow) *failedRow = firstRow + static_cast<int32_t>(whole);
  if (!all || doubles_) return all;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{count} * ncols))
  for (int32_t i = 0; i < count; ++i) {
    double* values = rows[i] + 1;
    const char* floats = reinterpret_cast<const char*>(values) + skip;
    // Ascending order matters: with n = 4 the floats start at byte 16, and value 3 is written over
    // bytes 24 to 31, where its own float lies at 28. That is why each float is copied to v first.
    for (size_t c = 0; c < n; ++c) {
      float v;
      std::memcpy(&v, floats + c * sizeof(float), sizeof v);
      values[c] = v;
    }
  }
  if (read) read(0, count);
  return true;
}
