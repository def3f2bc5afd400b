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
