// What the command line names besides the first run: the control files of
// the later runs, a diagnostics file that is a file a later run reads or a
// run's lock file, and control files that hold no section or cannot be
// read. No file the runs do not own changes, and each failure names its
// file and cause.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// A scratch copy of the example ending after its first hour, as a.ini, and
// a second run b.ini of it writing into its own folder.
struct TwoRuns {
  TempDir dir;
  std::string a, b;
  TwoRuns() {
    fs::copy(fs::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(), fs::copy_options::recursive);
    a = WithModelTime(ReadFile(dir / "valley.ini"), 15, 1, 15, 1);
    b = Replaced(a, "DefaultOutputDirectory = output/", "DefaultOutputDirectory = second/");
    fs::create_directories(dir.path() / "second/grids");
  }
};

}  // namespace

// Every control file of the command line is one the runs read: the first
// run's table named as the second run's control file, or the diagnostics
// file named as a station file only the second run reads, ends a set-up with
// code 26 and leaves the file whole. The diagnostics wait under a temporary
// name until the last run's set-up has found them none of its files, and go
// to Kavro_Diag.xml when one has. So do diagnostics named as a lock file,
// which no run may write: no such file is left.
TEST(CommandLineRun, EveryRunOfTheCommandLineKeepsTheFilesTheOthersRead) {
  struct Case {
    const char* what;
    std::string aFrom, aTo, bFrom, bTo;  // in the control files
    std::vector<std::string> arguments;
    std::string kept;     // a file that stays as it was
    int code;
    std::string entry;    // in the FATAL entry
    bool firstRunEnds;    // the first run gets to its end
  };
  const std::string wind = "meteo/wind_speed.dat   AdditionalColumns=0";
  const Case cases[] = {
      {"a table of the first run on the second run's control file", "temperature.tab 2024", "../b.ini 2024", "", "",
       {"a.ini", "b.ini"}, "b.ini", 26, "output/../b.ini: the control file of run 2 of this command line and ",
       false},
      {"the diagnostics file on a station file of the second run", "", "", wind,
       "meteo/ws2.dat   AdditionalColumns=0", {"a.ini", "b.ini", "-diagfile:meteo/ws2.dat"}, "meteo/ws2.dat", 26,
       "meteo/ws2.dat: a data file read by the interpolation of wind_speed and the diagnostics file", true},
      {"the diagnostics file named as a lock file", "", "", "", "", {"a.ini", "-diagfile:output/.kavro.lock"}, "a.ini",
       26, "output/.kavro.lock (the diagnostics file) has the name of the lock file", false},
  };
  for (const Case& c : cases) {
    TwoRuns runs;
    WriteFile(runs.dir / "a.ini", c.aFrom.empty() ? runs.a : Replaced(runs.a, c.aFrom, c.aTo));
    WriteFile(runs.dir / "b.ini", c.bFrom.empty() ? runs.b : Replaced(runs.b, c.bFrom, c.bTo));
    fs::copy_file(runs.dir / "meteo/wind_speed.dat", runs.dir / "meteo/ws2.dat");
    const std::string before = ReadFile(runs.dir / c.kept);
    ChildProcess run(runs.dir.path(), c.arguments);
    EXPECT_EQ(run.Wait(), c.code) << c.what << Tail(run.Output());
    EXPECT_NE(run.Output().find(c.entry), std::string::npos) << c.what << Tail(run.Output());
    EXPECT_EQ(Occurrences(run.Output(), "end of initialization reached"), c.firstRunEnds ? 1u : 0u) << c.what;
    EXPECT_TRUE(ReadFile(runs.dir / c.kept) == before) << c.what << ": " << c.kept << " changed";
    const std::string diag = ReadFile(runs.dir / "Kavro_Diag.xml");
    EXPECT_NE(diag.find("Exception 26 caught at top level!"), std::string::npos) << c.what;
    EXPECT_TRUE(ValidatesAgainstPiDiag(runs.dir / "Kavro_Diag.xml")) << c.what;
    EXPECT_EQ(RunLeftovers(runs.dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// A control file without the section every run reads first, whether empty
// or of comments only, ends the set-up with code 17 naming the section; one
// that cannot be read (a folder, a file the user may not read) with code 28
// naming it and the system's reason.
TEST(CommandLineRun, AControlFileWithoutSectionsOrThatCannotBeReadIsNamed) {
  struct Case {
    const char* what;
    std::string content;  // of x.ini, unless it is a folder
    bool folder, unprivileged;
    int code;
    std::string entry;
  };
  const Case cases[] = {
      {"an empty file", "", false, false, 17, "[output_interval]; (EOF)not found!"},
      {"comments only", "# a control file to come\n\n   # with its sections\n", false, false, 17,
       "[output_interval]; (EOF)not found!"},
      {"a folder", "", true, false, 28, "error opening x.ini (Is a directory)"},
      {"a file the user may not read", "[output_interval]\n", false, true, 28,
       "error opening x.ini (Permission denied)"},
  };
  for (const Case& c : cases) {
    if (c.unprivileged && !ChildProcess::UnprivilegedCanStart()) continue;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    if (c.folder) {
      fs::create_directory(dir.path() / "x.ini");
    } else {
      WriteFile(dir / "x.ini", c.content);
      if (c.unprivileged) fs::permissions(dir.path() / "x.ini", fs::perms::owner_read | fs::perms::owner_write);
    }
    ChildProcess run(dir.path(), {"x.ini"}, ChildSetup{.unprivileged = c.unprivileged});
    EXPECT_EQ(run.Wait(), c.code) << c.what << Tail(run.Output());
    EXPECT_NE(run.Output().find(c.entry), std::string::npos) << c.what << Tail(run.Output());
    EXPECT_TRUE(ValidatesAgainstPiDiag(dir / "Kavro_Diag.xml")) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "x.ini.$$$")) << c.what;
  }
}

}  // namespace kavro_test
