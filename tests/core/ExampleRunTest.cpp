#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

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

namespace {

// Every file the run wrote under output/, by its path there.
std::map<std::string, std::string> OutputFiles(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir / "output"))
    if (file.is_regular_file())
      files[std::filesystem::relative(file.path(), dir).string()] = ReadFile(file.path().string());
  return files;
}

}  // namespace

// With every loop forked (the threshold lowered to one cell), the run writes
// the same bytes into every file, set-up grids included, at any thread count,
// and the statistics and point files stay the expected ones.
TEST(ExampleRun, SameBytesAtEveryThreadCount) {
  const std::filesystem::path example = std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley";
  const std::filesystem::path expected = std::filesystem::path(KAVRO_SOURCE_DIR) / "tests/core/data/valley";
  std::map<std::string, std::string> first;
  for (const int threads : {1, 2, 3, 8}) {
    TempDir dir;
    std::filesystem::copy(example, dir.path(), std::filesystem::copy_options::recursive);
    const auto run = kavro_test::RunCommand("KAVRO_PARALLEL_CELLS=1 OMP_NUM_THREADS=" + std::to_string(threads) +
                                                " '" + kavro_test::KavroBinary() + "' valley.ini",
                                            dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << threads << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
    const std::map<std::string, std::string> files = OutputFiles(dir.path());
    for (const auto& file : std::filesystem::directory_iterator(expected)) {
      const std::string name = "output/" + file.path().filename().string();
      ASSERT_TRUE(files.count(name)) << name;
      EXPECT_EQ(files.at(name), ReadFile(file.path().string())) << name << " at " << threads << " threads";
    }
    if (threads == 1) {
      first = files;
      EXPECT_GE(first.size(), 10u) << "statistics, points and the set-up grids";
      continue;
    }
    ASSERT_EQ(files.size(), first.size()) << threads;
    for (const auto& [name, bytes] : first) EXPECT_TRUE(files.at(name) == bytes) << name << " at " << threads << " threads";
  }
}
