// A run of the example of `make run` stopped by a scheduler, killed, started
// again over the outputs of an earlier one with a set-up that fails, given
// one file for two outputs or an output on a file it reads, stopped during
// its set-up, or started on a folder another run is using: nothing is lost
// or mixed without a word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::run_lifecycle_test {
namespace {

const std::filesystem::path kSource = KAVRO_SOURCE_DIR;
const std::filesystem::path kExpected = kSource / "tests/core/data/example_valley";
constexpr const char* kEnd = "24      end hour\n26       end day";

// A scratch copy of the example, its control file changed by `change`.
struct Example {
  TempDir dir;
  explicit Example(const std::string& ini = "valley.ini") {
    std::filesystem::copy(kSource / "examples/valley", dir.path(), std::filesystem::copy_options::recursive);
    if (ini != "valley.ini") WriteFile(dir / ini, ReadFile(dir / "valley.ini"));
  }
  void Change(const std::string& ini, const std::string& from, const std::string& to) {
    WriteFile(dir / ini, Replaced(ReadFile(dir / ini), from, to));
  }
  std::filesystem::path Output() const { return dir.path() / "output"; }
};

// Every file below a folder, by its path there.
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder))
    if (file.is_regular_file())
      files[std::filesystem::relative(file.path(), folder).string()] = ReadFile(file.path().string());
  return files;
}

struct Date {
  int year = 0, month = 0, day = 0, hour = 0;
  auto operator<=>(const Date&) const = default;
};

// The date a row of a statistics, discharge or reservoir file begins with;
// year 0 for a header or fit-table line.
Date RowDate(const std::string& line) {
  Date d;
  if (line.empty() || line[0] < '1' || line[0] > '9') return d;
  std::istringstream fields(line);
  std::string cell;
  int* parts[4] = {&d.year, &d.month, &d.day, &d.hour};
  for (int* part : parts) {
    if (!std::getline(fields, cell, '\t')) return Date{};
    *part = std::stoi(cell);
  }
  return d;
}

// The date of the last row of a file.
Date LastRow(const std::filesystem::path& file) {
  Date last;
  for (const std::string& line : SplitLines(ReadFile(file.string())))
    if (const Date d = RowDate(line); d.year != 0) last = d;
  return last;
}

std::string Tail(const ChildProcess& child) { return kavro_test::Tail(child.Output()); }

// The lock files below a folder, by their paths there.
std::vector<std::string> LockFilesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> locks;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder))
    if (file.path().filename() == RunFiles::kLockFileName)
      locks.push_back(std::filesystem::relative(file.path(), folder).string());
  std::sort(locks.begin(), locks.end());
  return locks;
}

}  // namespace

// SIGTERM and SIGHUP, as a scheduler or a closed terminal sends them, finish
// the run as the cancel menu's option 1 does: every file of the run, its
// state included, is the one of a run whose end date is the step it stopped
// after, and the code is 99. The control file after it does not run.
TEST(RunLifecycle, TerminationSignalFinishesAsCancelOptionOne) {
  // the run ending there by its end date, made once for the signals that stop at the same step
  std::map<Date, std::unique_ptr<Example>> endedAt;
  for (const int signal : {SIGTERM, SIGHUP}) {
    const char* name = signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    Example stopped;
    ChildProcess child(stopped.dir.path(), {"valley.ini", "valley.ini"});
    ASSERT_TRUE(child.WaitFor("16.3.2021 24. h (time of meteo data)")) << name << Tail(child);
    child.Signal(signal);
    ASSERT_EQ(child.Wait(), 99) << name << Tail(child);
    const std::string initialised = "end of initialization reached...";
    EXPECT_EQ(child.Output().find(initialised), child.Output().rfind(initialised)) << name << ": a second run";
    EXPECT_NE(child.Output().find(std::string(name) + " received: the run finishes with this step"), std::string::npos)
        << Tail(child);
    EXPECT_NE(child.Output().find("reached end of simulation sucessfully"), std::string::npos);
    EXPECT_TRUE(ValidatesAgainstPiDiag(stopped.dir / "Kavro_Diag.xml")) << name;

    const Date last = LastRow(stopped.Output() / "p_rain.tab");
    ASSERT_GT(last, (Date{2021, 3, 16, 24})) << name;
    ASSERT_LT(last, (Date{2021, 3, 26, 24})) << name;
    EXPECT_TRUE(std::filesystem::exists(stopped.Output() / "state.txt_0")) << name;
#ifdef KAVRO_CHECKED_BUILD
    continue;  // a second whole run to compare with: the normal build does it
#endif
    std::unique_ptr<Example>& ended = endedAt[last];
    if (!ended) {
      ended = std::make_unique<Example>();
      ended->Change("valley.ini", kEnd,
                    std::to_string(last.hour) + "      end hour\n" + std::to_string(last.day) + "       end day");
      const CommandResult normal = RunExample(ended->dir, "valley.ini", 2);
      ASSERT_EQ(normal.exitCode, 0) << kavro_test::Tail(normal.output);
    }
    const auto expected = FilesBelow(ended->Output()), got = FilesBelow(stopped.Output());
    EXPECT_EQ(got.size(), expected.size()) << name;
    for (const auto& [file, bytes] : expected) {
      ASSERT_TRUE(got.count(file)) << name << " " << file;
      EXPECT_TRUE(got.at(file) == bytes) << name << " " << file;
    }
  }
}

// A stop asked for by a signal (Ctrl-C with no one to answer the menu, as
// in a batch job, or a scheduler's SIGTERM or SIGHUP) is said as a stop: one
// WARNING names the signal and the step the run finishes with, and the
// console's last lines say the run was stopped there, before its end date,
// then give the exit code and "the end.".
TEST(RunLifecycle, AStopOnRequestIsSaidAsAStop) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = signal == SIGINT ? "SIGINT (Ctrl-C)" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    Example example;
    ChildProcess child(example.dir.path(), {"valley.ini"},
                       ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "day-end"}}});
    child.CloseInput();
    ASSERT_TRUE(child.WaitFor("test pause at day-end")) << name << Tail(child);
    ASSERT_TRUE(child.WaitUntilStopped()) << name;
    child.Signal(signal);
    child.Signal(SIGCONT);
    EXPECT_EQ(child.Wait(), 99) << name << Tail(child);
    const std::string step = "the step of 16.3.2021 1 h";
    const std::string warning = name +
                                " received: the run finishes with this step as with cancel option 1, writing all "
                                "grids, buffers and states (exit code 99); " +
                                step + " is its last";
    const std::string diag = ReadFile(example.dir / "Kavro_Diag.xml");
    const size_t entry = diag.find("<line level=\"2\" description= \"" + warning);
    EXPECT_NE(entry, std::string::npos) << name << kavro_test::Tail(diag);
    EXPECT_EQ(diag.find(" received: the run finishes", entry + 40 + warning.size()), std::string::npos)
        << name << ": one entry";
    const std::string last = "the run was stopped on request (" + name + ") after " + step +
                             ", before the end date 26.3.2021 24 h of [model_time]; its outputs and states are "
                             "those of that step (exit code 99)\nexitcode 99\no.k.\n\nthe end.\n";
    EXPECT_TRUE(child.Output().ends_with(last)) << name << Tail(child);
    EXPECT_NE(child.Output().find("reached end of simulation sucessfully"), std::string::npos) << name;
  }
}

// Two control files, a stop in the first: Ctrl-C lets the second run, and
// the process ends with its code (0); SIGTERM leaves it unrun (99). Either
// way the last lines say how the run of each control file ended, in order,
// the stopped one with its step, before the exit code and "the end.".
TEST(RunLifecycle, AStopInTheFirstOfTwoControlFilesIsSaidBeforeTheEnd) {
  const std::string head =
      "the runs of the 2 control files, in order (the process ends with the exit code of the last run):\n";
  const auto stopped = [](const std::string& name) {
    return "control file 1 of 2, a.ini: the run was stopped on request (" + name +
           ") after the step of 16.3.2021 1 h, before the end date 16.3.2021 24 h of [model_time]; its outputs and "
           "states are those of that step (exit code 99)\n";
  };
  struct Case {
    int signal;
    int code;
    std::string last;
  };
  const Case cases[] = {
      {SIGINT, 0,
       head + stopped("SIGINT (Ctrl-C)") +
           "control file 2 of 2, b.ini: the run reached its end date (exit code 0)\nexitcode 0\no.k.\n\nthe end.\n"},
      {SIGTERM, 99,
       head + stopped("SIGTERM") +
           "control file 2 of 2, b.ini: not run, as the stop signal ends the process (exit code 99)\nexitcode "
           "99\no.k.\n\nthe end.\n"},
  };
  for (const Case& c : cases) {
    Example example("a.ini");
    example.Change("a.ini", kEnd, "24      end hour\n16       end day");
    WriteFile(example.dir / "b.ini", ReadFile(example.dir / "a.ini"));
    ChildProcess child(example.dir.path(), {"a.ini", "b.ini"},
                       ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "day-end"}}});
    child.CloseInput();
    ASSERT_TRUE(child.WaitFor("test pause at day-end")) << c.signal << Tail(child);
    ASSERT_TRUE(child.WaitUntilStopped());
    const size_t paused = child.Output().size();
    child.Signal(c.signal);
    child.Signal(SIGCONT);
    // the second run pauses at its day end as well
    if (c.code == 0) {
      ASSERT_TRUE(child.WaitFor("test pause at day-end", paused)) << Tail(child);
      ASSERT_TRUE(child.WaitUntilStopped());
      child.Signal(SIGCONT);
    }
    EXPECT_EQ(child.Wait(), c.code) << Tail(child);
    EXPECT_TRUE(child.Output().ends_with(c.last)) << c.last << Tail(child);
    const std::string diag = ReadFile(example.dir / "Kavro_Diag.xml");
    EXPECT_NE(diag.find("<line level=\"4\" description= \"control file 1 of 2, a.ini: the run was stopped"),
              std::string::npos)
        << kavro_test::Tail(diag);
    EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / "Kavro_Diag.xml"));
  }
}

// A second termination signal while the run finishes ends the process at
// once; two different signals are not merged into one as two alike could be.
TEST(RunLifecycle, SecondTerminationSignalEndsAtOnce) {
  Example example;
  ChildProcess child(example.dir.path(), {"valley.ini"});
  ASSERT_TRUE(child.WaitFor("(time of meteo data)")) << Tail(child);
  child.Signal(SIGTERM);
  child.Signal(SIGHUP);
  const int code = child.Wait();
  EXPECT_TRUE(code == 128 + SIGTERM || code == 128 + SIGHUP) << code << Tail(child);
  EXPECT_EQ(child.Output().find("reached end of simulation sucessfully"), std::string::npos);
}

// kill -9 in the middle of a day: every file ends with a whole row, holds
// every row of the days before, and what it holds is what the whole run
// writes. The point output as well: whole rows up to the end of the day.
TEST(RunLifecycle, KilledRunKeepsEveryFinishedDayInWholeRows) {
  Example example;
  example.Change("valley.ini", "[special_output]\n0       no point output\n$time   time interval in minutes\n",
                 "[special_output]\n1\n$time\nnumfiles=1;\n{\nheader=valley_points;\nfilename=points.txt;\n"
                 "entity{ID=temperature; Symbol=T; Xcoords=3502550,3502550; Ycoords=5200250,5201950;}\n"
                 "entity{ID=precipitation; Symbol=P; Xcoords=3502550; Ycoords=5201950;}\n}\n");
  ChildProcess child(example.dir.path(), {"valley.ini"});
  ASSERT_TRUE(child.WaitFor("18.3.2021 24. h (time of meteo data)")) << Tail(child);
  child.Signal(SIGKILL);
  ASSERT_EQ(child.Wait(), 128 + SIGKILL);
  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(kExpected)) {
    const std::string name = file.path().filename().string();
    const std::string whole = ReadFile(file.path().string()), kept = ReadFile((example.Output() / name).string());
    ASSERT_FALSE(kept.empty()) << name;
    EXPECT_EQ(kept.back(), '\n') << name << ": a cut row at the end";
    EXPECT_EQ(whole.compare(0, kept.size(), kept), 0) << name << ": not the start of the whole run's file";
    // the rows up to the end of 17 March are there
    size_t needed = 0, at = 0;
    for (const std::string& line : SplitLines(whole)) {
      at += line.size() + 1;
      if (const Date d = RowDate(line); d.year != 0 && d <= Date{2021, 3, 17, 24}) needed = at;
    }
    EXPECT_GT(needed, 0u) << name;
    EXPECT_GE(kept.size(), needed) << name << ": rows of a finished day lost";
    ++compared;
  }
  EXPECT_GE(compared, 10u);

  const std::string points = ReadFile((example.Output() / "points.txt").string());
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.back(), '\n') << "a cut row at the end of the point output";
  const auto fields = [](const std::string& line) { return std::count(line.begin(), line.end(), '\t') + 1; };
  Date last;
  for (const std::string& line : SplitLines(points)) {
    const Date d = RowDate(line);
    if (d.year == 0) continue;
    EXPECT_EQ(fields(line), 4 + 3) << line;
    last = d;
  }
  EXPECT_GE(last, (Date{2021, 3, 17, 24})) << "rows of a finished day lost from the point output";
}

// A set-up that fails, whatever the reason, leaves every file of the earlier
// run in the output folder as it was (and the tables written beside the
// control file); two outputs named with one file end the set-up with a FATAL
// entry naming both.
TEST(RunLifecycle, FailedSetUpLeavesTheEarlierRunsFilesAndNamesClashes) {
  struct Case {
    const char* what;
    std::string from, to;
    int code;
    std::vector<std::string> named;  // in the FATAL entry
  };
  const std::string clash = "two outputs of this run are written to one file, output/";
  const Case cases[] = {
      {"two statistics", "soil_qi.tab 4024", "soil_qd.tab 4024", 26,
       {clash + "soil_qd.tab", "the statistics \"direct discharge", "the statistics \"Interflow"}},
      {"a statistic and a grid", "soil_pond.asc   water", "soil_pond.tab   water", 26,
       {clash + "soil_pond.tab", "the grid \"", "the statistics \""}},
      {"a statistic and the state file", "soil_sb2.tab 2001", "state.txt_0 2001", 26,
       {clash + "state.txt_0", "the storage (state) file", "the statistics \""}},
      {"point output and a statistic", "[special_output]\n0       no point output\n$time   time interval in minutes\n",
       "[special_output]\n1\n$time\nnumfiles=1;\n{\nheader=points;\nfilename=etr.tab;\n}\n", 26,
       {clash + "etr.tab", "the point output \"points\"", "the statistics \""}},
      // the lock file goes at the end of the run, and with it what was written there
      {"a statistic named as the lock file", "soil_sb2.tab 2001", ".kavro.lock 2001", 26,
       {"the output file output/.kavro.lock (the statistics \"", "has the name of the lock file .kavro.lock"}},
      {"a grid named as the lock file", "interception_storage.asc ", ".kavro.lock ", 26,
       {"the output file output/.kavro.lock (the grid \"", "has the name of the lock file .kavro.lock"}},
      {"the last object of the set-up", "[special_output]\n0       no point output\n$time   time interval in minutes\n",
       "[special_output]\n1\n$time\n", 104, {"numfiles=count; is missing"}},
      // a switch outside the advised values acts as 1
      {"the point output switched on with 2",
       "[special_output]\n0       no point output\n$time   time interval in minutes\n", "[special_output]\n2\n$time\n",
       104,
       {"[special_output] switch is 2, outside the advised 0, 1; the run goes on with it",
        "numfiles=count; is missing"}},
      // numbers that run on: the line of the file as the user wrote it (its
      // comment and "$set" lines count), the text and what was expected
      {"a decimal comma", "47.8    latitude", "47,8    latitude", 17,
       {"error in control file failing.ini, line 23: \"47,8\" where a number was expected",
        "the line: \"47,8    latitude\"", "error in control file, geographic latitude; "}},
      {"a hexadecimal distance", "50000                     maximum distance", "0xC350   maximum distance", 17,
       {"failing.ini, line 49: \"0xC350\" where a number was expected"}},
      {"a comma in a channel", "Mf=15 I=0.01 L=2000 A=4.9000", "Mf=15 I=0,01 L=2000 A=4.9000", 17,
       {"failing.ini, line 614: \"0,01\" where a number was expected", "the line: \"OL 1 kh=2"}},
      {"a comma in a reservoir rule", "50000 0.02     the volume", "50000 0,02     the volume", 17,
       {"failing.ini, line 623: \"0,02\" where a number was expected"}},
  };
  Example example("hour.ini");
  example.Change("hour.ini", kEnd, "1      end hour\n15       end day");
  ASSERT_EQ(RunExample(example.dir, "hour.ini", 2).exitCode, 0);
  const auto earlier = FilesBelow(example.dir.path());
  for (const Case& c : cases) {
    WriteFile(example.dir / "failing.ini", Replaced(ReadFile(example.dir / "hour.ini"), c.from, c.to));
    const CommandResult run = RunExample(example.dir, "failing.ini -diagfile:failing.xml", 2);
    EXPECT_EQ(run.exitCode, c.code) << c.what << kavro_test::Tail(run.output);
    const std::string diag = ReadFile(example.dir / "failing.xml");
    EXPECT_NE(diag.find("<line level=\"0\""), std::string::npos) << c.what;
    for (const std::string& text : c.named)
      EXPECT_NE(run.output.find(text), std::string::npos) << c.what << ": " << text << kavro_test::Tail(run.output);
    EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / "failing.xml")) << c.what;
    auto now = FilesBelow(example.dir.path());
    for (const char* own : {"failing.ini", "failing.ini.$$$", "failing.xml", "modell_0.log"}) now.erase(own);
    for (const auto& [file, bytes] : earlier) {
      if (file == "modell_0.log") continue;
      ASSERT_TRUE(now.count(file)) << c.what << ": " << file << " removed";
      EXPECT_TRUE(now.at(file) == bytes) << c.what << ": " << file << " changed";
    }
    for (const auto& [file, bytes] : now) EXPECT_TRUE(earlier.count(file)) << c.what << ": " << file << " left behind";
  }
}

// A second run started on a folder a run is using stops before it writes
// anything, naming the folder and the other process; with the same
// diagnostics file it does not touch that one either. A lock left by a
// killed run does not block the next.
TEST(RunLifecycle, SecondRunOnAFolderInUseIsRefused) {
  Example example("hour.ini");
  example.Change("hour.ini", kEnd, "1      end hour\n15       end day");
  ChildProcess first(example.dir.path(), {"valley.ini"});
  ASSERT_TRUE(first.WaitFor("(time of meteo data)")) << Tail(first);
  // held in its time loop, so that on a busy machine it cannot end before the others try
  first.Signal(SIGSTOP);
  ASSERT_TRUE(first.WaitUntilStopped());
  const std::string process = "in use by another run (process " + std::to_string(first.Pid()) + ")";

  const CommandResult second = RunExample(example.dir, "hour.ini -diagfile:second.xml", 2);
  EXPECT_EQ(second.exitCode, 26) << kavro_test::Tail(second.output);
  const std::string diag = ReadFile(example.dir / "second.xml");
  // the output folder or the folder of its derived grids, whichever the set-up claims first
  const size_t named = diag.find("the output folder " + std::filesystem::canonical(example.Output()).string());
  EXPECT_NE(named, std::string::npos) << diag;
  EXPECT_NE(diag.find(process, named), std::string::npos) << diag;
  EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / "second.xml"));
  const CommandResult sameDiagnostics = RunExample(example.dir, "hour.ini", 2);
  EXPECT_EQ(sameDiagnostics.exitCode, 320 % 256) << kavro_test::Tail(sameDiagnostics.output);
  EXPECT_NE(sameDiagnostics.output.find("diagnostics output file Kavro_Diag.xml is " + process), std::string::npos)
      << kavro_test::Tail(sameDiagnostics.output);

  first.Signal(SIGCONT);
  ASSERT_EQ(first.Wait(), 0) << Tail(first);
  EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / "Kavro_Diag.xml"));
  for (const auto& file : std::filesystem::directory_iterator(kExpected)) {
    const std::string name = file.path().filename().string();
    EXPECT_TRUE(ReadFile((example.Output() / name).string()) == ReadFile(file.path().string())) << name;
  }

  ChildProcess killed(example.dir.path(), {"hour.ini"});
  ASSERT_TRUE(killed.WaitFor("end of initialization reached...")) << Tail(killed);
  killed.Signal(SIGKILL);
  killed.Wait();
  const CommandResult next = RunExample(example.dir, "hour.ini", 2);
  EXPECT_EQ(next.exitCode, 0) << kavro_test::Tail(next.output);
}

// An output folder whose absolute name is longer than PATH_MAX (the run
// started in it, its names relative) is locked as any other: a second run
// stops before it writes anything, naming the folder and the other process,
// and the first run's files are those of a run alone.
TEST(RunLifecycle, AFolderPastPathMaxIsLockedAsAnyOther) {
  Example example("hour.ini");
  example.Change("hour.ini", kEnd, "1      end hour\n15       end day");
  TempDir base;
  const std::filesystem::path deep = MakeDeepFolder(base.path(), 4300);
  MoveInto(example.dir.path(), deep, "valley");
  const std::filesystem::path folder = deep / "valley";
  {
    ChildProcess first(folder, {"valley.ini"});
    ASSERT_TRUE(first.WaitFor("(time of meteo data)")) << Tail(first);
    first.Signal(SIGSTOP);
    ASSERT_TRUE(first.WaitUntilStopped());
    ChildProcess second(folder, {"hour.ini", "-diagfile:second.xml"});
    EXPECT_EQ(second.Wait(), 26) << Tail(second);
    first.Signal(SIGCONT);
    // the output folder or the folder of its derived grids, whichever the set-up claims first
    const size_t named = second.Output().find("the output folder " + (folder / "output").string());
    EXPECT_NE(named, std::string::npos) << Tail(second);
    EXPECT_NE(second.Output().find(" is in use by another run (process " + std::to_string(first.Pid()) + ")", named),
              std::string::npos)
        << Tail(second);
    ASSERT_EQ(first.Wait(), 0) << Tail(first);
  }
  MoveOut(deep, "valley", example.dir.path());
  EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / "second.xml"));
  EXPECT_FALSE(std::filesystem::exists(example.Output() / RunFiles::kLockFileName));
  for (const auto& file : std::filesystem::directory_iterator(kExpected)) {
    const std::string name = file.path().filename().string();
    EXPECT_TRUE(ReadFile((example.Output() / name).string()) == ReadFile(file.path().string())) << name;
  }
}

// Where the lock truly cannot be taken the set-up ends with code 26 naming
// the folder and the reason, as for a folder in use, before the run writes
// anything there: a folder standing where the lock file goes, a folder the
// run may not write in.
TEST(RunLifecycle, AnOutputFolderThatCannotBeLockedEndsTheSetUp) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    const char* reason;
    bool unprivileged;
  };
  const Case cases[] = {
      {"the lock file is a folder", [](const fs::path& out) { fs::create_directory(out / RunFiles::kLockFileName); },
       "Is a directory", false},
      // the folder of the derived grids below it stays writable: the outputs in the folder itself are claimed
      {"a read-only output folder",
       [](const fs::path& out) {
         fs::permissions(out, fs::perms::owner_write, fs::perm_options::remove);
         fs::permissions(out / "grids", fs::perms::all);
       },
       "Permission denied", true},
  };
  for (const Case& c : cases) {
    if (c.unprivileged && !ChildProcess::UnprivilegedCanStart())
      GTEST_SKIP() << c.what << ": the user nobody cannot reach the build (a checkout below a private folder)";
    Example example;
    // the run as another user writes its own files beside the control file
    fs::permissions(example.dir.path(), fs::perms::all);
    c.prepare(example.Output());
    const auto before = FilesBelow(example.Output());
    ChildProcess run(example.dir.path(), {"valley.ini"}, ChildSetup{.unprivileged = c.unprivileged});
    EXPECT_EQ(run.Wait(), 26) << c.what << Tail(run);
    EXPECT_NE(run.Output().find("cannot lock the output folder " + fs::canonical(example.Output()).string() + " (" +
                                c.reason + "): a second run"),
              std::string::npos)
        << c.what << Tail(run);
    EXPECT_TRUE(FilesBelow(example.Output()) == before) << c.what;
    EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / "Kavro_Diag.xml")) << c.what;
    fs::permissions(example.Output(), fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace kavro_test::run_lifecycle_test

namespace kavro_test::run_lifecycle_test {
namespace {

// The temporary set-up files (".<name>.kavro-<process>") below a folder.
std::vector<std::string> TemporaryFilesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder))
    if (const std::string name = file.path().filename().string();
        name.starts_with('.') && name.find(".kavro-") != std::string::npos)
      found.push_back(std::filesystem::relative(file.path(), folder).string());
  return found;
}

// A scratch copy of the example that has run one hour, with what it left.
struct RunHour : Example {
  std::map<std::string, std::string> earlier;
  RunHour() : Example("hour.ini") {
    Change("hour.ini", kEnd, "1      end hour\n15       end day");
    EXPECT_EQ(RunExample(dir, "hour.ini", 2).exitCode, 0);
    earlier = FilesBelow(dir.path());
  }
  // Every file of the hour's run is still there as it was, but for those
  // of a later run's own; no file is left that it did not leave.
  void ExpectEarlierFiles(const std::string& what, std::vector<std::string> own) const {
    own.insert(own.end(), {"modell_0.log", "Kavro_Diag.xml"});
    auto now = FilesBelow(dir.path());
    for (const std::string& file : own) now.erase(file);
    for (const auto& [file, bytes] : earlier) {
      if (std::find(own.begin(), own.end(), file) != own.end()) continue;
      ASSERT_TRUE(now.count(file)) << what << ": " << file << " removed";
      EXPECT_TRUE(now.at(file) == bytes) << what << ": " << file << " changed";
    }
    for (const auto& [file, bytes] : now) EXPECT_TRUE(earlier.count(file)) << what << ": " << file << " left behind";
  }
};

}  // namespace

// An output given a file the run reads or keeps (an input grid, the control
// file, a station file, the run's log, diagnostics file or channel tables,
// named through ".." as a user may) ends the set-up with code 26 naming the
// file and both uses: the file, and every other, stays as it was.
TEST(RunLifecycle, OutputOnAFileTheRunReadsOrKeepsIsRefused) {
  struct Case {
    const char* what;
    std::string from, to, file;
    std::string named;  // in the FATAL entry
  };
  const std::string reads = "an output of this run would replace a file the run reads, output/../";
  const std::string clash = "two outputs of this run are written to one file, ";
  const std::string statistic = "soil_sb2.tab 2001";
  const Case cases[] = {
      {"a grid on the elevation model", "interception_storage.asc ", "../grids/dem.asc ", "grids/dem.asc",
       reads + "grids/dem.asc: the elevation model and the grid \""},
      {"a statistic on the control file", statistic, "../failing.ini 2001", "failing.ini",
       reads + "failing.ini: the control file and the statistics \""},
      {"a statistic on a station file", statistic, "../meteo/temperature.dat 2001", "meteo/temperature.dat",
       reads + "meteo/temperature.dat: a data file read by the interpolation of temperature and the statistics \""},
      {"a statistic on the run's log", statistic, "../modell_0.log 2001", "modell_0.log",
       clash + "output/../modell_0.log: the run's log and the statistics \""},
      {"a statistic on a channel table", statistic, "../wq_table.001 2001", "wq_table.001",
       clash + "wq_table.001: the statistics \""},
      {"a statistic on the diagnostics file", statistic, "../failing.xml 2001", "failing.xml",
       clash + "output/../failing.xml: the diagnostics file and the statistics \""},
  };
  RunHour example;
  for (const Case& c : cases) {
    const std::string control = Replaced(ReadFile(example.dir / "hour.ini"), c.from, c.to);
    WriteFile(example.dir / "failing.ini", control);
    const std::string before = std::filesystem::exists(example.dir / c.file) ? ReadFile(example.dir / c.file) : "";
    const CommandResult run = RunExample(example.dir, "failing.ini -diagfile:failing.xml", 2);
    EXPECT_EQ(run.exitCode, 26) << c.what << kavro_test::Tail(run.output);
    EXPECT_NE(run.output.find(c.named), std::string::npos) << c.what << kavro_test::Tail(run.output);
    const std::string after = ReadFile(example.dir / c.file);
    if (c.file == "failing.ini") {
      EXPECT_EQ(after, control) << c.what;
    } else if (c.file == "failing.xml") {
      EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / c.file)) << c.what;
    } else if (c.file == "modell_0.log") {
      EXPECT_EQ(after.compare(0, before.size(), before), 0) << c.what << ": the log is only appended to";
      EXPECT_EQ(after.find("YY\tMM\tDD\tHH"), std::string::npos) << c.what;
    } else {
      EXPECT_TRUE(after == before) << c.what << ": " << c.file << " changed";
    }
    example.ExpectEarlierFiles(c.what, {"failing.ini", "failing.ini.$$$", "failing.xml"});
  }
}

// A chain of runs on one folder: each reads every state the run before left
// there and writes its own over them; no clash.
TEST(RunLifecycle, StateChainOnOneFolderIsAllowed) {
  Example example("hour.ini");
  example.Change("hour.ini", kEnd, "1      end hour\n15       end day");
  example.Change("hour.ini", "DefaultOutputDirectory = output/", "DefaultOutputDirectory = ./");
  ASSERT_EQ(RunExample(example.dir, "hour.ini", 2).exitCode, 0);
  WriteFile(example.dir / "next.ini", WithModelTime(ReadingEveryState(ReadFile(example.dir / "hour.ini")), 15, 2, 15, 3));
  const CommandResult run = RunExample(example.dir, "next.ini", 2);
  EXPECT_EQ(run.exitCode, 0) << kavro_test::Tail(run.output);
  EXPECT_NE(run.output.find("reading ./snow_total.asc for snow_model"), std::string::npos)
      << kavro_test::Tail(run.output);
}

// SIGTERM, SIGINT or SIGHUP during the set-up (held at a station file that
// is a pipe no one writes to) ends the process by the signal as before, but
// removes the files the set-up made under temporary names first: the earlier
// run's files stay as they were. After a kill -9 the next run removes them.
TEST(RunLifecycle, SignalDuringSetUpLeavesNoTemporaryFile) {
  RunHour example;
  const std::string station = example.dir / "meteo/precipitation.dat";
  const std::string records = ReadFile(station);
  std::filesystem::remove(station);
  ASSERT_EQ(mkfifo(station.c_str(), 0644), 0);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    const std::string what = strsignal(signal);
    ChildProcess child(example.dir.path(), {"hour.ini"});
    ASSERT_TRUE(child.WaitFor("reading station description for precipitation from meteo/precipitation.dat"))
        << what << Tail(child);
    const std::string own = ".kavro-" + std::to_string(child.Pid());
    bool made = false;
    for (const std::string& file : TemporaryFilesBelow(example.dir.path())) made |= file.find(own) != std::string::npos;
    ASSERT_TRUE(made) << what << ": the set-up has made no file yet";
    child.Signal(signal);
    EXPECT_EQ(child.Wait(), 128 + signal) << what << Tail(child);
    if (signal == SIGKILL) {
      EXPECT_FALSE(TemporaryFilesBelow(example.dir.path()).empty());
      std::filesystem::remove(station);
      WriteFile(station, records);
      const CommandResult next = RunExample(example.dir, "hour.ini", 2);
      EXPECT_EQ(next.exitCode, 0) << kavro_test::Tail(next.output);
    }
    EXPECT_EQ(TemporaryFilesBelow(example.dir.path()), std::vector<std::string>{}) << what;
    example.ExpectEarlierFiles(what, {"hour.ini.$$$", "meteo/precipitation.dat"});
  }
}

}  // namespace kavro_test::run_lifecycle_test

namespace kavro_test::run_lifecycle_test {
namespace {

// The console and the diagnostics file of a set-up ended by a signal: the
// FATAL entry naming it, as the last entry of a file that stays well-formed.
void ExpectSetUpEndedBy(const ChildProcess& child, const std::filesystem::path& diagnostics, int signal,
                        const std::string& what) {
  const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
  const std::string entry = name + " received during the set-up: the run ends before its first step (exit code " +
                            std::to_string(128 + signal) + ")";
  EXPECT_NE(child.Output().find(entry), std::string::npos) << what << Tail(child);
  const std::string diag = ReadFile(diagnostics.string());
  const size_t last = diag.rfind("\t<line ");
  ASSERT_NE(last, std::string::npos) << what;
  const std::string line = "\t<line level=\"0\" description= \"" + name;
  EXPECT_EQ(diag.substr(last, line.size()), line) << what;
  EXPECT_NE(diag.find(entry, last), std::string::npos) << what;
  EXPECT_TRUE(diag.ends_with("\"/>\n</Diag>\n")) << what;
  EXPECT_TRUE(ValidatesAgainstPiDiag(diagnostics.string())) << what;
}

// A writer that holds the grid's pipe open once the set-up has opened it:
// the set-up waits in its read, inside the grid reader. -1 after a minute.
int HoldOpenOnceTheSetUpReads(const std::string& grid) {
  int writer = -1;
  for (int attempt = 0; attempt < 6000 && writer < 0; ++attempt) {
    writer = open(grid.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return writer;
}

// A run that served the signal in its time loop: it finished with the step,
// every output written (code 99).
void ExpectFinishedByTheTimeLoop(const ChildProcess& child, int signal, const std::string& what) {
  const std::string& out = child.Output();
  EXPECT_NE(out.find("end of initialization reached..."), std::string::npos) << what;
  if (signal == SIGINT)
    EXPECT_NE(out.find("Ctrl-C: cancel the model?"), std::string::npos) << what << Tail(child);
  else
    EXPECT_NE(out.find((signal == SIGHUP ? "SIGHUP" : "SIGTERM") +
                       std::string(" received: the run finishes with this step")),
              std::string::npos)
        << what << Tail(child);
  EXPECT_NE(out.find("reached end of simulation sucessfully"), std::string::npos) << what;
}

}  // namespace

// A signal at each moment of the end of the set-up, held there by the test
// hook: before the set-up's files are put in place it ends the set-up (128 +
// the signal) with a FATAL entry naming it, no temporary or lock file left
// and the earlier run's files as they were; from the moment they are put in
// place (one of them in place, or all of them and the time loop's handlers
// not yet installed) it waits for the time loop, which serves it as it
// serves any: the run finishes after its step with every output (99), the
// same files as the earlier run of that hour. A temporary file (".part"
// included) and held diagnostics that a killed run left are gone by then.
TEST(RunLifecycle, ASignalAtTheEndOfTheSetUpIsNeverLost) {
  RunHour example;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string left = "output/.T_Lower_Boundary_Condition_000.kavro-" + std::to_string(dead) + ".part";
  const std::string held = ".Kavro_Diag.xml.kavro-diag-" + std::to_string(dead);
  WriteFile(example.dir / left, "half a grid");
  WriteFile(example.dir / held, "<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\">\n</Diag>\n");
  struct Case {
    const char* point;
    bool timeLoop;
  };
  for (const Case c : {Case{"before-commit", false}, Case{"commit", true}, Case{"hand-over", true}}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string what = std::string(c.point) + ", " + strsignal(signal);
      ChildProcess child(example.dir.path(), {"hour.ini"},
                         ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", c.point}}});
      child.CloseInput();  // a menu gets no answer: it finishes the run as the answer 1 does
      ASSERT_TRUE(child.WaitFor("test pause at " + std::string(c.point))) << what << Tail(child);
      ASSERT_TRUE(child.WaitUntilStopped()) << what;
      child.Signal(signal);
      child.Signal(SIGCONT);
      const int code = child.Wait();
      if (c.timeLoop) {
        EXPECT_EQ(code, 99) << what << Tail(child);
        ExpectFinishedByTheTimeLoop(child, signal, what);
      } else {
        EXPECT_EQ(code, 128 + signal) << what << Tail(child);
        EXPECT_EQ(child.Output().find("end of initialization reached..."), std::string::npos) << what;
        ExpectSetUpEndedBy(child, example.dir.path() / "Kavro_Diag.xml", signal, what);
      }
      EXPECT_EQ(TemporaryFilesBelow(example.dir.path()), std::vector<std::string>{}) << what;
      EXPECT_FALSE(std::filesystem::exists(example.Output() / RunFiles::kLockFileName)) << what;
      example.ExpectEarlierFiles(what, {"hour.ini.$$$"});
    }
  }
}

// A signal in the first moments of a run, held by the test hook between the
// creation of the diagnostics file and its head, or later in the set-up while
// the diagnostics are held beside a file the run may read: whatever the
// earlier run left under the name (nothing, an empty file or the start of a
// head as a run killed at once leaves it, a head, a whole file, the user's
// notes), the set-up ends (128 + the signal) with no hidden or temporary name
// left. The diagnostics, with the signal's entry last, are in the file named,
// else in the default file, else under the name the console's last line gives.
TEST(RunLifecycle, ASignalWhileTheDiagnosticsAreMadeOrHeldLeavesNoHiddenName) {
  const std::string head = "<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\">\n"
                           "\t<line level=\"3\" description= \"Kavro start at 2026-01-01T00:00:00\"/>\n";
  struct State {
    const char* what;
    const char* named;        // -diagfile: (empty: the default)
    std::optional<std::string> earlier;  // what the named file holds (nullopt: nothing stands there)
    bool kept;                // it holds the user's own, which stays
  };
  const State states[] = {
      {"absent", "", std::nullopt, false},
      {"empty", "", "", false},
      {"a cut head", "", "<?xml version='1.0' encoding", false},
      {"only a head", "", head + "</Diag>\n", false},
      {"whole", "", head + "\t<line level=\"3\" description= \"Kavro finished at 2026-01-01T00:01:00\"/>\n</Diag>\n",
       false},
      {"the user's notes", "", "my notes\n", true},
      {"the user's notes, named", "notes.xml", "my notes\n", true},
  };
  Example example;
  const std::filesystem::path folder = example.dir.path();
  for (const State& state : states) {
    const std::string named = *state.named != '\0' ? state.named : "Kavro_Diag.xml";
    for (const char* point : {"diagnostics-file", "before-commit"}) {
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string what = std::string(state.what) + ", " + point + ", " + strsignal(signal);
        std::filesystem::remove(folder / "Kavro_Diag.xml");
        if (state.earlier) WriteFile(folder / named, *state.earlier);
        std::vector<std::string> arguments{"valley.ini"};
        if (*state.named != '\0') arguments.push_back(std::string("-diagfile:") + state.named);
        ChildProcess child(folder, arguments, ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", point}}});
        child.CloseInput();
        ASSERT_TRUE(child.WaitFor("test pause at " + std::string(point))) << what << Tail(child);
        ASSERT_TRUE(child.WaitUntilStopped()) << what;
        const std::string visible = named + ".kavro-diag-" + std::to_string(child.Pid());
        const std::string written = state.kept ? "." + visible : named;
        // the window: the file opened (made, or held beside the user's), the run's head not yet in it
        if (std::string(point) == "diagnostics-file")
          EXPECT_EQ(ReadFile(folder / written), state.kept ? "" : state.earlier.value_or("")) << what;
        child.Signal(signal);
        child.Signal(SIGCONT);
        EXPECT_EQ(child.Wait(), 128 + signal) << what << Tail(child);
        EXPECT_EQ(TemporaryFilesBelow(folder), std::vector<std::string>{}) << what;
        EXPECT_FALSE(std::filesystem::exists(example.Output() / RunFiles::kLockFileName)) << what;
        if (!state.kept) {
          ExpectSetUpEndedBy(child, folder / named, signal, what);
          continue;
        }
        EXPECT_EQ(ReadFile(folder / named), *state.earlier) << what;
        // the default takes them where it is free, else their visible name; the console says which
        const std::string placed = *state.named != '\0' ? "Kavro_Diag.xml" : visible;
        const std::string& out = child.Output();
        const std::string last = "the diagnostics of this run are in " + placed + "\n";
        EXPECT_TRUE(out.ends_with(last)) << what << Tail(child);
        ExpectSetUpEndedBy(child, folder / placed, signal, what);
        std::filesystem::remove(folder / placed);
      }
    }
    std::filesystem::remove(folder / named);
  }
}

// Ctrl-C while the set-up reads a grid (held at one that is a pipe no one
// writes to) ends the set-up as at any other moment: the read keeps no press
// from the set-up's handler, which removes what the set-up made.
TEST(RunLifecycle, AnInterruptWhileTheSetUpReadsAGridEndsIt) {
  RunHour example;
  const std::string grid = example.dir / "grids/glacier.asc";
  std::filesystem::remove(grid);
  ASSERT_EQ(mkfifo(grid.c_str(), 0644), 0);
  ChildProcess child(example.dir.path(), {"hour.ini"});
  child.CloseInput();
  ASSERT_TRUE(child.WaitFor("reading ./grids/river_width.asc for defaults...")) << Tail(child);
  const int writer = HoldOpenOnceTheSetUpReads(grid);
  ASSERT_GE(writer, 0) << "the set-up never opened " << grid << Tail(child);
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 128 + SIGINT) << Tail(child);
  close(writer);
  ExpectSetUpEndedBy(child, example.dir.path() / "Kavro_Diag.xml", SIGINT, "grid read");
  EXPECT_EQ(TemporaryFilesBelow(example.dir.path()), std::vector<std::string>{});
  example.ExpectEarlierFiles("grid read", {"hour.ini.$$$", "grids/glacier.asc"});
}

// Signals sent at fixed delays from the start, across the set-up of the
// example and into its first steps: each ends the set-up (128 + the signal,
// with its FATAL entry) or reaches the time loop, which finishes the run
// (99); never a run to its end with the signal lost.
TEST(RunLifecycle, SignalsAtDelaysAcrossTheSetUpAreNeverLost) {
  Example example;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  const int delays[] = {0, 40, 100, 180, 280, 400, 550, 750, 1000, 1400};
  for (size_t i = 0; i < std::size(delays); ++i) {
    const int signal = signals[i % std::size(signals)];
    const std::string what = std::to_string(delays[i]) + " ms, " + strsignal(signal);
    ChildProcess child(example.dir.path(), {"valley.ini"});
    child.CloseInput();
    std::this_thread::sleep_for(std::chrono::milliseconds(delays[i]));
    child.Signal(signal);
    const int code = child.Wait();
    if (code == 99) {
      ExpectFinishedByTheTimeLoop(child, signal, what);
    } else {
      EXPECT_EQ(code, 128 + signal) << what << Tail(child);
      // before the program has set itself up there is no diagnostics file yet
      if (child.Output().find("Kavro-Qix") != std::string::npos)
        EXPECT_NE(child.Output().find(" received during the set-up: the run ends"), std::string::npos)
            << what << Tail(child);
    }
    EXPECT_EQ(TemporaryFilesBelow(example.dir.path()), std::vector<std::string>{}) << what;
    EXPECT_FALSE(std::filesystem::exists(example.Output() / RunFiles::kLockFileName)) << what;
  }
}

}  // namespace kavro_test::run_lifecycle_test

namespace kavro_test::run_lifecycle_test {

// A stop signal after the last step (held at the shut-down, before the
// states are written) finds no step left to finish with: the run ends as it
// would have, with every output and state, and a WARNING on the console and
// in the diagnostics says it took the signal. With a control file after it,
// SIGTERM and SIGHUP leave that unrun (99) as at any other moment of a run;
// Ctrl-C, whose menu has no step to come, lets it run.
TEST(RunLifecycle, AStopSignalAfterTheLastStepIsSaid) {
  const std::string said = " received after the last step of the run: no step was left to finish with, its outputs "
                           "and states are those of its end date, written whole; ";
  struct Case {
    int signal;
    bool twoRuns;
    int code;
    const char* tail;
  };
  const Case cases[] = {
      {SIGINT, false, 0, "the run ends as it would have (exit code 0)"},
      {SIGTERM, false, 0, "the run ends as it would have (exit code 0)"},
      {SIGHUP, false, 0, "the run ends as it would have (exit code 0)"},
      {SIGTERM, true, 99, "the later control files are left unrun (exit code 99)"},
      {SIGINT, true, 0, "the next control file runs"},
  };
  for (const Case& c : cases) {
    const std::string name = c.signal == SIGINT ? "SIGINT (Ctrl-C)" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    const std::string what = name + (c.twoRuns ? ", two control files" : "");
    Example example("hour.ini");
    example.Change("hour.ini", kEnd, "1      end hour\n15       end day");
    std::vector<std::string> arguments{"hour.ini"};
    if (c.twoRuns) arguments.push_back("hour.ini");
    ChildProcess child(example.dir.path(), arguments, ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "states"}}});
    child.CloseInput();
    ASSERT_TRUE(child.WaitFor("test pause at states")) << what << Tail(child);
    ASSERT_TRUE(child.WaitUntilStopped()) << what;
    const size_t paused = child.Output().size();
    child.Signal(c.signal);
    child.Signal(SIGCONT);
    // the second run pauses there as well
    if (c.twoRuns && c.code == 0) {
      ASSERT_TRUE(child.WaitFor("test pause at states", paused)) << what << Tail(child);
      ASSERT_TRUE(child.WaitUntilStopped()) << what;
      child.Signal(SIGCONT);
    }
    EXPECT_EQ(child.Wait(), c.code) << what << Tail(child);
    const std::string warning = name + said + c.tail;
    EXPECT_EQ(Occurrences(child.Output(), warning + "\n"), 1u) << what << Tail(child);
    const std::string diag = ReadFile(example.dir / "Kavro_Diag.xml");
    EXPECT_EQ(Occurrences(diag, "<line level=\"2\" description= \"" + warning + "\"/>"), 1u)
        << what << kavro_test::Tail(diag);
    EXPECT_EQ(Occurrences(diag, " received"), 1u) << what << ": said once";
    EXPECT_TRUE(ValidatesAgainstPiDiag(example.dir / "Kavro_Diag.xml")) << what;
    EXPECT_EQ(Occurrences(child.Output(), "end of initialization reached..."), c.twoRuns && c.code == 0 ? 2u : 1u)
        << what;
    EXPECT_NE(child.Output().find("reached end of simulation sucessfully"), std::string::npos) << what;
    EXPECT_TRUE(std::filesystem::exists(example.Output() / "state_manifest.txt")) << what;
  }
}

// The held diagnostics (written beside the user's notes.xml, named as the
// diagnostics file) are handed into place while the stop signals wait, the
// hand-off held at its start by the test hook. After a set-up that went
// well they take the name, and the signal reaches the time loop (99). After
// a set-up that failed they go to the default file with the entry that says
// so, and then the signal ends the process (128 + the signal) with its
// entry after it: never a hidden name left, nor a console silent on where
// the diagnostics are.
TEST(RunLifecycle, ASignalWhileTheDiagnosticsAreHandedIntoPlaceWaitsForIt) {
  for (const bool setUpFails : {false, true}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string what = std::string(setUpFails ? "a failed set-up, " : "the run, ") + strsignal(signal);
      Example example("hour.ini");
      example.Change("hour.ini", kEnd, "1      end hour\n15       end day");
      if (setUpFails) std::filesystem::remove(example.dir / "grids/glacier.asc");
      const std::filesystem::path folder = example.dir.path();
      WriteFile(folder / "notes.xml", "my notes\n");
      ChildProcess child(folder, {"hour.ini", "-diagfile:notes.xml"},
                         ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "diagnostics-place"}}});
      child.CloseInput();
      ASSERT_TRUE(child.WaitFor("test pause at diagnostics-place")) << what << Tail(child);
      ASSERT_TRUE(child.WaitUntilStopped()) << what;
      // the window: the file taken from the handlers, still under its hidden name
      const std::string hidden = ".notes.xml.kavro-diag-" + std::to_string(child.Pid());
      EXPECT_TRUE(std::filesystem::exists(folder / hidden)) << what;
      child.Signal(signal);
      child.Signal(SIGCONT);
      const int code = child.Wait();
      EXPECT_EQ(TemporaryFilesBelow(folder), std::vector<std::string>{}) << what;
      EXPECT_FALSE(std::filesystem::exists(folder / hidden.substr(1))) << what;
      if (!setUpFails) {
        EXPECT_EQ(code, 99) << what << Tail(child);
        ExpectFinishedByTheTimeLoop(child, signal, what);
        EXPECT_TRUE(ValidatesAgainstPiDiag(folder / "notes.xml")) << what;
        continue;
      }
      EXPECT_EQ(code, 128 + signal) << what << Tail(child);
      EXPECT_EQ(ReadFile(folder / "notes.xml"), "my notes\n") << what;
      ASSERT_TRUE(std::filesystem::exists(folder / "Kavro_Diag.xml")) << what << Tail(child);
      EXPECT_NE(child.Output().find("the diagnostics are in Kavro_Diag.xml\n"), std::string::npos)
          << what << Tail(child);
      ExpectSetUpEndedBy(child, folder / "Kavro_Diag.xml", signal, what);
    }
  }
}

// The last entry of a process a signal ends is written by the handler
// through the file it has claimed from the main thread, held there by the
// test hook (the set-up waiting in the read of a grid that is a pipe): the
// console has the entry, the file not yet and stays well-formed; let go,
// the handler ends the file with it.
TEST(RunLifecycle, TheSignalEntryIsWrittenThroughTheClaimedFile) {
  Example example("hour.ini");
  example.Change("hour.ini", kEnd, "1      end hour\n15       end day");
  const std::string grid = example.dir / "grids/glacier.asc";
  std::filesystem::remove(grid);
  ASSERT_EQ(mkfifo(grid.c_str(), 0644), 0);
  ChildProcess child(example.dir.path(), {"hour.ini"},
                     ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "signal-entry"}}});
  child.CloseInput();
  const int writer = HoldOpenOnceTheSetUpReads(grid);
  ASSERT_GE(writer, 0) << "the set-up never opened " << grid << Tail(child);
  child.Signal(SIGTERM);
  ASSERT_TRUE(child.WaitFor("test pause at signal-entry")) << Tail(child);
  ASSERT_TRUE(child.WaitUntilStopped());
  const std::string entry = "SIGTERM received during the set-up: the run ends before its first step";
  EXPECT_NE(child.Output().find(entry), std::string::npos) << Tail(child);
  const std::filesystem::path diagnostics = example.dir / "Kavro_Diag.xml";
  EXPECT_EQ(ReadFile(diagnostics).find(entry), std::string::npos);
  EXPECT_TRUE(ValidatesAgainstPiDiag(diagnostics.string()));
  child.Signal(SIGCONT);
  EXPECT_EQ(child.Wait(), 128 + SIGTERM) << Tail(child);
  close(writer);
  ExpectSetUpEndedBy(child, diagnostics, SIGTERM, "signal entry");
}


// Every "<name>.part" below a folder: a file being written whole.
std::vector<std::string> PartsBelow(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder))
    if (file.path().extension() == ".part") found.push_back(std::filesystem::relative(file.path(), folder).string());
  return found;
}

// A second stop signal while the run writes its last files (the first one,
// at the end of its first day, has it finish with the next step) ends the
// process at once, held by the test hook where a file written whole has just
// been made under "<name>.part", still empty: the first grid written after
// the stop, the storage file, the state manifest. Whatever it was writing
// goes with it, and no lock file stays. The WARNING the console showed for
// the first signal is in the diagnostics file, which ends with the FATAL
// entry of the second.
TEST(RunLifecycle, ASecondStopSignalWhileTheLastFilesAreWrittenLeavesNoTemporaryName) {
  struct Case {
    int signal;
    const char* part;  // the file being written at the second signal; null: the first after the stop
  };
  const Case cases[] = {{SIGTERM, nullptr}, {SIGTERM, "output/state.txt_0.part"},
                        {SIGHUP, "output/state_manifest.txt.part"}};
  for (const Case& c : cases) {
    const std::string name = c.signal == SIGHUP ? "SIGHUP" : "SIGTERM";
    const std::string what = name + ", " + (c.part != nullptr ? c.part : "the first file after the stop");
    Example example;
    const std::filesystem::path folder = example.dir.path();
    ChildProcess child(folder, {"valley.ini"},
                       ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "day-end,part-made"}}});
    child.CloseInput();
    bool stopped = false;
    std::string held;  // the part that stood at the second signal
    for (size_t from = 0; held.empty();) {
      ASSERT_TRUE(child.WaitFor("test pause at ", from)) << what << Tail(child);
      ASSERT_TRUE(child.WaitUntilStopped()) << what << Tail(child);
      from = child.Output().rfind("test pause at ") + 1;
      const std::vector<std::string> parts = PartsBelow(folder);
      if (!stopped && child.Output().find("test pause at day-end", from - 1) != std::string::npos) {
        stopped = true;
        child.Signal(c.signal);
      } else if (stopped && !parts.empty() && (c.part == nullptr || parts.front() == c.part)) {
        ASSERT_EQ(parts.size(), 1u) << what;
        EXPECT_EQ(std::filesystem::file_size(folder / parts.front()), 0u) << what;
        held = parts.front();
        child.Signal(c.signal);
      }
      child.Signal(SIGCONT);
    }
    EXPECT_EQ(child.Wait(), 128 + c.signal) << what << Tail(child);
    EXPECT_EQ(PartsBelow(folder), std::vector<std::string>{}) << what;
    EXPECT_EQ(TemporaryFilesBelow(folder), std::vector<std::string>{}) << what;
    EXPECT_FALSE(std::filesystem::exists(example.Output() / RunFiles::kLockFileName)) << what;
    const std::string stop = name +
                             " received: the run finishes with this step as with cancel option 1, writing all grids, "
                             "buffers and states (exit code 99); the step of 16.3.2021 1 h is its last";
    const std::string end = name + " received, a second stop signal: the process ends at once (exit code " +
                            std::to_string(128 + c.signal) + ")";
    EXPECT_LT(child.Output().find(stop), child.Output().find(end)) << what << Tail(child);
    const std::string diag = ReadFile(folder / "Kavro_Diag.xml");
    const size_t warning = diag.find("<line level=\"2\" description= \"" + stop + "\"/>");
    EXPECT_NE(warning, std::string::npos) << what << kavro_test::Tail(diag);
    const size_t last = diag.rfind("\t<line ");
    EXPECT_LT(warning, last) << what;
    const std::string fatal = "\t<line level=\"0\" description= \"" + end;
    EXPECT_EQ(diag.compare(last, fatal.size(), fatal), 0) << what << kavro_test::Tail(diag);
    EXPECT_TRUE(ValidatesAgainstPiDiag(folder / "Kavro_Diag.xml")) << what;
  }
}

// A signal at the moment the set-up has just made (or opened) an output
// folder's lock file, before it is locked: the set-up ends (128 + the
// signal) and leaves no lock file of its own; one another run holds is
// never taken for the run's own, and stays.
TEST(RunLifecycle, ASignalWhileTheLockIsTakenLeavesNoLockButAnotherRuns) {
  struct Case {
    int signal;
    bool otherRun;
  };
  RunHour example;
  // another run's locks last: they stay
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
    const std::string what = std::string(strsignal(c.signal)) + (c.otherRun ? ", another run's lock" : "");
    // the other run holds every output folder: the set-up opens the lock file of the first it locks
    std::vector<std::string> locks;
    std::vector<int> held;
    if (c.otherRun) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(example.Output()))
        if (entry.is_directory())
          locks.push_back(
              std::filesystem::relative(entry.path() / RunFiles::kLockFileName, example.dir.path()).string());
      locks.push_back("output/" + std::string(RunFiles::kLockFileName));
      std::sort(locks.begin(), locks.end());
    }
    for (const std::string& name : locks) {
      held.push_back(open((example.dir / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_GE(held.back(), 0) << name;
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(held.back(), F_SETLK, &lock), 0) << name;
    }
    ChildProcess child(example.dir.path(), {"hour.ini"},
                       ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", "lock-made"}}});
    ASSERT_TRUE(child.WaitFor("test pause at lock-made")) << what << Tail(child);
    ASSERT_TRUE(child.WaitUntilStopped()) << what;
    if (!c.otherRun) ASSERT_EQ(LockFilesBelow(example.dir.path()).size(), 1u) << what << ": made, not yet locked";
    child.Signal(c.signal);
    child.Signal(SIGCONT);
    EXPECT_EQ(child.Wait(), 128 + c.signal) << what << Tail(child);
    ExpectSetUpEndedBy(child, example.dir.path() / "Kavro_Diag.xml", c.signal, what);
    EXPECT_EQ(LockFilesBelow(example.dir.path()), locks) << what;
    EXPECT_EQ(TemporaryFilesBelow(example.dir.path()), std::vector<std::string>{}) << what;
    for (const int file : held) close(file);
  }
}

namespace {

// Waits until the diagnostics file holds text; false after ten seconds.
bool DiagnosticsHold(const std::filesystem::path& file, const std::string& text) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (std::filesystem::exists(file) && ReadFile(file.string()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// A console that nobody reads (its pipe full: a stalled pager, a `tee` on a
// hung disk) holds off no stop signal. In the set-up the signal ends it at
// once; in the time loop a first SIGTERM, SIGHUP or Ctrl-C without an answer
// finishes the run with its step, the console given up after a short wait
// and said so in the diagnostics file; a second SIGTERM or SIGHUP ends the
// process at once. Every entry is in the diagnostics file; no lock file or
// temporary name is left.
TEST(RunLifecycle, AStopSignalIsAnsweredWhateverTheConsoleDoes) {
  struct Case {
    const char* point;
    std::vector<int> signals;
    int code;
  };
  const Case cases[] = {{"before-commit", {SIGHUP}, 128 + SIGHUP},   {"hand-over", {SIGTERM}, 99},
                        {"hand-over", {SIGINT}, 99},                 {"hand-over", {SIGTERM, SIGTERM}, 128 + SIGTERM},
                        {"hand-over", {SIGHUP, SIGHUP}, 128 + SIGHUP}};
  for (const Case& c : cases) {
    const int first = c.signals.front();
    const std::string name = first == SIGINT ? "SIGINT (Ctrl-C)" : first == SIGHUP ? "SIGHUP" : "SIGTERM";
    const std::string what = std::string(c.point) + ", " + std::to_string(c.signals.size()) + " x " + name;
    Example example;
    const std::filesystem::path diagnostics = example.dir / "Kavro_Diag.xml";
    ChildProcess child(example.dir.path(), {"valley.ini"},
                       ChildSetup{.environment = {{"KAVRO_TEST_PAUSE_AT", c.point}}});
    child.CloseInput();
    ASSERT_TRUE(child.WaitFor("test pause at " + std::string(c.point))) << what << Tail(child);
    ASSERT_TRUE(child.WaitUntilStopped()) << what;
    ASSERT_TRUE(child.FillConsole()) << what;
    child.Signal(first);
    child.Signal(SIGCONT);
    const std::string stop = name + " received: the run finishes with this step";
    if (c.signals.size() > 1) {
      // the run is finishing, held by its console
      ASSERT_TRUE(DiagnosticsHold(diagnostics, stop)) << what;
      child.Signal(c.signals[1]);
    }
    const int code = child.WaitUnread(std::chrono::seconds(20));
    ASSERT_EQ(code, c.code) << what << (code < 0 ? ": still running, held by its console" : "");
    const std::string diag = ReadFile(diagnostics.string());
    const size_t last = diag.rfind("\t<line ");
    if (c.code == 99) {
      EXPECT_NE(diag.find(stop), std::string::npos) << what << kavro_test::Tail(diag);
      EXPECT_NE(diag.find("<line level=\"2\" description= \"the console (standard output) took nothing for 2 s "
                          "after a stop signal: it is given up"),
                std::string::npos)
          << what << kavro_test::Tail(diag);
      EXPECT_NE(diag.find("description= \"exitcode 99\"/>"), std::string::npos) << what;
    } else {
      const std::string entry =
          std::string(first == SIGHUP ? "SIGHUP" : "SIGTERM") +
          (c.signals.size() > 1 ? " received, a second stop signal: the process ends at once"
                                : " received during the set-up: the run ends before its first step");
      EXPECT_NE(diag.find(entry, last), std::string::npos) << what << kavro_test::Tail(diag);
    }
    EXPECT_TRUE(ValidatesAgainstPiDiag(diagnostics)) << what;
    EXPECT_EQ(TemporaryFilesBelow(example.dir.path()), std::vector<std::string>{}) << what;
    EXPECT_EQ(LockFilesBelow(example.dir.path()), std::vector<std::string>{}) << what;
  }
}

// A signal the launcher set to be ignored (nohup: SIGHUP; a script's "&":
// SIGINT) stays ignored in the set-up and in the time loop: the run goes to
// its end. A SIGTERM the launcher blocked is let through: a scheduler's stop
// finishes the run (99).
TEST(RunLifecycle, TheLaunchersIgnoredSignalsStayIgnoredAndBlockedOnesComeThrough) {
  struct Case {
    const char* what;
    int signal;
    bool blocked;  // else ignored
    int code;
  };
  const Case cases[] = {{"nohup", SIGHUP, false, 0},
                        {"a script's &", SIGINT, false, 0},
                        {"an ignored SIGTERM", SIGTERM, false, 0},
                        {"a blocked SIGTERM", SIGTERM, true, 99}};
  for (const Case& c : cases) {
    Example example;
    example.Change("valley.ini", kEnd, "24      end hour\n17       end day");
    ChildSetup setup{.environment = {{"KAVRO_TEST_PAUSE_AT", c.blocked ? "day-end" : "before-commit,day-end"}}};
    (c.blocked ? setup.blockedSignals : setup.ignoredSignals).push_back(c.signal);
    ChildProcess child(example.dir.path(), {"valley.ini"}, setup);
    child.CloseInput();
    // an ignored signal at every pause (the set-up's end and each day's), a blocked one once
    int sent = 0;
    for (size_t from = 0; child.WaitFor("test pause at ", from, std::chrono::seconds(60));) {
      from = child.Output().rfind("test pause at ") + 1;
      if (!child.WaitUntilStopped()) break;
      if (!c.blocked || sent == 0) child.Signal(c.signal);
      ++sent;
      child.Signal(SIGCONT);
    }
    if (!c.blocked) EXPECT_GT(sent, 1) << c.what << ": paused in the set-up and the time loop";
    EXPECT_EQ(child.Wait(), c.code) << c.what << Tail(child);
    const std::string diag = ReadFile(example.dir / "Kavro_Diag.xml");
    const bool stopped = diag.find(" received: the run finishes with this step") != std::string::npos;
    EXPECT_EQ(stopped, c.blocked) << c.what << kavro_test::Tail(diag);
    EXPECT_NE(diag.find("description= \"exitcode " + std::to_string(c.code) + "\"/>"), std::string::npos) << c.what;
  }
}

}  // namespace kavro_test::run_lifecycle_test
