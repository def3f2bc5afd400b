#include "io/AsciiGridWriter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "core/Parallel.h"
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
  if (!file_.OpenReplacing(name, "w")) return false;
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

bool AsciiGridWriter::Append(const char* text, size_t bytes) {
  if (!Reserve(bytes)) return false;
  if (size_ - used_ >= bytes) {
    std::memcpy(buffer_.get() + used_, text, bytes);
    used_ += bytes;
    return true;
  }
  // longer than the block: written as it is
  if (std::fwrite(text, 1, bytes, file_.get()) != bytes) failed_ = true;
  return !failed_;
}

bool AsciiGridWriter::WriteRows(const double* const* rows, int32_t count, int32_t ncols, double absent,
                                size_t chunkBytes) {
  if (count < 1) return true;
  if (ncols < 1) {
    for (int32_t i = 0; i < count; ++i)
      if (!Append("\n", 1)) return false;
    return true;
  }
  // every row gets room for its longest text
  const size_t rowRoom = static_cast<size_t>(ncols) * (numtext::kMaxGeneral6 + 1);
  const int32_t chunkRows = static_cast<int32_t>(std::clamp<size_t>(chunkBytes / rowRoom, 1, static_cast<size_t>(count)));
  if (chunkSize_ < static_cast<size_t>(chunkRows) * rowRoom) {
    chunkSize_ = static_cast<size_t>(chunkRows) * rowRoom;
    chunk_ = std::make_unique_for_overwrite<char[]>(chunkSize_);
  }
  lengths_.resize(static_cast<size_t>(chunkRows));
  char* const text = chunk_.get();
  const char separator = separator_;
  size_t* const lengths = lengths_.data();
  for (int32_t begin = 0; begin < count; begin += chunkRows) {
    const int32_t rowsNow = std::min(chunkRows, count - begin);
    const int threads = ParallelThreads(int64_t{rowsNow} * ncols);
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t i = 0; i < rowsNow; ++i) {
      char* const start = text + static_cast<size_t>(i) * rowRoom;
      char* out = start;
      const double* values = rows[begin + i];
      if (values == nullptr) {
        char* const first = out;
        out = numtext::FormatGeneral6(out, absent);
        const size_t n = static_cast<size_t>(out - first);
        *out++ = ncols > 1 ? separator : '\n';
        for (int32_t c = 2; c <= ncols; ++c) {
          std::memcpy(out, first, n);
          out += n;
          *out++ = c < ncols ? separator : '\n';
        }
      } else {
        // runs of one value (nodata, a constant grid) repeat the text of the first
        uint64_t lastBits = 0;
        const char* lastText = nullptr;
        size_t lastLength = 0;
        for (int32_t c = 1; c <= ncols; ++c) {
          const uint64_t bits = std::bit_cast<uint64_t>(values[c]);
          if (lastText != nullptr && bits == lastBits) {
            std::memcpy(out, lastText, lastLength);
            out += lastLength;
          } else {
            char* const begin = out;
            out = numtext::FormatGeneral6(out, values[c]);
            lastText = begin;
            lastLength = static_cast<size_t>(out - begin);
            lastBits = bits;
          }
          *out++ = c < ncols ? separator : '\n';
        }
      }
      lengths[i] = static_cast<size_t>(out - start);
    }
    for (int32_t i = 0; i < rowsNow; ++i)
      if (!Append(text + static_cast<size_t>(i) * rowRoom, lengths[i])) return false;
  }
  return true;
}

bool AsciiGridWriter::Close() { return file_.Close(); }
