// A 2000 x 2000 grid written as a netCDF record and read back, as per-step
// outputs and per-step input grids in netCDF form do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ZoneTable.h"
#include "core/modelobject.h"
#include "BenchModel.h"

namespace {

constexpr int32_t kSide = 2000;

struct NetcdfBench {
  BenchModel model{"netcdf", kSide, false, true, true};
  modelobject* object = model.object.get();
  std::filesystem::path& dir = model.dir;
  Matrix grid = nullptr;

  NetcdfBench() {
    grid = object->matrix(1, kSide, 1, kSide, kSide);
    // a smooth field with noise and nodata, like a result grid
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c)
        grid[r][c] = (c % 17 == 0) ? -9999.0 : 500.0 + 0.3 * r - 0.2 * c + noise(random);
  }
  ~NetcdfBench() {
    object->free_matrix(grid, 1, kSide, 1, kSide);
  }
};

NetcdfBench& Bench() {
  static NetcdfBench bench;
  return bench;
}

// Argument: 1 doubles, 0 floats. Every iteration appends one record.
void BM_WriteNetcdfRecord(benchmark::State& state) {
  NetcdfBench& b = Bench();
  const bool doubles = state.range(0) == 1;
  const std::string name = doubles ? "wd.asc" : "wf.asc";
  for (auto _ : state) b.object->WriteGrid(name, b.grid, false, doubles, true);
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
BENCHMARK(BM_WriteNetcdfRecord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ReadNetcdfRecord(benchmark::State& state) {
  NetcdfBench& b = Bench();
  const bool doubles = state.range(0) == 1;
  const std::string variable = doubles ? "rd" : "rf";
  b.object->WriteGrid(variable + ".asc", b.grid, false, doubles, true);
  const std::string record = variable + ".asc.nc<" + variable + ">0";
  Matrix target = b.object->matrix(1, kSide, 1, kSide, kSide);
  for (auto _ : state) b.object->ReadGrid(record, target, 0, false, false, 0.0, false, true, 0, false);
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  b.object->free_matrix(target, 1, kSide, 1, kSide);
}
BENCHMARK(BM_ReadNetcdfRecord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
