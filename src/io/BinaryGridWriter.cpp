/*
 * Writes grids as doubles or floats, the header through the stdio stream and the rows mostly past
 * it, straight to the descriptor. The stream is therefore flushed before rows go out, or the
 * header would land behind them. Whole rows of doubles are written from the caller's memory;
 * floats and partly held rows pass through a block that is refilled for each portion. The public
 * write methods clear errno first and hand their result to Kept, which remembers the first failure
 * until the next Open.
 */
#include "io/BinaryGridWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/Parallel.h"
#include "io/BlockTransfer.h"

namespace {
// Floats converted at a time before they are written.
constexpr size_t kFloatBlockBytes = size_t{4} << 20;
}  // namespace

namespace {

// Writes count rows of rowBytes each, row i from place(i), after what the
// stream holds: straight to its descriptor, or, for a stream without one (a
// pipe the run keeps open), through the stream's own writes.
bool WriteBlocks(std::FILE* file, size_t count, size_t rowBytes, const std::function<const char*(size_t)>& place) {
  if (const int fd = fileno(file); fd >= 0) return blocktransfer::WriteFrom(fd, count, rowBytes, place);
  for (size_t i = 0; i < count; ++i)
    if (std::fwrite(place(i), 1, rowBytes, file) != rowBytes) return false;
  // Flushing here makes a failed write show in this call instead of at a later one.
  return std::fflush(file) == 0;
}

}  // namespace

bool BinaryGridWriter::Open(const std::string& name, const std::string& use) { return Open(OutputFile::Open(name, use)); }

bool BinaryGridWriter::Open(const OutputFile& output) {
  // A writer opened again starts without the error of its previous file.
  error_ = 0;
  if (!file_.OpenReplacing(output, "wb")) return false;
  std::setvbuf(file_.get(), nullptr, _IOFBF, size_t{1} << 20);
  return true;
}

bool BinaryGridWriter::WriteValues(const double* values, size_t n) {
  if (doubles_) return std::fwrite(values, sizeof(double), n, file_.get()) == n;
  floats_.resize(n);
  std::transform(values, values + n, floats_.begin(), [](double v) { return static_cast<float>(v); });
  return std::fwrite(floats_.data(), sizeof(float), n, file_.get()) == n;
}

bool BinaryGridWriter::Kept(bool written) {
  // Later failures leave error_ alone, so it names the original cause rather than a consequence.
  if (!written && error_ == 0) error_ = errno != 0 ? errno : EIO;
  return written;
}

bool BinaryGridWriter::WriteHeader(const GridHeader& header) {
  errno = 0;
  return Kept(WriteValues(header.data(), header.size()));
}

template <class T>
bool BinaryGridWriter::WriteConverted(const double* const* rows, int32_t count, int32_t ncols, double absent,
                                      const RowExtent* held, std::vector<T>& block) {
  const size_t n = static_cast<size_t>(ncols);
  // Whole rows that fit the block, at least one and at most count: 1000 float columns take 4000
  // bytes, so 4194304 / 4000 gives 1048 rows. The division relies on the caller having turned away
  // ncols below 1.
  const int32_t blockRows = static_cast<int32_t>(std::clamp<size_t>(kFloatBlockBytes / (n * sizeof(T)), 1, count));
  block.resize(static_cast<size_t>(blockRows) * n);
  T* const values = block.data();
  for (int32_t begin = 0; begin < count; begin += blockRows) {
    const int32_t rowsNow = std::min(blockRows, count - begin);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{rowsNow} * ncols))
    for (int32_t i = 0; i < rowsNow; ++i) {
      const double* row = rows[begin + i];
      T* out = values + static_cast<size_t>(i) * n;
      // A null row gets the empty range 1 to 0, so every column takes absent and the null pointer
      // is not read, whatever held says.
      const int32_t first = row == nullptr ? 1 : held ? held[begin + i].first : 1;
      const int32_t last = row == nullptr ? 0 : held ? held[begin + i].last : ncols;
      for (int32_t c = 1; c <= ncols; ++c) out[c - 1] = static_cast<T>(c >= first && c <= last ? row[c] : absent);
    }
    errno = 0;  // what the conversion's threads left is no reason of the write
    if (!WriteBlocks(file_.get(), static_cast<size_t>(rowsNow), n * sizeof(T), [&](size_t i) {
          return reinterpret_cast<const char*>(values + i * n);
        }))
      return false;
  }
  return true;
}

bool BinaryGridWriter::WriteRows(const double* const* rows, int32_t count, int32_t ncols, double absent,
                                 const RowExtent* held) {
  errno = 0;
  return Kept(WriteAllRows(rows, count, ncols, absent, held));
}

bool BinaryGridWriter::WriteAllRows(const double* const* rows, int32_t count, int32_t ncols, double absent,
                                    const RowExtent* held) {
  if (count < 1 || ncols < 1) return true;
  const size_t n = static_cast<size_t>(ncols);
  // what the stream holds goes first; the rows follow at the file's position
  if (std::fflush(file_.get()) != 0) return false;
  if (!doubles_) return WriteConverted(rows, count, ncols, absent, held, floats_);
  // The caller's rows are const, so absent values outside the held columns have to be put into a
  // copy, even for doubles.
  if (held) return WriteConverted(rows, count, ncols, absent, held, padded_);
  const bool anyAbsent = std::find(rows, rows + count, nullptr) != rows + count;
  // One row of absent serves all null rows. It is filled before the write starts because the
  // system call gets pointers into it.
  if (anyAbsent) constant_.assign(n, absent);
  return WriteBlocks(file_.get(), static_cast<size_t>(count), n * sizeof(double), [&](size_t i) {
    return reinterpret_cast<const char*>(rows[i] ? rows[i] + 1 : constant_.data());
  });
}
