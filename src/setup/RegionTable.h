#pragma once
// Regions of the grid "regression_regions": up to 30 codes, numbered in
// ascending code order, with the mean position of each region's cells.
#include <cstdint>
#include <vector>

struct RegionRecord {
  int32_t meanRow = 0;  // truncated
  int32_t meanColumn = 0;
  double meanRowExact = 0.0;
  double meanColumnExact = 0.0;
  double cellCount = 0.0;
};

struct RegionTable {
  static constexpr int32_t kMaxRegions = 30;
  static constexpr int32_t kMaxCode = 32767;
  int32_t regionCount = 0;
  int32_t largestCode = 0;
  std::vector<int32_t> codeMap;       // code -> region number 1..count, 0 when absent; 0..largestCode
  std::vector<RegionRecord> records;  // 0 (zero) .. regionCount, ascending code
};
