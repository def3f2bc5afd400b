// The example catchment coupled to a second process that plays the external
// model (tests/core/coupling_partner.py). Both processes run under timeout,
// and the partner bounds each of its waits, so a broken exchange fails
// instead of hanging.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// a hang is a failure, but only one of minutes: a busy machine may need them
constexpr int kTimeoutSeconds = 600;

struct CoupledRun {
  TempDir dir;
  int kavroExit = -1;
  int partnerExit = -1;
  std::string kavroLog, partnerLog;

  explicit CoupledRun(bool spinUp = false) {
    kavro_test::MakeCatchment(dir.path().string(), 12, 10, 2);
    std::string control = ReadFile(dir / "valley.ini");
    // the grid the partner delivers, first of the standard grids
    const std::string head = "[standard_grids]\n";
    const size_t countAt = control.find(head) + head.size();
    if (countAt < head.size()) throw std::runtime_error("the example has no [standard_grids]");
    const size_t countEnd = control.find('\n', countAt);
    const int count = std::stoi(control.substr(countAt, countEnd - countAt));
    control.replace(countAt, countEnd - countAt,
                    std::to_string(count + 1) + "\nexchange exchange fillcode = 0; readcode = 0; defaultValue = 0;");
    // zone means of every step, so that the statistics follow the steps
    Replace(control, "temperature.tab 2024", "temperature.tab 2001");
    control +=
        "\n[ExternalCoupling]\n"
        "1            coupling on\n"
        "to_kavro.sem inbound semaphore\n"
        "20           wait interval [ms]\n"
        "D\n"
        "60           external time step [min]\n"
        "1\n"
        "exchange.asc exchange 0 1\n"
        "4\n"
        "t_sum.asc temperature Sum\n"
        "t_mean.asc temperature Mean\n"
        "t_total.asc temperature SumTotal_D\n"
        "x_now.asc exchange Current\n"
        "2\n"
        "t_zone_sum.txt temperature_interpolated Sum\n"
        "t_zone_now.txt temperature_interpolated Current\n"
        "from_kavro.sem outbound semaphore\n"
        "Go           semaphore content\n";
    if (spinUp) {
      const size_t at = control.find("[SpinUp]\n");
      if (at == std::string::npos) throw std::runtime_error("the example has no [SpinUp]");
      const size_t line = at + 9;
      control.replace(
          line, control.find('\n', line) - line,
          "1  spin-up\n0 2  no temperature pre-spin-up, the time range twice\n1 definition\nsoil_types 100 linear");
    }
    WriteFile(dir / "valley.ini", control);
    UniformTemperatures();
  }

  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("the example has changed: no " + from);
    text.replace(at, from.size(), to);
  }

  // Every station the same value, 10 + day + hour / 100, so every cell and
  // every zone mean is that value and the exports can be summed by hand.
  void UniformTemperatures() {
    std::istringstream in(ReadFile(dir / "meteo/temperature.dat"));
    std::string text, line;
    for (int i = 0; i < 5 && std::getline(in, line); ++i) text += line + "\n";  // title and four header lines
    for (int d = 1; d <= 2; ++d)
      for (int h = 1; h <= 24; ++h) {
        const double t = 10.0 + d + h / 100.0;
        char row[128];
        std::snprintf(row, sizeof row, "2021 07 %02d %02d %.2f %.2f %.2f %.2f\n", d, h, t, t, t, t);
        text += row;
      }
    WriteFile(dir / "meteo/temperature.dat", text);
  }

  void Run(const std::string& mode) {
    const std::string partner = std::string(KAVRO_SOURCE_DIR) + "/tests/core/coupling_partner.py";
    const std::string limit = std::to_string(kTimeoutSeconds);
    const kavro_test::CommandResult r = kavro_test::RunCommand(
        "( ( timeout " + limit + " /usr/bin/python3 '" + partner + "' . " + mode + " " + limit +
            " > partner.log 2>&1; echo $? > partner.rc ) & timeout " + limit + " '" + kavro_test::KavroBinary() +
            "' valley.ini > kavro.log 2>&1; echo $? > kavro.rc; wait )",
        dir.path().string());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    kavroExit = std::stoi(ReadFile(dir / "kavro.rc"));
    partnerExit = std::stoi(ReadFile(dir / "partner.rc"));
    kavroLog = ReadFile(dir / "kavro.log");
    partnerLog = ReadFile(dir / "partner.log");
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }
  std::string Report() const { return "--- kavro\n" + Tail(kavroLog) + "\n--- partner\n" + partnerLog; }
  static std::string Tail(const std::string& text) {
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }
};

}  // namespace

TEST(CouplingRun, PartnerExchangesEveryDayAndTheRunFinishes) {
  CoupledRun run;
  run.Run("finish");
  EXPECT_EQ(run.partnerExit, 0) << run.Report();
  EXPECT_EQ(run.kavroExit, 0) << run.Report();
  EXPECT_EQ(ReadFile(run.dir / "from_kavro.sem"), "Command=Finish;");
  EXPECT_EQ(ReadFile(run.dir / "from_kavro.sem_Done"), "Command=Finish;");
  EXPECT_NE(run.kavroLog.find("waiting for external synchronisation file to_kavro.sem...found it!"), std::string::npos)
      << run.Report();
  // the temporary semaphore files were renamed away
  for (const auto& entry : std::filesystem::directory_iterator(run.dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("Kavro_Qix_temporary_semaphore.file"), std::string::npos);
}

// The partner's "Command=Finish" before the end date ends the run as a stop
// does: a WARNING names the last step, and the line before the exit code
// says the run was finished before its end date.
TEST(CouplingRun, FinishCommandEndsTheRunAfterItsStepWithAllOutputs) {
  CoupledRun run;
  run.Run("finish-command");
  EXPECT_EQ(run.partnerExit, 0) << run.Report();
  EXPECT_EQ(run.kavroExit, 99) << run.Report();
  const std::string warning =
      "the external model sent \"Command=Finish\": the run finishes with this step as with cancel option 1, writing "
      "all grids, buffers and states (exit code 99); the step of 2.7.2021 1 h is its last";
  EXPECT_NE(run.kavroLog.find(warning), std::string::npos) << run.Report();
  std::string inFile = warning;  // as the diagnostics file writes a quote
  for (size_t at = inFile.find('"'); at != std::string::npos; at = inFile.find('"', at + 6))
    inFile.replace(at, 1, "&quot;");
  EXPECT_NE(ReadFile(run.dir / "Kavro_Diag.xml").find("<line level=\"2\" description= \"" + inFile),
            std::string::npos);
  EXPECT_TRUE(run.kavroLog.ends_with(
      "the run was finished by the external model (\"Command=Finish\") after the step of 2.7.2021 1 h, before the "
      "end date 2.7.2021 24 h of [model_time]; its outputs and states are those of that step (exit code "
      "99)\nexitcode 99\no.k.\n\nthe end.\n"))
      << run.Report();
}

TEST(CouplingRun, StopWithoutSavingEndsTheRunAt98) {
  CoupledRun run;
  run.Run("stop");
  EXPECT_EQ(run.partnerExit, 0) << run.Report();
  EXPECT_EQ(run.kavroExit, 98) << run.Report();
  EXPECT_FALSE(run.Exists("from_kavro.sem"));
  EXPECT_FALSE(run.Exists("from_kavro.sem_Done"));
  // the process ends at once, and its output folders are free
  for (const auto& file : std::filesystem::recursive_directory_iterator(run.dir.path()))
    EXPECT_NE(file.path().filename().string(), ".kavro.lock") << file.path();
}

// The end of the first time range is not the end of the run: the partner is
// told to go on, and only the real end writes the finish semaphores.
TEST(CouplingRun, SpinUpRepetitionsFinishOnlyAtTheRealEnd) {
  CoupledRun run(true);
  run.Run("spinup");
  EXPECT_EQ(run.partnerExit, 0) << run.Report();
  EXPECT_EQ(run.kavroExit, 0) << run.Report();
  EXPECT_NE(run.kavroLog.find("SpinUp reached end of defined time range for run #1"), std::string::npos);
}

// No partner: the model waits, an interrupt brings the waiting menu, and the
// answer 2 ends the run at once. One interrupt, sent while the model is held
// in its wait: a second one arriving as the process exits would race its
// shutdown (and stall the checked build's leak check at the exit).
TEST(CouplingRun, InterruptWhileWaitingOffersTheMenu) {
  CoupledRun run;
  kavro_test::ChildProcess child(run.dir.path(), {"valley.ini"},
                                 kavro_test::ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "coupling-wait"}}});
  child.Write("2\n");
  child.CloseInput();
  ASSERT_TRUE(child.WaitUntilStopped()) << CoupledRun::Tail(child.Output());
  child.Signal(SIGINT);
  child.Signal(SIGCONT);
  EXPECT_EQ(child.Wait(), 98) << CoupledRun::Tail(child.Output());
  const std::string& log = child.Output();
  size_t at = 0;
  for (const char* entry : {"waiting for external synchronisation file to_kavro.sem...",
                            "\n\nCtrl-C pressed while waiting for to_kavro.sem\nCancel the model? \n0 = no "
                            "(continue)\n1 = cancel with next interval (writing all grids and buffers)\n2 = cancel "
                            "now without saving buffers!\n3 = write all buffers and continue\n\nchoose one of the "
                            "above options: ",
                            "Exception in Modellapplication::WaitForFile() caught!",
                            "Exception in Modellapplication::run() caught!", "Exception 98 caught at top level!"}) {
    at = log.find(entry, at);
    EXPECT_NE(at, std::string::npos) << entry << "\n" << CoupledRun::Tail(log);
  }
}

// A batch job: no partner comes, and standard input is at its end (its
// writer closed), so no answer can follow the interrupt. The menu is shown
// once, the wait ends as the answer 1 does: the step runs with the grids
// of the last exchange, the partner is told the run has finished, and the
// code is 99.
TEST(CouplingRun, InterruptWithoutAnAnswerPossibleEndsTheWaitAsAnswerOne) {
  CoupledRun run;
  kavro_test::ChildProcess child(run.dir.path(), {"valley.ini"},
                                 kavro_test::ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "coupling-wait"}}});
  child.CloseInput();
  // held at its first look for the partner's file, the interrupt comes in the wait
  ASSERT_TRUE(child.WaitUntilStopped()) << CoupledRun::Tail(child.Output());
  child.Signal(SIGINT);
  child.Signal(SIGCONT);
  EXPECT_EQ(child.Wait(), 99) << CoupledRun::Tail(child.Output());
  const std::string& console = child.Output();
  const std::string menu = "Ctrl-C pressed while waiting for to_kavro.sem";
  const size_t at = console.find(menu);
  EXPECT_NE(at, std::string::npos) << CoupledRun::Tail(console);
  EXPECT_EQ(console.find(menu, at + 1), std::string::npos) << "the menu shown again";
  EXPECT_NE(console.find("stopped waiting for to_kavro.sem: the run finishes with this step", at), std::string::npos)
      << CoupledRun::Tail(console);
  EXPECT_NE(ReadFile(run.dir / "Kavro_Diag.xml").find("description= \"exitcode 99\"/>"), std::string::npos);
  EXPECT_EQ(ReadFile(run.dir / "from_kavro.sem"), "Command=Finish;");
  EXPECT_EQ(ReadFile(run.dir / "from_kavro.sem_Done"), "Command=Finish;");
}

// A second stop signal while the run's last semaphore stands under its
// temporary name (the first, in the wait for the partner, has the run
// finish with that step) ends the process at once, held by the test hook
// between the write and the rename: the temporary name goes with it, and
// the partner finds no semaphore.
TEST(CouplingRun, ASecondStopSignalBeforeTheSemaphoreIsRenamedLeavesNoTemporaryName) {
  CoupledRun run;
  kavro_test::ChildProcess child(
      run.dir.path(), {"valley.ini"},
      kavro_test::ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "coupling-wait,semaphore-written"}}});
  child.CloseInput();
  const auto temporaries = [&run] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.dir.path()))
      if (entry.path().filename().string().starts_with("Kavro_Qix_temporary_semaphore.file"))
        found.push_back(entry.path().string());
    return found;
  };
  ASSERT_TRUE(child.WaitFor("test pause at coupling-wait")) << CoupledRun::Tail(child.Output());
  ASSERT_TRUE(child.WaitUntilStopped()) << CoupledRun::Tail(child.Output());
  child.Signal(SIGTERM);
  child.Signal(SIGCONT);
  ASSERT_TRUE(child.WaitFor("test pause at semaphore-written")) << CoupledRun::Tail(child.Output());
  ASSERT_TRUE(child.WaitUntilStopped()) << CoupledRun::Tail(child.Output());
  const std::vector<std::string> held = temporaries();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(ReadFile(held.front()), "Command=Finish;");
  EXPECT_FALSE(run.Exists("from_kavro.sem"));
  child.Signal(SIGTERM);
  child.Signal(SIGCONT);
  EXPECT_EQ(child.Wait(), 128 + SIGTERM) << CoupledRun::Tail(child.Output());
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_EQ(kavro_test::RunLeftovers(run.dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(run.Exists("from_kavro.sem"));
}
