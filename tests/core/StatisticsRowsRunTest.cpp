// When the rows of a statistics file end, as a user of the whole program
// meets it: a day's row ends with the calendar day when the sub-models that
// are on agree on their time interval; when they disagree, which of them is
// listed first must not decide it: the rows count their steps from the start
// and a WARNING says why.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// The date (day and hour) of each row of a statistics file.
std::vector<std::string> RowEnds(const std::string& table) {
  std::vector<std::string> ends;
  std::istringstream lines(table);
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 3) continue;  // header, description, area shares
    std::istringstream fields(line);
    int year = 0, month = 0, day = 0, hour = 0;
    if (fields >> year >> month >> day >> hour) ends.push_back(std::to_string(day) + "/" + std::to_string(hour));
  }
  return ends;
}

TEST(StatisticsRowsRun, DailyRowsFollowTheCalendarOnlyWhereTheSubmodelsAgreeOnTheirStep) {
  struct Case {
    int siltingUpMinutes, soilMinutes;
    bool differ;
  };
  // silting-up and soil model stand in opposite order in the two lists the
  // clock was once chosen from; a run started at 13 h shows whether rows end
  // at midnight (calendar) or after 24 steps (counted)
  for (const Case c : {Case{60, 60, false}, Case{120, 60, true}, Case{60, 120, true}}) {
    SCOPED_TRACE(std::to_string(c.siltingUpMinutes) + " " + std::to_string(c.soilMinutes));
    TempDir dir;
    std::string control = WithSoilModel(WithEvapotranspirationStandIns(CopyExample(dir)), 1, 3, 0);
    control = WithLineValue(control, "start hour", 13);
    control = Replaced(control, "[SiltingUpModel]\n1       silting-up of the soil surface on\n$time ",
                       "[SiltingUpModel]\n1       silting-up of the soil surface on\n" +
                           std::to_string(c.siltingUpMinutes) + " ");
    control = Replaced(control, "\n$time   time interval in minutes\n2       method",
                       "\n" + std::to_string(c.soilMinutes) + "   time interval in minutes\n2       method");
    WriteFile(dir / "run.ini", control);
    const CommandResult run = RunExample(dir, "run.ini", 2);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    const bool warned = run.output.find("the time intervals of the sub-models differ (") != std::string::npos;
    EXPECT_EQ(warned, c.differ) << Tail(run.output);
    const std::vector<std::string> ends = RowEnds(ReadFile(dir / "output/siltingup_runoff.tab"));
    const std::vector<std::string> expected =
        c.differ ? std::vector<std::string>{"2/12", "3/12"} : std::vector<std::string>{"1/24", "2/24", "3/24"};
    EXPECT_EQ(ends, expected);
  }
}

}  // namespace
}  // namespace kavro_test
