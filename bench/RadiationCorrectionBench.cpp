// One recompute of the radiation correction on 1000 x 1000 cells: a daily
// step in 24 sub-intervals, each with a terrain shadow trace and a pass over
// the cells.
#include <benchmark/benchmark.h>

#include <cmath>

#include "EvapBench.h"
#include "evapotranspiration/expokorrklasse.h"

namespace {

// The benchmark argument is the thread count. The previous maximum is saved here and put back at
// the end, so later benchmarks don't inherit it.
void BM_RadiationCorrectionRecompute(benchmark::State& state) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  constexpr int32_t kSide = 1000;
  kavro_test::EvapFixture b(kSide, kSide, 25.0);
  Matrix dem = b.Elevation();
  // Smooth hills between 400 and 1200 give the shadow trace varying terrain.
  for (int32_t r = 1; r <= kSide; ++r)
    for (int32_t c = 1; c <= kSide; ++c) dem[r][c] = 800.0 + 400.0 * std::sin(r * 0.013) * std::cos(c * 0.017);
  b.Input("slope_aspect", [](int32_t r, int32_t c) { return (r * 7 + c * 3) % 360; });
  b.Input("slope_angle", [](int32_t r, int32_t c) { return (r + c) % 40; });
  b.Add("temperature", 5.0);
  b.Section("[radiation_correction]\n1\n1440\n2\ntcorr.asc\n0\n2.0\nexkorr.asc\n0\nshadow.asc\n0\n1\n24\n");
  SubmodelSettings& settings = b.Settings();
  settings.endDate = {2100, 12, 31, 24};
  expokorrklasse model(b.Log(), "radiation_correction", settings);
  int64_t day = 1;
  for (auto _ : state) {
    // Each iteration moves to another day of June, wrapping from 30 to 1, so successive calls
    // never repeat a date.
    model.RunStep({2021, 6, day, 24});
    day = day % 30 + 1;
    // Reading one central cell keeps the compiler from discarding the result.
    benchmark::DoNotOptimize(model.FactorGrid()[kSide / 2][kSide / 2]);
  }
  // The counter holds the cells of one iteration; the flag scales it by the iteration count and
  // divides by time.
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
  model.Release();
  omp_set_num_threads(saved);
}
BENCHMARK(BM_RadiationCorrectionRecompute)->Apply(EvapThreads);

}  // namespace
