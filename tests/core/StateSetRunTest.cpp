// What a user meets who starts a run from the states of another, on the
// real program: the example valley (every sub-model) runs its first day and
// writes its states in double precision; a run of the next hours starts from
// them. A whole set is taken; a cut, foreign or mixed one, a storage file
// without a section a sub-model reads, a value no run can leave and a state
// file that cannot be written end the run with a FATAL entry and its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// A value in a binary double grid or stack of the example (50 x 40 cells):
// row, column and level from 1, 1 and 0.
void PatchDouble(const fs::path& file, int row, int column, int level, int levels, double value) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(12 * 8 + ((static_cast<long>(row - 1) * 50 + (column - 1)) * levels + level) * 8);
  f.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// A storage file without one of its sections.
void DropSection(const fs::path& file, const std::string& section) {
  std::string text = ReadFile(file.string());
  const size_t start = text.find("[" + section + "]");
  ASSERT_NE(start, std::string::npos) << section;
  const size_t end = text.find("\n[", start + 1);
  text.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  WriteFile(file.string(), text);
}

class StateSetRun : public ::testing::Test {
 protected:
  // the first day of the example, its states kept, and the control of the next two hours
  static void SetUpTestSuite() {
    day_ = new TempDir;
    fs::copy(fs::path(KAVRO_SOURCE_DIR) / "examples/valley", day_->path(), fs::copy_options::recursive);
    const std::string control = WithDoubleGrids(ReadFile(*day_ / "valley.ini"));
    WriteFile(*day_ / "day.ini", Replaced(control, "26       end day", "15       end day"));
    const CommandResult first = RunExample(*day_, "day.ini", 2);
    ASSERT_EQ(first.exitCode, 0) << Tail(first.output);
    KeepEveryState(day_->path());
    std::string next = Replaced(control, "15       start day", "16       start day");
    next = Replaced(next, "24      end hour\n26       end day", "2      end hour\n16       end day");
    WriteFile(*day_ / "next.ini", ReadingEveryState(next));

    // the states of the first day of a run a tenth warmer: files of the same
    // names and sizes, but of another run (in its output folder)
    warmer_ = new TempDir;
    fs::copy(day_->path(), warmer_->path(), fs::copy_options::recursive);
    WriteFile(*warmer_ / "warmer.ini", Replaced(ReadFile(*warmer_ / "day.ini"), "1.0                       scaling factor",
                                                "1.1                       scaling factor"));
    const CommandResult warmer = RunExample(*warmer_, "warmer.ini", 2);
    ASSERT_EQ(warmer.exitCode, 0) << Tail(warmer.output);
  }
  static void TearDownTestSuite() {
    delete day_;
    day_ = nullptr;
    delete warmer_;
    warmer_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(day_, nullptr);
    ASSERT_NE(warmer_, nullptr);
    fs::copy(day_->path(), dir_.path(), fs::copy_options::recursive);
  }
  CommandResult Next(const std::string& ini = "next.ini") { return RunExample(dir_, ini, 2); }
  fs::path At(const std::string& name) const { return dir_.path() / name; }

  static TempDir* day_;
  static TempDir* warmer_;
  TempDir dir_;
};
TempDir* StateSetRun::day_ = nullptr;
TempDir* StateSetRun::warmer_ = nullptr;

void ExpectRefused(const CommandResult& run, int code, const std::string& named) {
  EXPECT_EQ(run.exitCode, code) << Tail(run.output);
  EXPECT_NE(run.output.find("Exception " + std::to_string(code) + " caught at top level!"), std::string::npos)
      << Tail(run.output);
  EXPECT_NE(run.output.find(named), std::string::npos) << named << "\n" << Tail(run.output);
  EXPECT_EQ(run.output.find("o.k."), std::string::npos) << Tail(run.output);
}

// Every state file is written whole: no temporary file is left, and the
// manifest lists each with its size.
TEST_F(StateSetRun, TheStatesOfARunAreOneSetThatTheNextRunChecksAndReads) {
  const std::string manifest = ReadFile(At("state_manifest.txt").string());
  for (const char* line : {"\ndate 2021 3 15 24\n", "\nstep_minutes 60\n", "\nncols 50\n", "\nsubbasins 3 1 2 3\n",
                           " state.txt_0\n", " soil_theta.stk\n", " snow_solid.asc\n", " gw_head_1.asc\n",
                           " interception_storage.asc\n", " sunshine\n"})
    EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
  for (const auto& file : fs::directory_iterator(dir_.path())) EXPECT_NE(file.path().extension(), ".part");
  EXPECT_EQ(manifest.find("zone_grid_crc32 00000000"), std::string::npos);

  const CommandResult next = Next();
  ASSERT_EQ(next.exitCode, 0) << Tail(next.output);
  EXPECT_EQ(next.output.find("FATAL"), std::string::npos) << Tail(next.output);
  EXPECT_NE(next.output.find("the states in ./ are those of 2021-03-15 24 h"), std::string::npos)
      << Tail(next.output);
  EXPECT_EQ(next.output.find("holds no state_manifest.txt"), std::string::npos);
}

// A set whose files are not those its manifest lists, or that belongs to
// another step, ends the run before it reads a state (code 71).
TEST_F(StateSetRun, ACutMixedOrLateSetEndsTheRun) {

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    const char* named;
  };
  const std::vector<Case> cases = {
      {"a storage file cut by a full disk", [](const fs::path& d) { fs::resize_file(d / "state.txt_0", 4096); },
       "./state.txt_0 has 4096 bytes, the manifest says"},
      {"a mixed set: the soil of another run",
       [&](const fs::path& d) {
         for (const char* name : {"soil_theta.stk", "soil_hh.stk"})
           fs::copy_file(warmer_->path() / "output" / name, d / name, fs::copy_options::overwrite_existing);
       },
       "./soil_theta.stk has changed since its run wrote it"},
      {"a state missing", [](const fs::path& d) { fs::remove(d / "soil_hh.stk"); }, "./soil_hh.stk is missing"},
      {"states of the day before the day before",
       [](const fs::path& d) {
         const std::string next = ReadFile((d / "next.ini").string());
         WriteFile((d / "next.ini").string(),
                   Replaced(Replaced(next, "16       start day", "17       start day"),
                            "2      end hour\n16       end day", "2      end hour\n17       end day"));
       },
       "needs those of 2021-03-16 24 h, the step before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir copy;
    fs::copy(day_->path(), copy.path(), fs::copy_options::recursive);
    c.change(copy.path());
    const CommandResult run = RunExample(copy, "next.ini", 2);
    ExpectRefused(run, 71, c.named);
    EXPECT_NE(run.output.find("are not the state set their manifest ./state_manifest.txt describes"),
              std::string::npos);
  }
}

// A state file the run reads that the manifest of its folder does not list
// (a soil stack left from an older run, beside the set of a run that did not
// write it) ends the run with code 71 naming it and the manifest.
TEST_F(StateSetRun, AStateLeftFromAnOlderRunEndsTheRun) {
  WriteFile(At("unwritten.ini").string(),
            Replaced(ReadFile(At("day.ini").string()), "soil_theta.stk   water content of each layer [m3/m3]\n3",
                     "soil_theta.stk   water content of each layer [m3/m3]\n0"));
  const CommandResult day = RunExample(dir_, "unwritten.ini", 2);
  ASSERT_EQ(day.exitCode, 0) << Tail(day.output);
  ASSERT_FALSE(fs::exists(At("output/soil_theta.stk")));
  KeepEveryState(dir_.path());  // the soil_theta.stk of the first run stays
  const CommandResult next = Next();
  ExpectRefused(next, 71,
                "the state file ./soil_theta.stk that this run reads is not listed in the state manifest "
                "./state_manifest.txt");
}

// A run reads one whole set: files replaced after its check (another run
// writing its states into the folder, here the test's stand-in that moves
// them there at once after the check) end it with code 71 naming the file;
// the same set written again over it changes nothing.
TEST_F(StateSetRun, AStateReplacedAfterTheCheckEndsTheRun) {

  struct Case {
    const char* what;
    std::vector<std::string> files;  // of the warmer run; none: the set itself again
    const char* named;
  };
  const std::vector<Case> cases = {
      {"the soil moisture of another run", {"soil_theta.stk"},
       "the state file ./soil_theta.stk is not the one the state manifest ./state_manifest.txt lists"},
      {"the whole set of another run, its manifest too", {}, " is not the one the state manifest "},
      {"the same set again", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir copy, replacing;
    fs::copy(day_->path(), copy.path(), fs::copy_options::recursive);
    const fs::path from = c.named != nullptr ? warmer_->path() / "output" : copy.path();
    std::vector<std::string> files = c.files;
    if (files.empty())
      for (const auto& file : fs::directory_iterator(day_->path()))
        if (file.is_regular_file() && fs::exists(warmer_->path() / "output" / file.path().filename()))
          files.push_back(file.path().filename().string());
    for (const std::string& name : files) fs::copy_file(from / name, replacing / name);
    const CommandResult run =
        RunCommand("KAVRO_TEST_REPLACE_STATES_AFTER_CHECK='" + replacing.path().string() + "' OMP_NUM_THREADS=2 '" +
                       KavroBinary() + "' next.ini",
                   copy.path().string());
    EXPECT_TRUE(fs::is_empty(replacing.path()));
    if (c.named == nullptr) {
      EXPECT_EQ(run.exitCode, 0) << Tail(run.output);
      continue;
    }
    ExpectRefused(run, 71, c.named);
    EXPECT_NE(run.output.find("the states in ./ are those of 2021-03-15 24 h"), std::string::npos);
  }
}

// The storage file of a smaller catchment of the same sub-basins put into
// the state set of a larger one: refused as a file of another run; the whole
// set of the smaller one is refused for its grid and zones. Without any
// manifest the states are read unchecked, with one warning.
TEST_F(StateSetRun, AForeignStorageFileOrSetEndsTheRun) {
  TempDir small, large, bare;
  MakeCatchment(small.path().string(), 20, 16, 2, true);
  MakeCatchment(large.path().string(), 24, 20, 2, true);
  for (TempDir* d : {&small, &large}) {
    WriteFile(*d / "day.ini", Replaced(ReadFile(*d / "valley.ini"), "16       end day", "15       end day"));
    const CommandResult run = RunExample(*d, "day.ini", 2);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    KeepEveryState(d->path());
  }
  WriteFile(large / "next.ini",
            ReadingEveryState(Replaced(ReadFile(large / "valley.ini"), "15       start day", "16       start day")));
  // the large one's own set, kept before the small one's files go over it
  fs::copy(large.path(), bare.path(), fs::copy_options::recursive);

  fs::copy_file(small / "state.txt_0", large / "state.txt_0", fs::copy_options::overwrite_existing);
  ExpectRefused(RunExample(large, "next.ini", 2), 71, "./state.txt_0 ha");

  for (const auto& file : fs::directory_iterator(small.path()))
    if (file.is_regular_file() && file.path().extension() != ".ini")
      fs::copy_file(file.path(), large / file.path().filename(), fs::copy_options::overwrite_existing);
  const CommandResult foreign = RunExample(large, "next.ini", 2);
  ExpectRefused(foreign, 71, "ncols is 20 in the states, 24 in this run");
  EXPECT_NE(foreign.output.find("the zone grid differs from the one the states were made with"), std::string::npos);

  // a set without manifest (the large one again): read as it is, with one warning
  fs::remove(bare / "state_manifest.txt");
  const CommandResult unchecked = RunExample(bare, "next.ini", 2);
  EXPECT_EQ(unchecked.exitCode, 0) << Tail(unchecked.output);
  const size_t warning = unchecked.output.find("the states are read from ./, which holds no state_manifest.txt");
  EXPECT_NE(warning, std::string::npos) << Tail(unchecked.output);
  EXPECT_EQ(unchecked.output.find("which holds no state_manifest.txt", warning + 30), std::string::npos);
}

// A storage file without a section an active sub-model reads ends the run
// with that sub-model's FATAL entry and code 71 (the set unchecked: a hand-
// made storage file comes without a manifest).
TEST_F(StateSetRun, AStorageFileWithoutASectionEndsTheRun) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"snow_model", "(snow model) [snow_model] not found in storage content file ./state.txt_0"},
      {"SurfaceRoutingModel", "error locking for the section [SurfaceRoutingModel] in ./state.txt_0"},
      {"unsatzon_model", "error locking for the section [unsatzon_model] in ./state.txt_0"},
      {"routing_model", "error looking for the section routing_model in ./state.txt_0"},
  };
  for (const auto& [section, named] : cases) {
    TempDir copy;
    fs::copy(day_->path(), copy.path(), fs::copy_options::recursive);
    fs::remove(copy / "state_manifest.txt");
    DropSection(copy / "state.txt_0", section);
    ExpectRefused(RunExample(copy, "next.ini", 2), 71, named);
  }
}

// Values no run can leave, in a grid, a stack or the storage file, end the
// run with a FATAL entry naming file, row, column, level and value.
TEST_F(StateSetRun, AStateValueNoRunCanLeaveEndsTheRun) {
  // the first cell of the valley in row order: row 2, column 27 (zones.asc)
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    int code;
    const char* named;
  };
  const std::vector<Case> cases = {
      {"soil moisture 7.5", [](const fs::path& d) { PatchDouble(d / "soil_theta.stk", 5, 27, 3, 11, 7.5); }, 22,
       "soil_theta.stk holds a value no run can leave: 7.5 in row 5, column 27, level 3"},
      {"ponding -0.4", [](const fs::path& d) { PatchDouble(d / "soil_pond.asc", 5, 27, 0, 1, -0.4); }, 22,
       "soil_pond.asc holds a value no run can leave: -0.4 in row 5, column 27, level 0"},
      {"snow 1e300", [](const fs::path& d) { PatchDouble(d / "snow_solid.asc", 5, 27, 0, 1, 1e300); }, 22,
       "snow_solid.asc holds a value no run can leave: 1e+300 in row 5, column 27, level 0"},
      {"a glacier storage of 300 digits",
       [](const fs::path& d) {
         std::string text = ReadFile((d / "state.txt_0").string());
         const size_t at = text.find("(TG code and Qice_slr value)");
         const size_t start = text.rfind('\t', at) + 1;
         text.replace(start, at - start, "1" + std::string(300, '0'));
         WriteFile((d / "state.txt_0").string(), text);
       },
       71, "holds a value no run can leave: Qice_slr of subbasin 1 is 1e+300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir copy;
    fs::copy(day_->path(), copy.path(), fs::copy_options::recursive);
    fs::remove(copy / "state_manifest.txt");
    c.change(copy.path());
    ExpectRefused(RunExample(copy, "next.ini", 2), c.code, c.named);
  }
}

// A storage file that cannot be made (a folder of its name) ends the run
// with code 26 and no manifest; a full disk (files limited to 100 KB in the
// child) ends it at the first state that does not fit, and the set of the
// run before in the same folder stays whole: a run starts from it.
TEST_F(StateSetRun, AStateFileThatCannotBeWrittenEndsTheRun) {
  fs::create_directory(At("output/state.txt_0"));
  const CommandResult folder = Next();
  ExpectRefused(folder, 26, "error creating the storage content file output/state.txt_0");
  EXPECT_NE(folder.output.find("Is a directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(At("output/state_manifest.txt")));
  fs::remove(At("output/state.txt_0"));

  // the first day again, into the folder of its own states
  WriteFile(At("again.ini").string(),
            Replaced(ReadFile(At("day.ini").string()), "DefaultOutputDirectory = output/", "DefaultOutputDirectory = ./"));
  const std::string before = ReadFile(At("soil_theta.stk").string());
  const CommandResult full = RunCommand("trap '' XFSZ; ulimit -f 100; OMP_NUM_THREADS=2 '" + KavroBinary() +
                                            "' again.ini",
                                        dir_.path().string());
  ExpectRefused(full, 18, "write error ./soil_");
  EXPECT_EQ(ReadFile(At("soil_theta.stk").string()), before);
  for (const auto& file : fs::directory_iterator(dir_.path())) EXPECT_NE(file.path().extension(), ".part");
  const CommandResult next = Next();
  EXPECT_EQ(next.exitCode, 0) << Tail(next.output);
  EXPECT_NE(next.output.find("the states in ./ are those of 2021-03-15 24 h"), std::string::npos);
}

#ifdef KAVRO_CHECKED_BUILD
constexpr bool kCheckedBuild = true;
#else
constexpr bool kCheckedBuild = false;
#endif

// Each state reaches the disk before it takes its name, and the names in
// their folder after the manifest: a power cut leaves the manifest of the
// run before (whose files no longer agree with it: code 71 for the run that
// reads them) or this whole set, never a manifest over empty files.
TEST(StateSetOnDisk, EachStateIsFlushedBeforeItsRenameAndItsFolderAfterTheManifest) {
  if (kCheckedBuild) GTEST_SKIP() << "a sanitized program takes no library preloaded before its runtime";
  TempDir dir;
  MakeCatchment(dir.path().string(), 8, 6, 1, true);
  const CommandResult run = RunCommand("LD_PRELOAD='" KAVRO_WRITE_RECORDER "' KAVRO_SYNC_RECORD=sync.txt "
                                       "OMP_NUM_THREADS=1 '" + KavroBinary() + "' valley.ini",
                                       dir.path().string());
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  const std::string output = fs::canonical(dir.path() / "output").string() + "/";
  const std::vector<std::string> events = SplitLines(ReadFile(dir / "sync.txt"));
  const auto at = [&](const std::string& event, size_t from = 0) {
    const auto found = std::find(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(), event);
    return found == events.end() ? std::string::npos : static_cast<size_t>(found - events.begin());
  };
  std::vector<std::string> states;
  for (const std::string& line : SplitLines(ReadFile(output + "state_manifest.txt")))
    if (line.starts_with("file ")) states.push_back(line.substr(line.rfind(' ') + 1));
  ASSERT_GT(states.size(), 5u);
  states.push_back("state_manifest.txt");
  for (const std::string& state : states) {
    const std::string path = output + state;
    const size_t renamed = at("rename\t" + path + ".part\t" + path);
    ASSERT_NE(renamed, std::string::npos) << state;
    EXPECT_LT(at("fsync\t" + path + ".part"), renamed) << state;
  }
  const size_t manifest = at("rename\t" + output + "state_manifest.txt.part\t" + output + "state_manifest.txt");
  EXPECT_NE(at("fsync\t" + output.substr(0, output.size() - 1), manifest), std::string::npos);
}

}  // namespace
}  // namespace kavro_test
