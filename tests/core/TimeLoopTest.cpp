/*
 * Runs the whole application inside the test process over a small generated catchment and checks
 * how its time loop starts, repeats, is interrupted and ends. A test may first edit the control
 * file; it then calls init(), sets menu answers or pending requests, calls run() and judges the
 * return value, the step dates and the console text. A return of 0 means the loop came to its
 * regular end, 99 that it was finished early; refusals arrive as ModelError with a code.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "app/ModellApplication.h"
#include "core/ModelError.h"
#include "core/SignalHandling.h"
#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// One application over the example catchment, run in its own folder.
struct AppRun {
  // The order of the members matters, since they are destroyed in reverse: the application goes
  // before the log it was given, the log before the console stream, and the folder last.
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  ModellApplication app;
  // Taken before the constructor's body changes the working folder, so the destructor can go back
  // to it before the temporary folder is removed.
  std::filesystem::path previous = std::filesystem::current_path();

  // The change runs once the catchment's files exist but before the log is opened and init() reads
  // them. The working folder is switched before the log is made, because diag.xml is a relative
  // name and belongs in the temporary folder.
  explicit AppRun(const std::function<void(AppRun&)>& change = {}) {
    kavro_test::MakeCatchment(dir.path().string(), 12, 10, 2);
    if (change) change(*this);
    std::filesystem::current_path(dir.path());
    log = std::make_unique<DiagnosticsLog>("diag.xml", kDebug, console);
  }
  ~AppRun() { std::filesystem::current_path(previous); }
  // Changes the first occurrence only. If the text is not found, the assertion fails the test but
  // leaves just this function, so the control file stays as it was and the caller goes on.
  void Replace(const std::string& from, const std::string& to) {
    std::string text = ReadFile(dir / "valley.ini");
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    WriteFile(dir / "valley.ini", text);
  }
  // Kept apart from the constructor so that a test can catch what init() throws and still read the
  // console afterwards. The control file is found by its bare name because the constructor has
  // made its folder the current one.
  void Init() {
    char program[] = "kavro", control[] = "valley.ini";
    char* argv[] = {program, control, nullptr};
    app.init(log.get(), 2, argv, 1);
  }
};

// The count and the list of names are emptied together, so the two sections still agree and the
// count itself is what gets refused.
void WithoutMeteo(AppRun& r) {
  r.Replace("[meteo_data_count]\n2\n", "[meteo_data_count]\n0\n");
  r.Replace("[meteo_names]\ntemperature\nprecipitation\n", "[meteo_names]\n");
}

}  // namespace

TEST(TimeLoop, RunWithoutMeteorologicalInputIsRefused) {
  AppRun run(WithoutMeteo);
  try {
    run.Init();
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 17);
  }
  EXPECT_NE(run.console.str().find("[meteo_data_count] number of meteorological variables is 0; it must be 1 or more"),
            std::string::npos);
}

TEST(TimeLoop, ShutDownEntriesInOrder) {
  AppRun run;
  run.Init();
  EXPECT_EQ(run.app.run(), 0);
  // Called before the console text is copied, so that entries written while memory is cleared are
  // in it too.
  run.app.ClearMemory();
  const std::string text = run.console.str();
  size_t at = 0;
  for (const char* entry : {"end of initialization reached...", "reached end of simulation sucessfully",
                            "deleting module defaults", "o.k.", "deleting modules..."}) {
    // Each search starts where the previous entry was found, which is what checks the order. Once
    // an entry is missing, the position is npos and the later searches fail as well.
    at = text.find(entry, at);
    EXPECT_NE(at, std::string::npos) << entry;
  }
}

TEST(TimeLoop, InterruptPendingAfterTheLastStepEndsNormally) {
  AppRun run;
  run.Init();
  EXPECT_EQ(run.app.run(), 0);
  // a Ctrl-C arriving during the last step: the loop has nothing left to run
  // and ends normally, without a menu
  run.app.SetCancelRequest(ModellApplication::kInterruptPending);
  EXPECT_EQ(run.app.run(), 0);
  EXPECT_EQ(run.console.str().find("Ctrl-C: cancel the model?"), std::string::npos);
  run.app.ClearMemory();
}

TEST(TimeLoop, CancelMenuChoices) {
  struct Case {
    std::string answer;
    int32_t result;
  };
  // no answer possible (end of input): finished as with 1
  const Case cases[] = {{"1\n", 99}, {"3\n", 0}, {"0\n", 0}, {"7\n", 0}, {"x\n", 0}, {"", 99}};
  // Answer 2 is not among the cases because it ends the process; the death test below covers it.
  // The answers 7 and x are no menu choices and let the run go on like 0.
  for (const Case& c : cases) {
    AppRun run;
    run.Init();
    std::istringstream answer(c.answer);
    // The application gets a pointer, so the stream has to live as long as run() may read from it.
    run.app.SetMenuInput(&answer);
    run.app.SetCancelRequest(ModellApplication::kInterruptPending);
    EXPECT_EQ(run.app.run(), c.result) << c.answer;
    // The request is pending before the first step, so finishing leaves one step date; otherwise
    // all 2 x 24 hourly steps are run.
    EXPECT_EQ(run.app.StepDates().size(), c.result == 99 ? 1u : 48u) << c.answer;
    // every answer it takes, 3 too
    EXPECT_NE(run.console.str().find("Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
                                     "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = "
                                     "write all buffers and continue\n"),
              std::string::npos);
    run.app.ClearMemory();
  }
}

// Finishing is finishing: no spin-up repetition follows the finished step.
TEST(TimeLoop, FinishChosenDuringSpinUpEndsTheWholeRun) {
  // Three repetitions are asked for, so without the finish the run would make 3 x 48 steps.
  AppRun run([](AppRun& r) { r.Replace("[SpinUp]\n0", "[SpinUp]\n1\n0 3\n1\nsoil_types 1 linear"); });
  run.Init();
  std::istringstream answer("1\n");
  run.app.SetMenuInput(&answer);
  run.app.SetCancelRequest(ModellApplication::kInterruptPending);
  EXPECT_EQ(run.app.run(), 99);
  EXPECT_EQ(run.app.StepDates().size(), 1u);
  EXPECT_EQ(run.console.str().find("resetting inputs and starting again"), std::string::npos);
  run.app.ClearMemory();
}

// The user's menu choice and the partner's command at the same step's
// exchange: the stronger wish wins, a routine "Continue" drops neither.
TEST(TimeLoop, MenuChoiceAndPartnerCommandTheStrongerWins) {
  struct Case {
    std::string answer;
    std::string command;
    int32_t result;
    size_t steps;
  };
  // A pair with answer 1 or the command Finish ends after one step with 99. The last pair has
  // neither and runs all 48 steps.
  const Case cases[] = {
      {"1\n", "Command=Continue;", 99, 1},
      {"3\n", "Command=Finish;", 99, 1},
      {"0\n", "Command=Finish;", 99, 1},
      {"1\n", "Command=SaveAndContinue;", 99, 1},
      {"3\n", "Command=Continue;", 0, 48},
  };
  for (const Case& c : cases) {
    // one exchange only (the year never changes), so a wrong result cannot wait for a second one
    AppRun run([&](AppRun& r) {
      WriteFile(r.dir / "valley.ini", ReadFile(r.dir / "valley.ini") +
                                          "\n[ExternalCoupling]\n1\nin.sem\n5\nY\n60\n0\n0\n0\nout.sem\nGo\n");
      // The partner's file is there before the run starts, so the exchange finds its command at
      // once.
      WriteFile(r.dir / "in.sem", c.command + "\n");
    });
    run.Init();
    std::istringstream answer(c.answer);
    run.app.SetMenuInput(&answer);
    run.app.SetCancelRequest(ModellApplication::kInterruptPending);
    EXPECT_EQ(run.app.run(), c.result) << c.answer << c.command;
    EXPECT_EQ(run.app.StepDates().size(), c.steps) << c.answer << c.command;
    // The run takes the partner's file away once it has served the command.
    EXPECT_FALSE(std::filesystem::exists(run.dir / "in.sem"));
    // The partner is told to finish in every case, also after the last one, whose run ends
    // regularly with 0.
    EXPECT_EQ(ReadFile(run.dir / "out.sem"), "Command=Finish;");
    run.app.ClearMemory();
  }
}

// A termination signal finishes the run with the step it is served at, as
// the menu's answer 1 does, without asking the menu for a pending Ctrl-C,
// whatever the partner's command, and without waiting for a partner that
// does not answer (the partner is told to finish).
TEST(TimeLoop, TerminationSignalFinishesWithTheNextStep) {
  struct Case {
    int signal;
    bool interruptPending;
    bool coupled;
    const char* command;  // in the partner's file; none: no file comes
  };
  // The second case adds a pending Ctrl-C that must not open the menu; the last is coupled but no
  // partner file ever comes, so it would show a run that waits for one.
  const Case cases[] = {{SIGTERM, false, false, nullptr},
                        {SIGHUP, true, false, nullptr},
                        {SIGTERM, false, true, "Command=Continue;"},
                        {SIGHUP, false, true, nullptr}};
  for (const Case& c : cases) {
    AppRun run([&](AppRun& r) {
      if (!c.coupled) return;
      WriteFile(r.dir / "valley.ini", ReadFile(r.dir / "valley.ini") +
                                          "\n[ExternalCoupling]\n1\nin.sem\n5\nY\n60\n0\n0\n0\nout.sem\nGo\n");
      if (c.command) WriteFile(r.dir / "in.sem", std::string(c.command) + "\n");
    });
    run.Init();
    SetCurrentApplication(&run.app);
    InstallTerminationHandlers();
    testing::internal::CaptureStdout();
    // raise() returns only after the handler has run in this thread, so the request stands before
    // run() begins and is served at the first step. Standard output is captured around it and
    // dropped; the checks read the console stream instead.
    std::raise(c.signal);
    testing::internal::GetCapturedStdout();
    if (c.interruptPending) run.app.SetCancelRequest(ModellApplication::kInterruptPending);
    EXPECT_EQ(run.app.run(), 99) << c.signal;
    EXPECT_EQ(run.app.StepDates().size(), 1u) << c.signal;
    EXPECT_EQ(run.console.str().find("Ctrl-C: cancel the model?"), std::string::npos);
    EXPECT_NE(run.console.str().find(std::string(c.signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
                                     " received: the run finishes with this step as with cancel option 1"),
              std::string::npos);
    if (c.coupled) {
      EXPECT_EQ(ReadFile(run.dir / "out.sem"), "Command=Finish;");
    }
    run.app.ClearMemory();
    // The request, the handlers and the current application belong to the whole process. A request
    // left standing would finish the next case at its first step, and the pointer would outlast
    // this case's application. The handlers go before the pointer is cleared, so none is left
    // installed without an application.
    ClearTerminationRequest();
    RemoveTerminationHandlers();
    SetCurrentApplication(nullptr);
  }
}

TEST(TimeLoopDeathTest, CancelMenuStopAtOnceEndsWith98) {
  // In this style the child process starts the test program anew and runs this test from its
  // beginning up to the exit, instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppRun run;
  run.Init();
  std::istringstream answer("2\n");
  run.app.SetMenuInput(&answer);
  run.app.SetCancelRequest(ModellApplication::kInterruptPending);
  EXPECT_EXIT(run.app.run(), testing::ExitedWithCode(98), "");
}

// Surface routing takes the soil model's runoff grids: switched on without the
// soil model, the run is refused at initialisation with the missing grid named.
TEST(TimeLoop, SurfaceRoutingWithoutTheSoilModelIsRefused) {
  AppRun run([](AppRun& r) {
    r.Replace("[SurfaceRoutingModel]\n0\n$time\n",
              "[SurfaceRoutingModel]\n1\n$time\n2\nqdsr.stat 0\nqisr.stat 0\nqbsr.stat 0\nqgsr.stat 0\n"
              "velocity.stk\n0\nflux.stk\n0\n0.001\n20\n1e-9\n100\n10\n600\n0.01\n1\n0\n");
  });
  try {
    run.Init();
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 33);
  }
  EXPECT_NE(run.console.str().find("directflow"), std::string::npos) << run.console.str();
  // init() writes its own entry and still passes the error on, so both the console and the caught
  // code are checked.
  EXPECT_NE(run.console.str().find("exceptions in ModellApplication::init() caught!"), std::string::npos);
}

TEST(TimeLoop, StepsFollowTheStationRecords) {
  AppRun run;
  run.Init();
  EXPECT_EQ(run.app.run(), 0);
  const auto& dates = run.app.StepDates();
  ASSERT_EQ(dates.size(), 48u);  // two days of hourly records
  EXPECT_EQ(dates.front(), (StepDate{2021, 7, 1, 1}));
  // The hours of a day count from 1 to 24, so the last step is hour 24 of the second day, not hour
  // 0 of a third.
  EXPECT_EQ(dates.back(), (StepDate{2021, 7, 2, 24}));
  run.app.ClearMemory();
}

TEST(TimeLoop, SpinUpRepeatsTheTimeRange) {
  AppRun run([](AppRun& r) { r.Replace("[SpinUp]\n0", "[SpinUp]\n1\n0 3\n1\nsoil_types 1 linear"); });
  run.Init();
  EXPECT_EQ(run.app.run(), 0);
  const auto& dates = run.app.StepDates();
  ASSERT_EQ(dates.size(), 3u * 48u);
  // Steps 0 to 47 are the first pass, so index 48 is the first step of the second.
  EXPECT_EQ(dates[48], dates[0]);  // every repetition starts again at the first record
  const std::string text = run.console.str();
  EXPECT_NE(text.find("SpinUp reached end of defined time range for run #1, resetting inputs and starting again now "
                      "(repetition 2 of 3)"),
            std::string::npos);
  EXPECT_NE(text.find("(repetition 3 of 3)"), std::string::npos);
  // The message comes between passes and names the one about to start: three passes give two
  // messages, for 2 and 3.
  EXPECT_EQ(text.find("(repetition 4 of 3)"), std::string::npos);
  run.app.ClearMemory();
}

TEST(TimeLoop, SpinUpWithoutRepetitionsRunsNoStep) {
  AppRun run([](AppRun& r) { r.Replace("[SpinUp]\n0", "[SpinUp]\n1\n0 0\n1\nsoil_types 1 linear"); });
  run.Init();
  // Zero repetitions is a valid setting: not even a first pass is made, and the run still ends
  // with 0.
  EXPECT_EQ(run.app.run(), 0);
  EXPECT_TRUE(run.app.StepDates().empty());
  run.app.ClearMemory();
}

TEST(TimeLoop, TemperaturePreSpinUpNeedsTemperatureFirstAndHeatTransfer) {
  struct Case {
    bool swapNames;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {true, 1035, "temperature interpolation not found. This is required for pre-SpinUp!"},
      {false, 1040, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"},
  };
  for (const Case& c : cases) {
    AppRun run([&](AppRun& r) {
      // The leading 1 switches on the temperature pre-spin-up, which is 0 in the other spin-up
      // tests.
      r.Replace("[SpinUp]\n0", "[SpinUp]\n1\n1 2\n1\nsoil_types 1 linear");
      // Only the order changes, the count of 2 still holds. With temperature first, the run gets
      // past this check and stops at the missing heat transfer instead.
      if (c.swapNames)
        r.Replace("[meteo_names]\ntemperature\nprecipitation\n", "[meteo_names]\nprecipitation\ntemperature\n");
    });
    // Stands outside the try block because both set-ups pass initialisation; the refusal comes
    // from run().
    run.Init();
    try {
      run.app.run();
      ADD_FAILURE() << c.code;
    } catch (const ModelError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_NE(run.console.str().find(c.message), std::string::npos) << c.code;
    EXPECT_NE(run.console.str().find("Exception in Modellapplication::run() caught!"), std::string::npos);
  }
}
