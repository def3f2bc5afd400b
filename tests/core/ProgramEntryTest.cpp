#include "app/ProgramEntry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/WaitPolicy.h"
#include "core/DiagnosticsLog.h"
#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::KavroBinary;
using kavro_test::ReadFile;
using kavro_test::RunCommand;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

struct KavroRun {
  int exitCode;
  std::string console;
  std::string diag;
};

KavroRun RunKavro(const TempDir& dir, const std::string& arguments, const std::string& diagName = "Kavro_Diag.xml") {
  const auto r = RunCommand("'" + KavroBinary() + "' " + arguments, dir.path().string());
  std::string diag;
  try {
    diag = ReadFile(dir / diagName);
  } catch (...) {
  }
  return {r.exitCode, r.output, diag};
}

void ExpectValid(const TempDir& dir, const std::string& name = "Kavro_Diag.xml") {
  std::string report;
  EXPECT_TRUE(kavro_test::ValidatesAgainstPiDiag(dir / name, &report)) << report;
}

}  // namespace

TEST(ProgramEntry, NoArgumentWritesUsageAndExitsWithTwo) {
  TempDir dir;
  const KavroRun run = RunKavro(dir, "");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.console.find("Kavro-Qix (OpenMP) "), std::string::npos);
  EXPECT_NE(run.console.find(
                "\nusage: kavrovz[o]<32|64>|videzido64 <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
                "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
                "[-closeAfterDump|-repairAfterDump]]\n\n"),
            std::string::npos);
  EXPECT_NE(
      run.console.find(
          "\n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Richards approach only) "
          "leave the expected range, a dumpfile is written containing the actual internal registers (can be used "
          "for debugging) \n-closeAfterDump: Kavro stops the program execution immediately (usefull to prevent the "
          "hard disk from being filled up with dumpfiles)\n-repairAfterDump: let Kavro try to repair the unexpected "
          "results, e.g. a soil temperature that is higher or lower than that of both neighboring soil layers will "
          "be set to the maxumum/minimum of the neighboring layers etc. Although the error is repaired it may well "
          "happen that the hard disk is flooded with other dump files.\n"),
      std::string::npos);
  EXPECT_NE(run.diag.find("<line level=\"0\" description= \";usage: kavrovz[o]&lt;32|64&gt;"), std::string::npos);
  EXPECT_NE(run.diag.find("<line level=\"3\" description= \";-dumpmode: if soil moisture"), std::string::npos);
  EXPECT_NE(run.diag.find("<line level=\"0\" description= \"Exception 2 caught at top level!\"/>"),
            std::string::npos);
  EXPECT_NE(run.diag.find("<line level=\"0\" description= \"Program aborted with exit code 2\"/>"),
            std::string::npos);
  ExpectValid(dir);
}

TEST(ProgramEntry, OptionsWithoutControlFileRunNothing) {
  TempDir dir;
  const KavroRun run = RunKavro(dir, "-diagfile:my.xml -diaglevel:info", "my.xml");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.console.find("exitcode 0"), std::string::npos);
  // lower-case level word counts as INFO: debug entries stay out of the file
  EXPECT_EQ(run.diag.find("level=\"4\""), std::string::npos);
  EXPECT_NE(run.diag.find("Kavro finished at"), std::string::npos);
  ExpectValid(dir, "my.xml");
}

// A word outside the five still gives DEBUG, but the user who asked for
// fewer entries is told which words there are.
TEST(ProgramEntry, LevelWordsOutsideTheFiveGiveDebugWithAWarning) {
  const struct {
    std::string options;
    bool debugInFile;
    const char* named;  // the option warned about, "" none
  } cases[] = {{"-diaglevel:", true, "-diaglevel:"},
               {"-diaglevel:bogus", true, "-diaglevel:bogus"},
               {"-diaglevel:Warning", false, ""},
               {"-diaglevel:debug", true, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir dir;
    const KavroRun run = RunKavro(dir, c.options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.diag.find("level=\"4\"") != std::string::npos, c.debugInFile);
    const std::string warning = std::string(c.named) +
                                " names no diagnostics level; the levels are FATAL, ERROR, WARNING, INFO and DEBUG, "
                                "and the diagnostics file takes every level up to DEBUG";
    EXPECT_EQ(run.diag.find("level=\"2\" description= \"" + warning + "\"") != std::string::npos, *c.named != '\0')
        << run.diag;
  }
}

// -diaglevel: the file takes no entry above the level; its first and last
// lines, when the run started and that the file is complete, stand in it at
// every level (both INFO).
TEST(ProgramEntry, TheDiagnosticsLevelKeepsEveryEntryAboveIt) {
  TempDir dir;
  kavro_test::MakeCatchment(dir.path().string(), 8, 6, 1, true);
  // a WARNING at the set-up
  std::string control = ReadFile(dir / "valley.ini");
  control.replace(control.find("WriteDoubleGrids"), 16, "WriteDubleGrids");
  WriteFile(dir / "valley.ini", control);
  const char* words[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
  for (int level = 0; level <= 4; ++level) {
    SCOPED_TRACE(words[level]);
    const KavroRun run = RunKavro(dir, std::string("valley.ini -diaglevel:") + words[level]);
    ASSERT_EQ(run.exitCode, 0);
    std::vector<std::string> above;
    int levels[5] = {};
    std::istringstream lines(run.diag);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("<line level=\"");
      if (at == std::string::npos) continue;
      const int found = line[at + 13] - '0';
      ++levels[found];
      if (found > level) above.push_back(line.substr(at + 13));
    }
    if (level < 3) {
      ASSERT_EQ(above.size(), 2u);
      EXPECT_EQ(above.front().rfind("3\" description= \"Kavro start at ", 0), 0u) << above.front();
      EXPECT_EQ(above.back().rfind("3\" description= \"Kavro finished at ", 0), 0u) << above.back();
    } else {
      EXPECT_TRUE(above.empty()) << above.front();
    }
    EXPECT_EQ(levels[2], level >= 2 ? 1 : 0);
    EXPECT_EQ(levels[4] > 0, level == 4);
    ExpectValid(dir);
  }
}

TEST(ProgramEntry, EveryKindOfFailureEndsWithFinishedValidFile) {
  const struct {
    std::function<int32_t()> runs;
    int32_t code;
    std::string entry;
  } cases[] = {
      {[]() -> int32_t { throw ModelError(28); }, 28, "Exception 28 caught at top level!"},
      {[]() -> int32_t { throw std::bad_alloc(); }, 81, "memory exhausted"},
      {[]() -> int32_t { throw std::runtime_error("lib <failed> & \"stopped\""); }, 103,
       "unexpected failure: lib &lt;failed&gt; &amp; &quot;stopped&quot;"},
      {[]() -> int32_t { throw 7; }, 103, "unexpected failure of unknown kind"},
      {[]() -> int32_t { return 99; }, 99, "exitcode 99"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::ostringstream console;
    {
      DiagnosticsLog log(dir / "d.xml", kDebug, console);
      EXPECT_EQ(RunAtTopLevel(log, c.runs), c.code) << c.entry;
    }
    const std::string diag = ReadFile(dir / "d.xml");
    EXPECT_NE(diag.find(c.entry), std::string::npos) << diag;
    if (c.code != 99) {
      EXPECT_NE(diag.find("Program aborted with exit code " + std::to_string(c.code)), std::string::npos);
    }
    EXPECT_EQ(diag.substr(diag.size() - 8), "</Diag>\n");
    ExpectValid(dir, "d.xml");
  }
}

TEST(ProgramEntry, UnopenableControlFileEndsWithItsCode) {
  TempDir dir;
  const KavroRun run = RunKavro(dir, "missing.ini");
  EXPECT_EQ(run.exitCode, 28);
  EXPECT_NE(run.diag.find("description= \"error opening missing.ini (No such file or directory)\""), std::string::npos);
  EXPECT_NE(run.diag.find("Exception 28 caught at top level!"), std::string::npos);
  EXPECT_NE(run.diag.find("Program aborted with exit code 28"), std::string::npos);
  EXPECT_EQ(run.diag.substr(run.diag.size() - 8), "</Diag>\n");
  ExpectValid(dir);
}

TEST(ProgramEntry, FailureInFirstControlFileStopsBeforeSecond) {
  TempDir dir;
  WriteFile(dir / "b.ini", "\n");
  const KavroRun run = RunKavro(dir, "missing.ini b.ini");
  EXPECT_EQ(run.exitCode, 28);
  EXPECT_EQ(run.diag.find("b.ini"), std::string::npos);
}

TEST(ProgramEntry, TwoControlFilesRunInOrder) {
  TempDir dir;
  kavro_test::MakeCatchment(dir.path().string(), 6, 5, 1);
  WriteFile(dir / "second.ini", ReadFile(dir / "valley.ini"));
  const KavroRun run = RunKavro(dir, "valley.ini second.ini");
  EXPECT_EQ(run.exitCode, 0);
  const size_t first = run.diag.find("compiling symbols in control file valley.ini");
  const size_t second = run.diag.find("compiling symbols in control file second.ini");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(run.diag.find("exitcode 0", second), std::string::npos);
  // the last lines: how each run ended, then the exit code
  EXPECT_TRUE(run.console.ends_with(
      "the runs of the 2 control files, in order (the process ends with the exit code of the last run):\n"
      "control file 1 of 2, valley.ini: the run reached its end date (exit code 0)\n"
      "control file 2 of 2, second.ini: the run reached its end date (exit code 0)\nexitcode 0\no.k.\n\nthe end.\n"))
      << run.console.substr(run.console.size() > 800 ? run.console.size() - 800 : 0);
}

// A failure after a run that ended: the lines of the runs before it, the
// failing one and those left unrun stand before the FATAL entries that end
// the process with the failure's code.
TEST(ProgramEntry, AFailureAfterAFinishedRunNamesHowEachControlFileEnded) {
  TempDir dir;
  kavro_test::MakeCatchment(dir.path().string(), 6, 5, 1);
  WriteFile(dir / "third.ini", ReadFile(dir / "valley.ini"));
  const KavroRun run = RunKavro(dir, "valley.ini missing.ini third.ini");
  EXPECT_EQ(run.exitCode, 28);
  const size_t lines = run.console.find(
      "the runs of the 3 control files, in order (the process ends with the exit code of the last run):\n"
      "control file 1 of 3, valley.ini: the run reached its end date (exit code 0)\n"
      "control file 2 of 3, missing.ini: the run failed (exit code 28)\n"
      "control file 3 of 3, third.ini: not run, after the failure\n");
  EXPECT_NE(lines, std::string::npos) << run.console.substr(run.console.size() > 1500 ? run.console.size() - 1500 : 0);
  EXPECT_LT(lines, run.console.find("Exception 28 caught at top level!"));
  EXPECT_EQ(run.diag.find("compiling symbols in control file third.ini"), std::string::npos);
  ExpectValid(dir);
}

TEST(ProgramEntry, NoDiagnosticsFileAtAllEndsWith320) {
  TempDir dir;
  // neither the named file nor the default can be created
  std::filesystem::create_directory(dir / "Kavro_Diag.xml");
  const KavroRun run = RunKavro(dir, "-diagfile:nowhere/d.xml");
  EXPECT_EQ(run.exitCode, 320 & 0xff);
  EXPECT_NE(run.console.find("(mpi-rank  0) Error opening diagnostics output file Kavro_Diag.xml"),
            std::string::npos);
  EXPECT_EQ(run.console.find("Kavro-Qix"), std::string::npos);
}

TEST(ProgramEntry, DumpOptionsAreNotControlFiles) {
  TempDir dir;
  kavro_test::MakeCatchment(dir.path().string());
  const std::string a = "valley.ini";
  KavroRun run = RunKavro(dir, a + " -dumpmode:25 -closeAfterDump");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.diag.find("max dumpfiles given in argument -dumpmode:25 read as 25"), std::string::npos);
  // a path containing the option text is not run either
  run = RunKavro(dir, "dir-dumpmode/x.ini");
  EXPECT_EQ(run.exitCode, 0);
  run = RunKavro(dir, a + " -dumpmode:x");
  EXPECT_EQ(run.exitCode, 1061 & 0xff);
  EXPECT_NE(run.diag.find("invalid number of max dumpfiles given in argument -dumpmode:x"), std::string::npos);
  EXPECT_NE(run.diag.find("Exception 1061 caught at top level!"), std::string::npos);
  ExpectValid(dir);
}

// Started with standard input, output or error closed (`kavro valley.ini
// >&-`), the program opens them on /dev/null before any file: the
// diagnostics file does not take their number, so the console echo does not
// land in it.
TEST(ProgramEntry, ClosedStandardDescriptorsTakeNoFile) {
  for (const std::string closed : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
    TempDir dir;
    kavro_test::MakeCatchment(dir.path().string(), 6, 5, 1);
    const auto r = RunCommand("(exec '" + KavroBinary() + "' valley.ini " + closed + ")", dir.path().string());
    EXPECT_EQ(r.exitCode, 0) << closed << r.output;
    ExpectValid(dir);
    const std::string diag = ReadFile(dir / "Kavro_Diag.xml");
    EXPECT_NE(diag.find("description= \"exitcode 0\"/>\n"), std::string::npos) << closed;
    EXPECT_EQ(diag.find("Kavro-Qix (OpenMP) \n"), std::string::npos) << closed << ": the console is in the file";
  }
}

TEST(ProgramEntry, DiagnosticsFileInMissingFolderFallsBack) {
  TempDir dir;
  const KavroRun run = RunKavro(dir, "-diagfile:nowhere/d.xml");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.console.find("using default name Kavro_Diag.xml"), std::string::npos);
  ExpectValid(dir);
}

// The runtime reads its wait policy before main: what it took shows in its own
// report of its settings (GNU: the short spin before a thread sleeps; LLVM: a
// block time of 0, the passive policy), and the first lines say who chose it.
// Without a choice of the user's the program starts itself again with its
// own; the exit code is the second start's. A value the runtime rejects
// (it would run its default) is no choice: the program's own are in force,
// the runtime never sees the rejected value, and a WARNING names it.
TEST(ProgramEntry, WaitingThreadsSpinBrieflyThenSleepUnlessTheUserChoseOtherwise) {
  struct Case {
    const char* environment;
    const char* gnu;
    const char* llvm;
    std::string entry;
    const char* level = "3";
  };
  const std::string ours = "; OMP_WAIT_POLICY=PASSIVE and GOMP_SPINCOUNT=5000, chosen by the program, are in force: "
                           "waiting threads spin briefly, then sleep";
  const Case cases[] = {
      {"", "GOMP_SPINCOUNT = '5000'", "KMP_BLOCKTIME='0'",
       "OpenMP wait policy: OMP_WAIT_POLICY=PASSIVE and GOMP_SPINCOUNT=5000, chosen by the program, as the "
       "environment set neither: waiting threads spin briefly, then sleep"},
      {"OMP_WAIT_POLICY=ACTIVE", "OMP_WAIT_POLICY = 'ACTIVE'", "OMP_WAIT_POLICY='ACTIVE'",
       "OpenMP wait policy: OMP_WAIT_POLICY=ACTIVE, set by the user; GOMP_SPINCOUNT not set, the runtime default (the "
       "program sets neither once either is set)"},
      {"GOMP_SPINCOUNT=1234", "GOMP_SPINCOUNT = '1234'", "KMP_BLOCKTIME='200'",
       "OpenMP wait policy: OMP_WAIT_POLICY not set, the runtime default; GOMP_SPINCOUNT=1234, set by the user (the "
       "program sets neither once either is set)"},
      {"OMP_WAIT_POLICY=bogus", "GOMP_SPINCOUNT = '5000'", "KMP_BLOCKTIME='0'",
       "OpenMP wait policy: the runtime rejects OMP_WAIT_POLICY=bogus (it takes ACTIVE or PASSIVE) of the environment" +
           ours,
       "2"},
      {"OMP_WAIT_POLICY=", "GOMP_SPINCOUNT = '5000'", "KMP_BLOCKTIME='0'",
       "OpenMP wait policy: the runtime rejects OMP_WAIT_POLICY= (it takes ACTIVE or PASSIVE) of the environment" +
           ours,
       "2"},
      {"GOMP_SPINCOUNT=abc", "GOMP_SPINCOUNT = '5000'", "KMP_BLOCKTIME='0'",
       "OpenMP wait policy: the runtime rejects GOMP_SPINCOUNT=abc (it takes a whole number, a k, M, G or T after "
       "it, or INFINITE) of the environment" +
           ours,
       "2"},
      // beside a choice the runtime takes, the rejected value leaves the runtime at its default
      {"OMP_WAIT_POLICY=ACTIVE GOMP_SPINCOUNT=-5", "OMP_WAIT_POLICY = 'ACTIVE'", "OMP_WAIT_POLICY='ACTIVE'",
       "OpenMP wait policy: OMP_WAIT_POLICY=ACTIVE, set by the user; GOMP_SPINCOUNT=-5, set by the user, rejected by "
       "the runtime (it takes a whole number, a k, M, G or T after it, or INFINITE), which runs its default (the "
       "program sets neither once either is set)",
       "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    TempDir dir;
    const auto r = RunCommand(std::string("env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u KMP_BLOCKTIME OMP_DISPLAY_ENV=verbose ") +
                                  c.environment + " '" + KavroBinary() + "'",
                              dir.path().string());
    EXPECT_EQ(r.exitCode, 2);
    const bool llvm = r.output.find("KMP_BLOCKTIME") != std::string::npos;
    EXPECT_NE(r.output.find(llvm ? c.llvm : c.gnu), std::string::npos) << r.output;
    // the runtime started once: the first start ended before any library had started
    EXPECT_EQ(kavro_test::Occurrences(r.output, "OPENMP DISPLAY ENVIRONMENT BEGIN"), 1u) << r.output;
    EXPECT_EQ(kavro_test::Occurrences(r.output, "Kavro-Qix (OpenMP) "), 1u) << r.output;
    EXPECT_NE(r.output.find(std::string("Kavro-Qix (OpenMP) \n64-bit Version on Linux \n")), std::string::npos);
    if (c.entry.find(" rejected by the runtime") == std::string::npos) {
      EXPECT_EQ(r.output.find("Invalid value for environment variable"), std::string::npos) << r.output;
    }
    const std::string diag = ReadFile(dir / "Kavro_Diag.xml");
    EXPECT_NE(diag.find("<line level=\"" + std::string(c.level) + "\" description= \"" + c.entry + "\"/>"),
              std::string::npos)
        << diag;
  }
}

// The second start runs the program's image through /proc/self/exe, whose
// name the system would give the process ("exe"): it keeps the program
// file's name, so that ps -C, pgrep and a scheduler find it by name. The
// process's own environment no longer holds the program's variables.
TEST(ProgramEntry, TheSecondStartKeepsTheProgramsName) {
  TempDir dir;
  kavro_test::MakeCatchment(dir.path().string(), 6, 5, 1);
  const std::string name = std::filesystem::path(KavroBinary()).filename().string().substr(0, 15);
  const auto r = RunCommand(
      "(env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT KAVRO_TEST_PAUSE_AT=statistics '" + KavroBinary() +
          "' valley.ini > out.txt 2>&1 & p=$!; i=0; "
          "while [ \"$(awk '{print $3}' /proc/$p/stat)\" != T ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; "
          "cat /proc/$p/comm > comm.txt; kill -CONT $p; wait $p)",
      dir.path().string());
  EXPECT_EQ(r.exitCode, 0) << ReadFile(dir / "out.txt");
  EXPECT_NE(ReadFile(dir / "out.txt").find("chosen by the program"), std::string::npos) << "no second start";
  EXPECT_EQ(ReadFile(dir / "comm.txt"), name + "\n");
}

namespace {

// The variables of the wait policy as a test found them, put back at its end.
class SavedWaitVariables {
 public:
  SavedWaitVariables() {
    for (const char* name : kNames)
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
  }
  ~SavedWaitVariables() {
    Clear();
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  static void Clear() {
    for (const char* name : kNames) unsetenv(name);
  }
  // "NAME=value" of each that is set.
  static std::vector<std::string> Set() {
    std::vector<std::string> set;
    for (const char* name : kNames)
      if (const char* value = std::getenv(name)) set.push_back(std::string(name) + "=" + value);
    return set;
  }

 private:
  static constexpr const char* kNames[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "KAVRO_SECOND_START"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace

// The second start has the runtime read the program's settings, and they
// leave the environment at once: nothing the process starts inherits them.
// The user's stay. A failed second start is said, with its reason.
TEST(ProgramEntry, TheWaitPolicyEntrySaysWhoChoseItAndTheProgramsOwnVariablesGo) {
  struct Case {
    std::vector<std::string> environment;
    int startFailure;
    std::string entry;
    std::vector<std::string> left;
  };
  const std::string user = " (the program sets neither once either is set)";
  const std::string failed =
      "WARNING: OpenMP wait policy: the program could not start itself again with OMP_WAIT_POLICY=PASSIVE and "
      "GOMP_SPINCOUNT=5000 (";
  const std::string goesOn =
      "): the run goes on with the runtime defaults of wait policy and spin count, under which waiting threads "
      "may take cores other work needs; set the two before the start to have them";
  const Case cases[] = {
      {{"OMP_WAIT_POLICY=PASSIVE", "GOMP_SPINCOUNT=5000", "KAVRO_SECOND_START=1"},
       0,
       "INFO: OpenMP wait policy: OMP_WAIT_POLICY=PASSIVE and GOMP_SPINCOUNT=5000, chosen by the program, as the "
       "environment set neither: waiting threads spin briefly, then sleep",
       {}},
      {{"OMP_WAIT_POLICY=PASSIVE", "GOMP_SPINCOUNT=5000"},
       0,
       "INFO: OpenMP wait policy: OMP_WAIT_POLICY=PASSIVE, set by the user; GOMP_SPINCOUNT=5000, set by the user" +
           user,
       {"OMP_WAIT_POLICY=PASSIVE", "GOMP_SPINCOUNT=5000"}},
      // a mark the program did not set beside the user's own choice: the choice stays
      {{"OMP_WAIT_POLICY=ACTIVE", "KAVRO_SECOND_START=1"},
       0,
       "INFO: OpenMP wait policy: OMP_WAIT_POLICY=ACTIVE, set by the user; GOMP_SPINCOUNT not set, the runtime "
       "default" +
           user,
       {"OMP_WAIT_POLICY=ACTIVE"}},
      // a mark alone starts nothing and claims nothing
      {{"KAVRO_SECOND_START=1"},
       0,
       "INFO: OpenMP wait policy: OMP_WAIT_POLICY not set, the runtime default; GOMP_SPINCOUNT not set, the "
       "runtime default",
       {}},
      {{}, ENOENT, failed + "No such file or directory" + goesOn, {}},
      {{}, waitpolicy::kStartedByLoader, failed + "it was started through the dynamic loader by hand" + goesOn, {}},
      {{}, waitpolicy::kLoadedByTool, failed + "a tool that loads programs itself, such as valgrind, runs it" + goesOn,
       {}},
  };
  const SavedWaitVariables saved;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    SavedWaitVariables::Clear();
    for (const std::string& entry : c.environment) {
      const size_t equals = entry.find('=');
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    EXPECT_EQ(TakeWaitPolicy(c.startFailure), c.entry);
    EXPECT_EQ(SavedWaitVariables::Set(), c.left);
  }
}

// The program names no library of the build and no folder of it: a copy put
// anywhere (a cluster's bin folder, another machine with the README's
// packages) runs without the build folder, and so does the one `cmake
// --install` puts in place. The copy, started without a wait policy, starts
// itself again: its arguments, working folder, console and exit code are the
// program's, and a library preloaded into it sees the run.
TEST(ProgramEntry, ACopyOfTheProgramRunsAloneWhereverItIsPut) {
  const std::filesystem::path build = std::filesystem::path(KavroBinary()).parent_path();
  std::set<std::string> built;  // the libraries the build made
  for (const auto& file : std::filesystem::recursive_directory_iterator(build))
    if (file.is_regular_file() && file.path().filename().string().find(".so") != std::string::npos)
      built.insert(file.path().filename().string());
  TempDir place;
  std::filesystem::create_directories(place / "bin");
  const std::string copy = place / "bin/kavro", installed = place / "prefix/bin/kavro";
  std::filesystem::copy_file(KavroBinary(), copy);
  const auto install = RunCommand("cmake --install '" + build.string() + "' --prefix '" + (place / "prefix") + "'");
  ASSERT_EQ(install.exitCode, 0) << install.output;
  for (const std::string& program : {copy, installed}) {
    SCOPED_TRACE(program);
    const auto dynamic = RunCommand("readelf -d '" + program + "'");
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.output;
    for (const std::string& line : kavro_test::SplitLines(dynamic.output)) {
      const size_t open = line.find('['), close = line.rfind(']');
      if (open == std::string::npos || close < open) continue;
      const std::string value = line.substr(open + 1, close - open - 1);
      if (line.find("(NEEDED)") != std::string::npos) EXPECT_EQ(built.count(value), 0u) << line;
      for (const std::string& folder : {build.string(), std::string(KAVRO_SOURCE_DIR)})
        EXPECT_EQ(value.find(folder), std::string::npos) << line;
    }
  }
  TempDir first, second;
  kavro_test::MakeCatchment(first.path().string(), 6, 5, 1);
  kavro_test::MakeCatchment(second.path().string(), 6, 5, 1);
#ifdef KAVRO_CHECKED_BUILD
  const std::string recorder;  // the sanitizer's runtime has to come first
#else
  const std::string recorder = "LD_PRELOAD='" KAVRO_WRITE_RECORDER "' KAVRO_WRITE_RECORD=writes.txt ";
#endif
  const std::string alone = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u LD_LIBRARY_PATH ";
  const auto copied = RunCommand(alone + recorder + "'" + copy + "' valley.ini -diagfile:copy.xml 2>errors.txt",
                                 first.path().string());
  EXPECT_EQ(copied.exitCode, 0) << copied.output;
  EXPECT_NE(copied.output.find("OpenMP wait policy: OMP_WAIT_POLICY=PASSIVE and GOMP_SPINCOUNT=5000, chosen by the "
                               "program"),
            std::string::npos)
      << copied.output;
  EXPECT_NE(copied.output.find("exitcode 0"), std::string::npos);
  const std::string diag = ReadFile(first / "copy.xml");
  EXPECT_NE(diag.find("description= \"exitcode 0\"/>"), std::string::npos);
  EXPECT_EQ(ReadFile(first / "errors.txt"), "");
#ifndef KAVRO_CHECKED_BUILD
  EXPECT_NE(ReadFile(first / "writes.txt").find("copy.xml"), std::string::npos);
#endif
  const auto run = RunCommand("env -u LD_LIBRARY_PATH '" + installed + "' valley.ini", second.path().string());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(ReadFile(second / "Kavro_Diag.xml").find("description= \"exitcode 0\"/>"), std::string::npos);
  const auto missing = RunCommand(alone + "'" + installed + "' missing.ini", second.path().string());
  EXPECT_EQ(missing.exitCode, 28) << missing.output;
}
