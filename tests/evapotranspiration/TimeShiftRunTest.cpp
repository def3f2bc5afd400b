// The July valley with the evapotranspiration model on and the data time
// shifted against local time: the sun goes by local time, but every grid is
// written under the date of the step, so the potential evaporation (computed
// first in a step), the real evaporation (at its end) and the silting-up's
// disposition carry the same date stamps and close their days on the same
// step, and a day's sum is the sum of that day's steps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// Three days, hourly, Penman-Monteith; every step's grid stamped and the
// day's sum (write code 42) for the two evaporation grids and the
// disposition, the given time shift in "[coordinates]".
std::string ShiftedControl(const std::string& example, const std::string& shift) {
  std::string s = Replaced(example, "31      end day\n", "3      end day\n");
  s = Replaced(s, "0       time shift to local time", shift + "       time shift to local time");
  s = WithStandardGrids(s,
                        "ws wind_speed fillcode = 0; readcode = 0; defaultValue = 2; writecode = 0;\n"
                        "rh air_humidity fillcode = 0; readcode = 0; defaultValue = 0.7; writecode = 0;\n"
                        "gr global_radiation fillcode = 0; readcode = 0; defaultValue = 150; writecode = 0;\n");
  std::string et = "[evapotranspiration]\n1\n$time\n1 Penman-Monteith\n1 1 1 1 1 1 1 1 1 1 1 1\n"
                   "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n1.0\n";
  for (const char* name : {"etp", "etr", "evap", "evar", "snowevap", "eip"}) {
    const bool written = std::string(name) == "evap" || std::string(name) == "evar";
    et += std::string(name) + ".asc\n" + (written ? "42" : "0") + "\n" + name + ".tab 2024\n";
  }
  et += "rgex.tab 0\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.6 0.0\n"
        "cloud.tab 0\n";
  s = Replaced(s, "[evapotranspiration]\n0\n$time\n", et);
  return Replaced(s, "disposition.asc  silting-up disposition grid\n0 ", "disposition.asc  silting-up disposition grid\n42 ");
}

// The rest of the names of the files in folder that start with head.
std::set<std::string> NamesAfter(const std::filesystem::path& folder, const std::string& head) {
  std::set<std::string> rests;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    if (name.rfind(head, 0) == 0) rests.insert(name.substr(head.size()));
  }
  return rests;
}

// The cell values of an ASCII grid, nodata included.
std::vector<double> GridValues(const std::filesystem::path& file) {
  std::istringstream in(ReadFile(file.string()));
  std::string key;
  double value = 0.0;
  for (int i = 0; i < 6; ++i) in >> key >> value;
  std::vector<double> values;
  while (in >> value) values.push_back(value);
  return values;
}

TEST(TimeShiftRun, EvaporationGridsFallOnTheStepsAndDaysOfTheOtherSubmodels) {
  for (const std::string shift : {"-1", "2"}) {
    SCOPED_TRACE("time shift " + shift);
    TempDir dir;
    WriteFile(dir / "shifted.ini", ShiftedControl(CopyExample(dir), shift));
    const CommandResult run = RunExample(dir, "shifted.ini", 2);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    const std::filesystem::path out = dir.path() / "output";

    // every step's grid, stamped with its date: "_20210701.001" to "_20210703.024"
    const std::set<std::string> steps = NamesAfter(out, "disposition_2021");
    ASSERT_EQ(steps.size(), 72u);
    EXPECT_EQ(*steps.begin(), "0701.001");
    EXPECT_EQ(*steps.rbegin(), "0703.024");
    EXPECT_EQ(NamesAfter(out, "evap_2021"), steps);
    EXPECT_EQ(NamesAfter(out, "evar_2021"), steps);

    // the day's sums "_2107.01s" to "_2107.03s", and the grid itself at the end of the run
    const std::set<std::string> days{"01s", "02s", "03s"};
    for (const std::string prefix : {"disposition", "evap", "evar"}) {
      EXPECT_EQ(NamesAfter(out, prefix + "_2107."), days) << prefix;
      EXPECT_TRUE(std::filesystem::exists(out / (prefix + ".asc"))) << prefix;
    }

    // a day's potential evaporation is that day's 24 steps, none of the next day
    for (int day = 1; day <= 3; ++day) {
      const std::string dd = "0" + std::to_string(day);
      const std::vector<double> sum = GridValues(out / ("evap_2107." + dd + "s"));
      std::vector<double> steps24(sum.size(), 0.0);
      for (int hour = 1; hour <= 24; ++hour) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "evap_202107%s.%03d", dd.c_str(), hour);
        const std::vector<double> step = GridValues(out / stamp);
        ASSERT_EQ(step.size(), sum.size()) << stamp;
        for (size_t i = 0; i < step.size(); ++i) steps24[i] += step[i];
      }
      double total = 0.0;
      for (size_t i = 0; i < sum.size(); ++i) {
        if (sum[i] == -9999.0) continue;
        EXPECT_NEAR(sum[i], steps24[i], 1e-4 * (1.0 + std::fabs(steps24[i]))) << "day " << day << " cell " << i;
        total += sum[i];
      }
      EXPECT_GT(total, 0.0) << "day " << day;
    }
  }
}

}  // namespace
}  // namespace kavro_test
