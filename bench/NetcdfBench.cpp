// 100 records of a 1000 x 1000 grid written to netCDF and read back, as
// per-step outputs and per-step input grids in netCDF form do, next to the
// same 100 grids as binary grid files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/modelobject.h"
#include "io/NetcdfGridWriter.h"
#include "BenchModel.h"

namespace {

constexpr int32_t kSide = 1000;
constexpr int32_t kRecords = 100;

struct RecordBench {
  BenchModel model{"netcdf", kSide, false, true, true};
  modelobject* object = model.object.get();
  Matrix grid = nullptr;
  Matrix target = nullptr;
  int64_t round = 0;

  RecordBench() {
    grid = object->matrix(1, kSide, 1, kSide, kSide);
    target = object->matrix(1, kSide, 1, kSide, kSide);
    // a smooth field with noise and nodata, like a result grid
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c)
        grid[r][c] = (c % 17 == 0) ? -9999.0 : 500.0 + 0.3 * r - 0.2 * c + noise(random);
  }
  ~RecordBench() {
    object->free_matrix(grid, 1, kSide, 1, kSide);
    object->free_matrix(target, 1, kSide, 1, kSide);
  }
};

RecordBench& Bench() {
  static RecordBench bench;
  return bench;
}

// Values moved per iteration: every record written once and read once.
void CountBytes(benchmark::State& state, bool doubles) {
  const int64_t valueBytes = doubles ? 8 : 4;
  state.SetBytesProcessed(state.iterations() * 2 * kRecords * int64_t{kSide} * kSide * valueBytes);
}

// Argument: 1 doubles, 0 floats. Every iteration fills a new file, so that
// all iterations see the same file sizes.
void BM_NetcdfRecords(benchmark::State& state) {
  RecordBench& b = Bench();
  const bool doubles = state.range(0) == 1;
  for (auto _ : state) {
    const std::string name = "nc" + std::to_string(b.round++) + ".asc";
    for (int32_t k = 0; k < kRecords; ++k) b.object->WriteGrid(name, b.grid, false, doubles, true);
    for (int32_t k = 0; k < kRecords; ++k)
      b.object->ReadGrid(name + ".nc<" + MakeNetcdfVariableName(name) + ">" + std::to_string(k), b.target, 0, false, false, 0.0,
                         false, true, 0, false);
    state.PauseTiming();
    std::filesystem::remove(b.model.dir / (name + ".nc"));
    state.ResumeTiming();
  }
  CountBytes(state, doubles);
}

// The same grids as binary grid files (1 doubles, 0 floats).
void BM_BinaryGrids(benchmark::State& state) {
  RecordBench& b = Bench();
  const bool doubles = state.range(0) == 1;
  for (auto _ : state) {
    for (int32_t k = 0; k < kRecords; ++k)
      b.object->WriteGrid("bin" + std::to_string(k) + ".grd", b.grid, false, doubles, false);
    for (int32_t k = 0; k < kRecords; ++k)
      b.object->ReadGrid("bin" + std::to_string(k) + ".grd", b.target, 0, false, false, 0.0, false, true, 0, false);
  }
  CountBytes(state, doubles);
  for (int32_t k = 0; k < kRecords; ++k) std::filesystem::remove(b.model.dir / ("bin" + std::to_string(k) + ".grd"));
}

}  // namespace

BENCHMARK(BM_NetcdfRecords)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BinaryGrids)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
