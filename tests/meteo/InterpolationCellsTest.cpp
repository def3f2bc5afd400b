// The cell lists built in parallel are those of a walk through the rows one
// by one, and a build that fails names the first bad cell in row order.
#include "meteo/InterpolationCells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/Parallel.h"
#include "support/TestSupport.h"

namespace {

// Checks the cell lists that InterpolationCells builds from zone, region and response unit grids.
// Grids makes one fixed input and hands it to Build, with or without response units. The first
// test derives the expected lists with plain nested loops and compares them with what the
// accessors return at 1, 3 and 8 threads, and the lists of 3 and 8 threads with those of one. The
// second test plants two bad cells and expects the build to report the one that comes first by
// row, then by column.
constexpr double N = -9999.0;

// A 40 x 30 grid (1-based) with row extents, holes, a second instance's
// cells and response units whose masters stand in the master grid.
struct Grids {
  static constexpr int32_t kRows = 40, kCols = 30;
  // The pointer vectors below point into these inner vectors. A test may change a cell's value,
  // but resizing a row would break them, and a copied Grids would still point at its source.
  std::vector<std::vector<double>> zone, regions, units, masters;
  std::vector<double*> zoneRows, regionRows, unitRows, masterRows;
  std::vector<RowExtent> extents;
  ZoneTable zones;

  Grids() : extents(kRows + 1) {
    const auto grid = [](std::vector<std::vector<double>>& g, std::vector<double*>& rows, double v) {
      // One element more in both directions, because rows and columns count from 1.
      g.assign(kRows + 1, std::vector<double>(kCols + 1, v));
      for (auto& row : g) rows.push_back(row.data());
    };
    grid(zone, zoneRows, N);
    grid(regions, regionRows, 0.0);
    grid(units, unitRows, N);
    grid(masters, masterRows, N);
    zones.codeToRow.assign(10, 0);
    // Codes 1 to 4 map to rows 4 to 1, so a list holding the code instead of the table row would
    // differ. The table ends at code 9.
    for (int32_t code = 1; code <= 4; ++code) zones.codeToRow[static_cast<size_t>(code)] = 5 - code;
    for (int32_t r = 1; r <= kRows; ++r) {
      // The remainder is taken before the division: the first column is 2 where r % 4 is 3 and 1
      // elsewhere, and the last lies between 28 and 30. Row 7 gives {2, 29}, row 5 gives {1, 28}.
      extents[static_cast<size_t>(r)] = {1 + r % 4 / 3, kCols - r % 3};
      for (int32_t c = 1; c <= kCols; ++c) {
        if ((r * 7 + c * 3) % 17 != 0) zone[r][c] = 1 + (r / 9 + c / 8) % 4;
        if ((r + 2 * c) % 23 == 0) regions[r][c] = 1.0;  // another instance's cell
        // units of 2 x 3 cells from row 2 on; the master is the unit's top
        // left cell (in column 1 or 4, 7, ..., inside every row's extent)
        const int32_t unit = (r / 2) * 10 + (c - 1) / 3 + 1;
        // A pair of rows holds ten units, so numbers do not repeat across pairs: rows 2 and 3 have
        // 11 to 20, rows 4 and 5 have 21 to 30.
        units[r][c] = unit;
        if (r % 2 == 0 && (c - 1) % 3 == 0) masters[r][c] = unit;
      }
    }
  }
  // Covers rows 2 to 39, which are whole pairs of unit rows; row 1 has units but no masters. Null
  // unit and master rows select the mode without response units.
  InterpolationCells::Problem Build(InterpolationCells& cells, bool unitMode) {
    return cells.Build(2, kRows - 1, kRows, kCols, extents.data(), zoneRows.data(), N, regionRows.data(), 0,
                       unitMode ? unitRows.data() : nullptr, unitMode ? masterRows.data() : nullptr, nullptr, zones);
  }
};

// Everything the lists say, in the order they say it.
std::vector<std::vector<int64_t>> Lists(const InterpolationCells& cells) {
  std::vector<std::vector<int64_t>> out(4);
  for (int32_t r = cells.FirstRow(); r <= cells.LastRow(); ++r) {
    out[0].push_back(cells.RowBegin(r));
    for (int64_t s = cells.RowBegin(r); s < cells.RowEnd(r); ++s) out[0].insert(out[0].end(), {cells.Column(s), cells.Row(s)});
    for (int64_t k = cells.SkippedBegin(r); k < cells.SkippedEnd(r); ++k) out[1].push_back(cells.SkippedColumn(k));
    for (int64_t i = cells.StatisticBegin(r); i < cells.StatisticBegin(r + 1); ++i)
      out[2].insert(out[2].end(), {cells.StatisticColumn(i), cells.StatisticSource(i), cells.IsMember(i), cells.EntryOf(i)});
  }
  // Goes one past the last block, since that bound closes the last block's entries.
  for (int32_t b = 0; b <= cells.BlockCount(); ++b) out[3].push_back(cells.BlockZoneBegin(b));
  for (int64_t e = 0; e < cells.ZoneEntryCount(); ++e) out[3].push_back(cells.EntryZone(e));
  return out;
}

}  // namespace

TEST(InterpolationCells, ListsAreThoseOfARowByRowWalkAtAnyThreadCount) {
  Grids g;
  for (const bool unitMode : {false, true}) {
    // the walk, written out here
    std::vector<int64_t> computed, skipped, statistic;
    for (int32_t r = 2; r <= Grids::kRows - 1; ++r) {
      const RowExtent e = g.extents[static_cast<size_t>(r)];
      for (int32_t c = e.first; c <= e.last; ++c) {
        // Such a cell enters neither the computed nor the statistic list, whatever the mode.
        if (g.zone[r][c] == N || g.regions[r][c] != 0.0) {
          skipped.push_back(c);
          continue;
        }
        statistic.push_back(c);
        // A unit cell that is not the master still counts for the statistics, so its column lands
        // in both statistic and skipped.
        if (unitMode && g.masters[r][c] == N)
          skipped.push_back(c);
        else
          computed.push_back(c);
      }
    }
    // its zone entries: each block of rows lists its zones in the order they first occur
    std::vector<int64_t> blockBegin{0}, entryZone, entryOf;
    for (int32_t top = 2; top <= Grids::kRows - 1; top += InterpolationCells::kBlockRows) {
      const auto firstEntry = static_cast<int64_t>(entryZone.size());
      for (int32_t r = top; r <= std::min(Grids::kRows - 1, top + InterpolationCells::kBlockRows - 1); ++r) {
        const RowExtent e = g.extents[static_cast<size_t>(r)];
        for (int32_t c = e.first; c <= e.last; ++c) {
          if (g.zone[r][c] == N || g.regions[r][c] != 0.0) continue;
          const int64_t z = g.zones.codeToRow[static_cast<size_t>(g.zone[r][c])];
          // The search starts at this block's first entry, so a zone known from an earlier block
          // gets a new entry here. If nothing is found, the position equals the size, which is the
          // index push_back then fills. Row 2 meets codes 1, 2, 3, 4 from left to right and so
          // opens the entries with zones 4, 3, 2, 1.
          int64_t entry = std::find(entryZone.begin() + firstEntry, entryZone.end(), z) - entryZone.begin();
          if (entry == static_cast<int64_t>(entryZone.size())) entryZone.push_back(z);
          entryOf.push_back(entry);
        }
      }
      blockBegin.push_back(static_cast<int64_t>(entryZone.size()));
    }
    const ScopedParallelThreshold forkEveryLoop(1);
    std::vector<std::vector<int64_t>> first;
    // One thread has to come first, because its lists are the reference for the other two counts.
    for (const int threads : {1, 3, 8}) {
      kavro_test::ScopedThreadCount count(threads);
      InterpolationCells cells;
      ASSERT_EQ(g.Build(cells, unitMode).kind, InterpolationCells::Problem::kNone);
      ASSERT_TRUE(cells.Built());
      EXPECT_EQ(cells.Count(), static_cast<int64_t>(computed.size()));
      const std::vector<std::vector<int64_t>> lists = Lists(cells);
      std::vector<int64_t> columns, statisticColumns;
      for (int32_t r = cells.FirstRow(); r <= cells.LastRow(); ++r) {
        for (int64_t s = cells.RowBegin(r); s < cells.RowEnd(r); ++s) {
          columns.push_back(cells.Column(s));
          EXPECT_EQ(cells.Row(s), r);
          // Slot must undo Column and Row for a computed cell.
          EXPECT_EQ(cells.Slot(r, cells.Column(s)), s);
        }
        for (int64_t i = cells.StatisticBegin(r); i < cells.StatisticBegin(r + 1); ++i) {
          statisticColumns.push_back(cells.StatisticColumn(i));
          const int32_t c = cells.StatisticColumn(i);
          // a member shows its unit's master cell, the others themselves
          const int32_t source = cells.StatisticSource(i);
          // In unit mode cell (2, 2) comes here: its master (2, 1) is a hole, as 2 * 7 + 1 * 3 =
          // 17.
          if (source < 0) {
            // the master cell is a hole or another instance's: nothing to show
            EXPECT_TRUE(cells.IsMember(i));
            continue;
          }
          // The source is a slot in the computed list, not a column, so it is turned back into a
          // cell first.
          const int32_t sr = cells.Row(source), sc = cells.Column(source);
          if (cells.IsMember(i))
            EXPECT_EQ(g.masters[sr][sc], g.units[r][c]);
          else
            EXPECT_TRUE(sr == r && sc == c);
        }
      }
      std::vector<int64_t> begins, zonesOfEntries, entries;
      for (int32_t b = 0; b <= cells.BlockCount(); ++b) begins.push_back(cells.BlockZoneBegin(b));
      for (int64_t e = 0; e < cells.ZoneEntryCount(); ++e) zonesOfEntries.push_back(cells.EntryZone(e));
      for (int64_t i = 0; i < cells.StatisticBegin(cells.LastRow() + 1); ++i) entries.push_back(cells.EntryOf(i));
      EXPECT_EQ(begins, blockBegin);
      EXPECT_EQ(zonesOfEntries, entryZone);
      EXPECT_EQ(entries, entryOf);
      EXPECT_EQ(columns, computed);
      EXPECT_EQ(lists[1], skipped);
      EXPECT_EQ(statisticColumns, statistic);
      if (threads == 1)
        first = lists;
      else
        EXPECT_EQ(lists, first) << threads << " threads";
    }
  }
}

TEST(InterpolationCells, TheFirstBadCellInRowOrderEndsTheBuild) {
  struct Case {
    const char* what;
    int32_t row1, col1, row2, col2;  // two bad cells; the first in row order is named
    bool master;                     // a unit without master instead of a zone code
  };
  // In the first and third case the second cell has the smaller row; in the second case both stand
  // in row 12 and column 21 precedes 25.
  const Case cases[] = {
      {"zone codes", 30, 5, 12, 20, false},
      {"zone codes in one row", 12, 25, 12, 21, false},
      {"units without master", 33, 10, 20, 10, true},
  };
  const ScopedParallelThreshold forkEveryLoop(1);
  for (const Case& c : cases) {
    for (const int threads : {1, 8}) {
      kavro_test::ScopedThreadCount count(threads);
      Grids g;
      for (const auto& [r, col] : {std::pair{c.row1, c.col1}, std::pair{c.row2, c.col2}}) {
        // Makes the cell an ordinary one of this instance first, since holes and foreign cells are
        // skipped.
        g.zone[r][col] = 1.0;
        g.regions[r][col] = 0.0;
        if (c.master) {
          // At (20, 10) this also takes the master from unit 104, but the rest of that unit comes
          // later in row order, so (20, 10) stays the first bad cell.
          g.masters[r][col] = N;
          g.units[r][col] = 9999;
        } else {
          g.zone[r][col] = 42.0;  // not in the zone table
        }
      }
      InterpolationCells cells;
      const InterpolationCells::Problem p = g.Build(cells, c.master);
      const bool firstIsFirst = c.row1 < c.row2 || (c.row1 == c.row2 && c.col1 < c.col2);
      EXPECT_EQ(p.kind, c.master ? InterpolationCells::Problem::kNoMaster : InterpolationCells::Problem::kZoneCode)
          << c.what;
      EXPECT_EQ(p.row, firstIsFirst ? c.row1 : c.row2) << c.what << " " << threads;
      EXPECT_EQ(p.column, firstIsFirst ? c.col1 : c.col2) << c.what << " " << threads;
      EXPECT_EQ(p.value, c.master ? 9999.0 : 42.0) << c.what;
      EXPECT_FALSE(cells.Built());
    }
  }
}
