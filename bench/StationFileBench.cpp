// Reading a station data file of 100 stations over 10 years of hourly
// records, record after record as the time loop asks for them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSettings.h"
#include "base/Calendar.h"
#include "meteo/meteointerpol.h"

namespace {

constexpr int32_t kStations = 100;
constexpr int32_t kFirstYear = 2000, kLastYear = 2009;
constexpr int32_t kSide = 4;

// A tiny domain whose interpolation object reads the big station file.
class StationFile : MeteoBenchFolder {
 public:
  StationFile()
      : MeteoBenchFolder("station_file"),
        cells_(static_cast<size_t>(5 * (kSide + 1) * (kSide + 1)), 1.0),
        rows_(static_cast<size_t>(5 * (kSide + 1))) {
    const char* names[5] = {"zones", "dem", "RelCellArea", "CoordX", "CoordY"};
    for (int32_t g = 0; g < 5; ++g) {
      // Five grids share one block of cells and one of row pointers. Row r of grid g starts at
      // cell (g * 5 + r) * 5, so row 2 of grid 3 starts at cell 85. Neither vector may be resized
      // later, because the store keeps pointers into them.
      Matrix grid = rows_.data() + g * (kSide + 1);
      for (int32_t r = 1; r <= kSide; ++r) grid[r] = cells_.data() + (g * (kSide + 1) + r) * (kSide + 1);
      // The coordinate grids hold cell centres for cells of 1000 m: CoordX is 500 in column 1, and
      // CoordY falls from 3500 in row 1 to 500 in row 4. The other grids are 1 throughout.
      for (int32_t r = 1; r <= kSide; ++r)
        for (int32_t c = 1; c <= kSide; ++c)
          grid[r][c] = g == 3 ? (c - 0.5) * 1000.0 : g == 4 ? (kSide - r + 0.5) * 1000.0 : 1.0;
      store_[g + 1].fileName = store_[g + 1].internalName = names[g];
      store_[g + 1].data = grid;
    }
    SetUpSquareRun(settings_, zones_, extents_, dir_, kSide, 1000.0, kFirstYear, kLastYear);
    // The station file and then the control file naming it are complete before the interpolation
    // object is constructed.
    WriteStations();
    std::FILE* control = std::fopen(settings_.controlFileName.c_str(), "w");
    // The values stand one to a line without keys, so their order matters; %s takes the path of
    // the station file.
    std::fprintf(control,
                 "[meteo_names]\ntemperature\n\n[temperature]\n4\n%s\nnone\ntemperature.asc\n0\n1.0\n"
                 "temperature.stat 0\n9999\n2\n0.5\n1e9\n0\n1\n-1000\n-1000\n1000\n1000\n0\n\n[end]\n",
                 (dir_ / "stations.dat").c_str());
    std::fclose(control);
    int32_t code = 0;
    object_ = std::make_unique<meteointerpol>(code, *log_, statistics_, 200, "temperature", settings_, &store_, 6);
  }
  meteointerpol& object() { return *object_; }
  int64_t bytes() const { return bytes_; }

 private:
  // Values with one decimal, now and then missing, as a logger writes them.
  void WriteStations() {
    const std::string path = (dir_ / "stations.dat").string();
    std::FILE* out = std::fopen(path.c_str(), "w");
    // The stream uses this buffer until fclose, so it has to live longer than the stream does.
    std::vector<char> buffer(1 << 20);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    std::fputs("temperature of the benchmark\n", out);
    // Each of the three header lines carries one number per station: 200 to 2675 in the first, 500
    // to 4163 in the second, and the second's values plus 1000 in the third.
    for (int32_t line = 0; line < 3; ++line) {
      std::fputs("YY MM DD HH", out);
      for (int32_t k = 0; k < kStations; ++k)
        std::fprintf(out, " %.1f", line == 0 ? 200.0 + 25.0 * k : 500.0 + 37.0 * k + 1000.0 * (line - 1));
      std::fputs("\n", out);
    }
    std::fputs("YY MM DD HH", out);
    for (int32_t k = 1; k <= kStations; ++k) std::fprintf(out, " st%d", k);
    std::fputs("\n", out);
    uint64_t seed = 12345;
    // Ten years with three leap years have 3653 days, which makes 87672 hourly records.
    for (int32_t y = kFirstYear; y <= kLastYear; ++y)
      for (int32_t m = 1; m <= 12; ++m)
        for (int32_t d = 1; d <= DaysInMonth(y, m); ++d)
          for (int32_t h = 0; h < 24; ++h) {
            std::fprintf(out, "%d %02d %02d %02d", y, m, d, h);
            for (int32_t k = 0; k < kStations; ++k) {
              // A linear congruential generator that relies on unsigned wrap-around. The fixed
              // start gives the same file on each run, and the shift below takes the high bits,
              // which vary better than the low ones.
              seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
              // A draw of 0, about one in a thousand, becomes the missing value -9999. The others
              // give (draw - 400) / 20, from -19.95 to 29.95 before rounding to one decimal.
              const int32_t draw = static_cast<int32_t>(seed >> 40) % 1000;
              if (draw == 0)
                std::fputs(" -9999", out);
              else
                std::fprintf(out, " %.1f", (draw - 400) / 20.0);
            }
            std::fputs("\n", out);
          }
    std::fclose(out);
    // The size is taken after fclose, when the buffered rest has reached the file.
    bytes_ = static_cast<int64_t>(std::filesystem::file_size(path));
  }

  std::vector<double> cells_;
  std::vector<double*> rows_;
  int64_t bytes_ = 0;
  // Declared last, so it is destroyed first, while the grids it was given through the store still
  // exist.
  std::unique_ptr<meteointerpol> object_;
};

void BM_StationFileRecords(benchmark::State& state) {
  // The library may call this function several times to settle the iteration count; the static
  // object keeps the large file from being written anew each time.
  static StationFile file;
  meteointerpol& t = file.object();
  int64_t records = 0;
  for (auto _ : state) {
    t.RewindInput();
    // The end is tested after each read, so the read that finds no further record is not counted.
    for (t.ReadNextRecord(); !t.IsAtEnd(); t.ReadNextRecord()) ++records;
    benchmark::DoNotOptimize(t.Station(0).values[1]);
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  // Records of a single pass, a quick check that the whole file was read.
  state.counters["records"] = static_cast<double>(records / static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(file.bytes() * static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_StationFileRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
