/*
 * Sums cell values over one run of a grid row into triples, from which an area-weighted mean can
 * be formed once several runs are added. Both functions add to what the triples already hold and
 * clear nothing, so these must be set before the first run. The last cell belongs to the run, and
 * one walk covers one row only.
 */
#include "snow/SnowZoneSums.h"

#include <algorithm>

namespace snow {

void AddStatisticsOfRun(const ZoneSumGrids& grids, std::span<const ZoneStatisticItem> items, int32_t r,
                        int32_t first, int32_t last, double* sums) {
  const double nodata = grids.nodata;
  const double* areas = grids.weights ? grids.weights[r] : nullptr;
  const double* s = grids.solid[r];
  const double* l = grids.liquid[r];
  const Matrix glacier = grids.glacier;
  // A cell whose area is nodata still counts, with weight 1.
  const auto g = [&](int32_t c) { return areas && areas[c] > nodata ? areas[c] : 1.0; };
  const double cells = last - first + 1;
  double areaSum = 0.0;
  for (int32_t c = first; c <= last; ++c) areaSum += g(c);
  for (size_t i = 0; i < items.size(); ++i) {
    const ZoneStatisticItem& item = items[i];
    const double* values = item.grid ? item.grid[r] : nullptr;
    double* sum = sums + 3 * i;
    if (item.validOnly) {
      for (int32_t c = first; c <= last; ++c) {
        // Written negated so that a NaN is skipped like nodata; validOnly needs a grid, since
        // values is not tested for null here.
        if (!(values[c] > nodata + 1.0)) continue;
        sum[0] += 1.0;
        sum[1] += values[c] * g(c);
        sum[2] += g(c);
      }
      continue;
    }
    double weighted = 0.0;
    // This choice goes before the item's grid and needs the glacier grid: solid 8, liquid 2 and a
    // glacier share of 0.25 give 7.5 before the area weight.
    if (item.openPart)
      for (int32_t c = first; c <= last; ++c)
        weighted += (s[c] + l[c]) * (1.0 - std::clamp(glacier[r][c], 0.0, 1.0)) * g(c);
    else if (values && areas)
      for (int32_t c = first; c <= last; ++c) weighted += values[c] * g(c);
    else if (values)
      for (int32_t c = first; c <= last; ++c) weighted += values[c];
    else
      for (int32_t c = first; c <= last; ++c) weighted += (s[c] + l[c]) * g(c);
    sum[0] += cells;
    sum[1] += weighted;
    sum[2] += areaSum;
  }
}

void AddTracerOfRun(const ZoneSumGrids& grids, Matrix stored, bool evaporating, int32_t r, int32_t first,
                    int32_t last, double* sum) {
  const double* areas = grids.weights ? grids.weights[r] : nullptr;
  const double* s = grids.solid[r];
  const double* l = grids.liquid[r];
  const double* concentration = stored[r];
  const Matrix glacier = grids.glacier;
  for (int32_t c = first; c <= last; ++c) {
    if (glacier && glacier[r][c] > 0.0) continue;
    const double area = areas ? areas[c] : 1.0;
    const double m = evaporating ? s[c] + l[c] : 1.0;
    // For an evaporating tracer the first sum is snow mass, not a number of cells.
    sum[0] += m;
    sum[1] += m * concentration[c] * area;
    sum[2] += m * area;
  }
}

}  // namespace snow
