#include "io/zonalstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>
#include <sstream>

#include "core/ModelError.h"
#include "core/Parallel.h"
#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;

namespace {

struct StatRig {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", kDebug, console};
  StatisticsTable table;
  std::vector<ZoneRecord> records;
  std::string outDir = dir.path().string() + "/";
  std::string name = "stat.txt";

  explicit StatRig(std::vector<int> codes) : records(codes.size() + 1) {
    for (size_t i = 0; i < codes.size(); ++i) {
      records[i + 1].zoneCode = codes[i];
      records[i + 1].areaShare = 1.0 / static_cast<double>(codes.size());
    }
  }
  std::unique_ptr<zonalstatistic> Make(int code, int precision = 2, std::vector<int32_t> listed = {},
                                       uint32_t* error = nullptr) {
    uint32_t e = 0;
    listed.insert(listed.begin(), 0);
    auto s = std::make_unique<zonalstatistic>(e, log, nullptr, 0, 0, records.data(),
                                              static_cast<int32_t>(records.size() - 1), code, precision, name,
                                              &outDir, static_cast<int32_t>(listed.size() - 1), listed.data());
    if (error) *error = e;
    return s;
  }
  // One step: zone record i gets values[i-1] on one cell of weight 1.
  static void Step(zonalstatistic& s, const std::vector<double>& values, int hour) {
    s.BeginStep();
    for (size_t i = 0; i < values.size(); ++i) s.AddCellValue(1, 1, static_cast<int32_t>(i + 1), values[i], 1.0);
    s.EndStep(StepDate{2001, 3, 4, hour});
  }
  std::vector<std::string> Lines() { return kavro_test::SplitLines(ReadFile(dir / "stat.txt")); }
};

}  // namespace

TEST(ZonalStatistic, HeaderRowsAndRegistration) {
  StatRig rig({3, 7});
  auto s = rig.Make(2001, 3);
  EXPECT_EQ(s->FileName(), rig.dir / "stat.txt");
  EXPECT_EQ(s->WriteHeader("temperature", "meteo", rig.table, 200), 0);
  EXPECT_STREQ(rig.table[0].name, "temperature_submodel:meteo");
  StatRig::Step(*s, {1.0, 2.0}, 1);
  StatRig::Step(*s, {3.0, 5.0}, 2);
  EXPECT_EQ(rig.table[0].rowValues[1], 3.0);
  EXPECT_EQ(rig.table[0].rowValues[3], 4.0);  // total over both zones
  s->Finish();
  const auto lines = rig.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\ttot_average");
  EXPECT_EQ(lines[1], "temperature_submodel:meteo");
  EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.5000000\t0.5000000\t1.0000");
  EXPECT_EQ(lines[3], "2001\t 3\t 4\t 1\t1.000\t2.000\t1.500");
  EXPECT_EQ(lines[4], "2001\t 3\t 4\t 2\t3.000\t5.000\t4.000");
}

TEST(ZonalStatistic, ModesAndIntervals) {
  struct Case {
    int code;
    std::string lastRow;
  };
  // four hourly steps with zone values (1,3), (1,3), (3,5), (3,5)
  const Case cases[] = {
      {1002, "2001\t 3\t 4\t 4\t4.00"},            // mean of the total over the last 2 steps
      {3002, "2001\t 3\t 4\t 4\t8.00"},            // sum of the step means
      {2004, "2001\t 3\t 4\t 4\t2.00\t4.00\t3.00"},  // daily-style mean per zone
      {4004, "2001\t 3\t 4\t 4\t8.00\t16.00\t12.00"},
      {5001, "2001\t 3\t 4\t 4\t5.00\t4.00"},
      {7002, "2001\t 3\t 4\t 4\t8.00"},  // beyond mode 6: total only, summed
      {2000, ""},
  };
  for (const Case& c : cases) {
    StatRig rig({1, 2});
    auto s = rig.Make(c.code, 2, c.code / 1000 == 5 ? std::vector<int32_t>{2} : std::vector<int32_t>{});
    s->WriteHeader("x", "m", rig.table, 200);
    const double v[4][2] = {{1, 3}, {1, 3}, {3, 5}, {3, 5}};
    for (int h = 0; h < 4; ++h) StatRig::Step(*s, {v[h][0], v[h][1]}, h + 1);
    s->Finish();
    const auto lines = rig.Lines();
    if (c.lastRow.empty()) {
      EXPECT_EQ(lines.size(), 3u) << c.code;
    } else {
      EXPECT_EQ(lines.back(), c.lastRow) << c.code;
    }
  }
}

TEST(ZonalStatistic, OffCodesAndListedCodes) {
  StatRig rig({1, 2, 3});
  auto off = rig.Make(1000);
  EXPECT_FALSE(off->IsOn());
  EXPECT_EQ(off->WriteHeader("x", "m", rig.table, 200), -1);
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "stat.txt"));

  // listed codes in any order fill their own zone's column
  auto listed = rig.Make(6001, 1, {3, 1});
  listed->WriteHeader("x", "m", rig.table, 200);
  StatRig::Step(*listed, {10, 20, 30}, 1);
  listed->Finish();
  const auto lines = rig.Lines();
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"3\"\t\"1\"\ttot_average");
  EXPECT_EQ(lines[3], "2001\t 3\t 4\t 1\t30.0\t10.0\t20.0");

  // a code without a zone ends the run: a FATAL entry, also where the list is longer than the zones
  for (const std::vector<int32_t>& codes : {std::vector<int32_t>{4}, std::vector<int32_t>{1, 2, 3, 4}}) {
    uint32_t error = 0;
    rig.Make(6001, 1, codes, &error);
    EXPECT_EQ(error, 1u) << codes.size();
  }
  EXPECT_EQ(kavro_test::Occurrences(ReadFile(rig.dir / "diag.xml"),
                                    "<line level=\"0\" description= \";; -- error --;; there is a code in the output "
                                    "list which no zone exists for (4)\"/>"),
            2u);

  // a code listed twice fills both of its columns, shifting nothing after them
  auto twice = rig.Make(6001, 1, {2, 2, 3});
  twice->WriteHeader("x", "m", rig.table, 200);
  StatRig::Step(*twice, {10, 20, 30}, 1);
  twice->Finish();
  const auto twiceLines = rig.Lines();
  EXPECT_EQ(twiceLines[0], "YY\tMM\tDD\tHH\t\"2\"\t\"2\"\t\"3\"\ttot_average");
  EXPECT_EQ(twiceLines[3], "2001\t 3\t 4\t 1\t20.0\t20.0\t30.0\t20.0");
}

// Cells are weighted by the grid where it holds a value above -9999; a zone
// whose cells all weigh 0 has nothing to divide by and gives 0, not NaN.
TEST(ZonalStatistic, WeightingGridAndZonesWithoutWeight) {
  StatRig rig({1, 2, 3});
  std::vector<double> row0(4, 0.0), row1 = {0.0, 3.0, -9999.0, 0.0};
  std::vector<double*> rows = {row0.data(), row1.data()};
  uint32_t error = 0;
  zonalstatistic s(error, rig.log, rows.data(), 1, 3, rig.records.data(), 3, 2001, 2, rig.name, &rig.outDir);
  ASSERT_EQ(error, 0u);
  s.WriteHeader("x", "m", rig.table, 200);
  s.BeginStep();
  s.AddCellValue(1, 1, 1, 2.0, 1.0);  // weight 3
  s.AddCellValue(1, 2, 1, 6.0, 1.0);  // -9999: weight unchanged
  s.AddCellValue(1, 3, 2, 5.0, 1.0);  // weight 0
  s.AddCellValue(0, 1, 3, 7.0, 1.0);  // outside the weighting grid: weight unchanged
  s.EndStep(StepDate{2001, 3, 4, 1});
  s.Finish();
  EXPECT_EQ(rig.Lines().at(3), "2001\t 3\t 4\t 1\t3.00\t0.00\t7.00\t3.80");
}

// Rows keep every digit of a value, however large, as printf would.
TEST(ZonalStatistic, LargeValuesAreWrittenWhole) {
  StatRig rig({1});
  auto s = rig.Make(2001, 2);
  s->WriteHeader("x", "m", rig.table, 200);
  StatRig::Step(*s, {-1e300}, 1);
  s->Finish();
  char expected[1024];
  std::snprintf(expected, sizeof expected, "2001\t 3\t 4\t 1\t%.2f\t%.2f", -1e300, -1e300);
  EXPECT_EQ(rig.Lines().at(3), expected);
}

TEST(ZonalStatistic, BufferFlushesWhenFullAndPrecision99) {
  StatRig rig(std::vector<int>(10, 0));
  for (int i = 0; i < 10; ++i) rig.records[static_cast<size_t>(i + 1)].zoneCode = i + 1;
  auto s = rig.Make(2001, 99);
  EXPECT_EQ(s->Capacity(), 17476);
  s->WriteHeader("x", "m", rig.table, 200);
  for (int i = 0; i < 17476; ++i) StatRig::Step(*s, std::vector<double>(10, 1.0 / 3.0), 1);
  EXPECT_NE(rig.console.str().find("(2097120 of 2097152 buffer-bytes)"), std::string::npos);
  // the buffer, filled row by row as rows come, serves again after the flush
  for (int hour = 2; hour <= 4; ++hour) StatRig::Step(*s, std::vector<double>(10, hour), hour);
  s->Finish();
  const auto lines = rig.Lines();
  ASSERT_EQ(lines.size(), 3u + 17476u + 3u);
  EXPECT_EQ(lines[3].substr(0, 24), "2001\t 3\t 4\t 1\t0.333333\t0");
  EXPECT_EQ(lines[3 + 17476].substr(0, 14), "2001\t 3\t 4\t 2\t");
  EXPECT_EQ(lines.back().substr(0, 16), "2001\t 3\t 4\t 4\t4\t");
}

// A file that cannot be created ends with code 26, its entry naming it and the system's reason.
TEST(ZonalStatistic, UnwritableFileThrows26AndTableFullIsNotRegistered) {
  StatRig rig({1});
  rig.outDir = rig.dir / "missing/";
  auto s = rig.Make(1001);
  try {
    s->WriteHeader("x", "m", rig.table, 200);
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 26);
  }
  EXPECT_NE(rig.console.str().find("error opening \n" + rig.dir / "missing/stat.txt (No such file or directory)"),
            std::string::npos)
      << rig.console.str();
  StatRig full({1});
  for (int i = 0; i < 200; ++i) full.table[i].rowValues = reinterpret_cast<double*>(8);
  auto t = full.Make(1001);
  EXPECT_EQ(t->WriteHeader("x", "m", full.table, 200), 0);
  EXPECT_EQ(t->WriteHeader("x", "m", full.table, 1000), 0);  // a size beyond the table stops at its end
  for (int i = 0; i < 200; ++i) full.table[i].rowValues = nullptr;
}

// Cells added in fixed blocks of rows: the same records to the last bit at
// any thread count, the sums of cell after cell (exactly so within one
// block), weighted by the cell areas where they are known.
TEST(ZonalStatistic, CellsAddedInRowBlocksAtAnyThreadCount) {
  const int32_t cols = 30;
  for (const int32_t rows : {16, 45}) {
    std::vector<std::vector<double>> area(rows + 1, std::vector<double>(cols + 1, -9999.0));
    std::vector<double*> areaRows;
    for (auto& row : area) areaRows.push_back(row.data());
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c)
        if ((r + c) % 4 != 0) area[r][c] = 0.5 + ((r * 7 + c * 3) % 11) / 10.0;
    const auto value = [](int32_t r, int32_t c) { return std::sin(r * 0.37 + c * 1.91) * 100.0 + 3.0; };
    const auto zoneOf = [](int32_t r, int32_t c) { return 1 + (r / 5 + c / 7) % 3; };
    const auto columns = [&](int32_t r, int32_t& first, int32_t& last) {
      first = 1 + r % 3;
      last = cols - r % 2;
    };
    const auto take = [&](int32_t r, int32_t c, int32_t& zone, double& v) {
      if ((r * c) % 13 == 0) return false;  // a cell that does not count
      zone = zoneOf(r, c);
      v = value(r, c);
      return true;
    };
    const auto make = [&](StatRig& rig) {
      uint32_t error = 0;
      std::vector<int32_t> listed = {0};
      auto s = std::make_unique<zonalstatistic>(error, rig.log, areaRows.data(), rows, cols, rig.records.data(), 3, 2001,
                                                2, rig.name, &rig.outDir, 0, listed.data());
      EXPECT_EQ(error, 0u);
      return s;
    };
    // cell after cell
    StatRig serialRig({1, 2, 3});
    auto serial = make(serialRig);
    serial->BeginStep();
    for (int32_t r = 1; r <= rows; ++r) {
      int32_t first = 0, last = 0;
      columns(r, first, last);
      for (int32_t c = first; c <= last; ++c) {
        int32_t zone = 0;
        double v = 0.0;
        if (take(r, c, zone, v)) serial->AddCellValue(r, c, zone, v, 1.0);
      }
    }
    const ScopedParallelThreshold forkEveryLoop(1);
    std::vector<ZoneRecord> first;
    for (const int threads : {1, 3, 8}) {
      kavro_test::ScopedThreadCount count(threads);
      StatRig rig({1, 2, 3});
      auto s = make(rig);
      s->BeginStep();
      s->AddCells(1, rows, columns, take);
      for (int32_t z = 1; z <= 3; ++z) {
        const ZoneRecord &got = rig.records[z], &want = serialRig.records[z];
        if (rows <= 16) {
          EXPECT_EQ(got.cellCount, want.cellCount) << z;
          EXPECT_EQ(got.weightSum2, want.weightSum2) << z;
        } else {
          EXPECT_NEAR(got.cellCount, want.cellCount, 1e-9 * std::fabs(want.cellCount)) << z;
          EXPECT_NEAR(got.weightSum2, want.weightSum2, 1e-12 * want.weightSum2) << z;
        }
        EXPECT_EQ(got.weightSum, want.weightSum) << z;
      }
      if (threads == 1) {
        first = rig.records;
        continue;
      }
      for (int32_t z = 1; z <= 3; ++z) {
        EXPECT_EQ(rig.records[z].cellCount, first[z].cellCount) << rows << " rows, " << threads << " threads";
        EXPECT_EQ(rig.records[z].weightSum2, first[z].weightSum2) << rows << " rows, " << threads << " threads";
      }
    }
  }
}

// With the run's clock, a row that spans a calendar day, month or year, or
// an even part of a day, ends where that period ends, whatever step a run
// starts at; other intervals, and every interval without a step length,
// count their steps from the start.
TEST(ZonalStatistic, ClockEndsRowsWithTheirCalendarPeriod) {
  using Period = StatisticsClock::Period;
  struct Case {
    double stepMinutes;
    int64_t shift;
    int32_t interval;
    Period period;
    std::vector<StepDate> ends, goesOn;
  };
  const Case cases[] = {
      {60, 0, 24, Period::kDay, {{2021, 3, 20, 24}}, {{2021, 3, 20, 10}, {2021, 3, 21, 1}}},
      {60, 1, 24, Period::kDay, {{2021, 3, 20, 23}}, {{2021, 3, 20, 24}, {2021, 3, 21, 0}}},
      {180, 0, 8, Period::kDay, {{2021, 3, 20, 24}}, {{2021, 3, 20, 21}}},
      {60, 0, 6, Period::kPartOfDay, {{2021, 3, 20, 6}, {2021, 3, 20, 12}, {2021, 3, 20, 24}}, {{2021, 3, 20, 11}}},
      {60, 0, 5, Period::kSteps, {}, {{2021, 3, 20, 5}, {2021, 3, 20, 24}}},
      {1440, 0, 31, Period::kMonth, {{2021, 1, 31, 24}, {2021, 2, 28, 24}, {2020, 2, 29, 24}},
       {{2021, 1, 30, 24}, {2020, 2, 28, 24}}},
      {60, 0, 744, Period::kMonth, {{2021, 4, 30, 24}}, {{2021, 4, 30, 23}}},
      {1440, 0, 365, Period::kYear, {{2021, 12, 31, 24}}, {{2021, 12, 30, 24}, {2021, 11, 30, 24}}},
      {1440, 0, 7, Period::kSteps, {}, {{2021, 3, 7, 24}}},
      {0, 0, 24, Period::kSteps, {}, {{2021, 3, 20, 24}}},
      {60, 0, 1, Period::kSteps, {}, {}},
  };
  for (const Case& c : cases) {
    const StatisticsClock clock{c.stepMinutes, c.shift};
    SCOPED_TRACE(std::to_string(c.interval) + " steps of " + std::to_string(c.stepMinutes) + " min");
    EXPECT_EQ(clock.PeriodOf(c.interval), c.period);
    // a count short of the interval: only the calendar ends these rows
    for (const StepDate& d : c.ends) EXPECT_TRUE(clock.RowEnds(c.interval, 3, d)) << d.month << "/" << d.day;
    for (const StepDate& d : c.goesOn) EXPECT_FALSE(clock.RowEnds(c.interval, 3, d)) << d.month << "/" << d.day;
    // steps counted: the interval's count ends the row, and nothing else
    if (c.period == Period::kSteps) {
      EXPECT_TRUE(clock.RowEnds(c.interval, c.interval, {2021, 3, 20, 11}));
      EXPECT_FALSE(clock.RowEnds(c.interval, c.interval - 1, {2021, 3, 20, 24}));
    }
  }
}

// A run of hourly steps that starts at 11 h: its daily means fall at 24 h,
// the first of the hours it computed; without the clock, 24 steps on.
TEST(ZonalStatistic, DailyRowsOfARunStartingInTheDay) {
  for (const bool clock : {true, false}) {
    StatRig rig({3});
    if (clock) rig.table.SetClock({60.0, 0});
    auto s = rig.Make(1024, 3);
    s->WriteHeader("temperature", "meteo", rig.table, 200);
    StepDate d{2021, 3, 20, 10};
    for (int step = 1; step <= 40; ++step) {
      d.hour = d.hour == 24 ? 1 : d.hour + 1;
      if (d.hour == 1 && step > 1) ++d.day;
      s->BeginStep();
      s->AddCellValue(1, 1, 1, static_cast<double>(step), 1.0);
      s->EndStep(d);
    }
    s->Finish();
    const auto lines = rig.Lines();
    if (clock) {
      ASSERT_EQ(lines.size(), 5u);
      EXPECT_EQ(lines[3], "2021\t 3\t20\t24\t7.500");   // steps 1..14, 11 h to 24 h
      EXPECT_EQ(lines[4], "2021\t 3\t21\t24\t26.500");  // steps 15..38
    } else {
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[3], "2021\t 3\t21\t10\t12.500");  // steps 1..24
    }
  }
}
