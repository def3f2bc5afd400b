// Per-cell physics of potential evapotranspiration against published tables,
// the FAO-56 hourly example and transcriptions of the empirical formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "core/SolarGeometry.h"
#include "evapotranspiration/PotentialEvapotranspiration.h"

using PET = PotentialEvapotranspiration;

namespace {

const EtConstants k;

// FAO-56 (Allen et al. 1998) tables 2.2-2.4: psychrometric constant at an
// elevation, saturation vapour pressure and its slope, kPa.
TEST(PotentialEt, AgreesWithTheFaoTables) {
  struct Row {
    double T, es, slope;
  };
  for (const Row& r : {Row{1.0, 0.657, 0.047}, Row{10.0, 1.228, 0.082}, Row{20.0, 2.338, 0.145},
                       Row{30.0, 4.243, 0.243}, Row{40.0, 7.384, 0.393}}) {
    // 17.269 against FAO's 17.27 in the exponent: 0.13 % at 40 degrees
    EXPECT_NEAR(PET::SaturationVaporPressure(r.T) / 10.0, r.es, 0.0015 * r.es + 0.0005) << r.T;
    const PET::Air a = PET::MakeAir(k, r.T, 1.0, 1013.0, -1.0, 0.5, 2.0, 60.0);
    const double gamma = k.g1 * 1013.0 / (k.g0 - k.g2 * r.T);
    EXPECT_NEAR(a.D * gamma / 10.0, r.slope, 0.002 * r.slope + 0.0005) << r.T;
  }
  struct Height {
    double z, P, gamma;
  };
  for (const Height& h : {Height{0, 101.3, 0.0674}, Height{1000, 90.0, 0.0598}, Height{2000, 79.5, 0.0529}}) {
    // FAO's pressure law against the model's barometric formula at 20 degrees
    EXPECT_NEAR(PET::PressureAt(k, h.z, 20.0) / 10.0, h.P, 0.015 * h.P) << h.z;
    EXPECT_NEAR(k.g1 * h.P * 10.0 / (k.g0 - k.g2 * 20.0) / 10.0, h.gamma, 0.02 * h.gamma) << h.z;
  }
}

// FAO-56 Example 19 (N'Diaye, Senegal, 1 October, 14-15 h): Rn - G = 1.749 -
// 0.175 MJ/m2, T 38 degrees, RH 52 %, u2 3.3 m/s; ETo = 0.63 mm/h. Set up as
// one hourly daylight step with net radiation, rs = 70 s/m, a closed canopy
// (A = Rn), ra = 208/u2 and no soil evaporation.
TEST(PotentialEt, FaoExample19HourlyPenmanMonteith) {
  const double rn = (1.749 - 0.175) * 1e6 / 3600.0;  // Wh/m2
  const double u = 3.3, ra = 208.0 / u;
  PET::Layer layer;
  layer.lai = 60.0;
  layer.cover = 1.0;
  layer.canopyResistance = 70.0 * (1.0 - std::pow(k.ke, 60.0));  // rs = 70
  layer.interceptionResistance = 0.0;
  layer.roughness = k.zr / std::exp(std::sqrt(ra * (k.wu * u + 1.0) / k.ra1));
  layer.lowest = false;
  const PET::Air a = PET::MakeAir(k, 38.0, 1.0, 1012.0, -1.0, 0.52, u, 60.0);
  PET::Carry carry;
  const double top = PET::TopEnergy(k, a, true, true, rn, 0.0, 0.0, 0.25, 60.0);
  const PET::Result r = PET::Layer1To(k, a, layer, 1, true, top, -0.3, 10.0, 1e9, carry);
  EXPECT_NEAR(carry.ra1st, ra, 1e-9);
  EXPECT_NEAR(r.transpiration, 0.63, 0.03 * 0.63);
  EXPECT_EQ(r.soil, 0.0);
  // at night (02-03 h: Rn - G = -0.100 - 0.050 MJ/m2, T 28, RH 90 %, u2 1.9) ETo = 0.0 mm/h
  const PET::Air n = PET::MakeAir(k, 28.0, 1.0, 1012.0, -1.0, 0.90, 1.9, 60.0);
  PET::Carry c2;
  layer.roughness = k.zr / std::exp(std::sqrt(208.0 / 1.9 * (k.wu * 1.9 + 1.0) / k.ra1));
  layer.canopyResistance = 200.0 * (1.0 - std::pow(k.ke, 60.0));
  const double nightTop = PET::TopEnergy(k, n, true, true, (-0.100 + 0.050) * 1e6 / 3600.0, 0.0, 0.0, 0.25, 60.0);
  const PET::Result night = PET::Layer1To(k, n, layer, 1, true, nightTop, -0.3, 10.0, 1e9, c2);
  EXPECT_NEAR(std::max(0.0, night.transpiration), 0.0, 0.01);
}

// FAO-56 Example 18 (Brussels, 6 July; daily): Rn = 13.28 MJ/m2, T 12.3..21.5,
// ea 1.409 kPa, u2 2.078 m/s; ETo = 3.9 mm/day. One daily step with net
// radiation, split into its night and day parts by the daylight of the date:
// the net radiation counted once gives 3.78 mm (counted in both parts it
// would give 6.8 mm).
TEST(PotentialEt, FaoExample18DailyStepCountsTheNetRadiationOnce) {
  SolarGeometry g(50.8, 4.35, 0.0);
  g.SetStep(0.0, 1440.0);
  const SolarGeometry::Daylight d = g.DaylightFraction(StepDate{2020, 7, 6, 24});
  const double u = 2.078, ra = 208.0 / u, T = (21.5 + 12.3) / 2.0, rn = 13.28e6 / 3600.0;
  PET::Layer layer;
  layer.lai = 60.0;
  layer.cover = 1.0;
  layer.canopyResistance = 70.0 * (1.0 - std::pow(k.ke, 60.0));
  layer.roughness = k.zr / std::exp(std::sqrt(ra * (k.wu * u + 1.0) / k.ra1));
  const PET::Air day = PET::MakeAir(k, T, d.daylightFraction, 1001.0, 14.09, 0.0, u, 1440.0);
  const PET::Air night = PET::MakeAir(k, T, d.nightFraction, 1001.0, 14.09, 0.0, u, 1440.0);
  PET::Carry dayCarry, nightCarry;
  const double dayTop = PET::TopEnergy(k, day, true, true, rn, 0.0, 0.0, 0.25, 1440.0);
  const double nightTop = PET::TopEnergy(k, night, false, true, 0.0, 0.0, 0.0, 0.25, 1440.0);
  const double eto = PET::Layer1To(k, day, layer, 1, true, dayTop, -0.3, 10.0, 1e9, dayCarry).transpiration +
                     PET::Layer1To(k, night, layer, 1, false, nightTop, -0.3, 10.0, 1e9, nightCarry).transpiration;
  EXPECT_NEAR(eto, 3.9, 0.1 * 3.9);
}

// The empirical methods against tools/et_reference.py (numpy transcriptions
// of the published formulas), mm per day.
TEST(PotentialEt, EmpiricalMethodsAgreeWithTheirPublishedFormulas) {
  struct Hamon {
    double pec, fd, T, expected;
  };
  for (const Hamon& h : {Hamon{1.2, 0.6, 15.0, 3.04733815922}, Hamon{0.8, 0.35, -3.0, 0.362924472626},
                         Hamon{1.0, 0.7, 28.0, 6.28334241923}})
    EXPECT_NEAR(PET::Hamon(h.pec, h.fd, h.T, 1440.0), h.expected, 1e-4 * h.expected) << h.T;
  struct Wendling {
    double fk, rg, albedo, T, expected;
  };
  for (const Wendling& w : {Wendling{1.0, 4000.0, 0.2, 18.0, 2.62695035461}, Wendling{0.6, 1200.0, 0.25, 2.0, 0.54144}})
    EXPECT_NEAR(PET::Wendling(w.fk, w.rg, w.albedo, w.T, 1440.0), w.expected, 1e-10) << w.T;
  struct Haude {
    double f, T, rh, expected;
  };
  for (const Haude& h : {Haude{0.26, 14.0, 0.55, 1.86589684545}, Haude{0.22, -5.0, 0.6, 0.353324789814},
                         Haude{0.4, 35.0, 0.1, 7.0}})
    EXPECT_NEAR(PET::Haude(h.f, h.T, 0.0, h.rh, true, 1440.0), h.expected, 1e-9) << h.T;
  // from the vapour pressure: above saturation no evaporation; the 7 mm cap comes before the step scaling
  EXPECT_EQ(PET::Haude(0.3, 10.0, 20.0, 0.0, false, 1440.0), 0.0);
  EXPECT_DOUBLE_EQ(PET::Haude(0.4, 35.0, 0.0, 0.1, true, 720.0), 3.5);
}

TEST(PotentialEt, MonthlyFactorsInterpolatedInTheDayOfTheMonth) {
  double v[14];
  for (int m = 0; m < 14; ++m) v[m] = m;  // 0 = December before, 13 = January after
  v[0] = 12.0;
  v[13] = 1.0;
  EXPECT_DOUBLE_EQ(PET::MonthlyValue(v, 15, 5, 31, -15.0, 16.0), 5.0);
  EXPECT_DOUBLE_EQ(PET::MonthlyValue(v, 16, 5, 31, -15.0, 16.0), 5.0);
  EXPECT_DOUBLE_EQ(PET::MonthlyValue(v, 31, 5, 31, -15.0, 16.0), 5.0 + 15.0 / 31.0);
  EXPECT_DOUBLE_EQ(PET::MonthlyValue(v, 1, 1, 31, -15.0, 16.0), 12.0 + (1.0 - 12.0) * 16.0 / 30.0);
}

TEST(PotentialEt, SunshineLowerLimitAndQuadratic) {
  double limit = -1.0;
  const double cubic[4] = {0.072, -0.808, 1.749, -0.239};
  ASSERT_EQ(PET::SunshineLowerLimit(cubic, limit), PET::LimitStatus::kOk);
  EXPECT_NEAR(limit, 0.243, 0.0005);
  const double linear[4] = {0, 1, 0, 0};
  ASSERT_EQ(PET::SunshineLowerLimit(linear, limit), PET::LimitStatus::kOk);
  EXPECT_EQ(limit, 0.0);
  const double constant[4] = {0.5, 0, 0, 0};
  EXPECT_EQ(PET::SunshineLowerLimit(constant, limit), PET::LimitStatus::kNotLinear);
  const double none[4] = {1.0, 1.0, 1.0, 0.0};
  EXPECT_EQ(PET::SunshineLowerLimit(none, limit), PET::LimitStatus::kNoRoot);
  double x1, x2;
  EXPECT_EQ(PET::SolveQuadratic(x1, x2, -3.0, 2.0), 2);
  EXPECT_DOUBLE_EQ(x1, 1.0);
  EXPECT_DOUBLE_EQ(x2, 2.0);
  EXPECT_EQ(PET::SolveQuadratic(x1, x2, 2.0, 1.0), 1);
  EXPECT_EQ(PET::SolveQuadratic(x1, x2, 0.0, 1.0), 0);
}

// The radiation of a step: sunshine given, only radiation given, night.
TEST(PotentialEt, RadiationSituation) {
  SunshineRelation rel;
  PET::SunshineLowerLimit(rel.CS, rel.lowerLimit);
  const std::vector<double> cz = {0.6, 0.7};
  std::vector<double> attenuation;
  PET::StepSun sun;
  sun.night = false;
  PET::SetClearSky(sun, cz, 0.5, 0.7, attenuation);
  sun.capRadiation = 1e9;
  const double r0 = 1367 * 0.5 * (0.6 * std::pow(0.7, 1.0 / 0.6) + 0.7 * std::pow(0.7, 1.0 / 0.7));
  PET::CellInput in;
  in.hasRadiation = true;
  in.radiation = 2.0 * r0;  // above clear sky: ratio 1
  in.pressure = 1013.0;
  PET::CellRadiation out = PET::Radiation(sun, rel, in);
  EXPECT_NEAR(out.clearSky, r0, 1e-9);
  EXPECT_EQ(out.ratio, 1.0);
  EXPECT_DOUBLE_EQ(out.sunshine, std::min(1.0, rel.Sunshine(1.0)));
  in.radiation = 0.2 * r0;  // ratio at the lower limit or below: no sunshine
  EXPECT_EQ(PET::Radiation(sun, rel, in).sunshine, 0.0);
  // sunshine and radiation given: no clear-sky radiation, the given radiation corrected by the factor
  in.hasSunshine = true;
  in.sunshine = 0.6;
  in.corrected = true;
  in.factor = 1.5;
  in.radiation = 300.0;
  out = PET::Radiation(sun, rel, in);
  EXPECT_EQ(out.clearSky, 0.0);
  EXPECT_DOUBLE_EQ(out.corrected, ((1 - rel.RC[0]) * 0.6 * 0.5 + 1.0) * 300.0);
  EXPECT_DOUBLE_EQ(out.radiation, out.corrected);
  sun.night = true;
  in.meanSunshine = 0.37;
  out = PET::Radiation(sun, rel, in);
  EXPECT_EQ(out.corrected, 0.0);
  EXPECT_EQ(out.cloud, 0.5);
  EXPECT_EQ(out.sunshine, 0.37);
}

}  // namespace
