// The solver against independent solutions of the closed-form van
// Genuchten-Mualem loam (tools/soil_column_reference.py): the water content
// of a steady downward flux, and a storm on dry loam by the method of lines.
#include <gtest/gtest.h>

#include <cmath>

#include "unsatzone/SoilColumnReference.h"
#include "unsatzone/SoilGridFixture.h"

using soiltest::kLoam;
using soiltest::MakeSoil;
using soiltest::SoilWorld;
using soiltest::Uniform;

TEST(SoilColumnReference, SteadyFluxGivesTheWaterContentOfEqualConductivity) {
  // 5 m of loam whose baseflow equals the input with the table 3 m deep
  SoilWorld w(1, 1, MakeSoil(Uniform(25, 0.2), {kLoam}));
  const double mmPerStep = soilref::kSteadyFlux * 3600.0 * 1000.0;
  w.subbasins.maxBaseflow = {0.0, mmPerStep * std::exp(2.0 * 3.0)};
  w.subbasins.inverseBaseflowRecession = {0.0, 2.0};
  w.model.maxIterations = 1000.0;
  w.model.maxError = 1e-8;
  w.RestEverywhere(15, 0.40);
  w.view.waterInput[1][1] = mmPerStep;
  for (int step = 0; step < 3000; ++step) w.Step();
  // the flux leaving the top metre is the input
  EXPECT_NEAR(w.view.qDown[1][1][5], -soilref::kSteadyFlux, 0.005 * soilref::kSteadyFlux);
  // the layers far above the table carry the flux at unit gradient
  for (int32_t k = 1; k <= 5; ++k)
    EXPECT_NEAR(w.view.theta[1][1][k], soilref::kSteadyTheta, 0.02 * soilref::kSteadyTheta) << "layer " << k;
}

TEST(SoilColumnReference, StormOnDryLoamFollowsTheRichardsEquation) {
  const int32_t n = soilref::kStormLayers;
  SoilWorld w(1, 1, MakeSoil(Uniform(n, soilref::kStormLayerThickness), {kLoam}));
  w.model.maxIterations = 1000.0;
  w.model.maxError = 1e-7;
  w.view.rootDepth[1][1][1] = 0.0;
  double* theta = w.view.theta[1][1];
  double* hh = w.view.hydraulicHeads[1][1];
  for (int32_t k = 1; k <= n; ++k) {
    theta[k] = soilref::kStormStartTheta;
    hh[k] = w.Mid(1, 1, k) - soilref::kStormStartSuction;
  }
  w.view.groundwaterLevel[1][1] = n;
  w.view.groundwaterDistance[1][1] = -soilref::kStormLayerThickness * n;
  w.view.thetaInGwLevel[1][1] = soilref::kStormStartTheta;
  const double start = w.Storage(1, 1);
  double infiltrated = 0.0;
  int checked = 0;
  for (int hour = 1; hour <= 24; ++hour) {
    w.view.waterInput[1][1] = hour <= soilref::kStormRainHours ? soilref::kStormRainMmPerHour : 0.0;
    w.Step();
    infiltrated += w.view.totalInfiltration[1][1];
    if (hour != soilref::kStormHours[checked]) continue;
    const double ref = soilref::kStormInfiltrated[checked];
    EXPECT_NEAR(infiltrated, ref, 0.03 * ref) << "hour " << hour;
    EXPECT_NEAR(w.Storage(1, 1) - start, infiltrated, 1e-9);
    for (int32_t k = 1; k <= n; ++k)
      EXPECT_NEAR(theta[k], soilref::kStormTheta[checked][k - 1], 0.02) << "hour " << hour << " layer " << k;
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

// Rain above the saturated conductivity saturates the top layer: the excess
// runs off, the rest follows the Richards equation. Six soil sub-steps of
// ten minutes resolve the filling of the 0.1 m top layer (with one hourly
// step it fills within the step and lets a quarter less water in).
TEST(SoilColumnReference, HeavyStormSaturatesTheTopAndRunsOff) {
  const int32_t n = soilref::kStormLayers;
  SoilWorld w(1, 1, MakeSoil(Uniform(n, soilref::kStormLayerThickness), {kLoam}));
  w.model.maxIterations = 1000.0;
  w.model.maxError = 1e-7;
  w.settings.soilSubsteps = 6;
  w.view.rootDepth[1][1][1] = 0.0;
  double* theta = w.view.theta[1][1];
  for (int32_t k = 1; k <= n; ++k) {
    theta[k] = soilref::kStormStartTheta;
    w.view.hydraulicHeads[1][1][k] = w.Mid(1, 1, k) - soilref::kStormStartSuction;
  }
  w.view.groundwaterLevel[1][1] = n;
  w.view.groundwaterDistance[1][1] = -soilref::kStormLayerThickness * n;
  w.view.thetaInGwLevel[1][1] = soilref::kStormStartTheta;
  w.view.waterInput[1][1] = soilref::kHeavyRainMmPerHour;
  double infiltrated = 0.0, excess = 0.0;
  for (int hour = 1; hour <= 3; ++hour) {
    for (int j = 0; j < 6; ++j) {
      w.Step();
      infiltrated += w.view.totalInfiltration[1][1];
      excess += w.view.infiltrationExcess[1][1];
    }
    const double ref = soilref::kHeavyInfiltrated[hour - 1];
    EXPECT_NEAR(infiltrated, ref, 0.03 * ref) << "hour " << hour;
    EXPECT_NEAR(infiltrated + excess, hour * soilref::kHeavyRainMmPerHour, 1e-9);
    for (int32_t k = 1; k <= n; ++k)
      EXPECT_NEAR(theta[k], soilref::kHeavyTheta[hour - 1][k - 1], 0.02) << "hour " << hour << " layer " << k;
  }
  EXPECT_GT(excess, 10.0);
}
