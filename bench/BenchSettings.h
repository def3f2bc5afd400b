#pragma once
// Settings of a run over whole years on a square grid that is one zone, for
// the benchmarks of the meteorological input.
#include <filesystem>
#include <vector>

#include "core/ZoneTable.h"
#include "setup/ModelSettings.h"

inline void SetUpSquareRun(ModelSettings& settings, ZoneTable& zones, std::vector<RowExtent>& extents,
                           const std::filesystem::path& dir, int32_t side, double cellSize, int32_t firstYear,
                           int32_t lastYear) {
  zones.records.assign(2, ZoneRecord{});
  zones.records[1].zoneCode = 1.0;
  zones.records[1].areaShare = 1.0;
  zones.zoneCount = 1;
  zones.maxCode = 1;
  zones.codeToRow = {0, 1};
  extents.assign(static_cast<size_t>(side) + 1, RowExtent{1, side});

  settings.controlFileName = (dir / "control.ini").string();
  settings.logInterval = 1000000;
  settings.geometry = {side, side, 0.0, 0.0, cellSize, -9999.0};
  settings.firstRow = 1;
  settings.lastRow = side;
  settings.zones = &zones;
  settings.rowExtents = extents.data();
  settings.outputList = {0};
  settings.outputDir = dir.string() + "/";
  settings.startDate = {firstYear, 1, 1, 0};
  settings.endDate = {lastYear, 12, 31, 23};
}
