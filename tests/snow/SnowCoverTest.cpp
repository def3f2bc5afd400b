// The snow cover of one cell without the energy balance: closed forms and
// the numpy values of tools/snow_reference.py.
#include <gtest/gtest.h>

#include <cmath>

#include "snow/SnowCover.h"
#include "snow/SnowReferenceValues.h"

namespace {

SnowParameters Parameters(int method) {
  SnowParameters p;
  p.method = method;
  p.t0r = 1.0;
  p.transzone = 1.5;
  p.t0 = 0.5;
  p.cwh = 0.1;
  p.crfr = 0.4;
  p.c0 = 3.0;
  p.c1 = 2.0;
  p.c2 = 0.5;
  p.albedoMin = 0.45;
  p.albedoMax = 0.85;
  return p;
}

}  // namespace

TEST(SnowCover, RainSnowPartition) {
  SnowParameters p = Parameters(1);
  const SnowCover cover(p, 24.0);
  struct Case {
    double t, share;
  };
  // T0R 1, TRANS 1.5: all snow at or below -0.5, all rain above 2.5
  for (const Case& c : {Case{-3.0, 1.0}, Case{-0.5, 1.0}, Case{1.0, 0.5}, Case{2.0, 0.5 / 3.0}, Case{2.5, 0.0},
                        Case{2.6, 0.0}})
    EXPECT_NEAR(cover.SnowFraction(c.t), c.share, 1e-15) << c.t;
  // without a transition zone the threshold itself is snow
  p.transzone = 0.0;
  EXPECT_EQ(cover.SnowFraction(1.0), 1.0);
  EXPECT_EQ(cover.SnowFraction(std::nextafter(1.0, 2.0)), 0.0);
}

TEST(SnowCover, DegreeDayMeltExhaustsThePackInClosedForm) {
  // constant air above T0 melts S0 in ceil(S0 N_d / (C0 (T - T0))) steps;
  // every millimetre leaves as outflow
  for (double steps : {24.0, 1.0, 8.0}) {
    SnowParameters p = Parameters(1);
    p.cwh = 0.0;
    const SnowCover cover(p, steps);
    const double t = 4.5, s0 = 37.0;
    double solid = s0, liquid = 0.0, out = 0.0;
    int step = 0;
    while (solid > 0.0) {
      ++step;
      const SnowCover::Release r = cover.ReleaseWater(cover.Melt(t, {}), solid, liquid);
      out += r.outflow;
      EXPECT_EQ(r.meltOutflow, r.outflow);
    }
    EXPECT_EQ(step, static_cast<int>(std::ceil(s0 * steps / (p.c0 * (t - p.t0)))));
    EXPECT_NEAR(out, s0, 1e-12);
    EXPECT_EQ(liquid, 0.0);
  }
}

TEST(SnowCover, TemperatureWindAndCombinationMelt) {
  SnowParameters p = Parameters(2);
  SnowCover::MeltForcing f;
  f.wind = 4.0;
  EXPECT_DOUBLE_EQ(SnowCover(p, 24.0).Melt(3.5, f), 3.0 * (2.0 + 0.5 * 4.0) / 24.0);
  for (const auto& c : snow_reference::kCombination) {
    SnowParameters q = Parameters(static_cast<int>(c.method));
    q.t0 = c.t0;
    q.c1 = c.c1;
    q.c2 = c.c2;
    SnowCover::MeltForcing m;
    m.wind = c.u;
    m.water = c.water;
    m.vapourPressure = c.vapour;
    m.rmf = c.rmf;
    m.radiationFactor = c.k;
    EXPECT_NEAR(SnowCover(q, 1440.0 / c.dt).Melt(c.t, m), c.melt, 1e-12 * std::max(1.0, std::fabs(c.melt)));
  }
  // an undefined vapour pressure melts nothing
  SnowParameters q = Parameters(4);
  SnowCover::MeltForcing m;
  m.water = 5.0;
  m.vapourPressure = SnowCover::kNodata;
  EXPECT_EQ(SnowCover(q, 24.0).Melt(3.0, m), 0.0);
}

TEST(SnowCover, NegativeMeltRefreezesAtMostTheLiquidPresent) {
  SnowParameters p = Parameters(3);
  const SnowCover cover(p, 24.0);
  struct Case {
    double melt, solid, liquid, solidAfter, liquidAfter, outflow;
  };
  for (const Case& c : {Case{-5.0, 10.0, 2.0, 12.0, 0.0, 0.0}, Case{-0.5, 10.0, 2.0, 10.5, 1.05, 0.45},
                        Case{-5.0, 10.0, 0.0, 10.0, 0.0, 0.0}, Case{3.0, 10.0, 0.5, 7.0, 0.7, 2.8},
                        Case{15.0, 10.0, 0.5, 0.0, 0.0, 10.5}}) {
    double solid = c.solid, liquid = c.liquid;
    const SnowCover::Release r = cover.ReleaseWater(c.melt, solid, liquid);
    EXPECT_NEAR(solid, c.solidAfter, 1e-12) << c.melt;
    EXPECT_NEAR(liquid, c.liquidAfter, 1e-12) << c.melt;
    EXPECT_NEAR(r.outflow, c.outflow, 1e-12) << c.melt;
    EXPECT_GE(liquid, 0.0);
    EXPECT_NEAR(c.solid + c.liquid, solid + liquid + r.outflow, 1e-12);
    // refreezing is no melt: the melt outflow stays 0
    if (c.melt < 0.0) {
      EXPECT_EQ(r.meltOutflow, 0.0);
    }
  }
  // rain on bare ground leaves at once, and is no melt
  double solid = 0.0, liquid = 6.0;
  const SnowCover::Release r = cover.ReleaseWater(0.0, solid, liquid);
  EXPECT_EQ(r.outflow, 6.0);
  EXPECT_EQ(r.meltOutflow, 0.0);
}

TEST(SnowCover, RefreezingOfTheCombinationMethods) {
  SnowParameters p = Parameters(3);
  const SnowCover cover(p, 24.0);
  // R = |(T - T0) CRFR RMF / N_d| w, at most the liquid water
  double solid = 10.0, liquid = 1.0;
  const double expected = std::fabs((-4.0 - 0.5) * 0.4 * 2.0 / 24.0) * 0.5;
  EXPECT_NEAR(cover.Refreeze(-4.0, 2.0, 0.5, solid, liquid), expected, 1e-15);
  EXPECT_NEAR(solid + liquid, 11.0, 1e-15);
  solid = 10.0;
  liquid = 0.01;
  EXPECT_EQ(cover.Refreeze(-4.0, 2.0, 1.0, solid, liquid), 0.01);
  EXPECT_EQ(liquid, 0.0);
}

TEST(SnowCover, AlbedoDayNumberAndSeasonalFactor) {
  SnowParameters p = Parameters(1);
  const SnowCover cover(p, 24.0);
  EXPECT_DOUBLE_EQ(cover.SnowAlbedo(0.0, 5.0), 0.85);
  EXPECT_DOUBLE_EQ(cover.SnowAlbedo(10.0, 0.5), 0.45 + 0.4 * std::exp(-0.5));
  EXPECT_DOUBLE_EQ(cover.SnowAlbedo(10.0, 0.0), 0.45 + 0.4 * std::exp(-1.2));
  // the current month's length times the months before it
  EXPECT_EQ(SnowCover::DayNumber(15, 3), 77);
  EXPECT_EQ(SnowCover::DayNumber(9, 1), 9);
  EXPECT_EQ(SnowCover::DayNumber(1, 2), 29);
  EXPECT_DOUBLE_EQ(SnowCover::SeasonalFactor(1.0, 3.0, 80), 2.0);
  EXPECT_NEAR(SnowCover::SeasonalFactor(1.0, 3.0, 80 + 91), 2.0 + std::sin(0.017214206 * 91), 1e-15);
}
