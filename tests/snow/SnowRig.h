#pragma once
// A snow model over a tiny grid: the control file with "[snow_model]" and a
// land-use table, the grid store with the grids the model reads, and the
// settings the application would hand it.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/HydrologicResponseUnit.h"
#include "core/ModelError.h"
#include "core/SubmodelSettings.h"
#include "core/ZoneRanking.h"
#include "io/StatisticsTable.h"
#include "snow/schneemodellklasse.h"
#include "support/ModelFixture.h"
#include "support/TestSupport.h"
#include "tables/LanduseTable.h"

namespace snow_test {

// The lines of "[snow_model]" with a value each (and free text after it).
struct SnowSection {
  int flow = 1;
  int interval = 60;
  int method = 1;
  double transzone = 1.0, t0r = 1.0, t0 = 0.0, cwh = 0.1, crfr = 0.5, c0 = 3.0, c1 = 2.0, c2 = 0.5, z0 = 0.01;
  double rmfMin = 1.0, rmfMax = 3.0, albedoMin = 0.45, albedoMax = 0.85;
  int statisticsCode = 0;  // every statistics file; 1000 or less: none
  int writeCode = 0;       // every grid
  int readGrid = 0;
  std::string line42 = "snowtemp.asc  name of the snow pack temperature grid";
  double maxDepositionSlope = 55.0, maxDepositionFactor = 1.0, minSlideSlope = 30.0, slideMassFrac = 0.01;
  double lwIn = 1.0, lwOut = 1.0;
  std::string line63 = "1.0  EnBalScaling";
  bool extraLines = true;  // lines 42 to 63 for methods above 4

  std::string Text() const {
    std::ostringstream s;
    const auto stat = [&](const std::string& name) { s << name << " " << statisticsCode << "  statistics\n"; };
    const auto grid = [&](const std::string& name) {
      s << name << "  grid name\n" << writeCode << "  write code\n";
    };
    s << "[snow_model]\n" << flow << "  flow control\n" << interval << "  minutes\n" << method << "  method\n";
    for (double v : {transzone, t0r, t0, cwh, crfr, c0, c1, c2, z0, rmfMin, rmfMax, albedoMin, albedoMax})
      s << v << "  parameter\n";
    grid("rain.asc");
    stat("p_rain.txt");
    grid("snow.asc");
    stat("p_snow.txt");
    grid("snowdays.asc");
    stat("snowdays.txt");
    grid("snowage.asc");
    stat("snowage.txt");
    stat("albedo.txt");
    grid("outflow.asc");
    stat("outflow.txt");
    grid("meltonly.asc");
    stat("meltonly.txt");
    grid("solid.asc");
    grid("liquid.asc");
    stat("storage.txt");
    grid("total.asc");
    s << readGrid << "  readgrid\n";
    if (method > 4 && extraLines) {
      s << line42 << "\n" << writeCode << "  write code\n";
      stat("snowtemp.txt");
      grid("surftemp.asc");
      stat("surftemp.txt");
      grid("inputmass.asc");
      stat("inputmass.txt");
      grid("mobilemass.asc");
      stat("mobilemass.txt");
      grid("deposition.asc");
      stat("deposition.txt");
      for (double v : {maxDepositionSlope, maxDepositionFactor, minSlideSlope, slideMassFrac, lwIn, lwOut})
        s << v << "  bound\n";
      s << line63 << "\n";
    }
    return s.str();
  }
};

inline std::string LanduseTableText() {
  return "[landuse_table]\n1 type\n"
         "1 meadow method = VariableDayCount {\n  JulDays = 30 120 240 330;\n  RootDist = 1; TReduWet = 0.95; "
         "HReduDry = 345;\n  Albedo = 0.2 0.25 0.25 0.2;\n  rsc = 100 60 80 90;\n  LAI = 1 5 3 2;\n"
         "  Z0 = 0.1 0.1 0.1 0.1;\n  VCF = 0.5 0.9 0.8 0.6;\n  RootDepth = 0.5 1 1 0.5;\n  AltDep = 0 0 0 0;\n}\n"
         "[end]\n";
}

class SnowRig {
 public:
  SnowRig(int nrows, int ncols, const SnowSection& section, const std::string& moreSections = "")
      : nrows_(nrows), ncols_(ncols), log(std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console)),
        memory_(log.get(), "rig"), extents_(static_cast<size_t>(nrows) + 1, RowExtent{1, ncols}) {
    control = LanduseTableText() + section.Text() + moreSections;
    kavro_test::WriteFile(dir / "control.ini", control);
    kavro_test::TinyModel tables(nrows, ncols, control);
    landuse = LanduseTable::Read(*tables.object, 2);
    settings.controlFileName = dir / "control.ini";
    settings.geometry = {ncols, nrows, 3500000.0, 5200000.0, 100.0, -9999.0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents_.data();
    settings.firstRow = 1;
    settings.lastRow = nrows;
    settings.logInterval = 0;
    settings.landuse = landuse.get();
    settings.statisticsTable = &statistics;
    settings.outputDir = dir.path().string() + "/";
    settings.initialStateDir = dir.path().string() + "/";
    settings.hruList = &units;
    // the set-up's grids
    Place(GridStore::kZoneGrid, "[zone_grid]", 1.0);
    Place(GridStore::kElevation, "[elevation_model]", 1000.0);
    AddGrid("zonegrid_soilmodel", 1.0);
    AddGrid("albedo", 0.2);
    AddGrid("landuse1", 1.0);
    AddGrid("precipitation", 0.0);
    AddGrid("temperature", 0.0);
    AddGrid("wind_speed", 2.0);
  }
  ~SnowRig() {
    for (Matrix m : owned_) memory_.free_matrix(m, 1, nrows_, 1, ncols_);
    for (Matrix3D m : ownedStacks_) memory_.free_matrix_3d(m, 1, nrows_);
  }
  SnowRig(const SnowRig&) = delete;
  SnowRig& operator=(const SnowRig&) = delete;

  // A grid of the given value in every cell at the next free position.
  Matrix AddGrid(const std::string& name, double value) {
    const int32_t p = store.FirstFree();
    return Place(p, name, value);
  }
  Matrix3D AddStack(const std::string& name, int32_t lastLevel, double value) {
    Matrix3D m = memory_.matrix_3d(1, nrows_, 1, ncols_, lastLevel, nrows_);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        for (int k = 0; k <= lastLevel; ++k) m[r][c][k] = value;
    ownedStacks_.push_back(m);
    GridStoreEntry& e = store[store.FirstFree()];
    e.internalName = e.fileName = name;
    e.stack = m;
    e.levelCount = lastLevel + 1;
    e.firstRow = 1;
    e.lastRow = nrows_;
    return m;
  }
  Matrix Grid(const std::string& name) const {
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (store[p].internalName == name) return store[p].data;
    return nullptr;
  }
  // Every cell of a grid.
  void Fill(const std::string& name, double value) {
    Matrix m = Grid(name);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) m[r][c] = value;
  }
  // The model zones from the zone grid as it stands.
  void RankZones() {
    ZoneRankInput in;
    in.grid = store[GridStore::kZoneGrid].data;
    in.rowExtents = extents_.data();
    in.firstRow = 1;
    in.lastRow = nrows_;
    in.cellSize = 100.0;
    in.totalsZoneCode = 1.0;
    ::RankZones(in, zones);
  }
  std::unique_ptr<schneemodellklasse> Make() {
    RankZones();
    auto model = std::make_unique<schneemodellklasse>(*log, "snow_model", settings);
    model->LinkWaterInput(false);
    return model;
  }
  int Code(std::unique_ptr<schneemodellklasse>& model) {
    return kavro_test::CodeOf([&] { model = Make(); });
  }
  std::string Console() const { return console.str(); }
  int Rows() const { return nrows_; }
  int Columns() const { return ncols_; }

 private:
  Matrix Place(int32_t p, const std::string& name, double value) {
    Matrix m = memory_.matrix(1, nrows_, 1, ncols_, nrows_);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) m[r][c] = value;
    owned_.push_back(m);
    GridStoreEntry& e = store[p];
    e.internalName = e.fileName = name;
    e.data = m;
    e.firstRow = 1;
    e.lastRow = nrows_;
    return m;
  }

  int nrows_, ncols_;

 public:
  kavro_test::TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  std::string control;
  GridStore store;
  ZoneTable zones;
  StatisticsTable statistics;
  std::unique_ptr<LanduseTable> landuse;
  HydrologicResponseUnitList units;
  SubmodelSettings settings;

 private:
  memory_handling memory_;
  std::vector<RowExtent> extents_;
  std::vector<Matrix> owned_;
  std::vector<Matrix3D> ownedStacks_;
};

}  // namespace snow_test
