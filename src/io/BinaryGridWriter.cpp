#include "io/BinaryGridWriter.h"

#include <algorithm>

#include "core/Parallel.h"
#include "io/BlockTransfer.h"

namespace {
// Floats converted at a time before they are written.
constexpr size_t kFloatBlockBytes = size_t{4} << 20;
}  // namespace

bool BinaryGridWriter::Open(const std::string& name) {
  if (!file_.OpenReplacing(name, "wb")) return false;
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

bool BinaryGridWriter::RewriteStatistics(const GridHeader& header) {
  const long offset = doubles_ ? gridfile::kDoubleStatisticsOffset : gridfile::kFloatStatisticsOffset;
  if (std::fseek(file_.get(), offset, SEEK_SET) != 0) return false;
  return WriteValues(header.data() + 6, 6);
}

bool BinaryGridWriter::WriteRows(const double* const* rows, int32_t count, int32_t ncols, double absent) {
  if (count < 1 || ncols < 1) return true;
  const size_t n = static_cast<size_t>(ncols);
  // what the stream holds goes first; the rows follow at the file's position
  if (std::fflush(file_.get()) != 0) return false;
  const int fd = fileno(file_.get());
  const bool anyAbsent = std::find(rows, rows + count, nullptr) != rows + count;
  if (anyAbsent) constant_.assign(n, absent);
  if (doubles_)
    return blocktransfer::WriteFrom(fd, static_cast<size_t>(count), n * sizeof(double), [&](size_t i) {
      return reinterpret_cast<const char*>(rows[i] ? rows[i] + 1 : constant_.data());
    });
  const int32_t blockRows = static_cast<int32_t>(std::clamp<size_t>(kFloatBlockBytes / (n * sizeof(float)), 1, count));
  floats_.resize(static_cast<size_t>(blockRows) * n);
  float* const block = floats_.data();
  for (int32_t begin = 0; begin < count; begin += blockRows) {
    const int32_t rowsNow = std::min(blockRows, count - begin);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{rowsNow} * ncols))
    for (int32_t i = 0; i < rowsNow; ++i) {
      const double* values = rows[begin + i] ? rows[begin + i] + 1 : constant_.data();
      std::transform(values, values + n, block + static_cast<size_t>(i) * n,
                     [](double v) { return static_cast<float>(v); });
    }
    if (!blocktransfer::WriteFrom(fd, static_cast<size_t>(rowsNow), n * sizeof(float), [&](size_t i) {
          return reinterpret_cast<const char*>(block + i * n);
        }))
      return false;
  }
  return true;
}
