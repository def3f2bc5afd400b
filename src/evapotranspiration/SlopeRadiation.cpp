/*
 * Turns slope, aspect and sun position into the vectors whose product is the incidence cosine, and
 * adjusts temperature by the resulting factor. DarkShare supplies the lit part of a sub-interval,
 * and SunOf takes a lit share and the sun's angles to form its beam.
 */
#include "evapotranspiration/SlopeRadiation.h"

#include <cmath>

#include "core/SolarGeometry.h"

namespace {
constexpr double kPi = SolarGeometry::kPi;
}

SlopeRadiation::CellTerms SlopeRadiation::Terms(double aspectDegrees, double slopeDegrees) {
  const double a = aspectDegrees * kPi / 180.0, s = slopeDegrees * kPi / 180.0;
  return {std::sin(a) * std::sin(s), std::cos(a) * std::sin(s), std::cos(s)};
}

double SlopeRadiation::DarkShare(const Interval& i, double& litMiddle) {
  const double s = i.centre - i.length / 2.0, e = i.centre + i.length / 2.0;
  double before = 0.0, after = 0.0;
  SolarGeometry::DarkHours(s, e, i.sunrise, i.sunset, before, after);
  double f = (before + after) / i.length;
  if (f > 1.0) f -= 1.0;
  // With length 1, centre 6 and 0.7 h dark before sunrise, the lit middle is 6 + 0.7 - 0.35 =
  // 6.35.
  litMiddle = i.centre + before - f * i.length / 2.0;
  return f;
}

SlopeRadiation::Sun SlopeRadiation::SunOf(double length, double daylight, double azimuth, double elevation) {
  Sun sun;
  const double z = kPi / 2.0 - elevation;
  sun.cosZenith = std::cos(z);
  sun.night = false;
  const double sinZ = std::sin(z);
  sun.east = sinZ * std::sin(azimuth);
  sun.north = sinZ * std::cos(azimuth);
  // Near the horizon the cosine approaches 0 and the exponent would grow without bound, so the
  // beam is set to 0.
  sun.beam = elevation > kMinElevation
                 ? length * daylight * kSolarConstant * std::pow(kTransmissivity, 0.9 / sun.cosZenith)
                 : 0.0;
  return sun;
}

double SlopeRadiation::CorrectedTemperature(double temperature, double factor, double horizontalSum, double w,
                                            double scale) {
  if (factor > 0.2) return temperature + w * scale * std::log(factor);
  // 1.6094 is -ln(0.2), so the cooling stops growing at factor 0.2 without a jump.
  return horizontalSum > 0.0 ? temperature - w * 1.6094 * scale : temperature;
}
