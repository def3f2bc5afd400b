// Tracers moved with the water of one column: amounts are conserved, capped
// by the maximum concentration, limited by the stock of a layer, mixed in the
// saturated zone, and radioactive ones decay by their half-life.
#include <gtest/gtest.h>

#include <cmath>

#include "unsatzone/SoluteTransport.h"

namespace solute_transport_test {

namespace {

// Six layers of 0.2 m; layers 5 and 6 saturated; water moving down with
// interflow, baseflow and exfiltration out of the layers.
struct Column {
  ColumnWork w{0, 6, 2};
  SoluteCell cell;
  double dt = 3600.0;
  Column() {
    for (int32_t k = 0; k <= 6; ++k) {
      w.D[k] = 0.2;
      w.z[k] = 100.0 - 0.2 * k;
      w.thetaS[k] = 0.43;
    }
    const double theta[] = {0.0, 0.20, 0.25, 0.30, 0.35, 0.43, 0.43};
    const double q[] = {-4e-6, -3e-6, -2e-6, -1.5e-6, -1e-6, -5e-7, 0.0};
    for (int32_t k = 1; k <= 6; ++k) {
      w.theta0[k] = theta[k];
      w.thetaN[k] = theta[k] + 0.01;
    }
    for (int32_t k = 0; k <= 6; ++k) w.q[k] = q[k];
    w.I[2] = 5e-7;
    w.Gout[5] = 3e-7;
    w.X[4] = 2e-7;
    w.R[3] = 1e-7;
    cell.groundwaterLayer = 4;
    cell.directFlow = 1e-6;
    cell.interflowSum = 5e-7;
    cell.baseflow = 3e-7;
    cell.riverConc[1] = 2.0;
    for (int32_t k = 0; k <= 6; ++k) {
      w.tracer[1][k] = 1000.0 * (k == 0 ? 0.01 : w.theta0[k] * w.D[k]) * (1.0 + 0.5 * k);
      w.tracer[2][k] = 1.0 + k;
    }
  }
  double Amount() const {
    double s = 0.0;
    for (int32_t k = 0; k <= 6; ++k) s += w.tracer[1][k];
    return s;
  }
};

}  // namespace

TEST(SoluteTransport, AmountsAreConservedAndOutflowsCapped) {
  for (double maxConc : {0.0, 10.0, 1.2}) {
    Column c;
    SoluteTransport t({{}, {false, false, maxConc, 1.0}, {true, false, 0.0, 1.0}}, 6, false);
    const double before = c.Amount();
    t.TransportSolutes(c.w, c.cell, c.dt);
    const double x = 1000.0 * c.dt;
    const double in = c.w.R[3] * 2.0 * x;
    const double out = c.cell.interflowSolute[1] + c.cell.baseflowSolute[1] + c.cell.exfiltrationSolute[1];
    EXPECT_NEAR(c.Amount() + out - in, before, 1e-9 * before) << maxConc;
    EXPECT_GT(c.cell.interflowSolute[1], 0.0);
    if (maxConc > 0.0) {
      EXPECT_LE(c.cell.interflowSolute[1], 5e-7 * maxConc * x * (1.0 + 1e-12));
      EXPECT_LE(c.cell.baseflowSolute[1], 3e-7 * maxConc * x * (1.0 + 1e-12));
    }
  }
}

TEST(SoluteTransport, ALayerGivesAtMostItsStockAtItsOwnConcentration) {
  Column c;
  c.w.theta0[2] = 0.0005;  // too dry to give solute with its own water
  c.w.I[2] = 1e-4;         // far beyond its stock
  SoluteTransport t({{}, {false, false, 0.0, 1.0}}, 6, false);
  const double before = c.Amount();
  t.TransportSolutes(c.w, c.cell, c.dt);
  // what passed through came from layer 1 at its new concentration
  EXPECT_LT(c.w.limit[2], 1e-3);
  const double beyond = c.w.I[2] - c.w.fI[2];
  EXPECT_NEAR(c.cell.interflowSolute[1], beyond * c.dt * c.w.tracer[1][1] / (c.w.thetaN[1] * c.w.D[1]), 1e-9 * before);
}

TEST(SoluteTransport, SaturatedZoneMixesAndRadioactiveTracersHalveInTheirHalfLife) {
  Column c;
  for (int32_t k = 0; k <= 6; ++k) {
    c.w.q[k] = c.w.I[k] = c.w.Gout[k] = c.w.X[k] = c.w.R[k] = 0.0;
    c.w.thetaN[k] = c.w.theta0[k];
  }
  c.cell.directFlow = 0.0;
  const double halfLife = 2.5;            // days
  const double step = 1.0 / 24.0 / 3.0;   // 20-minute sub-steps
  SoluteTransport t({{}, {false, true, 0.0, SoluteTransport::DecayFactor(halfLife, step)}, {true, false, 0.0, 1.0}},
                    6, false);
  c.dt = step * 86400.0;
  t.TransportSolutes(c.w, c.cell, c.dt);
  // the layers from the groundwater layer down share one concentration
  const double conc4 = c.w.tracer[1][4] / (c.w.thetaN[4] * c.w.D[4]);
  for (int32_t k = 5; k <= 6; ++k) EXPECT_NEAR(c.w.tracer[1][k] / (c.w.thetaN[k] * c.w.D[k]), conc4, 1e-12);
  EXPECT_NEAR(c.w.tracer[2][4], c.w.tracer[2][6], 1e-12);
  const double start = c.w.tracer[1][2];
  for (int i = 1; i < 180; ++i) t.TransportSolutes(c.w, c.cell, c.dt);  // 180 sub-steps: 2.5 days
  EXPECT_NEAR(c.w.tracer[1][2] / (start / SoluteTransport::DecayFactor(halfLife, step)), 0.5, 1e-10);
  EXPECT_NEAR(c.w.tracer[2][2], 3.0, 1e-12);  // not radioactive: kept
}

}  // namespace solute_transport_test
