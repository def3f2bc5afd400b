#pragma once
// The benchmarks of the radiation and evapotranspiration sub-models run on the
// rig of their tests (a square catchment of one zone with the set-up's grids).
#include <benchmark/benchmark.h>
#include <omp.h>

#include "evapotranspiration/EvapFixture.h"

// Runs a benchmark at one thread and at all.
inline void EvapThreads(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (omp_get_max_threads() > 1) b->Arg(omp_get_max_threads());
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
