// One recompute of the radiation correction on 1000 x 1000 cells: a daily
// step in 24 sub-intervals, each with a terrain shadow trace and a pass over
// the cells.
#include <benchmark/benchmark.h>

#include "EvapBench.h"
#include "evapotranspiration/expokorrklasse.h"

namespace {

void BM_RadiationCorrectionRecompute(benchmark::State& state) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  constexpr int32_t kSide = 1000;
  EvapBench b("radiation", kSide);
  EvapBench::Grid& aspect = b.Add("slope_aspect", 0.0);
  EvapBench::Grid& slope = b.Add("slope_angle", 0.0);
  b.Add("temperature", 5.0);
  for (int32_t r = 1; r <= kSide; ++r)
    for (int32_t c = 1; c <= kSide; ++c) {
      aspect[r][c] = (r * 7 + c * 3) % 360;
      slope[r][c] = (r + c) % 40;
    }
  b.WriteControl("[radiation_correction]\n1\n1440\n2\ntcorr.asc\n0\n2.0\nexkorr.asc\n0\nshadow.asc\n0\n1\n24\n");
  expokorrklasse model(*b.log, "radiation_correction", b.settings);
  int64_t day = 1;
  for (auto _ : state) {
    model.RunStep({2021, 6, day, 24});
    day = day % 30 + 1;
    benchmark::DoNotOptimize(model.FactorGrid()[kSide / 2][kSide / 2]);
  }
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
  model.Release();
  omp_set_num_threads(saved);
}
BENCHMARK(BM_RadiationCorrectionRecompute)->Apply(EvapThreads);

}  // namespace
