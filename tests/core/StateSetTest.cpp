// The state set of a run: files replaced whole, the manifest written last and
// checked before a restart reads its first state.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/ModelError.h"
#include "core/StateSet.h"
#include "files/Checksum.h"
#include "files/StdioFile.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// The run a set belongs to: 15 March 2021 24 h, hourly, a 3 x 2 grid, two zones.
StateSetHead Head() {
  StateSetHead head;
  head.date = {2021, 3, 15, 24};
  head.stepMinutes = 60;
  head.geometry = {3, 2, 3500000.5, 5200000, 100, -9999};
  head.zoneGridCrc = 0x1234abcd;
  head.subbasinCodes = {1, 3};
  return head;
}

// The run that continues it: its first step is 16 March 01 h.
StateSetHead Next() {
  StateSetHead head = Head();
  head.date = {2021, 3, 16, 1};
  return head;
}

struct Folder {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{(dir / "diag.xml"), kDebug, console};
  std::string Path(const std::string& name) const { return dir / name; }
  std::string Prefix() const { return dir.path().string() + "/"; }
  // A state written as the run's writers write one: whole, durable, through its handle.
  OutputFile State(const std::string& name, const std::string& text) const {
    const OutputFile file = OutputFile::Open(Path(name), "a state").Durable();
    std::string why;
    EXPECT_EQ(file.Replace(text, why), WriteStage::kDone) << name << ": " << why;
    return file;
  }

  // A set of three files (a grid, a stack and a storage file of two sections) and its manifest.
  void WriteSet() {
    StateSet set;
    set.Note("snow.asc", State("snow.asc", "ncols 3\n1 2 3\n"));
    set.Note("theta.stk", State("theta.stk", std::string(100, 'x')));
    ASSERT_TRUE(set.WriteSection("state.txt_0", Path("state.txt_0"), false, "[routing_model]\n1\n\n", "routing_model"));
    ASSERT_TRUE(set.WriteSection("state.txt_0", Path("state.txt_0"), true, "[snow_model]\n2\n\n", "snow_model"));
    set.ClaimManifest(Prefix());
    set.Finish(log, Head());
  }
  // What a restart from the folder meets when it reads its first state.
  int Restart(const StateSetHead& run, const std::string& name = "theta.stk", bool isState = true) {
    StateSet set;
    set.ExpectForRestart(log, Prefix(), run);
    return CodeOf([&] { set.BeforeReading(name, isState); });
  }
};

TEST(StateSet, WritesTheManifestLastAndARestartFindsTheSetWhole) {
  Folder f;
  f.WriteSet();
  EXPECT_EQ(ReadFile(f.Path("state.txt_0")), "[routing_model]\n1\n\n[snow_model]\n2\n\n");
  const std::string manifest = ReadFile(f.Path("state_manifest.txt"));
  EXPECT_EQ(manifest.rfind("Kavro state set\n", 0), 0u) << manifest;
  for (const char* line : {"\ndate 2021 3 15 24\n", "\nstep_minutes 60\n", "\nncols 3\n", "\nxllcorner 3500000.5\n",
                           "\nzone_grid_crc32 1234abcd\n", "\nsubbasins 2 1 3\n"})
    EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
  uint32_t crc = 0;
  long long bytes = 0;
  ASSERT_TRUE(checksum::OfFile(f.Path("theta.stk"), crc, bytes));
  EXPECT_NE(manifest.find("file " + checksum::Hex(crc) + " 100 theta.stk\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(" state.txt_0\n"), std::string::npos);
  EXPECT_EQ(manifest.substr(manifest.size() - 4), "end\n");

  EXPECT_EQ(f.Restart(Next()), 0) << f.console.str();
  EXPECT_NE(f.console.str().find("the states in " + f.Prefix() + " are those of 2021-03-15 24 h (3 files)"),
            std::string::npos)
      << f.console.str();
  // no temporary file is left behind
  for (const auto& file : fs::directory_iterator(f.dir.path())) EXPECT_NE(file.path().extension(), ".part");
}

// Each disagreement of the folder with its manifest or with the run ends the
// restart with code 71 and names what disagrees.
TEST(StateSet, ARestartRefusesASetThatDisagreesWithItsManifestOrTheRun) {
  struct Case {
    const char* what;
    std::function<void(Folder&, StateSetHead&)> change;
    const char* named;
  };
  const std::vector<Case> cases = {
      {"a cut file", [](Folder& f, StateSetHead&) { fs::resize_file(f.dir / "state.txt_0", 10); },
       "state.txt_0 has 10 bytes, the manifest says 35"},
      {"a changed file of the same size",
       [](Folder& f, StateSetHead&) { WriteFile(f.Path("theta.stk"), std::string(99, 'x') + "y"); },
       "theta.stk has changed since its run wrote it"},
      {"a missing file", [](Folder& f, StateSetHead&) { fs::remove(f.dir / "snow.asc"); }, "snow.asc is missing"},
      {"another grid", [](Folder&, StateSetHead& run) { run.geometry[0] = 4; },
       "ncols is 3 in the states, 4 in this run"},
      {"another corner", [](Folder&, StateSetHead& run) { run.geometry[2] = 3500000; },
       "xllcorner is 3500000.5 in the states, 3500000 in this run"},
      {"another zone grid", [](Folder&, StateSetHead& run) { run.zoneGridCrc = 7; },
       "the zone grid differs from the one the states were made with"},
      {"other sub-basins", [](Folder&, StateSetHead& run) { run.subbasinCodes = {1, 2}; },
       "the sub-basin codes are 1 3 in the states, 1 2 in this run"},
      {"a later start", [](Folder&, StateSetHead& run) { run.date = {2021, 3, 17, 1}; },
       "the states are those of 2021-03-15 24 h, but this run starts at 2021-03-17 01 h and needs those of "
       "2021-03-16 24 h, the step before"},
      {"the same start", [](Folder&, StateSetHead& run) { run.date = {2021, 3, 15, 24}; },
       "needs those of 2021-03-15 23 h"},
      {"a hand-edited manifest",
       [](Folder& f, StateSetHead&) { WriteFile(f.Path("state_manifest.txt"), "Kavro state set\ndate 2021 3\nend\n"); },
       "state_manifest.txt cannot be read (line 2: its values cannot be read)"},
  };
  for (const Case& c : cases) {
    Folder f;
    f.WriteSet();
    StateSetHead run = Next();
    c.change(f, run);
    EXPECT_EQ(f.Restart(run), 71) << c.what;
    const std::string console = f.console.str();
    EXPECT_NE(console.find(c.named), std::string::npos) << c.what << "\n" << console;
  }
}

// A set of 00 h is that of 24 h the day before; a spin-up's set belongs to no
// step: it is meant for the start of the spin-up's own time range.
TEST(StateSet, MidnightAndSpinUpSets) {
  for (const bool spinUp : {false, true}) {
    Folder f;
    StateSet set;
    set.Note("snow.asc", f.State("snow.asc", "1"));
    StateSetHead head = Head();
    head.date = {2021, 3, 16, 0};
    head.spinUp = spinUp;
    set.ClaimManifest(f.Prefix());
    set.Finish(f.log, head);
    StateSetHead run = Next();
    if (spinUp) run.date = {2021, 3, 1, 1};
    EXPECT_EQ(f.Restart(run, "snow.asc"), 0) << f.console.str();
  }
}

TEST(StateSet, OnlyAStateOrAListedFileHasTheSetCheckedAndAFolderWithoutManifestWarnsOnce) {
  Folder f;
  f.WriteSet();
  fs::resize_file(f.dir / "snow.asc", 1);
  // an input grid read from the same folder leaves the (broken) set alone
  EXPECT_EQ(f.Restart(Next(), "dem.asc", false), 0);
  // a grid of the set has it checked, as a state does
  EXPECT_EQ(f.Restart(Next(), "snow.asc", false), 71);

  Folder bare;
  StateSet set;
  set.ExpectForRestart(bare.log, bare.Prefix(), Next());
  set.BeforeReading("dem.asc", false);
  EXPECT_EQ(bare.console.str().find("WARNING"), std::string::npos);
  set.BeforeReading("theta.stk", true);
  set.BeforeReading("state.txt_0", true);
  const std::string console = bare.console.str();
  EXPECT_NE(console.find("which holds no state_manifest.txt"), std::string::npos) << console;
  EXPECT_EQ(console.find("WARNING"), console.rfind("WARNING")) << console;
}

TEST(StateSet, AReadAskedForBeforeTheRunIsKnownIsCheckedWhenItIs) {
  Folder f;
  f.WriteSet();
  fs::remove(f.dir / "snow.asc");
  StateSet set;
  set.BeforeReading("theta.stk", true);  // the set-up reads a state before the run's first step is known
  EXPECT_EQ(CodeOf([&] { set.ExpectForRestart(f.log, f.Prefix(), Next()); }), 71);
  EXPECT_NE(f.console.str().find("snow.asc is missing"), std::string::npos) << f.console.str();
}

// A state the manifest does not list (a file left from an older run) ends
// the restart with code 71 naming it and the manifest; a file that may be an
// input is read as it is. Without manifest nothing is refused.
TEST(StateSet, AStateTheManifestDoesNotListEndsTheRestart) {
  Folder f;
  f.WriteSet();
  WriteFile(f.Path("old.stk"), "stack of an older run");
  EXPECT_EQ(f.Restart(Next(), "old.stk"), 71);
  EXPECT_NE(f.console.str().find("the state file " + f.Path("old.stk") +
                                 " that this run reads is not listed in the state manifest " +
                                 f.Path("state_manifest.txt")),
            std::string::npos)
      << f.console.str();
  // also when the set was checked before, for another state
  StateSet set;
  set.ExpectForRestart(f.log, f.Prefix(), Next());
  EXPECT_EQ(CodeOf([&] { set.BeforeReading("theta.stk", true); }), 0);
  EXPECT_EQ(CodeOf([&] { set.BeforeReading("./old.stk", false); }), 0);
  EXPECT_EQ(CodeOf([&] { set.BeforeReading("./old.stk", true); }), 71);
  // "./theta.stk" and "theta.stk" are one file
  EXPECT_EQ(CodeOf([&] { set.BeforeReading("./theta.stk", true); }), 0);

  fs::remove(f.dir / "state_manifest.txt");
  EXPECT_EQ(f.Restart(Next(), "old.stk"), 0);
}

// A file the manifest lists is read from a copy of its own, checked against
// the manifest as it is read: a file replaced after the check (another run
// writing its set there), or a whole new set with its manifest, ends the
// restart with code 71 naming the file; once the copy is open, what replaces
// the file no longer reaches the reader.
TEST(StateSet, AListedFileIsReadAsItsManifestListsIt) {
  Folder f;
  f.WriteSet();
  StateSet set;
  set.ExpectForRestart(f.log, f.Prefix(), Next());
  set.BeforeReading("theta.stk", true);
  StdioFile theta;
  ASSERT_TRUE(set.Open(f.Path("theta.stk"), theta));
  WriteFile(f.Path("theta.stk"), std::string(100, 'z'));  // in place, the same size
  char first = 0;
  ASSERT_EQ(std::fread(&first, 1, 1, theta.get()), 1u);
  EXPECT_EQ(first, 'x');
  EXPECT_EQ(theta.Size(), 100);
  StdioFile again;
  EXPECT_EQ(CodeOf([&] { set.Open(f.Path("theta.stk"), again); }), 71);
  EXPECT_NE(f.console.str().find("the state file " + f.Path("theta.stk") + " is not the one the state manifest " +
                                 f.Path("state_manifest.txt") + " lists: it has 100 bytes"),
            std::string::npos)
      << f.console.str();

  // a whole new set, manifest and all: the run keeps to the manifest it checked
  Folder newer;
  newer.WriteSet();
  StateSet later;
  later.Note("snow.asc", newer.State("snow.asc", "ncols 3\n4 5 6\n"));
  later.ClaimManifest(newer.Prefix());
  later.Finish(newer.log, Head());
  Folder g;
  g.WriteSet();
  StateSet reader;
  reader.ExpectForRestart(g.log, g.Prefix(), Next());
  reader.BeforeReading("state.txt_0", true);
  std::string text;
  ASSERT_TRUE(reader.Read(g.Path("state.txt_0"), text));
  EXPECT_EQ(text, "[routing_model]\n1\n\n[snow_model]\n2\n\n");
  for (const char* name : {"snow.asc", "state_manifest.txt"})
    fs::copy_file(newer.dir / name, g.dir / name, fs::copy_options::overwrite_existing);
  StdioFile snow;
  EXPECT_EQ(CodeOf([&] { reader.Open(g.Path("snow.asc"), snow); }), 71);
  EXPECT_NE(g.console.str().find(g.Path("snow.asc") + " is not the one the state manifest"), std::string::npos)
      << g.console.str();
  // an unlisted input is opened as it is; a file that cannot be opened is no failure of the set
  WriteFile(g.Path("dem.asc"), "dem");
  EXPECT_TRUE(reader.Open(g.Path("dem.asc"), snow));
  EXPECT_FALSE(snow.IsCopy());
  EXPECT_FALSE(reader.Read(g.Path("absent.txt"), text));
  // after the set-up the run's own files may replace the states
  reader.EndReading();
  EXPECT_TRUE(reader.Open(g.Path("snow.asc"), snow));
}

// A storage file that cannot be written is kept as the run's failure: the
// end of the run reports it (code 26 for a folder in its place) and writes no
// manifest, so the set left there is not taken for a whole one.
TEST(StateSet, AStorageFileThatCannotBeWrittenEndsTheRunWithoutManifest) {
  Folder f;
  fs::create_directory(f.dir / "state.txt_0");
  StateSet set;
  EXPECT_FALSE(set.WriteSection("state.txt_0", f.Path("state.txt_0"), false, "[routing_model]\n\n", "routing_model"));
  set.Note("snow.asc", f.State("snow.asc", "1"));
  EXPECT_EQ(CodeOf([&] { set.ClaimManifest(f.Prefix()); set.Finish(f.log, Head()); }), 26);
  EXPECT_NE(f.console.str().find("error creating the storage content file " + f.Path("state.txt_0") +
                                 " (section [routing_model]): Is a directory"),
            std::string::npos)
      << f.console.str();
  EXPECT_FALSE(fs::exists(f.dir / "state_manifest.txt"));
  EXPECT_TRUE(fs::is_directory(f.dir / "state.txt_0"));
}

// In a child process whose files may not grow beyond 4 KB (a full disk): the
// storage file's write fails with code 18 and the file of the run before
// stays as it was, without a temporary file beside it.
TEST(StateSet, AFullDiskLeavesTheStorageFileOfTheRunBefore) {
  Folder f;
  const std::string before = "[routing_model]\nthe run before\n\n";
  WriteFile(f.Path("state.txt_0"), before);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::ostringstream console;
    DiagnosticsLog log(f.Path("child.xml"), kDebug, console);
    StateSet set;
    const bool written =
        set.WriteSection("state.txt_0", f.Path("state.txt_0"), false, std::string(8008, 'v'), "routing_model");
    const int code = CodeOf([&] { set.ClaimManifest(f.Prefix()); set.Finish(log, Head()); });
    const bool named = console.str().find("write error in the storage content file " + f.Path("state.txt_0")) !=
                       std::string::npos;
    _exit(!written && named ? code : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 18);
  EXPECT_EQ(ReadFile(f.Path("state.txt_0")), before);
  EXPECT_FALSE(fs::exists(f.dir / "state.txt_0.part"));
}

// At the shut-down the sections are held: the storage file of the run
// before stays as it was until every section is known, then the file is
// written once, whole (a failure names the sections it holds). A state
// written into a pipe is no state a later run finds: it is not listed, and
// not read back for its CRC (which would wait for a writer).
TEST(StateSet, HeldSectionsReplaceTheStorageFileWhole) {
  Folder f;
  const std::string before = "[routing_model]\nthe run before\n\n";
  WriteFile(f.Path("state.txt_0"), before);
  fs::create_directory(f.dir / "other.txt_0");
  ASSERT_EQ(mkfifo(f.Path("pipe.asc").c_str(), 0644), 0);
  StateSet set;
  set.HoldStorageFiles();
  for (const char* name : {"state.txt_0", "other.txt_0"}) {
    ASSERT_TRUE(set.WriteSection(name, f.Path(name), false, "[routing_model]\n1\n\n", "routing_model"));
    ASSERT_TRUE(set.WriteSection(name, f.Path(name), true, "[snow_model]\n2\n\n", "snow_model"));
  }
  EXPECT_EQ(ReadFile(f.Path("state.txt_0")), before);
  set.Note("pipe.asc", OutputFile::Open(f.Path("pipe.asc"), "a state"));
  EXPECT_EQ(CodeOf([&] { set.ClaimManifest(f.Prefix()); set.Finish(f.log, Head()); }), 26);
  EXPECT_NE(f.console.str().find("error creating the storage content file " + f.Path("other.txt_0") +
                                 " (sections [routing_model], [snow_model]): Is a directory"),
            std::string::npos)
      << f.console.str();
  EXPECT_EQ(ReadFile(f.Path("state.txt_0")), "[routing_model]\n1\n\n[snow_model]\n2\n\n");
  EXPECT_FALSE(fs::exists(f.dir / "state_manifest.txt"));

  StateSet again;
  again.HoldStorageFiles();
  ASSERT_TRUE(again.WriteSection("state.txt_0", f.Path("state.txt_0"), false, "[unsatzon_model]\n3\n\n",
                                 "unsatzon_model"));
  again.Note("pipe.asc", OutputFile::Open(f.Path("pipe.asc"), "a state"));
  EXPECT_EQ(CodeOf([&] { again.ClaimManifest(f.Prefix()); again.Finish(f.log, Head()); }), 0);
  const std::string manifest = ReadFile(f.Path("state_manifest.txt"));
  EXPECT_NE(manifest.find(" state.txt_0\n"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("pipe.asc"), std::string::npos) << manifest;
}

TEST(StateSet, Crc32IsTheStandardOne) {
  const std::string text = "123456789";
  EXPECT_EQ(checksum::Hex(checksum::Crc32(text.data(), text.size())), "cbf43926");
  uint32_t crc = 0;
  EXPECT_TRUE(checksum::FromHex("cbf43926", crc));
  EXPECT_EQ(crc, 0xcbf43926u);
  for (const char* bad : {"cbf4392", "CBF43926", "cbf4392g", ""}) EXPECT_FALSE(checksum::FromHex(bad, crc)) << bad;
}

}  // namespace
}  // namespace kavro_test
