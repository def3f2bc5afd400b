#include "core/memory_handling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "core/ModelError.h"
#include "core/PagePopulation.h"
#include "core/Parallel.h"
#include "core/StoredSpans.h"

#if defined(__SANITIZE_ADDRESS__)
#define KAVRO_POISON_GAPS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRO_POISON_GAPS 1
#endif
#endif
#ifdef KAVRO_POISON_GAPS
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr int64_t kLongestBlock = 2147480000;

// Bytes of one row, or -1 when it cannot be represented.
int64_t RowBytes(int64_t lastCol, int64_t levels) {
  if (lastCol < 0 || levels < 1) return -1;
  const int64_t cells = lastCol + 1;
  if (cells > std::numeric_limits<int64_t>::max() / 8 / levels) return -1;
  return cells * levels * 8;
}

// What the allocator keeps about its blocks by an address, under a lock
// taken at allocation and release only.
template <class Value>
class AddressRegistry {
 public:
  bool Add(const void* key, Value value) {
    std::lock_guard<std::mutex> hold(mutex_);
    try {
      return values_.emplace(key, value).second;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool Holds(const void* key) {
    std::lock_guard<std::mutex> hold(mutex_);
    return values_.count(key) != 0;
  }
  // the value kept for key (false: none), forgotten
  bool Take(const void* key, Value& value) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return false;
    value = found->second;
    values_.erase(found);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, Value> values_;
};

// Large blocks are mapped from the system, which hands them out as zero
// pages: clearing them again would write every byte a second time. Their
// release needs the mapping's length, which the owners of a matrix do not
// keep, so the lengths are kept here by the block's address.
using MappedBlocks = AddressRegistry<size_t>;

MappedBlocks& Mapped() {
  static MappedBlocks blocks;
  return blocks;
}

// A zeroed block of count doubles. A small one comes from the allocator; a
// large one is mapped, aligned to 2 MiB and its pages first touched by as
// many threads as a loop over that many cells takes, so that the kernel's
// clearing of them is spread over the cores.
double* ZeroedDoubles(size_t count) {
  constexpr size_t kOneCoreBytes = size_t{1} << 20;
  constexpr size_t kPieces = 256;
  constexpr size_t kHugePage = size_t{2} << 20;
  if (count > std::numeric_limits<size_t>::max() / sizeof(double)) return nullptr;
  const size_t bytes = count * sizeof(double);
  if (bytes < kOneCoreBytes) return static_cast<double*>(std::calloc(count, sizeof(double)));
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (bytes > std::numeric_limits<size_t>::max() - kHugePage - page) return nullptr;
  const size_t length = (bytes + page - 1) / page * page;
  // over-long by 2 MiB, then cut to an aligned start and the exact length
  const size_t span = length + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (first + kHugePage - 1) / kHugePage * kHugePage;
  if (start > first) munmap(raw, start - first);
  if (const uintptr_t tail = first + span - (start + length); tail > 0)
    munmap(reinterpret_cast<void*>(start + length), tail);
  auto block = reinterpret_cast<double*>(start);
  if (!Mapped().Add(block, length)) {
    munmap(block, length);
    return nullptr;
  }
  // 2 MiB pages where the system grants them, so that the first touches
  // fault a 512th as often; only whole ones, so the resident size stays that
  // of the block
  if (const size_t whole = bytes / kHugePage * kHugePage; whole > 0) madvise(block, whole, MADV_HUGEPAGE);
  const size_t perPage = page / sizeof(double);
  const size_t pages = length / page;
  const size_t piece = (pages + kPieces - 1) / kPieces;
#pragma omp parallel for schedule(static) num_threads(ParallelThreads(static_cast<int64_t>(count)))
  for (size_t i = 0; i < kPieces; ++i) {
    const size_t begin = std::min(pages, i * piece), end = std::min(pages, begin + piece);
    if (end > begin && !PopulatePages(block + begin * perPage, (end - begin) * page))
      for (size_t p = begin; p < end; ++p) block[p * perPage] = 0.0;
  }
  return block;
}

// Releases a block of ZeroedDoubles (null: nothing).
void ReleaseDoubles(double* block) {
  if (!block) return;
  if (size_t length = 0; Mapped().Take(block, length) && length > 0)
    munmap(block, length);
  else
    std::free(block);
}

// A matrix held over the stored spans: its row-pointer array, offset rows
// and all, says nothing of where its blocks start, so they are kept here by
// the row-pointer array's address.
struct SpannedBlocks {
  double* data = nullptr;
  size_t dataBytes = 0;
};

using SpannedMatrices = AddressRegistry<SpannedBlocks>;

SpannedMatrices& SpannedRegistry() {
  static SpannedMatrices matrices;
  return matrices;
}

std::atomic<int64_t>& SpannedBytes() {
  static std::atomic<int64_t> bytes{0};
  return bytes;
}

// Where row r's held cells start in a spanned block, and how many there are.
// The checked build holds the rectangle and poisons what lies outside the
// spans, so that a read or write there is caught.
struct RowPlace {
  size_t start = 0;
  int32_t first = 1;
  int32_t width = 0;
};

#ifdef KAVRO_POISON_GAPS
constexpr bool kWholeRows = true;
#else
constexpr bool kWholeRows = false;
#endif

// The places of rows firstRow..lastRow, and the cells of the block.
size_t PlaceRows(const StoredSpans& spans, int64_t firstRow, int64_t lastRow, std::vector<RowPlace>& places) {
  places.resize(static_cast<size_t>(lastRow - firstRow + 1));
  const size_t wholeRow = static_cast<size_t>(spans.Columns()) + 1;
  size_t at = 0;
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const auto row = static_cast<int32_t>(r);
    RowPlace& p = places[static_cast<size_t>(r - firstRow)];
    p.first = spans.First(row);
    p.width = std::max(0, spans.Last(row, spans.Columns()) - p.first + 1);
    if (kWholeRows) {
      p.start = at + static_cast<size_t>(p.first);
      at += wholeRow;
    } else {
      p.start = at;
      at += static_cast<size_t>(p.width);
    }
  }
  return at;
}

// Poisons (or unpoisons) the cells of a spanned block outside the spans;
// `each`: the bytes of one cell.
void MarkGaps(void* block, size_t cells, const std::vector<RowPlace>& places, size_t each, bool poison) {
#ifdef KAVRO_POISON_GAPS
  auto* bytes = static_cast<char*>(block);
  if (!poison) {
    ASAN_UNPOISON_MEMORY_REGION(bytes, cells * each);
    return;
  }
  ASAN_POISON_MEMORY_REGION(bytes, cells * each);
  for (const RowPlace& p : places)
    if (p.width > 0) ASAN_UNPOISON_MEMORY_REGION(bytes + p.start * each, static_cast<size_t>(p.width) * each);
#else
  (void)block, (void)cells, (void)places, (void)each, (void)poison;
#endif
}

// count blocks of `each` bytes, exactly as long as it fits the address space
long double Bytes(long double count, long double each) { return count * each; }

bool Fits(long double bytes) { return bytes <= static_cast<long double>(std::numeric_limits<size_t>::max()); }

std::string BytesText(long double bytes) {
  char text[64];
  if (bytes < 1e19L)
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
  else
    std::snprintf(text, sizeof text, "%.3Le", bytes);
  return text;
}

}  // namespace

void memory_handling::MatrixAllocationFailed(const char* text, long double bytes) const {
  // what the matrix was for: the grid being read, else the object itself
  ThrowFatal(*log_, errc::kMatrix, text, " for ", subject_.empty() ? name_ : subject_ + " in " + name_, ": ",
             BytesText(bytes), " bytes asked for");
}

Matrix memory_handling::matrix(int64_t firstRow, int64_t lastRow, int64_t, int64_t lastCol, int64_t rowSlots) {
  const int64_t rowBytes = RowBytes(lastCol, 1);
  if (rowBytes < 0 || rowBytes + 24 > kLongestBlock) ThrowFatal(*log_, errc::kMatrix, "too long matrix rows");
  const int64_t slots = std::max<int64_t>(std::max<int64_t>(rowSlots, lastRow), 0);
  auto rows = static_cast<Matrix>(std::calloc(static_cast<size_t>(slots + 1), sizeof(double*)));
  if (!rows) MatrixAllocationFailed("memory allocation error 1 in matrix()", Bytes(slots + 1, sizeof(double*)));
  if (lastRow < firstRow || firstRow < 0) return rows;
  if (const StoredSpans& spans = StoredSpans::InForce(); !rectangles_ && spans.Spans(firstRow, lastRow, lastCol)) {
    SpannedMatrix(rows, firstRow, lastRow, spans);
    return rows;
  }
  const int64_t rowCount = lastRow - firstRow + 1;
  const size_t cols = static_cast<size_t>(lastCol + 1);
  const long double bytes = Bytes(static_cast<long double>(rowCount) * cols, sizeof(double));
  double* block = Fits(bytes) ? ZeroedDoubles(static_cast<size_t>(rowCount) * cols) : nullptr;
  if (!block) {
    std::free(rows);
    MatrixAllocationFailed("memory allocation error 2 in matrix()", bytes);
  }
  for (int64_t r = firstRow; r <= lastRow; ++r) rows[r] = block + static_cast<size_t>(r - firstRow) * cols;
  return rows;
}

void memory_handling::free_matrix(Matrix m, int64_t firstRow, int64_t lastRow, int64_t, int64_t lastCol) {
  const int64_t rowBytes = RowBytes(lastCol, 1);
  if (rowBytes < 0 || rowBytes + 24 > kLongestBlock) ThrowFatal(*log_, errc::kMatrix, "too long matrix rows");
  FreeRows(m, firstRow, lastRow);
}

void memory_handling::SpannedMatrix(Matrix rows, int64_t firstRow, int64_t lastRow, const StoredSpans& spans) {
  std::vector<RowPlace> places;
  const size_t cells = PlaceRows(spans, firstRow, lastRow, places);
  double* block = ZeroedDoubles(std::max<size_t>(cells, 1));
  if (!block || !SpannedRegistry().Add(rows, SpannedBlocks{block, cells * sizeof(double)})) {
    ReleaseDoubles(block);
    std::free(rows);
    MatrixAllocationFailed("memory allocation error 2 in matrix()", Bytes(cells, sizeof(double)));
  }
  SpannedBytes() += static_cast<int64_t>(cells * sizeof(double));
  MarkGaps(block, cells, places, sizeof(double), true);
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const RowPlace& p = places[static_cast<size_t>(r - firstRow)];
    // offset so that column c of the row is rows[r][c]
    rows[r] = block + p.start - p.first;
  }
}

bool memory_handling::FreeSpanned(void* rows, int64_t firstRow, int64_t lastRow) {
  SpannedBlocks blocks;
  if (!SpannedRegistry().Take(rows, blocks)) return false;
  SpannedBytes() -= static_cast<int64_t>(blocks.dataBytes);
  // a mapping's shadow must not stay poisoned for whoever maps there next
#ifdef KAVRO_POISON_GAPS
  ASAN_UNPOISON_MEMORY_REGION(blocks.data, blocks.dataBytes);
#endif
  ReleaseDoubles(blocks.data);
  auto** slots = static_cast<void**>(rows);
  if (lastRow >= firstRow && firstRow >= 0)
    for (int64_t r = firstRow; r <= lastRow; ++r) slots[r] = nullptr;
  std::free(rows);
  return true;
}

bool StoredSpans::Spanned(const void* rows) { return rows != nullptr && SpannedRegistry().Holds(rows); }

int64_t memory_handling::SpannedBlockBytes() { return SpannedBytes().load(); }

memory_handling::WorkRectangle::WorkRectangle(memory_handling& owner, Matrix held, int64_t firstRow, int64_t lastRow,
                                              int64_t lastCol, int64_t rowSlots)
    : held_(held), grid_(held), firstRow_(firstRow), lastRow_(lastRow) {
  if (held == nullptr || !StoredSpans::Spanned(held)) return;
  Rectangles rectangles(owner);
  grid_ = owner.matrix(firstRow, lastRow, 1, lastCol, rowSlots);
}

memory_handling::WorkRectangle::~WorkRectangle() {
  if (grid_ != held_) FreeRows(grid_, firstRow_, lastRow_);
}

void memory_handling::WorkRectangle::KeepHeld() const {
  if (grid_ != held_)
    StoredSpans::Of(held_).CopyHeld(grid_, held_, static_cast<int32_t>(firstRow_), static_cast<int32_t>(lastRow_));
}

void memory_handling::FreeRows(Matrix m, int64_t firstRow, int64_t lastRow) {
  if (!m) return;
  if (FreeSpanned(m, firstRow, lastRow)) return;
  if (lastRow >= firstRow && firstRow >= 0) {
    ReleaseDoubles(m[firstRow]);
    for (int64_t r = firstRow; r <= lastRow; ++r) m[r] = nullptr;
  }
  std::free(m);
}

Matrix3D memory_handling::matrix_3d(int64_t firstRow, int64_t lastRow, int32_t, int64_t lastCol, int64_t lastLevel,
                                    int64_t rowSlots) {
  const int64_t slots = std::max<int64_t>(std::max<int64_t>(rowSlots, lastRow), 0);
  auto rows = static_cast<Matrix>(std::calloc(static_cast<size_t>(slots + 1), sizeof(double*)));
  if (!rows) MatrixAllocationFailed("memory allocation error (1) in 3_d_matrix()", Bytes(slots + 1, sizeof(double*)));
  const int64_t levels = std::max<int64_t>(lastLevel + 1, 0);
  if (lastRow < firstRow || firstRow < 0) return Matrix3D(rows, levels);
  if (const StoredSpans& spans = StoredSpans::InForce();
      !rectangles_ && spans.Spans(firstRow, lastRow, lastCol) && levels >= 1) {
    SpannedStack(rows, firstRow, lastRow, levels, spans);
    return Matrix3D(rows, levels);
  }
  const size_t rowCount = static_cast<size_t>(lastRow - firstRow + 1);
  const size_t cols = static_cast<size_t>(lastCol + 1);
  const long double cells = static_cast<long double>(rowCount) * cols;
  const long double dataBytes = Bytes(cells * static_cast<long double>(levels), sizeof(double));
  if (RowBytes(lastCol, levels) < 0 || !Fits(dataBytes)) {
    std::free(rows);
    MatrixAllocationFailed("memory allocation error (3) in 3_d_matrix()", dataBytes);
  }
  auto data = ZeroedDoubles(rowCount * cols * static_cast<size_t>(levels));
  if (!data) {
    std::free(rows);
    MatrixAllocationFailed("memory allocation error (3) in 3_d_matrix()", dataBytes);
  }
  for (size_t i = 0; i < rowCount; ++i)
    rows[firstRow + static_cast<int64_t>(i)] = data + i * cols * static_cast<size_t>(levels);
  return Matrix3D(rows, levels);
}

void memory_handling::SpannedStack(Matrix rows, int64_t firstRow, int64_t lastRow, int64_t levels,
                                   const StoredSpans& spans) {
  std::vector<RowPlace> places;
  const size_t cells = PlaceRows(spans, firstRow, lastRow, places);
  const size_t levelCount = static_cast<size_t>(levels);
  const long double dataBytes = Bytes(static_cast<long double>(cells) * levelCount, sizeof(double));
  double* data = Fits(dataBytes) ? ZeroedDoubles(std::max<size_t>(cells * levelCount, 1)) : nullptr;
  const size_t bytes = cells * levelCount * sizeof(double);
  if (!data || !SpannedRegistry().Add(rows, SpannedBlocks{data, bytes})) {
    ReleaseDoubles(data);
    std::free(rows);
    MatrixAllocationFailed("memory allocation error (3) in 3_d_matrix()", dataBytes);
  }
  SpannedBytes() += static_cast<int64_t>(bytes);
  MarkGaps(data, cells, places, levelCount * sizeof(double), true);
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const RowPlace& p = places[static_cast<size_t>(r - firstRow)];
    // offset so that column c of the row starts at rows[r] + c * levels
    rows[r] = data + (static_cast<ptrdiff_t>(p.start) - p.first) * static_cast<ptrdiff_t>(levelCount);
  }
}

void memory_handling::free_matrix_3d(Matrix3D m, int32_t firstRow, int64_t lastRow) {
  FreeRows(m.Rows(), firstRow, lastRow);
}

void* memory_handling::checked_alloc(int32_t bytes, int32_t errorNumber) {
  void* buffer = bytes > 0 ? std::calloc(static_cast<size_t>(bytes), 1) : nullptr;
  if (!buffer) allocation_error(errorNumber, bytes);
  return buffer;
}

void memory_handling::allocation_error(int32_t errorNumber, int64_t bytes) {
  if (bytes < 0) ThrowFatal(*log_, errc::kMemory, "memory allocation error in ", name_, " (", errorNumber);
  ThrowFatal(*log_, errc::kMemory, "memory allocation error in ", name_, " (", errorNumber, ", ",
             subject_.empty() ? std::string() : subject_ + ", ", bytes, " bytes asked for)");
}

double memory_handling::halving_count(double x) const {
  if (!(x > 1.0)) return 0.0;
  return std::ceil(std::log2(x));
}
