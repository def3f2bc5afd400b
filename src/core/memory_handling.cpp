#include "core/memory_handling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/mman.h>

#include "core/ModelError.h"
#include "core/Parallel.h"

namespace {

constexpr int64_t kLongestBlock = 2147480000;

// Bytes of one row, or -1 when it cannot be represented.
int64_t RowBytes(int64_t lastCol, int64_t levels) {
  if (lastCol < 0 || levels < 1) return -1;
  const int64_t cells = lastCol + 1;
  if (cells > std::numeric_limits<int64_t>::max() / 8 / levels) return -1;
  return cells * levels * 8;
}

// A zeroed block of count doubles. The allocator clears a reused block on
// one core; a large one is cleared here by as many threads as a loop over
// that many cells takes.
double* ZeroedDoubles(size_t count) {
  constexpr size_t kOneCoreBytes = size_t{1} << 20;
  constexpr size_t kPieces = 256;
  if (count * sizeof(double) < kOneCoreBytes) return static_cast<double*>(std::calloc(count, sizeof(double)));
  // 2 MiB pages where the system grants them, so that the first touches
  // fault a 512th as often; only whole ones, so the resident size stays that
  // of the block
  constexpr size_t kHugePage = size_t{2} << 20;
  void* start = nullptr;
  if (posix_memalign(&start, kHugePage, count * sizeof(double)) != 0) return nullptr;
  auto block = static_cast<double*>(start);
  if (const size_t whole = count * sizeof(double) / kHugePage * kHugePage; whole > 0)
    madvise(block, whole, MADV_HUGEPAGE);
  const size_t piece = (count + kPieces - 1) / kPieces;
#pragma omp parallel for schedule(static) num_threads(ParallelThreads(static_cast<int64_t>(count)))
  for (size_t i = 0; i < kPieces; ++i) {
    const size_t begin = std::min(count, i * piece), end = std::min(count, begin + piece);
    std::memset(block + begin, 0, (end - begin) * sizeof(double));
  }
  return block;
}

}  // namespace

Matrix memory_handling::matrix(int64_t firstRow, int64_t lastRow, int64_t, int64_t lastCol, int64_t rowSlots) {
  const int64_t rowBytes = RowBytes(lastCol, 1);
  if (rowBytes < 0 || rowBytes + 24 > kLongestBlock) ThrowFatal(*log_, errc::kMatrix, "too long matrix rows");
  const int64_t slots = std::max<int64_t>(std::max<int64_t>(rowSlots, lastRow), 0);
  auto rows = static_cast<Matrix>(std::calloc(static_cast<size_t>(slots + 1), sizeof(double*)));
  if (!rows) ThrowFatal(*log_, errc::kMatrix, "memory allocation error 1 in matrix()");
  if (lastRow < firstRow || firstRow < 0) return rows;
  const int64_t rowCount = lastRow - firstRow + 1;
  const size_t cols = static_cast<size_t>(lastCol + 1);
  auto block = ZeroedDoubles(static_cast<size_t>(rowCount) * cols);
  if (!block) {
    std::free(rows);
    ThrowFatal(*log_, errc::kMatrix, "memory allocation error 2 in matrix()");
  }
  for (int64_t r = firstRow; r <= lastRow; ++r) rows[r] = block + static_cast<size_t>(r - firstRow) * cols;
  return rows;
}

void memory_handling::free_matrix(Matrix m, int64_t firstRow, int64_t lastRow, int64_t, int64_t lastCol) {
  const int64_t rowBytes = RowBytes(lastCol, 1);
  if (rowBytes < 0 || rowBytes + 24 > kLongestBlock) ThrowFatal(*log_, errc::kMatrix, "too long matrix rows");
  FreeRows(m, firstRow, lastRow);
}

void memory_handling::FreeRows(Matrix m, int64_t firstRow, int64_t lastRow) {
  if (!m) return;
  if (lastRow >= firstRow && firstRow >= 0) {
    std::free(m[firstRow]);
    for (int64_t r = firstRow; r <= lastRow; ++r) m[r] = nullptr;
  }
  std::free(m);
}

Matrix3D memory_handling::matrix_3d(int64_t firstRow, int64_t lastRow, int32_t, int64_t lastCol, int64_t lastLevel,
                                    int64_t rowSlots) {
  const int64_t slots = std::max<int64_t>(std::max<int64_t>(rowSlots, lastRow), 0);
  auto rows = static_cast<Matrix3D>(std::calloc(static_cast<size_t>(slots + 1), sizeof(double**)));
  if (!rows) ThrowFatal(*log_, errc::kMatrix, "memory allocation error (1) in 3_d_matrix()");
  if (lastRow < firstRow || firstRow < 0) return rows;
  const int64_t levels = lastLevel + 1;
  if (RowBytes(lastCol, levels) < 0) ThrowFatal(*log_, errc::kMatrix, "memory allocation error (3) in 3_d_matrix()");
  const size_t rowCount = static_cast<size_t>(lastRow - firstRow + 1);
  const size_t cols = static_cast<size_t>(lastCol + 1);
  auto columns = static_cast<double**>(std::calloc(rowCount * cols, sizeof(double*)));
  if (!columns) {
    std::free(rows);
    ThrowFatal(*log_, errc::kMatrix, "memory allocation error (2) in 3_d_matrix()");
  }
  auto data = ZeroedDoubles(rowCount * cols * static_cast<size_t>(levels));
  if (!data) {
    std::free(columns);
    std::free(rows);
    ThrowFatal(*log_, errc::kMatrix, "memory allocation error (3) in 3_d_matrix()");
  }
  for (size_t i = 0; i < rowCount; ++i) {
    double** rowColumns = columns + i * cols;
    double* rowData = data + i * cols * static_cast<size_t>(levels);
    for (size_t c = 0; c < cols; ++c) rowColumns[c] = rowData + c * static_cast<size_t>(levels);
    rows[firstRow + static_cast<int64_t>(i)] = rowColumns;
  }
  return rows;
}

void memory_handling::free_matrix_3d(Matrix3D m, int32_t firstRow, int64_t lastRow) {
  if (!m) return;
  if (lastRow >= firstRow && firstRow >= 0 && m[firstRow]) {
    std::free(m[firstRow][0]);
    std::free(m[firstRow]);
    for (int64_t r = firstRow; r <= lastRow; ++r) m[r] = nullptr;
  }
  std::free(m);
}

void* memory_handling::checked_alloc(int32_t bytes, int32_t errorNumber) {
  void* buffer = bytes > 0 ? std::calloc(static_cast<size_t>(bytes), 1) : nullptr;
  if (!buffer) allocation_error(errorNumber);
  return buffer;
}

void memory_handling::allocation_error(int32_t errorNumber) {
  ThrowFatal(*log_, errc::kMemory, "memory allocation error in ", name_, " (", errorNumber);
}

double memory_handling::halving_count(double x) const {
  if (!(x > 1.0)) return 0.0;
  return std::ceil(std::log2(x));
}
