#pragma once
// Clear-sky beam radiation on inclined cells, integrated over the
// sub-intervals of a step, and the correction factor it gives.
//
// All operations are const or static and allocation-free; CellTerms and
// Contribution are called per cell from parallel loops.
#include <cstdint>

class SlopeRadiation {
 public:
  // Slope and aspect of one cell as the components of its surface normal
  // (east, north, up), so the incidence needs no trigonometry per step.
  struct CellTerms {
    double east = 0.0, north = 0.0, up = 1.0;
  };
  // The sun of one sub-interval.
  struct Sun {
    bool night = true;
    double beam = 0.0;  // I: clear-sky beam of the sub-interval, W*h/m2 normal to the rays
    double cosZenith = 1.0;
    double east = 0.0, north = 0.0;  // sin(zenith) * (sin, cos)(azimuth)
  };
  // Where a sub-interval lies against sunrise and sunset.
  struct Interval {
    double centre = 0.0;  // hours
    double length = 0.0;  // hours
    double sunrise = 0.0, sunset = 0.0;  // 0..24
  };

  static constexpr double kSolarConstant = 1367.0;
  static constexpr double kTransmissivity = 0.86;
  static constexpr double kMinElevation = 0.017;  // radians
  static constexpr double kNightDarkShare = 0.95;
  static constexpr double kCap = 5.0;  // largest ratio to the horizontal, per sub-interval

  // aspect clockwise from north and slope, degrees.
  static CellTerms Terms(double aspectDegrees, double slopeDegrees);
  // Dark share of the interval and the time in the middle of its lit part.
  static double DarkShare(const Interval& i, double& litMiddle);
  // The beam of a sub-interval lit for the share daylight, with the sun at
  // azimuth and elevation (radians).
  static Sun SunOf(double length, double daylight, double azimuth, double elevation);
  // Cosine of the incidence angle on the cell (cos(a - A) sin(s) sin(z) + cos(s) cos(z)).
  static double Incidence(const CellTerms& t, const Sun& s) {
    return t.east * s.east + t.north * s.north + t.up * s.cosZenith;
  }
  // The cell's beam in the sub-interval: 0 in shadow or facing away, the
  // horizontal value under a cloudy sky (sunshine below 0.1), capped at 5
  // times the horizontal.
  static double Contribution(const CellTerms& t, const Sun& s, bool shaded, bool hasSunshine, double sunshine) {
    if (s.night || shaded) return 0.0;
    const double c = Incidence(t, s);
    double v;
    if (c <= 0.0)
      v = 0.0;
    else if (hasSunshine && sunshine < 0.1)
      v = s.cosZenith;
    else
      v = c;
    const double cap = kCap * s.cosZenith;
    return (v < cap ? v : cap) * s.beam;
  }
  // Air temperature corrected by the factor: warmer on sunny slopes, colder
  // in shade; w weighs it by the sunshine, scale Tk per unit of ln(factor).
  static double CorrectedTemperature(double temperature, double factor, double horizontalSum, double w, double scale);
};
