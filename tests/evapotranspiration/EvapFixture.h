#pragma once
// A tiny catchment for the radiation and evapotranspiration sub-models: zone
// grid, elevation, slope and aspect, "MPIRegions" and "RelCellArea" in a grid
// store, the settings every sub-model constructor takes and a control file
// written from a section text. Further input grids are registered by name.
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ModelError.h"
#include "core/SubmodelSettings.h"
#include "core/ZoneTable.h"
#include "io/StatisticsTable.h"
#include "support/TestSupport.h"

namespace kavro_test {

// A grid kept in vectors, handed out as a 1-based matrix.
struct EvapGrid {
  int32_t nrows = 0, ncols = 0;
  std::vector<double> cells;
  std::vector<double*> rows;
  EvapGrid(int32_t r, int32_t c, double value)
      : nrows(r), ncols(c), cells(static_cast<size_t>((r + 1) * (c + 1)), value), rows(static_cast<size_t>(r) + 1) {
    for (int32_t i = 1; i <= r; ++i) rows[static_cast<size_t>(i)] = cells.data() + i * (c + 1);
  }
  double* operator[](int32_t r) { return rows[static_cast<size_t>(r)]; }
  double** data() { return rows.data(); }
};

struct EvapFixture {
  int32_t nrows, ncols;
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents;
  StatisticsTable statistics;
  SubmodelSettings settings;
  std::deque<EvapGrid> grids;  // stable addresses
  EvapGrid& zone;
  EvapGrid& elevation;

  EvapFixture(int32_t rows, int32_t cols, double cellSize = 100.0)
      : nrows(rows),
        ncols(cols),
        log(std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console)),
        extents(static_cast<size_t>(rows) + 1),
        zone(grids.emplace_back(rows, cols, 1.0)),
        elevation(grids.emplace_back(rows, cols, 500.0)) {
    for (int32_t r = 1; r <= rows; ++r) extents[static_cast<size_t>(r)] = {1, cols};
    zones.records.assign(2, ZoneRecord{});
    zones.records[1].zoneCode = 1.0;
    zones.records[1].areaShare = 1.0;
    zones.records[0].areaShare = rows * cols * cellSize * cellSize / 1e6;
    zones.zoneCount = 1;
    zones.maxCode = 1;
    zones.codeToRow.assign(2, 0);
    zones.codeToRow[1] = 1;
    Register(1, "zones.asc", zone, "zonegrid");
    Register(2, "dem.asc", elevation, "[elevation_model]");
    Add("MPIRegions", 0.0);
    Add("RelCellArea", 1.0);
    settings.controlFileName = dir / "control.ini";
    settings.logInterval = 0;
    settings.latitude = 50.0;
    settings.longitude = 13.0;
    settings.referenceMeridian = 15.0;
    settings.geometry = {cols, rows, 0.0, 0.0, cellSize, -9999.0};
    settings.outputList = {0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.firstRow = 1;
    settings.lastRow = rows;
    settings.endHour = 23;
    settings.endDay = 31;
    settings.endMonth = 12;
    settings.endYear = 2030;
    settings.outputDir = dir.path().string() + "/";
    settings.initialStateDir = settings.outputDir;
    settings.statisticsTable = &statistics;
  }

  void Register(int32_t p, const std::string& file, EvapGrid& g, const std::string& name) {
    store[p].fileName = file;
    store[p].internalName = name;
    store[p].data = g.data();
    store[p].firstRow = 1;
    store[p].lastRow = nrows;
  }
  // A new grid of one value, registered at the first free position.
  EvapGrid& Add(const std::string& name, double value) {
    EvapGrid& g = grids.emplace_back(nrows, ncols, value);
    Register(store.FirstFree(), name, g, name);
    return g;
  }
  // The registered grid of that name.
  double** Grid(const std::string& name) {
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (store[p].internalName == name) return store[p].data;
    return nullptr;
  }
  void WriteControl(const std::string& text) { WriteFile(dir / "control.ini", text); }
  std::string Path(const std::string& name) const { return dir / name; }
  std::string Diagnostics() {
    log->Finish();
    return ReadFile(dir / "diag.xml");
  }
};

}  // namespace kavro_test
