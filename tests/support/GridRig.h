#pragma once
// What the surface and groundwater rigs share: a scratch folder and log, the grid
// store, the zone table ranked from a zone grid, and the settings of a
// sub-model over nrows x ncols cells.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/SubmodelSettings.h"
#include "core/TracerDefinition.h"
#include "core/ZoneRanking.h"
#include "io/StatisticsTable.h"
#include "support/OwnedGrid.h"
#include "support/TestSupport.h"

namespace kavro_test {

class GridRig {
 public:
  GridRig(int32_t nrows, int32_t ncols, double cellSize)
      : log(std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console)), nrows_(nrows), ncols_(ncols),
        extents(static_cast<size_t>(nrows) + 1, RowExtent{1, ncols}) {
    settings.geometry = {ncols, nrows, 3500000.0, 5200000.0, cellSize, -9999.0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.firstRow = 1;
    settings.lastRow = nrows;
    settings.logInterval = 0;
    settings.outputDir = dir.path().string() + "/";
    settings.initialStateDir = dir.path().string() + "/";
    settings.statisticsTable = &statistics;
    settings.endDate = {2100, 12, 31, 24};
  }

  void Register(const std::string& name, OwnedGrid& grid) { Put(store.FirstFree(), name, grid); }
  void Put(int32_t p, const std::string& name, OwnedGrid& grid) {
    store[p].internalName = name;
    store[p].fileName = name + ".asc";
    store[p].data = grid.data();
    store[p].firstRow = 1;
    store[p].lastRow = nrows_;
  }
  // Writes the control file and ranks the zones of the zone grid.
  void Prepare(const std::string& control, OwnedGrid& zone) {
    WriteFile(dir / "control.ini", control);
    settings.controlFileName = dir / "control.ini";
    ZoneRankInput in;
    in.grid = zone.data();
    in.rowExtents = extents.data();
    in.lastRow = nrows_;
    in.cellSize = settings.geometry.cellSize;
    in.totalsZoneCode = 1.0;
    zones = ZoneTable{};
    RankZones(in, zones);
  }
  std::string Console() const { return console.str(); }

  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  int32_t nrows_, ncols_;
  GridStore store;
  ZoneTable zones;
  StatisticsTable statistics;
  std::vector<RowExtent> extents;
  SubmodelSettings settings;
  tracer_info_table tracers{1};
};

}  // namespace kavro_test
