#include "core/SignalHandling.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <csignal>
#include <sstream>

#include "app/ModellApplication.h"
#include "app/ProgramEntry.h"

// Ctrl-C twice before the time loop serves the first: one message, one
// request. Once served, the next press counts again: the handler stays armed.
TEST(SignalHandling, InterruptRecordsOneCancelRequestAndStaysArmed) {
  ModellApplication application;
  SetCurrentApplication(&application);
  InstallInterruptHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  std::raise(SIGINT);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(application.CancelRequest(), ModellApplication::kInterruptPending);
  // the capture redirects the descriptor, so the handler's write(2) lands in it
  EXPECT_EQ(out, "\nCntr-C pressed! please wait...\n\n");
  application.SetCancelRequest(ModellApplication::kContinue);  // the menu's answer 0
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCntr-C pressed! please wait...\n\n");
  EXPECT_EQ(application.CancelRequest(), ModellApplication::kInterruptPending);
  SetCurrentApplication(nullptr);
  RemoveInterruptHandler();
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
  EXPECT_EQ(after.sa_handler, &HandleInterruptSignal);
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

// A file operation keeps Ctrl-C from ending the process and leaves the
// disposition as it found it: during a run a press is recorded, not lost;
// before one it is ignored meanwhile and the default action follows.
TEST(SignalHandling, InterruptGuardKeepsTheDispositionItFinds) {
  ModellApplication application;
  SetCurrentApplication(&application);
  const auto current = [] {
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler;
  };
  InstallInterruptHandler();
  {
    InterruptGuard guard;
    EXPECT_EQ(current(), &HandleInterruptSignal);
    std::raise(SIGINT);
  }
  EXPECT_EQ(application.CancelRequest(), ModellApplication::kInterruptPending);
  EXPECT_EQ(current(), &HandleInterruptSignal);
  application.SetCancelRequest(ModellApplication::kContinue);
  RemoveInterruptHandler();
  {
    InterruptGuard outer;
    InterruptGuard inner;
    EXPECT_EQ(current(), SIG_IGN);
    std::raise(SIGINT);  // ignored, not the end of the process
  }
  EXPECT_EQ(current(), SIG_DFL);
  EXPECT_EQ(application.CancelRequest(), ModellApplication::kContinue);
  // during a set-up its handler stays: what a press finds half written is a temporary file it removes
  InstallSetUpHandlers();
  {
    InterruptGuard guard;
    EXPECT_EQ(current(), &HandleSetUpSignal);
  }
  EXPECT_EQ(current(), &HandleSetUpSignal);
  RemoveInterruptHandler();
  RemoveTerminationHandlers();
  SetCurrentApplication(nullptr);
}

// A signal while the set-up's files are put in place and the time loop's
// handlers installed is recorded, then raised again to the handlers
// installed by then: the run's time loop serves it. One that finds the
// set-up's handler after that is passed on to the time loop's.
TEST(SignalHandling, ASignalDuringTheHandOverReachesTheTimeLoop) {
  ModellApplication application;
  InstallSetUpHandlers();
  BeginSetUpHandOver();
  std::raise(SIGTERM);
  std::raise(SIGINT);
  EXPECT_EQ(TerminationSignal(), 0);
  SetCurrentApplication(&application);
  InstallInterruptHandler();
  InstallTerminationHandlers();
  testing::internal::CaptureStdout();
  EndSetUpHandOver(true);
  EXPECT_EQ(TerminationSignal(), SIGTERM);
  EXPECT_EQ(application.CancelRequest(), ModellApplication::kInterruptPending);
  application.SetCancelRequest(ModellApplication::kContinue);
  ClearTerminationRequest();
  HandleSetUpSignal(SIGINT);
  EXPECT_EQ(application.CancelRequest(), ModellApplication::kInterruptPending);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nCntr-C pressed! please wait...\n\n"
            "\nSIGTERM received: the run finishes with the next step, please wait...\n\n"
            "\nCntr-C pressed! please wait...\n\n");
  EndSetUpHandOver(true);  // none under way: nothing
  RemoveInterruptHandler();
  RemoveTerminationHandlers();
  SetCurrentApplication(nullptr);
}

// A handler whose console write fails (the console closed) leaves errno as
// the code it interrupted had it: that code may be about to read it.
TEST(SignalHandling, EveryHandlerKeepsErrno) {
  struct Case {
    const char* handler;
    void (*call)();
  };
  const Case cases[] = {
      {"interrupt", [] { HandleInterruptSignal(SIGINT); }},
      {"termination", [] { HandleTerminationSignal(SIGTERM); }},
      {"floating point", [] { HandleFloatingPointSignal(SIGFPE, nullptr, nullptr); }},
      {"set-up, passing on to the time loop's", [] {
         InstallSetUpHandlers();
         BeginSetUpHandOver();
         EndSetUpHandOver(true);
         HandleSetUpSignal(SIGHUP);
       }},
  };
  for (const Case& c : cases) {
    ModellApplication application;
    SetCurrentApplication(&application);
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    ASSERT_GE(console, 0);
    close(STDOUT_FILENO);
    errno = ENOENT;
    c.call();
    const int after = errno;
    dup2(console, STDOUT_FILENO);
    close(console);
    EXPECT_EQ(after, ENOENT) << c.handler;
    EXPECT_TRUE(application.CancelRequest() != 0 || TerminationSignal() != 0 || application.FloatingPointError() != 0)
        << c.handler << ": the handler did its work";
    ClearTerminationRequest();
    SetCurrentApplication(nullptr);
  }
  RemoveInterruptHandler();
  RemoveTerminationHandlers();
}

TEST(SignalHandling, MenuAnswers) {
  struct Case {
    const char* input;
    int32_t answer;
  };
  // no answer possible (end of input) finishes the run as the answer 1 does
  const Case cases[] = {{"0\n", 0}, {"  \n\t2\n", 2}, {"9", 9}, {"x\n", 0}, {"", 1}, {" \n", 1}};
  for (const Case& c : cases) {
    std::istringstream input(c.input);
    EXPECT_EQ(ReadMenuAnswer(&input), c.answer) << '"' << c.input << '"';
  }
}

// SIGTERM or SIGHUP during a run: recorded once, with a message; a second
// one, or one outside a run, ends the process by the signal's default action.
TEST(SignalHandling, TerminationRecordedOnceDuringARun) {
  ModellApplication application;
  SetCurrentApplication(&application);
  InstallTerminationHandlers();
  testing::internal::CaptureStdout();
  std::raise(SIGHUP);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nSIGHUP received: the run finishes with the next step, please wait...\n\n");
  EXPECT_EQ(TerminationSignal(), SIGHUP);
  EXPECT_EQ(ReadMenuAnswer(nullptr), 1) << "a menu waiting for an answer gives way";
  ClearTerminationRequest();
  RemoveTerminationHandlers();
  SetCurrentApplication(nullptr);
}

TEST(SignalHandlingDeathTest, SecondTerminationOrOneOutsideARunEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ModellApplication application;
        SetCurrentApplication(&application);
        InstallTerminationHandlers();
        std::raise(SIGTERM);
        std::raise(SIGTERM);
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        SetCurrentApplication(nullptr);
        InstallTerminationHandlers();
        std::raise(SIGHUP);
        _exit(0);
      },
      testing::KilledBySignal(SIGHUP), "");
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
