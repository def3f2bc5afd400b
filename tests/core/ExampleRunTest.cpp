#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/SplitRuns.h"
#include "support/TestSupport.h"

namespace kavro_test::example_run_test {
namespace {

const std::filesystem::path kSource = KAVRO_SOURCE_DIR;

// A scratch copy of the catchment of folder `example`, run from start to end.
struct ValleyRun {
  TempDir dir;
  CommandResult result;

  ValleyRun(const std::filesystem::path& example, int threads) {
    std::filesystem::copy(example, dir.path(), std::filesystem::copy_options::recursive);
    // every loop forked (the threshold lowered to one cell), so that a small
    // grid shows what the thread count changes
    result = RunCommand("KAVRO_PARALLEL_CELLS=1 OMP_NUM_THREADS=" + std::to_string(threads) + " '" + KavroBinary() +
                            "' valley.ini",
                        dir.path().string());
  }
  std::filesystem::path Output() const { return dir.path() / "output"; }
};

// The run of `example` at three threads, made on first use and kept for
// every test of the program's process that asks for it again (ctest runs
// the suites that share it as one entry: tests/CMakeLists.txt). Its folder
// is read only.
const ValleyRun& AtThreeThreads(const std::filesystem::path& example) {
  static std::map<std::filesystem::path, std::unique_ptr<ValleyRun>> runs;
  std::unique_ptr<ValleyRun>& run = runs[example];
  if (!run) run = std::make_unique<ValleyRun>(example, 3);
  return *run;
}

void ExpectCleanEnd(const CommandResult& run) {
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  for (const char* entry : {"end of initialization reached...", "reached end of simulation sucessfully",
                            "deleting module defaults", "exitcode 0"})
    EXPECT_NE(run.output.find(entry), std::string::npos) << entry;
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << Tail(run.output);
  // its solvers converge within their iterations
  EXPECT_EQ(run.output.find("stopped at its most iterations"), std::string::npos) << Tail(run.output);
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
  const ValleyRun& run = AtThreeThreads(kSource / "tests/data/valley");
  ExpectCleanEnd(run.result);
  std::string report;
  EXPECT_TRUE(ValidatesAgainstPiDiag(run.dir / "Kavro_Diag.xml", &report)) << report;
  ExpectExpectedFiles(run.Output(), kSource / "tests/core/data/valley", 2);
}

// The same bytes in every file, set-up grids included, at any thread count,
// and the statistics and point files stay the expected ones.
TEST(ExampleRun, JulyValleyGivesTheSameBytesAtEveryThreadCount) {
  std::map<std::string, std::string> first;
  for (const int threads : {1, 2, 3, 8}) {
    std::unique_ptr<ValleyRun> own;
    if (threads != 3) own = std::make_unique<ValleyRun>(kSource / "tests/data/valley", threads);
    const ValleyRun& run = own ? *own : AtThreeThreads(kSource / "tests/data/valley");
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
  void SetUp() override { run = &AtThreeThreads(kSource / "examples/valley"); }
  const ValleyRun* run = nullptr;
};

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

// The user guide names every file the example writes, in its output folder
// by the path there, beside the control file by its name: a new output
// shows here until the guide says what it is.
TEST_F(EverySubmodelRun, UserGuideNamesEveryFileItWrites) {
  ASSERT_EQ(run->result.exitCode, 0) << Tail(run->result.output);
  std::string guide;
  for (const auto& file : std::filesystem::directory_iterator(kSource / "docs"))
    if (file.path().filename().string().rfind("user-guide", 0) == 0) guide += ReadFile(file.path().string());
  ASSERT_FALSE(guide.empty()) << "docs/user-guide*.md";
  size_t named = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(run->dir.path())) {
    if (!file.is_regular_file()) continue;
    const std::filesystem::path relative = std::filesystem::relative(file.path(), run->dir.path());
    const std::string top = relative.begin()->string();
    if (top == "grids" || top == "meteo" || relative == "valley.ini" || relative == "output/grids/.keep") continue;
    const std::string name = std::filesystem::relative(file.path(), run->dir.path() / "output").string();
    const std::string shown = name.rfind("..", 0) == 0 ? relative.string() : name;
    EXPECT_NE(guide.find(shown), std::string::npos) << shown << " is described nowhere in docs/user-guide*.md";
    ++named;
  }
  EXPECT_GE(named, 100u);
}

// Column `column` (from 0; -1 the last) of the rows of a statistics or
// routing file that start with a year, and half a unit of the last digit
// each value was printed with (the most any of them can be off): a fixed
// number of decimals, or `significant` digits (the reservoir and abstraction
// files).
struct Series {
  std::vector<double> values;
  std::vector<double> half;
  double operator[](size_t i) const { return values[i]; }
  size_t size() const { return values.size(); }
  double back() const { return values.back(); }
};

Series Column(const std::filesystem::path& file, int column = -1, int significant = 0) {
  Series series;
  std::istringstream in(ReadFile(file.string()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 4 || line[0] < '1' || line[0] > '9') continue;
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    const std::string& cell = cells[static_cast<size_t>(column < 0 ? static_cast<int>(cells.size()) - 1 : column)];
    const double v = std::stod(cell);
    series.values.push_back(v);
    const size_t dot = cell.find('.');
    const double decimals = dot == std::string::npos ? 0.0 : static_cast<double>(cell.size() - dot - 1);
    series.half.push_back(significant > 0 && v != 0.0
                              ? 0.5 * std::pow(10.0, std::floor(std::log10(std::abs(v))) - significant + 1)
                              : 0.5 * std::pow(10.0, -decimals));
  }
  return series;
}

double Sum(const Series& v, size_t from = 0) {
  double s = 0.0;
  for (size_t i = from; i < v.size(); ++i) s += v[i];
  return s;
}

// The most the printed values of rows from..end can add up wrong. A value
// printed as zero is taken as zero: these are dry hours, hours without melt.
double Rounding(const Series& v, size_t from = 0) {
  double s = 0.0;
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] != 0.0) s += v.half[i];
  return s;
}

// Area share of sub-basin column `column` from the header row of a statistics file.
double AreaShare(const std::filesystem::path& file, int column) {
  std::istringstream in(ReadFile(file.string()));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("--", 0) == 0) {
      std::vector<std::string> cells;
      std::istringstream fields(line);
      for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
      return std::stod(cells[static_cast<size_t>(column)]);
    }
  return 0.0;
}

// Water of a discrete linear storage that lets out `outflow` per step with
// recession constant k steps: out = e out' + (1 - e) in, e = exp(-1/k),
// changes by in - out when it holds e / (1 - e) out.
double LinearStorage(double outflow, double k) {
  const double e = std::exp(-1.0 / k);
  return e / (1.0 - e) * outflow;
}

// The example's channels and glacier storages from the storage file a run
// wrote at its end [mm over the catchment].
struct StoredWater {
  double channels = 0.0;
  double glacier = 0.0, glacierOutflow = 0.0;  // [mm over the glacier of sub-basin 1], its storages' outflow
  double floodShares = 0.0;                    // the example's channels stay below bank-full
  int channelCount = 0;
};

StoredWater StoredWaterOf(const std::filesystem::path& file) {
  // from valley.ini: time splitting 4, kh = 2 h in every channel; the
  // channels' catchments: the spring 1 km2, OL 1 4.9 km2, OL 2 11.3 km2 (in
  // the order of the file); kice, kfirn, ksnow_els 10, 50, 5 steps
  constexpr int kSplit = 4;
  const double areas[3] = {1.0, 4.9, 11.3}, catchment = 15.72;  // km2
  StoredWater stored;
  std::istringstream in(ReadFile(file.string()));
  std::string line;
  int channel = -1;
  std::vector<double> lineValues, storages;
  size_t subChannels = 0;
  const auto finish = [&]() {
    if (channel < 0 || channel > 2 || subChannels == 0) return;
    ++stored.channelCount;
    // a sub-channel's line: the outflow window of the last step, then the
    // water still on its way (nothing past its last position)
    const size_t span = (lineValues.size() - kSplit) / subChannels;
    double way = 0.0;
    for (size_t s = 0; s < subChannels; ++s)
      for (size_t pos = s * span + kSplit; pos < (s + 1) * span; ++pos) way += lineValues[pos];
    double memory = 0.0;
    for (double m : storages) memory += LinearStorage(m, 2.0);
    // mm per step over the channel's catchment, per sub-interval
    stored.channels += (way + memory) / kSplit * areas[channel] / catchment;
  };
  const auto numbers = [](const std::string& text) {
    std::vector<double> v;
    std::istringstream fields(text.substr(0, text.find('(')));
    for (double x; fields >> x;) v.push_back(x);
    return v;
  };
  bool routing = false;
  const double glacierK[3] = {10.0, 50.0, 5.0};
  int glacierItem = 0;
  while (std::getline(in, line)) {
    if (line.rfind("[", 0) == 0) {
      if (routing) finish();
      routing = line == "[routing_model]";
      channel = -1;
      continue;
    }
    if (line.find("(TG code and Q") != std::string::npos && line.rfind("1\t", 0) == 0 && glacierItem < 3) {
      const double q = std::stod(line.substr(2));
      stored.glacier += LinearStorage(q, glacierK[glacierItem++]);
      stored.glacierOutflow += q;
      continue;
    }
    if (!routing) continue;
    if (line.find("(tracer/flow index") != std::string::npos) {
      finish();
      ++channel;
      lineValues.clear();
      storages.clear();
      subChannels = 0;
    } else if (line.find(".Qaus[") != std::string::npos) {
      for (double m : numbers(line)) storages.push_back(m);
      ++subChannels;
    } else if (line.find(".qvzuq[") != std::string::npos) {
      stored.floodShares += numbers(line).at(0);
    } else if (channel >= 0 && subChannels == 0) {
      for (double v : numbers(line)) lineValues.push_back(v);
    }
  }
  return stored;
}

// The water of the whole catchment from the run's own outputs [mm over the
// catchment]. Precipitation (with the sprinkling taken from the river), the
// melt of the glacier's ice and firn and the spring from the neighbouring
// valley come in; evapotranspiration, the discharge at the outlet and the
// abstraction go out; the rest is stored: snow, leaves, soil (with the
// groundwater, which the aquifer exchanges within the soil columns), ponds,
// the surface water and the two linear storages of the surface routing, the
// glacier's three storages, the channels and the reservoir.
// Every hour, the land closes on the runoff handed to the channels; over
// the run, from the end of its first hour on, the whole closes with the
// channels' and the glacier's water taken from the storage files of this
// run and of one of its first hour. Each to the rounding of the printed
// values that enter it.
TEST_F(EverySubmodelRun, WholeCatchmentKeepsItsWaterBalance) {
  ASSERT_EQ(run->result.exitCode, 0) << Tail(run->result.output);
  const std::filesystem::path out = run->Output();
  const Series rain = Column(out / "p_rain.tab"), snow = Column(out / "p_snow.tab"),
               snowOut = Column(out / "snow_outflow.tab"), snowEvap = Column(out / "snowevap.tab"),
               pack = Column(out / "snow_storage.tab"), leaves = Column(out / "interception_storage.tab"),
               et = Column(out / "etr.tab"), soil = Column(out / "soil_sb2.tab"), ponds = Column(out / "soil_pond.tab"),
               surface = Column(out / "surface_storage.tab"), runoff = Column(out / "surface_qg.tab"),
               interflow = Column(out / "surface_qi.tab"), baseflow = Column(out / "surface_qb.tab"),
               ice = Column(out / "glacier_qice.tab"), firn = Column(out / "glacier_qfirn.tab"),
               glacierSnow = Column(out / "glacier_runoff_qsgl_.tab"), glacierRunoff = Column(out / "glacier_runoff.tab"),
               outlet = Column(out / "discharge.tab"), abstraction = Column(out / "water_works.txt", 4, 6),
               volume = Column(out / "reservoir_1.txt", 6, 6), sprinkled = Column(out / "irrigation_surface.tab");
  const size_t n = rain.size();
  ASSERT_EQ(n, 12u * 24u);
  for (const Series* v : {&snow, &snowOut, &snowEvap, &pack, &leaves, &et, &soil, &ponds, &surface, &runoff, &interflow,
                          &baseflow, &ice, &firn, &glacierSnow, &glacierRunoff, &outlet, &abstraction, &volume})
    ASSERT_EQ(v->size(), n);
  ASSERT_EQ(sprinkled.size(), 12u);
  EXPECT_GT(Sum(snow), 30.0);  // snow comes ...
  EXPECT_EQ(pack.back(), 0.0);  // ... and goes
  EXPECT_GT(Sum(sprinkled), 1.0);
  EXPECT_GT(Sum(ice) + Sum(firn), 1.0);

  // the snow and interception models start empty and keep their balance
  EXPECT_NEAR(Sum(rain) + Sum(snow) - Sum(snowOut) - Sum(snowEvap) - pack.back(), 0.0, 0.03);
  for (const int zone : {5, 6}) {
    const Series z[4] = {Column(out / "snow_outflow.tab", zone), Column(out / "throughfall.tab", zone),
                         Column(out / "interception_evaporation.tab", zone),
                         Column(out / "interception_storage.tab", zone)};
    EXPECT_NEAR(Sum(z[0]) - Sum(z[1]) - Sum(z[2]) - z[3].back(), 0.0, 0.01) << "column " << zone;
  }

  // the surface routing's storages of direct flow and interflow (recession
  // constants 3 h and 8 h, [unsatzon_model]); its total runoff holds the
  // glacier's
  const auto direct = [&](size_t i) { return runoff[i] - interflow[i] - baseflow[i] - glacierRunoff[i]; };
  const auto routed = [&](size_t i) { return LinearStorage(direct(i), 3.0) + LinearStorage(interflow[i], 8.0); };
  const double routedHalf = LinearStorage(1.0, 3.0) * 2.0 * 5e-6 + LinearStorage(1.0, 8.0) * 5e-6;
  const auto land = [&](size_t i) { return pack[i] + leaves[i] + soil[i] + ponds[i] + surface[i] + routed(i); };
  const auto landHalf = [&](size_t i) {
    return pack.half[i] + leaves.half[i] + soil.half[i] + ponds.half[i] + surface.half[i] + routedHalf;
  };
  const auto only = [](const Series& v, size_t i) { return v[i] != 0.0 ? v.half[i] : 0.0; };
  double worst = 0.0;
  for (size_t i = 1; i < n; ++i) {
    // the glacier's storages take its melt and the snow's outflow there and let out its runoff
    const double glacier = ice[i] + firn[i] + glacierSnow[i] - glacierRunoff[i];
    const double residual = rain[i] + snow[i] + ice[i] + firn[i] - et[i] - runoff[i] - (land(i) - land(i - 1)) - glacier;
    const double tolerance = only(rain, i) + only(snow, i) + 2.0 * (only(ice, i) + only(firn, i)) + only(glacierSnow, i) +
                             only(glacierRunoff, i) + et.half[i] + runoff.half[i] + landHalf(i) + landHalf(i - 1);
    EXPECT_LE(std::abs(residual), tolerance) << "land water made or lost in hour " << i + 1;
    worst = std::max(worst, std::abs(residual) / tolerance);
  }
  std::printf("land balance: the largest hourly residual is %.2f of its rounding\n", worst);

  // the channels and glacier at the end of the first hour
  TempDir first;
  std::filesystem::copy(kSource / "examples/valley", first.path(), std::filesystem::copy_options::recursive);
  WriteFile(first / "hour.ini", Replaced(ReadFile(first / "valley.ini"), "24      end hour\n26       end day",
                                         "1      end hour\n15       end day"));
  const CommandResult hour = RunExample(first, "hour.ini", 3);
  ASSERT_EQ(hour.exitCode, 0) << Tail(hour.output);
  const StoredWater atStart = StoredWaterOf(first / "output/state.txt_0"), atEnd = StoredWaterOf(out / "state.txt_0");
  EXPECT_EQ(atStart.floodShares + atEnd.floodShares, 0.0);
  ASSERT_EQ(atStart.channelCount, 3);
  ASSERT_EQ(atEnd.channelCount, 3);
  // the glacier's runoff in sub-basin 1 is a (Qice + Qfirn + Qsnow), a its
  // glacier share; over the catchment times the sub-basin's share
  const double toCatchment =
      AreaShare(out / "glacier_runoff.tab", 4) * Column(out / "glacier_runoff.tab", 4).back() / atEnd.glacierOutflow;
  const double glacierStart = atStart.glacier * toCatchment, glacierEnd = atEnd.glacier * toCatchment;

  // the glacier: what went in and out of its storages is what they hold
  // (its runoff printed with 5 digits gives the share to 1e-4)
  const double glacierIn = Sum(ice, 1) + Sum(firn, 1) + Sum(glacierSnow, 1) - Sum(glacierRunoff, 1);
  EXPECT_NEAR(glacierEnd - glacierStart, glacierIn,
              Rounding(ice, 1) + Rounding(firn, 1) + Rounding(glacierSnow, 1) + Rounding(glacierRunoff, 1) +
                  1e-4 * glacierEnd);

  // the whole, from the end of the first hour on
  const double area = 1572 * 100.0 * 100.0;  // m2
  const auto mm = [&](double m3) { return m3 / area * 1000.0; };
  const double spring = mm(0.02 * 3600.0);  // m3/s, constant
  const double in = Sum(rain, 1) + Sum(snow, 1) - Sum(sprinkled) + Sum(ice, 1) + Sum(firn, 1) + spring * (n - 1);
  const double leaving = Sum(et, 1) + mm((Sum(outlet, 1) + Sum(abstraction, 1)) * 3600.0);
  const double stored = land(n - 1) - land(0) + (glacierEnd - glacierStart) + (atEnd.channels - atStart.channels) +
                        mm(volume.back() - volume[0]);
  const double tolerance = Rounding(rain, 1) + Rounding(snow, 1) + Rounding(sprinkled) + Rounding(ice, 1) +
                           Rounding(firn, 1) + Rounding(et, 1) + mm((Rounding(outlet, 1) + Rounding(abstraction, 1)) * 3600.0) +
                           landHalf(n - 1) + landHalf(0) + 1e-4 * glacierEnd + mm(volume.half.back() + volume.half[0]);
  EXPECT_GT(atEnd.channels, 1.0);
  // the channels and the reservoir gain the runoff handed to them, the spring
  // less the sprinkling, the discharge at the outlet and the abstraction
  const double channels = Sum(runoff, 1) + spring * (n - 1) - Sum(sprinkled) - mm((Sum(outlet, 1) + Sum(abstraction, 1)) * 3600.0);
  EXPECT_NEAR(channels, atEnd.channels - atStart.channels + mm(volume.back() - volume[0]),
              Rounding(runoff, 1) + Rounding(sprinkled) + mm((Rounding(outlet, 1) + Rounding(abstraction, 1)) * 3600.0) +
                  mm(volume.half.back() + volume.half[0]));
  EXPECT_GT(mm(Sum(outlet) * 3600.0), 0.4 * in);
  EXPECT_NEAR(in - leaving - stored, 0.0, tolerance);
  std::printf("whole catchment: in %.3f mm, out %.3f mm, stored %.3f mm, residual %.5f mm (rounding %.5f mm)\n", in,
              leaving, stored, in - leaving - stored, tolerance);
}

// The run states its water balance once, at its end, in mm over the
// catchment: what came in and what left are the sums of its output tables
// (to the rounding of their values and the entry's four decimals), and the
// error lies within the bound.
TEST_F(EverySubmodelRun, ItsWaterBalanceEntryAgreesWithItsTables) {
  ASSERT_EQ(run->result.exitCode, 0) << Tail(run->result.output);
  const std::string& o = run->result.output;
  const std::filesystem::path out = run->Output();
  const Series rain = Column(out / "p_rain.tab"), snow = Column(out / "p_snow.tab"), et = Column(out / "etr.tab"), ice = Column(out / "glacier_qice.tab"), firn = Column(out / "glacier_qfirn.tab"),
               outlet = Column(out / "discharge.tab"), abstraction = Column(out / "water_works.txt", 4, 6),
               sprinkled = Column(out / "irrigation_surface.tab");
  const double area = 1572 * 100.0 * 100.0;  // m2
  const auto mm = [&](double m3) { return m3 / area * 1000.0; };
  constexpr double kEntry = 5e-5;  // half the last decimal the entry prints
  struct Figure {
    const char* label;
    double tables, rounding;
  };
  const Figure figures[] = {
      {"precipitation", Sum(rain) + Sum(snow) - Sum(sprinkled), Rounding(rain) + Rounding(snow) + Rounding(sprinkled)},
      {"inflows", mm(0.02 * 3600.0 * static_cast<double>(rain.size())), 0.0},
      {"ice and firn melt", Sum(ice) + Sum(firn), Rounding(ice) + Rounding(firn)},
      {"evapotranspiration", Sum(et), Rounding(et)},
      {"outflow", mm(Sum(outlet) * 3600.0), mm(Rounding(outlet) * 3600.0)},
      {"abstractions", mm(Sum(abstraction) * 3600.0), mm(Rounding(abstraction) * 3600.0)},
  };
  for (const Figure& f : figures) EXPECT_NEAR(BalanceFigure(o, f.label), f.tables, f.rounding + kEntry) << f.label;
  EXPECT_GT(BalanceFigure(o, "outflow"), 60.0);
  EXPECT_LE(std::fabs(BalanceFigure(o, "error")), BalanceFigure(o, "(bound"));
  EXPECT_EQ(o.find("WARNING: the water balance"), std::string::npos);
}

// A run of the example stopped at a step (its end date, the cancel menu's
// option 1 soon after the hour named, or its station data ending there
// before the end date) and a run started from every state it wrote at the
// next step, up to the end of the second day after, give the whole run's
// rows to the last printed digit: every row of the per-step files after the
// split, and the daily rows of the days after it. The second run's daily
// rows fall at the end of each day, the first of them at the end of the
// split day, covering the hours the second run computed. The grids go in
// double precision, as the storage file keeps its numbers to the last digit.
// Splits at night, in the morning's daylight, in the afternoon, in the
// evening and at midnight: under the snow of the frosty days, and before the
// rain on the snow and the sprinkling of the last days. A run whose data end
// writes the same files, byte for byte, as the run whose end date is its
// last record (it used to write none of its states).
TEST_F(EverySubmodelRuns, SplitRunsContinueTheWholeRun) {
  ASSERT_EQ(run->result.exitCode, 0) << Tail(run->result.output);
  enum class Stop { kEndDate, kCancel, kDataEnd };
  struct Split {
    int day, hour;
    Stop how;
  };
  for (const Split split : {Split{18, 2, Stop::kEndDate}, Split{19, 10, Stop::kEndDate},
                            Split{21, 20, Stop::kEndDate}, Split{23, 24, Stop::kEndDate},
                            Split{22, 9, Stop::kCancel}, Split{20, 15, Stop::kDataEnd}}) {
    SCOPED_TRACE("split at " + std::to_string(split.day) + ". " + std::to_string(split.hour) + " h" +
                 (split.how == Stop::kCancel ? " (cancel menu)" : split.how == Stop::kDataEnd ? " (end of data)" : ""));
    TempDir dir;
    std::filesystem::copy(kSource / "examples/valley", dir.path(), std::filesystem::copy_options::recursive);
    const std::string control = WithDoubleGrids(ReadFile(dir / "valley.ini"));
    std::pair<int, int> stop{split.day, split.hour};
    if (split.how == Stop::kCancel) {
      // a progress line every hour; the run stops at the step the menu is served
      WriteFile(dir / "first.ini", Replaced(control, "24      log interval", "1       log interval"));
      const std::string trigger = "radiation_correction " + std::to_string(split.day) + ".3.2021 " +
                                  std::to_string(split.hour) + ". h";
      const CommandResult first = RunAndCancel(dir.path(), "first.ini", trigger, "1", 3, 0);
      ASSERT_EQ(first.exitCode, 99) << Tail(first.output);
      stop = LastHour(dir.path() / "output");
      ASSERT_GE(stop, std::pair(split.day, split.hour));
      ASSERT_LT(stop, std::pair(26, 24)) << "the run ended before the menu";
    } else if (split.how == Stop::kDataEnd) {
      // the records from 15 March 1 h to the split
      const int records = (split.day - 15) * 24 + split.hour;
      for (const auto& file : std::filesystem::directory_iterator(dir / "meteo"))
        KeepRecords(file.path().string(), [&](int record) { return record < records; });
      WriteFile(dir / "first.ini", control);
      const CommandResult first = RunExample(dir, "first.ini", 3);
      ASSERT_EQ(first.exitCode, 0) << Tail(first.output);
      EXPECT_NE(first.output.find("the station data end before the end date 26.3.2021 24 h"), std::string::npos);
      ASSERT_EQ(LastHour(dir.path() / "output"), stop);
      TempDir ended;
      std::filesystem::copy(kSource / "examples/valley", ended.path(), std::filesystem::copy_options::recursive);
      WriteFile(ended / "first.ini", WithModelTime(control, 15, 1, split.day, split.hour));
      ASSERT_EQ(RunExample(ended, "first.ini", 3).exitCode, 0);
      const std::map<std::string, std::string> files = OutputFiles(dir.path() / "output"),
                                               expected = OutputFiles(ended.path() / "output");
      EXPECT_TRUE(expected.count("soil_theta.stk") && expected.count("state_manifest.txt"));
      ASSERT_EQ(files.size(), expected.size());
      for (const auto& [name, bytes] : expected) EXPECT_TRUE(files.at(name) == bytes) << name;
      // the second run reads on in the whole data
      std::filesystem::copy(kSource / "examples/valley/meteo", dir / "meteo",
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    } else {
      WriteFile(dir / "first.ini", WithModelTime(control, 15, 1, split.day, split.hour));
      const CommandResult first = RunExample(dir, "first.ini", 3);
      ASSERT_EQ(first.exitCode, 0) << Tail(first.output);
      ASSERT_EQ(LastHour(dir.path() / "output"), stop);
    }
    KeepEveryState(dir.path());
    const std::pair<int, int> start = stop.second == 24 ? std::pair(stop.first + 1, 1) : std::pair(stop.first, stop.second + 1);
    const int lastDay = std::min(start.first + 2, 26);
    WriteFile(dir / "second.ini", WithModelTime(ReadingEveryState(control), start.first, start.second, lastDay, 24));
    const CommandResult second = RunExample(dir, "second.ini", 3);
    ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
    EXPECT_EQ(second.output.find("FATAL"), std::string::npos) << Tail(second.output);
    EXPECT_EQ(second.output.find("WARNING"), std::string::npos) << "a state not read: " << Tail(second.output);

    EXPECT_GT(ExpectRowsContinue(run->Output(), dir.path() / "output", stop, lastDay), 40u);
    ASSERT_FALSE(HasFailure());
  }
}

// The 200 x 160 catchment of every sub-model, stopped at midnight and
// started again, came apart from its whole run by a unit of the last digit
// a day later (the velocities that start the surface routing's iteration,
// a uniform start record); one of 100 x 80 cells over four days shows the
// same. Every row after the split equals the whole run's.
TEST(GeneratedCatchment, ASplitAtMidnightContinuesTheWholeRun) {
#ifdef KAVRO_CHECKED_BUILD
  GTEST_SKIP() << "three whole runs: the normal build compares them";
#endif
  TempDir whole, split;
  MakeCatchment(whole.path().string(), 100, 80, 4, true);
  const std::string control = WithDoubleGrids(ReadFile(whole / "valley.ini"));
  WriteFile(whole / "valley.ini", control);
  std::filesystem::copy(whole.path(), split.path(), std::filesystem::copy_options::recursive);
  const CommandResult all = RunExample(whole, "valley.ini", 3);
  ASSERT_EQ(all.exitCode, 0) << Tail(all.output);

  const CommandResult second = RunSplit(split, WithModelTime(control, 15, 1, 16, 24),
                                        WithModelTime(ReadingEveryState(control), 17, 1, 18, 24), 3);
  ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
  EXPECT_EQ(second.output.find("WARNING"), std::string::npos) << "a state not read: " << Tail(second.output);
  EXPECT_GT(ExpectRowsContinue(whole.path() / "output", split.path() / "output", {16, 24}, 18), 40u);
}

// The example with every sub-model on an aquifer of coarse gravel (0.1 m/s
// in place of 1e-4), as gravel.ini in dir.
void WriteGravelAquifer(const TempDir& dir) {
  std::filesystem::copy(kSource / "examples/valley", dir.path(), std::filesystem::copy_options::recursive);
  std::string control = ReadFile(dir / "valley.ini");
  for (const char* k : {"kx gw_k_x_1", "ky gw_k_y_1"})
    control = Replaced(control, std::string(k) + " fillcode = 0; readcode = 0; defaultValue = 1e-4;",
                       std::string(k) + " fillcode = 0; readcode = 0; defaultValue = 0.1;");
  WriteFile(dir / "gravel.ini", control);
}

// The same files, byte for byte, at one, two and eight threads as at three.
// An aquifer of coarse gravel (0.1 m/s in place of 1e-4): its columns give
// their neighbours no more than they hold, and the run keeps its balance.
// Without the cut the outlet carried 3,751 mm in the 12 days.
TEST_F(EverySubmodelRuns, ACoarseGravelAquiferKeepsItsWaterBalance) {
  TempDir dir;
  WriteGravelAquifer(dir);
  const CommandResult gravel = RunExample(dir, "gravel.ini", 3);
  ASSERT_EQ(gravel.exitCode, 0) << Tail(gravel.output);
  const std::string& o = gravel.output;
  EXPECT_LE(std::fabs(BalanceFigure(o, "error")), BalanceFigure(o, "(bound"));
  EXPECT_EQ(o.find("WARNING: the water balance"), std::string::npos) << Tail(o);
  // what leaves is what came in and what the hills held above field capacity
  const double in = BalanceFigure(o, "in"), outflow = BalanceFigure(o, "outflow");
  EXPECT_GT(outflow, BalanceFigure(run->result.output, "outflow"));
  EXPECT_LT(outflow, in + 400.0);
}

// The cut of the gravel aquifer's exchange engages in most sub-steps of the
// twelve days (without it the outlet carried 3,751 mm): the same files at one
// and eight threads, every loop forked.
TEST_F(EverySubmodelRuns, ACoarseGravelAquiferGivesTheSameFilesAtOneAndEightThreads) {
  std::map<std::string, std::string> first;
  for (const int threads : {1, 8}) {
    TempDir dir;
    WriteGravelAquifer(dir);
    const CommandResult gravel = RunCommand(
        "KAVRO_PARALLEL_CELLS=1 OMP_NUM_THREADS=" + std::to_string(threads) + " '" + KavroBinary() + "' gravel.ini",
        dir.path().string());
    ASSERT_EQ(gravel.exitCode, 0) << Tail(gravel.output);
    EXPECT_LT(BalanceFigure(gravel.output, "outflow"), BalanceFigure(gravel.output, "in") + 400.0);
    const std::map<std::string, std::string> files = OutputFiles(dir.path() / "output");
    if (first.empty()) {
      first = files;
      EXPECT_GT(first.size(), 50u);
      continue;
    }
    ASSERT_EQ(files.size(), first.size());
    for (const auto& [name, bytes] : first) EXPECT_TRUE(files.at(name) == bytes) << name << " at " << threads << " threads";
  }
}

TEST_F(EverySubmodelRuns, OutputsDoNotDependOnTheNumberOfThreads) {
  ASSERT_EQ(run->result.exitCode, 0) << Tail(run->result.output);
  for (const int threads : {1, 2, 8}) {
    const ValleyRun other(kSource / "examples/valley", threads);
    ASSERT_EQ(other.result.exitCode, 0) << Tail(other.result.output);
    const std::map<std::string, std::string> files = OutputFiles(other.Output()), mine = OutputFiles(run->Output());
    EXPECT_GT(mine.size(), 50u);
    ASSERT_EQ(files.size(), mine.size()) << threads;
    for (const auto& [name, bytes] : mine) EXPECT_TRUE(files.at(name) == bytes) << name << " at " << threads << " threads";
  }
}

}  // namespace
}  // namespace kavro_test::example_run_test
