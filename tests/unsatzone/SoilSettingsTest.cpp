// [heat_transfer], [unsatzon_tuning] and [permafrost] with their defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SoilModelRig.h"

namespace kavro_test {
namespace {

// The 2.5e-9 differs from the 1e-9 that holds when the section is not read, so reducedKsat alone
// shows whether it was.
const std::string kPermafrost = "[permafrost]\n1\n0.5\n0.7\nname.txt 3\n2.5e-9 reduced k_sat\n";

// The model takes up the permafrost section only if all three of these grids exist; a test below
// leaves one out.
void AddPermafrostGrids(SoilModelRig& rig) {
  for (const char* name : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"}) rig.Add(name, 0.0);
}

// The limits, lapse rate, factor and lower boundary in HeatSection() differ from the built-in
// defaults, for example 10.5 against 12 and 900 against 1800, so a value that was skipped in
// reading would show.
TEST(SoilSettings, HeatTransferValuesAreReadWhenSwitchedOn) {
  SoilModelRig rig(2, 2);
  rig.Add("temperature", 5.0);
  rig.extraSections = HeatSection();
  auto model = rig.Build(OneSubbasin());
  const HeatTransferSettings& h = model->Settings().heat;
  EXPECT_TRUE(model->IsHeatTransferActive());
  EXPECT_EQ(h.method, 2);
  EXPECT_EQ(h.dTModLowBoundBase, 10.5);
  EXPECT_EQ(h.dTModLapseRate, -0.006);
  EXPECT_EQ(h.dTModKmin, 2e-10);
  EXPECT_EQ(h.dTModFactor, 1.3);
  EXPECT_EQ(h.dTModShortestStep, 30.0);
  EXPECT_EQ(h.dTModLongestStep, 900.0);
  EXPECT_EQ(h.dTModNFactorThawing, 1.2);
  // The input file name gets the run directory in front, while the output grids below keep the
  // bare name from the section.
  EXPECT_EQ(h.temperatureFile, rig.dir / "temperature.txt");
  EXPECT_EQ(h.temperatureStack.fileName, "temper.stack");
  EXPECT_EQ(h.thawDepthGrid.fileName, "thaw.asc");
  // the soil table gets the defaults of the section for what it lacks
  const SoilTableEntry& soil = rig.soil[1];
  EXPECT_EQ(soil.DryHeatCapacity[3], 810.0);
  EXPECT_EQ(soil.DryDensity[3], 1510.0);
  EXPECT_EQ(soil.DryThermalConduct[3], 0.6);
  // The minimum conductivity of the section, dTModKmin, is passed on to the soil entry.
  EXPECT_EQ(soil.KMinFrozenSoil, 2e-10);
  EXPECT_FALSE(soil.UnfrozenFractionTable.empty());
  model->FinishRun(false);
}

TEST(SoilSettings, HeatTransferDefaultsHoldWithoutTheSection) {
  struct Case {
    const char* name;
    std::string section;
  };
  // The text after the switch would fail as a number, so a set-up that succeeds proves that
  // nothing is read after a switch of 0 or below.
  const Case cases[] = {
      {"no section", ""},
      {"switch 0 followed by values", "[heat_transfer]\n0\nnot a number\n"},
      {"negative switch", "[heat_transfer]\n-1\nnot a number\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoilModelRig rig(2, 2);
    rig.extraSections = c.section;
    auto model = rig.Build(OneSubbasin());
    const HeatTransferSettings& h = model->Settings().heat;
    EXPECT_FALSE(model->IsHeatTransferActive());
    EXPECT_EQ(h.dTModLowBoundBase, 12.0);
    EXPECT_EQ(h.dTModLapseRate, -0.007);
    EXPECT_EQ(h.dTModFactor, 1.22);
    EXPECT_EQ(h.dTModShortestStep, 60.0);
    EXPECT_EQ(h.dTModLongestStep, 1800.0);
    EXPECT_EQ(model->GridPosition("Soil_Temperature_Stack"), 0);
    EXPECT_EQ(model->GridPosition("ThawDepthTMod"), 0);
    model->FinishRun(false);
  }
}

// Both limits must be above 0 and the shortest may not exceed the longest; "at most" lets the two
// be equal.
TEST(SoilSettings, HeatStepLimitsThatNeverEndTheStepSearchAreRejected) {
  struct Case {
    const char* shortest;
    const char* longest;
    const char* label;
  };
  const Case cases[] = {
      {"0", "1800", "[heat_transfer] dTModShortestStep is 0; it must be above 0"},
      {"-60", "1800", "[heat_transfer] dTModShortestStep is -60; it must be above 0"},
      {"60", "0", "[heat_transfer] dTModLongestStep is 0; it must be above 0"},
      // both lines, both values
      {"900", "600", "[heat_transfer] dTModShortestStep is 900; it must be at most dTModLongestStep, 600 ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shortest) + " " + c.longest);
    SoilModelRig rig(2, 2);
    rig.Add("temperature", 5.0);
    // The arguments replace only the two step limits, so the rest of the section stays valid and
    // the refusal can come from them alone.
    rig.extraSections = HeatSection(c.shortest, c.longest);
    EXPECT_EQ(rig.BuildCode(OneSubbasin()), errc::kValueMissing);
    EXPECT_NE(rig.Console().find(c.label), std::string::npos) << rig.Console();
  }
}

TEST(SoilSettings, TuningLinesAreKeyEqualsValue) {
  struct Case {
    const char* name;
    std::string section;
    // Expected results. A key that is not set keeps its default, 1e-5 for the error and 100 for
    // the iterations.
    double maxError;
    double maxIterations;
  };
  // A line that starts with a known key replaces the default even if no number can be read from
  // it: "max_iterations 50" gives 0 and neither 50 nor 100. A line that is never reached, after a
  // blank one or without its line end, leaves the default.
  const Case cases[] = {
      {"both keys", "[unsatzon_tuning]\nmax_error = 0.0001\nmax_iterations=50\n", 1e-4, 50.0},
      {"indented, other lines ignored", "[unsatzon_tuning]\n  \tmax_iterations =  70\nfoo = 3\n", 1e-5, 70.0},
      {"a blank line ends the section", "[unsatzon_tuning]\n\nmax_error = 0.0001\n", 1e-5, 100.0},
      {"a line of blanks ends it too", "[unsatzon_tuning]\n   \nmax_error = 0.0001\n", 1e-5, 100.0},
      {"not a number reads 0", "[unsatzon_tuning]\nmax_error = small\n", 0.0, 100.0},
      // the solver then runs once in each water sub-step
      {"no equals sign reads 0 iterations", "[unsatzon_tuning]\nmax_iterations 50\n", 1e-5, 0.0},
      {"0 iterations", "[unsatzon_tuning]\nmax_iterations = 0\n", 1e-5, 0.0},
      {"a last line without its line end is not used", "[unsatzon_tuning]\nmax_error = 0.5", 1e-5, 100.0},
      {"no section", "", 1e-5, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoilModelRig rig(2, 2);
    rig.extraSections = c.section;
    auto model = rig.Build(OneSubbasin());
    EXPECT_EQ(model->Settings().maxError, c.maxError);
    EXPECT_EQ(model->Settings().maxIterations, c.maxIterations);
    model->FinishRun(false);
  }
}

// A tolerance below 0 ends the set-up naming the line and the value; a line
// whose number is 0 for want of one is said with its own line and words.
TEST(SoilSettings, TuningAndSwitchValuesNoSolverCanTakeAreRefused) {
  {
    SoilModelRig rig(2, 2);
    rig.extraSections = "[unsatzon_tuning]\nmax_error = -1e-5\n";
    EXPECT_EQ(rig.BuildCode(OneSubbasin()), errc::kValueMissing);
    // The message quotes the value as it is written in the file.
    EXPECT_NE(rig.Console().find("[unsatzon_tuning] max_error is -1e-5; it must be 0 or above"), std::string::npos)
        << rig.Console();
  }
  // Unlike a negative tolerance, a line without a number does not end the set-up; the model is
  // built with 0 and a warning.
  SoilModelRig rig(2, 2);
  rig.extraSections = "[unsatzon_tuning]\nmax_error = 1e-4\nmax_iterations 50\n";
  auto model = rig.Build(OneSubbasin());
  const std::string console = rig.Console();
  // The written control file is read back because the line number depends on the text that the rig
  // puts before the extra sections.
  const std::string control = ReadFile(rig.dir / "control.ini");
  // The offset must be known to be valid before the count below, which uses it as the end of its
  // range. Line ends before the match plus one give the line counted from 1.
  const size_t at = control.find("max_iterations 50");
  ASSERT_NE(at, std::string::npos);
  // its own line, not the next
  const auto line = std::count(control.begin(), control.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
  EXPECT_NE(console.find("line " + std::to_string(line) +
                         ": [unsatzon_tuning] \"max_iterations 50\" holds no number after an \"=\"; max_iterations "
                         "is 0: the column solver runs once in each water sub-step"),
            std::string::npos)
      << console;
  // The general remark about 0 iterations must not follow, so that one faulty line is not reported
  // twice.
  EXPECT_EQ(console.find("max_iterations is 0,"), std::string::npos) << console;
  model->FinishRun(false);
}

// The blocks change one condition at a time. Whenever the section is passed over, reducedKsat
// stays at 1e-9.
TEST(SoilSettings, PermafrostIsReadOnlyWithTheSnowModelsGridsAndWithoutHeatTransfer) {
  {
    SoilModelRig rig(2, 2);
    AddPermafrostGrids(rig);
    rig.extraSections = kPermafrost;
    auto model = rig.Build(OneSubbasin());
    EXPECT_EQ(model->Settings().reducedKsat, 2.5e-9);
    // Pointers are compared: the model works on the grid of the rig itself and not on a copy.
    EXPECT_EQ(model->Grids().permafrostThawDepth, rig.Grid("PermafrostThawDepth"));
    model->FinishRun(false);
  }
  {
    SCOPED_TRACE("one grid missing");
    SoilModelRig rig(2, 2);
    rig.Add("PermafrostThawDepth", 0.0);
    rig.Add("SnowFreeDaysGrid", 0.0);
    rig.extraSections = kPermafrost;
    auto model = rig.Build(OneSubbasin());
    EXPECT_EQ(model->Settings().reducedKsat, 1e-9);
    EXPECT_EQ(model->Grids().permafrostThawDepth, nullptr);
    model->FinishRun(false);
  }
  {
    SCOPED_TRACE("heat transfer on");
    SoilModelRig rig(2, 2);
    AddPermafrostGrids(rig);
    rig.Add("temperature", 5.0);
    // Both sections are present and valid here, yet an active heat transfer alone keeps the
    // permafrost section from being used.
    rig.extraSections = HeatSection() + kPermafrost;
    auto model = rig.Build(OneSubbasin());
    EXPECT_EQ(model->Settings().reducedKsat, 1e-9);
    model->FinishRun(false);
  }
  {
    SCOPED_TRACE("negative heat switch");
    // A switch of -1 leaves heat transfer inactive and still shuts out the permafrost section, so
    // "not active" is not enough for it to be read; the first block shows it read with no heat
    // section at all.
    SoilModelRig rig(2, 2);
    AddPermafrostGrids(rig);
    rig.extraSections = "[heat_transfer]\n-1\n" + kPermafrost;
    auto model = rig.Build(OneSubbasin());
    EXPECT_EQ(model->Settings().reducedKsat, 1e-9);
    // a switch of no documented value is taken as the section reads it, with a word
    EXPECT_NE(rig.Console().find("[heat_transfer] switch is -1, outside the advised 0, 1"), std::string::npos);
    model->FinishRun(false);
  }
  {
    SCOPED_TRACE("section missing");
    // Once the three grids exist and heat transfer is off, the section is mandatory. The search
    // for it runs to the end of the control file and the set-up stops.
    SoilModelRig rig(2, 2);
    AddPermafrostGrids(rig);
    EXPECT_EQ(rig.BuildCode(OneSubbasin()), errc::kValueMissing);
    EXPECT_NE(rig.Console().find("[permafrost]; (EOF)not found!"), std::string::npos) << rig.Console();
  }
}

}  // namespace
}  // namespace kavro_test
