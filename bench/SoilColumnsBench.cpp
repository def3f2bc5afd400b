// One soil sub-step of every cell of a 1000 x 1000 grid of 10-layer columns
// (the cell column solver of the unsaturated zone), at one and at all
// threads, without and with heat transfer.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <ctime>
#include <memory>

#include "unsatzone/SoilGridFixture.h"

namespace {

constexpr int32_t kSide = 1000;

// Loam over sand, tables 1 to 3 m deep, transpiration and soil evaporation,
// an hourly step with rain and one without, in turn.
struct Columns {
  soiltest::SoilWorld world;
  int64_t step = 0;
  // heat: the method of heat transfer modelling (0: off)
  explicit Columns(int32_t heat = 0)
      : world(kSide, kSide,
              soiltest::MakeSoil(soiltest::Uniform(10, 0.3), {soiltest::kLoam, soiltest::kLoam, soiltest::kLoam,
                                                             soiltest::kSand})) {
    soiltest::SoilWorld& w = world;
    w.subbasins.drainageDensity = {0.0, 2.0};
    w.subbasins.maxBaseflow = {0.0, 0.05};
    w.subbasins.inverseBaseflowRecession = {0.0, 0.5};
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) {
        w.Rest(r, c, 4 + (r + c) % 6, 0.30 + 0.01 * ((r * 3 + c) % 10));
        w.view.potTranspiration[1][r][c] = w.view.potTranspiration[0][r][c] = 0.15;
        w.view.potentialEvaporation[r][c] = 0.05;
        w.view.tangensBeta[r][c] = 0.02 * ((r + 2 * c) % 10);
      }
    if (heat > 0) {
      w.EnableHeat(heat, 0.0, 6.0, 4.0);
      for (int32_t r = 1; r <= kSide; ++r)
        for (int32_t c = 1; c <= kSide; ++c) w.view.temperature[r][c] = -6.0 + 0.012 * ((r * 7 + c * 3) % 1000);
    }
    w.MakeSolver();
  }
  void Forcing() {
    const double rain = step % 2 == 0 ? 4.0 : 0.0;
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) world.view.waterInput[r][c] = rain * (1.0 + 0.1 * ((r + c) % 5));
    ++step;
  }
};

Columns& TheColumns() {
  static Columns columns;
  return columns;
}

Columns& TheHeatedColumns() {
  static Columns columns(12);
  return columns;
}

void Run(benchmark::State& state, Columns& columns) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const ModelDomain domain = columns.world.Domain();
  // the processor time of all threads per step: it grows with the threads
  // only by what they spend waiting for each other or for memory
  double cpuSeconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    columns.Forcing();
    state.ResumeTiming();
    const std::clock_t start = std::clock();
    columns.world.solver->Solve(domain, columns.world.date, columns.world.scratch);
    cpuSeconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    benchmark::DoNotOptimize(columns.world.view.theta[kSide / 2][kSide / 2][1]);
  }
  state.counters["cell-steps/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cpu-s/step"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
  omp_set_num_threads(saved);
}

void BM_SolveCellColumns(benchmark::State& state) { Run(state, TheColumns()); }
// with heat transfer (implicit, heat carried by water): two heat and water sub-steps an hour
void BM_SolveCellColumnsHeat(benchmark::State& state) { Run(state, TheHeatedColumns()); }

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (omp_get_max_threads() > 1) b->Arg(omp_get_max_threads());
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
}

}  // namespace

BENCHMARK(BM_SolveCellColumns)->Apply(Threads);
BENCHMARK(BM_SolveCellColumnsHeat)->Apply(Threads);
