// The soil model's initial state: cold start in hydrostatic equilibrium,
// stored start, lower-boundary temperature, root zone and start log.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SoilModelRig.h"

namespace kavro_test {
namespace {

// Closed-form van Genuchten water contents of the rig's loam column
// (tools/soil_reference.py); the model interpolates its 30-point tables.
const std::vector<double> kEquilibriumG5 = {0.307770621042792, 0.317611954342473, 0.328473319666739,
                                            0.340464074553209, 0.380177140912761, 0.41, 0.41, 0.41, 0.41, 0.41};
// Here the table stands at the column's base, 498.6 m. The middle of layer 1 lies at 499.975 m, so
// its suction is 1.375 m, and the first horizon's curve (alpha 3.6, n 1.56) gives about 0.219.
// Even layer 10, only 0.1 m above the base, stays below its saturated 0.41.
const std::vector<double> kEquilibriumBase = {0.21890933716626,  0.221590762047927, 0.224416589131685,
                                              0.227399600600734, 0.283202161131446, 0.297003067763969,
                                              0.314104706863172, 0.335815756672957, 0.363737188122191,
                                              0.397212992330555};
// An absolute bound on water content, wide enough for linear steps between table points; layer 1
// of the first case may lie between about 0.3028 and 0.3128.
constexpr double kTabulationError = 5e-3;

TEST(SoilInitialState, ColdStartIsInHydrostaticEquilibriumAboveTheTable) {
  SoilModelRig rig(2, 2);
  auto model = rig.Build(OneSubbasin());  // ini_gw_level 2: g = 5 of 10 layers
  const SoilGrids& g = model->Grids();
  ASSERT_EQ(model->LayerCount(), 10);
  const double* z = g.geodeticHeads[1][2];
  const double* theta = g.theta[1][2];
  const double* head = g.hydraulicHeads[1][2];
  EXPECT_DOUBLE_EQ(z[0], 500.0);
  // z[k] is the bottom of layer k and z[0] the surface: four layers of 0.05 m end at 499.8 m, and
  // six more of 0.2 m end at 498.6 m.
  EXPECT_NEAR(z[4], 499.8, 1e-12);
  EXPECT_NEAR(z[10], 498.6, 1e-12);
  EXPECT_EQ(theta[0], 0.43);
  double largest = 0.0;
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE(k);
    // Layer arrays count from 1 with the surface at index 0, while the reference vector counts
    // from 0, hence k - 1.
    const double difference = std::fabs(theta[k] - kEquilibriumG5[static_cast<size_t>(k - 1)]);
    largest = std::max(largest, difference);
    EXPECT_LT(difference, kTabulationError);
    // the unsaturated layers stand at the head of the table in the middle of layer 6
    if (k <= 5) {
      // Layer 6 reaches from 499.6 to 499.4 m, so its middle is 499.5 m. One common head in all
      // the layers above means that no water flows between them.
      EXPECT_NEAR(head[k], 499.5, 1e-9);
    } else {
      EXPECT_EQ(theta[k], 0.41);
      // Saturated layers do not share that head at the start: each gets the elevation of its own
      // middle, for example 498.7 m in layer 10.
      EXPECT_NEAR(head[k], (z[k - 1] + z[k]) / 2, 1e-12);
    }
  }
  // Kept in the test report for information only; the loop above has already checked the bound.
  RecordProperty("largest_difference_to_van_genuchten", std::to_string(largest));
  EXPECT_EQ(head[0], 500.0);
  // layer 5 is not saturated: the table search stops at layer 6
  EXPECT_EQ(g.groundwaterLevel[1][2], 6.0);
  EXPECT_EQ(g.thetaInGwLevel[1][2], theta[5]);
  // Distances count downwards from the surface as negative metres: layers 1 to 5 add up to 4 *
  // 0.05 + 0.2 = 0.4 m.
  EXPECT_NEAR(g.groundwaterDistance[1][2], -0.4, 1e-12);
  EXPECT_EQ(g.baseflow[1][2], 0.0);
  model->FinishRun(false);
}

TEST(SoilInitialState, TableAtTheBaseWhenEveryLayerLiesAboveIt) {
  SoilModelRig rig(1, 1);
  SoilSection section = OneSubbasin();
  section.iniGwLevel = 1.0;  // g = n: the reference point lies at the column's base
  auto model = rig.Build(section);
  const SoilGrids& g = model->Grids();
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_LT(std::fabs(g.theta[1][1][k] - kEquilibriumBase[static_cast<size_t>(k - 1)]), kTabulationError);
    EXPECT_NEAR(g.hydraulicHeads[1][1][k], 498.6, 1e-9);
  }
  // With no saturated layer the level is 0 rather than a layer number, and the water content at
  // the table is then taken from layer 1.
  EXPECT_EQ(g.groundwaterLevel[1][1], 0.0);
  EXPECT_EQ(g.thetaInGwLevel[1][1], g.theta[1][1][1]);
  EXPECT_NEAR(g.groundwaterDistance[1][1], -1.4, 1e-12);
  model->FinishRun(false);
}

TEST(SoilInitialState, ModeTwoPlacesTheTableAtTheDistanceRead) {
  SoilModelRig rig(1, 2);
  // layer bottoms at 0.5, 1.0 and 2.0 m
  rig.soilTableText =
      "[soil_table]\n1\n1 deep {\n method = MultipleHorizons;\n layers = 2 1;\n ksat = 5e-6 2e-6;\n"
      " theta_sat = 0.43 0.41;\n theta_res = 0.08 0.07;\n alpha = 3.6 2.5;\n Par_n = 1.56 1.4;\n"
      " thickness = 0.5 1.0;\n}\n";
  Matrix distance = rig.owner->matrix(1, 1, 1, 2, 1);
  distance[1][1] = distance[1][2] = -1.5;
  // The grid has to be on disk before Build, because storage mode 2 reads it while the model is
  // constructed. Its name matches the one the section text lists.
  rig.owner->WriteGrid("gwstand.grd", distance, true, false, false);
  rig.owner->free_matrix(distance, 1, 1, 1, 2);
  SoilSection section = OneSubbasin();
  section.storageMode = 2;
  section.iniGwLevel = 0.0;  // not used in mode 2
  auto model = rig.Build(section);
  const SoilGrids& g = model->Grids();
  const SoilTableEntry& soil = rig.soil[1];
  // two layers above the table, in equilibrium with the middle of layer 3 (1.5 m deep)
  EXPECT_EQ(g.theta[1][1][1], soil.GetWaterContentFromSuction(1, 1.25));
  // Suction equals the height of a layer's middle above the table. Layer 2 spans 0.5 to 1.0 m,
  // giving 1.5 - 0.75 = 0.75 m; layer 1 has its middle at 0.25 m, giving 1.25 m. The same lookup
  // function is called on both sides, so exact equality holds.
  EXPECT_EQ(g.theta[1][1][2], soil.GetWaterContentFromSuction(2, 0.75));
  EXPECT_EQ(g.theta[1][1][3], 0.41);
  EXPECT_EQ(g.groundwaterDistance[1][1], -1.5);
  model->FinishRun(false);
}

TEST(SoilInitialState, StoredStartReadsTheStateOfAnEarlierRun) {
  SoilModelRig rig(2, 3);
  // Must be set before the first Build; the sb1 check at the end relies on it.
  rig.Set("root_depth1", 0.0);
  auto cold = rig.Build(OneSubbasin());
  const SoilGrids& c = cold->Grids();
  c.theta[2][3][4] = 0.2;  // a state that no cold start makes
  cold->WriteStack("theta.stack.grd", c.theta, 10, true, false, false);
  cold->WriteStack("hh.stack.grd", c.hydraulicHeads, 10, true, false, false);
  cold->WriteStack("hgeo.stack.grd", c.theta, 10, true, false, false);  // only its level count matters
  // Differs from the cold start's -0.4, so finding it again in the second model proves that the
  // file was read and the distance not derived anew.
  c.groundwaterDistance[1][1] = -0.75;
  for (auto [name, grid] : {std::pair{"gwstand.grd", c.groundwaterDistance}, {"gwlevel.grd", c.groundwaterLevel},
                            {"gwtheta.grd", c.thetaInGwLevel}, {"deltagw.grd", c.baseflow}})
    cold->WriteGrid(name, grid, true, false, false);
  // The second Build releases and rereads the rig's soil table, which both models share, so the
  // first run ends before it.
  cold->FinishRun(false);

  SoilSection section = OneSubbasin();
  section.storageMode = 3;
  auto warm = rig.Build(section);
  const SoilGrids& g = warm->Grids();
  EXPECT_NEAR(g.theta[2][3][4], 0.2, 1e-9);
  // The file hgeo.stack.grd was filled with water contents, so an elevation of 498.6 m cannot have
  // come from it.
  EXPECT_NEAR(g.geodeticHeads[2][3][10], 498.6, 1e-12);  // elevations are computed again
  EXPECT_NEAR(g.groundwaterDistance[1][1], -0.75, 1e-9);
  EXPECT_EQ(g.groundwaterLevel[1][1], 6.0);
  EXPECT_NEAR(g.sb1[2][3], g.theta[2][3][1], 1e-15);  // root depth 0: the top layer
  EXPECT_FALSE(warm->InitialTemperaturesPending());
  warm->FinishRun(false);
}

TEST(SoilInitialState, StoredStackWithWrongLevelCountStopsFirst) {
  SoilModelRig rig(2, 2);
  auto cold = rig.Build(OneSubbasin());
  // Nine levels are written for a column of ten, which is the mismatch the start has to refuse.
  cold->WriteStack("theta.stack.grd", cold->Grids().theta, 9, true, false, false);
  cold->FinishRun(false);
  SoilSection section = OneSubbasin();
  section.storageMode = 1;
  EXPECT_EQ(rig.BuildCode(section), unsatzonmodellklasse::kWrongLevels);
  const std::string console = rig.Console();
  EXPECT_NE(console.find("wrong number of levels in stack theta.stack.grd (there are 9 level, it must be 10"),
            std::string::npos)
      << console;
  // The head stack was never written either. Its name is absent from the console, so construction
  // ended at the water content stack without going on to the next one.
  EXPECT_EQ(console.find("hh.stack.grd"), std::string::npos);
}

TEST(SoilInitialState, HeatTransferColdStartWritesTheLowerBoundaryTemperature) {
  SoilModelRig rig(2, 2);
  rig.Add("temperature", 5.0);
  // Gives the grids one cell outside the zone grid, where the checks below expect the no-data
  // value -9999.
  rig.Blank(2, 2);
  rig.extraSections = HeatSection();
  auto model = rig.Build(OneSubbasin());
  const SoilGrids& g = model->Grids();
  EXPECT_TRUE(model->InitialTemperaturesPending());
  // Lapse rate times surface elevation plus base temperature, both from HeatSection: 500 * -0.006
  // + 10.5 = 7.5.
  EXPECT_NEAR(g.tLowerBoundary[1][1], 500.0 * -0.006 + 10.5, 1e-12);
  EXPECT_EQ(g.tLowerBoundary[2][2], -9999.0);
  EXPECT_GT(model->GridPosition("T_Lower_Boundary_Condition"), 0);
  // The boundary grid is registered before the temperature stack, so its position in the store is
  // lower.
  EXPECT_GT(model->GridPosition("Soil_Temperature_Stack"), model->GridPosition("T_Lower_Boundary_Condition"));
  // The file is read before FinishRun, so it must already have been written during construction.
  const std::string written = ReadFile(rig.dir / "T_Lower_Boundary_Condition_000");
  EXPECT_NE(written.find("7.5"), std::string::npos) << written;
  EXPECT_EQ(g.soilTemperatureLevel[1][1], 0.0);
  EXPECT_EQ(g.soilTemperatureLevel[2][2], -9999.0);
  model->FinishRun(false);
}

TEST(SoilInitialState, RootZoneMoistureIsTheMeanWaterContentOverTheRootDepth) {
  SoilModelRig rig(1, 2);
  rig.Grid("root_depth1")[1][1] = 0.4;
  rig.Grid("root_depth1")[1][2] = 0.0;
  auto model = rig.Build(OneSubbasin());
  const SoilGrids& g = model->Grids();
  const double* theta = g.theta[1][1];
  double water = 0.0;
  for (int k = 1; k <= 4; ++k) water += theta[k] * 0.05;
  // Layers 1 to 4 cover the upper 0.2 m; the remaining 0.2 m of the 0.4 m root depth is exactly
  // the whole of layer 5.
  water += theta[5] * 0.2;
  EXPECT_NEAR(g.sb1[1][1], water / 0.4, 1e-14);
  // A root depth of 0 leaves no depth to average over, so the top layer's water content stands in
  // for the mean.
  EXPECT_EQ(g.sb1[1][2], g.theta[1][2][1]);
  // This grid holds a suction, not a water content: the root zone mean is converted with the
  // retention curve of layer 1, whatever horizons the roots reach.
  EXPECT_EQ(g.meanThetaInRootZone[1][1], rig.soil[1].GetSuctionFromWaterContent(1, g.sb1[1][1]));
  EXPECT_GT(g.meanThetaInRootZone[1][1], 0.0);
  model->FinishRun(false);
}

TEST(SoilInitialState, StartLogReportsTheMeanWaterOfTheColumns) {
  SoilModelRig rig(2, 2);
  rig.Blank(1, 1);
  SoilSection section = OneSubbasin();
  section.controlPoint = "2 1";
  auto model = rig.Build(section);
  const SoilGrids& g = model->Grids();
  double column = 0.0;
  const double* D = model->Profiles().Thickness(1);
  // Water content times thickness in metres gives a water depth in metres, which equals m^3/m^2;
  // the control point's line reports it in mm, hence the factor 1000 below.
  for (int k = 1; k <= 10; ++k) column += g.theta[2][1][k] * D[k];
  const std::string log = ReadFile(rig.dir / "modell_0.log");
  // three active cells alike, no glacier: the mean of all equals the unglacierized one
  EXPECT_NE(log.find(FormatText("soil water content (for control point r=2 c=1) at model-start: %lf mm\n",
                                column * 1000.0)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(FormatText("mean soil water content for all cells at model-start: %lf m^3/m^2\n", column)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(FormatText("mean soil water content for unglacierized or only partly unglacierized cells at "
                                "model-start: %lf m^3/m^2\n",
                                column)),
            std::string::npos);
  // No cell belongs to this group, and its mean is still expected as a plain zero.
  EXPECT_NE(log.find("mean soil water content for partly or completely glacierized cells at model-start: "
                     "0.000000 m^3/m^2\n"),
            std::string::npos);
  model->FinishRun(false);
}

}  // namespace
}  // namespace kavro_test
