#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;

// The example catchment runs from start to end, and its statistics and point
// files equal the expected ones kept beside this test, so a change that moves
// a number is seen. After an intended change, copy the new files from a run of
// `make run` (examples/valley/output) into tests/core/data/valley.
TEST(ExampleRun, OutputsEqualTheExpectedFiles) {
  TempDir dir;
  const std::filesystem::path example = std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley";
  std::filesystem::copy(example, dir.path(), std::filesystem::copy_options::recursive);
  const auto run = kavro_test::RunCommand("OMP_NUM_THREADS=3 '" + kavro_test::KavroBinary() + "' valley.ini",
                                          dir.path().string());
  ASSERT_EQ(run.exitCode, 0) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
  for (const char* entry : {"end of initialization reached...", "reached end of simulation sucessfully",
                            "deleting module defaults", "exitcode 0"})
    EXPECT_NE(run.output.find(entry), std::string::npos) << entry;
  std::string report;
  EXPECT_TRUE(kavro_test::ValidatesAgainstPiDiag(dir / "Kavro_Diag.xml", &report)) << report;

  const std::filesystem::path expected = std::filesystem::path(KAVRO_SOURCE_DIR) / "tests/core/data/valley";
  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(expected)) {
    const std::string name = file.path().filename().string();
    EXPECT_EQ(ReadFile(dir / ("output/" + name)), ReadFile(file.path().string())) << name;
    ++compared;
  }
  EXPECT_GE(compared, 2u);
}
