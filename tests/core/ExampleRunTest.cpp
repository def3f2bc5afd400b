#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

const std::filesystem::path kSource = KAVRO_SOURCE_DIR;

// Runs the catchment of folder `example` from start to end in a scratch copy
// and compares its output files with the expected ones of folder `expected`.
void RunAndCompare(const std::filesystem::path& example, const std::filesystem::path& expected, size_t least) {
  TempDir dir;
  std::filesystem::copy(example, dir.path(), std::filesystem::copy_options::recursive);
  const CommandResult run = RunExample(dir, "valley.ini", 3);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  for (const char* entry : {"end of initialization reached...", "reached end of simulation sucessfully",
                            "deleting module defaults", "exitcode 0"})
    EXPECT_NE(run.output.find(entry), std::string::npos) << entry;
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << Tail(run.output);
  std::string report;
  EXPECT_TRUE(ValidatesAgainstPiDiag(dir / "Kavro_Diag.xml", &report)) << report;

  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(expected)) {
    const std::string name = file.path().filename().string();
    EXPECT_EQ(ReadFile(dir / ("output/" + name)), ReadFile(file.path().string())) << name;
    ++compared;
  }
  EXPECT_GE(compared, least);
}

// The July valley of the sub-model tests (meteorology and silting-up): its
// statistics and point files equal the expected ones kept beside this test.
TEST(ExampleRun, JulyValleyOutputsEqualTheExpectedFiles) {
  RunAndCompare(kSource / "tests/data/valley", kSource / "tests/core/data/valley", 2);
}

// The example of `make run` with every sub-model: its statistics, the
// routed discharge and the reservoir and abstraction files equal the
// expected ones, so a change that moves a number is seen. After an intended
// change, copy the files named in tests/core/data/example_valley from a run
// of `make run` (examples/valley/output).
TEST(ExampleRun, EverySubmodelOutputsEqualTheExpectedFiles) {
  RunAndCompare(kSource / "examples/valley", kSource / "tests/core/data/example_valley", 10);
}

}  // namespace
}  // namespace kavro_test
