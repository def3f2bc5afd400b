// Soil-table look-ups as the unsaturated zone's solver calls them: per cell,
// layer and iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tables/SoilTableEntry.h"

namespace {

constexpr int32_t kLayers = 20;
// Sample indices wrap with i & (kSamples - 1) instead of a division, and this equals i % kSamples
// only while the count stays a power of two.
constexpr size_t kSamples = 4096;  // a power of two: cheap wrap-around

// Gives all layers the same parameters, so the timings don't depend on which layer is asked for.
// The parameters and LayerCount are set before AllocateAndBuildTables, and the frozen-soil tables
// follow layer by layer.
SoilTableEntry MakeSoil() {
  SoilTableEntry e(1);
  e.LayerCount = kLayers;
  // Layers count from 1, so the vectors need one entry more than there are layers for index 20 to
  // be valid.
  const size_t size = kLayers + 1;
  e.theta_sat.assign(size, 0.43);
  e.theta_res.assign(size, 0.078);
  e.alpha.assign(size, 3.6);
  e.Par_n.assign(size, 1.56);
  // Par_m is tied to Par_n by m = 1 - 1/n, here 1 - 1/1.56, or about 0.359. Change both together.
  e.Par_m.assign(size, 1.0 - 1.0 / 1.56);
  e.Par_tau.assign(size, 0.5);
  e.ksat.assign(size, 2.9e-6);
  e.thickness.assign(size, 0.1);
  e.DryDensity.assign(size, 1600.0);
  e.DryHeatCapacity.assign(size, 840.0);
  e.AllocateAndBuildTables();
  for (int32_t layer = 1; layer <= kLayers; ++layer) e.BuildFrozenSoilTables(layer, 12.0);
  return e;
}

// Builds the entry on the first call and shares it read-only afterwards. The benchmarks call this
// before their loops, so the build is not timed.
const SoilTableEntry& Soil() {
  static const SoilTableEntry soil = MakeSoil();
  return soil;
}

// The generator starts from a fixed seed, so each run looks up the same samples. With logScale the
// logarithm is drawn uniformly, which gives each decade an equal share; low must then be above
// zero.
std::vector<double> Uniform(double low, double high, bool logScale = false) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> pick(logScale ? std::log(low) : low, logScale ? std::log(high) : high);
  std::vector<double> v(kSamples);
  for (double& x : v) x = logScale ? std::exp(pick(random)) : pick(random);
  return v;
}

void BM_WaterContentFromSuction(benchmark::State& state) {
  const SoilTableEntry& soil = Soil();
  const std::vector<double> suctions = Uniform(1e-4, 200.0, true);
  size_t i = 0;
  double sum = 0.0;
  for (auto _ : state) {
    // The layer runs through 1 to 20 while the sample index wraps at 4096: i = 4100 asks for layer
    // 1 with sample 4.
    sum += soil.GetWaterContentFromSuction(static_cast<int32_t>(i % kLayers) + 1, suctions[i & (kSamples - 1)]);
    ++i;
  }
  // Using the sum keeps the compiler from dropping the look-ups as unused.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WaterContentFromSuction);

void BM_SuctionFromWaterContent(benchmark::State& state) {
  const SoilTableEntry& soil = Soil();
  // The range reaches just past the residual 0.078 and the saturated 0.43, so contents outside the
  // curve at both ends are timed too.
  const std::vector<double> thetas = Uniform(0.07, 0.44);
  size_t i = 0;
  double sum = 0.0;
  for (auto _ : state) {
    sum += soil.GetSuctionFromWaterContent(static_cast<int32_t>(i % kLayers) + 1, thetas[i & (kSamples - 1)]);
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SuctionFromWaterContent);

void BM_RelativeConductivity(benchmark::State& state) {
  const SoilTableEntry& soil = Soil();
  const std::vector<double> thetas = Uniform(0.07, 0.44);
  size_t i = 0;
  double sum = 0.0;
  for (auto _ : state) {
    // The second water content is the next sample; the mask takes it from position 4095 back to 0.
    const size_t k = i & (kSamples - 1);
    sum += soil.GetRelativeConductivity(static_cast<int32_t>(i % kLayers) + 1, thetas[k],
                                        thetas[(k + 1) & (kSamples - 1)]);
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RelativeConductivity);

// One call covers all layers of a cell, as in the heat-transfer step.
void BM_UnfrozenFractionPerCell(benchmark::State& state) {
  const SoilTableEntry& soil = Soil();
  const std::vector<double> temperatures = Uniform(-12.0, 2.0);
  const std::vector<double> thetas = Uniform(0.08, 0.43);
  double fraction[kLayers + 1], derivative[kLayers + 1];
  size_t start = 0;
  for (auto _ : state) {
    // layer i reads position i of arrays starting at a moving sample
    const double* t = temperatures.data() + start;
    const double* th = thetas.data() + start;
    soil.ComputeUnfrozenFraction(0, fraction, derivative, t, th);
    benchmark::DoNotOptimize(fraction);
    benchmark::DoNotOptimize(derivative);
    // Moves on by one cell's 21 positions. The remainder by 4075 keeps start at 4074 or less, so
    // the last layer reads position 4094 at most, inside the 4096 samples.
    start = (start + kLayers + 1) % (kSamples - kLayers - 1);
  }
  // Counts layers rather than calls, which makes the rate comparable with the single look-ups
  // above.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLayers);
}
BENCHMARK(BM_UnfrozenFractionPerCell);

void BM_HeatCapacityPerCell(benchmark::State& state) {
  const SoilTableEntry& soil = Soil();
  const std::vector<double> temperatures = Uniform(-25.0, 5.0);
  const std::vector<double> shares = Uniform(0.0, 1.0);
  const std::vector<double> thetas = Uniform(0.08, 0.43);
  const std::vector<double> added(kSamples, 0.0);
  double capacity[kLayers + 1];
  size_t start = 0;
  for (auto _ : state) {
    soil.ComputeHeatCapacity(0, temperatures.data() + start, capacity, shares.data() + start, added.data() + start,
                             1000.0, 4190.0, 2100.0, 1800.0, thetas.data() + start);
    benchmark::DoNotOptimize(capacity);
    start = (start + kLayers + 1) % (kSamples - kLayers - 1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLayers);
}
BENCHMARK(BM_HeatCapacityPerCell);

// Set-up cost of the frozen-soil tables of one layer.
void BM_BuildFrozenSoilTables(benchmark::State& state) {
  // Works on an entry of its own, since building changes the tables and the shared one is const.
  SoilTableEntry soil = MakeSoil();
  for (auto _ : state) {
    soil.BuildFrozenSoilTables(1, 12.0);
    benchmark::DoNotOptimize(soil.FreezingDepressionTable[1]);
  }
}
BENCHMARK(BM_BuildFrozenSoilTables);

}  // namespace
