/*
 * Finds the catchment cells, those whose zone is not nodata, where a grid has no value. A parallel
 * pass counts them by row; only if some are lacking does a serial pass count the catchment's
 * cells, list the first gaps in row order and tally valued cells per zone. For a complete grid
 * those further results stay unfilled.
 */
#include "core/CatchmentGaps.h"

#include <algorithm>

#include "core/Parallel.h"

CatchmentGaps FindCatchmentGaps(Matrix grid, Matrix zones, const RowExtent* extents, int32_t rows, double nodata,
                                size_t shown, const ZoneTable* table) {
  CatchmentGaps gaps;
  if (grid == nullptr || zones == nullptr || extents == nullptr || rows < 1) return gaps;
  // The negated comparison makes NaN count as lacking, along with every value at or below nodata.
  const auto lacking = [&](int32_t r, int32_t c) { return zones[r][c] != nodata && !(grid[r][c] > nodata); };
  int64_t cellsAcross = 0;
  for (int32_t r = 1; r <= rows; ++r) cellsAcross += std::max(0, extents[r].last - extents[r].first + 1);
  // a complete grid, the usual case, costs one parallel count
  std::vector<int64_t> lackingInRow(static_cast<size_t>(rows) + 1, 0);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cellsAcross))
  // Each row writes only its own entry, so the threads need no lock.
  for (int32_t r = 1; r <= rows; ++r) {
    int64_t count = 0;
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c) count += lacking(r, c) ? 1 : 0;
    lackingInRow[static_cast<size_t>(r)] = count;
  }
  for (const int64_t count : lackingInRow) gaps.lacking += count;
  if (gaps.lacking == 0) return gaps;

  if (table != nullptr) gaps.valuedPerZone.assign(static_cast<size_t>(table->zoneCount) + 1, 0);
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c) {
      if (zones[r][c] == nodata) continue;
      ++gaps.cells;
      if (lacking(r, c)) {
        if (gaps.first.size() < shown) gaps.first.push_back({r, c});
        continue;
      }
      if (table == nullptr) continue;
      const auto code = static_cast<size_t>(zones[r][c]);
      // Zone codes beyond the table are left out of this tally but still count in cells.
      if (code < table->codeToRow.size()) ++gaps.valuedPerZone[static_cast<size_t>(table->codeToRow[code])];
    }
  return gaps;
}
