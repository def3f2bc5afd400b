#include <gtest/gtest.h>

#include <functional>

#include "LanduseTestTables.h"
#include "tables/LanduseParameterSeries.h"

namespace {

using kavro_test::Block;
using kavro_test::CodeOf;
using kavro_test::BlockKeys;
using kavro_test::CellState;
using kavro_test::kOldFormatLine;
using kavro_test::TableText;
using S = LanduseSeries;

const std::string kPhenologyKeys =
    "  F* = 100; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200;\n";
const std::string kChillDayKeys =
    "  DP4_t0_dorm = 280; DP4_t1_dorm = 20; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 300; DP4_Par_b = -20;\n"
    "  DP4_T_xylstop = 8; DP4_t_xs1 = 200; DP4_SPSLF = 4;\n";

// Fix points 1 100 (start) 30-days-after 366: a start placed by the cell.
BlockKeys DynamicKeys(const std::string& more) {
  BlockKeys k;
  k.julDays = "1 100 -1 30 366";
  k.lai = "1 2 3 4 5";
  k.rsc = "10 20 30 40 50";
  k.albedo = k.z0 = "0.2 0.2 0.2 0.2 0.2";
  k.vcf = k.rootDepth = "0.5 0.5 0.5 0.5 0.5";
  k.altDep = "0 0 0 0 0";
  k.more = kPhenologyKeys + more;
  return k;
}

}  // namespace

TEST(LanduseParameterSeries, DayOfYearFollowsTheGregorianCalendarOfEachYear) {
  struct Case {
    int64_t day, month, year;
    int32_t expected;
  } cases[] = {
      {1, 3, 2000, 61},    {31, 12, 2000, 366}, {1, 3, 1996, 61},    {31, 12, 1996, 366}, {1, 3, 1900, 60},
      {31, 12, 1900, 365}, {1, 3, 2100, 60},    {31, 12, 2100, 365}, {29, 2, 2000, 60},   {31, 12, 2001, 365},
      {32, 12, 2001, 366}, {0, 1, 2001, 0},     {5, 0, 2001, 5},     {5, 13, 2001, 339},  // beyond December: the months
                                                                                          // up to November count
  };
  for (const Case& c : cases)
    EXPECT_EQ(LanduseParameterSeries::GetJulianDay(StepDate{c.year, c.month, c.day, 0}), c.expected)
        << c.day << "." << c.month << "." << c.year;
  EXPECT_EQ(CodeOf([] { LanduseParameterSeries::GetJulianDay(StepDate{2001, 12, 40, 0}); }), 150);
  EXPECT_EQ(CodeOf([] { LanduseParameterSeries::GetJulianDay(StepDate{2000, 12, 33, 0}); }), 150);
  EXPECT_EQ(CodeOf([] { LanduseParameterSeries::GetJulianDay(StepDate{2001, 1, -1, 0}); }), 150);
}

// Fix points 30 120 240 330 with LAI 1 5 3 2; element 0 (= 2) sits at 330 - 366.
TEST(LanduseParameterSeries, InterpolatesBetweenShiftedFixPointsAndAcrossTheYear) {
  struct Case {
    const char* altDep;
    double altitude;
    int32_t day;
    double expected;
  } cases[] = {
      {"0 0 0 0", 400, 120, 5.0},         // at a fix point
      {"0 0 0 0", 400, 180, 4.0},         // half way to the next
      {"0 0 0 0", 400, 10, 86.0 / 66},    // before the first: from the last of the year before
      {"0 0 0 0", 400, 350, 112.0 / 66},  // after the last: wraps into the next year
      {"0 0 0 0", 400, 365, 97.0 / 66},
      {"0 0 0 0", 400, 366, 96.0 / 66},
      {"0 0 0 0", 400, 1, 95.0 / 66},           // 31 December and 1 January join without a step
      {"0.01 0.01 0.01 0.01", 400, 120, 5.0},   // no shift at 400 m
      {"0.01 0.01 0.01 0.01", 1400, 130, 5.0},  // +10 days at 1400 m
      {"0.01 0.01 0.01 0.01", 1400, 190, 4.0},
      {"0.01 0.01 0.01 0.01", 1400, 350, 132.0 / 76},  // the wrap keeps the last day unshifted
      {"-0.01 -0.01 -0.01 -0.01", 1400, 110, 5.0},     // -10 days
      {"-0.01 -0.01 -0.01 -0.01", 1400, 20, 1.0},
      {"0.015 0.015 0.015 0.015", 500, 121, 5.0},  // 1.5 days: truncated toward zero
      {"0.015 0.015 0.015 0.015", 300, 119, 5.0},  // -1.5 days
  };
  for (const Case& c : cases) {
    BlockKeys keys;
    keys.altDep = c.altDep;
    TableText t({Block(1, "VariableDayCount", keys)});
    ASSERT_EQ(t.code, 0) << t.Log();
    const LanduseParameterSeries s(t[1]);
    EXPECT_NEAR(s.GetLeafAreaIndexAtJulianDay(nullptr, c.day, 1, 1, 1, c.altitude), c.expected, 1e-12)
        << c.altDep << " at " << c.altitude << " m, day " << c.day;
    // only fix points that stay put give every cell the same value
    EXPECT_EQ(s.SameAtEveryCell(), std::string(c.altDep) == "0 0 0 0") << c.altDep;
  }
  // the date form: 30 April is day 120 in a common year, 29 April in a leap year
  BlockKeys keys;
  TableText t({Block(1, "VariableDayCount", keys)});
  const LanduseParameterSeries s(t[1]);
  EXPECT_DOUBLE_EQ(s.GetLeafAreaIndex(nullptr, StepDate{2001, 4, 30, 0}, 1, 400, 1, 1), 5.0);
  EXPECT_DOUBLE_EQ(s.GetLeafAreaIndex(nullptr, StepDate{2000, 4, 29, 0}, 1, 400, 1, 1), 5.0);
}

TEST(LanduseParameterSeries, TwoFixPointsOnOneDayGiveTheEarlierValue) {
  BlockKeys keys;
  keys.julDays = "1 100 100 366";
  TableText t({Block(1, "VariableDayCount", keys)});
  ASSERT_EQ(t.code, 0) << t.Log();
  const LanduseParameterSeries s(t[1]);
  EXPECT_DOUBLE_EQ(s.GetLeafAreaIndexAtJulianDay(nullptr, 100, 1, 1, 1, 400), 5.0);
  EXPECT_NEAR(s.GetLeafAreaIndexAtJulianDay(nullptr, 101, 1, 1, 1, 400), 3.0 - 1.0 / 266, 1e-12);
}

TEST(LanduseParameterSeries, ShiftOutsideTheYearFailsWithTheFirstFixPoint) {
  struct Case {
    const char* altDep;
    int code;
    const char* entry;
  } cases[] = {
      {"0 0 0 0.07", 152, "Julian day of 367 for fix point 4 (JD should be between 1 and 366)"},
      {"-0.07 0 0 0.07", 152, "Julian day of -2 for fix point 1 (JD"},
      {"-0.05 0 0 0", 0, nullptr},  // day 0 passes
      {"-0.06 0 0 0", 0, nullptr},  // day -1 passes
  };
  for (const Case& c : cases) {
    BlockKeys keys;
    keys.julDays = "5 100 200 360";
    keys.altDep = c.altDep;
    TableText t({Block(7, "VariableDayCount", keys)});
    ASSERT_EQ(t.code, 0) << t.Log();
    const LanduseParameterSeries s(t[1]);
    DiagnosticsLog& log = *t.model.log;
    EXPECT_EQ(CodeOf([&] { s.GetLeafAreaIndexAtJulianDay(&log, 100, 1, 3, 4, 500); }), c.code) << c.altDep;
    LanduseParameterSeries::Position p;
    EXPECT_EQ(s.TryLocate(100, 1, 3, 4, 500, p), c.code == 0) << c.altDep;
    if (c.code == 0) {
      EXPECT_EQ(s.ValueAt(p, LanduseSeries::kLAI), s.GetLeafAreaIndexAtJulianDay(nullptr, 100, 1, 3, 4, 500));
    }
    if (c.entry) {
      EXPECT_NE(t.Log().find(std::string("\n---ERROR--\naltitude correction resulted in a ") + c.entry),
                std::string::npos)
          << t.Log();
    }
  }
}

TEST(LanduseParameterSeries, RootDepthNamesTheCellOfAFailure) {
  BlockKeys keys;
  keys.julDays = "5 100 200 360";
  keys.altDep = "0 0 0 0.07";
  TableText t({Block(7, "VariableDayCount", keys)});
  const LanduseParameterSeries s(t[1]);
  // without a log (a parallel loop) the code alone comes back
  EXPECT_EQ(CodeOf([&] { s.GetRootDepthAtJulianDay(nullptr, 100, 2, 3, 4, 500); }), 152);
  EXPECT_EQ(t.Log().find("altitude correction"), std::string::npos);

  EXPECT_EQ(CodeOf([&] { s.GetRootDepthAtJulianDay(t.model.log.get(), 100, 2, 3, 4, 500); }), 152);
  const std::string text = t.Log();
  const size_t shift = text.find("altitude correction");
  const size_t cell = text.find("Coordinates: i=3, j=4\nLayer=2\nAltitude=500");
  ASSERT_NE(shift, std::string::npos) << text;
  ASSERT_NE(cell, std::string::npos) << text;
  EXPECT_LT(shift, cell);
  EXPECT_NE(text.find("m\nJulday=100\nLanduse Code=7\nTStart=-1", cell), std::string::npos) << text;
  const std::string diagnostics = t.model.Diagnostics();
  EXPECT_NE(diagnostics.find("level=\"0\""), std::string::npos);
}

TEST(LanduseParameterSeries, DynamicStartHoldsTheValueBeforeIt) {
  TableText t(
      {Block(1, "DynamicPhenology_1", DynamicKeys("")), Block(2, "DynamicPhenology_4", DynamicKeys(kChillDayKeys))});
  ASSERT_EQ(t.code, 0) << t.Log();
  ASSERT_EQ(t[1].GetDynamicFixPoint(), 3);
  const LanduseParameterSeries one(t[1]);
  // no start yet: after fix point 2 the value of fix point 2 holds for the rest of the year
  EXPECT_NEAR(one.GetLeafAreaIndexAtJulianDay(nullptr, 50, 1, 1, 1, 400), 148.0 / 99, 1e-12);
  for (int32_t day : {100, 150, 365})
    EXPECT_DOUBLE_EQ(one.GetLeafAreaIndexAtJulianDay(nullptr, day, 1, 1, 1, 400), 2.0) << day;
  EXPECT_DOUBLE_EQ(one.GetCanopyResistanceAtJulianDay(nullptr, 150, 1, 1, 1, 400), 20.0);

  // "DynamicPhenology_4" holds every series but rsc, which runs on toward the start's placeholder
  const LanduseParameterSeries four(t[2]);
  EXPECT_DOUBLE_EQ(four.GetLeafAreaIndexAtJulianDay(nullptr, 150, 1, 1, 1, 400), 2.0);
  EXPECT_NEAR(four.GetCanopyResistanceAtJulianDay(nullptr, 150, 1, 1, 1, 400), 1520.0 / 101, 1e-12);

  EXPECT_TRUE(one.SameAtEveryCell());
  // a cell that started on day 120: its next fix point is 30 days later
  CellState start(120.0);
  t[1].SetCellStartDay(start.Grids());
  EXPECT_FALSE(one.SameAtEveryCell());
  EXPECT_DOUBLE_EQ(one.GetLeafAreaIndexAtJulianDay(nullptr, 110, 1, 1, 1, 400), 2.0);
  EXPECT_DOUBLE_EQ(one.GetLeafAreaIndexAtJulianDay(nullptr, 120, 1, 1, 1, 400), 2.0);  // held on the start day
  EXPECT_DOUBLE_EQ(one.GetLeafAreaIndexAtJulianDay(nullptr, 135, 1, 1, 1, 400), 3.5);
  EXPECT_DOUBLE_EQ(one.GetLeafAreaIndexAtJulianDay(nullptr, 150, 1, 1, 1, 400), 4.0);
  t[1].SetCellStartDay(nullptr);
}

TEST(LanduseParameterSeries, OldFormatResistancesFollowTheMonthlyRule) {
  TableText t({kOldFormatLine});
  ASSERT_EQ(t.code, 0) << t.Log();
  const LanduseParameterSeries s(t[1]);
  struct Case {
    int64_t day, month, year;
    double expected;
  } cases[] = {
      {15, 3, 2001, 83.0},                                     // the month's value on the 15th
      {14, 2, 2001, 2541.0 / 31},                              // 1/31 January, 30/31 February
      {1, 3, 2001, 82.5},                                      // 14/28 and 14/28
      {1, 3, 1900, 82.5},          {1, 3, 2000, 2393.0 / 29},  // February 2000 has 29 days
      {31, 12, 2001, 2676.0 / 31},                             // toward January
      {10, 1, 2001, 2566.0 / 31},                              // from December
  };
  for (const Case& c : cases)
    EXPECT_NEAR(s.GetCanopyResistance(nullptr, StepDate{c.year, c.month, c.day, 0}, 1, 2000, 1, 1), c.expected,
                1e-12)
        << c.day << "." << c.month << "." << c.year;
  EXPECT_DOUBLE_EQ(s.GetMonthlyCanopyResistance(1, 3), 82.5);
  EXPECT_DOUBLE_EQ(s.GetEvaporationResistance(nullptr, StepDate{2001, 7, 15, 0}, 1, 400, 1, 1), 87.0);
  EXPECT_DOUBLE_EQ(s.GetMonthlyInterceptionResistance(20, 5), 20.0);
  EXPECT_EQ(CodeOf([&] { s.GetMonthlyCanopyResistance(1, 13); }), 154);
  EXPECT_EQ(CodeOf([&] { s.GetCanopyResistance(nullptr, StepDate{2001, 0, 1, 0}, 1, 400, 1, 1); }), 154);
  // the forms for cell loops: the same value, a failure without a throw
  double monthly = 0.0;
  EXPECT_TRUE(s.TryMonthly(LanduseSeries::kRsc, StepDate{2001, 2, 14, 0}, monthly));
  EXPECT_EQ(monthly, s.GetCanopyResistance(nullptr, StepDate{2001, 2, 14, 0}, 1, 2000, 1, 1));
  EXPECT_FALSE(s.TryMonthly(LanduseSeries::kRsc, StepDate{2001, 0, 1, 0}, monthly));

  // by day of the year: a date of a 365-day year
  EXPECT_DOUBLE_EQ(s.GetCanopyResistanceAtJulianDay(nullptr, 74, 1, 1, 1, 400), 83.0);
  EXPECT_NEAR(s.GetCanopyResistanceAtJulianDay(nullptr, 0, 1, 1, 1, 400), 2665.0 / 31, 1e-12);
  EXPECT_NEAR(s.GetCanopyResistanceAtJulianDay(nullptr, 366, 1, 1, 1, 400), 2665.0 / 31, 1e-12);
  EXPECT_EQ(CodeOf([&] { s.GetCanopyResistanceAtJulianDay(nullptr, -1, 1, 1, 1, 400); }), 153);
  // the other series use the four fix points
  EXPECT_DOUBLE_EQ(s.GetLeafAreaIndexAtJulianDay(nullptr, 120, 1, 1, 1, 400), 2.0);
}

TEST(LanduseParameterSeries, NFactorIgnoresAltitudeAndCell) {
  BlockKeys keys;
  keys.altDep = "0.01 0.01 0.01 0.01";
  keys.more = "  n-factor = 1 2 3 4;\n";
  TableText t({Block(1, "VariableDayCount", keys)});
  ASSERT_EQ(t.code, 0) << t.Log();
  const LanduseParameterSeries s(t[1]);
  EXPECT_DOUBLE_EQ(s.GetNFactorAtJulianDay(nullptr, 120), 2.0);
  EXPECT_DOUBLE_EQ(s.GetNFactor(nullptr, StepDate{2001, 4, 30, 0}), 2.0);
  EXPECT_NEAR(s.GetNFactorAtJulianDay(nullptr, 350), 204.0 / 66, 1e-12);
  EXPECT_NEAR(s.GetNFactorAtJulianDay(nullptr, 10), (4.0 * 20 + 1.0 * 46) / 66, 1e-12);
}

TEST(LanduseParameterSeries, VegetationPeriodOnTheShiftedFixDays) {
  struct Case {
    int start, stop;
    double altitude;
    int32_t day;
    double period, end;
  } cases[] = {
      {2, 3, 400, 120, 120, -1},                                                         // the start's fix day
      {2, 3, 400, 121, -1, -1},  {2, 3, 400, 119, -1, -1},   {2, 3, 400, 240, -1, 240},  // the stop's fix day
      {2, 3, 400, 239, -1, -1},  {2, 3, 1400, 130, 130, -1},                             // shifted with altitude
      {3, 1, 400, 330, 330, -1},  // a stop before the start runs on
      {0, 3, 400, 120, 0, -1},    // no start point: always 0
      {2, 0, 400, 240, 240, 0},   // no stop point: the stop query gives 0, the period runs on
  };
  for (const Case& c : cases) {
    BlockKeys keys;
    keys.altDep = "0.01 0.01 0.01 0.01";
    keys.more = "  StartVegetationPeriodForBalance = " + std::to_string(c.start) +
                ";\n  StopVegetationPeriodForBalance = " + std::to_string(c.stop) + ";\n";
    TableText t({Block(1, "VariableDayCount", keys)});
    ASSERT_EQ(t.code, 0) << t.Log();
    const LanduseParameterSeries s(t[1]);
    EXPECT_EQ(s.GetVegetationPeriodDayAtJulianDay(nullptr, c.day, 1, 1, 1, c.altitude), c.period)
        << c.start << "/" << c.stop << " day " << c.day;
    EXPECT_EQ(s.GetVegetationStopDayAtJulianDay(nullptr, c.day, 1, 1, 1, c.altitude), c.end)
        << c.start << "/" << c.stop << " day " << c.day;
  }
}

// "DynamicPhenology_3": the cell's own fix days, and the forcing sum for a
// phase with a threshold.
TEST(LanduseParameterSeries, CellFixDaysReplaceTheTable) {
  BlockKeys keys;
  keys.julDays = "1 100 200 366";
  keys.more = kPhenologyKeys +
              "  ForcingThreshold = -1 50 -1 -1;\n  StartVegetationPeriodForBalance = 2;\n"
              "  StopVegetationPeriodForBalance = 3;\n";
  TableText t({Block(1, "DynamicPhenology_3", keys)});
  ASSERT_EQ(t.code, 0) << t.Log();
  LanduseTableEntry& e = t[1];
  CellState days(0.0, 4), forcing(30.0);
  const LanduseParameterSeries s(e);
  EXPECT_TRUE(s.SameAtEveryCell());
  e.SetCellFixDays(days.Stacks(), 4);
  e.SetCellForcingSum(forcing.Grids());
  EXPECT_FALSE(s.SameAtEveryCell());
  std::vector<double>& q = days.Levels();
  const auto lai = [&](int32_t day) { return s.GetLeafAreaIndexAtJulianDay(nullptr, day, 1, 1, 1, 400); };

  q = {0, 1, 100, 200, 366};
  EXPECT_DOUBLE_EQ(lai(150), 4.0);  // between the cell's days 100 and 200 (LAI 5 and 3)
  EXPECT_DOUBLE_EQ(s.GetVegetationPeriodDayAtJulianDay(nullptr, 99, 1, 1, 1, 400), -1.0);
  EXPECT_DOUBLE_EQ(s.GetVegetationPeriodDayAtJulianDay(nullptr, 100, 1, 1, 1, 400), 100.0);
  EXPECT_DOUBLE_EQ(s.GetVegetationPeriodDayAtJulianDay(nullptr, 150, 1, 1, 1, 400), 150.0);
  EXPECT_DOUBLE_EQ(s.GetVegetationPeriodDayAtJulianDay(nullptr, 200, 1, 1, 1, 400), -1.0);
  EXPECT_DOUBLE_EQ(s.GetVegetationStopDayAtJulianDay(nullptr, 200, 1, 1, 1, 400), 200.0);
  EXPECT_DOUBLE_EQ(s.GetVegetationStopDayAtJulianDay(nullptr, 201, 1, 1, 1, 400), -1.0);

  // a phase with a threshold follows the forcing sum from the sum it began with
  q = {10, 1, -1, 200, 366};
  EXPECT_DOUBLE_EQ(lai(60), 3.0);  // F 30 of 10..50: half way from 1 to 5

  // after the last fix day the line through the last two goes on
  q = {0, 1, 100, 200, 300};
  EXPECT_DOUBLE_EQ(lai(350), 1.5);
}

TEST(LanduseParameterSeries, UnreachedCellFixDayHoldsTheValueBeforeIt) {
  BlockKeys keys;
  keys.julDays = "1 100 200 366";
  keys.more = kPhenologyKeys + "  ForcingThreshold = -1 -1 -1 -1;\n  StopVegetationPeriodForBalance = 4;\n";
  TableText t({Block(1, "DynamicPhenology_3", keys)});
  ASSERT_EQ(t.code, 0) << t.Log();
  CellState days(0.0, 4), forcing(0.0);
  t[1].SetCellFixDays(days.Stacks(), 4);
  t[1].SetCellForcingSum(forcing.Grids());
  const LanduseParameterSeries s(t[1]);
  days.Levels() = {0, 1, -1, 200, 366};
  // fix point 2 not reached: LAI stays at fix point 1's 1 instead of running through day -1
  for (int32_t day : {2, 60, 199})
    EXPECT_DOUBLE_EQ(s.GetLeafAreaIndexAtJulianDay(nullptr, day, 1, 1, 1, 400), 1.0) << day;
  // a stop at the last fix point is never reported on this path
  days.Levels() = {0, 1, 100, 200, 366};
  for (int32_t day = 1; day <= 366; ++day)
    ASSERT_EQ(s.GetVegetationStopDayAtJulianDay(nullptr, day, 1, 1, 1, 400), -1.0) << day;
}
