// The snow model's step and end of step on 1000 x 1000 cells, hourly, with
// its eight statistics files of the snow cover: by temperature index
// (method 1) and by energy balance (method 5, half the cells under snow
// below 0 degC). Argument: the number of threads. Items are cell-steps.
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

// "[snow_model]" of a method: values, then grid names, write codes and
// statistics files as the section lists them; statistics on, grids not written.
std::string SnowSection(int method) {
  std::string s = "[snow_model]\n1\n60\n" + std::to_string(method) + "\n";
  for (const char* v : {"1.0", "1.0", "0.0", "0.1", "0.5", "3.0", "2.0", "0.5", "0.01", "1.0", "3.0", "0.45", "0.85"})
    s += std::string(v) + "\n";
  const char* lines[] = {"rain.asc", "0", "rain.txt 4001", "snow.asc", "0", "snow.txt 4001", "days.asc", "0",
                         "days.txt 4001", "age.asc", "0", "age.txt 4001", "albedo.txt 4001", "out.asc", "0",
                         "out.txt 4001", "melt.asc", "0", "melt.txt 4001", "solid.asc", "0", "liquid.asc", "0",
                         "storage.txt 4001", "total.asc", "0", "0"};
  for (const char* l : lines) s += std::string(l) + "\n";
  if (method > 4) {
    const char* more[] = {"st.asc", "0", "st.txt 4001", "sf.asc", "0", "sf.txt 4001", "im.asc", "0", "im.txt 0",
                          "mm.asc", "0", "mm.txt 0", "dp.asc", "0", "dp.txt 0", "55", "1", "30", "0.01", "1", "1",
                          "1"};
    for (const char* l : more) s += std::string(l) + "\n";
  }
  return s;
}

const char* kLanduse =
    "[landuse_table]\n1 type\n1 meadow method = VariableDayCount {\n  JulDays = 30 120 240 330;\n  RootDist = 1; "
    "TReduWet = 0.95; HReduDry = 345;\n  Albedo = 0.2 0.25 0.25 0.2;\n  rsc = 100 60 80 90;\n  LAI = 1 5 3 2;\n  "
    "Z0 = 0.1 0.1 0.1 0.1;\n  VCF = 0.5 0.9 0.8 0.6;\n  RootDepth = 0.5 1 1 0.5;\n  AltDep = 0 0 0 0;\n}\n[end]\n";

struct SnowRun {
  BenchModel bench;
  StatisticsTable statistics;
  std::unique_ptr<LanduseTable> landuse;
  SubmodelSettings settings;
  std::vector<Matrix> grids;
  std::unique_ptr<schneemodellklasse> model;

  explicit SnowRun(int method) : bench("snow" + std::to_string(method), kSide, true, false, false) {
    std::ofstream(bench.dir / "control.ini") << kLanduse << SnowSection(method);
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
    grid(GridStore::kZoneGrid, "[zone_grid]", [](int32_t r, int32_t) { return 1.0 + (r - 1) / 100; });
    grid(GridStore::kElevation, "[elevation_model]", [](int32_t r, int32_t c) { return 500.0 + r + 0.5 * c; });
    int32_t p = 3;
    grid(p++, "zonegrid_soilmodel", constant(1.0));
    grid(p++, "albedo", constant(0.2));
    grid(p++, "landuse1", constant(1.0));
    // half the cells below 0 degC, rain or snow on a third of them
    grid(p++, "temperature", [](int32_t r, int32_t c) { return (c % 2 == 0 ? -6.0 : 3.0) + 0.001 * r; });
    grid(p++, "precipitation", [](int32_t r, int32_t c) { return (r + c) % 3 == 0 ? 0.8 : 0.0; });
    grid(p++, "wind_speed", constant(2.5));
    grid(p++, "cloudiness", constant(0.6));
    grid(p++, "air_humidity", constant(0.8));
    grid(p++, "AspectCorrectedGlobalRadiation", [](int32_t r, int32_t) { return 150.0 + 0.05 * r; });
    grid(p++, "snow_evaporation", constant(0.0));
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
    // a pack of 50 mm on the cold half
    Matrix solid = model->GetSolidSnowStorage();
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 2; c <= kSide; c += 2) solid[r][c] = 50.0;
  }
  ~SnowRun() {
    model->Release();
    model.reset();
    for (Matrix m : grids) bench.object->free_matrix(m, 1, kSide, 1, kSide);
  }
};

void RunSteps(benchmark::State& state, int method) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  // the schedule the program sets unless the user chose one
  omp_set_schedule(omp_sched_static, 0);
  {
    SnowRun run(method);
    int64_t step = 0;
    for (auto _ : state) {
      const StepDate date{2001, 1 + step / 672 % 12, 1 + step / 24 % 28, 1 + step % 24};
      run.model->RunSnowStep(date);
      run.model->FinishStep(date);
      ++step;
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  }
  omp_set_num_threads(saved);
}

void BM_SnowStepTemperatureIndex(benchmark::State& state) { RunSteps(state, 1); }
void BM_SnowStepEnergyBalance(benchmark::State& state) { RunSteps(state, 5); }

}  // namespace

BENCHMARK(BM_SnowStepTemperatureIndex)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowStepEnergyBalance)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
