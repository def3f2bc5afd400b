#pragma once
// A square catchment of one zone for the benchmarks of the radiation and
// evapotranspiration sub-models: a grid store with the set-up's grids, the
// sub-model settings and a control file in a scratch folder.
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/SubmodelSettings.h"
#include "core/ZoneTable.h"
#include "io/StatisticsTable.h"

struct EvapBench {
  struct Grid {
    std::vector<double> cells;
    std::vector<double*> rows;
    Grid(int32_t side, double value)
        : cells(static_cast<size_t>(side + 1) * static_cast<size_t>(side + 1), value), rows(static_cast<size_t>(side) + 1) {
      for (int32_t r = 1; r <= side; ++r) rows[static_cast<size_t>(r)] = cells.data() + static_cast<size_t>(r) * (side + 1);
    }
    double* operator[](int32_t r) { return rows[static_cast<size_t>(r)]; }
  };

  int32_t side;
  std::filesystem::path dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents;
  StatisticsTable statistics;
  SubmodelSettings settings;
  std::deque<Grid> grids;

  EvapBench(const std::string& name, int32_t n, double cellSize = 25.0)
      : side(n), extents(static_cast<size_t>(n) + 1, RowExtent{1, n}) {
    dir = std::filesystem::temp_directory_path() / ("kavro_" + name + "_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    log = std::make_unique<DiagnosticsLog>((dir / "diag.xml").string(), kFatal, console);
    zones.records.assign(2, ZoneRecord{});
    zones.records[1].zoneCode = 1.0;
    zones.records[1].areaShare = 1.0;
    zones.records[0].areaShare = n * cellSize * n * cellSize / 1e6;
    zones.zoneCount = 1;
    zones.maxCode = 1;
    zones.codeToRow = {0, 1};
    Add("zonegrid", 1.0);
    Grid& dem = Add("[elevation_model]", 0.0);
    for (int32_t r = 1; r <= n; ++r)
      for (int32_t c = 1; c <= n; ++c) dem[r][c] = 800.0 + 400.0 * std::sin(r * 0.013) * std::cos(c * 0.017);
    Add("MPIRegions", 0.0);
    settings.controlFileName = (dir / "control.ini").string();
    settings.logInterval = 0;
    settings.latitude = 50.0;
    settings.longitude = 13.0;
    settings.referenceMeridian = 15.0;
    settings.geometry = {n, n, 0.0, 0.0, cellSize, -9999.0};
    settings.outputList = {0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.firstRow = 1;
    settings.lastRow = n;
    settings.endDate = {2100, 12, 31, 24};
    settings.outputDir = dir.string() + "/";
    settings.statisticsTable = &statistics;
  }
  ~EvapBench() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  Grid& Add(const std::string& name, double value) {
    Grid& g = grids.emplace_back(side, value);
    const int32_t p = store.FirstFree();
    store[p].internalName = store[p].fileName = name;
    store[p].data = g.rows.data();
    store[p].firstRow = 1;
    store[p].lastRow = side;
    return g;
  }
  void WriteControl(const std::string& text) { std::ofstream(dir / "control.ini") << text; }
};

// Runs a benchmark at one thread and at all.
inline void EvapThreads(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (omp_get_max_threads() > 1) b->Arg(omp_get_max_threads());
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
