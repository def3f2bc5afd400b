#pragma once
// Zones of a zone grid and the valid column range of each grid row.
#include <cstdint>
#include <vector>

// First and last valid column of one grid row (1-based; first > last when
// the row holds no valid cell).
struct RowExtent {
  int32_t first = 1;
  int32_t last = 0;
};

// One zone; record 0 holds the totals (its area share: total area in km2).
struct ZoneRecord {
  double weightSum = 0.0;
  double cellCount = 0.0;
  double zoneCode = 0.0;
  double areaShare = 0.0;
  double weightSum2 = 0.0;
};

struct ZoneTable {
  static constexpr int32_t kMaxZones = 16000;
  static constexpr int32_t kMaxCode = 32767;
  std::vector<ZoneRecord> records;     // 0 = totals, 1..zoneCount ranked
  std::vector<int32_t> codeToRow;      // zone code -> record, 0..maxCode
  int32_t zoneCount = 0;
  int32_t maxCode = 0;
};
