/*
 * Checks how irrigation rules become dated amounts, how the irrigation table is read from a
 * control file, and how the codes of an irrigation grid are replaced by positions in that table.
 * The rule tests work on a single entry: StartSchedule first, then AppendScheduleRules, then a
 * look at its schedule arrays. The table tests write a small control file, read it through a
 * set-up object and compare entries, error codes and console text. The grid tests set up a small
 * catchment before they check the codes. Schedule points and table entries both count from 1, with
 * element 0 kept apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "SetupObjects.h"
#include "core/ModelError.h"
#include "setup/IrrigationTable.h"

using kavro_test::ReadFile;
using kavro_test::Shown;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// Month lengths indexed by month number, so element 0 is a filler. With 28 days in February they
// add up to 365, the year length the expected dates below rest on.
constexpr std::array<int32_t, 13> kMonths{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// One schedule event in a form that can be compared as a whole. The defaulted comparison is exact
// for the amount too, which suits the round values used here.
struct Point {
  int64_t month, day;
  double amount;
  bool operator==(const Point&) const = default;
};

// Lets a failed comparison print events such as 6/8:15. It has to stay in the namespace of Point,
// where gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Point& p) {
  return out << p.month << "/" << p.day << ":" << p.amount;
}

// Gathers the three parallel arrays of an entry into one list. Events are numbered from 1 to
// scheduleCount, so element 0 is skipped and a count of 0 gives an empty list.
std::vector<Point> Points(const IrrigationTableEntry& e) {
  std::vector<Point> points;
  for (int32_t i = 1; i <= e.scheduleCount; ++i)
    points.push_back({e.scheduleMonths[static_cast<size_t>(i)], e.scheduleDays[static_cast<size_t>(i)],
                      e.scheduleAmounts[static_cast<size_t>(i)]});
  return points;
}

// A set-up object over a control file that holds only the irrigation sections.
struct TableRig : kavro_test::SetupObjects {
  // Stays 0 when the table was read without a ModelError, otherwise holds that error's code.
  int code = 0;

  // The log is opened and the control file written before the set-up object is made for it. The
  // error is caught here so that the rig is still complete after a failure and the tests can look
  // at its console and its table.
  explicit TableRig(const std::string& control) {
    OpenLog(dir / "diag.xml");
    WriteFile(dir / "run.ini", control);
    MakeSetup(dir / "run.ini");
    try {
      setup->ReadIrrigationTable(2);
    } catch (const ModelError& e) {
      code = e.code();
    }
  }
};

std::string Table(const std::string& entries) { return "[irrigation]\n1 on\n[irrigation_table]\n" + entries; }

}  // namespace

// Rules with an end date spread the amount evenly over the events that fit: 10 to 30 mm in five
// events gives steps of 5. The last event that fits gets the final amount even if it falls before
// the end date, so a rule with room for one event yields the final amount and not the first.
TEST(IrrigationRules, ExpandIntoSchedulePoints) {
  struct Case {
    const char* rules;
    std::vector<Point> points;
  };
  // Dates run on through a year of 365 days. From 1 1, 60 days lead to 3 2, and from 12 30, 10
  // days lead to 1 9. The huge step is a multiple of 365 plus 61, so 5 1 becomes 7 1. From 11 1 to
  // 2 1 every 30 days four events fit, the last on 1 30, with 10, 20, 30 and 40 mm.
  const Case cases[] = {
      {"starting from 6 1 with 10 mm to 6 29 with 30 mm every 7 day",
       {{6, 1, 10}, {6, 8, 15}, {6, 15, 20}, {6, 22, 25}, {6, 29, 30}}},
      {"starting from 6 25 with 10 mm to 7 2 with 20 mm every 7 day", {{6, 25, 10}, {7, 2, 20}}},
      {"starting from 6 25 with 10 mm to 7 1 with 20 mm every 7 day", {{6, 25, 20}}},
      {"starting from 12 20 with 5 mm 3 times every 10 days", {{12, 20, 5}, {12, 30, 5}, {1, 9, 5}}},
      // 29 February is a date: in a table of 28 days it is February's last
      {"starting from 2 29 with 1 mm 1 times every 1 days", {{2, 28, 1}}},
      {"starting from 2 1 with 1 mm to 2 29 with 3 mm every 27 day", {{2, 1, 1}, {2, 28, 3}}},
      // steps longer than a month give real dates
      {"starting from 1 1 with 1 mm 3 times every 60 days", {{1, 1, 1}, {3, 2, 1}, {5, 1, 1}}},
      // whole years between two events bring the date back (the step is not walked day by day)
      {"starting from 5 1 with 1 mm 2 times every 3650000000000061 days", {{5, 1, 1}, {7, 1, 1}}},
      // a step that jumps over the end month ends the rule there
      {"starting from 6 1 with 10 mm to 7 15 with 20 mm every 60 day", {{6, 1, 20}}},
      // across the turn of the year
      {"starting from 11 1 with 10 mm to 2 1 with 40 mm every 30 day",
       {{11, 1, 10}, {12, 1, 20}, {12, 31, 30}, {1, 30, 40}}},
      {"starting from 5 1 with 2 mm 2 times every 5 days; starting from 8 1 with 4mm 1 times every 1 days ;",
       {{5, 1, 2}, {5, 6, 2}, {8, 1, 4}}},
      {"starting from 3 1 with 1 mm to 3 3 with 3 mm every 1 day;starting from 4 1 with 2 mm to 4 2 with 2 mm every 1 "
       "day",
       {{3, 1, 1}, {3, 2, 2}, {3, 3, 3}, {4, 1, 2}, {4, 2, 2}}},
  };
  for (const Case& c : cases) {
    IrrigationTableEntry e;
    // Comes before the rules are appended, here and in the other rule tests, so that the events
    // are numbered from 1.
    e.StartSchedule();
    ASSERT_EQ(e.AppendScheduleRules(c.rules, kMonths), IrrigationRuleStatus::kOk) << c.rules;
    EXPECT_EQ(Points(e), c.points) << c.rules;
    // The arrays are one longer than the number of events because of the unused element 0.
    EXPECT_EQ(e.scheduleMonths.size(), static_cast<size_t>(e.scheduleCount) + 1);
  }
}

// Three kinds of failure are told apart: a rule of the wrong form or with impossible counts or
// steps, a rule without a usable keyword, and a word that merely begins like a number or has the
// wrong form. A faulty rule after a good one makes the whole call fail.
TEST(IrrigationRules, BadRulesAreErrors) {
  struct Case {
    const char* rules;
    IrrigationRuleStatus status;
  };
  const Case cases[] = {
      {"", IrrigationRuleStatus::kRuleError},
      {"from 6 1 with 10 mm 2 times every 3 days", IrrigationRuleStatus::kRuleError},
      {"starting from 6 1 with 10 mm every 3 days", IrrigationRuleStatus::kRuleError},
      {"starting from 6 1 with 10 mm to 6 29 with 30 mm every 0 day", IrrigationRuleStatus::kRuleError},
      {"starting from 6 1 with 10 mm to 6 29 with 30 mm every -7 day", IrrigationRuleStatus::kRuleError},
      // a year of 365 days holds 365 daily events at most
      {"starting from 1 1 with 2 mm 366 times every 1 days", IrrigationRuleStatus::kRuleError},
      {"starting from 5 1 with 2 mm888888888 2 times every 5 days", IrrigationRuleStatus::kRuleError},
      {"starting from 6 1 with 10 mm 0 times every 3 days", IrrigationRuleStatus::kRuleError},
      {"starting from 6 1 with 10 mm 2 times every 0 days", IrrigationRuleStatus::kRuleError},
      {"starting from 6 20 with 10 mm to 6 10 with 30 mm every 2 day", IrrigationRuleStatus::kRuleError},
      {"starting from June 1 with 10 mm 2 times every 3 days", IrrigationRuleStatus::kRuleError},
      {"starting from 6 1 10 mm 2 times every 3 days", IrrigationRuleStatus::kRuleError},
      {"starting from 6 1 with 10 mm to 6 29 with 30 mm", IrrigationRuleStatus::kRuleError},
      {"starting from 6 1 to with 5 mm", IrrigationRuleStatus::kNoKeyword},
      {"starting from 6 1 with 1 mm 1 times every 1 days; starting from 7 1 with 2 mm every 1 days",
       IrrigationRuleStatus::kRuleError},
      // a number ends at a blank or the ";" between rules, never inside a word
      {"starting from 6 1 with 10 mm 2x times every 3 days", IrrigationRuleStatus::kRefusedNumber},
      {"starting from 6 1 with 10m 2 times every 3 days", IrrigationRuleStatus::kRefusedNumber},
      {"starting from 6 1 with 2,5 mm 2 times every 3 days", IrrigationRuleStatus::kRefusedNumber},
      {"starting from 6 1 with 10 mm to 6 29 with 30 mm every 0x7 day", IrrigationRuleStatus::kRefusedNumber},
      {"starting from 6.1 with 10 mm 2 times every 3 days", IrrigationRuleStatus::kRefusedNumber},
  };
  for (const Case& c : cases) {
    IrrigationTableEntry e;
    e.StartSchedule();
    IrrigationRuleFault fault;
    EXPECT_EQ(e.AppendScheduleRules(c.rules, kMonths, &fault), c.status) << c.rules;
    // the refused text is the whole word found, for the message
    if (c.status == IrrigationRuleStatus::kRefusedNumber) {
      // The blank after the text proves that the word was not cut short. For "2x times" a reported
      // "2" would fail, as "2 " does not occur in that rule.
      EXPECT_NE(std::string(c.rules).find(fault.refused.text + " "), std::string::npos)
          << c.rules << ": " << fault.refused.text;
    }
  }
  // the step of the last rule may end at the ";" that closes it
  IrrigationTableEntry closed;
  closed.StartSchedule();
  // The last word is "3;" with no unit after it. The semicolon ends the number, so this is a valid
  // step and not a refused one.
  EXPECT_EQ(closed.AppendScheduleRules("starting from 6 1 with 1 mm 2 times every 3;", kMonths),
            IrrigationRuleStatus::kOk);
  EXPECT_EQ(closed.scheduleCount, 2);
  // one event a day for the whole year is the most a count may give
  IrrigationTableEntry daily;
  daily.StartSchedule();
  // 365 events one day apart, starting on 1 1, end 364 days later on 12 31. One more would come
  // round to the first date again and is refused in the list above.
  ASSERT_EQ(daily.AppendScheduleRules("starting from 1 1 with 2 mm 365 times every 1 days", kMonths),
            IrrigationRuleStatus::kOk);
  EXPECT_EQ(daily.scheduleCount, 365);
  EXPECT_EQ(Points(daily).back(), (Point{12, 31, 2}));
}

// A date no calendar has was moved to one it has (6 31 to 6 30, month 14 to
// December, 0 0 to 1 January) or, in a fixed schedule, kept and never met:
// the irrigation fell on another day or never happened.
TEST(IrrigationRules, DatesThatNoCalendarHasAreRefused) {
  struct Case {
    const char* rules;
    // The date the fault must report, exactly as the rule gives it and not moved to a valid one.
    int64_t month, day;
  };
  const Case cases[] = {
      {"starting from 6 31 with 1 mm 1 times every 1 days", 6, 31},
      {"starting from 14 2 with 1 mm 1 times every 1 days", 14, 2},
      {"starting from 0 0 with 1 mm 1 times every 1 days", 0, 0},
      {"starting from 2 30 with 5 mm 3 times every 2 days", 2, 30},
      {"starting from 6 1 with 10 mm to 13 1 with 30 mm every 7 day", 13, 1},
      {"starting from 6 1 with 10 mm to 6 0 with 30 mm every 7 day", 6, 0},
      // the second rule's date
      {"starting from 5 1 with 2 mm 2 times every 5 days; starting from 4 31 with 4 mm 1 times every 1 days", 4, 31},
  };
  for (const Case& c : cases) {
    IrrigationTableEntry e;
    e.StartSchedule();
    IrrigationRuleFault fault;
    // The start date, the end date and the dates of later rules are checked alike. 29 February
    // passes even with a table of 28 days, as an earlier test shows, but 30 February does not.
    EXPECT_EQ(e.AppendScheduleRules(c.rules, kMonths, &fault), IrrigationRuleStatus::kNoDate) << c.rules;
    EXPECT_EQ(fault.month, c.month) << c.rules;
    EXPECT_EQ(fault.day, c.day) << c.rules;
  }
  // in a leap year's table 29 February stays what it is
  std::array<int32_t, 13> leap = kMonths;
  // With 29 days in February the first event stays on 2 29 and the next day is 3 1. With kMonths
  // the same start date would have become 2 28.
  leap[2] = 29;
  IrrigationTableEntry e;
  e.StartSchedule();
  ASSERT_EQ(e.AppendScheduleRules("starting from 2 29 with 1 mm 2 times every 1 days", leap),
            IrrigationRuleStatus::kOk);
  EXPECT_EQ(Points(e), (std::vector<Point>{{2, 29, 1}, {3, 1, 1}}));
}

// After code, name, method and origin the fields depend on the method. Method 1 has two suction
// limits, a count and that many triples of month, day and amount. Method 2 has the limits and then
// rule text, method 3 the limits alone, and method 4 a single ratio.
TEST(IrrigationTable, ReadsEveryMethod) {
  TableRig rig(Table(
      "4   irrigation types\n"
      "11 fixed 1 1 40 5 2  6 1 3.5  7 15 4\n"
      "12 rules 2 2 50 8 starting from 6 1 with 10 mm to 6 29 with 30 mm every 7 day\n"
      "13 suction 3 2 45 12\n"
      "14 ratio 4 1 0.6\n"));
  ASSERT_EQ(rig.code, 0) << rig.Console();
  const IrrigationTable* table = rig.setup->Irrigation();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->Count(), 4);
  // Element 0 is no irrigation type: its code holds the number of entries. The types follow from
  // index 1 in the order of the control file.
  EXPECT_EQ((*table)[0].code, 4);
  const IrrigationTableEntry& fixed = (*table)[1];
  EXPECT_EQ(fixed.code, 11);
  EXPECT_EQ(fixed.name, "fixed");
  EXPECT_EQ(fixed.method, 1);
  EXPECT_EQ(fixed.origin, 1);
  EXPECT_EQ(fixed.psi_dry, 40.0);
  EXPECT_EQ(fixed.psi_wet, 5.0);
  EXPECT_EQ(Points(fixed), (std::vector<Point>{{6, 1, 3.5}, {7, 15, 4}}));
  const IrrigationTableEntry& rules = (*table)[2];
  EXPECT_EQ(rules.origin, 2);
  EXPECT_EQ(rules.scheduleCount, 5);
  // The third of five events from 10 to 30 mm: 10 + 2 * 5 = 20.
  EXPECT_EQ(rules.scheduleAmounts[3], 20.0);
  const IrrigationTableEntry& suction = (*table)[3];
  EXPECT_EQ(suction.psi_dry, 45.0);
  EXPECT_EQ(suction.psi_wet, 12.0);
  // Without a schedule the arrays stay empty, so they lack even the filler at index 0. Code that
  // walks them has to go by scheduleCount.
  EXPECT_TRUE(suction.scheduleMonths.empty());
  const IrrigationTableEntry& ratio = (*table)[4];
  EXPECT_EQ(ratio.minEtrEtp, 0.6);
  // The line of method 4 gives no suction limits, so these two are the values an entry has when
  // none are read.
  EXPECT_EQ(ratio.psi_dry, 20.0);
  EXPECT_EQ(ratio.psi_wet, 3.45);
  EXPECT_TRUE(ratio.scheduleMonths.empty());

  ModelSettings settings;
  // The settings receive the very table the set-up object holds, not a copy of it.
  rig.setup->HandOverSettings(settings);
  EXPECT_EQ(settings.irrigation, table);
}

TEST(IrrigationTable, SwitchOffAndEmptyTable) {
  // With the switch at 0 the table is not read, so its unreadable content causes no error and no
  // table exists afterwards.
  TableRig off("[irrigation]\n0\n[irrigation_table]\nbroken\n");
  EXPECT_EQ(off.code, 0);
  EXPECT_EQ(off.setup->IrrigationSwitch(), 0);
  EXPECT_EQ(off.setup->Irrigation(), nullptr);

  TableRig empty(Table("0\n"));
  ASSERT_EQ(empty.code, 0);
  // A table with no entries differs from no table at all: the object exists and holds element 0
  // with a count of 0.
  ASSERT_NE(empty.setup->Irrigation(), nullptr);
  EXPECT_EQ(empty.setup->Irrigation()->Count(), 0);
  EXPECT_EQ(empty.setup->Irrigation()->entries.size(), 1u);
  EXPECT_EQ((*empty.setup->Irrigation())[0].code, 0);
}

// Faults inside an entry end with code 29, a missing section with code 17. In both cases no table
// may be left behind, even if an earlier entry was read without trouble, as in the first case.
TEST(IrrigationTable, BadEntriesEndWith29) {
  struct Case {
    std::string control;
    int code;
    // A part of the console text. Several cases share the same input and check different parts of
    // its message.
    std::string message;
  };
  // The explanation that follows a rule that cannot be used. It is kept apart from the cases
  // because the number of the irrigation type stands in front of it.
  const std::string help =
      " is wrong there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: \"starting from MM "
      "DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: \"starting from MM DD with XX mm AA times every ZZ "
      "days\"\n where MM and DD are Month and day, XX is the first irrigation amount \n per irrigation event in mm/day, "
      "ZZ is the time step (e.g. every 4 days..),\n YY is the last irrigation amount in mm/day (it is linearly "
      "interpolated)\n and AA is a repeat counter (only in the secound format).\n The model recognises both formats "
      "by the different formats by analysing the\n key-words \"starting from\", \"to\" and \"times\"\n note: there "
      "may be defined multiple irrigation schemes in one row,\n but they have to be of the same type (1. or 2.) \n and "
      "they have to be seperated by a semicolon (;)\n 3.: irrigation control by demand (1): suction (psi) for start "
      "and end of irrigation must be provided\n 4.: irrigation control by demand (2): ratio between ETR and ETP for "
      "irrigation start must be provided\n[end-entry]";
  const Case cases[] = {
      {Table("2\n1 a 3 1 10 2\nx b 3 1 10 2\n"), 29,
       "FATAL: for irrigation code 2: code, name, method, or origin could not be read correctly\n (control file "},
      {Table("2\n1 a 3 1 10 2\nx b 3 1 10 2\n"), 29, "run.ini, line 6: \"x b 3 1 10 2\")[end-entry]"},
      {Table("1\n1 " + std::string(51, 'n') + " 3 1 10 2\n"), 29,
       "FATAL: for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
      {Table("1\n7 a 4 1 high\n"), 29, "FATAL: for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
      {Table("1\n7 a 3 1 10\n"), 29, "FATAL: for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
      {Table("1\n7 a 1 1 10 2 many\n"), 29, "FATAL: for irrigation code 1: tabcnt could not be read correctly\n"},
      {Table("1\n7 a 1 1 10 2 -1\n"), 29, "FATAL: for irrigation code 1: tabcnt could not be read correctly\n"},
      {Table("1\n7 a 1 1 10 2 2 6 1 3 7\n"), 29,
       "FATAL: for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
      {Table("2\n7 a 3 1 10 2\n8 b 2 1 10 2 starting from 6 1 with 10 mm every 7 day\n"), 29,
       "FATAL: irrigation description for irrigation type 2" + help},
      {Table("1\n8 b 2 1 10 2 starting from 6 1 with 10 mm to 6 29 with 30 mm every 0 day\n"), 29,
       "FATAL: irrigation description for irrigation type 1 is wrong"},
      {Table("1\n8 b 2 1 10 2 starting from 6 1 to with 5 mm\n"), 29,
       "FATAL: none of the keywords \"to\" or \"times\" could be found!\n[end-entry]FATAL: irrigation description"},
      {Table("1\n8 b 2 1 10 2 " + std::string(1200, 'x') + " starting from 6 1 with 1 mm 1 times every 1 days\n"), 29,
       "FATAL: irrigation description for irrigation type 1 is wrong"},
      // "3 42" typed for 24 March: a date never met
      {Table("1\n7 sprinkler 1 2 20 3.45 2  3 42 6  3 25 6\n"), 29,
       "run.ini, line 5: [irrigation_table] type 7 (sprinkler), date 1: month 3, day 42 "
       "is no date of the calendar (months 1 to 12, days 1 to the month's length, 29 February included)[end-entry]"},
      {Table("1\n7 a 1 1 10 2 2 6 1 3\n13 1 3\n"), 29,
       "run.ini, line 6: [irrigation_table] type 7 (a), date 2: month 13, day 1 is no date"},
      {Table("1\n7 a 1 1 10 2 1 2 30 3\n"), 29, "type 7 (a), date 1: month 2, day 30 is no date"},
      {Table("1\n7 a 1 1 10 2 1 4 0 3\n"), 29, "type 7 (a), date 1: month 4, day 0 is no date"},
      {Table("2\n7 a 3 1 10 2\n8 b 2 1 10 2 starting from 02 30 with 5 mm 3 times every 2 days\n"), 29,
       "run.ini, line 6: [irrigation_table] type 8 (b), a rule: month 2, day 30 is no "
       "date of the calendar"},
      {"[irrigation]\n1\n", 17, "[irrigation_table]; (EOF)not found!"},
      {"[irrigation_table]\n0\n", 17, "[irrigation]; (EOF)not found!"},
  };
  for (const Case& c : cases) {
    TableRig rig(c.control);
    EXPECT_EQ(rig.code, c.code) << c.control << rig.Console();
    EXPECT_EQ(rig.setup->Irrigation(), nullptr) << c.control;
    // Shown turns the expected text into the form the console has, so both sides of the search
    // match.
    EXPECT_NE(rig.Console().find(Shown(c.message)), std::string::npos) << c.message << "\n----\n" << rig.Console();
  }
}

namespace {

// The example catchment with irrigation on and an irrigation grid.
struct IrrigatedRun : kavro_test::SetupObjects {
  // The cells of the zone grid as read from its file. Both indices count from 0 here, unlike the r
  // and c handed to the code function.
  std::vector<std::vector<double>> zones;

  // Builds the catchment first, then edits its control file and derives the irrigation grid from
  // the zone grid. The function code chooses the irrigation code of a cell from its row, its
  // column and its zone.
  IrrigatedRun(const std::string& table, const std::function<double(int r, int c, double zone)>& code) {
    kavro_test::MakeCatchment(dir.path().string(), 12, 10, 2);
    std::string control = ReadFile(dir / "valley.ini");
    // Replaces the first match. The check turns a changed example file into a clear failure. It
    // can stand here because the lambda returns nothing, whereas a fatal assertion cannot be used
    // directly in a constructor.
    const auto replace = [&](const std::string& from, const std::string& to) {
      const size_t at = control.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      control.replace(at, from.size(), to);
    };
    // The number of standard grids rises from 3 to 4 along with the added line, as the count has
    // to agree with the list.
    replace("[standard_grids]\n3\n",
            "[standard_grids]\n4\n$grids//irrigation.asc irrigation_codes fillcode = 0; readcode = 1; writecode = 0;\n");
    // Puts the table in front of the switch section and sets the switch to 1, as the table is
    // skipped while it is 0.
    replace("[irrigation]\n0", "[irrigation_table]\n" + table + "\n[irrigation]\n1");
    WriteFile(dir / "valley.ini", control);
    // the zone grid's header and cells give the irrigation grid
    std::istringstream in(ReadFile(dir / "grids/zones.asc"));
    std::string line, out;
    // Copies the six header lines unchanged, so that the irrigation grid has the size and position
    // of the zone grid.
    for (int i = 0; i < 6 && std::getline(in, line); ++i) out += line + "\n";
    for (int r = 1; std::getline(in, line); ++r) {
      std::istringstream cells(line);
      zones.emplace_back();
      double zone = 0.0;
      for (int c = 1; cells >> zone; ++c) {
        zones.back().push_back(zone);
        std::ostringstream value;
        value << code(r, c, zone);
        out += (c > 1 ? " " : "") + value.str();
      }
      out += "\n";
    }
    WriteFile(dir / "grids/irrigation.asc", out);
  }
  // Sets up zones and standard grids, then checks the irrigation grid.
  int Run() {
    // The log and the control file are opened by relative names, so the run needs the catchment as
    // its working directory. A ModelError is caught before the old directory is restored, so a
    // failing set-up does not disturb the tests after it.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    OpenLog("diag.xml");
    MakeSetup("valley.ini");
    int code = 0;
    try {
      // The loop has no increment of its own: it relies on RunInitStep to move the step counter
      // on, and ends once the counter has passed 8. By then the standard grids must be loaded,
      // because the next call looks one up by name.
      for (int32_t done = 0; setup->StepCounter() <= 8;) setup->RunInitStep(done);
      setup->check_irrig_Codes(setup->FindGrid("irrigation_codes", false));
    } catch (const ModelError& e) {
      code = e.code();
    }
    std::filesystem::current_path(previous);
    return code;
  }
  Matrix Grid() const { return store[setup->FindGrid("irrigation_codes", false)].data; }
};

}  // namespace

// The two codes trade places, which shows whether replacements get in each other's way. Zone 1
// holds code 2 and becomes 1. If the second pass, 1 to 2, looked at the changed grid, it would
// turn those cells back to 2. Code 0 stays 0.
TEST(IrrigationCodes, ReplacedByEntryNumbersAgainstTheOriginalCodes) {
  // zone 1 carries type 2 and zone 2 type 1, in a table ordered (2, 1); zone 3 is not irrigated
  IrrigatedRun run("2\n2 rice 3 1 10 2\n1 maize 3 2 20 4\n", [](int r, int c, double zone) {
    if (r == 1 && c == 1) return 2.0;  // outside the catchment
    if (zone == 1) return 2.0;
    if (zone == 2) return 1.0;
    if (zone == 3) return 0.0;
    return -9999.0;
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  // Makes sure that the corner cell, which was given a code above, really lies outside the
  // catchment.
  ASSERT_EQ(run.zones[0][0], -9999.0);
  const Matrix grid = run.Grid();
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 12; ++c) {
      const double zone = run.zones[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
      // the code outside the catchment stays where the grid holds the cell
      const double outside = StoredSpans::Of(grid).Holds(1, 1) ? 1.0 : -9999.0;
      // The corner comes first because its value does not follow from its zone. It was given code
      // 2, so where the grid stores that cell it is replaced by 1 like the others, and otherwise
      // it reads as nodata.
      const double expected =
          r == 1 && c == 1 ? outside : zone == 1 ? 1.0 : zone == 2 ? 2.0 : zone == 3 ? 0.0 : -9999.0;
      EXPECT_EQ(kavro_test::SetupObjects::Cell(grid, r, c), expected) << r << "," << c;
    }
  const std::string text = run.Console();
  size_t at = 0;
  for (const char* entry : {"1.: checking codes in irrigation grid[end-entry]",
                            "2.:replacing codes in irrigation grid grids/irrigation.asc[end-entry]",
                            "2 replaced by 1 ...[end-entry]", "1 replaced by 2 ...[end-entry]"}) {
    // The search goes on from the previous hit, so the entries must appear in this order: first
    // the check, then the replacements in table order.
    at = text.find(Shown(entry), at);
    ASSERT_NE(at, std::string::npos) << entry << "\n" << text;
  }
  ModelSettings settings;
  run.setup->HandOverSettings(settings);
  EXPECT_EQ(settings.irrigation, run.setup->Irrigation());
  run.setup->Release();
}

TEST(IrrigationCodes, UnknownCodeIsFatal31) {
  // Two codes are missing from the table: 7 in zone 3 and 5 outside the catchment. The message
  // must name 7, in keeping with the rule that cells outside are not checked.
  IrrigatedRun run("1\n2 rice 3 1 10 2\n", [](int, int, double zone) {
    if (zone == 3) return 7.0;
    return zone == -9999.0 ? 5.0 : 2.0;  // codes outside the catchment are not checked
  });
  EXPECT_EQ(run.Run(), 31);
  EXPECT_NE(run.Console().find(Shown("FATAL: \n-----------------------------------------------------------------------\n"
                               "irrigation type 7 in grid grids/irrigation.asc (irrigation_codes)\nis not present in "
                               "the irrigation table in the control file \n-------------------------------------------"
                               "----------------------------\n\n[end-entry]")),
            std::string::npos)
      << run.Console();
}
