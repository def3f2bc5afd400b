#include "base/StepDate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/StepSequence.h"

// The order of steps: hour 24 of a day still comes before hour 0 of the next,
// and the calendar decides where months and years end.
TEST(StepDate, OrderAndDayOfYear) {
  struct Case {
    StepDate earlier, later;
  };
  const Case cases[] = {
      {{2001, 1, 1, 23}, {2001, 1, 1, 24}},
      {{2001, 1, 1, 24}, {2001, 1, 2, 0}},
      {{2001, 1, 31, 24}, {2001, 2, 1, 1}},
      {{2000, 12, 31, 24}, {2001, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_LT(c.earlier, c.later) << c.earlier.Key() << " " << c.later.Key();
    EXPECT_NE(c.earlier, c.later);
  }
  EXPECT_EQ((StepDate{2001, 3, 1, 5}), (StepDate{2001, 3, 1, 5}));
  EXPECT_EQ((StepDate{2000, 3, 1, 0}).DayOfYear(), 61);  // leap year
  EXPECT_EQ((StepDate{2001, 3, 1, 0}).DayOfYear(), 60);
  EXPECT_EQ((StepDate{1900, 12, 31, 0}).DayOfYear(), 365);
  EXPECT_FALSE(StepDate{}.HasDate());
  EXPECT_TRUE((StepDate{2001, 1, 1, 0}).HasDate());
}

// Dates come from files as any 64-bit numbers: far beyond the calendar they
// still order without overflowing, and a month of billions ends at once.
TEST(StepDate, DatesFarOutsideTheCalendar) {
  const StepDate huge{18112804800167936, 1, 1, 0};
  const StepDate tiny{-18112804800167936, 1, 1, 0};
  EXPECT_EQ(huge.Key(), INT64_MAX);
  EXPECT_EQ(tiny.Key(), INT64_MIN);
  EXPECT_LT((StepDate{2001, 1, 1, 0}), huge);
  EXPECT_LT(tiny, (StepDate{2001, 1, 1, 0}));
  EXPECT_LT((StepDate{99000000000000, 12, 31, 24}), (StepDate{99000000000001, 1, 1, 0}));
  EXPECT_EQ((StepDate{2001, 1, 1, INT64_MAX}).Key(), INT64_MAX);
  EXPECT_EQ((StepDate{2001, 4000000000000000000, 1, 0}).DayOfYear(), 366);
  EXPECT_EQ((StepDate{2001, 2, INT64_MAX, 0}).DayOfYear(), INT32_MAX);
}

// Records at one step: the step after the one before passes, whichever way a
// day's end is stamped; the date that should have stood there is known once
// a second step has confirmed the first, across months, leap days and years.
TEST(StepSequence, NextStepsAndTheExpectedDate) {
  struct Case {
    const char* what;
    std::vector<StepDate> taken;  // all accepted
    StepDate refused;
    std::optional<StepDate> expected;
  };
  const Case cases[] = {
      {"hourly over a year's end", {{2000, 12, 31, 22}, {2000, 12, 31, 23}, {2001, 1, 1, 0}}, {2001, 1, 1, 2},
       StepDate{2001, 1, 1, 1}},
      {"hour 24 is hour 0 of the next day", {{2001, 1, 1, 23}, {2001, 1, 1, 24}, {2001, 1, 2, 1}}, {2001, 1, 2, 1},
       StepDate{2001, 1, 2, 2}},
      {"daily at hour 24 over a leap day", {{2004, 2, 27, 24}, {2004, 2, 28, 24}, {2004, 2, 29, 24}}, {2004, 3, 2, 24},
       StepDate{2004, 3, 1, 24}},
      {"no 29 February in 2001", {{2001, 2, 27, 0}, {2001, 2, 28, 0}}, {2001, 2, 29, 0}, std::nullopt},
      {"6-hourly", {{2001, 3, 31, 12}, {2001, 3, 31, 18}, {2001, 4, 1, 0}}, {2001, 4, 1, 12}, StepDate{2001, 4, 1, 6}},
      {"hour 0 after hour 24 of the day before is a repeat", {{2001, 1, 1, 0}, {2001, 1, 1, 24}}, {2001, 1, 2, 0},
       std::nullopt},
      {"month 13", {{2001, 1, 1, 0}, {2001, 1, 2, 0}, {2001, 1, 3, 0}}, {2001, 13, 1, 0}, StepDate{2001, 1, 4, 0}},
  };
  for (const Case& c : cases) {
    StepSequence steps;
    for (const StepDate& d : c.taken) EXPECT_TRUE(steps.Take(d)) << c.what << " " << d.Key();
    EXPECT_FALSE(steps.Take(c.refused)) << c.what;
    EXPECT_EQ(steps.Previous(), c.taken.back()) << c.what;
    if (c.expected) {
      ASSERT_TRUE(steps.Expected()) << c.what;
      EXPECT_EQ(*steps.Expected(), *c.expected) << c.what << " " << steps.Expected()->Key();
    } else if (c.taken.size() > 2) {
      EXPECT_FALSE(steps.Expected()) << c.what;
    }
  }
}

// A record out of place right after the start, before a second step has
// confirmed the first: the entry still names the date that belonged there.
TEST(StepSequence, RefusalBeforeTheStepIsConfirmedNamesTheDateThatBelongedThere) {
  struct Case {
    const char* what;
    std::vector<StepDate> taken;
    StepDate refused;
    std::string message;
  };
  const std::string rule = "; the records have to follow each other at one time step";
  const Case cases[] = {
      {"2 January after 3 January", {{2000, 1, 1, 0}, {2000, 1, 3, 0}}, {2000, 1, 2, 0},
       "found YYYY=2000, MM=1, DD=2, HH=0 after YYYY=2000, MM=1, DD=3, HH=0 in line 7, which should have been "
       "YYYY=2000, MM=1, DD=2, HH=0 (the step of 24 h after YYYY=2000, MM=1, DD=1, HH=0)" + rule},
      {"2 January left out", {{2000, 1, 1, 24}, {2000, 1, 3, 24}}, {2000, 1, 4, 24},
       "found YYYY=2000, MM=1, DD=4, HH=24 after YYYY=2000, MM=1, DD=3, HH=24 in line 7, which should have been "
       "YYYY=2000, MM=1, DD=2, HH=24 (the step of 24 h after YYYY=2000, MM=1, DD=1, HH=24)" + rule},
      {"3 January left out", {{2000, 1, 1, 0}, {2000, 1, 2, 0}}, {2000, 1, 4, 0},
       "found YYYY=2000, MM=1, DD=4, HH=0, expected YYYY=2000, MM=1, DD=3, HH=0 (the step of 24 h after YYYY=2000, "
       "MM=1, DD=2, HH=0 in line 7)" + rule},
      {"repeated", {{2000, 1, 1, 0}, {2000, 1, 1, 6}}, {2000, 1, 1, 6},
       "found YYYY=2000, MM=1, DD=1, HH=6, expected YYYY=2000, MM=1, DD=1, HH=12 (the step of 6 h after YYYY=2000, "
       "MM=1, DD=1, HH=6 in line 7)" + rule},
      {"back in time on the second record", {{2000, 1, 2, 0}}, {2000, 1, 1, 0},
       "found YYYY=2000, MM=1, DD=1, HH=0, which does not follow YYYY=2000, MM=1, DD=2, HH=0 in line 7; the records "
       "have to be in time order"},
  };
  for (const Case& c : cases) {
    StepSequence steps;
    for (const StepDate& d : c.taken) ASSERT_TRUE(steps.Take(d)) << c.what;
    ASSERT_FALSE(steps.Take(c.refused)) << c.what;
    EXPECT_EQ(steps.Refusal(c.refused, "line 7"), c.message) << c.what;
  }
}

// The model's time step given before the records are read: the first record
// after the start already has to be that step later, and the refusal names
// the date that belonged there; a rewind keeps the step.
TEST(StepSequence, TheModelsStepIsKnownBeforeTheRecords) {
  struct Case {
    const char* what;
    int64_t minutes;
    std::vector<StepDate> taken;  // all accepted
    StepDate refused;
    std::string message;
  };
  const Case cases[] = {
      {"records every other hour in an hourly model", 60, {{2021, 3, 15, 1}}, {2021, 3, 15, 3},
       "found YYYY=2021, MM=3, DD=15, HH=3, expected YYYY=2021, MM=3, DD=15, HH=2 (the model's time step of 1 h "
       "after YYYY=2021, MM=3, DD=15, HH=1 in line 6); the records have to follow each other at the model's time "
       "step"},
      {"hourly records in a daily model", 1440, {{2021, 3, 15, 24}}, {2021, 3, 16, 1},
       "found YYYY=2021, MM=3, DD=16, HH=1, expected YYYY=2021, MM=3, DD=16, HH=24 (the model's time step of 24 h "
       "after YYYY=2021, MM=3, DD=15, HH=24 in line 6); the records have to follow each other at the model's time "
       "step"},
      {"daily records over a leap day", 1440, {{2024, 2, 28, 0}, {2024, 2, 29, 0}, {2024, 3, 1, 0}}, {2024, 3, 3, 0},
       "found YYYY=2024, MM=3, DD=3, HH=0, expected YYYY=2024, MM=3, DD=2, HH=0 (the model's time step of 24 h "
       "after YYYY=2024, MM=3, DD=1, HH=0 in line 6); the records have to follow each other at the model's time "
       "step"},
      {"two-hourly records in a two-hourly model", 120, {{2021, 3, 15, 22}, {2021, 3, 15, 24}, {2021, 3, 16, 2}},
       {2021, 3, 16, 3},
       "found YYYY=2021, MM=3, DD=16, HH=3, expected YYYY=2021, MM=3, DD=16, HH=4 (the model's time step of 2 h "
       "after YYYY=2021, MM=3, DD=16, HH=2 in line 6); the records have to follow each other at the model's time "
       "step"},
      {"a step of no whole hours", 30, {{2021, 3, 15, 1}}, {2021, 3, 15, 2},
       "found YYYY=2021, MM=3, DD=15, HH=2 after YYYY=2021, MM=3, DD=15, HH=1 in line 6, but the model's time step "
       "of 30 minutes is no whole number of hours, which records dated in whole hours cannot follow"},
  };
  for (const Case& c : cases) {
    StepSequence steps;
    steps.SetStep(c.minutes);
    for (const StepDate& d : c.taken) ASSERT_TRUE(steps.Take(d)) << c.what;
    ASSERT_FALSE(steps.Take(c.refused)) << c.what;
    EXPECT_EQ(steps.Refusal(c.refused, "line 6"), c.message) << c.what;
    // after a rewind the start record comes again, and the step stays
    steps.Forget();
    ASSERT_TRUE(steps.Take(c.taken.front())) << c.what;
    EXPECT_FALSE(steps.Take(c.refused)) << c.what;
  }
}

// Where the model gives no step, the file's first two records set it, also
// when they stand before the start record: from the start record on every
// record is held to it, and the refusal says where the step came from. A
// step the model gives later wins; with the start as the file's first
// record the first two dates taken set it, as before.
TEST(StepSequence, TheFilesFirstTwoRecordsSetTheStepWhereTheModelGivesNone) {
  struct Case {
    const char* what;
    std::vector<StepDate> lead;  // met on the search, the start record last
    int64_t minutes;             // given after the search (0: none)
    std::vector<StepDate> taken;  // after the start, all accepted
    StepDate refused;
    std::string message;
  };
  const std::string rule = "; the records have to follow each other at one time step";
  const Case cases[] = {
      {"both before the start", {{2000, 12, 30, 24}, {2000, 12, 31, 24}, {2001, 1, 1, 24}}, 0, {},
       {2001, 1, 3, 24},
       "found YYYY=2001, MM=1, DD=3, HH=24, expected YYYY=2001, MM=1, DD=2, HH=24 (the step of 24 h of the file's "
       "first two records YYYY=2000, MM=12, DD=30, HH=24 and YYYY=2000, MM=12, DD=31, HH=24, after YYYY=2001, "
       "MM=1, DD=1, HH=24 in line 8)" + rule},
      {"the start record second", {{2001, 1, 1, 0}, {2001, 1, 1, 6}}, 0, {{2001, 1, 1, 12}}, {2001, 1, 1, 13},
       "found YYYY=2001, MM=1, DD=1, HH=13, expected YYYY=2001, MM=1, DD=1, HH=18 (the step of 6 h of the file's "
       "first two records YYYY=2001, MM=1, DD=1, HH=0 and YYYY=2001, MM=1, DD=1, HH=6, after YYYY=2001, MM=1, "
       "DD=1, HH=12 in line 8)" + rule},
      {"the model's step wins", {{2001, 1, 1, 0}, {2001, 1, 1, 6}}, 60, {{2001, 1, 1, 7}}, {2001, 1, 1, 13},
       "found YYYY=2001, MM=1, DD=1, HH=13, expected YYYY=2001, MM=1, DD=1, HH=8 (the model's time step of 1 h "
       "after YYYY=2001, MM=1, DD=1, HH=7 in line 8); the records have to follow each other at the model's time "
       "step"},
      {"the start record first", {{2001, 1, 1, 24}}, 0, {{2001, 1, 3, 24}}, {2001, 1, 4, 24},
       "found YYYY=2001, MM=1, DD=4, HH=24 after YYYY=2001, MM=1, DD=3, HH=24 in line 8, which should have been "
       "YYYY=2001, MM=1, DD=2, HH=24 (the step of 24 h after YYYY=2001, MM=1, DD=1, HH=24)" + rule},
  };
  for (const Case& c : cases) {
    StepSequence steps;
    for (const StepDate& d : c.lead) steps.Lead(d);
    steps.Restart(c.lead.back());
    steps.SetStep(c.minutes);
    for (const StepDate& d : c.taken) ASSERT_TRUE(steps.Take(d)) << c.what;
    ASSERT_FALSE(steps.Take(c.refused)) << c.what;
    EXPECT_EQ(steps.Refusal(c.refused, "line 8"), c.message) << c.what;
  }
}
