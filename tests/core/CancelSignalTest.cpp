#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

using kavro_test::TempDir;

namespace {

struct ChildRun {
  int exitCode = -1;
  std::string output;
};

// Runs kavro on the catchment in dir, sends SIGINT once the time loop runs
// and answers the cancel menu with choice. Every wait is bounded.
ChildRun InterruptRun(const TempDir& dir, const std::string& choice) {
  // the handler is installed right after the initialisation ends
  const kavro_test::CommandResult run =
      kavro_test::RunAndCancel(dir.path(), "valley.ini", "end of initialization reached...", choice);
  return {run.exitCode, run.output};
}

}  // namespace

TEST(CancelSignal, RealInterruptAndMenuChoice) {
  struct Case {
    std::string choice;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"1", 99, "reached end of simulation sucessfully"},
      {"2", 98, "program manually killed by pressing Ctrl-C and selecting 2!"},
      {"3", 0, "exitcode 0"},
      {"0", 0, "exitcode 0"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    kavro_test::MakeCatchment(dir.path().string(), 120, 100, 31);
    const ChildRun run = InterruptRun(dir, c.choice);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.choice << "\n" << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
    EXPECT_NE(run.output.find("Cntr-C pressed! please wait..."), std::string::npos) << c.choice;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.choice;
    std::string report;
    EXPECT_TRUE(kavro_test::ValidatesAgainstPiDiag(dir / "Kavro_Diag.xml", &report)) << c.choice << report;
  }
}
