// Slides and glaciers of the snow model on 1000 x 1000 cells: the end of a
// step of a slide method on one thread (items are cells), and the end of
// the step on the evaluation date with the yearly update of 500 dynamic
// glaciers.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

#include "SnowBenchModel.h"

namespace {

constexpr int32_t kSide = 1000;
constexpr int32_t kTileRows = 40, kTileColumns = 50;  // 25 x 20 tiles, one glacier each

std::string IceFirnSection() {
  std::string s = "[ice_firn]\n11\n";
  for (const char* v : {"6", "4", "3", "2", "0.01", "0.02", "0.005", "0.01", "10", "50", "5", "0", "0", "0"})
    s += std::string(v) + "\n";
  const char* lines[] = {"firn.asc",
                         "0",
                         "qfirn.txt 0",
                         "ice.asc",
                         "0",
                         "qice.txt 0",
                         "qglac.txt 0",
                         "qsnow.txt 0",
                         "0",
                         "3 4000 2",
                         "30 9",
                         "28.5 1.36 4 1",
                         "stack.asc",
                         "0",
                         "firn.txt 0",
                         "mb.asc",
                         "0",
                         "oldmb.asc",
                         "0",
                         "mb1.txt 0",
                         "mb2.txt 0",
                         "1",
                         "without.txt 0",
                         "s.asc",
                         "0",
                         "l.asc",
                         "0",
                         "t.asc",
                         "0",
                         "m.asc",
                         "0",
                         "st.asc",
                         "0",
                         "sn.asc",
                         "0",
                         "e.asc",
                         "0",
                         "1000 0.25"};
  for (const char* l : lines) s += std::string(l) + "\n";
  return s;
}

// The distance of a cell from the centre of its tile, in cells.
double TileDistance(int32_t r, int32_t c) {
  const double dr = (r - 1) % kTileRows - kTileRows / 2.0, dc = (c - 1) % kTileColumns - kTileColumns / 2.0;
  return std::sqrt(dr * dr + dc * dc);
}
int32_t TileOf(int32_t r, int32_t c) { return ((r - 1) / kTileRows) * (kSide / kTileColumns) + (c - 1) / kTileColumns; }

struct GlacierRun : snow_bench::SnowBenchRun {
  GlacierRun(int method, bool glaciers)
      : SnowBenchRun("glacier" + std::to_string(method), kSide,
                     snow_bench::SnowSection(method, 0, "0.05") + (glaciers ? IceFirnSection() : "")) {
    // ten zones of 100 rows; a rough surface falling to the south-east
    Input(GridStore::kZoneGrid, "[zone_grid]", [](int32_t r, int32_t) { return 1.0 + (r - 1) / 100; });
    Input(GridStore::kElevation, "[elevation_model]", [](int32_t r, int32_t c) {
      return 3000.0 - 1.5 * r - 1.0 * c + 40.0 * std::sin(0.21 * r) * std::cos(0.17 * c) -
             20.0 * (15.0 - TileDistance(r, c));
    });
    int32_t p = 3;
    // sub-basins of one row of tiles each
    Input(p++, "zonegrid_soilmodel", [](int32_t r, int32_t) { return 1.0 + (r - 1) / kTileRows; });
    Input(p++, "albedo", Constant(0.2));
    Input(p++, "landuse1", Constant(1.0));
    Input(p++, "temperature", Constant(-3.0));
    Input(p++, "precipitation", Constant(0.0));
    Input(p++, "wind_speed", Constant(2.5));
    Input(p++, "global_radiation", Constant(100.0));
    Input(p++, "slope_angle", [](int32_t r, int32_t c) { return 15.0 + 30.0 * std::fabs(std::sin(0.013 * r * c)); });
    for (int k = 1; k <= 4; ++k)
      Input(p++, "slidefraction" + std::to_string(k),
            [k](int32_t r, int32_t c) { return 0.1 + 0.2 * ((r + c + k) % 4); });
    if (glaciers) {
      // a glacier in every tile, full inside, partial at its edge
      Input(p++, "GlacierizedCells", [](int32_t r, int32_t c) {
        const double d = TileDistance(r, c);
        return d < 12.0 ? 1.0 : d < 15.0 ? (15.0 - d) / 3.0 : 0.0;
      });
      Input(p++, "GlacierCodes",
            [](int32_t r, int32_t c) { return TileDistance(r, c) < 15.0 ? 1.0 + TileOf(r, c) : 0.0; });
    }
    Make();
    // a pack of 80 mm everywhere
    for (const char* name : {"snowstorage_solid", "snow_storage_total"}) {
      Matrix m = bench.store[bench.object->FindGrid(name, true)].data;
      for (int32_t r = 1; r <= kSide; ++r)
        for (int32_t c = 1; c <= kSide; ++c) m[r][c] = 80.0;
    }
  }
};

// The end of the step of slide method 8, statistics off: the slides' share of it.
void BM_SnowSlidesEndOfStep(benchmark::State& state) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  {
    GlacierRun run(8, false);
    int64_t step = 0;
    for (auto _ : state) {
      run.model->FinishStep(StepDate{2001, 1, 1 + step / 24 % 28, 1 + step % 24});
      ++step;
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  }
  omp_set_num_threads(saved);
}

// The evaluation date's end of step: snow to firn, the yearly update of 500
// glaciers (half gaining, half losing a year's balance), the lost balance
// and the shares. A new model each time, outside the timing.
void BM_GlacierYearlyUpdate(benchmark::State& state) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  omp_set_schedule(omp_sched_static, 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<GlacierRun>(1, true);
    Matrix b = run->Grid("GlacierMassBalance");
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) b[r][c] = TileOf(r, c) % 2 == 0 ? -1500.0 : 800.0;
    Matrix f = run->Grid("GlacierizedCells");
    double before = 0.0;
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) before += f[r][c];
    state.ResumeTiming();
    run->model->FinishStep(StepDate{2001, 9, 30, 24});
    state.PauseTiming();
    // the glacierised area after the update, in cells: the half that gains grows, the other shrinks
    double after = 0.0;
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) after += std::max(f[r][c], 0.0);
    state.counters["glacier_cells"] = after;
    state.counters["change"] = after - before;
    state.counters["glaciers"] = static_cast<double>(run->model->Glaciers().size());
    run.reset();
    state.ResumeTiming();
  }
  omp_set_num_threads(saved);
}

}  // namespace

BENCHMARK(BM_SnowSlidesEndOfStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlacierYearlyUpdate)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
