// Heads, fluxes, the saturation limiter, excess redistribution, the relaxed
// update of one column.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "unsatzone/SoilColumnFixture.h"

using soiltest::Column;
using soiltest::kLoam;
using soiltest::kSand;
using soiltest::MakeSoil;
using soiltest::Uniform;

namespace {

// A column whose layers above the groundwater layer g hold the water of
// hydrostatic equilibrium with a table at elevation egw (heads all egw).
void Equilibrium(Column& c, int32_t g, double egw) {
  for (int32_t k = 1; k <= c.N(); ++k) {
    const double psi = c.MidElevation(k) - egw;
    const double theta = psi > 0.0 ? c.Soil().GetWaterContentFromSuction(k, psi) : c.Soil().theta_sat[k];
    c.w.thetaN[k] = c.w.theta0[k] = c.w.thetaStar[k] = theta;
  }
  c.cell.groundwaterLayer = g;
  c.cell.groundwaterDistance = egw - c.w.z[0];
}

}  // namespace

TEST(SoilColumnHeads, EquilibriumProfileHasOneHeadAndTheTableRules) {
  Column c(MakeSoil(Uniform(8, 0.25), {kLoam}));
  const SoilColumn col(c.settings);
  const double egw = c.w.z[5] + 0.1;  // inside layer 5
  Equilibrium(c, 5, egw);
  c.w.H[8] = -1.0;  // layer N keeps what the solver gave it
  col.PrepareIteration(c.w, c.cell);
  col.ComputeHeads(c.w, c.cell, 0, 1);
  for (int32_t k = 1; k <= 4; ++k) EXPECT_NEAR(c.w.H[k], egw, 1e-12) << "layer " << k;
  EXPECT_EQ(c.w.H[5], egw);                    // the groundwater layer holds the table
  EXPECT_EQ(c.w.H[6], egw);                    // below it: hydrostatic
  EXPECT_EQ(c.w.H[7], egw);
  EXPECT_EQ(c.w.H[8], -1.0);
  // the suction of the step is the mean of start and iterate
  c.w.thetaStar[2] = c.Soil().theta_sat[2];
  col.ComputeHeads(c.w, c.cell, 1, 1);
  EXPECT_NEAR(c.w.H[2], c.MidElevation(2) - 0.5 * c.w.psi0[2], 1e-12);
}

TEST(SoilColumnHeads, TableOnTheLowerBoundaryAndWithoutIce) {
  Column c(MakeSoil(Uniform(5, 0.2), {kLoam}));
  const SoilColumn col(c.settings);
  Equilibrium(c, 3, c.w.z[3]);
  col.PrepareIteration(c.w, c.cell);
  col.ComputeHeads(c.w, c.cell, 0, 1);
  EXPECT_EQ(c.w.H[3], c.w.z[3]);
  // a column with every unfrozen share 1 has the heads of one without ice
  std::vector<double> plain(c.w.H - 1, c.w.H + 6);
  c.w.heat = true;
  for (int32_t k = 0; k <= 5; ++k) c.w.f[k] = 1.0;
  col.PrepareIteration(c.w, c.cell);
  col.ComputeHeads(c.w, c.cell, 0, 1);
  for (int32_t k = 1; k <= 4; ++k) EXPECT_EQ(c.w.H[k], plain[static_cast<size_t>(k + 1)]);
}

TEST(SoilColumnFluxes, EquilibriumGivesNoFluxAndFallingHeadsDrainDownward) {
  Column c(MakeSoil(Uniform(8, 0.25), {kLoam}));
  SoilColumn col(c.settings);
  Equilibrium(c, 6, c.w.z[6] + 0.05);
  col.BuildConductivity(c.w, c.cell);
  c.w.H[8] = c.w.z[6] + 0.05;  // the solver's head of layer N
  col.PrepareIteration(c.w, c.cell);
  col.ComputeHeads(c.w, c.cell, 0, 1);
  col.ComputeFluxes(c.w, c.cell, 1, 0.0, 3600.0);
  for (int32_t k = 0; k <= 7; ++k) EXPECT_NEAR(c.w.q[k], 0.0, 1e-20) << k;
  // a wetter top layer sends water down
  c.w.thetaStar[1] = c.w.theta0[1] = 0.42;
  col.PrepareIteration(c.w, c.cell);
  col.ComputeHeads(c.w, c.cell, 0, 1);
  col.ComputeFluxes(c.w, c.cell, 1, 0.0, 3600.0);
  EXPECT_LT(c.w.q[1], 0.0);
}

// Boundary conductivity between a wet layer 3 and a dry layer 4: the upper
// layer's saturated value below the groundwater layer, the harmonic mean of
// the limited conductivities at and next to it, the larger of the two above.
// The iteration keeps a layer's look-ups while its iterate stands still; a
// new sub-step (other start contents and ice) with the same iterates must
// look them up again: the same heads, fluxes and interflows as a column that
// never saw the sub-step before.
TEST(SoilColumnFluxes, ANewSubstepLooksUpAgainWhatTheLastOneKept) {
  const std::vector<double> star = {0.42, 0.38, 0.36, 0.35, 0.37, 0.43};
  const auto setUp = [&](Column& c, double start, double unfrozen) {
    c.SetTheta(star);
    for (int32_t k = 1; k <= 6; ++k) {
      c.w.theta0[k] = star[static_cast<size_t>(k - 1)] - start * k;
      c.w.f[k] = unfrozen;
    }
    c.w.heat = true;
    c.cell.groundwaterLayer = 6;
    c.cell.groundwaterDistance = c.w.z[6] + 0.05 - c.w.z[0];
    c.w.H[6] = c.w.z[6] + 0.05;
  };
  const auto iterate = [](const SoilColumn& col, Column& c) {
    col.BuildConductivity(c.w, c.cell);
    col.PrepareIteration(c.w, c.cell);
    for (int32_t it = 0; it < 2; ++it) {
      col.ComputeHeads(c.w, c.cell, it, 1);
      col.ComputeFluxes(c.w, c.cell, 1, 0.0, 3600.0);
    }
  };
  Column used(MakeSoil(Uniform(6, 0.2), {kLoam, kSand}));
  Column fresh(MakeSoil(Uniform(6, 0.2), {kLoam, kSand}));
  const SoilColumn col(used.settings);
  setUp(used, 0.01, 1.0);
  iterate(col, used);
  setUp(used, -0.005, 0.6);
  iterate(col, used);
  setUp(fresh, -0.005, 0.6);
  iterate(col, fresh);
  for (int32_t k = 1; k <= 5; ++k) {
    EXPECT_EQ(used.w.H[k], fresh.w.H[k]) << k;
    EXPECT_EQ(used.w.q[k], fresh.w.q[k]) << k;
    EXPECT_EQ(used.w.I[k], fresh.w.I[k]) << k;
  }
}

TEST(SoilColumnFluxes, BoundaryConductivityLimiterAndMeans) {
  enum Kind { kUpperKsat, kHarmonic, kLarger };
  struct Case {
    int32_t g;
    Kind kind;
  };
  for (const Case& t : {Case{2, kUpperKsat}, Case{3, kHarmonic}, Case{4, kHarmonic}, Case{5, kLarger}}) {
    Column c(MakeSoil(Uniform(6, 0.2), {kLoam}));
    c.entries[1].maxratio = 10.0;
    SoilColumn col(c.settings);
    c.SetTheta({0.40, 0.40, 0.40, 0.10, 0.40, 0.40});
    c.cell.groundwaterLayer = t.g;
    c.cell.groundwaterDistance = c.w.z[t.g] - c.w.z[0];
    col.BuildConductivity(c.w, c.cell);
    col.PrepareIteration(c.w, c.cell);
    for (int32_t k = 1; k <= 6; ++k) c.w.H[k] = 100.0 - k;  // unit gradient
    col.ComputeFluxes(c.w, c.cell, 6, 0.0, 60.0);
    const double kr = c.Soil().GetRelativeConductivity(3, 0.40, 1.0);
    const double kr1 = c.Soil().GetRelativeConductivity(4, 0.10, 1.0);
    ASSERT_GT(kr, 10.0 * kr1);
    const double ks = kLoam.ksat;
    const double kk = kr * ks;
    const double kk1 = kr / 10.0 * ks;  // brought to the largest ratio
    double K = ks;
    if (t.kind == kHarmonic) K = kk * kk1 * 0.4 / (kk1 * 0.2 + kk * 0.2);
    if (t.kind == kLarger) K = kk;
    EXPECT_NEAR(c.w.q[3], -K / 0.2, 1e-20) << "g " << t.g;
  }
}

TEST(SoilColumnFluxes, InterflowNeedsWaterAboveFieldCapacityAndFallingConductivity) {
  Column c(MakeSoil(Uniform(4, 0.2), {kSand, kSand, kLoam, kLoam}));
  SoilColumn col(c.settings);
  c.cell.drainageDensity = 2.0;
  c.cell.slope = 0.5;
  c.cell.groundwaterLayer = 4;
  c.cell.groundwaterDistance = c.w.z[4] - c.w.z[0];
  c.SetTheta({0.40, 0.40, 0.40, 0.43});
  col.BuildConductivity(c.w, c.cell);
  col.PrepareIteration(c.w, c.cell);
  col.ComputeHeads(c.w, c.cell, 0, 1);
  col.ComputeFluxes(c.w, c.cell, 1, 0.0, 60.0);
  EXPECT_EQ(c.w.I[1], 0.0);  // sand over sand: no fall of conductivity
  const double kr = c.Soil().GetRelativeConductivity(2, 0.40, 1.0);
  EXPECT_DOUBLE_EQ(c.w.I[2], std::min(kr * kSand.ksat * 0.2 * 2.0 * 0.5, (0.40 - c.w.fieldCap[2]) * 0.2 / 60.0));
  EXPECT_EQ(c.w.I[3], 0.0);  // loam over loam
  // at field capacity nothing drains, also not through drains
  c.cell.drainageLevel = 2;
  c.cell.drainSpacing = 10.0;
  c.SetTheta({0.40, c.w.fieldCap[2], 0.40, 0.43});
  col.PrepareIteration(c.w, c.cell);
  col.ComputeHeads(c.w, c.cell, 0, 1);
  col.ComputeFluxes(c.w, c.cell, 1, 0.0, 60.0);
  EXPECT_EQ(c.w.I[2], 0.0);
  EXPECT_EQ(c.cell.drainageFlux, 0.0);
}

TEST(SoilColumnFluxes, PermafrostHoldsTheInputBackInsteadOfLiftingWater) {
  Column c(MakeSoil(Uniform(4, 0.2), {kLoam}));
  SoilColumn col(c.settings);
  c.SetTheta({0.30, 0.30, 0.30, 0.43});
  c.cell.groundwaterLayer = 4;
  c.cell.groundwaterDistance = c.w.z[3] - c.w.z[0];
  c.cell.thawDepth = 0.1;  // layer 1 reaches below it
  col.BuildConductivity(c.w, c.cell);
  for (int32_t k = 1; k <= 4; ++k) EXPECT_EQ(c.w.Ks[k], 1e-9);
  col.PrepareIteration(c.w, c.cell);
  col.ComputeHeads(c.w, c.cell, 0, 1);
  col.ComputeFluxes(c.w, c.cell, 1, 1e-5, 60.0);
  EXPECT_EQ(c.w.q[0], -1e-9);  // downward, at most the reduced conductivity
  c.cell.thawDepth = 0.5;
  col.BuildConductivity(c.w, c.cell);
  col.PrepareIteration(c.w, c.cell);
  col.ComputeFluxes(c.w, c.cell, 1, 1e-5, 60.0);
  EXPECT_EQ(c.w.q[0], -1e-5);
  EXPECT_EQ(c.w.Ks[2], kLoam.ksat);
  EXPECT_EQ(c.w.Ks[3], 1e-9);
}

TEST(SoilColumnLimiter, NoRoomStopsTheRiseAndReversalsAreBisected) {
  Column c(MakeSoil(Uniform(4, 0.2), {kLoam}));
  SoilColumn col(c.settings);
  const double dt = 3600.0;
  // inflow from above already overfills layer 1: nothing may rise into it
  c.SetTheta({0.40, 0.43, 0.43, 0.43});
  c.w.q[0] = -1e-4;
  c.w.q[1] = 1e-6;
  for (int32_t k = 1; k <= 4; ++k) c.w.H[k] = c.MidElevation(k);
  c.w.H[2] = c.w.H[1] + 0.5;
  col.PrepareIteration(c.w, c.cell);
  EXPECT_EQ(col.LimitToSaturation(c.w, c.cell, 1, dt), 0.0);

  // a downward flux so large that the lower layer would end with the higher
  // head: scaled until the two heads agree within 1 mm
  c.SetTheta({0.30, 0.20, 0.43, 0.43});
  c.w.q[0] = 0.0;
  c.w.I[1] = 0.0;
  c.w.q[2] = 0.0;
  c.w.H[1] = c.MidElevation(1) - c.Soil().GetSuctionFromWaterContent(1, 0.30);
  c.w.H[2] = c.MidElevation(2) - c.Soil().GetSuctionFromWaterContent(2, 0.20);
  ASSERT_GT(c.w.H[1], c.w.H[2]);
  c.w.q[1] = -0.25 * 0.2 / dt;  // would move 0.25 of layer 1 into layer 2
  const int32_t before = c.w.bisections;
  col.PrepareIteration(c.w, c.cell);
  const double q = col.LimitToSaturation(c.w, c.cell, 1, dt);
  EXPECT_EQ(c.w.bisections, before + 1);
  EXPECT_LT(q, 0.0);
  EXPECT_GT(q, c.w.q[1]);
  const double a1 = 0.30 + q * dt / 0.2;
  const double a2 = 0.20 - q * dt / 0.2;
  const double h1 = c.MidElevation(1) - c.Soil().GetSuctionFromWaterContent(1, a1);
  const double h2 = c.MidElevation(2) - c.Soil().GetSuctionFromWaterContent(2, a2);
  EXPECT_LE(std::fabs(h1 - h2), 0.001);
}

namespace {

// The limiter's search written out step by step as the model describes it,
// every head from a fresh table look-up: what the solver's shortcuts must
// reproduce bit for bit.
double PlainLimit(const SoilColumn& col, ColumnWork& w, const ColumnCell& c, int32_t k, double dt) {
  const double dk = w.z[k - 1] - w.z[k], dk1 = w.z[k] - w.z[k + 1];
  const double upper = w.H[k], lower = w.H[k + 1];
  // new contents of the two layers for a flux Q and interflow I of layer k
  const auto content = [&](double Q, double I) { return w.theta0[k] + (Q - I - w.q[k - 1]) * dt / dk; };
  const auto contentBelow = [&](double Q) { return w.theta0[k + 1] + (w.q[k + 1] - w.I[k + 1] - Q) * dt / dk1; };
  double hk = 0.0, hk1 = 0.0;
  const auto heads = [&](double Q, double I) {
    hk = 0.5 * (w.z[k - 1] + w.z[k]) - col.Suction(c, k, col.IceFactor(w, k) * content(Q, I));
    hk1 = 0.5 * (w.z[k] + w.z[k + 1]) - col.Suction(c, k + 1, col.IceFactor(w, k + 1) * contentBelow(Q));
    return (upper > lower && hk1 > hk + 0.001) || (upper < lower && hk1 < hk - 0.001);
  };
  double qHat = w.q[k];
  if (content(qHat, w.I[k]) > w.thetaS[k] && qHat > 0.0) {
    const double r = std::fabs((w.thetaS[k] - w.theta0[k]) * dk / dt) / qHat;
    qHat = r < 1.0 ? r * qHat : 0.0;
  }
  if (!heads(qHat, w.I[k])) return qHat;
  const double iHat = w.I[k];
  double p = 0.5, dir = -1.0, Q = qHat;
  bool flag = true;
  for (int32_t step = 0; step < 51; ++step) {
    w.I[k] += p * dir * iHat;
    Q += p * dir * qHat;
    if (heads(Q, w.I[k])) {
      if (!flag) dir = -dir;
      flag = true;
    } else {
      if (std::fabs(hk1 - hk) <= 0.001) break;
      if (flag) dir = -dir;
      flag = false;
    }
    p *= 0.5;
  }
  return Q;
}

}  // namespace

// Random pairs of layers, dry to saturated, with fluxes either way, interflow
// and ice: the limiter gives the flux and interflow of the plain search, to
// the last bit, whether its search ends early, runs all its steps or is
// passed through.
TEST(SoilColumnLimiter, GivesThePlainSearchResultToTheLastBit) {
  for (const bool ice : {false, true}) {
    Column plain(MakeSoil({0.1, 0.2, 0.3, 0.5}, {kSand, kLoam, soiltest::kClay, kLoam}));
    Column fast(MakeSoil({0.1, 0.2, 0.3, 0.5}, {kSand, kLoam, soiltest::kClay, kLoam}));
    plain.settings.iceEffectSoil = 0.8;
    const SoilColumn use(plain.settings);
    for (Column* c : {&plain, &fast}) {
      c->w.heat = ice;
      for (int32_t j = 1; j <= 4; ++j) c->w.f[j] = 0.4 + 0.15 * j;  // more ice higher up
    }
    std::mt19937_64 random(20261212);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int32_t searched = 0, saturatedPairs = 0;
    for (int32_t n = 0; n < 20000; ++n) {
      const int32_t k = 1 + static_cast<int32_t>(random() % 3);
      std::vector<double> theta(4);
      for (int32_t j = 0; j < 4; ++j) {
        const double tr = plain.w.thetaMin[j + 1], ts = plain.w.thetaS[j + 1];
        // a third of the layers saturated
        theta[static_cast<size_t>(j)] = unit(random) < 0.33 ? ts : tr + (ts - tr) * unit(random);
      }
      const size_t i = static_cast<size_t>(k);
      if (theta[i - 1] == plain.w.thetaS[k] && theta[i] == plain.w.thetaS[k + 1]) ++saturatedPairs;
      const double dt = unit(random) < 0.5 ? 3600.0 : 86400.0;
      const double scaleQ = std::pow(10.0, -8.0 + 4.0 * unit(random));
      // now and then a flux so small that halving it loses bits
      const double qk = (unit(random) - 0.5) * scaleQ * (n % 499 == 0 ? 1e-292 : 1.0);
      const double qAbove = (unit(random) - 0.7) * 1e-6, qBelow = (unit(random) - 0.5) * 1e-7;
      const double ik = unit(random) < 0.5 ? 0.0 : unit(random) * 1e-6;
      const double ik1 = unit(random) < 0.5 ? 0.0 : unit(random) * 1e-7;
      const double dh = (unit(random) - 0.5) * 2.0;
      for (Column* c : {&plain, &fast}) {
        c->SetTheta(theta);
        c->w.q[k - 1] = qAbove;
        c->w.q[k] = qk;
        c->w.q[k + 1] = qBelow;
        c->w.I[k] = ik;
        c->w.I[k + 1] = ik1;
        c->w.H[k] = c->MidElevation(k);
        c->w.H[k + 1] = c->MidElevation(k) + dh;
      }
      const int32_t before = fast.w.bisections;
      const double expected = PlainLimit(use, plain.w, plain.cell, k, dt);
      use.PrepareIteration(fast.w, fast.cell);
      const double got = use.LimitToSaturation(fast.w, fast.cell, k, dt);
      searched += fast.w.bisections - before;
      ASSERT_EQ(got, expected) << "case " << n << " boundary " << k;
      ASSERT_EQ(fast.w.I[k], plain.w.I[k]) << "case " << n << " boundary " << k;
    }
    EXPECT_GT(searched, 2000);
    EXPECT_GT(saturatedPairs, 1000);
  }
}

TEST(SoilColumnExcess, SurplusLeavesThroughTheTopAndRiverInfiltrationIsCutFirst) {
  Column c(MakeSoil(Uniform(4, 0.2), {kLoam}));
  c.settings.groundwaterModel = true;
  c.settings.surfaceWaterInteraction = 2;
  SoilColumn col(c.settings);
  const double dt = 600.0;
  c.SetTheta({0.30, 0.42, 0.30, 0.30});
  c.cell.groundwaterLayer = 4;
  c.w.q[1] = -3e-5;  // 0.09 into layer 2: 0.08 too much
  c.w.q[2] = 0.0;
  col.RedistributeExcess(c.w, c.cell, 10, 1, dt);
  EXPECT_NEAR(c.w.q[1], -0.01 * 0.2 / dt, 1e-18);  // only the room of layer 2 enters
  EXPECT_NEAR(c.w.thetaR[2], 0.43, 1e-12);
  EXPECT_NEAR(c.w.thetaR[1], 0.29, 1e-12);
  // river water entering an overfull layer is cut before anything else
  c.SetTheta({0.30, 0.42, 0.30, 0.30});
  c.w.q[1] = 0.0;
  c.w.R[2] = 1e-5;
  c.cell.riverInfiltration = 1e-5;
  col.RedistributeExcess(c.w, c.cell, 10, 1, dt);
  EXPECT_NEAR(c.w.R[2], 0.01 * 0.2 / dt, 1e-15);
  EXPECT_NEAR(c.cell.riverInfiltration, c.w.R[2], 1e-18);
  EXPECT_EQ(c.w.q[1], 0.0);
}

TEST(SoilColumnExcess, DeficitStopsDrainageThenInterflowThenExfiltration) {
  Column c(MakeSoil(Uniform(3, 0.2), {kLoam}));
  c.settings.groundwaterModel = true;
  c.settings.surfaceWaterInteraction = 1;
  SoilColumn col(c.settings);
  const double dt = 600.0;
  const double room = (0.10 - kLoam.thetaRes) * 0.2 / dt;  // what layer 1 may lose
  struct Case {
    double q1, I1, X1;          // flux out of the bottom, interflow, exfiltration of layer 1
    double q1After, IAfter, XAfter;
  };
  const Case cases[] = {
      {-2.0 * room, 0.0, 0.0, -room, 0.0, 0.0},          // less leaves downward
      {-room, 2.0 * room, 0.0, 0.0, room, 0.0},          // drainage stops, interflow shrinks
      {-room, 0.0, 2.0 * room, 0.0, 0.0, room},          // no interflow: exfiltration shrinks
      // interflow covers part: the rest is drawn up from below, exfiltration stays
      {-room, 0.5 * room, 2.0 * room, room, 0.0, 2.0 * room},
  };
  for (const Case& t : cases) {
    c.SetTheta({0.10, 0.30, 0.30});
    c.cell.groundwaterLayer = 3;
    c.w.q[0] = 0.0;
    c.w.q[1] = t.q1;
    c.w.q[2] = 0.0;
    c.w.I[1] = t.I1;
    c.w.X[1] = t.X1;
    c.cell.riverExfiltration = t.X1;
    col.RedistributeExcess(c.w, c.cell, 10, 1, dt);
    EXPECT_NEAR(c.w.q[1], t.q1After, 1e-18);
    EXPECT_NEAR(c.w.I[1], t.IAfter, 1e-18);
    EXPECT_NEAR(c.w.X[1], t.XAfter, 1e-18);
    EXPECT_NEAR(c.cell.riverExfiltration, t.XAfter, 1e-18);
    EXPECT_NEAR(c.w.thetaR[1], kLoam.thetaRes, 1e-12);
  }
  // frozen water raises the floor toward the start content
  c.w.heat = true;
  c.settings.iceEffectSoil = 0.5;
  SoilColumn frozen(c.settings);
  c.SetTheta({0.20, 0.30, 0.30});
  c.w.f[1] = 0.0;
  c.w.q[1] = -1.0;
  c.w.I[1] = c.w.X[1] = 0.0;
  frozen.RedistributeExcess(c.w, c.cell, 10, 1, dt);
  EXPECT_NEAR(c.w.thetaR[1], kLoam.thetaRes + 0.5 * (0.20 - kLoam.thetaRes), 1e-12);
}

TEST(SoilColumnUpdate, ClampsAndRelaxesEverMoreSlowly) {
  Column c(MakeSoil(Uniform(3, 0.2), {kLoam}));
  SoilColumn col(c.settings);
  const double dt = 600.0;
  c.SetTheta({0.30, 0.30, 0.30});
  c.cell.groundwaterLayer = 3;
  c.w.q[0] = 1.0;  // would empty layer 1 far below 0
  double err = col.UpdateWaterContent(c.w, c.cell, 1, 1, dt);
  EXPECT_EQ(c.w.thetaN[1], 0.0);
  EXPECT_EQ(c.w.clampCount, 1);
  EXPECT_DOUBLE_EQ(err, 0.30);
  EXPECT_DOUBLE_EQ(c.w.thetaStar[1], 0.15);  // mean of new and previous
  c.w.q[0] = -0.01 * 0.2 / dt;  // the layer gains 0.01
  c.w.thetaN[1] = 0.5;
  c.w.thetaStar[1] = 0.2;
  col.UpdateWaterContent(c.w, c.cell, 6, 1, dt);
  EXPECT_DOUBLE_EQ(c.w.thetaN[1], 0.31);
  EXPECT_DOUBLE_EQ(c.w.thetaStar[1], (3.0 * 0.2 + 0.31) / 4.0);
  EXPECT_EQ(c.w.relaxationCount, 3);
}

// Random columns with fluxes that over- and underfill layers, river water
// and exfiltration: the update after the redistribution gives the contents
// and iterates of an update that adds every layer's water again, to the bit,
// whether the redistribution settled (its last pass changed nothing) or ran
// out of passes.
TEST(SoilColumnUpdate, SettledContentsAreTheSumsAddedAgain) {
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int32_t settled = 0, unsettled = 0;
  for (int32_t n = 0; n < 2000; ++n) {
    Column reused(MakeSoil(Uniform(6, 0.2), {kLoam, kSand}));
    Column added(MakeSoil(Uniform(6, 0.2), {kLoam, kSand}));
    reused.settings.groundwaterModel = added.settings.groundwaterModel = true;
    reused.settings.surfaceWaterInteraction = added.settings.surfaceWaterInteraction = 2;
    const SoilColumn col(reused.settings);
    const double dt = 600.0;
    const int32_t passes = n % 7 == 0 ? 1 : 10;
    const int32_t iteration = 1 + static_cast<int32_t>(random() % 6);
    std::vector<double> theta(6), q(7), I(6), X(6), R(6), star(6);
    for (int32_t k = 0; k < 6; ++k) {
      const double tr = reused.w.thetaMin[k + 1], ts = reused.w.thetaS[k + 1];
      theta[k] = tr + (ts - tr) * unit(random);
      star[k] = tr + (ts - tr) * unit(random);
      I[k] = unit(random) < 0.5 ? 0.0 : unit(random) * 1e-5;
      X[k] = unit(random) < 0.7 ? 0.0 : unit(random) * 1e-5;
      R[k] = unit(random) < 0.7 ? 0.0 : unit(random) * 1e-5;
    }
    for (double& v : q) v = (unit(random) - 0.5) * 2e-4;
    for (Column* c : {&reused, &added}) {
      c->SetTheta(theta);
      c->cell.groundwaterLayer = 6;
      for (int32_t k = 1; k <= 6; ++k) {
        c->w.thetaStar[k] = star[k - 1];
        c->w.I[k] = I[k - 1];
        c->w.X[k] = X[k - 1];
        c->w.R[k] = R[k - 1];
      }
      for (int32_t k = 0; k <= 6; ++k) c->w.q[k] = q[k];
      col.RedistributeExcess(c->w, c->cell, passes, 1, dt);
    }
    (reused.w.settledTo > 0 ? settled : unsettled) += 1;
    added.w.settledTo = INT32_MIN;
    const double errReused = col.UpdateWaterContent(reused.w, reused.cell, iteration, 1, dt);
    const double errAdded = col.UpdateWaterContent(added.w, added.cell, iteration, 1, dt);
    ASSERT_EQ(errReused, errAdded) << "case " << n;
    for (int32_t k = 1; k <= 6; ++k) {
      ASSERT_EQ(reused.w.thetaN[k], added.w.thetaN[k]) << "case " << n << " layer " << k;
      ASSERT_EQ(reused.w.thetaStar[k], added.w.thetaStar[k]) << "case " << n << " layer " << k;
    }
    EXPECT_EQ(reused.w.clampCount, added.w.clampCount);
  }
  EXPECT_GT(settled, 200);
  EXPECT_GT(unsettled, 200);
}
