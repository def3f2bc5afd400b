#pragma once
// The binary grid as read: twelve header values and the rows from the north,
// all of one element type (8-byte or 4-byte IEEE, little-endian); every row
// is read as one block.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "io/GridFileFormat.h"

class BinaryGridReader {
 public:
  BinaryGridReader(std::FILE* file, bool doubles) : file_(file), doubles_(doubles) {}

  // All twelve header values from the start of the file; 0 when read, else
  // the number (1 to 12) of the first value missing.
  int32_t ReadHeader(GridHeader& header);
  // Bytes a file with this many rows and columns holds.
  long long FileBytes(int32_t nrows, int32_t ncols) const;
  // Positions the file at the start of a row (1 = north).
  bool SeekRow(int32_t row, int32_t ncols);
  // values[1..ncols] from the current position.
  bool ReadRow(double* values, int32_t ncols);

 private:
  size_t ElementBytes() const { return doubles_ ? sizeof(double) : sizeof(float); }

  std::FILE* file_;
  bool doubles_;
  std::vector<float> floats_;
};
