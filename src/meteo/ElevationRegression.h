#pragma once
// Elevation regression of one variable (methods 2, 3, 10 and 11): three
// elevation bands, each a straight line in elevation, below a lower band
// limit, between the limits and above an upper limit, optionally plus a plane
// in x and y fitted to what the bands leave unexplained.
//
// Methods 10 and 11 fit the regression to the station values of each step:
// one line for the stations at or below the lower inversion and one for those
// above it, joined where they cross (or across the inversion layer when they
// cross outside it). A line that cannot be determined from the stations makes
// the whole regression invalid for the step rather than feeding numbers into
// the lines built from it.
#include <array>
#include <cstdint>

class ElevationRegression {
 public:
  // the settings of the section (methods 10 and 11)
  struct Settings {
    double lowerInversion = 0.0;      // LI
    double upperInversion = 0.0;      // UI
    double tolerance = 0.0;           // T
    int32_t overlap = 0;              // O
    double clusterRange = 0.0;        // CR
    double upperLapseRate = -9999.0;  // LU, -9999 when not given
  };
  // Parameters of a regression region: intercepts and gradients of bands 1..3,
  // the band limits and the trend plane. Valid when a[1] >= -N; the trend
  // is used when trendBase >= -N.
  struct Parameters {
    std::array<double, 4> a{}, b{};
    double lowerLimit = 0.0, upperLimit = 0.0;
    double trendBase = 0.0, trendX = 0.0, trendY = 0.0;
  };

  // Share of the stations' spread in their narrowest direction (as a ratio of
  // the two principal variances) below which they count as lying on a line,
  // which leaves the trend plane undetermined.
  static constexpr double kCollinear = 1e-6;

  // Fits the regression to the stations 1..n whose value lies above -N.
  static void Fit(const Settings& settings, double nodata, const double* values, const double* z, const double* x,
                  const double* y, int32_t n, Parameters& p);

  // Band 1 below the lower limit, band 3 above the upper one, band 2 between
  // (a limit itself belongs to band 2).
  static int32_t Band(const Parameters& p, double z) { return z < p.lowerLimit ? 1 : (z > p.upperLimit ? 3 : 2); }
  // The value at (x, y, z), -N - 1 when the regression is invalid; x or y
  // at gridNodata leaves the trend out.
  static double Value(const Parameters& p, double nodata, double gridNodata, double x, double y, double z) {
    if (p.a[1] < -nodata) return -nodata - 1.0;
    const int32_t k = Band(p, z);
    if (p.trendBase >= -nodata && x != gridNodata && y != gridNodata)
      return p.trendBase + p.trendX * x + p.trendY * y + (p.a[k] - p.a[1]) + p.b[k] * z;
    return p.a[k] + p.b[k] * z;
  }

  // Determinant of the 3 x 3 matrix with the columns p, q, r (1-based).
  static double Determinant3(const double* p, const double* q, const double* r) {
    return p[1] * (q[2] * r[3] - q[3] * r[2]) - q[1] * (p[2] * r[3] - p[3] * r[2]) + r[1] * (p[2] * q[3] - p[3] * q[2]);
  }
};
