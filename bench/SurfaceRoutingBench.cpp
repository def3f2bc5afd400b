// Surface routing on 1000 x 1000 cells: one soil sub-step by the explicit
// methods, counted in cell-internal-steps per second: an hour with internal
// steps of 10 to 600 s, and a quarter of an hour with those of the example
// of `make run` (60 to 600 s, velocities to 1e-9 m/s).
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
#include "io/StatisticsTable.h"
#include "surface/surfaceroutingclass.h"
#include "surface/siltingupclass.h"
#include "tables/LanduseTable.h"
#include "tables/SoilTable.h"

namespace {

constexpr int32_t kSide = 1000;

// Holds all that a surface routing model needs to run: grids, tables, settings and a temporary
// folder. The settings point at other members of the same object, so a catchment must stay where
// it was constructed. The model is declared last and so is destroyed before what it points to.
struct Catchment {
  std::filesystem::path dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  StatisticsTable statistics;
  // One entry per row with index 0 as filler, since rows count from 1; each row spans all columns.
  std::vector<RowExtent> extents{static_cast<size_t>(kSide) + 1, RowExtent{1, kSide}};
  SubmodelSettings settings;
  LanduseTable landuse;
  tracer_info_table tracers{1};
  std::vector<std::vector<double>> cells;
  std::vector<std::vector<double*>> rows;
  std::unique_ptr<surfaceroutingclass> model;

  // Adds a grid filled with one value and enters it in the store. Rows and columns count from 1,
  // so each side has one extra entry and the pointer of row 0 stays null. The returned pointer
  // refers to memory owned by cells and rows.
  Matrix Grid(const std::string& name, double value) {
    cells.emplace_back(static_cast<size_t>(kSide + 1) * (kSide + 1), value);
    rows.emplace_back(static_cast<size_t>(kSide) + 1, nullptr);
    for (int32_t r = 1; r <= kSide; ++r) rows.back()[static_cast<size_t>(r)] = cells.back().data() + r * (kSide + 1);
    // Zones and dem have the fixed positions 1 and 2, and BM_HeadSweep relies on the latter; other
    // grids take the first free position.
    const int32_t p = name == "zones" ? 1 : name == "dem" ? 2 : store.FirstFree();
    store[p].internalName = name;
    store[p].data = rows.back().data();
    store[p].firstRow = 1;
    store[p].lastRow = kSide;
    return rows.back().data();
  }

  // substeps: soil sub-steps per hour; minStep: the shortest internal step [s]
  explicit Catchment(int32_t method, int32_t substeps = 1, int32_t minStep = 10) {
    // The process id in the name keeps benchmarks running at the same time out of each other's
    // folder.
    dir = std::filesystem::temp_directory_path() / ("kavro_surface_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    log = std::make_unique<DiagnosticsLog>((dir / "diag.xml").string(), kFatal, console);
    // Room for 16 grids, enough for the eleven made here and the precipitation grid of the
    // silting-up benchmark, so the outer vectors need not grow.
    cells.reserve(16);
    rows.reserve(16);
    Matrix zone = Grid("zones", 1.0);
    Matrix dem = Grid("dem", 0.0);
    // a valley side falling east with ridges; a river every 50 columns
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c)
        dem[r][c] = 500.0 - 0.2 * (c % 50) + 0.05 * std::sin(r * 0.07) + 0.01 * std::cos(c * 0.3 + r * 0.11);
    Grid("landuse1", 1.0);
    Grid("vegetation_coverage_degree1", 0.5);
    Grid("soil_types", 1.0);
    Grid("SurfStorSiltingUp", 0.0);
    // The river grids start as -9999 throughout; the loop below gives every 50th column a depth
    // and width of 1, which makes 20 river columns.
    Matrix depth = Grid("river_depth", -9999.0);
    Matrix width = Grid("river_width", -9999.0);
    Grid("river_links", -9999.0);
    Grid("directflow", 0.0);
    Grid("interflow", 0.0);
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 50; c <= kSide; c += 50) depth[r][c] = width[r][c] = 1.0;
    std::string block =
        "1 plain { JulDays = 1 120 240 366; RootDist = 1; TReduWet = 0.95; HReduDry = 345; Albedo = 0.2 0.2 0.2 0.2; "
        "rsc = 60 60 60 60; LAI = 2 4 4 2; Z0 = 0.03 0.05 0.05 0.03; VCF = 0.9 0.95 0.95 0.9; "
        "RootDepth = 0.3 0.4 0.4 0.3; AltDep = 0 0 0 0; SR_K_ST = 10; }";
    landuse.Add(1).ReadKeyValueBlock(*log, block, "VariableDayCount");
    // The ranking fills the zone table from the zone grid, so it comes before the model is
    // constructed with a pointer to that table.
    ZoneRankInput in;
    in.grid = zone;
    in.rowExtents = extents.data();
    in.lastRow = kSide;
    in.cellSize = 10.0;
    RankZones(in, zones);
    // A shortest step other than 10 s also selects the example's other settings: 1e-9 and 100 in
    // place of 1e-6 and 20.
    const bool example = minStep != 10;
    // The stream is a temporary that closes at the end of this statement, so the control file is
    // complete when the model is constructed.
    std::ofstream(dir / "control.ini") << "[SurfaceRoutingModel]\n1\n60\n" << method
                                       << "\nqd 0\nqi 0\nqb 0\nqg 0\nv.stk\n0\nf.stk\n0\n0.001\n20\n"
                                       << (example ? "1e-9\n100\n" : "1e-6\n20\n") << minStep
                                       << "\n600\n0.01\n1\n0\n";
    settings.controlFileName = (dir / "control.ini").string();
    settings.geometry = {kSide, kSide, 0.0, 0.0, 10.0, -9999.0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.lastRow = kSide;
    settings.logInterval = 0;
    settings.outputDir = dir.string() + "/";
    settings.landuse = &landuse;
    settings.statisticsTable = &statistics;
    model = std::make_unique<surfaceroutingclass>(*log, "SurfaceRoutingModel", settings, substeps);
    model->InitTracers(0, &tracers, &statistics, StatisticsTable::kUsable);
  }
  // The run is finished while the grids and the folder still exist. The error code overload keeps
  // a failed removal from throwing out of the destructor.
  ~Catchment() {
    model->FinishRun(false);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Runs one sub-step. The direct flow is set to the current SurfStorSiltingUp value plus the new
  // input, so water held in that grid goes into the next sub-step instead of being overwritten.
  void Substep(double input) {
    Matrix direct = store[model->FindGrid("directflow", false)].data;
    Matrix surface = store[model->FindGrid("SurfStorSiltingUp", false)].data;
#pragma omp parallel for schedule(static)
    // Each thread writes only its own rows, so the loop needs no locking.
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) direct[r][c] = surface[r][c] + input;
    model->RunStep({2021, 7, 1, 1});
  }
};

// Sub-steps of the catchment on the given threads, after a first one that
// shares the water by the terrain; input: the new water of a sub-step [mm].
void TimeSubsteps(benchmark::State& state, int threads, Catchment& catchment, double input) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  // This first sub-step is not timed and brings 2.5 times the water: 5 mm for an input of 2 mm.
  catchment.Substep(2.5 * input);
  double cellSteps = 0.0;
  for (auto _ : state) {
    catchment.Substep(input);
    // The internal steps are added up after each sub-step because their number can differ from one
    // to the next.
    cellSteps += static_cast<double>(kSide) * kSide * catchment.model->InternalStepCount();
  }
  state.counters["cell_internal_steps_per_s"] = benchmark::Counter(cellSteps, benchmark::Counter::kIsRate);
  // This is the count of the last sub-step only, not an average.
  state.counters["internal_steps"] = catchment.model->InternalStepCount();
  omp_set_num_threads(saved);
}

void BM_SurfaceRoutingExplicit(benchmark::State& state) {
  // A new catchment for each call, so no water is left over from another method or thread count.
  // Its set-up lies outside the timed loop.
  Catchment catchment(static_cast<int32_t>(state.range(0)));
  TimeSubsteps(state, static_cast<int>(state.range(1)), catchment, 2.0);
}

// Method 2 with the example's settings: four soil sub-steps an hour.
void BM_SurfaceRoutingExampleSettings(benchmark::State& state) {
  // Four sub-steps an hour make each one 15 minutes long; the 60 s also switches the control file
  // to the example's settings.
  Catchment catchment(2, 4, 60);
  TimeSubsteps(state, static_cast<int>(state.range(0)), catchment, 0.5);
}

// Sweeps of the head method over wet ground, conductances fixed.
void BM_HeadSweep(benchmark::State& state) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  Catchment catchment(6);
  surfaceroutingclass& m = *catchment.model;
  Matrix dem = catchment.store[2].data;
  // Puts the head 0.010 to 0.016 above the terrain, so each cell is wet and neighbours differ a
  // little. Old and new heads start out equal.
  for (int32_t r = 1; r <= kSide; ++r)
    for (int32_t c = 1; c <= kSide; ++c) m.Head()[r][c] = m.HeadOld()[r][c] = dem[r][c] + 0.01 + 0.001 * (c % 7);
  // Comes after the heads are set and before the loop, so the timing covers the sweeps alone.
  m.ComputeConductances();
  // Serves both as the sweep number passed to HeadSweep, starting at 1, and as the total for the
  // rate.
  int32_t it = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.HeadSweep(++it, 60.0));
  state.counters["cell_sweeps_per_s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide * it, benchmark::Counter::kIsRate);
  omp_set_num_threads(saved);
}

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (omp_get_max_threads() > 1) b->Arg(omp_get_max_threads());
  b->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
}

// One step of the silting-up model over tilled land in rain.
struct SiltingCatchment : Catchment {
  SoilTable soil;
  std::unique_ptr<modelobject> reader;
  std::unique_ptr<siltingupclass> silting;
  Matrix rain = nullptr;
  // The method goes into the silting-up control file; the surface model of the base is always
  // built with method 2.
  explicit SiltingCatchment(int32_t method) : Catchment(2) {
    rain = Grid("precipitation", 0.0);
    // One file serves two readers: the silting-up model takes its section and expressions from it,
    // and the soil table is read from its [soil_table] section.
    std::ofstream(dir / "silting.ini")
        << "[SiltingUpModel]\n1\n60\n" << method << "\nsd 0\nqd 0\ncv.asc\n0\nrp.asc\n0\nek.asc\n0\nts.asc\n0\n"
        << "qs.asc\n0\n1\n0.25\n0\n"
        << "SiltingUpExpressions\n{\nY = 12.2 * K^0.52 * (100*L)^-0.64;\nX = 65;\n"
           "Z = 0.013 * (100*L)^-1.03 * K^0.7 * O^-0.19;\nW = 8.73 * LOG10(P) + 11.89;\n"
           "V = (Y + (X - Y) * EXP(-Z*Q)) * R / 60;\n}\n"
        << "[soil_table]\n1 soil types\n1 loam {\n  method = MultipleHorizons;\n  layers = 4; ksat = 5e-6; "
           "theta_sat = 0.43; theta_res = 0.08; alpha = 3.6; Par_n = 1.56; thickness = 0.05;\n  GrainSizeDist = "
           "0.4 0.35 0.15 0.05 0.05 0 0;\n}\n";
    reader = std::make_unique<modelobject>(*log, (dir / "silting.ini").string());
    soil.Read(*reader, 1);
    std::string block =
        "2 tilled { JulDays = 1 120 240 366; RootDist = 1; TReduWet = 0.95; HReduDry = 345; Albedo = 0.2 0.2 0.2 "
        "0.2; rsc = 60 60 60 60; LAI = 2 4 4 2; Z0 = 0.03 0.05 0.05 0.03; VCF = 0.9 0.95 0.95 0.9; RootDepth = 0.3 "
        "0.4 0.4 0.3; AltDep = 0 0 0 0; SoilTillage = 100 250; SR_ResidCovrg = 0.1 0.1 0.1 0.1; }";
    landuse.Add(2).ReadKeyValueBlock(*log, block, "VariableDayCount");
    // The base set all cells to land use 1; they change to the tilled type 2 before the silting-up
    // model is constructed.
    Matrix lu = store[model->FindGrid("landuse1", false)].data;
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) lu[r][c] = 2.0;
    // A copy, so that the control file and soil table set here don't alter the settings kept in
    // the base.
    SubmodelSettings s = settings;
    s.controlFileName = (dir / "silting.ini").string();
    s.soil = &soil;
    silting = std::make_unique<siltingupclass>(*log, "SiltingUpModel", s);
    silting->LinkWaterInput(false);
    silting->InitTracers(0, &tracers, &statistics, StatisticsTable::kUsable);
  }
  // Runs before the base destructor, so the silting-up model is released while the grids and the
  // folder are still there.
  ~SiltingCatchment() { silting->Release(); }
};

void BM_SiltingUpStep(benchmark::State& state) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(1)));
  SiltingCatchment catchment(static_cast<int32_t>(state.range(0)));
  int64_t hour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Rain takes the seven values 0 to 3.0 in steps of 0.5, and the pattern shifts by one cell
    // each hour, so a cell doesn't keep the same rain. Writing it is not timed.
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) catchment.rain[r][c] = 0.5 * ((r + c + hour) % 7);
    state.ResumeTiming();
    ++hour;
    catchment.silting->RunStep({2021, 7, 1 + hour / 24, hour % 24 + 1});
  }
  // The hour rises once per iteration, so here it equals the number of steps run.
  state.counters["cell_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide * hour, benchmark::Counter::kIsRate);
  omp_set_num_threads(saved);
}

void SiltingMethodsAndThreads(benchmark::internal::Benchmark* b) {
  for (int method : {1, 3}) {
    b->Args({method, 1});
    if (omp_get_max_threads() > 1) b->Args({method, omp_get_max_threads()});
  }
  b->ArgNames({"method", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void MethodsAndThreads(benchmark::internal::Benchmark* b) {
  for (int method : {1, 2, 5}) {
    b->Args({method, 1});
    if (omp_get_max_threads() > 1) b->Args({method, omp_get_max_threads()});
  }
  // The iteration count is fixed at two, so each method is timed over the same sub-steps instead
  // of as many as fit a time limit.
  b->ArgNames({"method", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

}  // namespace

BENCHMARK(BM_SurfaceRoutingExplicit)->Apply(MethodsAndThreads);
// Four iterations of a quarter of an hour cover one hour.
BENCHMARK(BM_SurfaceRoutingExampleSettings)->Apply(Threads)->Iterations(4);
BENCHMARK(BM_HeadSweep)->Apply(Threads);
BENCHMARK(BM_SiltingUpStep)->Apply(SiltingMethodsAndThreads);
