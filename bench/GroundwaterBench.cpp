// Groundwater flow on 1000 x 1000 cells: one sweep of the point iteration
// (counted in cell-sweeps per second), and a whole sub-step of two layers by
// each solver, with one thread and with all of them.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ZoneRanking.h"
#include "groundwater/HeadSweep.h"
#include "groundwater/gwflowclass.h"
#include "io/StatisticsTable.h"
#include "tables/SoilTable.h"

namespace {

constexpr int32_t kSide = 1000;

int32_t Threads(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int32_t>(state.range(0)) : omp_get_num_procs();
}

struct Heads {
  std::vector<double> cells;
  std::vector<double*> rows;
  explicit Heads(double value) : cells(static_cast<size_t>(kSide + 2) * (kSide + 1), value), rows(kSide + 2) {
    for (int32_t r = 1; r <= kSide; ++r) rows[static_cast<size_t>(r)] = cells.data() + r * (kSide + 1);
  }
  Matrix data() { return rows.data(); }
};

// Sweeps over a heterogeneous confined layer with a pumped cell; the
// coefficients are folded once, as the model does per sub-step.
void BM_GroundwaterSweep(benchmark::State& state) {
  const int32_t threads = Threads(state);
  const bool adaptive = state.range(1) == 1;
  omp_set_num_threads(threads);
  std::vector<RowExtent> extents(kSide + 1, RowExtent{1, kSide});
  groundwater::HeadSweep sweep;
  sweep.Resize(1, kSide, kSide);
  Heads head(100.0), start(100.0);
  for (int32_t r = 1; r <= kSide; ++r) {
    groundwater::SweepCell* row = sweep.Row(r);
    for (int32_t c = 1; c <= kSide; ++c) {
      groundwater::StencilInput in;
      const double t = 1e-3 * (1.0 + 0.5 * std::sin(0.01 * r) * std::cos(0.013 * c));
      if (r > 1) in.conductance[groundwater::kNorth] = t;
      if (c < kSide) in.conductance[groundwater::kEast] = t;
      if (r < kSide) in.conductance[groundwater::kSouth] = t;
      if (c > 1) in.conductance[groundwater::kWest] = t;
      for (double& h : in.neighbourOld) h = 100.0;
      in.headOld = 100.0;
      in.storage = 1e-3;
      in.area = 2500.0;
      in.dt = 3600.0;
      in.source = r == kSide / 2 && c == kSide / 2 ? -1e-3 : 0.0;
      row[c] = groundwater::MakeSweepCell(in, 0.2);
    }
  }
  const auto mode = adaptive ? groundwater::HeadSweep::Relaxation::kAdaptive : groundwater::HeadSweep::Relaxation::kFixed;
  double error = 0.0;
  for (auto _ : state) {
    error = sweep.Sweep(head.data(), start.data(), extents.data(), kSide, 1.8, mode, true).error;
    benchmark::DoNotOptimize(error);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_GroundwaterSweep)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads", "adaptive"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A model of two layers over 1000 x 1000 cells with the grids of the soil model.
struct Aquifer {
  std::filesystem::path dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  StatisticsTable statistics;
  SoilTable soil;
  std::vector<RowExtent> extents{static_cast<size_t>(kSide) + 1, RowExtent{1, kSide}};
  SubmodelSettings settings;
  std::vector<std::unique_ptr<Heads>> grids;
  std::unique_ptr<gwflowclass> model;

  Matrix Grid(const std::string& name, double value) {
    grids.push_back(std::make_unique<Heads>(value));
    const int32_t p = name == "zonegrid_soilmodel" ? 1 : name == "[elevation_model]" ? 2 : store.FirstFree();
    store[p].internalName = name;
    store[p].fileName = name;
    store[p].data = grids.back()->data();
    store[p].firstRow = 1;
    store[p].lastRow = kSide;
    return grids.back()->data();
  }

  explicit Aquifer(int32_t method) {
    dir = std::filesystem::temp_directory_path() / ("kavro_groundwater_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    log = std::make_unique<DiagnosticsLog>((dir / "diag.xml").string(), kFatal, console);
    std::ofstream((dir / "control.ini").string())
        << "[groundwater_flow]\n1\n60\n" << method << "\n20\n1e-9\n1.0\n1.8\n0\n2\n0 0\npoint.txt\n"
        << "h1.asc\n0\nfx1.asc\n0\nfy1.asc\n0\nb1.asc\n0\nh2.asc\n0\nfx2.asc\n0\nfy2.asc\n0\nb2.asc\n0\n"
        << "[soil_table]\n1 soil types\n1 loam {\n  method = MultipleHorizons;\n  layers = 1 1;\n"
        << "  ksat = 1e-5 2e-6;\n  theta_sat = 0.45;\n  theta_res = 0.05 0.08;\n  alpha = 1.5 0.9;\n"
        << "  Par_n = 1.6 1.3;\n  thickness = 0.5 1.0;\n}\n[end]\n0\n";
    settings.controlFileName = (dir / "control.ini").string();
    {
      modelobject reader(*log, settings.controlFileName);
      soil.Read(reader, 2);
    }
    Matrix zone = Grid("zonegrid_soilmodel", 1.0);
    Matrix dem = Grid("[elevation_model]", 0.0);
    Matrix distance = Grid("groundwater_distance", -0.5);
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) {
        dem[r][c] = 500.0 - 0.01 * c + 0.3 * std::sin(0.02 * r);
        distance[r][c] = -0.4 - 0.3 * std::cos(0.01 * (r + c));
      }
    Grid("soil_types", 1.0);
    Grid("groundwater_recharge", 0.0);
    Grid("baseflow", 0.0);
    for (int32_t l = 1; l <= 2; ++l) {
      const std::string n = std::to_string(l);
      Grid("aquifer_thickness_" + n, 20.0);
      Grid("gw_k_x_" + n, l == 1 ? 1e-4 : 5e-4);
      Grid("gw_k_y_" + n, l == 1 ? 1e-4 : 4e-4);
      Grid("gw_storage_coeff_" + n, l == 1 ? 0.15 : 1e-3);
      Grid("gw_boundary_fix_h_" + n, -9999.0);
      Matrix flux = Grid("gw_boundary_fix_q_" + n, -9999.0);
      if (l == 2) flux[kSide / 2][kSide / 2] = -1e-4;
    }
    Grid("gw_kolmation_1", 1e-7);
    ZoneRankInput in;
    in.grid = zone;
    in.rowExtents = extents.data();
    in.lastRow = kSide;
    in.cellSize = 50.0;
    in.totalsZoneCode = 1.0;
    RankZones(in, zones);
    settings.geometry = {kSide, kSide, 0.0, 0.0, 50.0, -9999.0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.firstRow = 1;
    settings.lastRow = kSide;
    settings.logInterval = 0;
    settings.outputDir = dir.string() + "/";
    settings.initialStateDir = dir.string() + "/";
    settings.statisticsTable = &statistics;
    settings.endYear = 2100;
    settings.soil = &soil;
    model = std::make_unique<gwflowclass>(*log, "groundwater_flow", settings, 1);
    model->BeginStep(StepDate{2001, 6, 1, 12});
  }
  ~Aquifer() {
    model.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// One sub-step of both layers: leakage, transmissivities, 20 sweeps (method
// 1) or one line-solver pass (method 2) per layer, flows, balances.
void BM_GroundwaterSubstep(benchmark::State& state) {
  const int32_t threads = Threads(state);
  omp_set_num_threads(threads);
  Aquifer aquifer(static_cast<int32_t>(state.range(1)));
  for (auto _ : state) aquifer.model->RunStep(12, 1, 6, 2001);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_GroundwaterSubstep)
    ->ArgsProduct({{1, 0}, {1, 2}})
    ->ArgNames({"threads", "method"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
