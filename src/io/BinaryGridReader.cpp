#include "io/BinaryGridReader.h"

#include <sys/types.h>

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
  return got == header.size() ? 0 : static_cast<int32_t>(got) + 1;
}

long long BinaryGridReader::FileBytes(int32_t nrows, int32_t ncols) const {
  const long long header = doubles_ ? gridfile::kDoubleHeaderBytes : gridfile::kFloatHeaderBytes;
  return header + static_cast<long long>(nrows) * ncols * static_cast<long long>(ElementBytes());
}

bool BinaryGridReader::SeekRow(int32_t row, int32_t ncols) {
  const long long offset = FileBytes(row - 1, ncols);
  return ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool BinaryGridReader::ReadRow(double* values, int32_t ncols) {
  const size_t n = static_cast<size_t>(ncols);
  if (doubles_) return std::fread(values + 1, sizeof(double), n, file_) == n;
  floats_.resize(n);
  if (std::fread(floats_.data(), sizeof(float), n, file_) != n) return false;
  for (size_t c = 0; c < n; ++c) values[c + 1] = floats_[c];
  return true;
}
