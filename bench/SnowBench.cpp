// The snow model's step and end of step on 1000 x 1000 cells, hourly, with
// its eight statistics files of the snow cover: by temperature index
// (method 1) and by energy balance (method 5, half the cells under snow
// below 0 degC). Argument: the number of threads. Items are cell-steps.
#include <benchmark/benchmark.h>
#include <omp.h>


#include "SnowBenchModel.h"

namespace {

constexpr int32_t kSide = 1000;

struct SnowRun : snow_bench::SnowBenchRun {
  explicit SnowRun(int method)
      : SnowBenchRun("snow" + std::to_string(method), kSide, snow_bench::SnowSection(method, 4001)) {
    Input(GridStore::kZoneGrid, "[zone_grid]", [](int32_t r, int32_t) { return 1.0 + (r - 1) / 100; });
    Input(GridStore::kElevation, "[elevation_model]", [](int32_t r, int32_t c) { return 500.0 + r + 0.5 * c; });
    int32_t p = 3;
    Input(p++, "zonegrid_soilmodel", Constant(1.0));
    Input(p++, "albedo", Constant(0.2));
    Input(p++, "landuse1", Constant(1.0));
    // half the cells below 0 degC, rain or snow on a third of them
    Input(p++, "temperature", [](int32_t r, int32_t c) { return (c % 2 == 0 ? -6.0 : 3.0) + 0.001 * r; });
    Input(p++, "precipitation", [](int32_t r, int32_t c) { return (r + c) % 3 == 0 ? 0.8 : 0.0; });
    Input(p++, "wind_speed", Constant(2.5));
    Input(p++, "cloudiness", Constant(0.6));
    Input(p++, "air_humidity", Constant(0.8));
    Input(p++, "AspectCorrectedGlobalRadiation", [](int32_t r, int32_t) { return 150.0 + 0.05 * r; });
    Input(p++, "snow_evaporation", Constant(0.0));
    Make();
    // a pack of 50 mm on the cold half
    Matrix solid = model->GetSolidSnowStorage();
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 2; c <= kSide; c += 2) solid[r][c] = 50.0;
  }
};

void RunSteps(benchmark::State& state, int method) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  // the schedule the program sets unless the user chose one
  omp_set_schedule(omp_sched_static, 0);
  {
    SnowRun run(method);
    int64_t step = 0;
    for (auto _ : state) {
      const StepDate date{2001, 1 + step / 672 % 12, 1 + step / 24 % 28, 1 + step % 24};
      run.model->RunSnowStep(date);
      run.model->FinishStep(date);
      ++step;
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  }
  omp_set_num_threads(saved);
}

void BM_SnowStepTemperatureIndex(benchmark::State& state) { RunSteps(state, 1); }
void BM_SnowStepEnergyBalance(benchmark::State& state) { RunSteps(state, 5); }

}  // namespace

BENCHMARK(BM_SnowStepTemperatureIndex)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowStepEnergyBalance)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
