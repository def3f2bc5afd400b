// The channel routing's water in runs of the example: channels whose flood
// plain has another storage constant, a lake that a run starts again from
// its stored state, an inflow file of discharges below 0, and river beds
// that let the soil draw much of a reach's water. Each run's
// balance closes as tightly as the example's own, with nothing booked as a
// source or a sink that the control file does not send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
#include "support/SplitRuns.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

const std::filesystem::path kSource = KAVRO_SOURCE_DIR;

// The example's own balance error is about 2e-5 mm; ten times that.
constexpr double kExampleError = 2e-4;

std::string CopyValley(const TempDir& dir) {
  std::filesystem::copy(kSource / "examples/valley", dir.path(), std::filesystem::copy_options::recursive);
  return ReadFile(dir / "valley.ini");
}

// Every channel line of the example with other storage constants and a
// bank-full depth of dmax.
std::string WithChannels(std::string s, const std::string& kh, const std::string& kv, const std::string& dmax) {
  for (size_t at; (at = s.find("kh=2 kv=10 bm=5 bf=40 dmax=1 ")) != std::string::npos;)
    s.replace(at, 29, "kh=" + kh + " kv=" + kv + " bm=5 bf=40 dmax=" + dmax + " ");
  return s;
}

// With banks of 0.2 m the floods of the example spill onto the flood plain
// and the share of the plain changes from step to step: its storage, slower
// or faster than the channel's, used to lose the water of the change (2.7 mm
// over the catchment with kh 2 and kv 10) and book it as a sink of the
// routing. Whatever the constants, the channels keep their water.
struct FloodPlain {
  const char* kh;
  const char* kv;
};
constexpr FloodPlain kFloodPlains[] = {{"2", "10"}, {"10", "1"}};

// Each case a whole run of the example, an entry of ctest of its own so that they run side by side.
class RoutingWaterRunFloodPlain : public ::testing::TestWithParam<size_t> {};

TEST_P(RoutingWaterRunFloodPlain, AFloodPlainOfAnotherStorageConstantKeepsTheChannelsWater) {
  const FloodPlain& c = kFloodPlains[GetParam()];
  SCOPED_TRACE(std::string("kh ") + c.kh + ", kv " + c.kv);
  TempDir dir;
  WriteFile(dir / "flood.ini", WithChannels(CopyValley(dir), c.kh, c.kv, "0.2"));
  const CommandResult run = RunExample(dir, "flood.ini", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  EXPECT_EQ(run.output.find("WARNING: the water balance"), std::string::npos) << Tail(run.output);
  EXPECT_EQ(BalanceFigure(run.output, "sources"), 0.0);
  EXPECT_EQ(BalanceFigure(run.output, "sinks"), 0.0);
  EXPECT_LE(std::fabs(BalanceFigure(run.output, "error")), kExampleError);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingWaterRunFloodPlain, ::testing::Range<size_t>(0, std::size(kFloodPlains)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string("kh") + kFloodPlains[info.param].kh + "_kv" + kFloodPlains[info.param].kv;
                         });

// The example with a lake on one cell at its reservoir, run for two days
// as a whole and as two runs of a day, the second started from every state
// the first wrote. The set-up puts the description's V0 on the lake's cells;
// the stored volume has to stand there instead, or the first step gathers
// the difference as water from the soil (2.9 mm over the catchment with the
// example's V0 of 50,000 m3, a balance that ends the run with 5e8 m3). With
// the soil model's own state read (mode 1) the second run continues the
// whole one to the last printed digit; in the other modes that read the
// routing's state the balance closes.
TEST(RoutingWaterRun, ALakeStartedAgainFromItsStoredStateContinuesTheWholeRun) {
  struct Case {
    int readMode;
    const char* volume;
    bool sameRows;
  };
  for (const Case& c : {Case{1, "50000", true}, Case{1, "5e8", true}, Case{3, "50000", false},
                        Case{-1, "50000", false}}) {
    SCOPED_TRACE("storage read mode " + std::to_string(c.readMode) + ", V0 " + c.volume);
    TempDir whole, split;
    const std::string example = WithDoubleGrids(Replaced(CopyValley(whole), "V0 = 50000", std::string("V0 = ") + c.volume));
    CopyValley(split);
    const std::string control = WithLake(whole.path(), example);
    WithLake(split.path(), example);  // its lake grid
    std::string next = ReadingEveryState(control);
    next = Replaced(next, "1                           storage read",
                    std::to_string(c.readMode) + "                           storage read");
    const CommandResult second =
        RunSplit(split, WithModelTime(control, 15, 1, 15, 24), WithModelTime(next, 16, 1, 16, 24), 2);
    ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
    EXPECT_EQ(second.output.find("WARNING: the water balance"), std::string::npos) << Tail(second.output);
    EXPECT_LE(std::fabs(BalanceFigure(second.output, "error")), kExampleError) << Tail(second.output);
    if (!c.sameRows) continue;
    WriteFile(whole / "whole.ini", WithModelTime(control, 15, 1, 16, 24));
    const CommandResult all = RunExample(whole, "whole.ini", 2);
    ASSERT_EQ(all.exitCode, 0) << Tail(all.output);
    EXPECT_GT(ExpectRowsContinue(whole / "output", split / "output", {15, 24}, 16), 40u);
  }
}

// An inflow file of the spring with discharges below 0: such an inflow
// takes water out of the river of its routing sub-basin, each sub-interval
// at most what the river carries there, and the balance books what it took
// as a sink of the routing, exactly (it used to route water of less than
// none through the channel: -330 mm of inflow, an error of -320 mm). The
// river never carries less than none.
struct NegativeInflow {
  const char* name;
  const char* rate;  // m3/s
};
constexpr NegativeInflow kNegativeInflows[] = {{"minus5", "-5"}, {"minus0_05", "-0.05"}};

class RoutingWaterRunInflow : public ::testing::TestWithParam<size_t> {};

TEST_P(RoutingWaterRunInflow, AnInflowBelowZeroTakesAtMostWhatTheRiverCarries) {
  // 12 days over 15.72 km2: the sink with every drop taken [mm over the catchment]
  const auto mm = [](double rate) { return -rate * 12 * 86400.0 / 15.72e6 * 1000.0; };
  const NegativeInflow& c = kNegativeInflows[GetParam()];
  const double atMost = mm(std::stod(c.rate));
  SCOPED_TRACE(std::string("inflow ") + c.rate + " m3/s");
  TempDir dir;
  std::string records = "the spring\nYY MM DD HH Q\n";
  for (int day = 15; day <= 26; ++day)
    for (int hour = 1; hour <= 24; ++hour)
      records += "2021 3 " + std::to_string(day) + " " + std::to_string(hour) + " " + c.rate + "\n";
  WriteFile(dir / "spring.txt", records);
  const std::string control = Replaced(CopyValley(dir), "ZL 1 mode = constant 0.02", "ZL 1 mode = extern spring.txt 3 5");
  WriteFile(dir / "spring.ini", control);
  const CommandResult run = RunExample(dir, "spring.ini", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  const std::string& o = run.output;
  EXPECT_EQ(o.find("WARNING: the water balance"), std::string::npos) << Tail(o);
  EXPECT_LE(std::fabs(BalanceFigure(o, "error")), kExampleError) << Tail(o);
  EXPECT_EQ(BalanceFigure(o, "inflows"), 0.0);
  const double sink = BalanceFigure(o, "sinks");
  EXPECT_LE(sink, atMost + 1e-4);
  EXPECT_GT(sink, 0.5 * std::min(atMost, 20.0)) << Tail(o);
  // the routed discharge of the spring's routing sub-basin (its first column)
  std::istringstream rows(ReadFile(dir / "output/discharge.tab"));
  int values = 0;
  for (std::string line; std::getline(rows, line);) {
    if (line.rfind("2021", 0) != 0) continue;
    std::istringstream cells(line);
    double y = 0, m = 0, d = 0, h = 0, first = 0;
    cells >> y >> m >> d >> h >> first;
    EXPECT_GE(first, 0.0) << line;
    ++values;
  }
  EXPECT_EQ(values, 288);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingWaterRunInflow, ::testing::Range<size_t>(0, std::size(kNegativeInflows)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kNegativeInflows[info.param].name; });

// The soil draws river water by the discharge of the step before, while the
// step's own inflow of the reach may be far less. A bed that lets through
// all a reach gives (kolmation 1e15: 20.96 mm wanted where the inflow held
// 0.069 mm, 1.63 mm made over the run) and layers of 100 m under the rivers
// (0.161 mm made in the recession) each drew more than the routing could
// take. The river gives from its channel what its inflow cannot, the soil
// draws no more than the channel holds, and the river's water is the soil's:
// the balance closes as the example's own, at any thread count.
struct RiverBed {
  const char* name;
  std::vector<std::pair<std::string, std::string>> changes;
  double error;  // about ten times the measured error [mm]
  double drawn;  // the least re-infiltration the run has [mm over the catchment]
};

const std::vector<RiverBed>& RiverBeds() {
  static const std::string kolmation = "kol kolmation fillcode = 0; readcode = 0; defaultValue = ";
  static const std::string layers = "  thickness = 0.05 0.2;";
  static const std::vector<RiverBed> beds = {
      {"a bed letting everything through", {{kolmation + "1e-6", kolmation + "1e15"}}, 2e-4, 1.5},
      {"layers of 100 m", {{layers, "  thickness = 100 100;"}, {layers, "  thickness = 100 100;"}}, 7e-5, 5.0}};
  return beds;
}

class RoutingWaterRunRiverBed : public ::testing::TestWithParam<size_t> {};

TEST_P(RoutingWaterRunRiverBed, TheSoilKeepsNoMoreRiverWaterThanTheRiverGives) {
  const RiverBed& c = RiverBeds()[GetParam()];
  SCOPED_TRACE(c.name);
  TempDir dir;
  std::string control = CopyValley(dir);
  for (const auto& [from, to] : c.changes) control = Replaced(control, from, to);
  WriteFile(dir / "river.ini", control);
  const CommandResult run = RunExample(dir, "river.ini", 4);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  const std::string& o = run.output;
  EXPECT_EQ(o.find("WARNING: the water balance"), std::string::npos) << Tail(o);
  EXPECT_LE(std::fabs(BalanceFigure(o, "error")), c.error) << Tail(o);
  EXPECT_EQ(BalanceFigure(o, "sources"), 0.0);
  EXPECT_EQ(BalanceFigure(o, "sinks"), 0.0);
  double drawn = 0.0;  // the daily means over the catchment, the last column
  for (const auto& [date, values] : RowsOf(dir / "output/soil_gwin.tab")) drawn += std::stod(values.back());
  EXPECT_GT(drawn, c.drawn);
#ifndef KAVRO_CHECKED_BUILD  // a second whole run: the normal build compares them
  // the same draws at another thread count
  const std::string discharge = ReadFile(dir / "output/discharge.tab"), gwin = ReadFile(dir / "output/soil_gwin.tab");
  const CommandResult one = RunExample(dir, "river.ini", 1);
  ASSERT_EQ(one.exitCode, 0) << Tail(one.output);
  EXPECT_EQ(ReadFile(dir / "output/discharge.tab"), discharge);
  EXPECT_EQ(ReadFile(dir / "output/soil_gwin.tab"), gwin);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingWaterRunRiverBed, ::testing::Range<size_t>(0, RiverBeds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = RiverBeds()[info.param].name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

// What the soil may draw is what the channels hold, which the storage file
// keeps: under layers of 100 m, where that binds in most steps, a run started
// again in the middle of the first day continues the whole run.
TEST(RoutingWaterRun, ARunStartedAgainDrawsAsTheWholeRun) {
  const auto control = [](const TempDir& dir) {
    const std::string layers = "  thickness = 0.05 0.2;", deep = "  thickness = 100 100;";
    return WithDoubleGrids(Replaced(Replaced(CopyValley(dir), layers, deep), layers, deep));
  };
  TempDir whole, split;
  const std::string text = control(whole);
  control(split);
  const CommandResult second =
      RunSplit(split, WithModelTime(text, 15, 1, 15, 12), WithModelTime(ReadingEveryState(text), 15, 13, 16, 24), 2);
  ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
  EXPECT_LE(std::fabs(BalanceFigure(second.output, "error")), kExampleError) << Tail(second.output);
  WriteFile(whole / "whole.ini", WithModelTime(text, 15, 1, 16, 24));
  const CommandResult all = RunExample(whole, "whole.ini", 2);
  ASSERT_EQ(all.exitCode, 0) << Tail(all.output);
  EXPECT_GT(ExpectRowsContinue(whole / "output", split / "output", {15, 12}, 16), 40u);
}

}  // namespace
}  // namespace kavro_test
