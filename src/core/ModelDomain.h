#pragma once
// The cells a model object computes and the rules of its parallel cell loops.
//
// Loops run over the row band and, within a row, over that row's valid
// columns, in parallel over rows (OpenMP, schedule(runtime)). Sums over cells
// are formed per fixed block of rows and added in block order, so results do
// not depend on the number of threads. Nothing inside a parallel region
// allocates, logs or throws: a failure is recorded with FirstFailure and
// reported after the loop. A loop forks only from ParallelThreshold() cells
// of row extent on, on ParallelThreads() threads (core/Parallel.h; tests
// lower the threshold).
//
// A cell is valid where the zone grid is not nodata; the zone ranking of the
// set-up refuses zone values below 0, so this is the same as "above nodata".
// Row extents are clamped to the columns 1..ncols.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include <omp.h>

#include "core/Parallel.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"

class ModelDomain {
 public:
  static constexpr int32_t kBlockRows = 16;

  ModelDomain() = default;
  // zone: the zone grid (valid where not nodata); extents: per row the first
  // and last valid column, indexed by row (may be null: whole rows).
  ModelDomain(int32_t firstRow, int32_t lastRow, int32_t ncols, const RowExtent* extents, Matrix zone,
              double nodata = -9999.0)
      : firstRow_(firstRow), lastRow_(lastRow), ncols_(ncols), extents_(extents), zone_(zone), nodata_(nodata) {}

  int32_t FirstRow() const { return firstRow_; }
  int32_t LastRow() const { return lastRow_; }
  int32_t ColumnCount() const { return ncols_; }
  int32_t FirstColumn(int32_t row) const { return extents_ ? std::max(extents_[row].first, 1) : 1; }
  int32_t LastColumn(int32_t row) const { return extents_ ? std::min(extents_[row].last, ncols_) : ncols_; }
  bool IsValid(int32_t row, int32_t column) const {
    return zone_ == nullptr || zone_[row][column] != nodata_;
  }
  double Nodata() const { return nodata_; }
  Matrix ZoneGrid() const { return zone_; }
  const RowExtent* Extents() const { return extents_; }
  // cells of the row extents (valid or not); decides whether a loop forks
  int64_t ExtentCells() const {
    int64_t n = 0;
    for (int32_t r = firstRow_; r <= lastRow_; ++r) n += std::max(0, LastColumn(r) - FirstColumn(r) + 1);
    return n;
  }
  bool Parallel() const { return WorthParallel(ExtentCells()); }
  // the threads of a loop over the domain (1: no fork)
  int Threads() const { return ParallelThreads(ExtentCells()); }

  // fixed row blocks for sums that do not depend on the thread count
  int32_t BlockCount() const { return lastRow_ < firstRow_ ? 0 : (lastRow_ - firstRow_) / kBlockRows + 1; }
  int32_t BlockFirstRow(int32_t b) const { return firstRow_ + b * kBlockRows; }
  int32_t BlockLastRow(int32_t b) const { return std::min(lastRow_, firstRow_ + (b + 1) * kBlockRows - 1); }
  int32_t BlockOf(int32_t r) const { return (r - firstRow_) / kBlockRows; }

  // Calls f(row, column) for every valid cell, in parallel over rows when the
  // domain is large enough. f must not throw, allocate or log.
  template <class F>
  void ForEachCell(F&& f) const {
    const int threads = Threads();
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t r = firstRow_; r <= lastRow_; ++r) {
      const int32_t last = LastColumn(r);
      for (int32_t c = FirstColumn(r); c <= last; ++c)
        if (IsValid(r, c)) f(r, c);
    }
  }

  // Calls f(row) for every row of the band, in parallel when worth it.
  template <class F>
  void ForEachRow(F&& f) const {
    const int threads = Threads();
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t r = firstRow_; r <= lastRow_; ++r) f(r);
  }

  // Sum of g(row, column) over the valid cells, block by block in parallel,
  // blocks added in order: the same value at any thread count.
  template <class G>
  double Sum(G&& g, std::vector<double>& blockSums) const {
    const int32_t blocks = BlockCount();
    blockSums.assign(static_cast<size_t>(std::max(blocks, 0)), 0.0);
    const int threads = Threads();
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t b = 0; b < blocks; ++b) {
      double s = 0.0;
      for (int32_t r = BlockFirstRow(b); r <= BlockLastRow(b); ++r) {
        const int32_t last = LastColumn(r);
        for (int32_t c = FirstColumn(r); c <= last; ++c)
          if (IsValid(r, c)) s += g(r, c);
      }
      blockSums[static_cast<size_t>(b)] = s;
    }
    double total = 0.0;
    for (double s : blockSums) total += s;
    return total;
  }

 private:
  int32_t firstRow_ = 1;
  int32_t lastRow_ = 0;
  int32_t ncols_ = 0;
  const RowExtent* extents_ = nullptr;
  Matrix zone_ = nullptr;
  double nodata_ = -9999.0;
};

// The first failure of a parallel loop in row order (then column, then level
// order), recorded without a lock on the common path and reported after the
// loop on the main thread.
class FirstFailure {
 public:
  // Records a failure at (row, column) with an error code and up to two
  // values for the message; keeps the one earliest in row order.
  void Record(int32_t row, int32_t column, int32_t code, double value1 = 0.0, double value2 = 0.0) noexcept {
    RecordAtLevel(row, column, 0, code, value1, value2);
  }
  // The same for a cell's level (layer, horizon): the lowest level of the
  // earliest cell is kept.
  void RecordAtLevel(int32_t row, int32_t column, int32_t level, int32_t code, double value1 = 0.0,
                     double value2 = 0.0) noexcept {
    const int64_t key = static_cast<int64_t>(row) * (int64_t{1} << 31) + column;
    // the key only ever decreases: a failure after a known one is dropped at once
    if (key > key_.load(std::memory_order_relaxed)) return;
#pragma omp critical(kavro_first_failure)
    {
      const int64_t seen = key_.load(std::memory_order_relaxed);
      if (key < seen || (key == seen && level < level_)) {
        row_ = row;
        column_ = column;
        level_ = level;
        code_ = code;
        value1_ = value1;
        value2_ = value2;
        key_.store(key, std::memory_order_relaxed);
      }
    }
  }
  bool Failed() const noexcept { return key_.load() != kNone; }
  int32_t Row() const { return row_; }
  int32_t Column() const { return column_; }
  int32_t Level() const { return level_; }
  int32_t Code() const { return code_; }
  double Value1() const { return value1_; }
  double Value2() const { return value2_; }
  void Reset() noexcept {
    key_.store(kNone);
    row_ = column_ = level_ = code_ = 0;
    value1_ = value2_ = 0.0;
  }

 private:
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  std::atomic<int64_t> key_{kNone};
  int32_t row_ = 0, column_ = 0, level_ = 0, code_ = 0;
  double value1_ = 0.0, value2_ = 0.0;
};

// One workspace per thread, made once before the parallel loop, never per
// cell: Local() gives the calling thread's.
template <class W>
class PerThread {
 public:
  // count: the number of threads a loop may use (omp_get_max_threads())
  template <class Make>
  void Prepare(int32_t count, Make&& make) {
    if (static_cast<int32_t>(items_.size()) >= count) return;
    items_.reserve(static_cast<size_t>(count));
    while (static_cast<int32_t>(items_.size()) < count) items_.push_back(make());
  }
  // the same with omp_get_max_threads() workspaces
  template <class Make>
  void Prepare(Make&& make);
  W& Local();
  W& operator[](size_t i) { return items_[i]; }
  size_t Size() const { return items_.size(); }

 private:
  std::vector<W> items_;
};

template <class W>
template <class Make>
void PerThread<W>::Prepare(Make&& make) {
  Prepare(static_cast<int32_t>(omp_get_max_threads()), make);
}

template <class W>
W& PerThread<W>::Local() {
  return items_[static_cast<size_t>(omp_get_thread_num())];
}
