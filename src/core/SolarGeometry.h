#pragma once
// Position of the sun for the sub-models: closed forms on a fixed 365-day
// calendar with a monthly equation-of-time table. The constants (π included)
// are deliberately the model's own so that results stay reproducible.
//
// All operations are const and allocation-free, so they may be called per cell
// from parallel loops. Months are 1..12 (the date comes from the model clock).
#include <cmath>
#include <cstdint>

#include "base/StepDate.h"

class SolarGeometry {
 public:
  static constexpr double kPi = 3.141592653;
  static constexpr double kDegreesPerRadian = 57.29577952383886;
  // Minutes; entry k is the 1st of month k, 0 and 13 wrap the year.
  static constexpr double kEquationOfTimeTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                                      -3.5, -6.3, -0.3,  10.0,  16.4, 11.3, -3.2};
  static constexpr int32_t kMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

  // The daylight fields of one step, in the order the sub-models keep them.
  struct Daylight {
    double daylightFraction = 0.0;
    double nightFraction = 0.0;
    double nightHoursBeforeSunrise = 0.0;  // from the step start to sunrise
    double nightHoursAfterSunset = 0.0;
    int32_t nightFlag = 0;
    double sunriseHour = 0.0;  // 0..24
    double sunsetHour = 0.0;   // 0..24
  };

  SolarGeometry() = default;
  SolarGeometry(double latitude, double longitude, double referenceMeridian) {
    SetLocation(latitude, longitude, referenceMeridian);
  }

  // Degrees, east positive; the reference meridian fixes the clock time.
  void SetLocation(double latitude, double longitude, double referenceMeridian) {
    latitude_ = latitude;
    longitude_ = longitude;
    referenceMeridian_ = referenceMeridian;
  }
  // Shift from the data hour to the step end, and the step length.
  void SetStep(double stepEndShiftHours, double timeIntervalMinutes) {
    stepEndShiftHours_ = stepEndShiftHours;
    timeIntervalMinutes_ = timeIntervalMinutes;
  }

  double Latitude() const { return latitude_; }
  double Longitude() const { return longitude_; }
  double ReferenceMeridian() const { return referenceMeridian_; }
  double StepEndShiftHours() const { return stepEndShiftHours_; }
  double TimeIntervalMinutes() const { return timeIntervalMinutes_; }

  // Hours (apparent minus mean solar time).
  double EquationOfTime(int64_t day, int32_t month) const;
  // Degrees.
  double Declination(int64_t day, int32_t month) const;
  // Degrees above the horizon; below the horizon the depth, also positive.
  double SunElevation(int64_t day, int32_t month, double latitude, double longitude, double hour) const;
  // Azimuth from north through east (0..2π) and elevation, radians. Returns the
  // azimuth before the afternoon mirroring (0..π).
  double SunZenithAzimuth(int64_t day, int32_t month, double& azimuth, double& elevation, double latitude,
                          double longitude, double hour) const;
  // Cosine of the angle between the directions (azimuth a, zenith angle b) and
  // (azimuth c, zenith angle d), radians: the sun on a slope's normal.
  static double IncidenceOnSlope(double a, double b, double c, double d) {
    return std::cos(c - a) * std::sin(b) * std::sin(d) + std::cos(b) * std::cos(d);
  }
  // Clock hours of the day. Polar day gives 24 and 0; polar night gives both
  // at solar noon (a day of length zero).
  void SunriseSunset(int64_t day, int32_t month, double& sunrise, double& sunset, double latitude,
                     double longitude) const;
  // The earliest sunrise and the latest sunset of the year at the stored
  // location, clock hours in 0..24; false when no day of the year has both
  // (polar day and night all year).
  bool YearDaylight(double& earliestSunrise, double& latestSunset) const;
  // Dark hours of the interval s..e (hours of the day) before sunrise and
  // after sunset, rise and set in 0..24.
  static void DarkHours(double s, double e, double rise, double set, double& before, double& after);
  // The step of the date (its data hour), at the stored location and step.
  Daylight DaylightFraction(const StepDate& date) const;

 private:
  enum class Polar { kNone, kDay, kNight };
  Polar RiseAndSet(int64_t day, int32_t month, double latitude, double longitude, double& sunrise,
                   double& sunset) const;

  double latitude_ = 0.0;
  double longitude_ = 0.0;
  double referenceMeridian_ = 0.0;
  double stepEndShiftHours_ = 0.0;
  double timeIntervalMinutes_ = 0.0;
};
