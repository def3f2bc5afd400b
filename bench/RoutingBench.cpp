// The channel routing on a generated network of 1,000 sub-basins in 500
// routing descriptions (see RoutingBenchNetwork.h).
#include <benchmark/benchmark.h>

#include "RoutingBenchNetwork.h"

namespace {

// Reading [routing_model] and building every channel table (999 channels,
// each written as a water level-discharge table file).
void BM_RoutingNetworkSetup(benchmark::State& state) {
  RoutingBenchNetwork network("routing_setup", 2, 4);
  for (auto _ : state) {
    auto model = network.Build();
    if (!model) {
      state.SkipWithError("routing set-up failed");
      break;
    }
    benchmark::DoNotOptimize(model.get());
  }
  state.counters["subbasins"] = RoutingBenchNetwork::kSubbasins;
}
BENCHMARK(BM_RoutingNetworkSetup)->Unit(benchmark::kMillisecond);

}  // namespace
