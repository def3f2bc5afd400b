#include "io/AsciiGridWriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "io/NumberText.h"

namespace {
constexpr size_t kSmallestBlock = 4096;
constexpr size_t kLargestBlock = size_t{1} << 20;
}  // namespace

AsciiGridWriter::AsciiGridWriter(size_t expectedBytes)
    : size_(std::clamp(expectedBytes, kSmallestBlock, kLargestBlock)) {
  buffer_ = std::make_unique_for_overwrite<char[]>(size_);
}

bool AsciiGridWriter::Open(const std::string& name) {
  used_ = 0;
  failed_ = false;
  if (!file_.Open(name, "w")) return false;
  // rows are collected in buffer_ already; unbuffered, a failed write shows at once
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  return true;
}

bool AsciiGridWriter::Flush() {
  if (used_ > 0 && std::fwrite(buffer_.get(), 1, used_, file_.get()) != used_) failed_ = true;
  used_ = 0;
  return !failed_;
}

bool AsciiGridWriter::Reserve(size_t bytes) {
  if (size_ - used_ >= bytes) return true;
  return Flush();
}

bool AsciiGridWriter::WriteHeader(int32_t ncols, int32_t nrows, double xll, double yll, double cellSize,
                                  double nodata) {
  if (!Reserve(512)) return false;
  char* out = buffer_.get() + used_;
  const auto text = [&](const char* piece) {
    const size_t n = std::strlen(piece);
    std::memcpy(out, piece, n);
    out += n;
  };
  text("ncols\t");
  out = std::to_chars(out, out + 16, ncols).ptr;
  text("\nnrows\t");
  out = std::to_chars(out, out + 16, nrows).ptr;
  text("\nxllcorner\t");
  out = numtext::FormatExact(out, xll);
  text("\nyllcorner\t");
  out = numtext::FormatExact(out, yll);
  text("\ncellsize\t");
  out = numtext::FormatExact(out, cellSize);
  text("\nnodata_value\t");
  out = numtext::FormatExact(out, nodata);
  text("\n");
  used_ = static_cast<size_t>(out - buffer_.get());
  return true;
}

bool AsciiGridWriter::WriteRow(const double* values, int32_t ncols) {
  constexpr size_t kPerValue = numtext::kMaxFormatted + 1;
  for (int32_t c = 1; c <= ncols; ++c) {
    if (!Reserve(kPerValue + 1)) return false;
    char* out = buffer_.get() + used_;
    out = numtext::FormatGeneral6(out, values[c]);
    *out++ = c < ncols ? '\t' : '\n';
    used_ = static_cast<size_t>(out - buffer_.get());
  }
  if (ncols < 1) {
    if (!Reserve(1)) return false;
    buffer_[used_++] = '\n';
  }
  return true;
}

bool AsciiGridWriter::WriteConstantRow(double value, int32_t ncols) {
  char text[numtext::kMaxFormatted + 1];
  const size_t n = static_cast<size_t>(numtext::FormatGeneral6(text, value) - text);
  for (int32_t c = 1; c <= ncols; ++c) {
    if (!Reserve(n + 1)) return false;
    std::memcpy(buffer_.get() + used_, text, n);
    used_ += n;
    buffer_[used_++] = c < ncols ? '\t' : '\n';
  }
  if (ncols < 1) {
    if (!Reserve(1)) return false;
    buffer_[used_++] = '\n';
  }
  return true;
}

bool AsciiGridWriter::Close() { return file_.Close(); }
