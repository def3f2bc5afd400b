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

void ZoneBlockSums::Prepare(const ComputedCells& cells, Matrix zone, const ZoneTable& zones, Matrix relCellArea) {
  cells_ = &cells;
  area_ = relCellArea;
  zones_ = zones.zoneCount;
  const ModelDomain& d = cells.Domain();
  stride_ = static_cast<size_t>(d.ColumnCount()) + 1;
  zoneRow_.assign(static_cast<size_t>(d.LastRow() + 1) * stride_, 0);
  for (int32_t r = d.FirstRow(); r <= d.LastRow(); ++r)
    for (int32_t c = d.FirstColumn(r); c <= d.LastColumn(r); ++c) {
      const double code = zone[r][c];
      int32_t row = 0;
      if (code >= 0.0 && code < static_cast<double>(zones.codeToRow.size()))
        row = zones.codeToRow[static_cast<size_t>(code)];
      zoneRow_[static_cast<size_t>(r) * stride_ + static_cast<size_t>(c)] = row;
    }
}
