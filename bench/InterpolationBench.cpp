// Interpolation of 100 stations onto 1000 x 1000 cells, the main cost of the
// meteorological input of a step, with one thread and with all of them.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ZoneTable.h"
#include "io/StatisticsTable.h"
#include "meteo/meteointerpol.h"
#include "setup/ModelSettings.h"

namespace {

constexpr int32_t kSide = 1000;
constexpr int32_t kStations = 100;
constexpr double kCellSize = 100.0;

// Swallows the console echo of the log.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

struct Grid {
  std::vector<double> cells;
  std::vector<double*> rows;
  explicit Grid(double value)
      : cells(static_cast<size_t>(kSide + 1) * (kSide + 1), value), rows(static_cast<size_t>(kSide) + 1) {
    for (int32_t r = 1; r <= kSide; ++r) rows[static_cast<size_t>(r)] = cells.data() + r * (kSide + 1);
  }
  Matrix data() { return rows.data(); }
};

// A square catchment whose every cell is valid, stations spread over it by a
// fixed pseudo-random sequence, and one interpolation object per case.
class Domain {
 public:
  Domain()
      : dir_(std::filesystem::temp_directory_path() / ("kavro_interpolation_bench_" + std::to_string(::getpid()))),
        console_(&null_),
        extents_(kSide + 1, RowExtent{1, kSide}),
        zone_(1.0),
        elevation_(500.0),
        area_(1.0),
        x_(0.0),
        y_(0.0) {
    std::filesystem::create_directories(dir_);
    log_ = std::make_unique<DiagnosticsLog>((dir_ / "diag.xml").string(), kFatal, console_);
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) {
        x_.rows[static_cast<size_t>(r)][c] = (c - 0.5) * kCellSize;
        y_.rows[static_cast<size_t>(r)][c] = (kSide - r + 0.5) * kCellSize;
      }
    zones_.records.assign(2, ZoneRecord{});
    zones_.records[1].zoneCode = 1.0;
    zones_.records[1].areaShare = 1.0;
    zones_.zoneCount = 1;
    zones_.maxCode = 1;
    zones_.codeToRow = {0, 1};
    Register(1, "zones", zone_.data());
    Register(2, "dem", elevation_.data());
    Register(3, "RelCellArea", area_.data());
    Register(4, "CoordX", x_.data());
    Register(5, "CoordY", y_.data());

    settings_.controlFileName = (dir_ / "control.ini").string();
    settings_.logInterval = 1000000;
    settings_.geometry = {kSide, kSide, 0.0, 0.0, kCellSize, -9999.0};
    settings_.firstRow = 1;
    settings_.lastRow = kSide;
    settings_.zones = &zones_;
    settings_.rowExtents = extents_.data();
    settings_.outputList = {0};
    settings_.outputDir = dir_.string() + "/";
    settings_.startDay = settings_.startMonth = 1;
    settings_.startYear = 2000;
    settings_.endHour = 23;
    settings_.endDay = 31;
    settings_.endMonth = 12;
    settings_.endYear = 2000;
    WriteStations();
  }
  ~Domain() {
    object_.reset();
    log_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // method and its settings: idw weight, maximum distance
  meteointerpol& Make(int32_t method, double weight, double maxDistance) {
    if (object_) {
      object_->Release();
      object_.reset();
    }
    std::ofstream control(settings_.controlFileName);
    control << "[meteo_names]\nvariable\n\n[variable]\n"
            << method << "\n"
            << (dir_ / "stations.dat").string() << "\nnone\nvariable.asc\n0\n1.0\nvariable.stat 2001\n9999\n"
            << weight << "\n0.5\n"
            << maxDistance << "\n0\n1\n-1000\n-1000\n1000\n1000\n0\n\n[end]\n";
    control.close();
    int32_t code = 0;
    object_ = std::make_unique<meteointerpol>(code, *log_, statistics_, 200, "variable", settings_, &store_, 6);
    return *object_;
  }

 private:
  void Register(int32_t p, const std::string& name, Matrix data) {
    store_[p].fileName = name;
    store_[p].internalName = name;
    store_[p].data = data;
  }
  // stations 1..90 scattered, 91..100 on a coarse mesh; values vary
  void WriteStations() {
    std::vector<double> xs, ys;
    uint64_t seed = 12345;
    const auto next = [&] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (int32_t k = 0; k < kStations; ++k) {
      xs.push_back(next() * kSide * kCellSize);
      ys.push_back(next() * kSide * kCellSize);
    }
    std::ofstream out(dir_ / "stations.dat");
    out << "stations of the benchmark\n";
    const auto line = [&](const std::vector<double>& values) {
      out << "YY MM DD HH";
      for (double v : values) out << " " << v;
      out << "\n";
    };
    line(std::vector<double>(kStations, 500.0));
    out.precision(12);
    line(xs);
    line(ys);
    out << "YY MM DD HH";
    for (int32_t k = 1; k <= kStations; ++k) out << " s" << k;
    out << "\n";
    for (int32_t h = 0; h < 24; ++h) {
      out << "2000 1 1 " << h;
      for (int32_t k = 0; k < kStations; ++k) out << " " << (next() * 30.0 - 5.0);
      out << "\n";
    }
  }

  std::filesystem::path dir_;
  NullBuffer null_;
  std::ostream console_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridStore store_;
  ZoneTable zones_;
  std::vector<RowExtent> extents_;
  StatisticsTable statistics_;
  ModelSettings settings_;
  Grid zone_, elevation_, area_, x_, y_;
  std::unique_ptr<meteointerpol> object_;
};

Domain& TheDomain() {
  static Domain domain;
  return domain;
}

void Run(benchmark::State& state, int32_t method, double weight, double maxDistance) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  meteointerpol& t = TheDomain().Make(method, weight, maxDistance);
  int64_t h, d, m, y;
  t.GetDate(h, d, m, y);
  t.InterpolateStep(h, d, m, y);  // first step: cell lists and kernels
  for (auto _ : state) {
    t.InterpolateStep(h, d, m, y);
    benchmark::DoNotOptimize(t.ResultGrid()[kSide / 2][kSide / 2]);
  }
  state.counters["cell-steps/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
  omp_set_num_threads(saved);
}

// weight 2, every station within reach of every cell
void BM_InverseDistanceAllStations(benchmark::State& state) { Run(state, 1, 2.0, 1e9); }
// weight 2, a search radius of 20 km
void BM_InverseDistanceRadius20km(benchmark::State& state) { Run(state, 1, 2.0, 20000.0); }
// a weight without a short form (a power per station and cell)
void BM_InverseDistanceWeight2_5(benchmark::State& state) { Run(state, 1, 2.5, 1e9); }
// the same with a search radius of 20 km: the weights of every cell are kept
void BM_InverseDistanceWeight2_5Radius20km(benchmark::State& state) { Run(state, 1, 2.5, 20000.0); }
void BM_Thiessen(benchmark::State& state) { Run(state, 4, 2.0, 1e9); }

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (omp_get_max_threads() > 1) b->Arg(omp_get_max_threads());
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_InverseDistanceAllStations)->Apply(Threads);
BENCHMARK(BM_InverseDistanceRadius20km)->Apply(Threads);
BENCHMARK(BM_InverseDistanceWeight2_5)->Apply(Threads);
BENCHMARK(BM_InverseDistanceWeight2_5Radius20km)->Apply(Threads);
BENCHMARK(BM_Thiessen)->Apply(Threads);
