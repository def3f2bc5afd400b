// Rule tables of reservoirs and abstractions: reading, the columns of a day,
// the week days against Python's isoweekday (tools/reservoir_reference.py),
// the active hours, the release and the table value.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/ControlFileReader.h"
#include "core/DiagnosticsLog.h"
#include "routing/LevelVolumeTable.h"
#include "routing/ReservoirReference.h"
#include "routing/RuleTable.h"
#include "support/TestSupport.h"

namespace ref = reservoir_reference;

namespace {

struct RuleFixture {
  kavro_test::TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", kDebug, console};

  // The section text after its header: line 1 first.
  RuleTable Read(const std::string& text) {
    ControlFileReader file;
    file.SetContent(text);
    std::string first;
    file.ReadLine(first);
    RuleTable table;
    table.Read(log, file, first, "[abstraction_rule_reservoir_1]");
    return table;
  }
};

const char* kTwoColumns =
    "2 1 182   rows, start days\n"
    "0     0  0\n"
    "1000 10 20\n"
    "TargetCap = 5 -1\n"
    "a line of free text\n"
    "WeekDays = 12345 -1\n"
    "start_hour = 8\t-1\n"
    "stop_hour = 17 -1\n"
    "\n"
    "TargetCap = 99 99\n";

}  // namespace

TEST(RuleTable, SectionIsReadUpToItsEnd) {
  RuleFixture f;
  const RuleTable t = f.Read(kTwoColumns);
  EXPECT_EQ(t.Rows(), 2);
  EXPECT_EQ(t.Columns(), 2);
  EXPECT_EQ(t.StartDay(1), 1);
  EXPECT_EQ(t.StartDay(2), 182);
  EXPECT_EQ(t.Key(2), 1000.0);
  EXPECT_EQ(t.Value(2, 2), 20.0);
  EXPECT_DOUBLE_EQ(t.Slope(1, 1), 0.01);
  EXPECT_DOUBLE_EQ(t.Slope(2, 1), 0.02);
  EXPECT_EQ(t.Slope(2, 2), 0.0);
  // the empty line ends the key lines: the later TargetCap is not read
  EXPECT_EQ(t.TargetCap(1), 5.0);
  EXPECT_EQ(t.TargetCap(2), -1.0);
  EXPECT_EQ(t.WeekDays(1), 12345);
  EXPECT_FALSE(t.FlowIndex());
  EXPECT_EQ(f.console.str().find("holds fewer numbers"), std::string::npos);

  // one column applying all year; equal keys give a flat segment; short lines count as 0
  const RuleTable one = f.Read("3\n0 0\n50 4\n50\nTableIndex = Flow\n[next]\nWeekDays = 1\n");
  EXPECT_EQ(one.Columns(), 1);
  EXPECT_EQ(one.StartDay(1), 1);
  EXPECT_TRUE(one.FlowIndex());
  EXPECT_EQ(one.Value(1, 3), 0.0);
  EXPECT_EQ(one.WeekDays(1), RuleTable::kAnyDay);
  EXPECT_EQ(one.Slope(1, 2), 0.0);  // flow index: (key 3 - key 2) / (value 3 - value 2) = 0 / -4
  EXPECT_NE(f.console.str().find("[abstraction_rule_reservoir_1]: table line 3 holds fewer numbers"),
            std::string::npos);
}

TEST(RuleTable, AFileEndingBeforeTheTableLinesStops) {
  // a row count no file holds allocated its rows and warned about each
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"3333", "the file ends after 0 of the 3333 lines of the rule table"},
      {"2 1 100\n0 0 0", "the file ends after 1 of the 2 lines"},
      {"99999999999\n0 0\n", "the file ends after 1 of the 99999999999 lines"},
  };
  for (const auto& c : cases) {
    RuleFixture f;
    EXPECT_EQ(kavro_test::CodeOf([&] { f.Read(c.text); }), RuleTable::kTableCut) << c.text;
    EXPECT_NE(f.console.str().find(std::string("[abstraction_rule_reservoir_1]: ") + c.message),
              std::string::npos)
        << f.console.str();
    EXPECT_EQ(f.console.str().find("WARNING"), std::string::npos) << c.text;
  }
}

// The rows a count asks for and what stands after them: a blank line
// between rows is none (it was a row of 0 and pushed the last row out of
// the table); a header where a row belongs ends the section before its
// rows; lines no reader takes, among the key lines or after their empty
// line, get one WARNING naming them and the count.
TEST(RuleTable, TheRowsOfTheCountAndTheLinesAfterThem) {
  const struct {
    const char* what;
    const char* text;
    int code;             // 0: read
    const char* message;  // "" nothing said
  } cases[] = {
      {"a blank line between rows", "3\n0 0\n\n50 4\n100 5\n", 0, ""},
      {"a row the count leaves out", "2\n0 0\n50 4\n100 5\n", 0,
       "control file rules.ini, line 4: [abstraction_rule_reservoir_1] reads the 2 table rows that its "
       "first line on line 1 asks for, then its key lines up to an empty line; no reader takes this line that "
       "follows (\"100 5\"): the run goes on without it"},
      {"free text among the key lines and a key line after the empty line", kTwoColumns, 0,
       "control file rules.ini, lines 5 and 10: [abstraction_rule_reservoir_1] reads the 2 table rows that "
       "its first line on line 1 asks for, then its key lines up to an empty line; no reader takes these 2 lines "
       "that follow (the first: \"a line of free text\")"},
      {"no row, then key lines", "0\nTargetCap = 5\nrows\n", 0,
       "control file rules.ini, line 3: [abstraction_rule_reservoir_1] reads no table row, as its first line on line 1 "
       "is 0, then its key lines up to an empty line"},
      {"a header where a row belongs", "3\n0 0\n50 4\n\n[region_transition_distance]\n5000\n", RuleTable::kTableCut,
       "[abstraction_rule_reservoir_1]: the section ends after 2 of the 3 lines of the rule table (control file "
       "rules.ini, line 5: \"[region_transition_distance]\" stands where row 3 belongs, which its first line, line 1, "
       "asks for)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RuleFixture f;
    ControlFileReader file;
    file.SetContent(c.text);
    file.SetOrigin("rules.ini", 1);
    std::string first;
    file.ReadLine(first);
    RuleTable table;
    EXPECT_EQ(kavro_test::CodeOf([&] { table.Read(f.log, file, first, "[abstraction_rule_reservoir_1]"); }), c.code);
    if (*c.message == '\0') {
      EXPECT_EQ(f.console.str().find("no reader takes"), std::string::npos) << f.console.str();
      EXPECT_EQ(table.Rows(), 3);
      EXPECT_EQ(table.Key(3), 100.0);
      EXPECT_EQ(table.Value(1, 3), 5.0);
      continue;
    }
    EXPECT_EQ(kavro_test::Occurrences(f.console.str(), c.message), 1u) << f.console.str();
  }
}

TEST(RuleTable, ARowCountBeyondThe32BitRangeKeepsItsSign) {
  // -33300000032 wrapped into some 700 million rows, allocated with no line to fill them
  RuleFixture f;
  const auto leading = [&](const std::string& text) {
    ControlFileReader file;
    file.SetContent(text);
    std::string first;
    file.ReadLine(first);
    return RuleTable::LeadingInteger(f.log, file, 1, first, "[abstraction_rule_reservoir_1]");
  };
  EXPECT_LT(leading("-33300000032\n"), 1);
  EXPECT_LT(leading("-4294967295\n"), 1);
  EXPECT_GT(leading("4294967297\n"), 1);
  EXPECT_EQ(f.Read("-33300000032 5\n").Rows(), 0);
}

// A number of a rule line ends at a blank, a TAB or the line end: "0,02"
// would otherwise be the release 0 (with a warning at most) for a whole run.
TEST(RuleTable, NumbersThatRunOnEndTheRunWith17) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"3\n0 0\n50000 0,02\n1e6 1\n", "line 3: \"0,02\" where a number was expected"},
      {"2 1 182,5\n0 0 0\n1 1 1\n", "line 1: \"182,5\" where a whole number was expected"},
      {"1\n0 0\nTargetCap = 5m3\n", "line 3: \"5m3\" where a number was expected"},
      {"1\n0 0\nstart_hour = 8h\n", "line 3: \"8h\" where a whole number was expected"},
      {"1\n0 0\nWeekDays = 0x1F\n", "line 3: \"0x1F\" where a whole number was expected"},
  };
  for (const auto& c : cases) {
    RuleFixture f;
    EXPECT_EQ(kavro_test::CodeOf([&] { f.Read(c.text); }), 17) << c.text;
    EXPECT_NE(f.console.str().find(c.message), std::string::npos) << f.console.str();
  }
  // numbers end at TABs and blanks, and free text may follow the table's values
  RuleFixture f;
  const RuleTable t = f.Read("2\t\n0\t0 empty\n50000\t0.02   the volume at the start\n");
  EXPECT_EQ(t.Rows(), 2);
  EXPECT_DOUBLE_EQ(t.Value(1, 2), 0.02);
  EXPECT_EQ(f.console.str().find("WARNING"), std::string::npos) << f.console.str();
}

TEST(RuleTable, ColumnOfADayHoldsTheLastColumnAfterItsStartDay) {
  RuleFixture f;
  const RuleTable two = f.Read("1 1 182\n0 0 0\n");
  const RuleTable three = f.Read("1 60 150 250\n0 0 0 0\n");
  struct Case {
    const RuleTable* table;
    int32_t day;
    int32_t c;
    double w;
  };
  const Case cases[] = {
      {&two, 1, 1, 1.0},     {&two, 100, 2, 99.0 / 181.0}, {&two, 182, 2, 1.0},  {&two, 300, 2, 1.0},
      {&two, 365, 2, 1.0},   {&three, 30, 1, 1.0},         {&three, 60, 1, 1.0}, {&three, 100, 2, 40.0 / 90.0},
      {&three, 250, 3, 1.0}, {&three, 260, 3, 1.0},
  };
  for (const Case& c : cases) {
    const RuleColumn col = c.table->Column(c.day);
    EXPECT_EQ(col.c, c.c) << c.day;
    EXPECT_DOUBLE_EQ(col.w, c.w) << c.day;
  }
  // rule days count February with 28 days in every year
  EXPECT_EQ(RuleTable::DayOfYear(3, 1), 60);
  EXPECT_EQ(RuleTable::DayOfYear(1, 5), 5);
  EXPECT_EQ(RuleTable::DayOfYear(0, 5), 5);
}

TEST(RuleTable, WeekDaysAgreeWithIsoweekday) {
  const std::string digits = ref::kWeekdayDigits;
  int64_t day = DaysFromCivil(1999, 12, 1);
  for (size_t i = 0; i < digits.size(); ++i, ++day) {
    const int32_t expected = digits[i] - '0';
    // the calendar date of a day number, by walking forward from the first day
    StepDate noon{1999, 12, 1 + static_cast<int64_t>(i), 12};
    ASSERT_EQ(RuleTable::Weekday(noon), expected) << "day " << i;
    StepDate midnight{1999, 12, 1 + static_cast<int64_t>(i), 24};
    ASSERT_EQ(RuleTable::Weekday(midnight), expected) << "day " << i;
    if (i > 0) {
      // hour 0 belongs to the day before
      StepDate early{1999, 12, 1 + static_cast<int64_t>(i), 0};
      ASSERT_EQ(RuleTable::Weekday(early), digits[i - 1] - '0') << "day " << i;
    }
    ASSERT_EQ(IsoWeekday(day), expected);
  }
  for (const ref::CenturyDay& d : ref::kCenturyDays)
    EXPECT_EQ(RuleTable::Weekday(StepDate{d.year, d.month, d.day, 1}), d.weekday) << d.year << "-" << d.month;
}

TEST(RuleTable, RulesActOnTheirWeekDaysAndHours) {
  RuleFixture f;
  const RuleTable office = f.Read("1\n0 0\nWeekDays = 12345\nstart_hour = 8\nstop_hour = 17\n");
  const RuleTable hours = f.Read("1\n0 0\nstart_hour = 8\nstop_hour = 17\n");
  const RuleTable days = f.Read("1\n0 0\nWeekDays = 67\n");
  const RuleTable open = f.Read("1\n0 0\n");
  const RuleTable late = f.Read("1\n0 0\nstop_hour = 17\n");
  struct Case {
    const RuleTable* table;
    StepDate date;
    bool reservoir;  // else an abstraction rule
    bool active;
  };
  const StepDate saturday{2001, 1, 6, 10}, monday{2001, 1, 8, 10};
  const Case cases[] = {
      {&office, saturday, true, false},
      {&office, monday, true, true},
      {&office, {2001, 1, 8, 8}, true, true},
      {&office, {2001, 1, 8, 17}, true, true},
      {&office, {2001, 1, 8, 18}, true, false},
      {&office, {2001, 1, 8, 7}, false, false},
      // without week days a reservoir rule acts whatever its hours, an abstraction rule within them
      {&hours, {2001, 1, 6, 20}, true, true},
      {&hours, {2001, 1, 6, 20}, false, false},
      {&hours, {2001, 1, 6, 10}, false, true},
      // week days without hours act the whole day; no restriction at all acts always
      {&days, {2001, 1, 6, 3}, true, true},
      {&days, {2001, 1, 6, 23}, false, true},
      {&days, monday, false, false},
      {&open, {2001, 1, 9, 0}, false, true},
      {&late, {2001, 1, 9, 12}, false, true},
      {&late, {2001, 1, 10, 18}, false, false},
      // steps without a date never act
      {&open, StepDate{}, true, false},
      {&open, StepDate{}, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.table->Active(c.date, 1, !c.reservoir), c.active)
        << c.date.day << "." << c.date.month << " " << c.date.hour << "h reservoir " << c.reservoir;
}

TEST(RuleTable, ReleaseFollowsTheTableAndItsCapacity) {
  RuleFixture f;
  const RuleTable rule = f.Read("3\n0 0\n1000 10\n2000 30\n");
  const RuleTable capped = f.Read("3\n0 0\n1000 10\n2000 30\nTargetCap = 15\n");
  const RuleTable zeroCap = f.Read("3\n0 0\n1000 10\n2000 30\nTargetCap = 0\n");
  const RuleTable blended = f.Read("3 1 101\n0 0 0\n1000 10 30\n2000 30 50\n");
  const RuleTable flow = f.Read("3\n0 0\n5 1000\n10 3000\nTableIndex = Flow\n");
  const RuleTable none = f.Read("0\n");
  LevelVolumeTable lake;
  lake.Build(std::vector<double>(4, 100.0), 101.0, 100.0, 1000.0);  // 4000 m3 per metre
  const RuleColumn all{1, 1.0};
  struct Case {
    const RuleTable* table;
    double F, inflow;
    RuleColumn col;
    bool active;
    const LevelVolumeTable* lake;
    double expected;
  };
  const Case cases[] = {
      {&rule, 500, 3, all, true, nullptr, 5.0},
      {&rule, 500, 3, all, false, nullptr, 0.0},
      {&rule, 0, 3, all, true, nullptr, 0.0},
      {&rule, 1500, 3, all, true, nullptr, 20.0},
      // above the last key a storage passes its inflow on, active or not
      {&rule, 2500, 3, all, false, nullptr, 3.0},
      // a lake extends the last segment; 4500 m3 stand at 101.125 m, below the spill level 100.97 + 0.5
      {&rule, 4500, 3, all, false, &lake, 80.0},
      // 8000 m3 stand at 102 m: it spills at least its inflow
      {&rule, 8000, 200, all, false, &lake, 200.0},
      {&capped, 1500, 3, all, true, nullptr, 15.0},
      {&capped, 2500, 30, all, true, nullptr, 15.0},  // the inflow passed on is capped too
      {&zeroCap, 1500, 3, all, true, nullptr, 20.0},
      {&blended, 500, 3, {2, 0.25}, true, nullptr, 0.25 * 15.0 + 0.75 * 5.0},
      // flow index: the outflow at which the column's volume is reached
      {&flow, 500, 3, all, true, nullptr, 2.5},
      {&flow, 2000, 3, all, true, nullptr, 7.5},
      {&flow, 4000, 3, all, true, nullptr, 12.5},
      {&flow, 4000, 3, all, false, nullptr, 0.0},
      {&none, 4000, 3, all, true, nullptr, 3.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(c.table->Release(c.F, c.inflow, c.col, c.active, c.lake), c.expected) << c.F;
}

TEST(RuleTable, TableValueOfAbstractionRules) {
  RuleFixture f;
  const RuleTable rule = f.Read("3 1 101\n0 0 0\n10 2 4\n20 6 12\n");
  const RuleTable flowOne = f.Read("1\n5 100\nTableIndex = Flow\n");
  const RuleTable empty = f.Read("0 1 100\nTargetCap = 3 4\n");
  const RuleColumn half{2, 0.5};
  EXPECT_DOUBLE_EQ(rule.TableValue(5, half), 0.5 * 2 + 0.5 * 1);
  EXPECT_DOUBLE_EQ(rule.TableValue(15, half), 0.5 * 8 + 0.5 * 4);
  // above the last key the last row of the column itself, not blended
  EXPECT_DOUBLE_EQ(rule.TableValue(25, half), 12.0);
  EXPECT_DOUBLE_EQ(rule.TableValue(0, half), 0.0);
  EXPECT_EQ(flowOne.TableValue(1000, {1, 1.0}), 0.0);
  EXPECT_EQ(empty.TableValue(1000, {1, 1.0}), 0.0);
  EXPECT_EQ(empty.Columns(), 2);
  EXPECT_EQ(empty.TargetCap(2), 4.0);
}
