/*
 * Checks how cells are grouped by basin number: Build gets a row range, a callback for each row's
 * column range and one for each cell's basin, and the tests read the groups back through Begin and
 * End.
 */
#include "core/BasinCells.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Cells = std::vector<std::pair<int32_t, int32_t>>;

Cells Of(const BasinCells& cells, int32_t basin) { return Cells(cells.Begin(basin), cells.End(basin)); }

// A 4 x 5 basin grid: -1 takes no part; basin 1 is missing (empty group);
// rows 2 and 4 are read over columns 2..4 only.
TEST(BasinCells, GroupsByBasinInRowOrderAndSkipsCellsThatTakeNoPart) {
  // Row 0 and column 0 only pad the grid, so the 1-based r and c index it directly.
  const int grid[5][6] = {{},
                          {0, 2, 2, 0, -1, 3},
                          {0, 3, 2, 0, 2, 3},
                          {0, -1, -1, 3, 2, 0},
                          {0, 2, 3, 3, 0, 2}};
  BasinCells cells;
  EXPECT_TRUE(cells.Empty());
  cells.Build(
      1, 4,
      [](int32_t r, int32_t& first, int32_t& last) {
        first = r % 2 == 0 ? 2 : 1;
        last = r % 2 == 0 ? 4 : 5;
      },
      [&](int32_t r, int32_t c) { return grid[r][c]; });
  ASSERT_FALSE(cells.Empty());
  // The highest basin number plus one, 3 + 1, so the empty basin 1 still counts.
  ASSERT_EQ(cells.Basins(), 4);
  // Rows 1 to 4 give 4 + 3 + 3 + 3 cells.
  EXPECT_EQ(cells.Cells(), 13);
  EXPECT_EQ(Of(cells, 0), (Cells{{1, 3}, {2, 3}, {3, 5}, {4, 4}}));
  EXPECT_EQ(Of(cells, 1), Cells{});
  EXPECT_EQ(Of(cells, 2), (Cells{{1, 1}, {1, 2}, {2, 2}, {2, 4}, {3, 4}}));
  EXPECT_EQ(Of(cells, 3), (Cells{{1, 5}, {3, 3}, {4, 2}, {4, 3}}));
}

TEST(BasinCells, NoCellsMakeNoBasins) {
  BasinCells cells;
  // The column ranges are not empty here; each cell is turned down by its -1.
  cells.Build(1, 3, [](int32_t, int32_t& first, int32_t& last) { first = 1, last = 4; },
              [](int32_t, int32_t) { return -1; });
  EXPECT_EQ(cells.Basins(), 0);
  EXPECT_EQ(cells.Cells(), 0);
}

}  // namespace
