// The values of a number as the guide writes them and as the check holds
// them, at and beside each bound; a value that is no number at all is held
// by no range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/SectionLines.h"

namespace {

using sectionlines::Values;

TEST(SectionLines, ValuesAsTheGuideWritesThemAndAsTheyHold) {
  struct Case {
    Values values;
    const char* text;
    std::vector<double> held, outside;
    const char* why;  // of the first value outside
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {Values::Between(-90, 90), "-90 to 90", {-90, 0, 90}, {-90.01, 90.5, nan}, " is below -90"},
      {Values::Above(0), "above 0", {1e-300, 5}, {0, -1}, " is not above 0"},
      {Values::AtLeast(0), "0 or above", {0, 2.5}, {-1e-9}, " is below 0"},
      {Values::Count(1), "1 or more", {1, 200}, {0, -3}, " is below 1"},
      {Values::AboveAtMost(0, 3), "above 0, at most 3", {0.1, 3}, {0, 3.01}, " is not above 0"},
      {Values::AboveBelow(0, 2147483647), "above 0, below 2147483647", {9999}, {2147483647}, " is not below 2147483647"},
      {Values::Below(2), "below 2", {-5, 0, 1.99}, {2, 2.5}, " is not below 2"},
      {Values::AtMost(9), "at most 9", {-1, 9}, {10}, " is above 9"},
      {Values::OneOf({0, 1, 3}), "0, 1, 3", {0, 1, 3}, {2, -1, 0.5}, " is none of 0, 1, 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.values.Text(), c.text);
    for (double v : c.held) {
      EXPECT_TRUE(c.values.Holds(v)) << c.text << " " << v;
      EXPECT_EQ(c.values.Violation(v), "") << c.text << " " << v;
    }
    for (double v : c.outside) EXPECT_FALSE(c.values.Holds(v)) << c.text << " " << v;
    EXPECT_EQ(c.values.Violation(c.outside.front()), c.why) << c.text;
  }
  EXPECT_TRUE(Values().Any());
  EXPECT_EQ(Values().Text(), "");
}

// A row of the guide: its numbers' ranges, the advice after "advised", the
// code where it is not 17, each number named where a line holds several.
TEST(SectionLines, TheValuesTextOfARow) {
  const auto row = [](const char* section, const char* line, const char* label = "") {
    return sectionlines::ValuesText(sectionlines::RowNumbers(section, line, label));
  };
  EXPECT_EQ(row("[coordinates]", "1"), "-90 to 90");
  EXPECT_EQ(row("[snow_model]", "8"), "0 or above; advised 0 to 1");
  EXPECT_EQ(row("[snow_model]", "1"), "0 or more; advised 0, 1");
  EXPECT_EQ(row("[evapotranspiration]", "1"), "advised 0, 1");
  EXPECT_EQ(row("[<variable>]", "12, 13"), "-90 to 90 (code 54)");
  EXPECT_EQ(row("[routing_model]", "3"),
            "qMin: above 0; qMax: above 0; discharge intervals: 1 to 100000; time splitting: 1 to 10000");
  EXPECT_EQ(row("[SpinUp]", "2", "repetitions"), "advised 1 or more");
  EXPECT_EQ(sectionlines::TableSection("[temperature]"), "[<variable>]");
  EXPECT_EQ(sectionlines::TableSection("[abstraction_rule_reservoir_12]"), "[abstraction_rule_reservoir_N]");
  EXPECT_EQ(sectionlines::TableSection("[snow_model]"), "[snow_model]");
}

}  // namespace
