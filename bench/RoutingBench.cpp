// The channel routing on a generated network of 1,000 sub-basins in 500
// routing descriptions (see RoutingBenchNetwork.h).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

#include "RoutingBenchNetwork.h"

namespace {

// Reading [routing_model] and building every channel table (999 channels,
// each written as a water level-discharge table file).
void BM_RoutingNetworkSetup(benchmark::State& state) {
  RoutingBenchNetwork network(2, 4);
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

namespace {

struct RoutingStepBench {
  RoutingBenchNetwork network{2, 4};
  std::unique_ptr<abflussmodellklasse> model = network.Build();
  TracerSubbasinTable runoff;
  std::vector<RiverExchangeRecord> river;
  std::vector<ZoneRecord> demand;

  bool Start() {
    if (!model) return false;
    runoff.Resize(2, RoutingBenchNetwork::kSubbasins);
    SetRunoff(0);
    model->SetTotalRunoff(&runoff);
    model->InitLakes(false);
    model->InitialiseNetwork();
    river.assign(RoutingBenchNetwork::kSubbasins + 1, RiverExchangeRecord{});
    demand.assign(RoutingBenchNetwork::kSubbasins + 1, ZoneRecord{});
    for (ZoneRecord& row : demand) row.areaShare = 1.0 / RoutingBenchNetwork::kSubbasins;
    model->SetIrrigationDemand(demand.data());
    model->SetRiverExchange(river.data());
    model->SetInitialised(1);
    return true;
  }
  // hourly runoff with a daily wave, different in every sub-basin
  void SetRunoff(int64_t step) {
    for (int32_t i = 1; i <= RoutingBenchNetwork::kSubbasins; ++i) {
      runoff[0][i] = 0.05 + 0.04 * std::sin(0.26 * static_cast<double>(step) + i);
      runoff[1][i] = 1.0 + (i % 7);
      runoff[2][i] = 0.5;
    }
  }
};

// One routing step of the whole network (500 routing sub-basins, 999
// channels, T = 4, 2 tracers, river records and irrigation demand linked).
void BM_RoutingStep(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  RoutingStepBench bench;
  if (!bench.Start()) {
    state.SkipWithError("routing set-up failed");
    return;
  }
  int64_t step = 0;
  for (auto _ : state) {
    bench.SetRunoff(step);
    bench.model->RunStep(StepDate{2001, 1 + (step / 720) % 12, 1 + (step / 24) % 28, step % 24});
    ++step;
  }
  state.counters["routing_subbasin_steps_per_s"] =
      benchmark::Counter(RoutingBenchNetwork::kRoutings, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["passes_at_start"] = bench.model->InitialisationPasses();
}
BENCHMARK(BM_RoutingStep)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

// The network's start: inflows linked, delay lines filled and the
// initialisation passes routed until the network is steady.
void BM_RoutingNetworkStart(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    RoutingStepBench bench;
    state.ResumeTiming();
    if (!bench.Start()) {
      state.SkipWithError("routing set-up failed");
      break;
    }
    state.counters["passes"] = bench.model->InitialisationPasses();
  }
}
BENCHMARK(BM_RoutingNetworkStart)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
