#include <gtest/gtest.h>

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
  EXPECT_NE(run.console.find("usage: kavrovz[o]<32|64>|videzido64 <1-st cntrl-file>"), std::string::npos);
  EXPECT_NE(run.console.find("-repairAfterDump: let Kavro try to repair"), std::string::npos);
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

TEST(ProgramEntry, UnopenableControlFileEndsWithItsCode) {
  TempDir dir;
  const KavroRun run = RunKavro(dir, "missing.ini");
  EXPECT_EQ(run.exitCode, 28);
  EXPECT_NE(run.diag.find("description= \"error opening missing.ini\""), std::string::npos);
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

TEST(ProgramEntry, DiagnosticsFileInMissingFolderFallsBack) {
  TempDir dir;
  const KavroRun run = RunKavro(dir, "-diagfile:nowhere/d.xml");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.console.find("using default name Kavro_Diag.xml"), std::string::npos);
  ExpectValid(dir);
}
