// Names a run takes besides its grids and tables, each aimed at a file the
// run reads, at another of its outputs and through a link: the semaphores
// and exchange files of a coupling, the grids a coupling deletes or renames
// once read, the temporary names its writers fill first, the preprocessed
// control file and the run's log, the leftovers of a dead run and outputs
// that are named pipes. Each ends the set-up with code 26 naming the file
// (or is written as its owner expects), and no file the run does not own
// changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::run_names_run_test {
namespace {

namespace fs = std::filesystem;

const char kReads[] = "an output of this run would replace a file the run reads, ";
const char kTwo[] = "two outputs of this run are written to one file, ";

// A scratch copy of the example ending after its first hour, with links a
// user may name: soft.dat and hard.dat to a station file, soft.asc and
// hard.asc to the elevation model, soft.tab and hard.tab to the routed
// discharge an earlier run left (an output of this run).
struct Hour {
  TempDir dir;
  std::string control;
  Hour() {
    fs::copy(fs::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(), fs::copy_options::recursive);
    control = WithModelTime(ReadFile(dir / "valley.ini"), 15, 1, 15, 1);
    WriteFile(dir / "output/discharge.tab", "rows of an earlier run\n");
    fs::create_symlink("meteo/temperature.dat", dir.path() / "soft.dat");
    fs::create_hard_link(dir.path() / "meteo/temperature.dat", dir.path() / "hard.dat");
    fs::create_symlink("grids/dem.asc", dir.path() / "soft.asc");
    fs::create_hard_link(dir.path() / "grids/dem.asc", dir.path() / "hard.asc");
    fs::create_symlink("output/discharge.tab", dir.path() / "soft.tab");
    fs::create_hard_link(dir.path() / "output/discharge.tab", dir.path() / "hard.tab");
  }
};

// A run that must end its set-up with code 26 naming the file (each piece of
// named, the pieces parted by tabs, in its entry): the file and the run's
// other inputs as they were, nothing of the time loop done.
void ExpectRefused(const Hour& hour, const std::string& what, const std::string& control, const std::string& file,
                   const std::string& named, const std::vector<std::string>& arguments = {"run.ini"}) {
  WriteFile(hour.dir / "run.ini", control);
  const std::string before = ReadFile(hour.dir / file);
  const std::string station = ReadFile(hour.dir / "meteo/temperature.dat");
  const std::string dem = ReadFile(hour.dir / "grids/dem.asc");
  ChildProcess run(hour.dir.path(), arguments);
  EXPECT_EQ(run.Wait(), 26) << what << Tail(run.Output());
  // the pieces of the entry, between tabs
  for (size_t from = 0, to = 0; to != std::string::npos; from = to + 1) {
    to = named.find('\t', from);
    const std::string piece = named.substr(from, to == std::string::npos ? std::string::npos : to - from);
    EXPECT_NE(run.Output().find(piece), std::string::npos) << what << ": no \"" << piece << "\"" << Tail(run.Output());
  }
  EXPECT_EQ(run.Output().find("end of initialization reached"), std::string::npos) << what;
  EXPECT_TRUE(fs::exists(hour.dir / file) && ReadFile(hour.dir / file) == before) << what << ": " << file << " changed";
  EXPECT_TRUE(ReadFile(hour.dir / "meteo/temperature.dat") == station) << what;
  EXPECT_TRUE(ReadFile(hour.dir / "grids/dem.asc") == dem) << what;
  EXPECT_EQ(ReadFile(hour.dir / "output/discharge.tab"), "rows of an earlier run\n") << what;
}

// The example's "[ExternalCoupling]": every step, reading `reads`, writing
// `writes` and `statistics` (lines of their entries), the semaphores named.
std::string Coupling(const std::string& inbound, const std::vector<std::string>& reads,
                     const std::vector<std::string>& writes, const std::vector<std::string>& statistics,
                     const std::string& outbound) {
  std::string s = "\n[ExternalCoupling]\n1\n" + inbound + "\n20\nI\n60\n" + std::to_string(reads.size()) + "\n";
  for (const std::string& line : reads) s += line + "\n";
  s += std::to_string(writes.size()) + "\n";
  for (const std::string& line : writes) s += line + "\n";
  s += std::to_string(statistics.size()) + "\n";
  for (const std::string& line : statistics) s += line + "\n";
  return s + outbound + "\nGo\n";
}

}  // namespace

// The semaphores, "_Done" and the export files of a coupling are written
// in place at every exchange: one that is a file the run reads (or, for
// the inbound semaphore, deletes), another output or a link to either ends
// the set-up with code 26 naming the file.
TEST(RunNames, CouplingFilesOnFilesOfTheRunEndTheSetUp) {
  struct Case {
    const char* what;
    std::string inbound = "to_kavro.sem";
    std::vector<std::string> writes = {}, statistics = {};
    std::string outbound = "from_kavro.sem";
    std::string file = {};   // that stays as it was
    std::string named = {};  // in the FATAL entry
  };
  const std::string semaphore = "the coupling's semaphore";
  const std::string station = "meteo/temperature.dat: a data file read by the interpolation of temperature and ";
  // a hard link is named as the file it is, and as the file it is a name of
  const std::string hardStation = "/hard.dat (\t/meteo/temperature.dat): a data file read by the interpolation of "
                                  "temperature and ";
  const Case cases[] = {
      {.what = "the outbound semaphore on the control file",
       .outbound = "run.ini",
       .file = "run.ini",
       .named = std::string(kReads) + "run.ini: the control file and " + semaphore},
      {.what = "the outbound semaphore on another output",
       .outbound = "output/discharge.tab",
       .file = "output/discharge.tab",
       .named = std::string(kTwo) + "output/discharge.tab"},
      {.what = "the outbound semaphore, a symbolic link to a station file",
       .outbound = "soft.dat",
       .file = "meteo/temperature.dat",
       .named = std::string(kReads) + "soft.dat"},
      {.what = "the outbound semaphore, a hard link of a station file",
       .outbound = "hard.dat",
       .file = "meteo/temperature.dat",
       .named = std::string(kReads) + "\t" + hardStation + semaphore + ". "},
      {.what = "the outbound semaphore, a symbolic link to another output",
       .outbound = "soft.tab",
       .file = "output/discharge.tab",
       .named = std::string(kTwo) + "soft.tab"},
      {.what = "the outbound semaphore, a hard link of another output",
       .outbound = "hard.tab",
       .file = "output/discharge.tab",
       .named = std::string(kTwo) + "output/discharge.tab (\t/hard.tab): " + semaphore + " and the statistics"},
      {.what = "\"_Done\" on a statistics export",
       .statistics = {"from_kavro.sem_Done temperature_interpolated Current"},
       .file = "run.ini",
       .named = std::string(kTwo) + "from_kavro.sem_Done"},
      {.what = "\"_Done\", a symbolic link to a station file",
       .outbound = "flag",
       .file = "meteo/temperature.dat",
       .named = std::string(kReads) + "flag_Done"},
      {.what = "\"_Done\", a hard link of a station file",
       .outbound = "mark",
       .file = "meteo/temperature.dat",
       .named = std::string(kReads) + "\t/mark_Done (\t/meteo/temperature.dat): a data file read by the "
                "interpolation of temperature and " + semaphore + " \"_Done\""},
      {.what = "a statistics export named as the inbound semaphore",
       .statistics = {"to_kavro.sem temperature_interpolated Current"},
       .file = "to_kavro.sem",
       .named = std::string(kReads) + "to_kavro.sem"},
      {.what = "the inbound semaphore on a station file",
       .inbound = "meteo/temperature.dat",
       .file = "meteo/temperature.dat",
       .named = std::string(kReads) + station},
      {.what = "the inbound semaphore, a symbolic link to a station file",
       .inbound = "soft.dat",
       .file = "meteo/temperature.dat",
       .named = std::string(kReads) + "soft.dat"},
      {.what = "the inbound semaphore, a hard link of a station file",
       .inbound = "hard.dat",
       .file = "meteo/temperature.dat",
       .named = std::string(kReads) + "\t" + hardStation + "the coupling's inbound semaphore"},
      {.what = "the inbound semaphore on another output",
       .inbound = "output/discharge.tab",
       .file = "output/discharge.tab",
       .named = std::string(kReads) + "output/discharge.tab"},
      {.what = "the inbound semaphore named as the outbound",
       .outbound = "to_kavro.sem",
       .file = "to_kavro.sem",
       .named = std::string(kReads) + "to_kavro.sem"},
      {.what = "an export grid on the elevation model",
       .writes = {"../grids/dem.asc temperature Current"},
       .file = "grids/dem.asc",
       .named = std::string(kReads) + "output/../grids/dem.asc: the elevation model and the coupling export grid"},
      {.what = "an export grid on another output",
       .writes = {"discharge.tab temperature Current"},
       .file = "output/discharge.tab",
       .named = std::string(kTwo) + "output/discharge.tab"},
      {.what = "a statistics export on the control file",
       .statistics = {"run.ini temperature_interpolated Current"},
       .file = "run.ini",
       .named = std::string(kReads) + "run.ini: the control file and the coupling export statistics"},
      {.what = "a statistics export, a hard link of a station file",
       .statistics = {"hard.dat temperature_interpolated Current"},
       .file = "meteo/temperature.dat",
       .named = std::string(kReads) + "\t" + hardStation + "the coupling export statistics"},
      {.what = "a statistics export on another output",
       .statistics = {"output/discharge.tab temperature_interpolated Current"},
       .file = "output/discharge.tab",
       .named = std::string(kTwo) + "output/discharge.tab"},
  };
  for (const Case& c : cases) {
    Hour hour;
    fs::create_symlink("meteo/temperature.dat", hour.dir.path() / "flag_Done");
    fs::create_hard_link(hour.dir.path() / "meteo/temperature.dat", hour.dir.path() / "mark_Done");
    // a run that passed the set-up would finish at its first exchange
    if (c.inbound == "to_kavro.sem") WriteFile(hour.dir / "to_kavro.sem", "Command=Finish;");
    ExpectRefused(hour, c.what, hour.control + Coupling(c.inbound, {}, c.writes, c.statistics, c.outbound), c.file,
                  c.named);
  }
}

// A grid the coupling deletes (rename code 0) or renames (1) once read may
// be no file the run reads otherwise: the elevation model, a standard grid,
// a station file, the control file, another output, under a link too. Code
// 26 at the set-up, the file in place. Left in place (code 2), any file may
// be read.
TEST(RunNames, ConsumedCouplingGridsThatTheRunReadsEndTheSetUp) {
  struct Case {
    const char* what;
    std::string read;   // the entry of the read grid
    std::string file;   // that stays as it was
    std::string named;  // in the FATAL entry
  };
  const std::string grid = "the coupling input grid of \"albedo\"";
  const Case cases[] = {
      {"the elevation model, deleted", "grids/dem.asc albedo 0 0", "grids/dem.asc",
       std::string(kReads) + "./grids/dem.asc: the elevation model and " + grid},
      {"the elevation model, renamed", "grids/dem.asc albedo 0 1", "grids/dem.asc",
       std::string(kReads) + "./grids/dem.asc: the elevation model and " + grid},
      {"a standard grid, deleted", "grids/soil.asc albedo 0 0", "grids/soil.asc",
       std::string(kReads) + "./grids/soil.asc: the standard grid \"soil_types\" and " + grid},
      {"a station file, renamed", "meteo/temperature.dat albedo 0 1", "meteo/temperature.dat",
       std::string(kReads) + "./meteo/temperature.dat"},
      {"the control file, deleted", "run.ini albedo 0 0", "run.ini", std::string(kReads) + "./run.ini: the control file"},
      {"another output, deleted", "output/discharge.tab albedo 0 0", "output/discharge.tab",
       std::string(kReads) + "./output/discharge.tab"},
      {"a symbolic link to the elevation model, deleted", "soft.asc albedo 0 0", "grids/dem.asc",
       std::string(kReads) + "./soft.asc"},
      {"a hard link of the elevation model, renamed", "hard.asc albedo 0 1", "grids/dem.asc",
       std::string(kReads) + "\t/hard.asc (\t/grids/dem.asc): the elevation model and " + grid},
  };
  for (const Case& c : cases) {
    Hour hour;
    WriteFile(hour.dir / "to_kavro.sem", "Command=Finish;");
    ExpectRefused(hour, c.what, hour.control + Coupling("to_kavro.sem", {c.read}, {}, {}, "from_kavro.sem"), c.file,
                  c.named);
  }
  // left in place, the elevation model is read into the grid at the exchange and stays
  Hour hour;
  WriteFile(hour.dir / "to_kavro.sem", "Command=Finish;");
  WriteFile(hour.dir / "run.ini", hour.control + Coupling("to_kavro.sem", {"grids/dem.asc albedo 0 2"}, {}, {},
                                                          "from_kavro.sem"));
  const std::string dem = ReadFile(hour.dir / "grids/dem.asc");
  ChildProcess run(hour.dir.path(), {"run.ini"});
  EXPECT_EQ(run.Wait(), 99) << Tail(run.Output());
  EXPECT_TRUE(ReadFile(hour.dir / "grids/dem.asc") == dem);
  EXPECT_FALSE(fs::exists(hour.dir / "to_kavro.sem"));
  EXPECT_EQ(ReadFile(hour.dir / "from_kavro.sem"), "Command=Finish;");
}

// A writer fills "<name>.part" before it renames it onto its output: an
// output, or an input, named as such a temporary name of another output
// ends the set-up with code 26, the file unchanged.
TEST(RunNames, NamesOfTheWritersTemporaryFilesEndTheSetUp) {
  struct Case {
    const char* what;
    std::string from, to;  // in the control file
    std::string file;      // that stays as it was
    std::string named;     // in the FATAL entry
  };
  const std::string statistic = "soil_sb2.tab 2001";
  const std::string grid = "output/snowage.asc.part snowage_before fillcode = 0; readcode = 1; writecode = 0;\n";
  const Case cases[] = {
      {"a statistics file on the storage file's", statistic, "state.txt_0.part 2001", "output/state.txt_0.part",
       "output/state.txt_0.part"},
      {"a statistics file on the state manifest's", statistic, "state_manifest.txt.part 2001",
       "output/state_manifest.txt.part", "output/state_manifest.txt.part"},
      {"a statistics file on a stack's", statistic, "soil_theta.stk.part 2001", "output/soil_theta.stk.part",
       "output/soil_theta.stk.part"},
      {"an input grid on a result grid's", "[standard_grids]\n", "", "output/snowage.asc.part",
       std::string(kReads) + "\t/output/snowage.asc.part: the standard grid \"snowage_before\" and the grid "
                             "\"snow_age\""},
  };
  for (const Case& c : cases) {
    Hour hour;
    WriteFile(hour.dir / c.file, ReadFile(hour.dir / "grids/dem.asc"));
    const std::string control = c.to.empty() ? WithStandardGrids(hour.control, grid)
                                             : Replaced(hour.control, c.from, c.to);
    ExpectRefused(hour, c.what, control, c.file, c.named);
  }
}

// The preprocessed control file and the run's log are written before any
// output is checked: a name of theirs that is a link to a file the run
// reads ends the run with code 26 before anything reaches that file.
TEST(RunNames, RunFilesThroughLinksEndTheSetUp) {
  struct Case {
    const char* what;
    std::string name;    // made a link
    std::string target;  // to this file
    bool hard;
    std::string named;  // in the FATAL entry
  };
  const Case cases[] = {
      {"the preprocessed control file, a symbolic link to the elevation model", "run.ini.$$$", "grids/dem.asc", false,
       std::string(kReads) + "./grids/dem.asc: the elevation model and the preprocessed control file"},
      {"the preprocessed control file, a hard link of a standard grid", "run.ini.$$$", "grids/river_depth.asc", true,
       "run.ini.$$$"},
      {"the run's log, a hard link of a station file", "modell_0.log", "meteo/temperature.dat", true, "modell_0.log"},
      {"the run's log, a symbolic link to a station file", "modell_0.log", "meteo/temperature.dat", false,
       std::string(kReads) + "meteo/temperature.dat: a data file read by the interpolation of temperature and the "
                             "run's log"},
  };
  for (const Case& c : cases) {
    Hour hour;
    if (c.hard)
      fs::create_hard_link(hour.dir.path() / c.target, hour.dir.path() / c.name);
    else
      fs::create_symlink(c.target, hour.dir.path() / c.name);
    ExpectRefused(hour, c.what, hour.control, c.target, c.named);
  }
}

// The temporary files a killed run left: only those of this run's own
// outputs whose process is gone are removed, one INFO entry each; a file of
// the same form that names no output of this run, or whose process still
// runs, stays.
TEST(RunNames, OnlyTheLeftoversOfThisRunsOutputsAreRemoved) {
  Hour hour;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string gone = std::to_string(dead), alive = std::to_string(::getpid());
  const std::map<std::string, bool> files = {
      {"output/.soil_sb2.tab.kavro-" + gone, true},
      {"output/.soil_theta.stk.kavro-" + gone + ".part", true},
      {"output/.notes.kavro-" + gone, false},
      {"output/.notes.kavro-3999999", false},
      {"output/.soil_sb1.tab.kavro-" + alive, false},
      {"grids/.dem.asc.kavro-" + gone, false},
      {".notes.kavro-" + gone, false},
  };
  for (const auto& [file, removed] : files) WriteFile(hour.dir / file, "a user's notes\n");
  WriteFile(hour.dir / "run.ini", hour.control);
  ChildProcess run(hour.dir.path(), {"run.ini"});
  EXPECT_EQ(run.Wait(), 0) << Tail(run.Output());
  for (const auto& [file, removed] : files) {
    EXPECT_EQ(fs::exists(hour.dir / file), !removed) << file;
    const std::string entry = "removed " + (hour.dir.path() / file).string() + ", a temporary file";
    EXPECT_EQ(Occurrences(run.Output(), "removed " + fs::path(file).filename().string()) +
                  Occurrences(run.Output(), entry),
              removed ? 1u : 0u)
        << file << Tail(run.Output());
  }
}

// "-diagfile:" naming a path in a missing folder: the run goes on with
// Kavro_Diag.xml, which says so in a WARNING entry.
TEST(RunNames, ADiagnosticsFileInAMissingFolderLeavesAWarning) {
  Hour hour;
  WriteFile(hour.dir / "run.ini", hour.control);
  ChildProcess run(hour.dir.path(), {"run.ini", "-diagfile:nodir/d.xml"});
  EXPECT_EQ(run.Wait(), 0) << Tail(run.Output());
  const std::string diag = ReadFile(hour.dir / "Kavro_Diag.xml");
  EXPECT_NE(diag.find("<line level=\"2\" description= \"the diagnostics file nodir/d.xml cannot be created"),
            std::string::npos)
      << diag.substr(0, 2000);
  EXPECT_NE(diag.find("the diagnostics are in Kavro_Diag.xml"), std::string::npos);
  EXPECT_TRUE(ValidatesAgainstPiDiag(hour.dir / "Kavro_Diag.xml"));
  EXPECT_FALSE(fs::exists(hour.dir / "nodir"));
}

}  // namespace kavro_test::run_names_run_test
