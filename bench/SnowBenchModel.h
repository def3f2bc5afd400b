#pragma once
// A snow model over a square grid for the benchmarks: its section, the land
// use it needs, input grids made from a function of the cell, and the model
// made on them.
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchModel.h"
#include "core/SubmodelSettings.h"
#include "core/ZoneRanking.h"
#include "io/StatisticsTable.h"
#include "snow/schneemodellklasse.h"
#include "tables/LanduseTable.h"

namespace snow_bench {

// "[snow_model]" of a method: values, then grid names, write codes and
// statistics files as the section lists them; grids not written, the snow
// cover's statistics with `statisticsCode`, the slides' without files.
inline std::string SnowSection(int method, int statisticsCode, const char* slideMinimum = "0.01") {
  const std::string code = " " + std::to_string(statisticsCode);
  std::string s = "[snow_model]\n1\n60\n" + std::to_string(method) + "\n";
  for (const char* v : {"1.0", "1.0", "0.0", "0.1", "0.5", "3.0", "2.0", "0.5", "0.01", "1.0", "3.0", "0.45", "0.85"})
    s += std::string(v) + "\n";
  for (const char* name : {"rain", "snow", "days", "age"})
    s += std::string(name) + ".asc\n0\n" + name + ".txt" + code + "\n";
  s += "albedo.txt" + code + "\n";
  for (const char* name : {"out", "melt"}) s += std::string(name) + ".asc\n0\n" + name + ".txt" + code + "\n";
  s += "solid.asc\n0\nliquid.asc\n0\nstorage.txt" + code + "\ntotal.asc\n0\n0\n";
  if (method > 4) {
    for (const char* name : {"st", "sf"}) s += std::string(name) + ".asc\n0\n" + name + ".txt" + code + "\n";
    for (const char* name : {"im", "mm", "dp"}) s += std::string(name) + ".asc\n0\n" + name + ".txt 0\n";
    s += "55\n1\n30\n" + std::string(slideMinimum) + "\n1\n1\n1\n";
  }
  return s;
}

inline const char* kLanduse =
    "[landuse_table]\n1 type\n1 meadow method = VariableDayCount {\n  JulDays = 30 120 240 330;\n  RootDist = 1; "
    "TReduWet = 0.95; HReduDry = 345;\n  Albedo = 0.2 0.25 0.25 0.2;\n  rsc = 100 60 80 90;\n  LAI = 1 5 3 2;\n  "
    "Z0 = 0.1 0.1 0.1 0.1;\n  VCF = 0.5 0.9 0.8 0.6;\n  RootDepth = 0.5 1 1 0.5;\n  AltDep = 0 0 0 0;\n}\n[end]\n";

// The control file (land use and the sections given), the store's grids and
// the snow model made on them by Make().
struct SnowBenchRun {
  int32_t side;
  BenchModel bench;
  StatisticsTable statistics;
  std::unique_ptr<LanduseTable> landuse;
  SubmodelSettings settings;
  std::vector<Matrix> grids;
  std::unique_ptr<schneemodellklasse> model;

  SnowBenchRun(const std::string& name, int32_t side_, const std::string& sections)
      : side(side_), bench(name, side_, true, false, false) {
    std::ofstream(bench.dir / "control.ini") << kLanduse << sections;
    landuse = LanduseTable::Read(*bench.object, 2);
  }
  SnowBenchRun(const SnowBenchRun&) = delete;
  SnowBenchRun& operator=(const SnowBenchRun&) = delete;
  ~SnowBenchRun() {
    if (model) model->Release();
    model.reset();
    for (Matrix m : grids) bench.object->free_matrix(m, 1, side, 1, side);
  }

  // A grid of value(row, column) at store position p.
  void Input(int32_t p, const std::string& name, const std::function<double(int32_t, int32_t)>& value) {
    Matrix m = bench.object->matrix(1, side, 1, side, side);
    for (int32_t r = 1; r <= side; ++r)
      for (int32_t c = 1; c <= side; ++c) m[r][c] = value(r, c);
    GridStoreEntry& e = bench.store[p];
    e.internalName = e.fileName = name;
    e.data = m;
    e.firstRow = 1;
    e.lastRow = side;
    grids.push_back(m);
  }
  static std::function<double(int32_t, int32_t)> Constant(double v) {
    return [v](int32_t, int32_t) { return v; };
  }
  // The zones from the zone grid and the model on the grids in the store.
  void Make() {
    ZoneRankInput ranks;
    ranks.grid = bench.store[GridStore::kZoneGrid].data;
    ranks.rowExtents = bench.extents.data();
    ranks.lastRow = side;
    ranks.cellSize = 25.0;
    RankZones(ranks, bench.zones);
    settings.controlFileName = (bench.dir / "control.ini").string();
    settings.geometry = bench.object->Geometry();
    settings.store = &bench.store;
    settings.zones = &bench.zones;
    settings.rowExtents = bench.extents.data();
    settings.lastRow = side;
    settings.logInterval = 0;
    settings.landuse = landuse.get();
    settings.statisticsTable = &statistics;
    settings.outputDir = bench.dir.string() + "/";
    settings.latitude = 47.0;
    model = std::make_unique<schneemodellklasse>(*bench.log, "snow_model", settings);
    model->LinkWaterInput(false);
  }
  Matrix Grid(const char* name) const {
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (bench.store[p].internalName == name) return bench.store[p].data;
    return nullptr;
  }
};

}  // namespace snow_bench
