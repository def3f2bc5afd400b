// River exchange, macropores, Green-Ampt infiltration, root uptake and
// groundwater recharge of one column.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "unsatzone/SoilColumnFixture.h"

using soiltest::Column;
using soiltest::kLoam;
using soiltest::MakeSoil;
using soiltest::Uniform;

namespace {

// Six loam layers of 0.5 m below a surface at 100 m, a river 1.2 m deep and
// 4 m wide with leakage 1e-5 1/s in a 100 m cell.
struct RiverColumn : Column {
  RiverExchangeRecord reach;
  explicit RiverColumn(int32_t interaction) : Column(MakeSoil(Uniform(6, 0.5), {kLoam})) {
    settings.groundwaterModel = true;
    settings.surfaceWaterInteraction = interaction;
    cell.riverDepth = 1.2;
    cell.riverWidth = 4.0;
    cell.kolmation = 1e-5;
    cell.riverLink = 3.0;
    cell.river = &reach;
    SetTheta({0.30, 0.30, 0.33, 0.33, 0.43, 0.43});
  }
  void Table(int32_t g, double distance) {
    cell.groundwaterLayer = g;
    cell.groundwaterDistance = distance;
  }
};

double Sum(const double* a, int32_t n) { return std::accumulate(a + 1, a + n + 1, 0.0); }

}  // namespace

TEST(RiverExchange, NothingWithoutInteractionOrRiver) {
  RiverColumn c(0);
  c.w.R[2] = c.w.X[2] = 7.0;
  c.Table(4, -1.6);
  SoilColumn(c.settings).ExchangeSurfaceWater(c.w, c.cell, 600.0);
  EXPECT_EQ(c.w.R[2], 7.0);  // interaction 0: not even reset
  RiverColumn d(2);
  d.w.R[2] = d.w.X[2] = 7.0;
  d.cell.riverWidth = 0.0;
  d.Table(4, -0.5);
  SoilColumn(d.settings).ExchangeSurfaceWater(d.w, d.cell, 600.0);
  EXPECT_EQ(d.w.R[2], 0.0);
  EXPECT_EQ(d.w.X[2], 0.0);
  EXPECT_EQ(d.cell.riverExfiltration, 0.0);
}

TEST(RiverExchange, ExfiltrationBoundedByLeakageAndDrainableWater) {
  const double dt = 600.0;
  // 1e15 (accepted) lets through far more than the column holds: what it gives is still what it gave
  for (double kolmation : {1e-5, 1e-3, 1e15}) {
    RiverColumn c(1);
    c.cell.kolmation = kolmation;
    c.Table(3, -1.1);  // table in layer 3, 0.1 m above the bed at 1.2 m
    SoilColumn(c.settings).ExchangeSurfaceWater(c.w, c.cell, dt);
    const double potential = kolmation * 0.1 * 4.0 / 100.0;
    const double pore = 0.33 - c.w.fieldCap[3];
    const double drainable = 0.1 * pore / dt;  // between table and bed
    EXPECT_NEAR(c.w.X[3], std::min(potential, drainable), 1e-12 * drainable);
    EXPECT_NEAR(c.cell.riverExfiltration, Sum(c.w.X, 6), 1e-18);
    EXPECT_EQ(c.cell.riverInfiltration, 0.0);
    EXPECT_EQ(Sum(c.w.R, 6), 0.0);
  }
  // a table two layers above the bed drains every layer down to the bed
  RiverColumn c(1);
  c.cell.kolmation = 1.0;
  c.cell.riverDepth = 2.2;  // bed in layer 5
  c.Table(3, -1.1);
  SoilColumn(c.settings).ExchangeSurfaceWater(c.w, c.cell, dt);
  const double pore = 0.33 - c.w.fieldCap[3];
  EXPECT_NEAR(c.w.X[3], 0.4 * pore / dt, 1e-16);
  EXPECT_NEAR(c.w.X[4], 0.5 * pore / dt, 1e-16);
  EXPECT_NEAR(c.w.X[5], 0.2 * pore / dt, 1e-16);
}

TEST(RiverExchange, InfiltrationOnlyWithInteraction2AndWithinTheCellsShare) {
  const double dt = 600.0;
  RiverColumn one(1);
  one.reach.flowm3s = 10.0;
  one.reach.speed = 1.0;
  one.cell.riverQuota = 10.0;
  one.Table(5, -2.4);
  SoilColumn(one.settings).ExchangeSurfaceWater(one.w, one.cell, dt);
  EXPECT_EQ(Sum(one.w.R, 6), 0.0);

  for (double quota : {1.0, 1e-4}) {
    RiverColumn c(2);
    c.reach.flowm3s = 10.0;
    c.reach.speed = 1.0;  // water 2.5 m deep in a 4 m wide river
    c.reach.flow_mm[2] = 0.7;
    c.cell.riverQuota = quota;
    c.Table(5, -2.4);  // table below the bed (layer 3), which takes its head
    for (int32_t k = 1; k <= 6; ++k) c.w.H[k] = 100.0 - 2.4;
    SoilColumn(c.settings).ExchangeSurfaceWater(c.w, c.cell, dt);
    const double hw = 10.0 / 1.0 / 4.0;
    const double egw = 100.0 - 2.4;
    const double volume = std::min(quota, (100.0 - 1.2 + hw - egw) * 1e-5 * 4.0 * 100.0);
    const double potential = volume / 1e4;
    EXPECT_NEAR(c.cell.riverInfiltration, Sum(c.w.R, 6), 1e-18);
    EXPECT_LE(c.cell.riverInfiltration, potential * (1.0 + 1e-12));
    // the bed layer fills first, then the layers above it
    const double room3 = (0.43 - 0.33) * 0.5 / dt;
    EXPECT_NEAR(c.w.R[3], std::min(potential, room3), 1e-18);
    EXPECT_EQ(c.w.R[1], 0.0);  // above the river's water surface (depth 1.2 - 2.5 < 0): layer 1 stays dry
    EXPECT_EQ(c.cell.riverConc[2], 0.7);
  }
}

TEST(Macropores, ThresholdCapacityAndDeepestLayerFirst) {
  SoilTableEntry soil = MakeSoil(Uniform(4, 0.2), {kLoam});
  soil.PMacroThresh = 1e-6;
  soil.MacroCapacity = 5e-6;
  soil.CapacityRedu = 0.5;
  soil.MacroDepth = 0.5;  // layers 1 and 2 (middles 0.1, 0.3)
  Column c(soil);
  SoilColumn col(c.settings);
  const double x = 3600.0 * 1000.0;
  c.SetTheta({0.30, 0.30, 0.30, 0.30});
  double B = 1e-6;
  EXPECT_EQ(col.MacroporeInfiltration(c.w, c.cell, B, x), 0.0);  // at the threshold: nothing
  EXPECT_EQ(c.cell.macroLayers, 2);
  EXPECT_DOUBLE_EQ(c.cell.macroCapacity[2], 5e-6 * std::pow(0.5, 0.3));

  B = 1e-5;  // the capacity 5e-6 is available
  const double moved = col.MacroporeInfiltration(c.w, c.cell, B, x);
  const double cap2 = 5e-6 * std::pow(0.5, 0.3);
  EXPECT_NEAR(c.w.M[2], cap2, 1e-20);  // the deeper layer takes its capacity first
  EXPECT_NEAR(c.w.M[1], 5e-6 - cap2, 1e-20);
  EXPECT_NEAR(moved, 5e-6 * x, 1e-9);
  EXPECT_NEAR(B, 5e-6, 1e-20);
  EXPECT_NEAR(c.w.thetaN[2], 0.30 + cap2 * x / 200.0, 1e-12);
  // a full layer takes no more than its free space
  c.SetTheta({0.30, 0.429, 0.30, 0.30});
  c.w.M[1] = c.w.M[2] = 0.0;
  B = 5e-6;
  col.MacroporeInfiltration(c.w, c.cell, B, x);
  EXPECT_DOUBLE_EQ(c.w.thetaN[2], 0.43);
  EXPECT_NEAR(c.w.M[2], 0.001 * 0.2 * 1000.0 / x, 1e-20);
}

TEST(GreenAmpt, InfiltrationAfterPondingAndStorageLimit) {
  SoilTableEntry soil = MakeSoil(Uniform(4, 0.25), {kLoam});
  soil.suction = 0.1;
  Column c(soil);
  SoilColumn col(c.settings);
  c.SetTheta({0.20, 0.20, 0.20, 0.43});
  const double x = 3600.0 * 1000.0;
  const double kc = x * kLoam.ksat;  // 10.4 mm per step
  GreenAmptCell g;
  g.groundwaterDistance = -0.5;
  double input = 30.0;
  const double excess = col.GreenAmptInfiltration(c.w, c.cell, g, x, input);
  const double s = 0.20 / 0.43;
  const double delta = (1.0 - s) * 0.43 * 0.1;
  const double tp = delta / 30.0 / (30.0 / kc - 1.0);
  const double B = (1.0 - tp) * kc;
  const double F = B / 2.0 + std::sqrt((tp * 30.0) * (tp * 30.0) + (2.0 * delta + tp * 30.0) * B + B * B / 4.0);
  EXPECT_DOUBLE_EQ(g.wettingDepth, 0.5);
  EXPECT_NEAR(input, F, 1e-12);
  EXPECT_NEAR(excess, 30.0 - F, 1e-12);
  EXPECT_EQ(g.saturationMarker, 1.0);
  // below the conductivity only the storable water limits
  GreenAmptCell h;
  h.groundwaterDistance = -0.5;
  input = 5.0;
  EXPECT_EQ(col.GreenAmptInfiltration(c.w, c.cell, h, x, input), 0.0);
  EXPECT_EQ(input, 5.0);
  EXPECT_EQ(h.saturationMarker, 0.0);
}

TEST(RootUptake, WeightsAndTheirShiftUnderStress) {
  Column c(MakeSoil(Uniform(5, 0.2), {kLoam}));
  SoilColumn col(c.settings);
  const double dt = 3600.0;
  c.SetTheta({0.30, 0.30, 0.30, 0.30, 0.43});
  c.cell.groundwaterLayer = 5;
  SoilColumn::RootInput in;
  in.hReduDry = 10.0;
  in.tReduWet = 0.95;
  in.limitReduWet = 0.5;
  in.cover = 0.8;
  in.transpiration = 1e-7;
  double rd = 0.6;
  const int32_t nr = col.DistributeRootUptake(c.w, c.cell, in, rd, dt);
  EXPECT_EQ(nr, 4);  // the walk ends with the first layer below the root zone
  EXPECT_NEAR(c.w.rootWeight[4], 0.0, 1e-20);
  // RootDist 0: weights fall linearly to 0 at the root depth (middles 0.1, 0.3, 0.5)
  const double raw[] = {0.0, (1 - 0.1 / 0.6) / 3, (1 - 0.3 / 0.6) / 3, (1 - 0.5 / 0.6) / 3};
  const double total = raw[1] + raw[2] + raw[3];
  for (int32_t k = 1; k <= 3; ++k) EXPECT_NEAR(c.w.rootWeight[k], raw[k] / total, 1e-12);
  EXPECT_NEAR(Sum(c.w.U, 5), 0.8e-7, 1e-20);
  EXPECT_NEAR(c.w.Usum[2], c.w.U[2], 0.0);

  // a root depth smaller than the first layer is raised to it
  rd = 0.05;
  col.DistributeRootUptake(c.w, c.cell, in, rd, dt);
  EXPECT_EQ(rd, 0.2);
  EXPECT_NEAR(c.w.U[1], 0.8e-7, 1e-20);

  // a dry layer passes its loss on, at most twice the next weight; what
  // cannot move becomes evaporation demand
  Column d(MakeSoil(Uniform(5, 0.2), {kLoam}));
  d.SetTheta({0.30, kLoam.thetaRes, 0.30, 0.30, 0.43});
  d.cell.groundwaterLayer = 5;
  rd = 0.6;
  SoilColumn dc(d.settings);
  dc.DistributeRootUptake(d.w, d.cell, in, rd, dt);
  const double w1 = raw[1] / total, w2 = raw[2] / total, w3 = raw[3] / total;
  ASSERT_GT(w2, 2.0 * w3);
  EXPECT_NEAR(d.w.U[1], w1 * 0.8e-7, 1e-20);
  EXPECT_EQ(d.w.U[2], 0.0);
  EXPECT_NEAR(d.w.U[3], 3.0 * w3 * 0.8e-7, 1e-20);
  const double a = (0.43 - 0.30) / 0.43;
  EXPECT_NEAR(d.w.E[1], (1.0 - a * a) * (w2 - 2.0 * w3) * 0.8e-7, 1e-20);
}

TEST(RootUptake, EvaporationFromTheTopByAirContent) {
  Column c(MakeSoil(Uniform(4, 0.05), {kLoam}));
  SoilColumn col(c.settings);
  const double dt = 3600.0;
  c.cell.groundwaterLayer = 4;
  SoilColumn::RootInput in;
  in.evaporation = 1e-7;
  in.tReduWet = 1.0;
  in.limitReduWet = 1.0;
  double rd = 0.1;
  c.SetTheta({0.43, 0.2, 0.2, 0.2});  // saturated top: the full demand
  col.DistributeRootUptake(c.w, c.cell, in, rd, dt);
  EXPECT_DOUBLE_EQ(c.w.E[1], 1e-7);
  EXPECT_EQ(c.w.E[2], 0.0);
  c.SetTheta({0.215, 0.2, 0.2, 0.2});  // half air: three quarters, the rest from layer 2 (EvapMaxDepth 0.1)
  c.w.Usum[0] = 0.0;
  col.DistributeRootUptake(c.w, c.cell, in, rd, dt);
  EXPECT_NEAR(c.w.E[1], 0.75e-7, 1e-20);
  const double a2 = (0.43 - 0.2) / 0.43;
  EXPECT_NEAR(c.w.E[2], (1 - a2 * a2) * 0.25e-7, 1e-20);
  EXPECT_EQ(c.w.E[3], 0.0);
  EXPECT_NEAR(c.w.Usum[0], c.w.E[1] + c.w.E[2], 1e-22);
}

TEST(Recharge, TableMovementAndFluxPart) {
  Column c(MakeSoil(Uniform(4, 0.5), {kLoam}));
  SoilColumn col(c.settings);
  const double dt = 600.0, x = 1000.0 * dt;
  c.SetTheta({0.3, 0.3, 0.35, 0.43});
  SoilColumn::RechargeInput in;
  in.gOld = in.gNew = 3;
  in.egwOld = in.egwNew = c.w.z[3] + 0.2;
  in.baseflow = 2e-8;
  EXPECT_DOUBLE_EQ(col.ComputeRecharge(c.w, c.cell, in, dt, x), 2e-8 * x);  // a table at rest
  // a falling table inside layer 3: the drained part of the layer
  c.w.thetaN[3] = 0.34;
  in.egwNew = in.egwOld - 0.1;
  const double thetaU = (0.5 * 0.34 - (in.egwNew - c.w.z[3]) * 0.43) / (c.w.z[2] - in.egwNew);
  EXPECT_NEAR(col.ComputeRecharge(c.w, c.cell, in, dt, x), 2e-8 * x + (0.43 - thetaU) * (-0.1) * 1000.0, 1e-12);
  // a table fallen into layer 4 and one risen into layer 2
  in.gNew = 4;
  in.egwNew = c.w.z[4] + 0.3;
  in.baseflow = 0.0;
  const double fallen = (c.w.z[3] - in.egwOld) * (0.43 - 0.34) * 1000.0 + (0.43 - 0.43) * 500.0;
  EXPECT_NEAR(col.ComputeRecharge(c.w, c.cell, in, dt, x), fallen, 1e-12);
  in.gNew = 2;
  in.egwNew = c.w.z[2] + 0.1;
  const double risen = (0.34 - 0.35) * 500.0 + (0.43 - 0.3) * 0.1 * 1000.0;
  EXPECT_NEAR(col.ComputeRecharge(c.w, c.cell, in, dt, x), risen, 1e-12);
}
