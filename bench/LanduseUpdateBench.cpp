// One end-of-day update of the land-use parameter grids on a 1000 x 1000
// grid with three vegetation layers, as the time loop calls it once a day.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BenchModel.h"
#include "tables/LanduseParameterGrids.h"
#include "tables/LanduseTable.h"

namespace {

constexpr int32_t kSide = 1000;
constexpr int32_t kLayers = 3;

std::string TypeBlock(int code, const std::string& method, const std::string& keys) {
  return std::to_string(code) + " type" + std::to_string(code) + " method = " + method + " {\n" + keys + "}\n";
}

// Each list here holds six values, matching the six JulDays entries that every block puts in front
// of it, so the day lists and these series must change length together.
const std::string kSeries =
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 345;\n"
    "  Albedo = 0.15 0.18 0.2 0.18 0.15 0.15;\n"
    "  rsc = 120 80 60 60 90 120;\n  LAI = 0.5 2 5 5 3 0.5;\n  Z0 = 0.05 0.2 0.5 0.5 0.3 0.05;\n"
    "  VCF = 0.3 0.6 0.9 0.9 0.7 0.3;\n  RootDepth = 0.3 0.6 1 1 0.8 0.3;\n"
    "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 5;\n";

// The constructor registers the input grids first, because the land-use layers copy their nodata
// cells from the zone grid. It then fills the table and generates the parameter grids from both.
// Matrices are indexed from 1 in rows and columns.
struct UpdateBench : BenchModel {
  LanduseTable table;
  std::vector<Matrix> layers;
  std::unique_ptr<LanduseParameterGrids> grids;

  UpdateBench() : BenchModel("landuse", kSide, true, false, false) {

    // a round catchment with a mountain in its middle
    const double centre = (kSide + 1) / 2.0;
    Matrix zone = Add("[zone_grid]");
    Matrix dem = Add("[elevation_model]");
    Add("albedo");
    Matrix temperature = Add("temperature");
    for (int32_t r = 1; r <= kSide; ++r) {
      // An empty range, with first beyond last, lets std::min take the first valid column. A row
      // without valid cells would keep it.
      extents[static_cast<size_t>(r)] = {kSide + 1, 0};
      for (int32_t c = 1; c <= kSide; ++c) {
        const double d = std::hypot(r - centre, c - centre) / centre;
        // Integer division cuts the rows into bands: row 333 gives 1, row 334 gives 2. Cells
        // outside the circle become nodata.
        zone[r][c] = d <= 1.0 ? 1 + (r * 3) / kSide : -9999.0;
        dem[r][c] = 300.0 + 1500.0 * (1.0 - d) + 20.0 * std::sin(0.05 * c);
        // Temperature falls with height: 15 at 300 m, and 15 - 0.0065 * 1500 = 5.25 at 1800 m.
        temperature[r][c] = 15.0 - 0.0065 * (dem[r][c] - 300.0);
        if (d <= 1.0) {
          extents[static_cast<size_t>(r)].first = std::min(extents[static_cast<size_t>(r)].first, c);
          // Columns run upwards, so the last assignment leaves the highest valid column.
          extents[static_cast<size_t>(r)].last = c;
        }
      }
    }

    const std::string days = "  JulDays = 1 100 150 220 280 366;\n";
    const std::vector<std::string> blocks = {
        TypeBlock(1, "VariableDayCount", days + kSeries + "  AltDep = 0.02 0.02 0.02 -0.02 -0.02 0;\n"),
        TypeBlock(2, "VariableDayCount", days + kSeries + "  AltDep = 0 0.01 0.01 -0.01 0 0;\n"),
        TypeBlock(3, "DynamicPhenology_1",
                  "  JulDays = 1 100 -1 40 280 366;\n" + kSeries +
                      "  AltDep = 0 0.01 0 0 -0.01 0;\n  F* = 300; DP1_t1_dorm = 40; DP1_T_Bf = 5;\n"
                      "  JDReset_TStart = 330; maxStartJDforDP1 = 200;\n"),
    };
    for (size_t i = 0; i < blocks.size(); ++i) {
      std::string block = blocks[i];
      // The method passed here has to agree with the one written in the block's header; only the
      // third block, index 2, differs.
      const std::string method = i == 2 ? "DynamicPhenology_1" : "VariableDayCount";
      table.Add(static_cast<int32_t>(i) + 1).ReadKeyValueBlock(*log, block, method);
    }

    // Layers count from 1, so index 0 is held by a null until layer 1 exists and can fill it.
    layers.push_back(nullptr);
    for (int32_t k = 1; k <= kLayers; ++k) {
      Matrix landuse = Add("landuse" + std::to_string(k));
      // The three layers of a valid cell get three different codes, all defined in the table: cell
      // (1, 1) gets 1, 2 and 3 for k = 1, 2 and 3.
      for (int32_t r = 1; r <= kSide; ++r)
        for (int32_t c = 1; c <= kSide; ++c) landuse[r][c] = zone[r][c] < 0 ? -9999.0 : 1 + (r + c + k) % 3;
      layers.push_back(landuse);
    }
    layers[0] = layers[1];
    grids = std::make_unique<LanduseParameterGrids>(*object, table);
    grids->Generate(layers, kLayers, StepDate{2021, 5, 1, 0});
  }
  // The parameter grids are released while the store and the model object still exist. The loop
  // then frees matrices up to the first unused position, so it relies on Add filling positions
  // without gaps.
  ~UpdateBench() {
    grids->Release(true, false, false);
    for (int32_t p = 1; p < GridStore::kFull && store[p].InUse(); ++p)
      if (store[p].data) object->free_matrix(store[p].data, store[p].firstRow, store[p].lastRow, 1, kSide);
  }
  Matrix Add(const std::string& name) {
    const int32_t p = store.FirstFree();
    Matrix m = object->matrix(1, kSide, 1, kSide, kSide);
    object->RegisterGrid(p, name, m, nullptr, 1, name, 0, 1, kSide);
    return m;
  }
};

void BM_DailyLanduseUpdate(benchmark::State& state) {
  UpdateBench bench;
  int64_t day = 1;
  for (auto _ : state) {
    // a daily step stamped with hour 24 ends its day on every call
    const StepDate date{2021, 6, day, 24};
    bench.object->SetDate(date);
    bench.grids->Update(date, 1440);
    // Days run from 1 to 30 and wrap, since 30 % 30 + 1 = 1, so the date stays valid in June for
    // any number of iterations.
    day = day % 30 + 1;
  }
  // Nodata cells count too, giving 3,000,000 items per iteration; the leading cast keeps the
  // product in 64 bits.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * kLayers);
}
BENCHMARK(BM_DailyLanduseUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
