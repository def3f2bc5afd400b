/*
 * Assigns the cells of the instance to zone rows and builds the blocks over which Add and AddRaw
 * sum, so Prepare has to run before them.
 */
#include "evapotranspiration/ModuleStatistics.h"

#include "core/ModelError.h"

void StatisticSums::Prepare(const ComputedCells& cells, Matrix zone, const ZoneTable& zones, Matrix relCellArea) {
  area_ = relCellArea;
  const ModelDomain& d = cells.Domain();
  blocks_.Build(d, d.LastRow(), d.ColumnCount(), [&](int32_t r, int32_t c) {
    if (!cells.InInstance(r, c)) return -1;
    const double code = zone[r][c];
    // The range test precedes the cast, so a negative or too large code never indexes the table.
    if (code >= 0.0 && code < static_cast<double>(zones.codeToRow.size()))
      return zones.codeToRow[static_cast<size_t>(code)];
    return 0;
  });
}
