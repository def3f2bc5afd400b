// The routing step of the generated network (RoutingBenchNetwork.h) with a
// lake of 10,000 cells on a grid of 1000 x 1000 cells at its outlet.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "RoutingBenchNetwork.h"

namespace {

constexpr int32_t kRows = 1000;
constexpr int32_t kColumns = 1000;
constexpr int32_t kLakeSide = 100;  // the lake covers rows and columns 451..550

// One grid of the model domain with its row pointers (1-based rows).
struct BenchGrid {
  explicit BenchGrid(double value) : values(static_cast<size_t>(kRows + 1) * (kColumns + 1), value), rows(kRows + 1) {
    for (int32_t r = 0; r <= kRows; ++r)
      rows[static_cast<size_t>(r)] = values.data() + static_cast<size_t>(r) * (kColumns + 1);
  }
  double& operator()(int32_t r, int32_t c) { return rows[static_cast<size_t>(r)][c]; }
  std::vector<double> values;
  std::vector<double*> rows;
};

struct LakeBench {
  RoutingBenchNetwork network{"routing_lake", 2, 4};
  BenchGrid zones{1.0}, elevation{300.0}, codes{-9999.0}, ponding{0.0}, maxPonding{0.0}, evaporation{0.5},
      throughfall{1.2}, tracer1{0.0}, tracer2{0.0};
  std::unique_ptr<abflussmodellklasse> model;
  TracerSubbasinTable runoff;

  LakeBench() {
    // a bowl 4 m deep whose cells all reach up to 304 m
    const int32_t first = (kRows - kLakeSide) / 2 + 1;
    for (int32_t r = first; r < first + kLakeSide; ++r)
      for (int32_t c = first; c < first + kLakeSide; ++c) {
        const double ring = std::max(std::abs(r - first - kLakeSide / 2), std::abs(c - first - kLakeSide / 2));
        codes(r, c) = 1.0;
        zones(r, c) = 2.0;  // the outlet's sub-basin
        elevation(r, c) = 300.0 + 4.0 * ring / (kLakeSide / 2);
        maxPonding(r, c) = (304.0 - elevation(r, c)) * 1000.0;
      }
    RoutingBenchNetwork& n = network;
    n.settings.geometry = {kColumns, kRows, 0.0, 0.0, 100.0, -9999.0};
    n.extents.assign(kRows + 1, RowExtent{1, kColumns});
    n.settings.rowExtents = n.extents.data();
    n.settings.lastRow = kRows;
    const std::pair<const char*, BenchGrid*> grids[] = {{"zonegrid_soilmodel", &zones},
                                                        {"[elevation_model]", &elevation},
                                                        {"lake_codes", &codes},
                                                        {"ponding_storage", &ponding},
                                                        {"max_ponding_storage", &maxPonding},
                                                        {"real_transpiration0", &evaporation},
                                                        {"throughfall0", &throughfall},
                                                        {"concstor_tracer_1_unsatzon_model", &tracer1},
                                                        {"concstor_tracer_2_unsatzon_model", &tracer2}};
    int32_t p = 1;
    for (const auto& [name, grid] : grids) {
      n.store[p].internalName = name;
      n.store[p].data = grid->rows.data();
      ++p;
    }
    // the outlet (TG 2) ends in the lake; its rule blends two seasons
    const std::string path = (n.dir / "control.ini").string();
    std::string text((std::istreambuf_iterator<char>(std::ifstream(path).rdbuf())), std::istreambuf_iterator<char>());
    const size_t outlet = text.find("TG 2 ");
    text.insert(text.find('\n', outlet) + 1, "SP 1 file = lake_1.txt V0 = 2e6 C0 = 1 0.5\n");
    text +=
        "[lake_model]\n1 flow control\n0\n0\n0\n0 readgrids\n"
        "[abstraction_rule_reservoir_1]\n3 1 180\n0 0 0\n1e6 20 10\n2e7 400 300\nWeekDays = -1 12345\n";
    std::ofstream(path) << text;
    model = n.Build();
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
    bench.model->Step(StepDate{2001, 1 + (step / 720) % 12, 1 + (step / 24) % 28, step % 24});
    ++step;
  }
  state.counters["cell_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * kColumns, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lake_cells"] = static_cast<double>(bench.model->LakeCellCount());
}
BENCHMARK(BM_RoutingStepWithLake)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
