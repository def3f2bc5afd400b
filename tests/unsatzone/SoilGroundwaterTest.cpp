// Groundwater seen from outside the soil model (an external table, the
// water irrigation may pump) and lake cells.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SoilModelRig.h"

namespace kavro_test {
namespace {

// Water content above field capacity of the rig's layers: theta_sat - theta(3.45 m).
double Drainable(const unsatzonmodellklasse& m, int k) {
  return m.Profiles().ThetaSat(1)[k] - m.Profiles().FieldCapacity(1)[k];
}

// The column water of a cell in mm.
double Water(const unsatzonmodellklasse& m, int r, int c) {
  double w = 0.0;
  for (int k = 1; k <= m.LayerCount(); ++k) w += m.Grids().theta[r][c][k] * m.Profiles().Thickness(1)[k];
  return 1000.0 * w;
}

TEST(SoilGroundwater, FallingExternalTableDrainsTheLayersItLeaves) {
  // cold start: table at the bottom of layer 5 (499.6 m), layers 6..10 saturated
  struct Case {
    const char* name;
    double table;
    int level;
    double distance;
  };
  const Case cases[] = {
      {"within layer 6", 499.5, 6, -0.5},
      {"down to layer 8", 499.1, 8, -0.9},
      {"below the profile: its base", 498.0, 10, -1.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoilModelRig rig(1, 1);
    auto model = rig.Build(OneSubbasin());
    SoilGrids& g = model->Grids();
    g.gwTableExtern[1][1] = c.table;
    g.baseflow[1][1] = 4.0;
    const double before = Water(*model, 1, 1);
    double expected = 0.0;  // m of water drained, by hand
    if (c.level == 6) expected = Drainable(*model, 6) * 0.1;
    if (c.level == 8) expected = (Drainable(*model, 6) + Drainable(*model, 7)) * 0.2 + Drainable(*model, 8) * 0.1;
    if (c.level == 10)
      for (int k = 6; k <= 10; ++k) expected += Drainable(*model, k) * 0.2;
    model->ApplyExternalGroundwaterTable(60.0);
    EXPECT_NEAR(g.balance[1][1], -1000.0 * expected, 1e-9);
    EXPECT_NEAR(Water(*model, 1, 1) - before, g.balance[1][1], 1e-9);
    EXPECT_EQ(g.groundwaterLevel[1][1], c.level);
    EXPECT_NEAR(g.groundwaterDistance[1][1], c.distance, 1e-12);
    EXPECT_EQ(g.baseflow[1][1], 0.0);
    if (c.level == 10) {
      EXPECT_NEAR(g.gwTableExtern[1][1], 498.6, 1e-12);
    }
    model->FinishRun(false);
  }
}

TEST(SoilGroundwater, RisingExternalTableFillsTheLayersItEnters) {
  struct Case {
    const char* name;
    double table;
    int level;
  };
  for (const Case& c : {Case{"within layer 6", 499.55, 6}, Case{"up into layer 3", 499.9, 3}}) {
    SCOPED_TRACE(c.name);
    SoilModelRig rig(1, 1);
    auto model = rig.Build(OneSubbasin());
    SoilGrids& g = model->Grids();
    // table 0.5 m deep in layer 6, which is not yet full
    g.groundwaterDistance[1][1] = -0.5;
    g.theta[1][1][6] = 0.3;
    g.gwTableExtern[1][1] = c.table;
    const double* theta = g.theta[1][1];
    double expected = 0.0;  // m of water added, by hand
    if (c.level == 6) {
      expected = 0.05 * (0.41 - 0.3);
    } else {
      // layer 6 fills whole (0.2 m, not the 0.4 m rise), layers 5 to 3 fill up
      expected = 0.2 * (0.41 - 0.3) + 0.2 * (0.41 - theta[5]);
      for (int k = 3; k <= 4; ++k) expected += 0.05 * (0.43 - theta[k]);
    }
    model->ApplyExternalGroundwaterTable(60.0);
    EXPECT_NEAR(g.balance[1][1], 1000.0 * expected, 1e-9);
    EXPECT_EQ(g.groundwaterLevel[1][1], c.level);
    if (c.level == 3) {
      for (int k = 3; k <= 6; ++k) EXPECT_DOUBLE_EQ(theta[k], model->Profiles().ThetaSat(1)[k]) << k;
    }
    model->FinishRun(false);
  }
}

TEST(SoilGroundwater, CellsWithoutAnExternalValueKeepTheirState) {
  SoilModelRig rig(1, 2);
  rig.Blank(1, 2);
  auto model = rig.Build(OneSubbasin());
  SoilGrids& g = model->Grids();
  g.gwTableExtern[1][1] = -9999.0;
  g.baseflow[1][1] = 4.0;
  const double before = Water(*model, 1, 1);
  model->ApplyExternalGroundwaterTable(60.0);
  EXPECT_EQ(g.balance[1][1], 0.0);
  EXPECT_EQ(g.baseflow[1][1], 4.0);
  EXPECT_EQ(Water(*model, 1, 1), before);
  EXPECT_EQ(g.balance[1][2], -9999.0);
  EXPECT_EQ(g.groundwaterDistance[1][2], -9999.0);
  model->FinishRun(false);
}

// Under response units a member's column is its master's: the table the
// master's column takes moves the member's too, and the member books that
// move, not one of its own table that no step computes.
TEST(SoilGroundwater, AResponseUnitMemberTakesItsMastersTableMove) {
  SoilModelRig rig(1, 2);
  HydrologicResponseUnitList list;
  rig.OneResponseUnit(list, "unit", 1, 1);
  auto model = rig.Build(OneSubbasin());
  SoilGrids& g = model->Grids();
  g.gwTableExtern[1][1] = 499.5;
  g.gwTableExtern[1][2] = 499.1;
  const double before = Water(*model, 1, 2);
  model->ApplyExternalGroundwaterTable(60.0);
  EXPECT_LT(g.balance[1][1], 0.0);
  EXPECT_EQ(g.balance[1][2], g.balance[1][1]);
  EXPECT_NEAR(Water(*model, 1, 2) - before, g.balance[1][2], 1e-9);
  EXPECT_EQ(g.groundwaterLevel[1][2], g.groundwaterLevel[1][1]);
  model->FinishRun(false);
}

// Without the groundwater model the sub-basin's recession law makes the
// baseflow, at the start and in every step, unless an external model's
// table was applied: its baseflow of 0 holds through the step.
TEST(SoilGroundwater, RecessionBaseflowUnlessAnExternalTableSetsIt) {
  for (const bool external : {false, true}) {
    SCOPED_TRACE(external ? "external table" : "recession law");
    SoilModelRig rig(1, 1);
    auto model = rig.Build<ScriptedSoilModel>(OneSubbasin());  // max baseflow 0.01, kelsqlat 0.4
    model->realSolver = true;
    model->Wire();
    SoilGrids& g = model->Grids();
    // the cold start put the table 0.4 m below the surface
    const double law = 0.01 * std::exp(-0.4 / 0.4);
    EXPECT_NEAR(g.baseflow[1][1], law, 1e-15);
    if (external) {
      g.gwTableExtern[1][1] = g.groundwaterDistance[1][1] + g.geodeticHeads[1][1][0];  // where it stands
      model->ApplyExternalGroundwaterTable(60.0);
    }
    model->Step(StepDate{2004, 7, 1, 6});
    if (external)
      EXPECT_EQ(g.baseflow[1][1], 0.0);
    else
      EXPECT_NEAR(g.baseflow[1][1], law, 1e-3 * law);
    model->FinishRun(false);
  }
}

TEST(SoilGroundwater, PumpableWaterLiesBetweenTheTableAndTheLowestLayer) {
  SoilModelRig rig(1, 3);
  rig.Blank(1, 3);
  rig.Add("irrigation_codes", -9999.0);
  rig.irrigation = std::make_unique<IrrigationTable>();
  rig.irrigation->entries.resize(1);
  auto model = rig.Build(OneSubbasin());
  model->Grids().groundwaterLevel[1][2] = 10.0;  // the table in the lowest layer
  model->UpdateMaxPumping();
  double expected = 0.0;
  for (int k = 6; k <= 9; ++k) expected += Drainable(*model, k) * 0.2 * 1000.0;
  EXPECT_NEAR(model->Grids().maxPumping[1][1], expected, 1e-12);
  EXPECT_EQ(model->Grids().maxPumping[1][2], 0.0);
  EXPECT_EQ(model->Grids().maxPumping[1][3], -9999.0);
  model->FinishRun(false);
}

// A glacier part holds no soil water: the open part of a cell is all it can
// pump from, for the whole cell, and a cell wholly under ice pumps nothing.
TEST(SoilGroundwater, OnlyTheOpenPartOfAGlacierCellIsPumped) {
  SoilModelRig rig(1, 3);
  rig.Add("irrigation_codes", 1.0);
  rig.Add("ice_firn", 0.0);
  rig.Grid("ice_firn")[1][2] = 0.75;
  rig.Grid("ice_firn")[1][3] = 1.0;
  rig.irrigation = std::make_unique<IrrigationTable>();
  rig.irrigation->entries.resize(2);
  rig.irrigation->entries[1].method = 1;
  rig.irrigation->entries[1].origin = 1;
  auto model = rig.Build(OneSubbasin());
  model->UpdateMaxPumping();
  const Matrix limit = model->Grids().maxPumping;
  ASSERT_GT(limit[1][1], 2.0);
  EXPECT_NEAR(limit[1][2], 0.25 * limit[1][1], 1e-12);
  EXPECT_EQ(limit[1][3], 0.0);
  // 2 mm over each open cell, 0.4 mm over the quarter of the second (its limit): 1.6 mm out of its column
  const double before[] = {Water(*model, 1, 1), Water(*model, 1, 2), Water(*model, 1, 3)};
  model->Grids().irrigationAmounts[1][1] = 2.0;
  model->Grids().irrigationAmounts[1][2] = 0.4;
  model->Grids().irrigationAmounts[1][3] = 0.0;
  model->TakePumpedWater();
  EXPECT_NEAR(before[0] - Water(*model, 1, 1), 2.0, 1e-9);
  EXPECT_NEAR(before[1] - Water(*model, 1, 2), 1.6, 1e-9);
  EXPECT_EQ(before[2], Water(*model, 1, 3));
  model->FinishRun(false);
}

// The balance takes the columns as the step leaves them: the last sub-step's
// sums of them are the step-end pass's to the bit (two row blocks of rows of
// differing water), and the pumping or an external table that changes the
// columns after it has the step's storage, as a pass then finds it.
TEST(SoilGroundwater, TheBalanceTakesTheColumnsAsTheStepLeavesThem) {
  enum Writer { kNone, kPumping, kExternalTable };
  for (const Writer writer : {kNone, kPumping, kExternalTable}) {
    SCOPED_TRACE(writer == kNone ? "no writer" : writer == kPumping ? "pumped for irrigation" : "an external table");
    const int rows = 20, cols = 3;
    SoilModelRig rig(rows, cols);
    rig.Add("irrigation_codes", 1.0);
    rig.Add("precipitation", 0.0);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) rig.Grid("precipitation")[r][c] = 0.3 * ((r * 7 + c * 3) % 11);
    rig.irrigation = std::make_unique<IrrigationTable>();
    rig.irrigation->entries.resize(2);
    rig.irrigation->entries[1].method = 1;
    rig.irrigation->entries[1].origin = 1;
    auto model = rig.Build(OneSubbasin());
    model->LinkWaterInput(false);
    model->InitTracers(0, nullptr, &rig.statistics, 200);
    model->SetInitialised(1);
    const WaterScale scale{nullptr, double{rows * cols}, 0.0, 3600.0};
    WaterAccount start, after, again;
    ASSERT_TRUE(model->AccountWater(scale, true, start));
    const StepDate date{2004, 3, 1, 6};
    model->BeginStep(date);
    for (int j = 1; j <= model->GetSubsteps(); ++j) model->RunStep(date);
    SoilGrids& g = model->Grids();
    const double before = Water(*model, 1, 1);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        g.irrigationAmounts[r][c] = writer == kPumping ? 2.0 : 0.0;
        g.gwTableExtern[r][c] = 499.1;
      }
    if (writer == kPumping) model->TakePumpedWater();
    if (writer == kExternalTable) model->ApplyExternalGroundwaterTable(60.0);
    if (writer != kNone) ASSERT_GT(std::fabs(Water(*model, 1, 1) - before), 1.0);
    ASSERT_TRUE(model->AccountWater(scale, false, after));
    ASSERT_TRUE(model->AccountWater(scale, false, again));
    EXPECT_EQ(after.storage, again.storage);
    model->FinishRun(false);
  }
}

// Four cells: lake codes 0 and 3, no lake (-1), and nodata.
struct Lakes : SoilModelRig {
  Lakes() : SoilModelRig(1, 4) {
    Add("lake_codes", 0.0);
    Grid("lake_codes")[1][2] = 3.0;
    Grid("lake_codes")[1][3] = -1.0;
    Grid("lake_codes")[1][4] = -9999.0;
    Add("max_ponding_storage", 0.02);
  }
  static SoilSection Section(int pond = 1) {
    SoilSection s = OneSubbasin();
    s.pond = pond;
    return s;
  }
};

TEST(SoilLakes, LakeCellsStartSaturatedWithTheTableAtTheSurface) {
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    Lakes rig;
    rig.extraSections = "[lake_model]\n1 switch\n" + std::to_string(method) + " method\n";
    auto model = rig.Build(Lakes::Section());
    const SoilGrids& g = model->Grids();
    for (int c = 1; c <= 4; ++c) {
      const bool lake = c <= 2;
      EXPECT_EQ(g.groundwaterLevel[1][c], lake ? 1.0 : 6.0) << c;
      EXPECT_NEAR(g.groundwaterDistance[1][c], lake ? 0.0 : -0.4, 1e-12) << c;
      EXPECT_EQ(g.theta[1][c][1] == 0.43, lake) << c;
      EXPECT_NEAR(rig.Grid("[elevation_model]")[1][c], lake && method == 2 ? 499.98 : 500.0, 1e-12) << c;
      EXPECT_EQ(rig.Grid("slope_angle")[1][c], lake && method == 2 ? 0.0 : 10.0) << c;
    }
    model->FinishRun(false);
  }
}

TEST(SoilLakes, RestartSaturatesOnlyLakesThatHoldWater) {
  Lakes rig;
  Matrix grid = rig.owner->matrix(1, 1, 1, 4, 1);
  for (int c = 1; c <= 4; ++c) grid[1][c] = -1.0;
  rig.owner->WriteGrid("gwstand.grd", grid, true, false, false);
  grid[1][1] = 0.5;  // mm
  grid[1][2] = 2.0;
  rig.owner->WriteGrid("pond.grd", grid, true, false, false);
  rig.owner->free_matrix(grid, 1, 1, 1, 4);
  rig.extraSections = "[lake_model]\n1 switch\n1 method\n";
  SoilSection section = Lakes::Section();
  section.storageMode = 2;
  auto model = rig.Build(section);
  EXPECT_EQ(model->Grids().groundwaterDistance[1][1], -1.0);
  EXPECT_EQ(model->Grids().groundwaterDistance[1][2], 0.0);
  model->FinishRun(false);
}

TEST(SoilLakes, LakeSettingsThatCannotWork) {
  struct Case {
    const char* name;
    std::string section;
    int pond;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"no ponding", "[lake_model]\n1\n1\n", 0, unsatzonmodellklasse::kLakeSetting, "pond_use must be set in"},
      // only pond parameter 1 makes the ponding grids the lake cells work on
      {"unknown ponding", "[lake_model]\n1\n2\n", 2, unsatzonmodellklasse::kLakeSetting, "pond_use must be set in"},
      {"unknown method", "[lake_model]\n1\n3\n", 1, unsatzonmodellklasse::kLakeSetting,
       "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"},
      {"no section", "", 1, errc::kValueMissing, "[lake_model]; (EOF)not found!"},
      {"lakes off", "[lake_model]\n0\n", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lakes rig;
    rig.extraSections = c.section;
    EXPECT_EQ(rig.BuildCode(Lakes::Section(c.pond)), c.code);
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << rig.Console();
  }
}

}  // namespace
}  // namespace kavro_test
