// One time step of the soil model over 1000 x 1000 cells (ten sub-basins,
// ten layers, statistics files on): the whole step with the column solver,
// and the same step with a solver that does nothing, which leaves the
// serial part (zone sums, statistics, runoff concentration, outputs).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>

#include "unsatzone/SoilModelRig.h"

namespace {

constexpr int32_t kSide = 1000;

struct Catchment {
  kavro_test::SoilModelRig rig{kSide, kSide};
  std::unique_ptr<kavro_test::ScriptedSoilModel> model;
  int64_t step = 0;
  bool solve = true;

  Catchment() {
    // The integer division makes bands of 100 rows: rows 1 to 100 get zone 1, rows 901 to 1000
    // zone 10.
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) rig.Grid("zonegrid_soilmodel")[r][c] = 1 + (r - 1) / 100;
    rig.Add("precipitation", 0.0);
    rig.Set("pot_transpiration0", 0.15);
    rig.Set("pot_transpiration1", 0.15);
    rig.Set("potential_evaporation", 0.05);
    kavro_test::SoilSection section;
    section.statisticsCode = 2001;
    section.table = "1 10\n3 3\n8 8\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n";
    model = rig.Build<kavro_test::ScriptedSoilModel>(section);
    model->LinkWaterInput(false);
    model->Wire();
  }
  // Even steps are wet and odd ones dry. On a wet step the rain varies from 4.0 to 5.6 over the
  // cells, by a factor of 1.0 to 1.4 that repeats every five columns.
  void Forcing() {
    const double rain = step % 2 == 0 ? 4.0 : 0.0;
    const Matrix p = rig.Grid("precipitation");
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) p[r][c] = rain * (1.0 + 0.1 * ((r + c) % 5));
  }
  void Step() {
    // Hours run from 1 to 24 and days from 1 to 28, so the date never leaves July: step 671 is day
    // 28, hour 24, and step 672 is day 1, hour 1 again.
    const StepDate date{2021, 7, 1 + step / 24 % 28, step % 24 + 1};
    model->BeginStep(date);
    model->realSolver = solve;
    model->RunStep(date);
    model->FinishStep(date);
    ++step;
  }
};

// Both benchmarks share one catchment, so its set-up is paid once, and the step count and model
// state carry on from one run to the next.
Catchment& TheCatchment() {
  static Catchment catchment;
  return catchment;
}

void Run(benchmark::State& state, bool solve) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  Catchment& catchment = TheCatchment();
  catchment.solve = solve;
  for (auto _ : state) {
    // Writing the rain grid is the bench's own work and stays out of the measured time.
    state.PauseTiming();
    catchment.Forcing();
    state.ResumeTiming();
    catchment.Step();
  }
  // The value is the cells of one iteration; the flag makes the library multiply it by the
  // iterations and divide by the time.
  state.counters["cell-steps/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
  omp_set_num_threads(saved);
}

void BM_SoilModelStep(benchmark::State& state) { Run(state, true); }
void BM_SoilModelStepWithoutSolver(benchmark::State& state) { Run(state, false); }

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  // Leaves out the second run where only one thread is available, as it would repeat the first.
  if (omp_get_max_threads() > 1) b->Arg(omp_get_max_threads());
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
}

}  // namespace

BENCHMARK(BM_SoilModelStep)->Apply(Threads);
BENCHMARK(BM_SoilModelStepWithoutSolver)->Apply(Threads);
