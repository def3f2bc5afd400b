#include "io/BinaryGridWriter.h"

#include <algorithm>

bool BinaryGridWriter::Open(const std::string& name) {
  if (!file_.Open(name, "wb")) return false;
  std::setvbuf(file_.get(), nullptr, _IOFBF, size_t{1} << 20);
  return true;
}

bool BinaryGridWriter::WriteValues(const double* values, size_t n) {
  if (doubles_) return std::fwrite(values, sizeof(double), n, file_.get()) == n;
  floats_.resize(n);
  std::transform(values, values + n, floats_.begin(), [](double v) { return static_cast<float>(v); });
  return std::fwrite(floats_.data(), sizeof(float), n, file_.get()) == n;
}

bool BinaryGridWriter::WriteHeader(const GridHeader& header) { return WriteValues(header.data(), header.size()); }

bool BinaryGridWriter::WriteRow(const double* values, int32_t ncols) {
  return WriteValues(values + 1, static_cast<size_t>(ncols));
}

bool BinaryGridWriter::WriteConstantRow(double value, int32_t ncols) {
  constant_.assign(static_cast<size_t>(ncols), value);
  return WriteValues(constant_.data(), constant_.size());
}

bool BinaryGridWriter::RewriteStatistics(const GridHeader& header) {
  const long offset = doubles_ ? gridfile::kDoubleStatisticsOffset : gridfile::kFloatStatisticsOffset;
  if (std::fseek(file_.get(), offset, SEEK_SET) != 0) return false;
  return WriteValues(header.data() + 6, 6);
}
