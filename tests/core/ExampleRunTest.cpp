#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

const std::filesystem::path kSource = KAVRO_SOURCE_DIR;

// A scratch copy of the catchment of folder `example`, run from start to end.
struct ExampleRun {
  TempDir dir;
  CommandResult result;

  ExampleRun(const std::filesystem::path& example, int threads) {
    std::filesystem::copy(example, dir.path(), std::filesystem::copy_options::recursive);
    // every loop forked (the threshold lowered to one cell), so that a small
    // grid shows what the thread count changes
    result = RunCommand("KAVRO_PARALLEL_CELLS=1 OMP_NUM_THREADS=" + std::to_string(threads) + " '" + KavroBinary() +
                            "' valley.ini",
                        dir.path().string());
  }
  std::filesystem::path Output() const { return dir.path() / "output"; }
};

void ExpectCleanEnd(const CommandResult& run) {
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  for (const char* entry : {"end of initialization reached...", "reached end of simulation sucessfully",
                            "deleting module defaults", "exitcode 0"})
    EXPECT_NE(run.output.find(entry), std::string::npos) << entry;
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << Tail(run.output);
}

// The output files equal the expected ones of folder `expected`.
void ExpectExpectedFiles(const std::filesystem::path& output, const std::filesystem::path& expected, size_t least) {
  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(expected)) {
    const std::string name = file.path().filename().string();
    EXPECT_EQ(ReadFile((output / name).string()), ReadFile(file.path().string())) << name;
    ++compared;
  }
  EXPECT_GE(compared, least);
}

// The July valley of the sub-model tests (meteorology and silting-up): its
// statistics and point files equal the expected ones kept beside this test.
TEST(ExampleRun, JulyValleyOutputsEqualTheExpectedFiles) {
  const ExampleRun run(kSource / "tests/data/valley", 3);
  ExpectCleanEnd(run.result);
  std::string report;
  EXPECT_TRUE(ValidatesAgainstPiDiag(run.dir / "Kavro_Diag.xml", &report)) << report;
  ExpectExpectedFiles(run.Output(), kSource / "tests/core/data/valley", 2);
}

// Every file the run wrote under output/, by its path there.
std::map<std::string, std::string> OutputFiles(const std::filesystem::path& output) {
  std::map<std::string, std::string> files;
  for (const auto& file : std::filesystem::recursive_directory_iterator(output))
    if (file.is_regular_file()) files[std::filesystem::relative(file.path(), output).string()] = ReadFile(file.path().string());
  return files;
}

// The same bytes in every file, set-up grids included, at any thread count,
// and the statistics and point files stay the expected ones.
TEST(ExampleRun, JulyValleyGivesTheSameBytesAtEveryThreadCount) {
  std::map<std::string, std::string> first;
  for (const int threads : {1, 2, 3, 8}) {
    const ExampleRun run(kSource / "tests/data/valley", threads);
    ASSERT_EQ(run.result.exitCode, 0) << threads << Tail(run.result.output);
    ExpectExpectedFiles(run.Output(), kSource / "tests/core/data/valley", 2);
    const std::map<std::string, std::string> files = OutputFiles(run.Output());
    if (threads == 1) {
      first = files;
      EXPECT_GE(first.size(), 10u) << "statistics, points and the set-up grids";
      continue;
    }
    ASSERT_EQ(files.size(), first.size()) << threads;
    for (const auto& [name, bytes] : first) EXPECT_TRUE(files.at(name) == bytes) << name << " at " << threads << " threads";
  }
}

// The example of `make run` with every sub-model, run once at three threads
// for the tests below (on first use: a skipped test runs nothing).
class EverySubmodelRun : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { run_.reset(); }
  void SetUp() override { run = &Shared(); }

  static ExampleRun& Shared() {
    if (!run_) run_ = std::make_unique<ExampleRun>(kSource / "examples/valley", 3);
    return *run_;
  }
  const ExampleRun* run = nullptr;

 private:
  static std::unique_ptr<ExampleRun> run_;
};

std::unique_ptr<ExampleRun> EverySubmodelRun::run_;

// Tests that compare more whole runs with it; a checked build leaves them to
// the normal one.
class EverySubmodelRuns : public EverySubmodelRun {
 protected:
  void SetUp() override {
#ifdef KAVRO_CHECKED_BUILD
    GTEST_SKIP() << "several whole runs: the normal build compares them";
#endif
    EverySubmodelRun::SetUp();
  }
};

// Its statistics, the routed discharge and the reservoir and abstraction
// files equal the expected ones, so a change that moves a number is seen.
// After an intended change, copy the files named in
// tests/core/data/example_valley from a run of `make run`
// (examples/valley/output).
TEST_F(EverySubmodelRun, OutputsEqualTheExpectedFiles) {
  ExpectCleanEnd(run->result);
  std::string report;
  EXPECT_TRUE(ValidatesAgainstPiDiag(run->dir / "Kavro_Diag.xml", &report)) << report;
  ExpectExpectedFiles(run->Output(), kSource / "tests/core/data/example_valley", 10);
}

// Column `column` (from 0; -1 the last) of the rows of a statistics or
// routing file that start with a year.
std::vector<double> Column(const std::filesystem::path& file, int column = -1) {
  std::vector<double> values;
  std::istringstream in(ReadFile(file.string()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 4 || line[0] < '1' || line[0] > '9') continue;
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    const int at = column < 0 ? static_cast<int>(cells.size()) - 1 : column;
    values.push_back(std::stod(cells[static_cast<size_t>(at)]));
  }
  return values;
}

double Sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

// The water of the whole catchment from the run's own hourly statistics [mm
// over the catchment]: precipitation, the melt of the glacier's ice and firn
// and the inflow from the neighbouring valley come in; evapotranspiration, the discharge at the outlet and the
// abstraction go out; the rest is stored in the snow, on the leaves, in the
// soil and its ponds and in the reservoir. The snow and interception models
// keep their balance to the files' rounding (the interception's statistics
// leave out the glacier of sub-basin 1). What the statistics do not show
// (the runoff still on its way in the flow-time and glacier storages, the
// channels and the aquifer) stays small and drains after the last rain: a
// sub-model that made or lost water would show in the whole, as the
// glacier's snow and runoff did when the soil under a glacier or the
// surface routing dropped them.
TEST_F(EverySubmodelRun, WholeCatchmentKeepsItsWaterBalance) {
  ASSERT_EQ(run->result.exitCode, 0) << Tail(run->result.output);
  const std::filesystem::path out = run->Output();
  const std::vector<double> rain = Column(out / "p_rain.tab"), snow = Column(out / "p_snow.tab"),
                            snowOut = Column(out / "snow_outflow.tab"), snowEvap = Column(out / "snowevap.tab"),
                            pack = Column(out / "snow_storage.tab"), through = Column(out / "throughfall.tab"),
                            leafEvap = Column(out / "interception_evaporation.tab"),
                            leaves = Column(out / "interception_storage.tab"), et = Column(out / "etr.tab"),
                            soil = Column(out / "soil_sb2.tab"), ponds = Column(out / "soil_pond.tab"),
                            outlet = Column(out / "discharge.tab"), abstraction = Column(out / "water_works.txt", 4),
                            volume = Column(out / "reservoir_1.txt", 6), ice = Column(out / "glacier_qice.tab"),
                            firn = Column(out / "glacier_qfirn.tab");
  const size_t n = rain.size();
  ASSERT_EQ(n, 12u * 24u);
  for (const auto* v : {&snow, &snowOut, &snowEvap, &pack, &through, &leafEvap, &leaves, &et, &soil, &ponds, &outlet,
                        &abstraction, &volume, &ice, &firn})
    ASSERT_EQ(v->size(), n);

  const double precipitation = Sum(rain) + Sum(snow);
  EXPECT_GT(Sum(snow), 30.0);  // snow comes ...
  EXPECT_EQ(pack.back(), 0.0);  // ... and goes
  // both models start empty
  EXPECT_NEAR(precipitation - Sum(snowOut) - Sum(snowEvap) - pack.back(), 0.0, 0.03);
  for (const int zone : {5, 6}) {
    const std::vector<double> z[4] = {Column(out / "snow_outflow.tab", zone), Column(out / "throughfall.tab", zone),
                                      Column(out / "interception_evaporation.tab", zone),
                                      Column(out / "interception_storage.tab", zone)};
    EXPECT_NEAR(Sum(z[0]) - Sum(z[1]) - Sum(z[2]) - z[3].back(), 0.0, 0.01) << "column " << zone;
  }

  // the whole, from the end of the first hour on
  const double area = 1572 * 100.0 * 100.0;  // m2
  const auto mm = [&](double m3) { return m3 / area * 1000.0; };
  const double inflow = mm(0.02 * 3600.0);  // the constant spring [m3/s]
  double transit = 0.0, peak = 0.0;
  for (size_t i = 1; i < n; ++i) {
    const double in = rain[i] + snow[i] + ice[i] + firn[i] + inflow;
    const double outflow = et[i] + mm((outlet[i] + abstraction[i]) * 3600.0);
    const double stored = pack[i] - pack[i - 1] + leaves[i] - leaves[i - 1] + soil[i] - soil[i - 1] +
                          ponds[i] - ponds[i - 1] + mm(volume[i] - volume[i - 1]);
    transit += in - outflow - stored;
    EXPECT_GT(transit, -0.1) << "water made by hour " << i + 1;
    peak = std::max(peak, transit);
  }
  const double melt = Sum(ice) + Sum(firn);
  EXPECT_GT(melt, 1.0);
  EXPECT_GT(mm(Sum(outlet) * 3600.0), 0.4 * precipitation);
  EXPECT_LT(transit, 0.05 * (precipitation + melt));
  EXPECT_LT(transit, 0.3 * peak);  // the water on its way drains
}

// Rows of a statistics or routing file from `firstDay` of March on, by their
// date columns, each value as printed.
std::map<std::string, std::vector<std::string>> RowsFrom(const std::filesystem::path& file, int firstDay) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(ReadFile(file.string()));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    if (cells.size() < 5 || cells[0] != "2021" || std::stoi(cells[2]) < firstDay) continue;
    rows[cells[1] + "." + cells[2] + "." + cells[3]].assign(cells.begin() + 4, cells.end());
  }
  return rows;
}

// A run of the first six days that writes every state, and a run of the
// last six that starts from them, give the statistics of the whole run: the
// snow and glacier storages, leaves, soil, ponds, surface water, heads,
// channels and reservoir carry on, and so do the water fluxes between the
// soil layers whose heat the first step carries. The grids go in double
// precision and the storage file keeps its numbers to the last digit, so
// every printed value agrees to its last digit.
TEST_F(EverySubmodelRuns, ASplitRunContinuesAsTheWholeRun) {
  ASSERT_EQ(run->result.exitCode, 0) << Tail(run->result.output);
  TempDir dir;
  std::filesystem::copy(kSource / "examples/valley", dir.path(), std::filesystem::copy_options::recursive);
  std::string control = Replaced(ReadFile(dir / "valley.ini"), "WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                                 "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
  WriteFile(dir / "first.ini", Replaced(control, "26       end day", "20       end day"));
  const CommandResult first = RunExample(dir, "first.ini", 3);
  ASSERT_EQ(first.exitCode, 0) << Tail(first.output);
  // the states where the next run reads them, an empty output folder for it
  for (const auto& file : std::filesystem::directory_iterator(dir.path() / "output"))
    if (file.is_regular_file())
      std::filesystem::rename(file.path(), dir.path() / file.path().filename());

  control = Replaced(control, "15       start day", "21       start day");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"0       initial snow storages: empty", "1       initial snow storages: read"},
           {"0       initial storage: empty", "1       initial storage: read"},
           {"0                           storage read mode: cold start", "1                           storage read"},
           {"0       start state: cold", "1       start state: read"},
           {"0       heads: computed from the soil model's groundwater table", "1       heads: read"},
           {"3       written at the end of the run\n0       not read", "3       written at the end of the run\n1"},
           {"3       written at the end of the run\n0       not read", "3       written at the end of the run\n1"}})
    control = Replaced(control, from, to);
  WriteFile(dir / "second.ini", control);
  const CommandResult second = RunExample(dir, "second.ini", 3);
  ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
  EXPECT_EQ(second.output.find("FATAL"), std::string::npos) << Tail(second.output);
  EXPECT_NE(second.output.find("reading ./soil_qdown.stk"), std::string::npos) << Tail(second.output);

  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir.path() / "output")) {
    const std::string name = file.path().filename().string();
    if (name.find(".tab") == std::string::npos && name.find(".txt") == std::string::npos) continue;
    const auto whole = RowsFrom(run->Output() / name, 21), split = RowsFrom(file.path(), 21);
    if (split.empty()) continue;
    ASSERT_EQ(split.size(), whole.size()) << name;
    for (const auto& [date, values] : split) {
      ASSERT_TRUE(whole.count(date)) << name << " " << date;
      const std::vector<std::string>& expected = whole.at(date);
      ASSERT_EQ(values.size(), expected.size()) << name << " " << date;
      for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(values[i], expected[i]) << name << " " << date << " column " << i + 5;
    }
    ++compared;
  }
  EXPECT_GT(compared, 40u);
}

// The same files, byte for byte, at one, two and eight threads as at three.
TEST_F(EverySubmodelRuns, OutputsDoNotDependOnTheNumberOfThreads) {
  ASSERT_EQ(run->result.exitCode, 0) << Tail(run->result.output);
  for (const int threads : {1, 2, 8}) {
    const ExampleRun other(kSource / "examples/valley", threads);
    ASSERT_EQ(other.result.exitCode, 0) << Tail(other.result.output);
    const std::map<std::string, std::string> files = OutputFiles(other.Output()), mine = OutputFiles(run->Output());
    EXPECT_GT(mine.size(), 50u);
    ASSERT_EQ(files.size(), mine.size()) << threads;
    for (const auto& [name, bytes] : mine) EXPECT_TRUE(files.at(name) == bytes) << name << " at " << threads << " threads";
  }
}

}  // namespace
}  // namespace kavro_test
