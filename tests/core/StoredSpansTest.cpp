#include <gtest/gtest.h>

#include <vector>

#include "core/StoredSpans.h"
#include "support/ModelFixture.h"

using kavro_test::TinyModel;

namespace stored_spans_test {

namespace {

// Installs a table for one test and takes it away again.
struct SpansInForce {
  explicit SpansInForce(StoredSpans spans) { StoredSpans::Install(std::move(spans)); }
  ~SpansInForce() { StoredSpans::Remove(); }
};

// A diagonal band of two cells a row over 6 rows of 8 columns, the row below
// it empty, then one cell at the right edge: extents by row (row 0 unused).
std::vector<RowExtent> BandExtents() {
  return {{0, -1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, -1}, {8, 8}};
}

}  // namespace

TEST(StoredSpans, SpansHoldEveryNeighbourOfTheCatchment) {
  const std::vector<RowExtent> extents = BandExtents();
  const StoredSpans s = StoredSpans::FromExtents(6, 8, extents.data());
  // union of the extents of rows r-1..r+1, widened by one, clamped to 1..8
  const RowExtent want[] = {{1, 0}, {1, 4}, {1, 5}, {1, 6}, {2, 6}, {3, 8}, {7, 8}};
  for (int32_t r = 1; r <= 6; ++r) {
    EXPECT_EQ(s.First(r), want[r].first) << r;
    EXPECT_EQ(s.Last(r, 8), want[r].last) << r;
  }
  // rows outside the table hold nothing
  EXPECT_GT(s.First(0), s.Last(0, 8));
  EXPECT_GT(s.First(7), s.Last(7, 8));
  EXPECT_EQ(s.HeldCells(1, 6), 4 + 5 + 6 + 5 + 6 + 2);
  // every 3 x 3 neighbour of a catchment cell is held
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = std::max(extents[r].first, 1); c <= extents[r].last; ++c)
      for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dc = -1; dc <= 1; ++dc)
          if (r + dr >= 1 && r + dr <= 6 && c + dc >= 1 && c + dc <= 8) {
            EXPECT_TRUE(s.Holds(r + dr, c + dc));
          }
  // a rectangle, and no table, hold every column of whatever width
  EXPECT_EQ(StoredSpans::Rectangle(6, 8).Last(3, 8), 8);
  EXPECT_EQ(StoredSpans().First(3), 1);
  EXPECT_EQ(StoredSpans().Last(3, 12), 12);
  EXPECT_TRUE(StoredSpans().Holds(3, 12));
}

// Grids and stacks of the raster's shape hold the spans only; [r][c] keeps
// its meaning for every held cell, the bytes follow the spans and go back whole.
TEST(StoredSpans, GridsAndStacksHoldTheSpansOnly) {
  TinyModel m(6, 8);
  auto& o = *m.object;
  const std::vector<RowExtent> extents = BandExtents();
  [[maybe_unused]] const int64_t before = memory_handling::SpannedBlockBytes();
  SpansInForce spans(StoredSpans::FromExtents(6, 8, extents.data()));
  const StoredSpans& s = StoredSpans::InForce();
  [[maybe_unused]] const int64_t held = s.HeldCells(1, 6);

  Matrix g = o.matrix(1, 6, 1, 8, 6);
  Matrix3D k = o.matrix_3d(1, 6, 1, 8, 3, 6);
#ifndef KAVRO_CHECKED_BUILD
  // the checked build holds the rectangle, its gaps poisoned; a stack is its
  // levels alone, with no pointer per cell
  EXPECT_EQ(memory_handling::SpannedBlockBytes() - before, held * 8 + held * 4 * 8);
  // one block: the held cells of a row, then those of the next, levels side by side
  for (int32_t r = 1; r <= 5; ++r) {
    EXPECT_EQ(k[r][s.First(r) + 1], k[r][s.First(r)] + 4) << r;
    EXPECT_EQ(k[r + 1][s.First(r + 1)], k[r][s.Last(r, 8)] + 4) << r;
  }
#endif
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = s.First(r); c <= s.Last(r, 8); ++c) {
      EXPECT_EQ(g[r][c], 0.0);
      g[r][c] = r * 100 + c;
      for (int32_t l = 0; l <= 3; ++l) {
        EXPECT_EQ(k[r][c][l], 0.0);
        k[r][c][l] = r * 1000 + c * 10 + l;
      }
    }
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = 1; c <= 8; ++c) {
      const double want = s.Holds(r, c) ? r * 100 + c : -9999.0;
      EXPECT_EQ(s.ValueOr(g, r, c, -9999.0), want) << r << "," << c;
      if (s.Holds(r, c)) {
        for (int32_t l = 0; l <= 3; ++l) EXPECT_EQ(k[r][c][l], r * 1000 + c * 10 + l);
      }
    }
  // a band of rows follows the same spans
  Matrix band = o.matrix(3, 4, 1, 8, 6);
  band[4][6] = 1.0;
  EXPECT_EQ(band[4][6], 1.0);
  // other shapes stay rectangles
  Matrix wide = o.matrix(1, 6, 1, 16, 6);
  for (int32_t r = 1; r <= 6; ++r) EXPECT_EQ(wide[r][16], 0.0);
  EXPECT_EQ(wide[2], wide[1] + 17);

  o.free_matrix(band, 3, 4, 1, 8);
  o.free_matrix(wide, 1, 6, 1, 16);
  memory_handling::FreeRows(g, 1, 6);
  o.free_matrix_3d(k, 1, 6);
  EXPECT_EQ(memory_handling::SpannedBlockBytes(), before);
}

#ifdef KAVRO_CHECKED_BUILD
// The checked build catches a read or write outside a span that the release build
// would do in a neighbouring row.
TEST(StoredSpansDeathTest, ReadOutsideASpanIsCaught) {
  TinyModel m(6, 8);
  const std::vector<RowExtent> extents = BandExtents();
  SpansInForce spans(StoredSpans::FromExtents(6, 8, extents.data()));
  Matrix g = m.object->matrix(1, 6, 1, 8, 6);
  Matrix3D k = m.object->matrix_3d(1, 6, 1, 8, 2, 6);
  EXPECT_DEATH({ volatile double v = g[2][7]; (void)v; }, "use-after-poison");
  EXPECT_DEATH({ volatile double v = g[6][6]; (void)v; }, "use-after-poison");
  EXPECT_DEATH({ volatile double v = k[1][6][0]; (void)v; }, "use-after-poison");
  EXPECT_DEATH({ k[6][5][2] = 1.0; }, "use-after-poison");
  memory_handling::FreeRows(g, 1, 6);
  m.object->free_matrix_3d(k, 1, 6);
}
#endif

}  // namespace stored_spans_test
