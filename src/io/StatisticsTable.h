#pragma once
// The run's table of registered statistics, searched by name by the
// external coupling.
#include <cstdint>
#include <vector>

#include "core/StepDate.h"

struct StatisticsTableEntry {
  StepDate date;  // copied at registration, hence 0
  int64_t columnCount = 0;
  double* rowValues = nullptr;       // last completed row, from index 1
  double* columnAccumulator = nullptr;
  double* areaFractions = nullptr;
  const char* name = nullptr;        // "<description>_submodel:<module>"
  uint64_t* zoneCodes = nullptr;

  bool InUse() const { return rowValues != nullptr; }
};

class StatisticsTable {
 public:
  static constexpr int32_t kUsable = 200;
  StatisticsTable() : entries_(kUsable + 1) {}
  StatisticsTableEntry& operator[](int32_t i) { return entries_[static_cast<size_t>(i)]; }
  const StatisticsTableEntry& operator[](int32_t i) const { return entries_[static_cast<size_t>(i)]; }
  int32_t Size() const { return kUsable; }

 private:
  std::vector<StatisticsTableEntry> entries_;
};
