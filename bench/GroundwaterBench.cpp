// Groundwater flow on 1000 x 1000 cells: one sweep of the point iteration
// (counted in cell-sweeps per second), and a whole sub-step of two layers by
// each solver, with one thread and with all of them.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "groundwater/GroundwaterRig.h"
#include "groundwater/HeadSweep.h"
#include "groundwater/gwflowclass.h"
#include "support/OwnedGrid.h"

namespace {

constexpr int32_t kSide = 1000;

int32_t Threads(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int32_t>(state.range(0)) : omp_get_num_procs();
}


// Sweeps over a heterogeneous confined layer with a pumped cell; the
// coefficients are folded once, as the model does per sub-step.
void BM_GroundwaterSweep(benchmark::State& state) {
  const int32_t threads = Threads(state);
  const bool adaptive = state.range(1) == 1;
  omp_set_num_threads(threads);
  std::vector<RowExtent> extents(kSide + 1, RowExtent{1, kSide});
  groundwater::HeadSweep sweep;
  sweep.Resize(1, kSide, kSide);
  kavro_test::OwnedGrid head(kSide, kSide, 100.0), start(kSide, kSide, 100.0);
  for (int32_t r = 1; r <= kSide; ++r) {
    groundwater::SweepCell* row = sweep.Row(r);
    for (int32_t c = 1; c <= kSide; ++c) {
      groundwater::StencilInput in;
      const double t = 1e-3 * (1.0 + 0.5 * std::sin(0.01 * r) * std::cos(0.013 * c));
      if (r > 1) in.conductance[groundwater::kNorth] = t;
      if (c < kSide) in.conductance[groundwater::kEast] = t;
      if (r < kSide) in.conductance[groundwater::kSouth] = t;
      if (c > 1) in.conductance[groundwater::kWest] = t;
      for (double& h : in.neighbourOld) h = 100.0;
      in.headOld = 100.0;
      in.storage = 1e-3;
      in.area = 2500.0;
      in.dt = 3600.0;
      in.source = r == kSide / 2 && c == kSide / 2 ? -1e-3 : 0.0;
      row[c] = groundwater::MakeSweepCell(in, 0.2);
    }
  }
  const auto mode = adaptive ? groundwater::HeadSweep::Relaxation::kAdaptive : groundwater::HeadSweep::Relaxation::kFixed;
  double error = 0.0;
  for (auto _ : state) {
    error = sweep.Sweep(head.data(), start.data(), extents.data(), kSide, 1.8, mode, threads).error;
    benchmark::DoNotOptimize(error);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_GroundwaterSweep)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads", "adaptive"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A model of two layers over 1000 x 1000 cells with the grids of the soil model.
struct Aquifer {
  kavro_test::GroundwaterRig rig{kSide, kSide, 2};
  std::unique_ptr<gwflowclass> model;

  explicit Aquifer(int32_t method) {
    rig.Fill(rig.dem, [](int32_t r, int32_t c) { return 500.0 - 0.01 * c + 0.3 * std::sin(0.02 * r); });
    rig.Fill(rig.distance, [](int32_t r, int32_t c) { return -0.4 - 0.3 * std::cos(0.01 * (r + c)); });
    const auto set = [](kavro_test::OwnedGrid& grid, double value) {
      std::fill(grid.cells.begin(), grid.cells.end(), value);
    };
    for (size_t l = 1; l <= 2; ++l) {
      set(rig.thickness[l], 20.0);
      set(rig.kx[l], l == 1 ? 1e-4 : 5e-4);
      set(rig.ky[l], l == 1 ? 1e-4 : 4e-4);
      set(rig.storage[l], l == 1 ? 0.15 : 1e-3);
    }
    rig.fixedFlux[2][kSide / 2][kSide / 2] = -1e-4;
    set(rig.kolmation[1], 1e-7);
    kavro_test::GroundwaterSection section;
    section.method = method;
    section.maxIter = 20;
    section.maxError = 1e-9;
    section.sor = 1.8;
    section.layers = 2;
    model = rig.Make(section);
    model->BeginStep(StepDate{2001, 6, 1, 12});
  }
};

// One sub-step of both layers: leakage, transmissivities, 20 sweeps (method
// 1) or one line-solver pass (method 2) per layer, flows, balances.
void BM_GroundwaterSubstep(benchmark::State& state) {
  const int32_t threads = Threads(state);
  omp_set_num_threads(threads);
  Aquifer aquifer(static_cast<int32_t>(state.range(1)));
  for (auto _ : state) aquifer.model->RunStep(StepDate{2001, 6, 1, 12});
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_GroundwaterSubstep)
    ->ArgsProduct({{1, 0}, {1, 2}})
    ->ArgNames({"threads", "method"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
