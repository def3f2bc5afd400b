// The routing model's step on a small network: continuity at steady state,
// irrigation and re-infiltration withdrawals, river records, statistics,
// observed discharge with goodness-of-fit sums, and the network start.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>

#include "io/routstatistic.h"
#include "routing/RoutingRig.h"
#include "routing/RoutingUnits.h"

using routing_test::ChannelValuesText;
using routing_test::RoutingHead;
using routing_test::RoutingRig;
using routing_test::Subbasins;

namespace routing_step_test {

namespace {

const Subbasins& kSix = routing_test::kSixSubbasins;
constexpr double kTotalArea = 140.0;

std::string Network(const std::string& head = RoutingHead(), const std::string& inflow = "mode = constant 2.5") {
  return head + "TG 103 (middle) A=60 F=1\n" +                                                         //
         "OL 101" + ChannelValuesText() + "\n" +                                                       //
         "OL 102" + ChannelValuesText(3, 12, 6, 40, 1.2, 28, 12, 0.002, 8000, 20) + "\n" +             //
         "TG 106 (outlet) A=140 F=1\n" +                                                               //
         "OL 103" + ChannelValuesText(4, 20, 10, 80, 1.5, 32, 15, 0.0008, 12000, 60) + "\n" +          //
         "SUMTRIB 104&105" + ChannelValuesText(2, 10, 8, 50, 1, 30, 15, 0.001, 6000, 40) + "\n" +      //
         "ZL 1 " + inflow + ChannelValuesText(2, 10, 3, 20, 1, 30, 15, 0.001, 3000, 12) + "\n";         //
}

// Runoff depth of sub-basin i (mm per hour) in step t, with one tracer.
double Runoff(int32_t i, int32_t t) { return 0.05 * i * (1.0 + 0.4 * std::sin(0.3 * t + i)); }

struct RoutingRun {
  RoutingRig rig;
  TracerSubbasinTable runoff;
  std::unique_ptr<abflussmodellklasse> model;
  int32_t code = -1;

  explicit RoutingRun(const std::string& control, int32_t tracers = 1, const std::string& unit = "0")
      : rig(kSix, tracers) {
    model = rig.Build(control, &code, unit);
    runoff.Resize(tracers, 6);
  }
  void SetRunoff(const std::function<double(int32_t)>& water, const std::function<double(int32_t)>& tracer = nullptr) {
    for (int32_t i = 1; i <= 6; ++i) {
      runoff[0][i] = water(i);
      for (int32_t k = 1; k <= runoff.TracerCount(); ++k) runoff[k][i] = tracer ? tracer(i) : 0.0;
    }
  }
  void Start() {
    ASSERT_EQ(code, 0) << rig.Console();
    model->SetTotalRunoff(&runoff);
    model->InitLakes(false);
    model->InitialiseNetwork();
    model->SetInitialised(1);
  }
  static StepDate Date(int32_t t) { return StepDate{2001, 1, 1 + t / 24, t % 24}; }
  double Routed(int32_t index, int32_t k = 0) { return model->Tables().Q(k)[index]; }
};

std::vector<std::string> Lines(const std::string& text) { return kavro_test::SplitLines(text); }

}  // namespace

TEST(RoutingStep, SteadyNetworkDeliversItsInput) {
  RoutingRun run(Network(RoutingHead(1, "1 1000 20 4", 60, "0", 0, 2001)), 1, "1   m3/s");
  run.SetRunoff([](int32_t i) { return 0.1 * i; }, [](int32_t i) { return 1.0 + i; });
  run.Start();
  // long enough for the slowest storage (flood plains of 20 steps)
  constexpr int32_t kSteps = 800;
  for (int32_t t = 0; t < kSteps; ++t) run.model->RunStep(RoutingRun::Date(t));

  // continuity: every sub-basin's runoff over its area plus the inflow's volume
  double water = 0.0, substance = 0.0;
  for (int32_t i = 1; i <= 6; ++i) {
    water += kSix[static_cast<size_t>(i - 1)].second * 0.1 * i;
    substance += kSix[static_cast<size_t>(i - 1)].second * 0.1 * i * (1.0 + i);
  }
  const double inflow = 2.5 * 0.06 * 60.0;  // m3/s for an hour as mm over 1 km2
  EXPECT_NEAR(run.Routed(6), (water + inflow) / kTotalArea, 1e-10 * water / kTotalArea);
  EXPECT_NEAR(run.Routed(6, 1), substance / (water + inflow), 1e-10 * substance / water);
  EXPECT_NEAR(run.Routed(3), (10 * 0.1 + 20 * 0.2 + 30 * 0.3) / 60.0, 1e-12);

  // the statistic in m3/s
  run.model->FlushOutputs();
  const std::vector<std::string> lines = Lines(kavro_test::ReadFile(run.rig.dir / "qstat.txt"));
  ASSERT_EQ(lines.size(), 3u + kSteps);
  std::istringstream last(lines.back());
  int32_t yy, mm, dd, hh;
  double columns[6];
  last >> yy >> mm >> dd >> hh;
  for (double& c : columns) last >> c;
  EXPECT_NEAR(columns[5], (water + inflow) / 3.6, 1e-4);
  EXPECT_NEAR(columns[2], (10 * 0.1 + 20 * 0.2 + 30 * 0.3) / 3.6, 1e-4);
}

TEST(RoutingStep, InitialisationPassesFollowTheTravelTimes) {
  {
    RoutingRun run(Network());
    run.SetRunoff([](int32_t i) { return 0.1 * i; });
    run.Start();
    const std::string console = run.rig.Console();
    EXPECT_NE(console.find("checking connection of internal inflows and abstractions"), std::string::npos);
    const size_t line = console.find("routing the initialization discharges (");
    ASSERT_NE(line, std::string::npos) << console;
    // the sum over the routing sub-basins of their slowest channels, in steps
    double hours = 0.0;
    for (int32_t d = 1; d <= 2; ++d) {
      double longest = 0.0;
      for (int32_t i = 1; i <= run.model->Routing(d).ChannelCount(); ++i)
        longest = std::max(longest, std::floor(run.model->Routing(d).Channel(i).table.t[1]));
      hours += longest;
    }
    const int32_t passes = std::max(1, static_cast<int32_t>(std::ceil(hours)));
    EXPECT_EQ(console.find("routing the initialization discharges (" + std::to_string(passes) + " times)"), line)
        << console.substr(line, 60);
    EXPECT_GE(run.model->InitialisationPasses(), 1);
    EXPECT_LE(run.model->InitialisationPasses(), passes);
  }
  {
    // state taken from a storage file: no passes
    RoutingRun run(Network());
    run.SetRunoff([](int32_t i) { return 0.1 * i; });
    run.rig.setup.storageReadMode = 1;
    run.model = run.rig.Build(Network(), &run.code);
    run.Start();
    EXPECT_EQ(run.model->ReadGridsFlag(), 1);
    EXPECT_EQ(run.rig.Console().find("routing the initialization discharges"), std::string::npos);
    EXPECT_EQ(run.model->InitialisationPasses(), 0);
  }
}

TEST(RoutingStep, WithdrawalsTakeNoMoreThanTheWaterThere) {
  RoutingRun run(Network());
  run.SetRunoff([](int32_t i) { return 0.1 * i; });
  run.Start();
  std::vector<ZoneRecord> demand(7);
  for (int32_t i = 1; i <= 6; ++i) demand[static_cast<size_t>(i)].areaShare = kSix[static_cast<size_t>(i - 1)].second / kTotalArea;
  std::vector<RiverExchangeRecord> river(7);
  run.model->SetIrrigationDemand(demand.data());
  run.model->SetRiverExchange(river.data());
  // records of the channel inputs
  EXPECT_EQ(river[1].reach, 1);
  EXPECT_EQ(river[1].routingSubbasin, 1);
  EXPECT_EQ(river[4].routingSubbasin, 2);
  EXPECT_EQ(river[5].reach, 2);
  EXPECT_DOUBLE_EQ(river[3].area, 60.0);
  EXPECT_DOUBLE_EQ(river[3].flowm3s, DepthToRate(river[3].flow_mm[0], 60.0, 60.0));
  EXPECT_GT(river[3].speed, 0.0);
  EXPECT_EQ(river[6].reach, 0);  // the outlet feeds no channel

  for (int32_t t = 0; t < 6; ++t) {
    // far more irrigation demand and re-infiltration than the rivers carry
    demand[1].cellCount = 50.0;
    demand[1].weightSum2 = 1.0;
    demand[3].cellCount = 2.0;  // a routing sub-basin: unmet demand goes downstream
    demand[3].weightSum2 = 1.0;
    river[2].drawn = 1000.0;  // m3/s
    run.model->RunStep(RoutingRun::Date(t));
    for (int32_t i = 1; i <= 6; ++i) EXPECT_GE(run.Routed(i), 0.0) << i;
    EXPECT_EQ(river[2].drawn, 0.0);
  }
  const TracerSubbasinTable& offered = *run.model->GetMaxIrrig();
  // the tributary's water before the withdrawal, at most what its channel holds: a demand far above drained it
  EXPECT_EQ(offered[0][1], 0.0);
  // the outlet offers its own water and the unmet demand of the middle one
  const double outlet = run.Routed(6);
  EXPECT_GT(offered[0][6], 2.0 * (30.0 / kTotalArea) / (40.0 / kTotalArea) - 1e-12);
  EXPECT_GT(outlet, 0.0);
  // without water left in sub-basin 102 its channel dries out gradually, never below 0
  EXPECT_GE(river[2].flow_mm[0], 0.0);
}

// Irrigation applies, at the start of a step, what the rivers offered at the
// end of the step before; the routing takes it at the end of the step, from a
// flow that may have fallen since. Whatever it takes is what was applied: a
// headwater into its channel, a group of two, and the outlet at its own
// outlet, each asking all it was offered while the runoff rises and falls.
TEST(RoutingStep, IrrigationGetsWhatTheRiversOfferedTheStepBefore) {
  RoutingRun run(Network());
  run.SetRunoff([](int32_t i) { return Runoff(i, 0); });
  run.Start();
  std::vector<ZoneRecord> demand(7);
  for (int32_t i = 1; i <= 6; ++i) demand[static_cast<size_t>(i)].areaShare = kSix[static_cast<size_t>(i - 1)].second / kTotalArea;
  run.model->SetIrrigationDemand(demand.data());
  const TracerSubbasinTable& offered = *run.model->GetMaxIrrig();
  int32_t short_ = 0;
  for (int32_t t = 0; t < 48; ++t) {
    run.SetRunoff([t](int32_t i) { return Runoff(i, t); });
    double applied = 0.0;  // [m3]
    for (const int32_t x : {1, 4, 6}) {
      ZoneRecord& row = demand[static_cast<size_t>(x)];
      row.cellCount = offered[0][x];
      row.weightSum2 = 1.0;
      applied += offered[0][x] * kSix[static_cast<size_t>(x - 1)].second * 1000.0;
    }
    const double before = run.Routed(6);
    run.model->RunStep(RoutingRun::Date(t));
    double taken = 0.0;
    for (int32_t d = 1; d <= run.model->RoutingCount(); ++d) taken += run.model->Routing(d).WaterOfStep().irrigated;
    EXPECT_NEAR(taken, applied, 1e-9 * applied + 1e-9) << "step " << t;
    for (int32_t i = 1; i <= 6; ++i) EXPECT_GE(run.Routed(i), 0.0) << i;
    short_ += run.Routed(6) < before ? 1 : 0;
  }
  EXPECT_GT(short_, 5);  // the outlet's flow fell below the step before's, often
}

TEST(RoutingStep, StepsWithoutADateLeaveIrrigationAndRecordsAlone) {
  RoutingRun run(Network());
  run.SetRunoff([](int32_t i) { return 0.1 * i; });
  run.Start();
  std::vector<ZoneRecord> demand(7);
  for (ZoneRecord& row : demand) row.areaShare = 0.1, row.cellCount = 1.0;
  std::vector<RiverExchangeRecord> river(7);
  run.model->SetIrrigationDemand(demand.data());
  run.model->SetRiverExchange(river.data());
  river[1].drawn = 3.0;
  const RiverExchangeRecord before = river[1];
  run.model->Routing(1).RouteStep(StepDate{});
  EXPECT_EQ(river[1].drawn, 3.0);
  EXPECT_EQ(river[1].flow_mm[0], before.flow_mm[0]);
  for (int32_t i = 0; i <= 6; ++i) EXPECT_EQ((*run.model->GetMaxIrrig())[0][i], 0.0);
}

TEST(RoutingStep, DryGroupsCarryNoSubstance) {
  RoutingRun run(Network(), 2);
  run.SetRunoff([](int32_t i) { return i == 4 || i == 5 ? 0.0 : 0.1; }, [](int32_t) { return 3.0; });
  run.Start();
  for (int32_t t = 0; t < 3; ++t) run.model->RunStep(RoutingRun::Date(t));
  for (int32_t k = 0; k <= 2; ++k)
    for (int32_t i = 1; i <= 6; ++i) EXPECT_TRUE(std::isfinite(run.Routed(i, k))) << k << " " << i;
  EXPECT_EQ(run.model->Tables().Sub(1, 4)[1], 0.0);
}

TEST(RoutingStep, TracerDecayFactorsFollowTheHalfLife) {
  RoutingRig rig(kSix, 2);
  rig.tracers[1].radioactive = 1;
  rig.tracers[1].half_time = 2.0;  // days
  rig.tracers[2].radioactive = 1;
  rig.tracers[2].half_time = 0.0;
  rig.tracers[1].statcode = 2001;
  int32_t code = -1;
  auto model = rig.Build(Network(), &code);
  ASSERT_EQ(code, 0) << rig.Console();
  // hourly steps in four sub-intervals: 48 steps or 192 sub-intervals halve it
  EXPECT_NEAR(std::pow(model->TracerRecords()[1].decayFactor, 48), 0.5, 1e-9);
  EXPECT_NEAR(std::pow(model->SubintervalDecay(1), 192), 0.5, 1e-9);
  EXPECT_EQ(model->TracerRecords()[2].decayFactor, 0.0);
  EXPECT_EQ(model->SubintervalDecay(2), 0.0);
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "tr1routi.txt"));
}

TEST(RoutingStep, ObservedDischargeShiftedByKStepsFitsAtOneShiftOnly) {
  constexpr int32_t kSteps = 60;
  // the routed series without observations
  std::vector<double> routed;
  {
    RoutingRun run(Network());
    run.SetRunoff([](int32_t i) { return Runoff(i, 0); });
    run.Start();
    for (int32_t t = 0; t < kSteps; ++t) {
      run.SetRunoff([t](int32_t i) { return Runoff(i, t); });
      run.model->RunStep(RoutingRun::Date(t));
      routed.push_back(run.Routed(6));
    }
  }
  // k > 0: the file holds the discharge k steps later; k < 0 the one |k|
  // steps earlier and ends before the run, so its last rows lie past the end
  for (const int32_t k : {2, -3}) {
    SCOPED_TRACE(k);
    RoutingRun run(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 2", 10)));
    std::ostringstream file;
    file << std::setprecision(17) << "observed discharge\nYY MM DD HH other outlet\n";
    const int32_t records = k > 0 ? kSteps : kSteps - 8;
    for (int32_t t = 0; t < records; ++t) {
      const int32_t source = t + k;
      const StepDate d = RoutingRun::Date(t);
      file << d.year << " " << d.month << " " << d.day << " " << d.hour << " 1.0 "
           << (source >= 0 && source < kSteps ? routed[static_cast<size_t>(source)] : -9999.0) << "\n";
    }
    kavro_test::WriteFile(run.rig.dir / "observed.txt", file.str());
    run.model = run.rig.Build(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 2", 10)), &run.code);
    run.SetRunoff([](int32_t i) { return Runoff(i, 0); });
    run.Start();
    for (int32_t t = 0; t < kSteps; ++t) {
      run.SetRunoff([t](int32_t i) { return Runoff(i, t); });
      run.model->RunStep(RoutingRun::Date(t));
      ASSERT_NEAR(run.Routed(6), routed[static_cast<size_t>(t)], 1e-15);
    }
    int32_t fits = 0;
    for (int32_t r = 0; r < abflussmodellklasse::kShifts; ++r) {
      const double r2 = routstatistic::RSquare(run.model->LinearFitSums(r).data() + 6 * 6);
      if (std::fabs(r2 - 1.0) <= 1e-12) {
        ++fits;
        EXPECT_EQ(r, 10 - k);  // row 10 + m holds the record m steps ahead
      } else {
        EXPECT_LT(r2, 0.9999) << r;
      }
    }
    EXPECT_EQ(fits, 1);
    // no pairs for sub-basins without an observed column
    EXPECT_EQ(run.model->LinearFitSums(10)[6 * 3], 0.0);
  }
}

// A file without a record at the start date, whether it ends before it,
// begins after it or leaves it out, is never paired: one WARNING at the
// set-up names the file, its first and last record and the start date, and
// each step still says that its date is not found.
TEST(RoutingStep, ObservedFileWithoutTheStartDateIsNeverPaired) {
  struct Case {
    const char* what;
    std::string records;
    std::string first, last;
    std::string end;  // the last record as the step entries give it
  };
  const Case cases[] = {
      {"ends before the start", "2000 12 31 22 1.0\n2000 12 31 23 2.0\n", "YYYY=2000, MM=12, DD=31, HH=22",
       "YYYY=2000, MM=12, DD=31, HH=23", "31.12.2000, 23h"},
      {"begins after the start", "2001 1 1 1 1.0\n2001 1 1 2 2.0\n2001 1 1 3 2.0\n", "YYYY=2001, MM=1, DD=1, HH=1",
       "YYYY=2001, MM=1, DD=1, HH=3", "1.1.2001, 3h"},
      {"leaves the start out", "2000 12 31 23 1.0\n2001 1 1 1 2.0\n", "YYYY=2000, MM=12, DD=31, HH=23",
       "YYYY=2001, MM=1, DD=1, HH=1", "1.1.2001, 1h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutingRun run(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 1")));
    kavro_test::WriteFile(run.rig.dir / "observed.txt", c.records);
    run.model = run.rig.Build(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 1")), &run.code);
    run.SetRunoff([](int32_t i) { return 0.1 * i; });
    run.Start();
    EXPECT_GT(run.model->ObservedEndCount(), 9);
    for (int32_t t = 0; t < 3; ++t) run.model->RunStep(RoutingRun::Date(t));
    for (int32_t r = 0; r < abflussmodellklasse::kShifts; ++r) EXPECT_EQ(run.model->LinearFitSums(r)[6 * 6], 0.0);
    const std::string console = run.rig.Console();
    const std::string warning = "the observed discharge file observed.txt holds no record of the start date "
                                "YYYY=2001, MM=1, DD=1, HH=0 of the run (its records run from " +
                                c.first + " to " + c.last +
                                "): the routed discharge is compared with none of them, and no goodness of fit is "
                                "computed";
    const size_t at = console.find(warning);
    EXPECT_NE(at, std::string::npos) << console;
    EXPECT_EQ(console.find(warning, at + 1), std::string::npos);
    const std::string step = "observed runoff: actual date 1.1.2001 2h not found (end of discharge file at " + c.end;
    EXPECT_NE(console.find(step + ")"), std::string::npos) << console;
  }
  // a file holding the start date says nothing of it
  RoutingRun run(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 1")));
  kavro_test::WriteFile(run.rig.dir / "observed.txt", "2000 12 31 23 1.0\n2001 1 1 0 2.0\n");
  run.model = run.rig.Build(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 1")), &run.code);
  ASSERT_EQ(run.code, 0) << run.rig.Console();
  EXPECT_EQ(run.rig.Console().find("holds no record of the start date"), std::string::npos);
}

// The window pairs one observed record with each step: a record that cannot
// be read, or is not the step after the one before, would pair every later
// observation with the routed discharge of another step, or end them early
// without a word. Header: one line, so the record of hour h stands in row h + 2.
TEST(RoutingStep, ObservedRecordsThatCannotFollowTheStepsStopTheRun) {
  struct Case {
    const char* what;
    std::string records;
    int32_t steps;  // run before the failure (-1: the set-up fails)
    std::string message;
  };
  const Case cases[] = {
      {"unreadable before the start", "2000 12 31 23 1.0\n2000 12 31 x 2.0\n2001 1 1 0 2.0\n", -1,
       "error analysing or reading observed.txt at row "},
      {"unreadable after the start", "2001 1 1 0 1.0\n2001 1 1 x 2.0\n2001 1 1 2 2.0\n", -1,
       "error analysing or reading observed.txt, line 3: the record is no date of four whole numbers"},
      {"back in time", "2001 1 1 0 1.0\n2001 1 1 1 1.0\n2001 1 1 0 1.0\n", -1,
       "error analysing or reading observed.txt, line 4: the date 2001 1 1 0 does not follow 2001 1 1 1"},
      {"a record left out in the window", "2001 1 1 0 1.0\n2001 1 1 1 1.0\n2001 1 1 2 1.0\n2001 1 1 4 1.0\n", -1,
       "error analysing or reading observed.txt at row 5: found YYYY=2001, MM=1, DD=1, HH=4, expected YYYY=2001, "
       "MM=1, DD=1, HH=3 (the model's time step of 1 h after YYYY=2001, MM=1, DD=1, HH=2 in row 4)"},
      // one record a step of the routing: the step is not the file's own
      {"every other hour in an hourly routing", "2001 1 1 0 1.0\n2001 1 1 2 1.0\n2001 1 1 4 1.0\n", -1,
       "error analysing or reading observed.txt at row 3: found YYYY=2001, MM=1, DD=1, HH=2, expected YYYY=2001, "
       "MM=1, DD=1, HH=1 (the model's time step of 1 h after YYYY=2001, MM=1, DD=1, HH=0 in row 2)"},
      // the window reaches eleven records ahead: hour 14 comes in the second step
      {"a record left out later", [] {
         std::string text;
         for (int h = 0; h < 30; ++h)
           if (h != 13) text += "2001 1 1 " + std::to_string(h) + " 1.0\n";
         return text;
       }(), 1,
       "error analysing or reading observed.txt at row 15: found YYYY=2001, MM=1, DD=1, HH=14, expected YYYY=2001, "
       "MM=1, DD=1, HH=13 (the model's time step of 1 h after YYYY=2001, MM=1, DD=1, HH=12 in row 14)"},
  };
  for (const Case& c : cases) {
    RoutingRun run(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 1")));
    kavro_test::WriteFile(run.rig.dir / "observed.txt", "YY MM DD HH Q\n" + c.records);
    run.model = run.rig.Build(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 1")), &run.code);
    if (c.steps < 0) {
      EXPECT_EQ(run.code, abflussmodellklasse::kObservedUnreadable) << c.what;
    } else {
      ASSERT_EQ(run.code, 0) << c.what << run.rig.Console();
      run.SetRunoff([](int32_t i) { return 0.1 * i; });
      run.Start();
      for (int32_t t = 0; t < c.steps; ++t) run.model->RunStep(RoutingRun::Date(t));
      EXPECT_EQ(kavro_test::CodeOf([&] { run.model->RunStep(RoutingRun::Date(c.steps)); }),
                abflussmodellklasse::kObservedUnreadable)
          << c.what;
    }
    EXPECT_NE(run.rig.Console().find(c.message), std::string::npos) << c.what << "\n" << run.rig.Console();
  }
}

TEST(RoutingStep, InitialisationStopsOnceTheNetworkIsSteady) {
  // one routing sub-basin fed by slow channels of non-routed tributaries: the
  // flat start is already steady, the passes beyond change nothing
  RoutingRig rig({{1, 10}, {2, 20}, {3, 30}});
  int32_t code = -1;
  const std::string slow = ChannelValuesText(3, 10, 5, 40, 1, 30, 15, 0.001, 60000, 10);
  auto model = rig.Build(RoutingHead() + "TG 3 A=60 F=1\nOL 1" + slow + "\nOL 2" + slow + "\n", &code);
  ASSERT_EQ(code, 0) << rig.Console();
  TracerSubbasinTable runoff;
  runoff.Resize(0, 3);
  for (int32_t i = 1; i <= 3; ++i) runoff[0][i] = 0.1 * i;
  model->SetTotalRunoff(&runoff);
  model->InitialiseNetwork();
  const std::string console = rig.Console();
  EXPECT_NE(console.find(" (steady after " + std::to_string(model->InitialisationPasses()) + ")"), std::string::npos)
      << console;
  EXPECT_LT(model->InitialisationPasses(), 10);
  model->RunStep(StepDate{2001, 1, 1, 0});
  EXPECT_NEAR(model->Tables().Q(0)[3], (10 * 0.1 + 20 * 0.2 + 30 * 0.3) / 60.0, 1e-15);
}

TEST(RoutingStep, ReleaseWritesStateAndFitTablesOnlyOnceInitialised) {
  for (const bool initialised : {true, false}) {
    RoutingRun run(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 1", 0, 2001)));
    kavro_test::WriteFile(run.rig.dir / "observed.txt", "2001 1 1 0 0.5\n2001 1 1 1 0.6\n2001 1 1 2 0.7\n");
    run.rig.tracers[1].statcode = 2001;
    run.model = run.rig.Build(Network(RoutingHead(1, "1 1000 20 4", 60, "1\n106 1", 0, 2001)), &run.code);
    run.SetRunoff([](int32_t i) { return 0.1 * i; }, [](int32_t) { return 2.0; });
    run.Start();
    if (!initialised) run.model->SetInitialised(0);
    for (int32_t t = 0; t < 3; ++t) run.model->RunStep(RoutingRun::Date(t));
    run.model->FlushOutputs();
    EXPECT_EQ(Lines(kavro_test::ReadFile(run.rig.dir / "qstat.txt")).size(), 6u);
    run.model->Release();
    const std::string statistic = kavro_test::ReadFile(run.rig.dir / "qstat.txt");
    EXPECT_EQ(statistic.find("lin. R-square") != std::string::npos, initialised);
    EXPECT_EQ(std::filesystem::exists(run.rig.dir / "storage.ftz"), initialised);
    EXPECT_EQ(Lines(kavro_test::ReadFile(run.rig.dir / "tr1routi.txt")).size(), 3u + 3u);
  }
}

// The runoff is taken sub-basin by sub-basin for every tracer each step: a
// table smaller than the routing's own count ends the set-up, naming both
// counts; one as large or larger is taken, and a step reads its first six.
TEST(RoutingStep, ARunoffTableOfFewerSubbasinsOrTracersEndsTheSetUp) {
  struct Case {
    int32_t tracers, subbasins, code;
    const char* names;
  };
  const Case cases[] = {
      {1, 5, 43, "holds 5 sub-basins, but the channel routing counts 6 sub-basins of zonegrid_soilmodel"},
      {0, 6, 43, "holds 6 sub-basins and 0 tracers (the run has 1), but the channel routing counts 6"},
      {1, 6, 0, nullptr},
      {2, 8, 0, nullptr},
  };
  for (const Case& c : cases) {
    RoutingRun run(Network(), 1);
    ASSERT_EQ(run.code, 0) << run.rig.Console();
    TracerSubbasinTable runoff;
    runoff.Resize(c.tracers, c.subbasins);
    for (int32_t i = 1; i <= c.subbasins; ++i) runoff[0][i] = 0.1 * i;
    EXPECT_EQ(kavro_test::CodeOf([&] { run.model->SetTotalRunoff(&runoff); }), c.code) << c.subbasins;
    if (c.code != 0) {
      const std::string console = run.rig.Console();
      EXPECT_NE(console.find(std::string("the total runoff handed to the channel routing (routing_model) ") + c.names),
                std::string::npos)
          << console;
      EXPECT_NE(console.find("surface routing (SurfaceRoutingModel)"), std::string::npos) << console;
      continue;
    }
    run.model->InitLakes(false);
    run.model->InitialiseNetwork();
    run.model->RunStep(RoutingRun::Date(0));
    EXPECT_NEAR(run.Routed(1), 0.1, 1e-12);
  }
}

}  // namespace routing_step_test
