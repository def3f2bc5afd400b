// Slides and glaciers of the snow model on 1000 x 1000 cells: the end of a
// step of a slide method on one thread (items are cells), and the end of
// the step on the evaluation date with the yearly update of 500 dynamic
// glaciers.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <fstream>

#include "BenchModel.h"
#include "core/SubmodelSettings.h"
#include "core/ZoneRanking.h"
#include "io/StatisticsTable.h"
#include "snow/schneemodellklasse.h"
#include "tables/LanduseTable.h"

namespace {

constexpr int32_t kSide = 1000;
constexpr int32_t kTileRows = 40, kTileColumns = 50;  // 25 x 20 tiles, one glacier each

// "[snow_model]" of a method, statistics files off, grids not written.
std::string SnowSection(int method) {
  std::string s = "[snow_model]\n1\n60\n" + std::to_string(method) + "\n";
  for (const char* v : {"1.0", "1.0", "0.0", "0.1", "0.5", "3.0", "2.0", "0.5", "0.01", "1.0", "3.0", "0.45", "0.85"})
    s += std::string(v) + "\n";
  const char* lines[] = {"rain.asc",     "0",         "rain.txt 0", "snow.asc",   "0",        "snow.txt 0",
                         "days.asc",     "0",         "days.txt 0", "age.asc",    "0",        "age.txt 0",
                         "albedo.txt 0", "out.asc",   "0",          "out.txt 0",  "melt.asc", "0",
                         "melt.txt 0",   "solid.asc", "0",          "liquid.asc", "0",        "storage.txt 0",
                         "total.asc",    "0",         "0"};
  for (const char* l : lines) s += std::string(l) + "\n";
  if (method > 4) {
    const char* more[] = {"st.asc",   "0",      "st.txt 0", "sf.asc",   "0",      "sf.txt 0", "im.asc",   "0",
                          "im.txt 0", "mm.asc", "0",        "mm.txt 0", "dp.asc", "0",        "dp.txt 0", "55",
                          "1",        "30",     "0.05",     "1",        "1",      "1"};
    for (const char* l : more) s += std::string(l) + "\n";
  }
  return s;
}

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

const char* kLanduse =
    "[landuse_table]\n1 type\n1 meadow method = VariableDayCount {\n  JulDays = 30 120 240 330;\n  RootDist = 1; "
    "TReduWet = 0.95; HReduDry = 345;\n  Albedo = 0.2 0.25 0.25 0.2;\n  rsc = 100 60 80 90;\n  LAI = 1 5 3 2;\n  "
    "Z0 = 0.1 0.1 0.1 0.1;\n  VCF = 0.5 0.9 0.8 0.6;\n  RootDepth = 0.5 1 1 0.5;\n  AltDep = 0 0 0 0;\n}\n[end]\n";

// The distance of a cell from the centre of its tile, in cells.
double TileDistance(int32_t r, int32_t c) {
  const double dr = (r - 1) % kTileRows - kTileRows / 2.0, dc = (c - 1) % kTileColumns - kTileColumns / 2.0;
  return std::sqrt(dr * dr + dc * dc);
}
int32_t TileOf(int32_t r, int32_t c) { return ((r - 1) / kTileRows) * (kSide / kTileColumns) + (c - 1) / kTileColumns; }

struct GlacierRun {
  BenchModel bench;
  StatisticsTable statistics;
  std::unique_ptr<LanduseTable> landuse;
  SubmodelSettings settings;
  std::vector<Matrix> grids;
  std::unique_ptr<schneemodellklasse> model;

  GlacierRun(int method, bool glaciers) : bench("glacier" + std::to_string(method), kSide, true, false, false) {
    std::ofstream(bench.dir / "control.ini") << kLanduse << SnowSection(method) << (glaciers ? IceFirnSection() : "");
    landuse = LanduseTable::Read(*bench.object, 2);
    const auto grid = [&](int32_t p, const std::string& name, auto value) {
      Matrix m = bench.object->matrix(1, kSide, 1, kSide, kSide);
      for (int32_t r = 1; r <= kSide; ++r)
        for (int32_t c = 1; c <= kSide; ++c) m[r][c] = value(r, c);
      GridStoreEntry& e = bench.store[p];
      e.internalName = e.fileName = name;
      e.data = m;
      e.firstRow = 1;
      e.lastRow = kSide;
      grids.push_back(m);
    };
    const auto constant = [](double v) { return [v](int32_t, int32_t) { return v; }; };
    // ten zones of 100 rows; a rough surface falling to the south-east
    grid(GridStore::kZoneGrid, "[zone_grid]", [](int32_t r, int32_t) { return 1.0 + (r - 1) / 100; });
    grid(GridStore::kElevation, "[elevation_model]", [](int32_t r, int32_t c) {
      return 3000.0 - 1.5 * r - 1.0 * c + 40.0 * std::sin(0.21 * r) * std::cos(0.17 * c) -
             20.0 * (15.0 - TileDistance(r, c));
    });
    int32_t p = 3;
    // sub-basins of one row of tiles each
    grid(p++, "zonegrid_soilmodel", [](int32_t r, int32_t) { return 1.0 + (r - 1) / kTileRows; });
    grid(p++, "albedo", constant(0.2));
    grid(p++, "landuse1", constant(1.0));
    grid(p++, "temperature", constant(-3.0));
    grid(p++, "precipitation", constant(0.0));
    grid(p++, "wind_speed", constant(2.5));
    grid(p++, "global_radiation", constant(100.0));
    grid(p++, "slope_angle", [](int32_t r, int32_t c) { return 15.0 + 30.0 * std::fabs(std::sin(0.013 * r * c)); });
    for (int k = 1; k <= 4; ++k)
      grid(p++, "slidefraction" + std::to_string(k),
           [k](int32_t r, int32_t c) { return 0.1 + 0.2 * ((r + c + k) % 4); });
    if (glaciers) {
      // a glacier in every tile, full inside, partial at its edge
      grid(p++, "GlacierizedCells", [](int32_t r, int32_t c) {
        const double d = TileDistance(r, c);
        return d < 12.0 ? 1.0 : d < 15.0 ? (15.0 - d) / 3.0 : 0.0;
      });
      grid(p++, "GlacierCodes",
           [](int32_t r, int32_t c) { return TileDistance(r, c) < 15.0 ? 1.0 + TileOf(r, c) : 0.0; });
    }
    ZoneRankInput ranks;
    ranks.grid = bench.store[GridStore::kZoneGrid].data;
    ranks.rowExtents = bench.extents.data();
    ranks.lastRow = kSide;
    ranks.cellSize = 25.0;
    RankZones(ranks, bench.zones);

    settings.controlFileName = (bench.dir / "control.ini").string();
    settings.geometry = bench.object->Geometry();
    settings.store = &bench.store;
    settings.zones = &bench.zones;
    settings.rowExtents = bench.extents.data();
    settings.lastRow = kSide;
    settings.logInterval = 0;
    settings.landuse = landuse.get();
    settings.statisticsTable = &statistics;
    settings.outputDir = bench.dir.string() + "/";
    settings.latitude = 47.0;
    model = std::make_unique<schneemodellklasse>(*bench.log, "snow_model", settings);
    model->LinkWaterInput(false);
    // a pack of 80 mm everywhere
    for (const char* name : {"snowstorage_solid", "snow_storage_total"}) {
      Matrix m = bench.store[bench.object->FindGrid(name, true)].data;
      for (int32_t r = 1; r <= kSide; ++r)
        for (int32_t c = 1; c <= kSide; ++c) m[r][c] = 80.0;
    }
  }
  Matrix Grid(const char* name) const {
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (bench.store[p].internalName == name) return bench.store[p].data;
    return nullptr;
  }
  ~GlacierRun() {
    model->Release();
    model.reset();
    for (Matrix m : grids) bench.object->free_matrix(m, 1, kSide, 1, kSide);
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
