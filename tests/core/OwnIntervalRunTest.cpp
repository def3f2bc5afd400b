// Sub-models whose time interval is not the step of the meteorological
// records: each computes every step as a step of its own interval, and the
// set-up says so once, naming each of them with its line and both intervals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

namespace kavro_test::own_interval {
namespace {

// The line of the control text (from 1) that holds the time interval of a section: the second after its header.
int IntervalLine(const std::string& text, const std::string& section) {
  const size_t at = text.find("\n" + section + "\n");
  if (at == std::string::npos) {
    ADD_FAILURE() << section;
    return 0;
  }
  return static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 4;
}

TEST(OwnIntervalRun, EachSubmodelOffTheRecordsStepIsNamedOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> daily;  // sections set to 1440 minutes on the hourly records
  };
  const std::vector<Case> cases = {
      {"radiation, evapotranspiration and snow daily", {"[radiation_correction]", "[evapotranspiration]", "[snow_model]"}},
      {"the soil model daily", {"[unsatzon_model]"}},
      {"every sub-model at the records' step", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    std::string control;
    const CommandResult run = RunSmallCatchment(dir, [&](std::string s) {
      for (const std::string& section : c.daily) s = WithInterval(s, section, 1440);
      control = s;
      return s;
    });
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    const std::string head = "the step of the meteorological records is 60 minutes (the records of meteo/";
    ASSERT_EQ(Occurrences(run.output, head), c.daily.empty() ? 0u : 1u) << Tail(run.output);
    if (c.daily.empty()) continue;
    const size_t at = run.output.find(head);
    const std::string entry = run.output.substr(at, run.output.find("[end-entry]", at) - at);
    for (const std::string& section : c.daily)
      EXPECT_NE(entry.find(section + " (valley.ini, line " + std::to_string(IntervalLine(control, section)) +
                           ") 1440 minutes"),
                std::string::npos)
          << entry;
    // the sub-models at the records' step are not named
    for (const char* section : {"[interception_model]", "[routing_model]"})
      EXPECT_EQ(entry.find(section), std::string::npos) << entry;
    EXPECT_NE(entry.find("Each computes every step of the run as a step of its own interval"), std::string::npos)
        << entry;
  }
}

}  // namespace
}  // namespace kavro_test::own_interval
