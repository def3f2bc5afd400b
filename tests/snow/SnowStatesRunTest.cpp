// The states of the glaciers and the permafrost in whole runs split in two:
// the second part starts from every state the first wrote and continues the
// whole run to the last printed digit of double grids.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
#include "support/SplitRuns.h"
#include "support/TestSupport.h"

using namespace kavro_test;

namespace {

// The dynamic glaciers' states written at the end of the run (they are not by
// default): the firn, both mass balances and the snow on the glaciers.
std::string WithGlacierStatesWritten(std::string s) {
  for (const char* grid : {"firn.stk", "massbalance.asc", "oldmassbalance.asc", "solidonglacier.asc",
                           "liquidonglacier.asc", "totalonglacier.asc"})
    s = Replaced(s, std::string("\n") + grid + "\n0\n", std::string("\n") + grid + "\n3\n");
  return s;
}

// Permafrost under the example's static glaciers, with the layered snow pack
// (its stacks written at the end of the run) on the heat of the soil.
std::string WithPermafrostAndLayeredPack(const std::string& s) {
  std::string c = WithStandardGrids(
      s, "tc ThawCoeffPermaFrost fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
         "td PermafrostThawDepth fillcode = 0; readcode = 0; defaultValue = 0.5; writecode = 0;\n");
  std::string pack = LayeredSnowSections();
  for (size_t at = 0; (at = pack.find("stack\n0 write code", at)) != std::string::npos;)
    pack.replace(at, 18, "stack\n3 write code");
  return c + "\n[permafrost]\n1 method\n3 Min_Snow_Age_Refreeze\n5 Max_SWE_SnowFree\nthaw.tab 0\n1e-7 reduced k_sat\n\n" +
         pack;
}

// The control text reading the dynamic glaciers' states too, where it has them.
std::string ReadingGlacierStates(std::string s) {
  const size_t at = s.find("\n0 read grid\n");
  if (at != std::string::npos) s[at + 1] = '1';
  return s;
}

struct Split {
  const char* what;
  std::function<std::string(const std::filesystem::path&, const std::string&)> control;
  int lastDay;
  std::pair<int, int> stop;
};

}  // namespace

// Split after the glaciers' yearly update of 19 March, which rewrote
// GlacierizedCells and GlacierCodes (the second part started from the
// control file's glaciers: split at 24.3 13 h, sub-basin 1 gave 4.232 m3/s
// in the next hour against 4.821), and where permafrost thaws under the
// layered snow pack (the counted snow-free days and the thaw depth started
// anew: the root zone's moisture 0.331 against 0.299 the next day).
TEST(SnowStatesRun, ASplitRunContinuesTheWholeRun) {
#ifdef KAVRO_CHECKED_BUILD
  GTEST_SKIP() << "three whole runs a row: the normal build compares them";
#endif
  const Split splits[] = {
      {"dynamic glaciers on permafrost, past their yearly update",
       [](const std::filesystem::path& dir, const std::string& s) {
         return WithGlacierStatesWritten(WithDynamicGlaciersOnPermafrost(dir, s));
       },
       21, {20, 6}},
      {"permafrost under the layered snow pack",
       [](const std::filesystem::path&, const std::string& s) { return WithPermafrostAndLayeredPack(s); }, 22,
       {20, 12}},
  };
  for (const Split& split : splits) {
    SCOPED_TRACE(split.what);
    TempDir whole, parts;
    MakeCatchment(whole.path().string(), 30, 20, split.lastDay - 14, true);
    const std::string control = split.control(whole.path(), WithDoubleGrids(ReadFile(whole / "valley.ini")));
    WriteFile(whole / "valley.ini", control);
    std::filesystem::copy(whole.path(), parts.path(), std::filesystem::copy_options::recursive);
    const CommandResult all = RunExample(whole, "valley.ini", 3);
    ASSERT_EQ(all.exitCode, 0) << Tail(all.output);

    const auto [day, hour] = split.stop;
    const CommandResult continued = RunSplit(parts, WithModelTime(control, 15, 1, day, hour),
                                             ReadingGlacierStates(WithModelTime(ReadingEveryState(control), day,
                                                                                hour + 1, split.lastDay, 24)),
                                             3);
    ASSERT_EQ(continued.exitCode, 0) << Tail(continued.output);
    EXPECT_EQ(continued.output.find("WARNING"), std::string::npos) << "a state not read: " << Tail(continued.output);
    EXPECT_GT(ExpectRowsContinue(whole.path() / "output", parts.path() / "output", split.stop, split.lastDay), 30u);
  }
}

// A state set of an older build, without the glaciers' cells and the
// permafrost's days: the run says in one WARNING each what it starts anew.
TEST(SnowStatesRun, AnOlderSetWithoutTheNewStatesIsReadWithAWarning) {
  TempDir dir;
  MakeCatchment(dir.path().string(), 30, 20, 6, true);
  const std::string control = WithGlacierStatesWritten(
      WithDynamicGlaciersOnPermafrost(dir.path(), WithDoubleGrids(ReadFile(dir / "valley.ini"))));
  WriteFile(dir / "first.ini", WithModelTime(control, 15, 1, 20, 6));
  const CommandResult first = RunExample(dir, "first.ini", 2);
  ASSERT_EQ(first.exitCode, 0) << Tail(first.output);
  KeepEveryState(dir.path());
  // the set as an older build left it: its manifest lists none of them
  std::string manifest = ReadFile(dir / "state_manifest.txt");
  size_t removed = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = file.path().filename().string();
    if (name.find("_GlacierizedCells") == std::string::npos && name.find("_GlacierCodes") == std::string::npos &&
        name.find("_snowfree_days") == std::string::npos && name.find("_snowcover_days") == std::string::npos &&
        name.find("_thaw_depth") == std::string::npos)
      continue;
    std::filesystem::remove(file.path());
    const size_t line = manifest.find(" " + name + "\n");
    ASSERT_NE(line, std::string::npos) << name;
    const size_t begin = manifest.rfind("\nfile ", line) + 1;
    manifest.erase(begin, line + name.size() + 2 - begin);
    ++removed;
  }
  EXPECT_EQ(removed, 7u) << "the glaciers' cells and codes, now and before, and three of the permafrost";
  WriteFile(dir / "state_manifest.txt", manifest);
  WriteFile(dir / "second.ini", ReadingGlacierStates(WithModelTime(ReadingEveryState(control), 20, 7, 20, 24)));
  const CommandResult second = RunExample(dir, "second.ini", 2);
  ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
  for (const char* warning : {"no glacier cells of the last yearly update (", "no glacier cells of the step before (",
                              "no permafrost state ("}) {
    const size_t at = second.output.find(warning);
    EXPECT_NE(at, std::string::npos) << warning << "\n" << Tail(second.output);
    EXPECT_EQ(second.output.find(warning, at + 1), std::string::npos) << warning;
  }
}

// States written at the step of the yearly update: the groundwater's exchange
// handed for the glacier cells before it is not among them, and the next run
// says so once.
TEST(SnowStatesRun, StatesOfTheUpdateStepAreReadWithAWarning) {
  TempDir dir;
  MakeCatchment(dir.path().string(), 30, 20, 6, true);
  const std::string control = WithGlacierStatesWritten(
      WithDynamicGlaciersOnPermafrost(dir.path(), WithDoubleGrids(ReadFile(dir / "valley.ini"))));
  const CommandResult second =
      RunSplit(dir, WithModelTime(control, 15, 1, 19, 24),
               ReadingGlacierStates(WithModelTime(ReadingEveryState(control), 20, 1, 20, 3)), 2);
  ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
  const std::string warning = "the glacier states were written at the step of a yearly update (";
  const size_t at = second.output.find(warning);
  EXPECT_NE(at, std::string::npos) << Tail(second.output);
  EXPECT_EQ(second.output.find(warning, at + 1), std::string::npos);
}
