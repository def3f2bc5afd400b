// The cells of the catchment where a grid holds no value: only cells of the
// zone grid within their row's extent count, a value below nodata is none,
// the first cells are listed in reading order, and each zone's cells with a
// value are counted, alike whether the loop forks or not.
#include "core/CatchmentGaps.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/Parallel.h"

namespace catchment_gaps_test {

namespace {

constexpr double N = -9999.0;

struct Grids {
  // 4 rows of 5 columns; row 0 and column 0 are not used
  std::vector<std::vector<double>> zone, grid;
  std::vector<double*> zoneRows, gridRows;
  std::vector<RowExtent> extents;
  ZoneTable table;

  Grids() : zone(5, std::vector<double>(6, N)), grid(5, std::vector<double>(6, 7.0)), extents(5, RowExtent{0, -1}) {
    const double codes[4][5] = {{N, 3, 3, N, N}, {3, 3, 5, 5, N}, {N, N, N, N, N}, {5, 5, 5, 5, 9}};
    for (int r = 1; r <= 4; ++r) {
      for (int c = 1; c <= 5; ++c) zone[r][c] = codes[r - 1][c - 1];
      for (int c = 1; c <= 5; ++c)
        if (zone[r][c] != N) {
          if (extents[r].first == 0) extents[r].first = c;
          extents[r].last = c;
        }
    }
    for (auto& row : zone) zoneRows.push_back(row.data());
    for (auto& row : grid) gridRows.push_back(row.data());
    table.zoneCount = 3;
    table.codeToRow.assign(10, 0);
    table.codeToRow[3] = 1, table.codeToRow[5] = 2, table.codeToRow[9] = 3;
  }
  CatchmentGaps Find(size_t shown) {
    return FindCatchmentGaps(gridRows.data(), zoneRows.data(), extents.data(), 4, N, shown, &table);
  }
};

TEST(CatchmentGaps, CellsOfTheCatchmentWithoutAValue) {
  for (const int64_t threshold : {kParallelCells, int64_t{1}}) {
    SCOPED_TRACE(threshold);
    ScopedParallelThreshold forks(threshold);
    Grids g;
    // nothing missing inside; outside the catchment nothing counts
    g.grid[1][1] = N, g.grid[3][3] = N, g.grid[2][5] = -1e9;
    CatchmentGaps complete = g.Find(5);
    EXPECT_EQ(complete.lacking, 0);
    EXPECT_TRUE(complete.first.empty());

    // holes: nodata, a file's nodata below it, and every cell of zone 3
    g.grid[1][2] = N, g.grid[1][3] = -99999.0, g.grid[2][1] = N, g.grid[2][2] = N, g.grid[4][5] = N;
    const CatchmentGaps gaps = g.Find(2);
    EXPECT_EQ(gaps.cells, 11);
    EXPECT_EQ(gaps.lacking, 5);
    ASSERT_EQ(gaps.first.size(), 2u);
    EXPECT_EQ(gaps.first[0].row, 1);
    EXPECT_EQ(gaps.first[0].column, 2);
    EXPECT_EQ(gaps.first[1].row, 1);
    EXPECT_EQ(gaps.first[1].column, 3);
    EXPECT_EQ(gaps.valuedPerZone, (std::vector<int64_t>{0, 0, 6, 0}));
  }
}

TEST(CatchmentGaps, NoGridOrNoExtentsFindsNothing) {
  Grids g;
  g.grid[1][2] = N;
  EXPECT_EQ(FindCatchmentGaps(nullptr, g.zoneRows.data(), g.extents.data(), 4, N, 1).lacking, 0);
  EXPECT_EQ(FindCatchmentGaps(g.gridRows.data(), g.zoneRows.data(), nullptr, 4, N, 1).lacking, 0);
  // without a zone table the zones are not counted
  EXPECT_TRUE(FindCatchmentGaps(g.gridRows.data(), g.zoneRows.data(), g.extents.data(), 4, N, 1).valuedPerZone.empty());
}

}  // namespace

}  // namespace catchment_gaps_test
