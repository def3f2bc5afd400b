#pragma once
// A tiny catchment for the soil model: a few cells, the grids the soil
// model links (with stand-ins for the evapotranspiration grids), a soil table
// and a control file written from parts. The scratch folder is the working
// directory while the rig lives, so "modell_0.log" lands there.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/HydrologicResponseUnit.h"
#include "core/ModelError.h"
#include "core/ZoneRanking.h"
#include "core/TextUtilities.h"
#include "core/ZoneTable.h"
#include "io/StatisticsTable.h"
#include "setup/IrrigationTable.h"
#include "setup/ModelSettings.h"
#include "support/ModelFixture.h"
#include "support/TestSupport.h"
#include "tables/LanduseTable.h"
#include "tables/SoilTable.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace kavro_test {

// Loam over a denser horizon: layers 1-4 of 0.05 m, 5-10 of 0.2 m.
inline const char* kLoamTable =
    "[soil_table]\n"
    "1 soil types\n"
    "1 loam {\n"
    "  method = MultipleHorizons;\n"
    "  layers = 4 6;\n"
    "  ksat = 5e-6 2e-6;\n"
    "  theta_sat = 0.43 0.41;\n"
    "  theta_res = 0.08 0.07;\n"
    "  alpha = 3.6 2.5;\n"
    "  Par_n = 1.56 1.4;\n"
    "  thickness = 0.05 0.2;\n"
    "}\n";

// The values of [unsatzon_model] a test may change; everything else is fixed.
struct SoilSection {
  int method = 2;
  int surfaceWater = 0, pond = 0, drainage = 0, clay = 0;
  double clayKsat = 1e-8;
  double iniGwLevel = 2.0;
  int statisticsCode = 0;  // of every statistics file (above 1000 writes files)
  std::string controlPoint = "0 0";
  // sub-basin codes 1..3 by default
  std::string table = "1 3\n3 3\n8 8\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n";
  int storageMode = 0;
  std::string storageName = "state.dat";
  std::string methodThree = "60 minimum dynamic time step\nsubsteps.stat 0\nsubsteps.asc\n0\n";
  std::string flowControl = "1";
  std::string raw;  // when set, the whole section as written

  std::string Text() const {
    if (!raw.empty()) return raw;
    std::ostringstream t;
    t << "[unsatzon_model]\n" << flowControl << " flow control parameter\n60 time interval\n";
    t << method << " method\n" << surfaceWater << " surface water\n" << pond << " pond\n" << drainage
      << " drainage\n"
      << clay << " clay\n" << clayKsat << " k_sat clay\n" << iniGwLevel << " ini_gw_level\n";
    for (const char* s : {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond", "qd", "qi", "qb", "qg",
                          "gwin", "gwex", "macro", "infilt"})
      t << s << ".stat " << statisticsCode << " statistics\n";
    for (const char* g : {"sb05", "sb1", "wurz", "theta.stack", "hh.stack", "hgeo.stack", "qunten.stack",
                          "gwstand", "gwtheta", "gwn", "gwlevel", "qdrain", "satt", "infex", "qd", "qi", "deltagw",
                          "gwin", "gwex", "pond", "uprise", "percol", "macro", "irrig"})
      t << g << ".grd grid\n0 write code\n";
    t << controlPoint << " control point\n";
    for (const char* f : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
      t << f << " control-point file\n";
    t << table;
    t << storageMode << " storage read mode\n" << storageName << " storage file\n";
    if (method == 3) t << methodThree;
    t << "\n";
    return t.str();
  }
};

// Hour h of July 2021, counted from its first hour.
inline StepDate Hour(int64_t h) { return StepDate{2021, 7, 1 + (h - 1) / 24, (h - 1) % 24 + 1}; }

// One sub-basin with its six parameters.
inline SoilSection OneSubbasin() {
  SoilSection s;
  s.table = "1\n3\n8\n14\n0.4\n0.01\n0.1\n";
  return s;
}

// [heat_transfer] switched on (method 2), with the step limits given.
inline std::string HeatSection(const std::string& shortest = "30", const std::string& longest = "900") {
  return "[heat_transfer]\n1 switch\n2 method of heat transfer modelling\n7 discarded\n8 discarded\n"
         "10.5 dTModLowBoundBase\n-0.006 dTModLapseRate\n810 dTModCDrySoil\n1510 dTModRhoDrySoil\n"
         "0.6 dTModLamDrySoil\n2e-10 dTModKmin\n0.56 dTModLamWat\n2.3 dTModLamIce\n4180 dTModCWater\n"
         "1950 dTModCIce20\n2100 dTModCIce0\n333000 dTModLatHeat\n999 dTModRhoWater\n1.3 dTModFactor\n"
         "0.4 dTModSEForStat\n" +
         shortest + " dTModShortestStep\n" + longest +
         " dTModLongestStep\n0.8 dTModNFactorFreezing\n1.2 dTModNFactorThawing\n"
         "temperature.txt control-point file\nthaw.stat 0 statistics\ntemper.stack stack\n0 write code\n"
         "thaw.asc grid\n0 write code\n";
}

class SoilModelRig {
 public:
  int32_t nrows, ncols;
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents;
  StatisticsTable statistics;
  SoilTable soil;
  std::unique_ptr<LanduseTable> landuse;
  std::unique_ptr<IrrigationTable> irrigation;
  std::string soilTableText = kLoamTable;
  std::string extraSections;  // appended after [unsatzon_model]
  std::string landuseTableText;  // "[landuse_table]" read when set
  std::unique_ptr<TestModelObject> owner;  // owns the input grids
  std::map<std::string, Matrix> grids;
  std::vector<Matrix> allocated;
  int32_t substeps = 1;
  int32_t hruMode = 0;
  HydrologicResponseUnitList* hruList = nullptr;
  std::string outputDir;  // of the run; empty: dir itself (relative names are taken in dir)

  // rows x cols cells of 100 m, all in sub-basin 1 unless changed
  SoilModelRig(int32_t rows, int32_t cols)
      : nrows(rows),
        ncols(cols),
        log(std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console)),
        extents(static_cast<size_t>(rows) + 1),
        previousDir_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
    for (int32_t r = 1; r <= rows; ++r) extents[static_cast<size_t>(r)] = {1, cols};
    WriteFile(dir / "control.ini", "");
    owner = std::make_unique<TestModelObject>(*log, dir / "control.ini", true, false, false, dir / "", dir / "");
    owner->SetName("rig");
    owner->SetGeometry({cols, rows, 0.0, 0.0, 100.0, -9999.0});
    owner->SetRowBand(1, rows);
    owner->SetZoneTable(&zones, extents.data());
    owner->SetGridStore(&store);
    Add("zonegrid", 1.0);             // position 1
    Add("[elevation_model]", 500.0);  // position 2
    Add("MPIRegions", 0.0);
    Add("zonegrid_soilmodel", 1.0);
    for (const char* base : {"landuse", "root_depth", "vegetation_coverage_degree", "leaf_area_index",
                             "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
      Add(std::string(base) + "1", 0.0);
    Set("landuse1", 1.0);
    Set("root_depth1", 0.4);
    for (const char* base : {"pot_transpiration", "real_transpiration"})
      for (int l = 0; l <= 1; ++l) Add(std::string(base) + std::to_string(l), 0.0);
    for (const char* name : {"SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
                             "slope_angle", "soil_types"})
      Add(name, 0.0);
    Set("soil_types", 1.0);
    Set("slope_angle", 10.0);
  }
  ~SoilModelRig() {
    std::error_code ignored;
    std::filesystem::current_path(previousDir_, ignored);
    for (Matrix m : allocated) owner->free_matrix(m, 1, nrows, 1, ncols);
  }

  // Registers a grid of one value under the next free position.
  Matrix Add(const std::string& name, double value) {
    Matrix m = owner->matrix(1, nrows, 1, ncols, nrows);
    allocated.push_back(m);
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c) m[r][c] = value;
    owner->RegisterGrid(store.FirstFree(), "", m, nullptr, 1, name, 0, 1, nrows);
    grids[name] = m;
    return m;
  }
  void Set(const std::string& name, double value) {
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c) grids.at(name)[r][c] = value;
  }
  Matrix Grid(const std::string& name) { return grids.at(name); }
  // Response units: every cell a member of one unit, its master cell the first of `list`'s units.
  void OneResponseUnit(HydrologicResponseUnitList& list, const std::string& name, int32_t masterRow, int32_t masterCol) {
    list.Add(name, masterRow, masterCol);
    hruMode = 1;
    hruList = &list;
    Add("HydrologicResponseUnits", 1.0);
    Add("MasterHydrologicResponseUnits", -9999.0)[masterRow][masterCol] = 1.0;
  }
  // Marks a cell as outside the soil model's zone grid (and the domain).
  void Blank(int32_t r, int32_t c) {
    grids.at("zonegrid")[r][c] = -9999.0;
    grids.at("zonegrid_soilmodel")[r][c] = -9999.0;
  }

  // Writes the control file, reads the soil table and builds the soil model.
  template <class Model = unsatzonmodellklasse>
  std::unique_ptr<Model> Build(const SoilSection& section) {
    WriteFile(dir / "control.ini", soilTableText + "\n" + landuseTableText + "\n" + section.Text() + extraSections);
    soil.Release();
    owner->ControlFile().Close();
    soil.Read(*owner, 0);
    if (!landuseTableText.empty()) landuse = LanduseTable::Read(*owner, 0);
    ZoneRankInput input;
    input.grid = grids.at("zonegrid");
    input.rowExtents = extents.data();
    input.firstRow = 1;
    input.lastRow = nrows;
    input.cellSize = 100.0;
    input.totalsZoneCode = 1.0;
    RankZones(input, zones);
    SubmodelSettings s;
    s.controlFileName = dir / "control.ini";
    s.logInterval = 1;
    s.geometry = owner->Geometry();
    s.store = &store;
    s.zones = &zones;
    s.rowExtents = extents.data();
    s.firstRow = 1;
    s.lastRow = nrows;
    s.endDate = StepDate{2030, 12, 31, 24};
    s.soil = &soil;
    s.landuse = landuse.get();
    s.irrigation = irrigation.get();
    s.outputDir = outputDir.empty() ? dir / "" : outputDir;
    s.initialStateDir = dir / "";
    s.statisticsTable = &statistics;
    s.hruMode = hruMode;
    s.hruList = hruList;
    return std::make_unique<Model>(*log, "unsatzon_model", s, substeps);
  }

  // The error code the construction ends with (0 when it succeeds).
  int BuildCode(const SoilSection& section) {
    return CodeOf([&] { Build(section); });
  }

  std::string Console() const { return console.str(); }

 private:
  std::filesystem::path previousDir_;
};

// The soil model with a scripted column solver: each soil sub-step calls
// the script, which writes the cell results the real solver would (or, with
// realSolver set, the soil model's own solver).
class ScriptedSoilModel : public unsatzonmodellklasse {
 public:
  using unsatzonmodellklasse::unsatzonmodellklasse;
  std::function<void(SoilGrids&, const StepDate&)> solve;
  bool realSolver = false;
  void SolveCellColumns(const StepDate& date) override {
    if (realSolver)
      unsatzonmodellklasse::SolveCellColumns(date);
    else if (solve)
      solve(Grids(), date);
  }
  // the set-up and wiring the application does after construction
  void Wire(int32_t tracers = 0, const tracer_info_table* table = nullptr, StatisticsTable* statistics = nullptr) {
    InitTracers(tracers, table, statistics, StatisticsTable::kUsable);
    SetInitialised(1);
  }
  // the stored start grids of a restart, as a run's end writes them
  void WriteStartGrids() {
    const SoilGrids& g = Grids();
    WriteStack("theta.stack.grd", g.theta, 10, true, false, false);
    WriteStack("hh.stack.grd", g.hydraulicHeads, 10, true, false, false);
    WriteStack("hgeo.stack.grd", g.geodeticHeads, 10, true, false, false);
    for (auto [name, grid] : {std::pair{"gwstand.grd", g.groundwaterDistance}, {"gwlevel.grd", g.groundwaterLevel},
                              {"gwtheta.grd", g.thetaInGwLevel}, {"deltagw.grd", g.baseflow}})
      WriteGrid(name, grid, true, false, false);
  }
  // one time step of the time loop: begin, the sub-steps, finish
  void Step(const StepDate& date) {
    BeginStep(date);
    for (int32_t j = 1; j <= GetSubsteps(); ++j) RunStep(date);
    UpdateMaxPumping();
    FinishStep(date);
  }
};

}  // namespace kavro_test
