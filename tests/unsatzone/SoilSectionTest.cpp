// [unsatzon_model]: the values, the table of sub-basin parameters with its
// rule for groups of sub-basins, and the checks with their codes.
#include <gtest/gtest.h>

#include <vector>

#include "SoilModelRig.h"

namespace kavro_test {
namespace {

// One row of eight cells, sub-basin codes 1..8 from the left.
struct EightSubbasins : SoilModelRig {
  // Each code equals its column, so sub-basin b is the single cell [1][b] and one number serves as
  // code, column and table index in the checks.
  EightSubbasins() : SoilModelRig(1, 8) {
    for (int32_t c = 1; c <= 8; ++c) Grid("zonegrid_soilmodel")[1][c] = c;
  }
};

// A sub-basin whose code is not in the first line of the table copies the values of the one before
// it. With codes 1 and 8 and kelsqd 1 and 2, sub-basins 1 to 7 hold 1 hour and sub-basin 8 holds
// 2.
TEST(SoilSection, GroupsOfSubbasinsTakeTheValuesOfTheRowBefore) {
  struct Case {
    const char* name;
    // Line order: codes, kelsqd, kelsqi, drainage density, kelsqlat, maximum baseflow, snowmelt
    // fraction. Only kelsqd varies here; the other lines are there so that the reading gets to the
    // end of the table.
    std::string table;
    std::vector<double> kelsqd;  // hours as configured, per sub-basin 1..8
  };
  // In the second case the line of codes has one entry but the value lines have two, the extra one
  // in front being for sub-basin 1. In the last case line ends do not close the list of codes: 1,
  // 4 and 8 are read from three lines, then 1 2 3 are values, giving 1 to 3 the first, 4 to 7 the
  // second and 8 the third.
  const std::vector<Case> cases = {
      {"first and last code", "1 8\n1 2\n0 0\n0 0\n0 0\n0 0\n0 0\n", {1, 1, 1, 1, 1, 1, 1, 2}},
      {"last code alone gives the first row its own values", "8\n1 2\n0 0\n0 0\n0 0\n0 0\n0 0\n",
       {1, 1, 1, 1, 1, 1, 1, 2}},
      {"every code", "1 2 3 4 5 6 7 8\n1 2 3 4 5 6 7 8\n0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n"
                     "0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n",
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"codes across lines", "1\n4\n8\n1 2 3\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n", {1, 1, 1, 2, 2, 2, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EightSubbasins rig;
    SoilSection section;
    section.table = c.table;
    auto model = rig.Build(section);
    const SubbasinParameters& p = model->SubbasinTable();
    for (int32_t b = 1; b <= 8; ++b) {
      // The table is in hours and the model stores minutes, hence the factor 60. Sub-basins count
      // from 1 but the expected vector from 0.
      EXPECT_DOUBLE_EQ(p.kelsqd[b], 60.0 * c.kelsqd[static_cast<size_t>(b - 1)]) << "sub-basin " << b;
      EXPECT_DOUBLE_EQ(p.code[b], b);
    }
    model->FinishRun(false);
  }
}

// With 2 as the first code, sub-basin 1 has no row before it to copy and stays at 0. A kelsqd of 0
// read from the table would become 0.06 minutes, so the exact 0 shows that the conversion is not
// applied to it.
TEST(SoilSection, RowOneWithoutCodeTakesZeroUnconverted) {
  EightSubbasins rig;
  SoilSection section;
  section.table = "2 8\n1 2\n1 2\n1 2\n1 2\n1 2\n0.1 0.2\n";
  auto model = rig.Build(section);
  const SubbasinParameters& p = model->SubbasinTable();
  EXPECT_EQ(p.kelsqd[1], 0.0);
  EXPECT_EQ(p.maxBaseflow[1], 0.0);
  EXPECT_DOUBLE_EQ(p.kelsqd[2], 60.0);
  // Sub-basin 7 copies the converted value of sub-basin 2, 1 h = 60 min, and is not converted a
  // second time.
  EXPECT_DOUBLE_EQ(p.kelsqd[7], 60.0);
  EXPECT_DOUBLE_EQ(p.kelsqd[8], 120.0);
  model->FinishRun(false);
}

TEST(SoilSection, ConversionsOfTheSubbasinValues) {
  SoilModelRig rig(1, 4);
  for (int32_t c = 1; c <= 4; ++c) rig.Grid("zonegrid_soilmodel")[1][c] = c;
  SoilSection section;
  // kelsqd, kelsqi, density, kelsqlat, max baseflow, snowmelt fraction
  section.table = "1 2 3 4\n0 2 0.0005 0.001\n3 0 1 1\n14 15 16 17\n4 -1 0 0.5\n0.01 0.02 0.03 0.04\n"
                  "0.1 0.2 0.3 0.4\n";
  auto model = rig.Build(section);
  const SubbasinParameters& p = model->SubbasinTable();
  // Hours become minutes with a lower bound of 0.06 min, which is 0.001 h: 0 and 0.0005 are raised
  // to it, 0.001 lies on it, and 2 gives 120. The bound keeps the recession constants above 0.
  const double kelsqd[] = {0.06, 120.0, 0.06, 0.06};
  const double kelsqi[] = {180.0, 0.06, 60.0, 60.0};
  // a kelsqlat of 0 has no finite inverse: stored as no recession, like a negative one
  const double inverse[] = {0.25, 0.0, 0.0, 2.0};
  for (int32_t b = 1; b <= 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_NEAR(p.kelsqd[b], kelsqd[b - 1], 1e-12);
    EXPECT_NEAR(p.kelsqi[b], kelsqi[b - 1], 1e-12);
    // The density is stored as configured, 14 to 17 for sub-basins 1 to 4.
    EXPECT_DOUBLE_EQ(p.drainageDensity[b], 13.0 + b);
    EXPECT_DOUBLE_EQ(p.inverseBaseflowRecession[b], inverse[b - 1]);
    EXPECT_DOUBLE_EQ(p.maxBaseflow[b], 0.01 * b);
    EXPECT_DOUBLE_EQ(p.snowRunoffFraction[b], 0.1 * b);
  }
  EXPECT_EQ(*model->GetStorageFileName(), "state.dat_0");
  EXPECT_EQ(model->GetStorageReadMode(), 0);
  // The getters hand out the converted minutes, indexed by sub-basin from 1: 2 h of kelsqd and 3 h
  // of kelsqi.
  EXPECT_DOUBLE_EQ(model->GetDirectRunoffRecession()[2], 120.0);
  EXPECT_DOUBLE_EQ(model->GetInterflowRecession()[1], 180.0);
  model->FinishRun(false);
}

// Reading stops at the first bad entry, so each table ends there. The index of a value in the
// message is the sub-basin code and not the place in the line: the second entry of "1 8" is
// reported as [8].
TEST(SoilSection, TableFailuresNameTheValueAndStopWithCode10) {
  struct Case {
    const char* table;
    const char* message;
  };
  const Case cases[] = {
      {"1 9\n3 3\n", "error! there is no code 9 (from "},
      {"0 8\n3 3\n", "error! there is no code 0 (from "},
      {"x\n", "error reading code[0] for unsatzon_model"},
      {"1 8\n3 x\n", "error reading kelsqd[8] for unsatzon_model"},
      {"1 8\n3 3\n8 8\n14 x\n", "error reading channel network density[8]"},
      {"1 8\n3 3\n8 8\n14 14\n0.4 0.4\nQ\n", "error reading QB-Red.Faktor[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EightSubbasins rig;
    SoilSection section;
    section.table = c.table;
    EXPECT_EQ(rig.BuildCode(section), unsatzonmodellklasse::kSubbasinTable);
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << rig.Console();
    // The explanation of the group rule is printed with each of these failures, whichever line of
    // the table was wrong.
    EXPECT_NE(rig.Console().find("for groups of subbasins:"), std::string::npos);
  }
}

TEST(SoilSection, ControlPointAndMethodAreChecked) {
  struct Case {
    std::string point;
    int method;
    int code;
    const char* message;
  };
  // The row is checked before the column: "0 5" is wrong in both and ends with 8. Row 0 passes
  // only together with column 0, as in the fourth case, which gets as far as the method check.
  const Case cases[] = {
      {"0 5", 2, 8, "row index (0) for output-cell must be between 1 and 2 (Input as row col) or 0 0 "},
      {"3 1", 2, 8, "row index (3) for output-cell must be between 1 and 2"},
      {"2 0", 2, 9, "column index (0) for output-cell must be between 1 and 3 (Input as row col) "},
      {"0 0", 1, 91, "invalid method (1)\npossible values are:\n 2 for Finite Differences with fixed timestep\n"},
      {"2 3", 4, 91, "invalid method (4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SoilModelRig rig(2, 3);
    SoilSection section;
    section.controlPoint = c.point;
    section.method = c.method;
    EXPECT_EQ(rig.BuildCode(section), c.code);
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << rig.Console();
  }
}

TEST(SoilSection, MissingValueNamesItsLabel) {
  SoilModelRig rig(2, 2);
  SoilSection section;
  section.table = "1\n3\n8\n14\n0.4\n0.01\n0.1\n";
  // the section ends before the storage file name
  const std::string text = section.Text();
  // The sum keeps the label and one character after it, so the text breaks off where the file name
  // would follow. Text() has to run before raw is set, because the cut is made in the text
  // composed from the fields.
  section.raw = text.substr(0, text.find(" storage read mode") + 19);
  EXPECT_EQ(rig.BuildCode(section), errc::kValueMissing);
  EXPECT_NE(rig.Console().find("error in control file, name of the storage content file ; unsatzon_model"),
            std::string::npos)
      << rig.Console();
}

TEST(SoilSection, MethodTwoReadsNothingAfterTheStorageName) {
  SoilModelRig rig(2, 2);
  rig.extraSections = "[unsatzon_tuning]\nmax_iterations = 40\n\n";
  SoilSection section;
  section.table = "1\n3\n8\n14\n0.4\n0.01\n0.1\n";
  auto model = rig.Build(section);
  // The shortest step belongs to the lines of method 3. It stays 0 here without an error, as the
  // check for a value above 0 applies to method 3 alone.
  EXPECT_EQ(model->Settings().minimumDynamicStep, 0.0);
  EXPECT_EQ(model->Settings().maxIterations, 40.0);
  // Position 0 means that the grid was not registered; registered grids have positions above 0.
  EXPECT_EQ(model->GridPosition("number_of_substeps"), 0);
  model->FinishRun(false);

  SoilModelRig dynamic(2, 2);
  section.method = 3;
  auto three = dynamic.Build(section);
  EXPECT_EQ(three->Settings().minimumDynamicStep, 60.0);
  EXPECT_EQ(three->Settings().substepsGrid.fileName, "substeps.asc");
  EXPECT_GT(three->GridPosition("number_of_substeps"), 0);
  three->FinishRun(false);
}

TEST(SoilSection, SettingsThatWouldDivideByZeroOrNeverEndAreRejected) {
  struct Case {
    const char* name;
    SoilSection section;
    const char* label;
  };
  // The cases are filled by index because cases[3] copies the section of cases[2], which must be
  // complete by then.
  std::vector<Case> cases(5);
  cases[0] = {"ini_gw_level 0 in a cold start", {}, "[unsatzon_model] ini_gw_level is 0; it must be above 0"};
  cases[0].section.iniGwLevel = 0.0;
  cases[1] = {"negative ini_gw_level", {}, "[unsatzon_model] ini_gw_level is -1; it must be above 0"};
  cases[1].section.iniGwLevel = -1.0;
  // a mode beyond 0 to 4 starts the soil model cold too
  cases[4] = {"ini_gw_level 0 in the cold start of storage read mode 7", {},
              "[unsatzon_model] ini_gw_level is 0; it must be above 0"};
  cases[4].section.storageMode = 7;
  cases[4].section.iniGwLevel = 0.0;
  cases[2] = {"minimum dynamic step 0", {}, "shortest time step of method 3 is 0; it must be above 0"};
  cases[2].section.method = 3;
  cases[2].section.methodThree = "0 minimum step\nsubsteps.stat 0\nsubsteps.asc\n0\n";
  cases[3] = {"negative minimum dynamic step", cases[2].section, "shortest time step of method 3 is -5; it must be above 0"};
  cases[3].section.methodThree = "-5 minimum step\nsubsteps.stat 0\nsubsteps.asc\n0\n";
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoilModelRig rig(2, 2);
    c.section.table = "1\n3\n8\n14\n0.4\n0.01\n0.1\n";
    // The code is the same as for a value that is absent, so only the message tells which setting
    // was refused.
    EXPECT_EQ(rig.BuildCode(c.section), errc::kValueMissing);
    EXPECT_NE(rig.Console().find(c.label), std::string::npos) << rig.Console();
  }
}

TEST(SoilSection, OffModelReadsNothingAndHandsOutNothing) {
  SoilModelRig rig(2, 2);
  SoilSection section;
  section.flowControl = "0";
  section.table = "garbage that is never read\n";
  auto model = rig.Build(section);
  EXPECT_EQ(model->GetFlowControl(), 0);
  // A model that is switched off returns null from these getters, so callers have to test the
  // pointer before they use it.
  EXPECT_EQ(model->GetStorageFileName(), nullptr);
  EXPECT_EQ(model->GetTotalRunoff(), nullptr);
  EXPECT_EQ(model->GetBaseflow(), nullptr);
  EXPECT_EQ(model->GetDirectFlow(), nullptr);
  EXPECT_EQ(model->GetInterflow(), nullptr);
  EXPECT_EQ(model->GetRiverExchange(), nullptr);
  EXPECT_EQ(model->GetDirectRunoffRecession(), nullptr);
  EXPECT_EQ(model->GetInterflowRecession(), nullptr);
  EXPECT_EQ(rig.Console().find("compiled at"), std::string::npos);
  model->FinishRun(false);
}

}  // namespace
}  // namespace kavro_test
