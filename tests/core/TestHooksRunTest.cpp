// The variables through which the tests reach into a run, set to values
// they cannot take: KAVRO_TEST_VALUE_AT with a row outside the grid wrote
// past it (signal 11), others were dropped without a word or acted on in
// part. Each is now ignored with one line on the console, and the run is
// the run without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "base/TestHooks.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::test_hooks_run_test {
namespace {

// The July valley's first three hours in dir, run with the variables given.
CommandResult RunWith(const TempDir& dir, const std::string& variables) {
  WriteFile(dir / "run.ini", WithModelTime(CopyExample(dir), 1, 1, 1, 3));
  return RunCommand(variables + " OMP_NUM_THREADS=2 '" + KavroBinary() + "' run.ini", dir.path().string());
}

TEST(TestHooksRun, AValueAHookCannotTakeIsIgnoredWithALine) {
  struct Case {
    const char* variable;
    std::string value;  // "<dir>" stands for the run's folder
    std::string why;
  };
  const Case cases[] = {
      {"KAVRO_TEST_VALUE_AT", "temperature,999,1,2,nan",
       "the cell lies outside the grid's 40 rows and 50 columns"},
      {"KAVRO_TEST_VALUE_AT", "temperature,1,1,2,nan",
       "the grid holds no value at that cell (it lies beyond the catchment's cells)"},
      {"KAVRO_TEST_VALUE_AT", "temperatur,5,25,2,nan", "the grid store holds no grid \"temperatur\" at step 2"},
      {"KAVRO_TEST_VALUE_AT", "temperature,5,x,2,nan", "its column \"x\" is no whole number of 1 or more"},
      {"KAVRO_TEST_VALUE_AT", "temperature,5,25,0,nan", "its step \"0\" is no whole number of 1 or more"},
      {"KAVRO_TEST_VALUE_AT", "temperature,5,25,2,1e", "its value \"1e\" is none of nan, inf, -inf or a number"},
      {"KAVRO_TEST_VALUE_AT", "temperature,5", "it is not <grid>,<row>,<column>,<step>,<value>"},
      {"KAVRO_TEST_PAUSE_AT", "day_end",
       "it names no pause point (diagnostics-file, statistics, before-commit, commit, hand-over, diagnostics-place, "
       "states, day-end, coupling-wait, signal-entry, part-made, semaphore-written, lock-made)"},
      {"KAVRO_TEST_PAUSE_AT", "day-end,part_made",
       "its part_made is no pause point (diagnostics-file, statistics, before-commit, commit, hand-over, "
       "diagnostics-place, states, day-end, coupling-wait, signal-entry, part-made, semaphore-written, lock-made)"},
      {"KAVRO_PARALLEL_CELLS", "1e3", "it is no whole number of cells of 1 or more"},
      {"KAVRO_CONTROL_LINES", "<dir>/missing/lines.txt", "its folder <dir>/missing is not there"},
      {"KAVRO_GRID_USES", "<dir>/", "it names a folder, not a file to append records to"},
      {"KAVRO_RUN_FILES", "output", "it names a folder, not a file to append records to"},
  };
  TempDir plain;
  const CommandResult without = RunWith(plain, "");
  ASSERT_EQ(without.exitCode, 0) << Tail(without.output);
  const std::map<std::string, std::string> expected = OutputFiles(plain / "output");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    TempDir dir;
    const auto inDir = [&](std::string text) {
      return std::regex_replace(text, std::regex("<dir>"), dir.path().string());
    };
    const std::string value = inDir(c.value);
    const CommandResult run = RunWith(dir, std::string(c.variable) + "='" + value + "'");
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, "test hook " + std::string(c.variable) + "=" + value + " ignored: " +
                                          inDir(c.why) + "\n"),
              1u)
        << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, "test hook "), 1u);
    EXPECT_EQ(OutputFiles(dir / "output"), expected);
  }
}

// Every point the program pauses at is one the hook takes, and each it
// takes is one where the program pauses.
TEST(TestHooksRun, ThePausePointsAreThoseOfTheProgram) {
  std::set<std::string> used;
  const std::regex call(R"re(PauseForTest(?:InHandler)?\("([^"]*)"\))re");
  const std::filesystem::path sources = std::filesystem::path(KAVRO_SOURCE_DIR) / "src";
  for (const auto& file : std::filesystem::recursive_directory_iterator(sources)) {
    if (file.path().extension() != ".cpp") continue;
    const std::string text = ReadFile(file.path().string());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
      used.insert((*it)[1]);
  }
  const std::set<std::string> taken(testhook::kPausePoints.begin(), testhook::kPausePoints.end());
  EXPECT_EQ(used, taken);
}

}  // namespace
}  // namespace kavro_test::test_hooks_run_test
