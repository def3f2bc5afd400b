#include "core/StepDate.h"

#include <gtest/gtest.h>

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
