// Heat routines of one column: conductivity mixing, conductive fluxes,
// explicit steps with the limiter against closed forms, and the implicit
// step against scipy's banded solver and the steady advection profile.
#include <gtest/gtest.h>

#include <cmath>

#include "unsatzone/SoilColumnFixture.h"
#include "unsatzone/SoilHeat.h"
#include "unsatzone/SoilHeatReference.h"

using soiltest::kLoam;
using soiltest::MakeSoil;
using soiltest::Uniform;

namespace {

// n layers of thickness d with fixed conductivity and heat capacity.
struct HeatColumn {
  std::vector<SoilTableEntry> soils;
  SoilTypeProfiles profiles;
  SoilHeat heat;
  ColumnWork w;
  HeatColumn(int32_t n, double d, double lambda, double cv, int32_t method = 0, bool fluxBoundary = false)
      : soils{SoilTableEntry(), MakeSoil(Uniform(n, d), {kLoam})},
        profiles(Profiles(soils, n)),
        heat(Settings(method, fluxBoundary), profiles),
        w(0, n) {
    for (int32_t k = 0; k <= n; ++k) {
      w.D[k] = d;
      w.lambda[k] = lambda;
      w.Ch[k] = cv;
    }
  }
  static SoilTypeProfiles Profiles(const std::vector<SoilTableEntry>& entries, int32_t n) {
    SoilTypeProfiles p;
    p.Build(entries.data(), 1, n);
    return p;
  }
  static SoilHeatSettings Settings(int32_t method, bool fluxBoundary) {
    SoilHeatSettings s;
    s.method = method;
    s.heatFluxLowerBoundary = fluxBoundary;
    return s;
  }
  int32_t N() const { return w.SoilLayers(); }
  // explicit steps of dt until t seconds
  void Explicit(double seconds, double dt, double Ts, double Tlow) {
    for (double t = 0.0; t < seconds; t += dt) {
      for (int32_t k = 1; k <= N(); ++k) w.Tn[k] = w.T[k];
      heat.ConductiveFluxes(w, 0, w.T, Tlow, 0.0, 1.0, Ts);
      heat.TemperatureChange(w, 0, dt);
      heat.LimitTemperatureChange(w, 0, Tlow, Ts, Ts, true);
      for (int32_t k = 1; k <= N(); ++k) w.T[k] = w.Tn[k];
    }
  }
};

}  // namespace

TEST(SoilHeat, ConductivityOfSaturatedDryAndPartlyFrozenLayers) {
  SoilTableEntry soil = MakeSoil(Uniform(3, 0.2), {kLoam, kLoam, soiltest::kClay});
  soil.DryThermalConduct = {2.0, 2.0, 2.5, 3.0};
  SoilHeatSettings settings;
  const SoilTableEntry types[] = {SoilTableEntry(), soil};
  SoilTypeProfiles profiles;
  profiles.Build(types, 1, 3);
  SoilHeat heat(settings, profiles);
  ColumnWork w(0, 3);
  w.heat = true;
  for (int32_t k = 0; k <= 3; ++k) w.thetaS[k] = soil.theta_sat[k];
  ColumnCell cell;
  const double lw = settings.lamWater, li = settings.lamIce;
  // layer 3 saturated and thawed: the factors of layer 1, whatever its own values
  double theta[] = {0.0, 0.0, 0.20, 0.38};
  w.f[1] = w.f[2] = 1.0;
  w.f[3] = 1.0;
  heat.ThermalConductivity(w, cell, 1, 0, theta);
  EXPECT_NEAR(w.lambda[3], std::pow(lw, 0.43) * std::pow(2.0, 1.0 - 0.43), 1e-12);
  EXPECT_NEAR(w.lambda[1], 0.0262 * 0.43 + 0.57 * 2.0, 1e-12);  // dry: air and solids
  const double e = 0.57 + 0.20;
  EXPECT_NEAR(w.lambda[2], 0.0262 * 0.23 + e * std::pow(2.5, 0.57 / e) * std::pow(lw, 0.20 / e), 1e-12);
  // half frozen
  w.f[2] = 0.5;
  w.f[3] = 0.4;
  heat.ThermalConductivity(w, cell, 1, 0, theta);
  EXPECT_NEAR(w.lambda[2],
              0.0262 * 0.23 + e * std::pow(2.5, 0.57 / e) * std::pow(lw, 0.10 / e) * std::pow(li, 0.10 / e), 1e-12);
  EXPECT_NEAR(w.lambda[3], std::pow(lw, 0.4 * 0.38) * std::pow(li, 0.6 * 0.38) * std::pow(2.0, 0.57), 1e-12);
}

TEST(SoilHeat, LatentTermFluxesAndWholeSeconds) {
  HeatColumn c(3, 0.1, 1.0, 2e6);
  for (int32_t k = 1; k <= 3; ++k) c.w.thetaMin[k] = 0.05;
  double theta[] = {0.0, 0.30, 0.05, 0.40};
  c.w.dfdT[1] = c.w.dfdT[2] = c.w.dfdT[3] = 0.2;
  c.heat.LatentHeatTerm(c.w, 0, theta);
  EXPECT_DOUBLE_EQ(c.w.dfdT[1], 334000.0 * 1000.0 * 0.25 * 0.2);
  EXPECT_EQ(c.w.dfdT[2], 0.0);
  c.w.T[1] = c.w.T[2] = c.w.T[3] = 2.0;
  // without a surface temperature the n-factor times the air temperature
  c.heat.ConductiveFluxes(c.w, 0, c.w.T, 2.0, 10.0, 0.5, -9999.0);
  EXPECT_DOUBLE_EQ(c.w.Qh[0], -2.0 * 1.0 / 0.1 * (5.0 - 2.0));
  c.heat.ConductiveFluxes(c.w, 0, c.w.T, 2.0, 10.0, 0.5, 4.0);
  EXPECT_DOUBLE_EQ(c.w.Qh[0], -2.0 * 1.0 / 0.1 * (4.0 - 2.0));
  c.heat.TemperatureChange(c.w, 0, 59.9);
  EXPECT_DOUBLE_EQ(c.w.dT[1], (0.0 - c.w.Qh[0]) * 59.0 / (2e6 * 0.1));
  // with a flux lower boundary of 0 no heat crosses the bottom
  HeatColumn f(3, 0.1, 1.0, 2e6, 2, true);
  for (int32_t k = 1; k <= 3; ++k) f.w.T[k] = 3.0;
  f.heat.SolveHeatImplicit(f.w, 0, 3600.0, 3.0, -50.0, 0.0, 0.0, f.w.q);
  for (int32_t k = 1; k <= 3; ++k) EXPECT_NEAR(f.w.Tn[k], 3.0, 1e-12);
}

// Steady state between a surface and a lower boundary temperature through
// layers of different conductivity: the heat flux through the chain of
// resistances (half a layer at each end, layer middle to middle between).
TEST(SoilHeat, ExplicitStepsReachTheSeriesResistanceProfile) {
  HeatColumn c(5, 0.2, 1.0, 2e6);
  const double lam[] = {0.0, 0.6, 1.2, 2.0, 0.9, 1.5};
  for (int32_t k = 1; k <= 5; ++k) {
    c.w.lambda[k] = lam[k];
    c.w.T[k] = 0.0;
  }
  const double Ts = 10.0, Tlow = 2.0;
  c.Explicit(400.0 * 86400.0, 1800.0, Ts, Tlow);
  double resistance[7];
  resistance[0] = 0.1 / lam[1];
  for (int32_t k = 1; k < 5; ++k) resistance[k] = 0.2 / lam[k];
  resistance[5] = 0.1 / lam[5];
  double total = 0.0;
  for (int32_t k = 0; k <= 5; ++k) total += resistance[k];
  const double flux = (Ts - Tlow) / total;
  double t = Ts;
  for (int32_t k = 1; k <= 5; ++k) {
    t -= flux * resistance[k - 1];
    EXPECT_NEAR(c.w.T[k], t, 1e-6) << k;
  }
}

// A surface step on a deep uniform column: T = Ts + (T0 - Ts) erf(z / (2 sqrt(kappa t))).
TEST(SoilHeat, ExplicitStepsFollowTheErrorFunctionOfASurfaceStep) {
  const double lambda = 1.5, cv = 2e6, kappa = lambda / cv;
  HeatColumn c(120, 0.05, lambda, cv);
  for (int32_t k = 1; k <= 120; ++k) c.w.T[k] = 8.0;
  double t = 0.0;
  for (int day : {1, 3, 5}) {
    c.Explicit(day * 86400.0 - t, 300.0, -2.0, 8.0);
    t = day * 86400.0;
    for (int32_t k = 2; k <= 10; k += 2) {
      const double z = (k - 0.5) * 0.05;
      const double exact = -2.0 + 10.0 * std::erf(z / (2.0 * std::sqrt(kappa * t)));
      EXPECT_NEAR(c.w.T[k], exact, 0.05) << "day " << day << " depth " << z;
    }
  }
}

TEST(SoilHeat, LimiterKeepsUpwardHeatBelowTheLayerUnder) {
  // a step far too long for the explicit scheme: without the limiter layer 2
  // would overshoot the temperature of layer 3 that heats it
  HeatColumn c(3, 0.05, 2.0, 1e6);
  c.w.T[1] = 0.0;
  c.w.T[2] = 0.0;
  c.w.T[3] = 10.0;
  for (int32_t k = 1; k <= 3; ++k) c.w.Tn[k] = c.w.T[k];
  c.heat.ConductiveFluxes(c.w, 0, c.w.T, 10.0, 0.0, 1.0, 0.0);
  c.heat.TemperatureChange(c.w, 0, 20000.0);
  c.heat.LimitTemperatureChange(c.w, 0, 10.0, 0.0, 0.0, true);
  EXPECT_LE(c.w.Tn[2], 10.0);
  EXPECT_GE(c.w.Tn[2], 0.0);
}

TEST(SoilHeat, ImplicitStepMatchesTheBandedSolver) {
  const double D[] = {0.0, 0.05, 0.1, 0.1, 0.2, 0.3, 0.5};
  const double lam[] = {0.0, 0.8, 1.1, 1.3, 1.5, 1.7, 2.0};
  const double cv[] = {0.0, 2.1e6, 2.3e6, 2.4e6, 2.5e6, 2.6e6, 2.6e6};
  const double T[] = {0.0, 1.0, 2.0, 3.5, 4.0, 5.0, 6.0};
  const double q[] = {-2e-6, -1.5e-6, -1e-6, 5e-7, 3e-7, -2e-7, 4e-7};
  const double M[] = {0.0, 0.0, 3e-7, 1e-7, 0.0, 0.0, 2e-8};
  HeatColumn c(6, 0.1, 1.0, 1.0, 12);
  for (int32_t k = 0; k <= 6; ++k) {
    c.w.D[k] = D[k];
    c.w.lambda[k] = lam[k];
    c.w.Ch[k] = cv[k];
    c.w.T[k] = T[k];
    c.w.q[k] = q[k];
    c.w.M[k] = M[k];
  }
  c.heat.SolveHeatImplicit(c.w, 0, 3600.0, 9.0, 2.0, 0.0, 7.0, c.w.q);
  for (int32_t k = 1; k <= 6; ++k) EXPECT_NEAR(c.w.Tn[k], heatref::kImplicit[k - 1], 1e-12) << k;
}

// The heat sub-steps of a cell whose layers neither froze nor thawed solve
// the same matrix again: taken factored from the last call, it gives the
// bits of a solution from scratch, whatever the new temperatures and
// boundary values (heat carried by water, macropores, a flux boundary).
TEST(SoilHeat, ImplicitStepOnTheLastFactoredSystemGivesTheSameBits) {
  const double D[] = {0.0, 0.05, 0.1, 0.1, 0.2, 0.3, 0.5};
  const double lam[] = {0.0, 0.8, 1.1, 1.3, 1.5, 1.7, 2.0};
  const double cv[] = {0.0, 2.1e6, 2.3e6, 2.4e6, 2.5e6, 2.6e6, 2.6e6};
  const double q[] = {-2e-6, -1.5e-6, -1e-6, 5e-7, 3e-7, -2e-7, 4e-7};
  const double M[] = {0.0, 0.0, 3e-7, 1e-7, 0.0, 0.0, 2e-8};
  struct Case {
    int32_t method;
    bool fluxBoundary;
    int32_t top;
  };
  for (const Case& t : {Case{12, false, 0}, Case{12, true, 0}, Case{11, true, 2}, Case{12, false, 5}}) {
    HeatColumn kept(6, 0.1, 1.0, 1.0, t.method, t.fluxBoundary), fresh(6, 0.1, 1.0, 1.0, t.method, t.fluxBoundary);
    for (HeatColumn* c : {&kept, &fresh})
      for (int32_t k = 0; k <= 6; ++k) {
        c->w.D[k] = D[k];
        c->w.lambda[k] = lam[k];
        c->w.Ch[k] = cv[k];
        c->w.T[k] = 1.0 + k;
        c->w.q[k] = q[k];
        c->w.M[k] = M[k];
      }
    kept.heat.SolveHeatImplicit(kept.w, t.top, 1800.0, 9.0, 2.0, 0.04, 7.0, kept.w.q);
    for (int step = 0; step < 3; ++step) {
      for (HeatColumn* c : {&kept, &fresh})
        for (int32_t k = 1; k <= 6; ++k) c->w.T[k] = kept.w.Tn[k] + 0.3 * step - 0.1 * k;
      const double surface = -4.0 + 5.0 * step, low = 1.0 + step, flux = 0.02 * step, macro = 3.0 - step;
      kept.heat.SolveHeatImplicit(kept.w, t.top, 1800.0, surface, low, flux, macro, kept.w.q, true);
      fresh.heat.SolveHeatImplicit(fresh.w, t.top, 1800.0, surface, low, flux, macro, fresh.w.q);
      for (int32_t k = t.top + 1; k <= 6; ++k)
        ASSERT_EQ(kept.w.Tn[k], fresh.w.Tn[k])
            << "method " << t.method << " top " << t.top << " step " << step << " layer " << k;
    }
  }
}

// Water moving down through a column carries the surface temperature with
// it; at steady state the profile is that of Bredehoeft & Papadopulos (1965).
TEST(SoilHeat, WaterCarriesHeatDownTheAdvectionProfile) {
  const int32_t n = 100;
  const double d = 0.05, L = n * d, lambda = 1.6, v = 2e-7;
  HeatColumn c(n, d, lambda, 2.5e6, 12);
  for (int32_t k = 0; k <= n; ++k) {
    c.w.q[k] = -v;
    c.w.T[k] = 4.0;
  }
  const double Ttop = 14.0, Tbottom = 4.0;
  // a warm inflow warms the column
  c.heat.SolveHeatImplicit(c.w, 0, 86400.0, Ttop, Tbottom, 0.0, 0.0, c.w.q);
  EXPECT_GT(c.w.Tn[1], 4.0);
  for (int step = 0; step < 4000; ++step) {
    c.heat.SolveHeatImplicit(c.w, 0, 86400.0, Ttop, Tbottom, 0.0, 0.0, c.w.q);
    for (int32_t k = 1; k <= n; ++k) c.w.T[k] = c.w.Tn[k];
  }
  // u: depth below the surface over the column depth; Peclet number beta
  const double beta = SoilHeat::kWaterHeatCapacity * v * L / lambda;
  for (int32_t k = 10; k <= n; k += 10) {
    const double u = (k - 0.5) * d / L;
    const double exact = Tbottom + (Ttop - Tbottom) * (std::exp(beta) - std::exp(beta * u)) / (std::exp(beta) - 1.0);
    EXPECT_NEAR(c.w.T[k] - Tbottom, exact - Tbottom, 0.02 * (Ttop - Tbottom)) << k;
  }
}
