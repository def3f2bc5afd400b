// Interpolation of 100 stations onto 1000 x 1000 cells by every method, the
// main cost of the meteorological input of a step, with one thread and with
// all of them; and the fill of a step whose stations all hold one value.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSettings.h"
#include "meteo/meteointerpol.h"

namespace {

constexpr int32_t kSide = 1000;
constexpr int32_t kStations = 100;
constexpr double kCellSize = 100.0;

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
class Domain : MeteoBenchFolder {
 public:
  Domain() : MeteoBenchFolder("interpolation"), zone_(1.0), elevation_(0.0), area_(1.0), x_(0.0), y_(0.0) {
    // a valley from 200 m rising to 3000 m at the north-east corner
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) {
        x_.rows[static_cast<size_t>(r)][c] = (c - 0.5) * kCellSize;
        y_.rows[static_cast<size_t>(r)][c] = (kSide - r + 0.5) * kCellSize;
        elevation_.rows[static_cast<size_t>(r)][c] = 200.0 + 1.4 * (c + kSide - r) + 150.0 * std::sin(c * 0.02);
      }
    Register(1, "zones", zone_.data());
    Register(2, "dem", elevation_.data());
    Register(3, "RelCellArea", area_.data());
    Register(4, "CoordX", x_.data());
    Register(5, "CoordY", y_.data());
    SetUpSquareRun(settings_, zones_, extents_, dir_, kSide, kCellSize, 2000, 2000);
    WriteStations();
    WriteMesh();
    WriteRegression();
    WriteGridList();
  }
  // method and its settings: idw weight, maximum distance; stations: another station file of the folder
  meteointerpol& Make(int32_t method, double weight, double maxDistance, const std::string& stations = "") {
    if (object_) {
      object_->Release();
      object_.reset();
    }
    // the mesh methods read the stations of a regular mesh, method 9 a list of grids
    std::string files = (dir_ / (stations.empty() ? "stations.dat" : stations)).string() + "\n";
    if (method >= 5 && method <= 8) files = (dir_ / "mesh.dat").string() + "\n";
    if (method == 6 || method == 8) files += (dir_ / "gradients.dat").string() + "\n";
    if (method == 9) files = (dir_ / "grids.lst").string() + "\n";
    std::string parameters = (dir_ / "regression.txt").string();
    if (method == 9) parameters = "8.916787e-5 0.0767528404 127 6.00e-006 0.098";
    if (method == 10 || method == 11) parameters = "1000 2000 100 0 0";
    if (method == 12) parameters = "-0.0065 1500 0.002";
    std::ofstream control(settings_.controlFileName);
    control << "[meteo_names]\nvariable\n\n[variable]\n"
            << method << "\n"
            << files << parameters << "\nvariable.asc\n0\n1.0\nvariable.stat 2001\n9999\n"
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
  double Next() {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed_ >> 11) / 9007199254740992.0;
  }
  // A station file: elevations, coordinates, then 24 hourly records of value(k).
  template <class Value>
  void WriteStationFile(const std::string& name, const std::vector<double>& zs, const std::vector<double>& xs,
                        const std::vector<double>& ys, Value value) {
    std::ofstream out(dir_ / name);
    out << "stations of the benchmark\n";
    out.precision(12);
    const auto line = [&](const std::vector<double>& values) {
      out << "YY MM DD HH";
      for (double v : values) out << " " << v;
      out << "\n";
    };
    line(zs);
    line(xs);
    line(ys);
    out << "YY MM DD HH";
    for (size_t k = 1; k <= xs.size(); ++k) out << " s" << k;
    out << "\n";
    for (int32_t h = 0; h < 24; ++h) {
      out << "2000 1 1 " << h;
      for (size_t k = 0; k < xs.size(); ++k) out << " " << value(k);
      out << "\n";
    }
  }
  // scattered stations from 200 to 3000 m; values vary
  void WriteStations() {
    std::vector<double> xs, ys, zs;
    for (int32_t k = 0; k < kStations; ++k) {
      xs.push_back(Next() * kSide * kCellSize);
      ys.push_back(Next() * kSide * kCellSize);
      zs.push_back(200.0 + 2800.0 * Next());
    }
    WriteStationFile("stations.dat", zs, xs, ys, [&](size_t k) { return 15.0 - 0.006 * zs[k] + 4.0 * Next(); });
    // the same stations all holding one value (a dry hour, a radiation record of one value)
    WriteStationFile("uniform.dat", zs, xs, ys, [](size_t) { return 7.5; });
  }
  // 10 x 10 stations of a weather model's mesh, 10 km apart, over the whole domain
  void WriteMesh() {
    std::vector<double> xs, ys;
    for (int32_t j = 0; j < 10; ++j)
      for (int32_t i = 0; i < 10; ++i) {
        xs.push_back(5000.0 + 10000.0 * i);
        ys.push_back(5000.0 + 10000.0 * j);
      }
    const std::vector<double> zs(xs.size(), 500.0);
    WriteStationFile("mesh.dat", zs, xs, ys, [&](size_t) { return 2.0 * Next() - 1.0; });
    WriteStationFile("gradients.dat", zs, xs, ys, [&](size_t) { return -0.006 + 0.001 * Next(); });
  }
  void WriteRegression() {
    std::ofstream out(dir_ / "regression.txt");
    out << "jr mo dy hr a1 b1 zl a2 b2 zu a3 b3 c0 cx cy\n";
    for (int32_t h = 0; h < 24; ++h)
      out << "2000 1 1 " << h << " 12 -0.004 800 14 -0.0065 1800 16 -0.0075 5 0.00001 -0.00002\n";
  }
  // one binary grid for every hour
  void WriteGridList() {
    std::vector<double> values(static_cast<size_t>(kSide) * kSide);
    for (double& v : values) v = 10.0 * Next();
    const double header[12] = {kSide, kSide, 0.0, 0.0, kCellSize, -9999.0, 0, 0, 0, 0, 0, 0};
    std::ofstream grid(dir_ / "grid.bin", std::ios::binary);
    grid.write(reinterpret_cast<const char*>(header), sizeof header);
    grid.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
    grid.close();
    std::ofstream out(dir_ / "grids.lst");
    out << "grids of the benchmark\nYY MM DD HH " << kCellSize << "\nYY MM DD HH 0\nYY MM DD HH 0\nYY MM DD HH g\n";
    for (int32_t h = 0; h < 24; ++h) out << "2000 1 1 " << h << " " << (dir_ / "grid.bin").string() << "\n";
  }

  Grid zone_, elevation_, area_, x_, y_;
  std::unique_ptr<meteointerpol> object_;
  uint64_t seed_ = 12345;
};

Domain& TheDomain() {
  static Domain domain;
  return domain;
}

// missing: each step another station of the file is missing (the one before valid again)
void Run(benchmark::State& state, int32_t method, double weight, double maxDistance, const std::string& stations = "",
         bool missing = false) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  meteointerpol& t = TheDomain().Make(method, weight, maxDistance, stations);
  const StepDate date = t.Date();
  double* values = missing ? t.StationValues(0) : nullptr;
  const double value = missing ? values[2] : 0.0;
  int32_t gone = 2;
  // methods 10 and 11 fit their regression to the stations before every step
  t.FitElevationRegression(0);
  t.InterpolateStep(date);  // first step: cell lists and kernels
  for (auto _ : state) {
    if (missing) {
      // station 1 takes the value of a uniform file: the stations after it change
      values[gone] = value;
      gone = gone == kStations ? 2 : gone + 1;
      values[gone] = -99999.0;
      t.RefreshUniformFlag(0);
    }
    t.FitElevationRegression(0);
    t.InterpolateStep(date);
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
// the three-band regression of a regression file
void BM_Regression(benchmark::State& state) { Run(state, 2, 2.0, 20000.0); }
// blended with inverse-distance weighting within 20 km
void BM_InverseDistanceRegression(benchmark::State& state) { Run(state, 3, 2.0, 20000.0); }
// on a 10 x 10 mesh; the cells outside it fall back to inverse-distance weighting
void BM_Bilinear(benchmark::State& state) { Run(state, 5, 2.0, 20000.0); }
void BM_BilinearGradients(benchmark::State& state) { Run(state, 6, 2.0, 20000.0); }
void BM_Spline(benchmark::State& state) { Run(state, 7, 2.0, 20000.0); }
void BM_SplineGradients(benchmark::State& state) { Run(state, 8, 2.0, 20000.0); }
// a binary grid read every step
void BM_GridFromList(benchmark::State& state) { Run(state, 9, 2.0, 20000.0); }
// the regression fitted to the stations of the step
void BM_ElevationRegression(benchmark::State& state) { Run(state, 10, 2.0, 20000.0); }
void BM_ElevationRegressionIdw(benchmark::State& state) { Run(state, 11, 2.0, 20000.0); }
// the nearest station moved to the cell's elevation
void BM_NearestStationLapse(benchmark::State& state) { Run(state, 12, 2.0, 1e9); }
// every station holding one value: every cell within reach of one
void BM_UniformValuesAllStations(benchmark::State& state) { Run(state, 1, 2.0, 1e9, "uniform.dat"); }
// the same with a search radius of 5 km, which leaves cells without a station
void BM_UniformValuesRadius5km(benchmark::State& state) { Run(state, 1, 2.0, 5000.0, "uniform.dat"); }
// and with another station missing in every step
void BM_UniformValuesRadius5kmStationsChanging(benchmark::State& state) {
  Run(state, 1, 2.0, 5000.0, "uniform.dat", true);
}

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
BENCHMARK(BM_Regression)->Apply(Threads);
BENCHMARK(BM_InverseDistanceRegression)->Apply(Threads);
BENCHMARK(BM_Bilinear)->Apply(Threads);
BENCHMARK(BM_BilinearGradients)->Apply(Threads);
BENCHMARK(BM_Spline)->Apply(Threads);
BENCHMARK(BM_SplineGradients)->Apply(Threads);
BENCHMARK(BM_GridFromList)->Apply(Threads);
BENCHMARK(BM_ElevationRegression)->Apply(Threads);
BENCHMARK(BM_ElevationRegressionIdw)->Apply(Threads);
BENCHMARK(BM_NearestStationLapse)->Apply(Threads);
BENCHMARK(BM_UniformValuesAllStations)->Apply(Threads);
BENCHMARK(BM_UniformValuesRadius5km)->Apply(Threads);
BENCHMARK(BM_UniformValuesRadius5kmStationsChanging)->Apply(Threads);
