#include "core/SignalHandling.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfenv>
#include <csignal>

#include "core/ModellApplication.h"
#include "core/ProgramEntry.h"

TEST(SignalHandling, InterruptRecordsOneCancelRequest) {
  ModellApplication application;
  SetCurrentApplication(&application);
  InstallInterruptHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  InstallInterruptHandler();  // the handler ignores the signal until re-armed
  std::raise(SIGINT);
  const std::string out = testing::internal::GetCapturedStdout();
  SetCurrentApplication(nullptr);
  RemoveInterruptHandler();
  EXPECT_EQ(application.CancelRequest(), ModellApplication::kInterruptPending);
  // the capture redirects the descriptor, so the handler's write(2) lands in it
  EXPECT_EQ(out, "\nCntr-C pressed! please wait...\n\n");
}

TEST(SignalHandling, InterruptWithoutApplicationLeavesNothingSet) {
  SetCurrentApplication(nullptr);
  InstallInterruptHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  const std::string out = testing::internal::GetCapturedStdout();
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  RemoveInterruptHandler();
  EXPECT_EQ(after.sa_handler, SIG_IGN);  // the handler ran and ignores further signals until re-armed
  EXPECT_EQ(out, "");                     // no message without a run to cancel
  ModellApplication application;          // nothing was left pending for a later run
  SetCurrentApplication(&application);
  EXPECT_EQ(application.CancelRequest(), ModellApplication::kContinue);
  SetCurrentApplication(nullptr);
}

TEST(SignalHandling, SentFloatingPointSignalFlagsOnce) {
  ModellApplication application;
  SetCurrentApplication(&application);
  InstallFloatingPointHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGFPE);
  EXPECT_EQ(application.FloatingPointError(), 1);
  EXPECT_FALSE(application.FlagFloatingPointError());
  std::raise(SIGFPE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "floating point error\n");
  EXPECT_EQ(application.FloatingPointError(), 1);
  SetCurrentApplication(nullptr);
  std::signal(SIGFPE, SIG_DFL);
}

TEST(SignalHandlingDeathTest, ArithmeticTrapEndsProcessInsteadOfHanging) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallFloatingPointHandler();
        feenableexcept(FE_DIVBYZERO);
        volatile double zero = 0.0;
        volatile double result = 1.0 / zero;
        (void)result;
        _exit(0);
      },
      testing::ExitedWithCode(kFloatingPointTrapExit), "");
}

TEST(SignalHandling, InterruptGuardIgnoresThenRearms) {
  ModellApplication application;
  SetCurrentApplication(&application);
  {
    InterruptGuard guard;
    std::raise(SIGINT);  // lost while the file operation runs
    EXPECT_EQ(application.CancelRequest(), 0);
  }
  std::raise(SIGINT);
  EXPECT_EQ(application.CancelRequest(), ModellApplication::kInterruptPending);
  SetCurrentApplication(nullptr);
  RemoveInterruptHandler();
}

TEST(SignalHandling, ApplicationIsUnreachableForHandlersBeforeItIsDeleted) {
  struct Probe : ModellApplication {
    SignalTarget** seen;
    explicit Probe(SignalTarget** s) : seen(s) {}
    ~Probe() override { *seen = CurrentApplication(); }
  };
  SignalTarget* seenDuringDeletion = nullptr;
  auto* probe = new Probe(&seenDuringDeletion);
  SetCurrentApplication(probe);
  seenDuringDeletion = probe;
  DeleteApplication(probe);
  EXPECT_EQ(seenDuringDeletion, nullptr);
  EXPECT_EQ(CurrentApplication(), nullptr);
}
