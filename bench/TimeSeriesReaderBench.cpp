/*
 * Times a walk through a large text table from first record to last, under two memory budgets. The
 * table is generated on first use, shared by the runs and deleted when the program ends. Each
 * iteration opens a new reader, takes the date and all columns of a record before moving on, and
 * checks the record count at the end. Both budgets are smaller than the table's 4.4 MB.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "io/TimeSeriesReader.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kColumns = 3;

// An hourly gauge table of ~4 MB, written once and removed at exit.
class HourlyTable {
 public:
  HourlyTable()
      : path_((std::filesystem::temp_directory_path() / ("kavro_series_bench_" + std::to_string(::getpid()) + ".txt"))
                  .string()) {
    std::FILE* out = std::fopen(path_.c_str(), "w");
    if (out == nullptr) return;
    std::fputs("gauge 00001 hourly discharge\nYYYY MM DD HH Q1 Q2 Q3\n", out);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = 1990, month = 1, day = 1, hour = 0;
    for (int i = 0; i < kRecords; ++i) {
      std::fprintf(out, "%d %02d %02d %02d %9.3f %9.3f %9.3f\n", year, month, day, hour, 12.5 + (i % 997) * 0.137,
                   -9999.0 + (i % 3 == 0 ? 0.0 : 9999.0 + i * 0.01), 1.0e-3 * (i % 101));
      if (++hour == 24) {
        hour = 0;
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        // February gets its 29th day in leap years: in 1992 the day goes from 28 to 29 and only
        // then to 1 March.
        if (++day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
          day = 1;
          if (++month > 12) month = 1, ++year;
        }
      }
    }
    std::fclose(out);
    size_ = static_cast<int64_t>(std::filesystem::file_size(path_));
  }
  ~HourlyTable() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  int64_t size() const { return size_; }

 private:
  std::string path_;
  int64_t size_ = 0;
};

const HourlyTable& Table() {
  static const HourlyTable table;
  return table;
}

// What the routing does per step and gauge: date, values, next record.
// Arg: memory budget in bytes (observed discharge 1000000, inflows 100000).
void BM_TimeSeriesReaderWalk(benchmark::State& state) {
  const HourlyTable& table = Table();
  for (auto _ : state) {
    // Constructed inside the loop, so opening the file counts towards the time.
    TimeSeriesReader reader(table.path(), 0, static_cast<uint64_t>(state.range(0)));
    int64_t records = 0;
    double sum = 0.0;
    while (reader.State() != TimeSeriesReader::kEndOfData) {
      const StepDate date = reader.Date();
      for (int32_t c = 0; c < kColumns; ++c) sum += reader.GetValue(c);
      sum += static_cast<double>(date.hour);
      ++records;
      reader.NextRecord();
    }
    // A walk that ends early would look fast, so a wrong count marks the run as failed.
    if (records != kRecords) state.SkipWithError("records lost");
    reader.ReleaseBuffers();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * table.size());
}
BENCHMARK(BM_TimeSeriesReaderWalk)->Arg(1000000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
