/*
 * Opens a zone statistics writer over a private array of zone rows, which is sized and filled
 * before the writer gets its address. A failed opening surfaces as a thrown ModelError. The
 * constructor writes the header only after that, and only when the context has a table.
 */
#include "core/ZoneStatisticFile.h"

#include "core/ModelError.h"

std::unique_ptr<zonalstatistic> OpenZoneStatistic(const StatisticContext& c, const ZoneRecord* zones,
                                                  int32_t zoneCount, int32_t code, int32_t precision,
                                                  std::string& fileName, std::vector<ZoneRecord>& rows) {
  // the sums start cleared: the writer clears them again each step
  rows.assign(static_cast<size_t>(zoneCount) + 1, ZoneRecord{});
  // Runs to zoneCount inclusive, as record 0 holds the totals: 3 zones copy 4 records.
  for (int32_t z = 0; zones != nullptr && z <= zoneCount; ++z) {
    rows[static_cast<size_t>(z)].zoneCode = zones[z].zoneCode;
    rows[static_cast<size_t>(z)].areaShare = zones[z].areaShare;
  }
  uint32_t error = 0;
  auto writer = std::make_unique<zonalstatistic>(error, *c.log, c.relCellArea, c.nrows, c.ncols, rows.data(),
                                                 zoneCount, code, precision, fileName, c.outputDir, c.listCount,
                                                 c.list);
  // The throw destroys the half-made writer, so no caller receives it.
  if (error != 0) throw ModelError(static_cast<int>(error));
  return writer;
}

ZoneStatisticFile::ZoneStatisticFile(const StatisticContext& c, std::string fileName, int32_t code,
                                     int32_t precision, const std::string& description, const std::string& module) {
  Open(c, c.zones->records.data(), c.zones->zoneCount, code, precision, fileName);
  if (c.table != nullptr) writer->WriteHeader(description, module, *c.table, StatisticsTable::kUsable);
}
