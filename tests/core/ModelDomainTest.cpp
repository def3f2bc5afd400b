#include "core/ModelDomain.h"
#include "core/RowBlockSums.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "support/TestSupport.h"

namespace {

// A zone grid of rows x cols (1-based) with holes, and row extents that run
// past the grid on some rows.
struct Domain {
  int32_t rows, cols;
  std::vector<std::vector<double>> cells;
  std::vector<double*> rowPointers;
  std::vector<RowExtent> extents;
  Domain(int32_t nrows, int32_t ncols) : rows(nrows), cols(ncols), extents(static_cast<size_t>(nrows) + 1) {
    cells.assign(static_cast<size_t>(nrows) + 1, std::vector<double>(static_cast<size_t>(ncols) + 1, 1.0));
    for (auto& row : cells) rowPointers.push_back(row.data());
    for (int32_t r = 1; r <= rows; ++r) {
      extents[static_cast<size_t>(r)] = {r % 3 == 0 ? -2 : 1 + r % 4, r % 5 == 0 ? cols + 7 : cols - r % 3};
      for (int32_t c = 1; c <= cols; ++c)
        if ((r * 13 + c * 7) % 11 == 0) cells[static_cast<size_t>(r)][static_cast<size_t>(c)] = -9999.0;
    }
  }
  ModelDomain Make(int32_t first, int32_t last) {
    return ModelDomain(first, last, cols, extents.data(), rowPointers.data());
  }
};

using ThreadCount = kavro_test::ScopedThreadCount;

}  // namespace

// Every valid cell of the band and of its row's extent (clamped to the grid)
// once, and sums that are the same to the last bit at any thread count.
TEST(ModelDomain, VisitsValidCellsAndSumsIndependentlyOfThreads) {
  Domain d(70, 45);
  const ModelDomain domain = d.Make(3, 68);
  int64_t expected = 0;
  for (int32_t r = 3; r <= 68; ++r) {
    const RowExtent e = d.extents[static_cast<size_t>(r)];
    for (int32_t c = std::max(e.first, 1); c <= std::min(e.last, d.cols); ++c)
      expected += d.cells[static_cast<size_t>(r)][static_cast<size_t>(c)] != -9999.0;
  }
  const ScopedParallelThreshold forkEveryLoop(1);
  std::vector<double> blocks;
  double first = 0.0;
  for (const int threads : {1, 3, 8}) {
    ThreadCount count(threads);
    std::vector<std::vector<int>> seen(71, std::vector<int>(46, 0));
    domain.ForEachCell([&](int32_t r, int32_t c) { ++seen[static_cast<size_t>(r)][static_cast<size_t>(c)]; });
    int64_t visited = 0;
    for (const auto& row : seen)
      for (const int n : row) {
        EXPECT_LE(n, 1);
        visited += n;
      }
    EXPECT_EQ(visited, expected) << threads;
    const double sum = domain.Sum([](int32_t r, int32_t c) { return 1.0 / (r * 97.0 + c * std::sqrt(2.0)); }, blocks);
    EXPECT_EQ(static_cast<int32_t>(blocks.size()), domain.BlockCount());
    if (threads == 1)
      first = sum;
    else
      EXPECT_EQ(sum, first) << threads;
  }
  EXPECT_EQ(domain.BlockCount(), (68 - 3) / ModelDomain::kBlockRows + 1);
  EXPECT_EQ(ModelDomain(5, 4, 10, nullptr, nullptr).BlockCount(), 0);
}

// Sums made row by row inside a loop that hands out its rows in any order:
// the same totals to the last bit at any thread count, the rows added within
// the fixed blocks and the blocks in order.
TEST(RowBlockSums, TotalsDoNotDependOnTheThreadsNorTheRowOrder) {
  Domain d(70, 45);
  const ModelDomain domain = d.Make(3, 68);
  const auto value = [](int32_t r, int32_t c, int32_t i) { return (i + 1.0) / (r * 97.0 + c * std::sqrt(2.0)); };
  const ScopedParallelThreshold forkEveryLoop(1);
  RowBlockSums sums;
  double first[2] = {};
  for (const int threads : {1, 3, 8})
    for (const bool backwards : {false, true}) {
      ThreadCount count(threads);
      sums.Prepare(domain, 2);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
      for (int32_t k = domain.FirstRow(); k <= domain.LastRow(); ++k) {
        const int32_t r = backwards ? domain.LastRow() + domain.FirstRow() - k : k;
        double* row = sums.Row(r);
        for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c)
          if (domain.IsValid(r, c))
            for (int32_t i = 0; i < 2; ++i) row[i] += value(r, c, i);
      }
      double total[2];
      sums.Total(total);
      if (threads == 1 && !backwards) {
        for (int32_t i = 0; i < 2; ++i) {
          double expected = 0.0;
          for (int32_t b = 0; b < domain.BlockCount(); ++b) {
            double block = 0.0;
            for (int32_t r = domain.BlockFirstRow(b); r <= domain.BlockLastRow(b); ++r) {
              double row = 0.0;
              for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c)
                if (domain.IsValid(r, c)) row += value(r, c, i);
              block += row;
            }
            expected += block;
          }
          EXPECT_EQ(total[i], expected) << i;
          first[i] = total[i];
        }
        EXPECT_NE(total[0], total[1]);
      } else {
        EXPECT_EQ(total[0], first[0]) << threads << " " << backwards;
        EXPECT_EQ(total[1], first[1]) << threads << " " << backwards;
      }
    }
}

// Failures recorded from many threads: the earliest in row, column and level
// order is kept, with its code and values.
TEST(FirstFailure, KeepsTheEarliestWhateverTheThreads) {
  const ScopedParallelThreshold forkEveryLoop(1);
  for (const int threads : {1, 4, 8}) {
    ThreadCount count(threads);
    FirstFailure failure;
    EXPECT_FALSE(failure.Failed());
#pragma omp parallel for schedule(dynamic, 1)
    for (int32_t r = 60; r >= 1; --r)
      for (int32_t c = 1; c <= 40; ++c)
        for (int32_t level = 3; level >= 1; --level)
          if ((r * 31 + c * 17 + level) % 23 == 0) failure.RecordAtLevel(r, c, level, r * 1000 + c, r + 0.5, level);
    ASSERT_TRUE(failure.Failed());
    // the first hit in (row, column, level) order, found sequentially
    int32_t er = 0, ec = 0, el = 0;
    for (int32_t r = 1; r <= 60 && er == 0; ++r)
      for (int32_t c = 1; c <= 40 && er == 0; ++c)
        for (int32_t level = 1; level <= 3 && er == 0; ++level)
          if ((r * 31 + c * 17 + level) % 23 == 0) er = r, ec = c, el = level;
    EXPECT_EQ(failure.Row(), er) << threads;
    EXPECT_EQ(failure.Column(), ec);
    EXPECT_EQ(failure.Level(), el);
    EXPECT_EQ(failure.Code(), er * 1000 + ec);
    EXPECT_EQ(failure.Value1(), er + 0.5);
    EXPECT_EQ(failure.Value2(), el);
    failure.Reset();
    EXPECT_FALSE(failure.Failed());
    failure.Record(2, 1, 7);
    failure.Record(1, 9, 8);
    failure.Record(1, 10, 9);
    EXPECT_EQ(failure.Code(), 8);
  }
}

// One workspace per thread, made before the loop and reused by later loops.
TEST(PerThread, OneWorkspacePerThreadMadeOnce) {
  ThreadCount count(4);
  PerThread<std::vector<int>> work;
  int made = 0;
  const auto make = [&] {
    ++made;
    return std::vector<int>(8, 0);
  };
  work.Prepare(make);
  work.Prepare(make);
  EXPECT_EQ(made, omp_get_max_threads());
  EXPECT_EQ(static_cast<int>(work.Size()), omp_get_max_threads());
#pragma omp parallel for schedule(static)
  for (int i = 0; i < 64; ++i) work.Local()[static_cast<size_t>(i % 8)] += 1;
  int total = 0;
  for (size_t t = 0; t < work.Size(); ++t)
    for (const int v : work[t]) total += v;
  EXPECT_EQ(total, 64);
}

// A loop forks only from the threshold on, and then with one thread per
// quarter threshold of cells, never more than the runtime has.
TEST(Parallel, ThreadsGrowWithTheCells) {
  ThreadCount count(8);
  struct Case {
    int64_t threshold, cells;
    int threads;
  };
  const Case cases[] = {
      {16384, 1572, 1},  {16384, 16383, 1}, {16384, 16384, 4}, {16384, 20480, 5},
      {16384, 32767, 7}, {16384, 785000, 8}, {1, 1, 1},        {1, 3, 3},
      {1, 1000, 8},      {2, 1, 1},          {2, 2, 2},        {-5, 2, 2},
  };
  for (const Case& c : cases) {
    const ScopedParallelThreshold threshold(c.threshold);
    EXPECT_EQ(ParallelThreads(c.cells), c.threads) << c.threshold << " " << c.cells;
  }
  EXPECT_EQ(ParallelThreshold(), kParallelCells);
}

// A run's threshold from the environment: whole numbers of at least one cell.
TEST(Parallel, ThresholdFromTheEnvironment) {
  struct Case {
    const char* text;
    int64_t threshold;
  };
  const Case cases[] = {{"1", 1}, {"250000", 250000}, {"0", kParallelCells}, {"-4", kParallelCells},
                        {"12x", kParallelCells}, {"", kParallelCells}, {nullptr, kParallelCells}};
  for (const Case& c : cases) {
    const ScopedParallelThreshold restore(kParallelCells);
    if (c.text)
      setenv("KAVRO_PARALLEL_CELLS", c.text, 1);
    else
      unsetenv("KAVRO_PARALLEL_CELLS");
    SetParallelThresholdFromEnvironment();
    EXPECT_EQ(ParallelThreshold(), c.threshold) << (c.text ? c.text : "unset");
  }
  unsetenv("KAVRO_PARALLEL_CELLS");
}
