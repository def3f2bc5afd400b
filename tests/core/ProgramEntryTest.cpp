#include "app/ProgramEntry.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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
// block time of 0, the passive policy).
TEST(ProgramEntry, WaitingThreadsSpinBrieflyThenSleepUnlessTheUserChoseOtherwise) {
  struct Case {
    const char* environment;
    const char* gnu;
    const char* llvm;
  };
  const Case cases[] = {
      {"", "GOMP_SPINCOUNT = '5000'", "KMP_BLOCKTIME='0'"},
      {"OMP_WAIT_POLICY=ACTIVE", "OMP_WAIT_POLICY = 'ACTIVE'", "OMP_WAIT_POLICY='ACTIVE'"},
      {"GOMP_SPINCOUNT=1234", "GOMP_SPINCOUNT = '1234'", "KMP_BLOCKTIME='200'"},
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
  }
}
