// The routing step of the generated network (RoutingBenchNetwork.h) with a
// lake of 10,000 cells on a grid of 1000 x 1000 cells at its outlet.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <string>

#include "RoutingBenchNetwork.h"

namespace {

constexpr int32_t kRows = 1000;
constexpr int32_t kColumns = 1000;
constexpr int32_t kLakeSide = 100;  // the lake covers rows and columns 451..550

struct LakeBench {
  RoutingBenchNetwork network{2, 4};
  routing_test::LakeGridSet grids{kRows, kColumns, 1.0, 300.0, 2, 0.5, 1.2};
  std::unique_ptr<abflussmodellklasse> model;
  TracerSubbasinTable runoff;

  LakeBench() {
    // a bowl 4 m deep whose cells all reach up to 304 m
    const int32_t first = (kRows - kLakeSide) / 2 + 1;
    for (int32_t r = first; r < first + kLakeSide; ++r)
      for (int32_t c = first; c < first + kLakeSide; ++c) {
        const double ring = std::max(std::abs(r - first - kLakeSide / 2), std::abs(c - first - kLakeSide / 2));
        grids.codes(r, c) = 1.0;
        grids.zones(r, c) = 2.0;  // the outlet's sub-basin
        grids.elevation(r, c) = 300.0 + 4.0 * ring / (kLakeSide / 2);
        grids.maxPonding(r, c) = (304.0 - grids.elevation(r, c)) * 1000.0;
      }
    grids.Place(network.rig, 100.0);
    // the outlet (TG 2) ends in the lake; its rule blends two seasons
    std::string text = network.Section();
    const size_t outlet = text.find("TG 2 ");
    text.insert(text.find('\n', outlet) + 1, "SP 1 file = lake_1.txt V0 = 2e6 C0 = 1 0.5\n");
    text +=
        "[lake_model]\n1 flow control\n0\n0\n0\n0 readgrids\n"
        "[abstraction_rule_reservoir_1]\n3 1 180\n0 0 0\n1e6 20 10\n2e7 400 300\nWeekDays = -1 12345\n";
    model = network.Build(text);
  }

  bool Start() {
    if (!model) return false;
    runoff.Resize(2, RoutingBenchNetwork::kSubbasins);
    for (int32_t i = 1; i <= RoutingBenchNetwork::kSubbasins; ++i) {
      runoff[0][i] = 0.05;
      runoff[1][i] = 1.0;
      runoff[2][i] = 0.5;
    }
    model->SetTotalRunoff(&runoff);
    model->InitLakes(false);
    model->InitialiseNetwork();
    model->SetInitialised(1);
    return true;
  }
};

// One routing step of the network with the lake: reported as cells of the
// 1000 x 1000 grid per second, the measure of a sub-model's share of a step.
void BM_RoutingStepWithLake(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  LakeBench bench;
  if (!bench.Start()) {
    state.SkipWithError("routing set-up with a lake failed");
    return;
  }
  int64_t step = 0;
  for (auto _ : state) {
    for (int32_t i = 1; i <= RoutingBenchNetwork::kSubbasins; ++i)
      bench.runoff[0][i] = 0.05 + 0.04 * std::sin(0.26 * static_cast<double>(step) + i);
    bench.model->RunStep(StepDate{2001, 1 + (step / 720) % 12, 1 + (step / 24) % 28, step % 24});
    ++step;
  }
  state.counters["cell_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * kColumns, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lake_cells"] = static_cast<double>(bench.model->LakeCellCount());
}
BENCHMARK(BM_RoutingStepWithLake)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
