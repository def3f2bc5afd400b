#include "core/SolarGeometry.h"
#include "SolarReferenceTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = SolarGeometry::kPi;

// ---------------------------------------------------------------------------
// Reference values from an independent ephemeris (PyEphem, geometric positions
// without refraction, year 2021), written by tools/solar_reference.py.
// Clock hours are standard time of the place's reference meridian.

using namespace solar_reference;


SolarGeometry At(const Place& p) { return SolarGeometry(p.latitude, p.longitude, p.meridian); }

// Angle between two sun directions given as azimuth and elevation, radians.
double Separation(double az1, double el1, double az2, double el2) {
  const double c = std::sin(el1) * std::sin(el2) + std::cos(el1) * std::cos(el2) * std::cos(az1 - az2);
  return std::acos(std::clamp(c, -1.0, 1.0));
}

}  // namespace

// ---------------------------------------------------------------------------
// The model's closed forms against the ephemeris. The tolerances are what the
// approximation reaches all year round (every day of 2021..2024, see
// tools/solar_reference.py --bounds): declination within 1.1°, equation of
// time within 1.7 minutes, both at noon. The model keeps one value per day
// while the true ones drift, by up to 0.2° and 0.3 minutes in half a day. The
// sun's direction is then within 1.5° (1.2° seen in the table below). Sunrise
// and sunset follow from these: seen up to 2 minutes off at the equator, 5 at
// 47°, 13 at 69° and 52 at 78°.

constexpr double kDeclinationTolerance = 1.1;           // degrees
constexpr double kEquationOfTimeTolerance = 1.7 / 60.0;  // hours
constexpr double kDeclinationDrift = 0.2;                // degrees
constexpr double kEquationOfTimeDrift = 0.3 / 60.0;      // hours
constexpr double kDirectionTolerance = 1.5;              // degrees

// How far sunrise and sunset may be off, in hours: the equation-of-time error
// plus the declination error (with its drift) carried through
// cos H = -tan φ tan δ. It grows towards the polar circles, where the sun
// grazes the horizon and a small error in its height moves the crossing a lot.
double RiseSetTolerance(const SolarGeometry& g, int32_t month, int32_t day, double latitude) {
  const double phi = latitude * kPi / 180.0;
  const double delta = g.Declination(day, month) * kPi / 180.0;
  const double x = std::tan(phi) * std::tan(delta);
  const double sinH = std::sqrt(std::max(1.0 - x * x, 1e-12));
  const double ddelta = (kDeclinationTolerance + kDeclinationDrift) * kPi / 180.0;
  const double dH = std::fabs(std::tan(phi)) / (std::cos(delta) * std::cos(delta) * sinH) * ddelta;
  return kEquationOfTimeTolerance + kEquationOfTimeDrift + 12.0 / kPi * dH;
}

TEST(SolarGeometryEphemeris, DeclinationAndEquationOfTime) {
  const SolarGeometry g;
  for (const auto& r : kDays) {
    SCOPED_TRACE(testing::Message() << r.day << "." << r.month << ".");
    EXPECT_NEAR(g.Declination(r.day, r.month), r.declination, kDeclinationTolerance);
    EXPECT_NEAR(g.EquationOfTime(r.day, r.month), r.equationOfTime, kEquationOfTimeTolerance);
  }
}

TEST(SolarGeometryEphemeris, SunPosition) {
  const double tolerance = kDirectionTolerance * kPi / 180.0;
  for (const auto& r : kPositions) {
    const Place& p = kPlaces[r.place];
    const SolarGeometry g = At(p);
    SCOPED_TRACE(testing::Message() << "latitude " << p.latitude << ", " << r.day << "." << r.month << ". "
                                    << r.hour << " h");
    // Below the horizon the elevation is given as the depth.
    EXPECT_NEAR(g.SunElevation(r.day, r.month, p.latitude, p.longitude, r.hour), std::fabs(r.elevation),
                kDirectionTolerance);
    double azimuth = -1.0, elevation = -1.0;
    g.SunZenithAzimuth(r.day, r.month, azimuth, elevation, p.latitude, p.longitude, r.hour);
    EXPECT_NEAR(elevation, r.elevation * kPi / 180.0, tolerance);
    EXPECT_LE(Separation(azimuth, elevation, r.azimuth, r.elevation * kPi / 180.0), tolerance)
        << "azimuth " << azimuth << ", reference " << r.azimuth;
  }
}

TEST(SolarGeometryEphemeris, SunriseSunsetAndPolarDayAndNight) {
  for (const auto& r : kRises) {
    const Place& p = kPlaces[r.place];
    const SolarGeometry g = At(p);
    SCOPED_TRACE(testing::Message() << "latitude " << p.latitude << ", " << r.day << "." << r.month << ".");
    double rise = -1.0, set = -1.0;
    g.SunriseSunset(r.day, r.month, rise, set, p.latitude, p.longitude);
    if (r.state == 1) {
      EXPECT_EQ(rise, 24.0);
      EXPECT_EQ(set, 0.0);
    } else if (r.state == -1) {
      EXPECT_EQ(rise, set);
      EXPECT_NEAR(rise, 12.0, 0.5);  // solar noon, near clock noon at these places
    } else {
      const double tolerance = RiseSetTolerance(g, r.month, r.day, p.latitude);
      EXPECT_NEAR(rise, r.sunrise, tolerance);
      EXPECT_NEAR(set, r.sunset, tolerance);
    }
  }
}

// The daylight share of hourly steps around sunrise and sunset and of whole
// days. Besides the error of the crossing times, shares below 0.05 are snapped
// to night.
TEST(SolarGeometryEphemeris, DaylightShareOfSteps) {
  for (const auto& r : kShares) {
    const Place& p = kPlaces[r.place];
    SolarGeometry g = At(p);
    g.SetStep(0.0, r.stepHours * 60.0);
    SCOPED_TRACE(testing::Message() << "latitude " << p.latitude << ", " << r.day << "." << r.month
                                    << ". step end " << r.stepEnd << " h, " << r.stepHours << " h");
    const SolarGeometry::Daylight d = g.DaylightFraction(StepDate{2001, r.month, r.day, r.stepEnd});
    EXPECT_DOUBLE_EQ(d.daylightFraction + d.nightFraction, 1.0);
    double rise = 0.0, set = 0.0;
    g.SunriseSunset(r.day, r.month, rise, set, p.latitude, p.longitude);
    const bool polar = rise == set || (rise == 24.0 && set == 0.0);
    if (polar) {
      EXPECT_EQ(d.daylightFraction, r.daylight);
    } else {
      const double crossings = r.stepHours == 24 ? 2.0 : 1.0;
      const double tolerance = crossings * RiseSetTolerance(g, r.month, r.day, p.latitude) / r.stepHours + 0.05;
      EXPECT_NEAR(d.daylightFraction, r.daylight, tolerance);
    }
  }
}

// ---------------------------------------------------------------------------
// The model's own constants and corner cases.

TEST(SolarGeometry, EquationOfTimeFollowsTheMonthlyTable) {
  const SolarGeometry g;
  for (int32_t month = 1; month <= 12; ++month)
    EXPECT_DOUBLE_EQ(g.EquationOfTime(1, month), SolarGeometry::kEquationOfTimeTable[month] / 60.0) << month;
  EXPECT_DOUBLE_EQ(g.EquationOfTime(16, 2), (28.0 - 16 + 1) / 28 * -13.6 / 60 + 15.0 / 28 * -12.6 / 60);
  // The last day of December leads into the January value of the next year.
  EXPECT_NEAR(g.EquationOfTime(31, 12), (11.3 / 31 + 30.0 / 31 * -3.2) / 60, 1e-15);
}

TEST(SolarGeometry, DeclinationOnTheFixedCalendar) {
  const SolarGeometry g;
  EXPECT_NEAR(g.Declination(21, 6), 23.4, 0.01);
  EXPECT_NEAR(g.Declination(21, 12), -23.4, 0.01);
  // 29 February falls on 1 March.
  EXPECT_EQ(g.Declination(29, 2), g.Declination(1, 3));
  EXPECT_EQ(g.EquationOfTime(29, 2), g.EquationOfTime(1, 3));
}

TEST(SolarGeometry, ElevationAtNoonAndDepthAtMidnight) {
  const SolarGeometry g(47.0, 15.0, 15.0);
  const double noon = 12.0 - g.EquationOfTime(21, 3);
  EXPECT_NEAR(g.SunElevation(21, 3, 0.0, 15.0, noon), 90.0 + g.Declination(21, 3), 1e-6);
  EXPECT_GT(g.SunElevation(21, 3, 0.0, 15.0, noon), 89.0);

  // Solar midnight on 21 June at 47°N: the sun is 90 - 47 - 23.4 below the horizon.
  const double midnight = 24.0 - g.EquationOfTime(21, 6);
  const double depth = 90.0 - 47.0 - g.Declination(21, 6);
  EXPECT_NEAR(g.SunElevation(21, 6, 47.0, 15.0, midnight), depth, 1e-5);
  double azimuth = 0.0, elevation = 0.0;
  g.SunZenithAzimuth(21, 6, azimuth, elevation, 47.0, 15.0, midnight);
  EXPECT_NEAR(elevation * 180.0 / kPi, -depth, 1e-5);
}

// With the sun straight overhead the cosine of the zenith angle rounds to 1 or
// a hair above, and the azimuth is 0/0: neither may turn into NaN.
TEST(SolarGeometry, SunAtTheZenithStaysFinite) {
  for (int32_t month = 1; month <= 12; ++month) {
    for (int32_t day = 1; day <= SolarGeometry::kMonthLength[month]; ++day) {
      const SolarGeometry probe;
      const double latitude = probe.Declination(day, month);
      const SolarGeometry g(latitude, 0.0, 0.0);
      const double noon = 12.0 - g.EquationOfTime(day, month);
      const double elevationDegrees = g.SunElevation(day, month, latitude, 0.0, noon);
      EXPECT_TRUE(std::isfinite(elevationDegrees)) << day << "." << month;
      EXPECT_NEAR(elevationDegrees, 90.0, 1e-3);
      double azimuth = std::numeric_limits<double>::quiet_NaN(), elevation = azimuth;
      const double morning = g.SunZenithAzimuth(day, month, azimuth, elevation, latitude, 0.0, noon);
      EXPECT_TRUE(std::isfinite(azimuth) && std::isfinite(elevation) && std::isfinite(morning))
          << day << "." << month;
      EXPECT_NEAR(elevation, kPi / 2, 1e-3);
      EXPECT_GE(azimuth, 0.0);
      EXPECT_LE(azimuth, 2 * kPi);
    }
  }
}

// At solar noon the sun stands due south of places north of it and due north
// of places south of it; the cosine of the azimuth is then ±1 up to rounding.
TEST(SolarGeometry, NoonSunStandsOnTheMeridian) {
  struct Case {
    double latitude;
    int32_t month;
    double expected;  // 0 north, π south
  };
  const Case cases[] = {{47.0, 6, kPi}, {47.0, 12, kPi}, {-33.0, 6, 0.0}, {-33.0, 12, 0.0},
                        {0.0, 6, 0.0},  {0.0, 12, kPi},  {69.0, 3, kPi},  {-72.0, 9, 0.0}};
  for (const Case& c : cases) {
    const SolarGeometry g(c.latitude, 0.0, 0.0);
    for (int32_t day = 1; day <= 30; ++day) {
      const double noon = 12.0 - g.EquationOfTime(day, c.month);
      double azimuth = 0.0, elevation = 0.0;
      g.SunZenithAzimuth(day, c.month, azimuth, elevation, c.latitude, 0.0, noon);
      const double off = std::fabs(std::remainder(azimuth - c.expected, 2 * kPi));
      EXPECT_LT(off, 1e-6) << "latitude " << c.latitude << ", " << day << "." << c.month << ": " << azimuth;
    }
  }
}

TEST(SolarGeometry, AfternoonAzimuthIsMirroredTheReturnValueIsNot) {
  const SolarGeometry g(47.0, 15.0, 15.0);
  const double eot = g.EquationOfTime(20, 4);
  double morningAzimuth = 0.0, afternoonAzimuth = 0.0, elevation = 0.0;
  const double morning = g.SunZenithAzimuth(20, 4, morningAzimuth, elevation, 47.0, 15.0, 9.0 - eot);
  const double afternoon = g.SunZenithAzimuth(20, 4, afternoonAzimuth, elevation, 47.0, 15.0, 15.0 - eot);
  EXPECT_EQ(morningAzimuth, morning);
  EXPECT_LT(morning, kPi);
  EXPECT_GT(afternoonAzimuth, kPi);
  EXPECT_LT(afternoon, kPi);
  EXPECT_EQ(afternoonAzimuth, 6.28318530718 - afternoon);
  // Symmetric about noon.
  EXPECT_NEAR(afternoon, morning, 1e-9);
}

TEST(SolarGeometry, IncidenceOnSlope) {
  struct Case {
    double aspect, slope, azimuth, zenith, expected;
  };
  const double q = kPi / 4;
  const Case cases[] = {
      {1.0, 0.0, 2.5, 0.7, std::cos(0.7)},        // flat ground sees the cosine of the zenith angle
      {2.0, q, 2.0, q, 1.0},                       // slope facing the sun square on
      {0.0, q, kPi, q, std::cos(2 * q)},           // sun behind the slope
      {0.0, kPi / 2, kPi / 2, kPi / 2, 0.0},       // north wall, sun on the eastern horizon
      {kPi, 0.3, kPi, 0.2, std::cos(0.1)},         // same azimuth: zenith angles subtract
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(SolarGeometry::IncidenceOnSlope(c.aspect, c.slope, c.azimuth, c.zenith), c.expected, 1e-9);
    // The two directions may be given in either order.
    EXPECT_NEAR(SolarGeometry::IncidenceOnSlope(c.azimuth, c.zenith, c.aspect, c.slope), c.expected, 1e-9);
  }
}

TEST(SolarGeometry, SunriseSunsetCases) {
  const SolarGeometry g(0.0, 10.0, 15.0);  // 20 minutes west of the meridian
  double rise = 0.0, set = 0.0;
  g.SunriseSunset(5, 3, rise, set, 0.0, 10.0);
  const double toClock = (15.0 - 10.0) / 15.0 - g.EquationOfTime(5, 3);
  EXPECT_DOUBLE_EQ(rise, 6.0 + toClock);
  EXPECT_DOUBLE_EQ(set, 18.0 + toClock);

  struct Polar {
    double latitude;
    int32_t day, month;
    bool polarDay;
  };
  const Polar polar[] = {{80.0, 21, 6, true},   {80.0, 21, 12, false}, {-80.0, 21, 12, true},
                         {-80.0, 21, 6, false}, {90.0, 1, 5, true},     {-90.0, 1, 5, false},
                         {69.0, 10, 1, false},  {-72.0, 15, 1, true}};
  for (const Polar& p : polar) {
    SCOPED_TRACE(testing::Message() << "latitude " << p.latitude << ", " << p.day << "." << p.month << ".");
    g.SunriseSunset(p.day, p.month, rise, set, p.latitude, 10.0);
    if (p.polarDay) {
      EXPECT_EQ(rise, 24.0);
      EXPECT_EQ(set, 0.0);
    } else {  // a day of length zero at solar noon
      EXPECT_EQ(rise, set);
      EXPECT_DOUBLE_EQ(rise, 12.0 + (15.0 - 10.0) / 15.0 - g.EquationOfTime(p.day, p.month));
    }
  }
  // At a pole on the day the declination changes sign the times stay finite.
  for (int32_t day = 1; day <= 31; ++day) {
    g.SunriseSunset(day, 3, rise, set, 90.0, 0.0);
    EXPECT_TRUE(std::isfinite(rise) && std::isfinite(set)) << day;
  }
}

// Steps at the equator on 1 January, where the sun rises at 6 and sets at 18
// solar time; the place sits on its meridian, so only the equation of time
// (-3.2 minutes) moves the clock times.
TEST(SolarGeometry, DaylightFractionOfSteps) {
  SolarGeometry g(0.0, 15.0, 15.0);
  double rise = 0.0, set = 0.0;
  g.SunriseSunset(1, 1, rise, set, 0.0, 15.0);
  ASSERT_GT(rise, 6.0);
  ASSERT_LT(rise, 6.1);

  struct Case {
    const char* what;
    double shiftHours, intervalMinutes;
    int64_t hour;
    double daylight;
    int32_t nightFlag;
  };
  const Case cases[] = {
      {"whole day, hour marks the end", 0.0, 1440.0, 24, 0.5, 0},
      {"whole day, hour marks the start", 24.0, 1440.0, 0, 0.5, 0},
      {"two-day step looks at the last day", 0.0, 2880.0, 24, 0.5, 0},
      {"hour after midnight", 1.0, 60.0, 0, 0.0, 1},
      {"last hour of the day", 0.0, 60.0, 24, 0.0, 1},
      {"noon", 1.0, 60.0, 11, 1.0, 0},
      {"sunrise within the hour", 0.0, 60.0, 7, 1.0 - (rise - 6.0), 0},
      {"sunset within the hour", 0.0, 60.0, 19, set - 18.0, 0},
      {"the hour before sunset", 0.0, 60.0, 18, 1.0, 0},
      {"three hours around sunrise", 0.0, 180.0, 8, 1.0 - (rise - 5.0) / 3.0, 0},
  };
  for (const Case& c : cases) {
    g.SetStep(c.shiftHours, c.intervalMinutes);
    const SolarGeometry::Daylight d = g.DaylightFraction(StepDate{2001, 1, 1, c.hour});
    EXPECT_NEAR(d.daylightFraction, c.daylight, 1e-12) << c.what;
    EXPECT_NEAR(d.nightFraction, 1.0 - c.daylight, 1e-12) << c.what;
    EXPECT_EQ(d.nightFlag, c.nightFlag) << c.what;
  }

  g.SetStep(0.0, 60.0);
  SolarGeometry::Daylight d = g.DaylightFraction(StepDate{2001, 1, 1, 7});
  EXPECT_NEAR(d.nightHoursBeforeSunrise, rise - 6.0, 1e-12);
  EXPECT_EQ(d.nightHoursAfterSunset, 0.0);
  EXPECT_NEAR(d.sunriseHour, rise, 1e-12);
  EXPECT_NEAR(d.sunsetHour, set, 1e-12);
  d = g.DaylightFraction(StepDate{2001, 1, 1, 19});
  EXPECT_NEAR(d.nightHoursAfterSunset, 19.0 - set, 1e-12);
}

// Less than 5 % of daylight counts as night.
TEST(SolarGeometry, DaylightBelowFivePercentIsNight) {
  SolarGeometry g(0.0, 15.0, 15.0);
  double rise = 0.0, set = 0.0;
  g.SunriseSunset(1, 1, rise, set, 0.0, 15.0);
  struct Case {
    double shiftHours;  // moves the step end around sunset
    double daylight;
    int32_t nightFlag;
  };
  const Case cases[] = {{set - 18.0 + 0.06, 0.94, 0}, {set - 18.0 + 0.96, 0.04, 1}, {set - 18.0 + 0.94, 0.06, 0}};
  for (const Case& c : cases) {
    g.SetStep(c.shiftHours, 60.0);
    const SolarGeometry::Daylight d = g.DaylightFraction(StepDate{2001, 1, 1, 18});
    EXPECT_NEAR(d.daylightFraction, c.nightFlag ? 0.0 : c.daylight, 1e-9) << c.shiftHours;
    EXPECT_NEAR(d.nightFraction, c.nightFlag ? 1.0 : 1.0 - c.daylight, 1e-9) << c.shiftHours;
    EXPECT_EQ(d.nightFlag, c.nightFlag) << c.shiftHours;
  }
}

// A step that ends the moment the sun sets was lit throughout.
TEST(SolarGeometry, StepEndingAtSunsetIsDaylight) {
  SolarGeometry g(47.0, 11.4, 15.0);
  g.SetStep(0.0, 60.0);
  const double set = g.DaylightFraction(StepDate{2001, 4, 20, 12}).sunsetHour;
  g.SetStep(set - 19.0, 60.0);  // exact: set lies within a factor of two of 19
  const SolarGeometry::Daylight d = g.DaylightFraction(StepDate{2001, 4, 20, 19});
  EXPECT_EQ(d.daylightFraction, 1.0);
  EXPECT_EQ(d.nightFlag, 0);
  EXPECT_EQ(d.nightHoursAfterSunset, 0.0);
}

// A place far west of its meridian: sunset falls after midnight on the clock,
// and a daily step holds the sunset of the evening before and sunrise.
TEST(SolarGeometry, DaylightWhenSunsetWrapsPastMidnight) {
  SolarGeometry g(0.0, -85.0, 15.0);
  g.SetStep(0.0, 1440.0);
  const SolarGeometry::Daylight d = g.DaylightFraction(StepDate{2001, 1, 1, 24});
  ASSERT_LT(d.sunsetHour, d.sunriseHour);
  EXPECT_NEAR(d.daylightFraction, 0.5, 1e-12);
  EXPECT_NEAR(d.nightFraction, 0.5, 1e-12);
}

// In polar night no step of the day sees the sun, in polar day every step does.
TEST(SolarGeometry, PolarNightIsDarkPolarDayIsLight) {
  struct Case {
    double latitude;
    int32_t day, month;
    double daylight;
  };
  const Case cases[] = {{78.0, 21, 12, 0.0}, {78.0, 21, 6, 1.0}, {-72.0, 21, 6, 0.0}, {-72.0, 21, 12, 1.0}};
  for (const Case& c : cases) {
    SolarGeometry g(c.latitude, 15.0, 15.0);
    for (const int64_t stepHours : {1, 3, 24}) {
      g.SetStep(0.0, stepHours * 60.0);
      for (int64_t hour = stepHours; hour <= 24; hour += stepHours) {
        SCOPED_TRACE(testing::Message() << "latitude " << c.latitude << ", " << c.day << "." << c.month << ". "
                                        << hour << " h, step " << stepHours << " h");
        const SolarGeometry::Daylight d = g.DaylightFraction(StepDate{2001, c.month, c.day, hour});
        EXPECT_EQ(d.daylightFraction, c.daylight);
        EXPECT_EQ(d.nightFraction, 1.0 - c.daylight);
        EXPECT_EQ(d.nightFlag, c.daylight == 0.0 ? 1 : 0);
      }
    }
  }
}
