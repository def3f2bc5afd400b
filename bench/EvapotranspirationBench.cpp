// Potential evapotranspiration by Penman-Monteith on 1000 x 1000 cells with
// three vegetation layers, hourly daylight steps with global radiation.
#include <benchmark/benchmark.h>

#include "EvapBench.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "tables/MultilayerLanduseTable.h"

namespace {

void BM_PenmanMonteithThreeLayers(benchmark::State& state) {
  // The thread count set below would stay in force after this function, so the old one is kept and
  // put back at the end for the benchmarks that follow.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  constexpr int32_t kSide = 1000, kLayers = 3;
  kavro_test::EvapFixture b(kSide, kSide, 25.0);
  // Declared before the model, and so destroyed after it, because the settings given to the model
  // point to this table.
  MultilayerLanduseTable multilayer;
  multilayer.Add(1, std::vector<int32_t>(kLayers, 1));
  b.Input("temperature", [](int32_t r, int32_t) { return 10.0 + 0.01 * r; });
  for (const char* name : {"wind_speed", "air_humidity", "albedo", "SurfaceEvaporationResistance", "global_radiation",
                           "landuse"})
    b.Add(name, std::string(name) == "air_humidity" ? 0.6 : std::string(name) == "global_radiation" ? 400.0 : 1.0);
  for (int32_t l = 1; l <= kLayers; ++l) {
    const std::string k = std::to_string(l);
    b.Add("landuse" + k, 1.0);
    // The layers differ only in this and in the roughness length: 3.0 / l gives 3, 1.5 and 1, and
    // 0.5 / l gives 0.5, 0.25 and about 0.17.
    b.Add("leaf_area_index" + k, 3.0 / l);
    b.Add("root_depth" + k, 0.5);
    b.Add("vegetation_coverage_degree" + k, 0.8);
    b.Add("SurfaceCanopyResistance" + k, 60.0);
    b.Add("SurfaceIntercepResistance" + k, 10.0);
    b.Add("RoughnessLength" + k, 0.5 / l);
  }
  std::string section = "[evapotranspiration]\n1\n60\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1 1 1 1\n1\n";
  for (const char* name : {"etp", "etr", "evap", "evar", "snow", "eip"}) section += std::string(name) + ".asc\n0\nx 0\n";
  section += "x 0\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.6 0\nx 0\n";
  b.Section(section);
  SubmodelSettings& settings = b.Settings();
  settings.multilayer = &multilayer;
  settings.endDate = {2100, 12, 31, 24};
  verdunstungsmodellklasse model(b.Log(), "evapotranspiration", settings);
  int64_t hour = 9;
  for (auto _ : state) {
    model.ComputePotentialEvapotranspiration({2021, 6, 21, hour});
    // After 16 the hour goes back to 9, so the iterations cycle through eight different hours of
    // the same date.
    hour = hour == 16 ? 9 : hour + 1;
    benchmark::DoNotOptimize(model.PotentialTranspiration(0)[kSide / 2][kSide / 2]);
  }
  // The rate flag multiplies the one million cells of a step by the number of iterations and
  // divides by the elapsed time.
  state.counters["cell-steps/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
  model.Release();
  omp_set_num_threads(saved);
}
BENCHMARK(BM_PenmanMonteithThreeLayers)->Apply(EvapThreads);

}  // namespace
