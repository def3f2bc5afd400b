#pragma once
// The binary grid as read: twelve header values and the rows from the north,
// all of one element type (8-byte or 4-byte IEEE, little-endian); every row
// is read as one block.
#include <cstdint>
#include <cstdio>
#include <functional>

#include "io/GridFileFormat.h"

class BinaryGridReader {
 public:
  BinaryGridReader(std::FILE* file, bool doubles) : file_(file), doubles_(doubles) {}

  // All twelve header values from the start of the file; 0 when read, else
  // the number (1 to 12) of the first value missing.
  int32_t ReadHeader(GridHeader& header);
  // Bytes a file with this many rows and columns holds.
  long long FileBytes(int32_t nrows, int32_t ncols) const;
  // count rows from file row firstRow (1 = north) on, row i into
  // rows[i][1..ncols]: read straight into the rows in large blocks, float
  // files converted in place (in parallel); false when the file ends before
  // (failedRow: the file row that could not be read whole). read(i, n) is
  // called for rows i..i+n-1 once they hold their values, in row order,
  // mostly while they are still in the cache.
  bool ReadRows(double* const* rows, int32_t count, int32_t ncols, int32_t firstRow, int32_t* failedRow = nullptr,
                const std::function<void(int32_t, int32_t)>& read = {});

 private:
  size_t ElementBytes() const { return doubles_ ? sizeof(double) : sizeof(float); }

  std::FILE* file_;
  bool doubles_;
};
