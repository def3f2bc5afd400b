/*
 * Computes the sun's position and the dark share of a time step from closed formulas. Declination
 * and EquationOfTime feed both the position methods and RiseAndSet, which SunriseSunset,
 * YearDaylight and DaylightFraction share. RiseAndSet works in solar hours and then shifts to
 * clock hours, so its results can lie outside 0..24 until YearDaylight or DaylightFraction wraps
 * them. DaylightFraction needs the location and the step to be set first, and lets DarkHours split
 * the step. The month indexes the tables unchecked, so it must be 1 to 12.
 */
#include "core/SolarGeometry.h"

#include <algorithm>

namespace {

constexpr double kPi = SolarGeometry::kPi;
constexpr double kRadiansPerDegree = kPi / 180.0;
// Fallback and mirror constants of the azimuth, kept as the model has them.
constexpr double kAzimuthSouth = 3.14159265359;
// Twice kAzimuthSouth rather than twice kPi, so that mirroring due south gives due south again.
constexpr double kFullCircle = 6.28318530718;

// Days before the 1st of month k, without a leap day: 29 February gives 31 + 29 = 60, the same day
// number as 1 March.
constexpr int32_t kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Rounding can push a cosine a hair past ±1, and arccos would give NaN.
double ClampUnit(double x) { return std::clamp(x, -1.0, 1.0); }

// Solar hours wrap into 0..24 whatever the sign of the argument.
double WrapDay(double hour) {
  // fmod keeps the sign of its argument: -1.5 stays -1.5 and becomes 22.5 here.
  double t = std::fmod(hour, 24.0);
  return t < 0.0 ? t + 24.0 : t;
}

}  // namespace

double SolarGeometry::EquationOfTime(int64_t day, int32_t month) const {
  const double length = kMonthLength[month];
  const double d = static_cast<double>(day);
  // Linear between the 1st of this month and the 1st of the next; the weights add up to 1. 16
  // January: (16 * -3.2 + 15 * -13.6) / 31 = -8.23 minutes, or -0.137 hours.
  return (length - d + 1.0) / length * kEquationOfTimeTable[month] / 60.0 +
         (d - 1.0) / length * kEquationOfTimeTable[month + 1] / 60.0;
}

double SolarGeometry::Declination(int64_t day, int32_t month) const {
  const double n = static_cast<double>(day + kDaysBeforeMonth[month]);
  // The divisor is 365 / 2π, and the minimum lies ten days before the year begins. 21 June is n =
  // 172, which gives nearly +23.4.
  return -23.4 * std::cos((n + 10.0) / 58.09155423);
}

double SolarGeometry::SunElevation(int64_t day, int32_t month, double latitude, double longitude,
                                   double hour) const {
  const double delta = Declination(day, month) * kRadiansPerDegree;
  const double phi = latitude * kRadiansPerDegree;
  // Clock time to solar time at 15 degrees an hour: 6 degrees west of the reference meridian, the
  // sun runs 0.4 hours late. No wrap into the day is needed, as t goes into a cosine of period 24
  // hours.
  const double t = hour - (referenceMeridian_ - longitude) / 15.0 + EquationOfTime(day, month);
  const double omega = (12.0 - t) * 15.0 / 180.0 * kPi;
  const double x = ClampUnit(std::cos(phi) * std::cos(delta) * std::cos(omega) + std::sin(phi) * std::sin(delta));
  const double z = std::acos(x) * 180.0 / kPi;
  return x >= 0.0 ? 90.0 - z : z - 90.0;
}

double SolarGeometry::SunZenithAzimuth(int64_t day, int32_t month, double& azimuth, double& elevation,
                                       double latitude, double longitude, double hour) const {
  const double phi = std::fmod(latitude, 360.0) * kRadiansPerDegree;
  const double lambda = std::fmod(longitude, 360.0);
  const double delta = Declination(day, month) * kRadiansPerDegree;
  // Unlike in SunElevation the hour must be wrapped, because the test t > 12 below tells afternoon
  // from morning.
  const double t = WrapDay(hour - (referenceMeridian_ - lambda) / 15.0 + EquationOfTime(day, month) + 24.0);
  const double cosOmega = std::cos((12.0 - t) / 12.0 * kPi);
  const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
  const double sinDelta = std::sin(delta), cosDelta = std::cos(delta);

  const double c = ClampUnit(cosPhi * cosDelta * cosOmega + sinPhi * sinDelta);
  elevation = kPi / 2.0 - std::acos(c);

  // At the zenith the azimuth is undefined (0/0); south is as good as any.
  double morning = kAzimuthSouth;
  const double s = std::sqrt(1.0 - c * c);
  if (s > 1e-12) {
    // The cosine of the azimuth from north. It is not clamped: rounding to 1 or more means north,
    // and to -1 or less leaves the south set above.
    const double a = (cosPhi * sinDelta - cosOmega * cosDelta * sinPhi) / s;
    if (a >= 1.0)
      morning = 0.0;  // due north, e.g. the noon sun south of the equator
    else if (a > -1.0)
      morning = std::acos(a);
  }
  azimuth = t > 12.0 ? kFullCircle - morning : morning;
  return morning;
}

SolarGeometry::Polar SolarGeometry::RiseAndSet(int64_t day, int32_t month, double latitude, double longitude,
                                               double& sunrise, double& sunset) const {
  const double phi = std::fmod(latitude, 360.0) * kRadiansPerDegree;
  const double lambda = std::fmod(longitude, 360.0);
  const double delta = Declination(day, month) * kRadiansPerDegree;
  const double toClock = (referenceMeridian_ - lambda) / 15.0 - EquationOfTime(day, month);

  // x = tan φ · tan δ as a fraction, so that a pole (cos φ = 0) stays finite.
  const double num = std::sin(phi) * std::sin(delta);
  const double den = std::cos(phi) * std::cos(delta);
  // |tan φ · tan δ| above 1 means the sun does not cross the horizon that day. Latitude 70 with
  // declination 23 gives 0.367 against 0.315 with equal signs: polar day.
  if (std::fabs(num) > std::fabs(den)) {
    if ((num > 0.0) == (den > 0.0)) {
      sunrise = 24.0;
      sunset = 0.0;
      return Polar::kDay;
    }
    sunrise = sunset = 12.0 + toClock;
    return Polar::kNight;
  }
  const double x = den != 0.0 ? num / den : 0.0;
  if (x == 0.0) {
    sunrise = 6.0;
    sunset = 18.0;
  } else {
    // Solar hours, symmetric about noon: x = 0.5 gives sunrise at 4 and sunset at 20.
    sunrise = 12.0 / kPi * std::acos(x);
    sunset = 24.0 - sunrise;
  }
  sunrise += toClock;
  sunset += toClock;
  return Polar::kNone;
}

void SolarGeometry::SunriseSunset(int64_t day, int32_t month, double& sunrise, double& sunset, double latitude,
                                  double longitude) const {
  RiseAndSet(day, month, latitude, longitude, sunrise, sunset);
}

bool SolarGeometry::YearDaylight(double& earliestSunrise, double& latestSunset) const {
  static constexpr int32_t kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool any = false;
  for (int32_t month = 1; month <= 12; ++month)
    for (int32_t day = 1; day <= kDays[month]; ++day) {
      double rise = 0.0, set = 0.0;
      if (RiseAndSet(day, month, latitude_, longitude_, rise, set) != Polar::kNone) continue;
      rise = std::fmod(rise + 24.0, 24.0);
      set = std::fmod(set + 24.0, 24.0);
      // The first day with both events seeds the results, so the caller's values are not mixed in;
      // they stay untouched when the answer is false.
      earliestSunrise = any ? std::min(earliestSunrise, rise) : rise;
      latestSunset = any ? std::max(latestSunset, set) : set;
      any = true;
    }
  return any;
}

void SolarGeometry::DarkHours(double s, double e, double rise, double set, double& before, double& after) {
  const double h = e - s;
  // Sunrise at 6 in the interval 5..8 gives 1 dark hour before it. An interval wholly in the dark
  // before sunrise counts under "after" instead.
  before = s <= rise && rise < e ? rise - s : 0.0;
  if (set > rise) {
    // An interval ending exactly at sunset was lit throughout.
    if (rise < e && e <= set)
      after = 0.0;
    else if (s < set && set < e)
      after = e - set;
    else
      after = h;
  } else if (set > e) {
    // From here on the wrapped sunset comes before the sunrise on the clock, so the time up to set
    // is still light and the dark lies between set and rise.
    after = 0.0;
  } else if (set > s) {
    after = e - set;
  } else {
    after = rise > e ? h : 0.0;
  }
}

SolarGeometry::Daylight SolarGeometry::DaylightFraction(const StepDate& date) const {
  Daylight out;
  const Polar polar =
      RiseAndSet(date.day, static_cast<int32_t>(date.month), latitude_, longitude_, out.sunriseHour, out.sunsetHour);
  const double e = static_cast<double>(date.hour) + stepEndShiftHours_;
  // Longer steps count as one day. The interval must be positive, since h divides the dark hours
  // below.
  const double h = timeIntervalMinutes_ <= 1440.0 ? timeIntervalMinutes_ / 60.0 : 24.0;
  const double s = e - h;
  // The polar-day pair 24 and 0 both become 0 here, so the Polar value, not the hours, must decide
  // the case below.
  const double rise = out.sunriseHour = std::fmod(out.sunriseHour + 24.0, 24.0);
  const double set = out.sunsetHour = std::fmod(out.sunsetHour + 24.0, 24.0);

  double v = 0.0;
  if (polar == Polar::kNight) {
    out.nightHoursAfterSunset = h;
    v = 1.0;
  } else if (polar == Polar::kNone) {
    double m = 0.0, n = 0.0;
    DarkHours(s, e, rise, set, m, n);
    out.nightHoursBeforeSunrise = m;
    out.nightHoursAfterSunset = n;
    // With sunset at 2, sunrise at 8 and the step 0..24, m = 8 and n = 22 give 30 / 24 = 1.25;
    // less 1, that is the true 6 / 24.
    v = (m + n) / h;
    // A step holding sunset and the next sunrise counts the whole step once too often.
    if (v > 1.0) v -= 1.0;
  }

  // Less than 5 percent of daylight counts as full night: 0.96 becomes 1. There is no such
  // rounding at the light end.
  if (v > 0.95) {
    out.nightFraction = 1.0;
    out.daylightFraction = 0.0;
    out.nightFlag = 1;
  } else {
    out.nightFraction = v;
    out.daylightFraction = 1.0 - v;
    out.nightFlag = 1.0 - v < 0.05 ? 1 : 0;
  }
  return out;
}
