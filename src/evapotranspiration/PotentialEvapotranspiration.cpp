/*
 * Computes a cell's radiation situation and its evapotranspiration from plain values. For the
 * layered method SetClearSky prepares the sun once per step, Radiation derives sunshine and
 * corrected radiation per cell, MakeAir and TopEnergy give the air and energy of one part of the
 * step, and Layer1To is then called from the top layer down with one Carry. Haude and MonthlyValue
 * stand apart from that chain. Nothing is kept between calls except what the caller holds in
 * StepSun, the attenuation vector and Carry.
 */
#include "evapotranspiration/PotentialEvapotranspiration.h"

#include <algorithm>

int32_t PotentialEvapotranspiration::SolveQuadratic(double& x1, double& x2, double p, double q) {
  // For p = -3 and q = 2, d is 0.25 and the roots are 1 and 2.
  const double d = p * p / 4.0 - q;
  if (d > 0.0) {
    x1 = -p / 2.0 - std::sqrt(d);
    x2 = -p / 2.0 + std::sqrt(d);
    return 2;
  }
  if (d == 0.0) {
    x1 = x2 = -p / 2.0;
    return 1;
  }
  x1 = x2 = 0.0;
  return 0;
}

PotentialEvapotranspiration::LimitStatus PotentialEvapotranspiration::SunshineLowerLimit(const double CS[4],
                                                                                        double& limit) {
  const auto inside = [](double x) { return x >= 0.0 && x <= 1.0; };
  // With a cubic term the limit is not a root of the cubic but a point where its slope is zero,
  // the larger one in 0..1 being preferred. The default CS give m = 2.439 and a root of d of
  // 2.196, so 4.64 is rejected and 0.243 is taken.
  if (CS[3] != 0.0) {
    const double m = -CS[2] / (3.0 * CS[3]);
    const double d = m * m - CS[1] / (3.0 * CS[3]);
    if (d > 0.0) {
      if (inside(m + std::sqrt(d))) return limit = m + std::sqrt(d), LimitStatus::kOk;
      if (inside(m - std::sqrt(d))) return limit = m - std::sqrt(d), LimitStatus::kOk;
      return LimitStatus::kNoRoot;
    }
    if (d == 0.0 && inside(m)) return limit = m, LimitStatus::kOk;
    return LimitStatus::kNoRoot;
  }
  // Without a cubic term the limit is a true zero of s(x), again the larger one if it lies in
  // 0..1. On failure limit keeps the caller's value.
  if (CS[2] != 0.0) {
    double x1 = 0.0, x2 = 0.0;
    const int32_t n = SolveQuadratic(x1, x2, CS[1] / CS[2], CS[0] / CS[2]);
    if (n == 2 && inside(x2)) return limit = x2, LimitStatus::kOk;
    if (n >= 1 && inside(x1)) return limit = x1, LimitStatus::kOk;
    return LimitStatus::kNoRoot;
  }
  if (CS[1] != 0.0) {
    const double x = -CS[0] / CS[1];
    if (inside(x)) return limit = x, LimitStatus::kOk;
    return LimitStatus::kNoRoot;
  }
  return LimitStatus::kNotLinear;
}

PotentialEvapotranspiration::CellRadiation PotentialEvapotranspiration::Radiation(const StepSun& sun,
                                                                                  const SunshineRelation& rel,
                                                                                  const CellInput& in) {
  CellRadiation out;
  out.radiation = in.radiation;
  // At night the input radiation passes through unchanged, and sunshine is that of the last
  // daylight period; clearSky, ratio and corrected stay 0.
  if (sun.night) {
    out.sunshine = in.meanSunshine;
    out.cloud = 0.5;
    return out;
  }
  const bool both = in.hasRadiation && in.hasSunshine;
  bool computed = false;
  // R0 is needed only when radiation or sunshine is missing. The middle sub-interval decides
  // whether the sun is high enough; otherwise clearSky stays 0.
  if (!both && sun.clearSky && sun.intervals > 0 && sun.cosZenith[sun.intervals / 2] > 0.017) {
    // R0 = sum 1367 h cosZ tau^((p/1013)/cosZ)
    // tau^((p/1013)/cos Z) = exp((p/1013) ln(tau)/cos Z), the latter fixed for the step
    const double airMass = in.pressure / 1013.0;
    double r0 = 0.0;
    for (int32_t i = 0; i < sun.intervals; ++i)
      r0 += 1367.0 * sun.length * sun.cosZenith[i] * std::exp(airMass * sun.attenuation[i]);
    out.clearSky = r0;
    computed = true;
  }
  double s = 0.0, x = 0.0;
  // Given sunshine takes precedence over a ratio derived from radiation.
  if (in.hasSunshine) {
    s = in.sunshine;
    x = rel.RadiationRatio(s);
  } else if (computed && out.clearSky > 0.0) {
    x = std::clamp(in.radiation / out.clearSky, 0.0, 1.0);
    const double v = rel.Sunshine(x);
    // The cubic can go negative or above 1, so s is held to 0..1 and is 0 up to the lower limit.
    s = x > rel.lowerLimit && v >= 0.0 ? std::min(v, 1.0) : 0.0;
  }
  double rgc;
  if (in.hasRadiation) {
    // Only the direct part is scaled by the factor. With RC0 = 0.25, s = 0.8 and F = 1.5 the
    // radiation grows by 0.75 * 0.8 * 0.5, that is to 1.3 times the input.
    rgc = in.corrected ? ((1.0 - rel.RC[0]) * s * (in.factor - 1.0) + 1.0) * in.radiation : in.radiation;
    out.radiation = rgc;
  } else {
    // The diffuse share RC0 stays outside the factor; with F = 1 the bracket equals
    // RadiationRatio(s).
    rgc = in.corrected ? (s * (rel.RC[1] + rel.RC[2] * s + rel.RC[3] * s * s) * in.factor + rel.RC[0]) * out.clearSky
                       : out.clearSky * x;
  }
  // The cap applies to corrected only; out.radiation keeps the uncapped value.
  out.corrected = std::min(rgc, sun.capRadiation);
  out.sunshine = s;
  out.ratio = x;
  out.cloud = x <= 1.0 ? std::min(1.0, 0.997 + 0.4473 * x - 1.4059 * x * x) : 0.0;
  return out;
}

void PotentialEvapotranspiration::SetClearSky(StepSun& sun, const std::vector<double>& cosZenith, double length,
                                              double transmissivity, std::vector<double>& attenuation) {
  const double lnTau = std::log(transmissivity);
  attenuation.resize(cosZenith.size());
  for (size_t i = 0; i < cosZenith.size(); ++i) attenuation[i] = lnTau / cosZenith[i];
  sun.intervals = static_cast<int32_t>(cosZenith.size());
  sun.length = length;
  // sun only points into the two vectors, so they must outlive it and must not be resized while it
  // is in use.
  sun.cosZenith = cosZenith.data();
  sun.attenuation = attenuation.data();
  sun.transmissivity = transmissivity;
  sun.clearSky = true;
}

PotentialEvapotranspiration::Air PotentialEvapotranspiration::MakeAir(const EtConstants& k, double T,
                                                                      double fraction, double pressure,
                                                                      double vapourPressure, double humidity,
                                                                      double wind, double dtMinutes) {
  Air a;
  a.T = T;
  a.fraction = fraction;
  a.wind = wind;
  a.es = SaturationVaporPressure(T);
  // A negative vapour pressure means it is not given.
  a.e = vapourPressure >= 0.0 ? vapourPressure : a.es * humidity;
  a.lambda = k.L0 - k.L1 * T;
  const double slope = k.s1 * std::exp(k.s2 * T / (k.s0 + T)) / ((k.s0 + T) * (k.s0 + T));
  const double gamma = k.g1 * pressure / (k.g0 - k.g2 * T);
  a.D = slope / gamma;
  // The aerodynamic resistance is left out here because it differs by layer; Layer1To divides by
  // it.
  a.ventilation = k.sm * fraction * dtMinutes * k.cv * std::max(0.0, a.es - a.e) / (T + k.T0);
  return a;
}

double PotentialEvapotranspiration::TopEnergy(const EtConstants& k, const Air& a, bool day, bool netRadiationGiven,
                                              double netRadiation, double netShortwave, double sunshine,
                                              double diffuseShare, double dtMinutes) {
  if (netRadiationGiven) return netRadiation / a.lambda;
  const double tk = a.T + k.T0;
  const double longwave = (5.67e-8 * dtMinutes / 60.0) * a.fraction * tk * tk * tk * tk *
                          (k.la - k.lb * std::sqrt(std::max(0.0, a.e))) *
                          (diffuseShare + (1.0 - diffuseShare) * sunshine);
  // At night there is no shortwave gain, so the energy is normally negative.
  return day ? k.fG * (netShortwave - longwave) / a.lambda : -longwave / a.lambda;
}

PotentialEvapotranspiration::Result PotentialEvapotranspiration::Layer1To(const EtConstants& k, const Air& a,
                                                                          const Layer& L, int32_t l, bool day,
                                                                          double topEnergy, double extinction,
                                                                          double laiScale, double rse, Carry& carry) {
  // The extinction coefficient is negative: with -0.5 and a leaf area of 2 the share is 1 -
  // exp(-1) = 0.632. At cover 0.8 and 5 mm of top energy the layer takes 2.53 mm and passes on
  // 2.47.
  const double absorbed = 1.0 - std::exp(extinction * L.lai);
  double A, ra;
  const double windTerm = k.wu * a.wind + k.one;
  if (l == 1) {
    A = L.cover * topEnergy * absorbed;
    // A negative night balance is not handed down; lower layers then start from 0.
    carry.energy = std::max(0.0, topEnergy - A);
    if (L.roughness <= 2.0) {
      const double lnz = std::log(k.zr / L.roughness);
      ra = k.ra1 * lnz * lnz / windTerm;
    } else {
      ra = k.ra0 / windTerm;
    }
    // Lower layers build their resistance on this value and on carry.sumLai, which the caller must
    // add up, as it is not changed here.
    carry.ra1st = ra;
  } else {
    A = L.cover * carry.energy * absorbed;
    carry.energy = std::max(0.0, carry.energy - A);
    ra = laiScale * carry.sumLai + carry.ra1st;
  }
  double rs;
  // The test for missing leaves or cover comes before the two formulas because both would divide
  // by zero there. By day, a leaf area of 2 at full cover gives 1 - 0.6^2 = 0.64, so a canopy
  // resistance of 100 becomes 156.
  if (L.canopyResistance <= 0.0)
    rs = 0.0;
  else if (L.lai <= 0.0 || L.cover <= 0.0)
    rs = 2500.0;
  else if (day || L.openWater)
    rs = L.canopyResistance / (k.one - std::exp(L.lai * L.cover * k.lnKe));
  else
    rs = k.one / (k.rn * L.lai * L.cover);
  const double vt = a.ventilation / ra;
  const double below = carry.energy;
  Result out;
  // Open water also uses the energy that would go below, and its whole result is returned as
  // transpiration.
  if (L.openWater) {
    out.transpiration = (vt + (A + below) * a.D) / (a.D + k.one + rs / ra);
    return out;
  }
  out.transpiration = (vt + A * a.D) / (a.D + k.one + rs / ra);
  out.interception = (vt + A * a.D) / (a.D + k.one + L.interceptionResistance / ra);
  if (L.lowest) out.soil = (below * a.D + vt) / (a.D + k.one + rse / ra);
  return out;
}

double PotentialEvapotranspiration::Haude(double factor, double T, double vapourPressure, double humidity,
                                          bool humidityGiven, double dtMinutes) {
  const double E = T < 0.0 ? 6.11 * std::exp(22.46 * T / (T + 272.46)) : 6.11 * std::exp(17.62 * T / (T + 243.12));
  double term;
  if (humidityGiven) {
    term = 1.0 - humidity;
  } else {
    const double r = vapourPressure / E;
    term = r < 0.0 ? 1.0 : r > 1.0 ? 0.0 : 1.0 - r;
  }
  // The limit of 7 mm holds per day and is applied before scaling to the step, so an hour yields
  // at most 0.29 mm.
  return std::min(7.0, E * factor * term) * dtMinutes / 1440.0;
}

double PotentialEvapotranspiration::MonthlyValue(const double values[14], int32_t day, int32_t month,
                                                 int32_t monthLength, double before, double afterOffset) {
  const auto line = [](double x1, double y1, double x2, double y2, double x) {
    return x2 == x1 ? y1 : y1 + (y2 - y1) * (x - x1) / (x2 - x1);
  };
  // Day 15 and day 16 both give the month's own value. With before = -5 and values rising from 0.2
  // to 0.4, day 5 lies halfway and gives 0.3.
  if (day <= 15) return line(before, values[month - 1], 15.0, values[month], day);
  return line(16.0, values[month], monthLength + afterOffset, values[month + 1], day);
}
