/*
 * Sizes the tile grid from the row range and column count of the finished cell lists, then walks
 * each row's slots and widens the box of the tile each cell falls in.
 */
#include "meteo/CellTiles.h"

#include <algorithm>

#include "core/Parallel.h"
#include "meteo/InterpolationCells.h"

void CellTiles::Build(const InterpolationCells& cells, int32_t ncols, Matrix xGrid, Matrix yGrid) {
  firstRow_ = cells.FirstRow();
  const int32_t rows = cells.LastRow() - cells.FirstRow() + 1;
  // Rounded up so that a partial last band gets tiles too: 20 rows make 2 bands, no rows make
  // none.
  const int32_t tileRows = std::max(0, (rows + kRows - 1) / kRows);
  columns_ = std::max(1, (ncols + kColumns - 1) / kColumns);
  tiles_.assign(static_cast<size_t>(std::max(1, tileRows * columns_)), Tile{});
  // a band of kRows rows holds its own tiles: the bands in parallel
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cells.Count()))
  for (int32_t band = 0; band < tileRows; ++band) {
    const int32_t first = cells.FirstRow() + band * kRows, last = std::min(cells.LastRow(), first + kRows - 1);
    for (int32_t r = first; r <= last; ++r)
      for (int64_t slot = cells.RowBegin(r); slot < cells.RowEnd(r); ++slot) {
        const int32_t c = cells.Column(slot);
        Tile& t = At(r, c);
        const double x = xGrid[r][c], y = yGrid[r][c];
        // The first cell replaces the empty box, whose 0 and -1 must not enter the minimum and
        // maximum.
        if (t.xmin > t.xmax) {
          t.xmin = t.xmax = x;
          t.ymin = t.ymax = y;
        } else {
          t.xmin = std::min(t.xmin, x);
          t.xmax = std::max(t.xmax, x);
          t.ymin = std::min(t.ymin, y);
          t.ymax = std::max(t.ymax, y);
        }
      }
  }
}
