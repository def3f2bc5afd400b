#include "evapotranspiration/ModuleStatistics.h"

#include "core/ModelError.h"

ModuleStatistic::ModuleStatistic(const StatisticContext& c, std::string fileName, int32_t code, int32_t precision,
                                 const std::string& description, const std::string& module) {
  records_ = c.zones->records;
  for (ZoneRecord& r : records_) r.weightSum = r.cellCount = r.weightSum2 = 0.0;
  uint32_t error = 0;
  statistic_ = std::make_unique<zonalstatistic>(error, *c.log, c.relCellArea, c.nrows, c.ncols, records_.data(),
                                                c.zones->zoneCount, code, precision, fileName, c.outputDir,
                                                c.listCount, c.list);
  if (error != 0) throw ModelError(static_cast<int>(error));
  if (c.table != nullptr) statistic_->WriteHeader(description, module, *c.table, StatisticsTable::kUsable);
}

void StatisticSums::Prepare(const ComputedCells& cells, Matrix zone, const ZoneTable& zones, Matrix relCellArea) {
  area_ = relCellArea;
  const ModelDomain& d = cells.Domain();
  blocks_.Build(d, d.LastRow(), d.ColumnCount(), [&](int32_t r, int32_t c) {
    if (!cells.InInstance(r, c)) return -1;
    const double code = zone[r][c];
    if (code >= 0.0 && code < static_cast<double>(zones.codeToRow.size()))
      return zones.codeToRow[static_cast<size_t>(code)];
    return 0;
  });
}
