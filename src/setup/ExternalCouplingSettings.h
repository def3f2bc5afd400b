#pragma once
// The contents of "[ExternalCoupling]": how and when the run exchanges grids
// and zonal statistics with an external model, and the accumulators of the
// export between two exchanges.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/OutputDescriptor.h"
#include "core/memory_handling.h"
#include "io/StatisticsTable.h"

// A grid the external model delivers.
struct CouplingReadGrid {
  std::string fileName;
  std::string entity;      // internal name in the grid store
  int32_t fillCode = 0;    // handed to the grid reader
  int32_t renameCode = 0;  // 1 rename after reading, 0 delete, other: leave
  Matrix grid = nullptr;   // the entity's data, not owned
};

// A grid delivered to the external model.
struct CouplingWriteGrid {
  std::string fileName;
  std::string entity;
  std::string writeCode;
  Matrix grid = nullptr;          // the entity's data, not owned
  Matrix accumulation = nullptr;  // owned; only for "Sum", "Mean" and "SumTotal..."
  // "SumTotal...": the totals of each day, month or year its code names
  // ("SumTotal_EndOf_Day_YYYY_MM_DD_<name>" beside the file)
  std::vector<OutputDescriptor> totals;
};

// Zone values of a registered statistic delivered to the external model.
struct CouplingStatistic {
  std::string fileName;
  std::string entity;  // part of the statistic's registered name ('_' for blanks)
  std::string writeCode;
  StatisticsTableEntry record;  // arrays shared with the statistic
};

struct ExternalCouplingSettings {
  static constexpr size_t kMaxName = 1200;
  static constexpr size_t kMaxWriteCode = 49;

  int32_t mode = 0;  // 1 on; any other value off
  std::string inboundSemaphore;
  int64_t waitInterval = 100;    // ms
  char rhythm = 'I';             // I, H, D, M or Y
  int32_t externalTimeStep = 0;  // minutes
  std::vector<CouplingReadGrid> readGrids;
  std::vector<CouplingWriteGrid> writeGrids;
  std::vector<CouplingStatistic> statistics;
  std::string outboundSemaphore;
  std::string semaphoreContent;
  int32_t exportStepCount = 0;  // steps since the last export
  StatisticsTable* table = nullptr;
  int32_t tableSize = 0;
};

namespace coupling {
inline bool IsSumTotal(std::string_view code) { return code.substr(0, 8) == "SumTotal"; }
// Codes whose values are added up between exports.
inline bool Accumulates(std::string_view code) { return code == "Sum" || code == "Mean" || IsSumTotal(code); }
}  // namespace coupling
