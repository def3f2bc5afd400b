// Reading and writing a 2000 x 2000 grid, as every step's outputs and
// per-step input grids do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// Binary mode and stream buffer iterators keep every byte, whitespace included; a file that cannot
// be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct GridBench {
  BenchModel model{"grid", kSide, true, false, false};
  // Initialized from model, as dir is, so both must stay declared below it: members are set up in
  // declaration order.
  modelobject* object = model.object.get();
  std::filesystem::path& dir = model.dir;
  Matrix grid = nullptr;

  GridBench() {
    // Rows and columns both run from 1 to kSide. The destructor must free the grid with the same
    // bounds, and can still use the object there because members are destroyed after its body.
    grid = object->matrix(1, kSide, 1, kSide, kSide);
    // values of a typical result grid: a few digits, some nodata
    std::mt19937 random(1);
    std::uniform_real_distribution<double> value(-50.0, 3000.0);
    // Every 17th column is nodata, which makes 117 of the 2000 columns; the fixed seed repeats the
    // same values in each run.
    for (int32_t r = 1; r <= kSide; ++r)
      for (int32_t c = 1; c <= kSide; ++c) grid[r][c] = (c % 17 == 0) ? -9999.0 : value(random);
  }
  ~GridBench() {
    object->free_matrix(grid, 1, kSide, 1, kSide);
  }
  int64_t Bytes(const std::string& name) const { return static_cast<int64_t>(std::filesystem::file_size(dir / name)); }
};

// Built on first use and shared by the benchmarks below, so the grid is filled once and the folder
// stays until the program exits.
GridBench& Bench() {
  static GridBench bench;
  return bench;
}

// Format by argument: 0 ASCII, 1 binary double, 2 binary float.
const char* FileName(int64_t format) { return format == 0 ? "bench.asc" : format == 1 ? "bench.dbl" : "bench.flt"; }

void BM_WriteGrid(benchmark::State& state) {
  GridBench& b = Bench();
  const int64_t format = state.range(0);
  for (auto _ : state) b.object->WriteGrid(FileName(format), b.grid, format == 0, format == 1, false);
  // The size is taken after the loop because the loop is what writes the file.
  state.SetBytesProcessed(state.iterations() * b.Bytes(FileName(format)));
}
BENCHMARK(BM_WriteGrid)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ReadGrid(benchmark::State& state) {
  GridBench& b = Bench();
  const int64_t format = state.range(0);
  // Written ahead of the timed loop, so this benchmark also works when it is run alone.
  b.object->WriteGrid(FileName(format), b.grid, format == 0, format == 1, false);
  // Reading into a separate grid keeps the shared one unchanged for the other benchmarks.
  Matrix target = b.object->matrix(1, kSide, 1, kSide, kSide);
  for (auto _ : state) b.object->ReadGrid(FileName(format), target, 0, false, false, 0.0, false, true, 0, false);
  state.SetBytesProcessed(state.iterations() * b.Bytes(FileName(format)));
  b.object->free_matrix(target, 1, kSide, 1, kSide);
}
BENCHMARK(BM_ReadGrid)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// What the grid readers and writers are measured against: the same bytes as
// one plain read from the page cache into memory, and one plain write.
void BM_PlainFileRead(benchmark::State& state) {
  GridBench& b = Bench();
  const int64_t format = state.range(0);
  b.object->WriteGrid(FileName(format), b.grid, format == 0, format == 1, false);
  const std::string path = (b.dir / FileName(format)).string();
  const size_t bytes = static_cast<size_t>(b.Bytes(FileName(format)));
  std::vector<char> buffer(bytes);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    size_t done = 0;
    // A read may return fewer bytes than asked for, so the loop continues from done; end of file
    // or an error ends it.
    while (done < bytes) {
      const ssize_t got = ::read(fd, buffer.data() + done, bytes - done);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlainFileRead)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PlainFileWrite(benchmark::State& state) {
  GridBench& b = Bench();
  const int64_t format = state.range(0);
  b.object->WriteGrid(FileName(format), b.grid, format == 0, format == 1, false);
  const std::string bytesText = ReadAll((b.dir / FileName(format)).string());
  const std::string path = (b.dir / "plain.out").string();
  for (auto _ : state) {
    // O_TRUNC empties the file on each pass, so every iteration writes the whole content again.
    // Nothing forces the data to disk, so the time may cover no more than the copy into the page
    // cache.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t done = 0;
    while (done < bytesText.size()) {
      const ssize_t put = ::write(fd, bytesText.data() + done, bytesText.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytesText.size()));
}
BENCHMARK(BM_PlainFileWrite)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
