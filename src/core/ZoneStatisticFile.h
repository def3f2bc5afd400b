#pragma once
// One zone statistics file of a sub-model with its own copy of the zone rows:
// the writer keeps a pointer to them, clears their sums each step and writes
// their means.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"
#include "io/StatisticsTable.h"
#include "io/zonalstatistic.h"

class DiagnosticsLog;

// What every statistics file takes from its owner.
struct StatisticContext {
  DiagnosticsLog* log = nullptr;
  Matrix relCellArea = nullptr;  // cell weights; null: every cell weighs 1
  int32_t nrows = 0, ncols = 0;
  const ZoneTable* zones = nullptr;
  const std::string* outputDir = nullptr;
  int32_t listCount = 0;
  const int32_t* list = nullptr;
  StatisticsTable* table = nullptr;
};

// Fills rows with the codes and area shares of zones[0..zoneCount] (zero
// rows without zones) and makes their writer; fileName gets the output
// folder. A failure of the file is thrown as its code.
std::unique_ptr<zonalstatistic> OpenZoneStatistic(const StatisticContext& context, const ZoneRecord* zones,
                                                  int32_t zoneCount, int32_t code, int32_t precision,
                                                  std::string& fileName, std::vector<ZoneRecord>& rows);

class ZoneStatisticFile {
 public:
  ZoneStatisticFile() = default;
  // Open over the context's zones, then the header in the context's table
  // when there is one.
  ZoneStatisticFile(const StatisticContext& context, std::string fileName, int32_t code, int32_t precision,
                    const std::string& description, const std::string& module);

  void Open(const StatisticContext& context, const ZoneRecord* zones, int32_t zoneCount, int32_t code,
            int32_t precision, std::string& fileName) {
    writer = OpenZoneStatistic(context, zones, zoneCount, code, precision, fileName, records);
  }
  bool Exists() const { return writer != nullptr; }
  bool IsOn() const { return writer != nullptr && writer->IsOn(); }
  ZoneRecord* Records() { return records.data(); }
  zonalstatistic& Statistic() { return *writer; }
  void BeginStep() { writer->BeginStep(); }
  void EndStep(const StepDate& date) { writer->EndStep(date); }
  void FlushRows() { writer->FlushRows(); }
  void Finish() { writer->Finish(); }

  std::vector<ZoneRecord> records;
  std::unique_ptr<zonalstatistic> writer;
};
