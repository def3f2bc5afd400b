#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using kavro_test::ChildProcess;
using kavro_test::TempDir;

namespace {

constexpr const char* kMenu = "Ctrl-C: cancel the model?";
constexpr const char* kPressed = "Cntr-C pressed! please wait...";
// a progress line of the time loop: the handlers are installed
constexpr const char* kRunning = "(time of meteo data)";

std::string Tail(const std::string& output) { return output.substr(output.size() > 2000 ? output.size() - 2000 : 0); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A run of the July valley in dir, interrupted once the time loop runs: the
// handler is installed right after the initialisation ends.
struct InterruptedRun {
  TempDir dir;
  ChildProcess child;
  InterruptedRun()
      : child((kavro_test::MakeCatchment(dir.path().string(), 120, 100, 31), dir.path()), {"valley.ini"}) {}
  // Ctrl-C until the menu shows after position from of the console.
  bool Interrupt(size_t from) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      child.Signal(SIGINT);
      if (child.WaitFor(kMenu, from, std::chrono::seconds(5))) return true;
      if (child.Ended()) return false;
    }
    return false;
  }
};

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
    InterruptedRun run;
    ASSERT_TRUE(run.child.WaitFor(kRunning)) << Tail(run.child.Output());
    ASSERT_TRUE(run.Interrupt(0)) << c.choice << Tail(run.child.Output());
    run.child.Write(c.choice + "\n");
    EXPECT_EQ(run.child.Wait(), c.exitCode) << c.choice << "\n" << Tail(run.child.Output());
    EXPECT_NE(run.child.Output().find(kPressed), std::string::npos) << c.choice;
    EXPECT_NE(run.child.Output().find(c.message), std::string::npos) << c.choice;
    std::string report;
    EXPECT_TRUE(kavro_test::ValidatesAgainstPiDiag(run.dir / "Kavro_Diag.xml", &report)) << c.choice << report;
  }
}

// After any answer the next Ctrl-C opens the menu again: answers 0, a letter
// and 3 go on with the run, each time with the handler still armed, and 1
// then finishes it.
TEST(CancelSignal, CtrlCStaysArmedAfterEveryAnswer) {
  InterruptedRun run;
  ASSERT_TRUE(run.child.WaitFor(kRunning)) << Tail(run.child.Output());
  size_t from = 0;
  for (const char* answer : {"0", "x", "3", "1"}) {
    // once the run goes on: a press while the menu waits is answered by the menu
    ASSERT_TRUE(run.child.WaitFor(kRunning, from)) << "after the answer before " << answer << Tail(run.child.Output());
    ASSERT_TRUE(run.Interrupt(from)) << "answer before: " << answer << Tail(run.child.Output());
    from = run.child.Output().rfind(kMenu) + 1;
    run.child.Write(std::string(answer) + "\n");
  }
  EXPECT_EQ(run.child.Wait(), 99) << Tail(run.child.Output());
  EXPECT_EQ(Count(run.child.Output(), kMenu), 4u);
  EXPECT_NE(run.child.Output().find("reached end of simulation sucessfully"), std::string::npos);
}

// A batch job: standard input at its end cannot answer, so the interrupt
// finishes the run with all its outputs, as the answer 1 does.
TEST(CancelSignal, InterruptWithoutPossibleAnswerFinishesTheRun) {
  InterruptedRun run;
  run.child.CloseInput();
  ASSERT_TRUE(run.child.WaitFor(kRunning)) << Tail(run.child.Output());
  ASSERT_TRUE(run.Interrupt(0)) << Tail(run.child.Output());
  EXPECT_EQ(run.child.Wait(), 99) << Tail(run.child.Output());
  EXPECT_NE(run.child.Output().find("reached end of simulation sucessfully"), std::string::npos);
  EXPECT_EQ(run.child.Output().find("FATAL"), std::string::npos) << Tail(run.child.Output());
  std::string report;
  EXPECT_TRUE(kavro_test::ValidatesAgainstPiDiag(run.dir / "Kavro_Diag.xml", &report)) << report;
}
