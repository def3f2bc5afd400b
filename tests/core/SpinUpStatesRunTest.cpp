// A spin-up continued from the states of its pass, on the real program: the
// generated valley with every sub-model runs its time range twice in one
// spin-up, and once more split in two, a pass that writes its states in
// double precision and a pass that reads them. The second pass of the whole
// run and the pass that read the states print the same rows, to the last
// digit, over every cell and over response units of the elevation, whose
// member cells keep their master's soil column in the states.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "support/ExampleControl.h"
#include "support/SplitRuns.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

struct SpinUpCase {
  const char* what;
  const char* units;  // the response-unit lines of [SpinUp]
};
void PrintTo(const SpinUpCase& c, std::ostream* os) { *os << c.what; }

// The generated valley of two days, writing double grids, with a spin-up of `passes`.
std::string SpinUpControl(const TempDir& dir, const SpinUpCase& c, int passes) {
  const std::string control = WithDoubleGrids(ReadFile(dir / "valley.ini"));
  return Replaced(control, "[SpinUp]\n0       no spin-up\n",
                  "[SpinUp]\n1 spin-up\n0 " + std::to_string(passes) + " passes\n" + c.units);
}

class SpinUpStatesRun : public ::testing::TestWithParam<SpinUpCase> {};

TEST_P(SpinUpStatesRun, APassReadFromTheStatesOfTheOneBeforeIsTheWholeRunsNextPass) {
  const SpinUpCase& c = GetParam();
  SCOPED_TRACE(c.what);
  TempDir whole, split;
  for (const TempDir* dir : {&whole, &split}) MakeCatchment(dir->path().string(), 20, 16, 2, true);

  WriteFile(whole / "whole.ini", SpinUpControl(whole, c, 2));
  const CommandResult both = RunExample(whole, "whole.ini", 2);
  ASSERT_EQ(both.exitCode, 0) << Tail(both.output);
  ASSERT_NE(both.output.find("(repetition 2 of 2)"), std::string::npos) << Tail(both.output);

  const CommandResult second =
      RunSplit(split, SpinUpControl(split, c, 1), ReadingEveryState(SpinUpControl(split, c, 1)), 2);
  ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
  EXPECT_EQ(second.output.find("FATAL"), std::string::npos) << Tail(second.output);

  // the whole run's rows of a date are those of its last pass
  size_t compared = 0;
  for (const auto& file : fs::directory_iterator(split.path() / "output")) {
    const std::string name = file.path().filename().string();
    if (name.find(".tab") == std::string::npos) continue;
    const Rows continued = RowsOf(file.path()), expected = RowsOf(whole.path() / "output" / name);
    if (expected.empty()) continue;
    SCOPED_TRACE(name);
    ASSERT_EQ(continued.size(), expected.size());
    for (const auto& [date, values] : continued)
      if (values != expected.at(date)) {
        ADD_FAILURE() << "at " << date.first << ". " << date.second << " h:\n"
                      << ::testing::PrintToString(values) << "\ninstead of\n"
                      << ::testing::PrintToString(expected.at(date));
        break;
      }
    ++compared;
  }
  // the outlet, the soil, the snow and the evapotranspiration among them
  EXPECT_GT(compared, 40u);
}

INSTANTIATE_TEST_SUITE_P(
    Units, SpinUpStatesRun,
    ::testing::Values(SpinUpCase{"every cell", "-1 every cell\n"},
                      // the units of the elevation mix soil types: a member holds a water content its own soil
                      // cannot, its master's
                      SpinUpCase{"response units of the elevation", "1 definition\nelevation_model 100 linear\n"}),
    [](const ::testing::TestParamInfo<SpinUpCase>& info) {
      return info.index == 0 ? std::string("EveryCell") : std::string("ResponseUnitsOfTheElevation");
    });

}  // namespace
}  // namespace kavro_test
