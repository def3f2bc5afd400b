#include "core/ZoneRanking.h"

#include <algorithm>
#include <cmath>

ZoneRankStatus RankZones(const ZoneRankInput& in, ZoneTable& table, int32_t* offendingCode) {
  table = ZoneTable{};
  std::vector<int32_t> codeToRow(ZoneTable::kMaxCode + 1, 0);
  std::vector<int32_t> codes;
  codes.reserve(64);
  int32_t maxCode = 0;
  const auto codeOf = [&](double v) { return in.roundCodes ? std::floor(v + 0.5) : std::trunc(v); };
  if (in.buildExtents) {
    for (int32_t r = in.firstRow; r <= in.lastRow; ++r) {
      RowExtent extent{0, -1};
      for (int32_t c = 1; c <= in.ncols; ++c) {
        if (in.grid[r][c] == in.nodata) continue;
        if (extent.first == 0) extent.first = c;
        extent.last = c;
      }
      in.buildExtents[r] = extent;
    }
  }
  const RowExtent* extents = in.buildExtents ? in.buildExtents : in.rowExtents;
  for (int32_t r = in.firstRow; r <= in.lastRow; ++r) {
    const double* row = in.grid[r];
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c) {
      const double v = row[c];
      if (v == in.nodata) continue;
      const double rounded = codeOf(v);
      if (!(rounded >= 0.0 && rounded <= ZoneTable::kMaxCode)) {
        if (offendingCode) *offendingCode = std::isfinite(rounded) ? static_cast<int32_t>(std::max(-1e9, std::min(1e9, rounded))) : -1;
        return ZoneRankStatus::kCodeOutOfRange;
      }
      const auto code = static_cast<int32_t>(rounded);
      if (codeToRow[static_cast<size_t>(code)] != 0) continue;
      if (static_cast<int32_t>(codes.size()) >= ZoneTable::kMaxZones) {
        if (offendingCode) *offendingCode = code;
        return ZoneRankStatus::kTooManyZones;
      }
      codes.push_back(code);
      codeToRow[static_cast<size_t>(code)] = static_cast<int32_t>(codes.size());
      maxCode = std::max(maxCode, code);
    }
  }
  std::sort(codes.begin(), codes.end());
  const auto count = static_cast<int32_t>(codes.size());
  table.zoneCount = count;
  table.maxCode = maxCode;
  table.codeToRow.assign(static_cast<size_t>(maxCode) + 1, 0);
  table.records.assign(static_cast<size_t>(count) + 1, ZoneRecord{});
  table.records[0].zoneCode = in.totalsZoneCode;
  for (int32_t k = 1; k <= count; ++k) {
    table.codeToRow[static_cast<size_t>(codes[static_cast<size_t>(k - 1)])] = k;
    table.records[static_cast<size_t>(k)].zoneCode = codes[static_cast<size_t>(k - 1)];
  }
  for (int32_t r = in.firstRow; r <= in.lastRow; ++r) {
    const double* row = in.grid[r];
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c) {
      const double v = row[c];
      if (v == in.nodata) continue;
      ZoneRecord& record = table.records[static_cast<size_t>(table.codeToRow[static_cast<size_t>(codeOf(v))])];
      const double w = in.weights ? in.weights[r][c] : 1.0;
      record.cellCount += 1.0;
      record.weightSum += w;
      record.weightSum2 += w;
    }
  }
  double total = 0.0;
  for (int32_t k = 1; k <= count; ++k) total += table.records[static_cast<size_t>(k)].weightSum;
  if (count == 0 || total == 0.0) return ZoneRankStatus::kAllNodata;
  for (int32_t k = 1; k <= count; ++k)
    table.records[static_cast<size_t>(k)].areaShare = table.records[static_cast<size_t>(k)].weightSum / total;
  table.records[0].areaShare = total * in.cellSize * in.cellSize / 1000000.0;
  return ZoneRankStatus::kOk;
}
