// The value of an interpolation object at a single point (a station of
// another variable, or an elevation alone), as the precipitation correction
// needs it for temperature and wind.
#include <cmath>

#include "meteo/meteointerpol.h"
#include "core/StoredSpans.h"

namespace {

constexpr double kHalfPi = 1.570796326795;

// The grid index of a coordinate, limited to 1..n (also for values far out).
int32_t LimitedIndex(double index, int32_t n) {
  if (!(index >= 1.0)) return 1;
  if (index > static_cast<double>(n)) return n;
  return static_cast<int32_t>(index);
}

// Rotation about the lower-left corner (x0, y0) by -theta, as the grids of
// anisotropy were made.
void RotatePoint(double x, double y, double x0, double y0, double theta, double& xr, double& yr) {
  const double dx = x - x0, dy = y - y0;
  const double radius = std::sqrt(dx * dx + dy * dy);
  const double phi = dx != 0.0 ? std::atan2(dy, dx) : (dy > 0.0 ? kHalfPi : -kHalfPi);
  xr = x0 + radius * std::cos(phi - theta);
  yr = y0 + radius * std::sin(phi - theta);
}

}  // namespace

double meteointerpol::InterpolateAtPoint(double* weights, double x, double y, double z) {
  const InterpolationSection& s = section_;
  const double nodata = geometry_.nodata, lowest = -s.nodata, none = MissingValue();
  // the day's scenario values; the monthly scenario grid is not read here
  if (s.szenUse == 1 && s.szenMeth != 5 && s.szenMeth != 6) UpdateScenarios(date_.day, date_.month);

  const double cs = geometry_.cellSize;
  const int32_t row = LimitedIndex(geometry_.nrows - std::trunc((y - geometry_.yll) / cs), geometry_.nrows);
  const int32_t col = LimitedIndex(std::trunc((x - geometry_.xll) / cs) + 1.0, geometry_.ncols);

  const bool anisotropic = s.anisotropy < 1.0;
  double xr = x, yr = y;
  if (anisotropic && x != nodata && y != nodata) RotatePoint(x, y, geometry_.xll, geometry_.yll, s.axisSlope, xr, yr);
  const auto idw = [&] {
    return anisotropic ? AnisotropicInverseDistanceValue(0, weights, xr, yr) : InverseDistanceValue(0, weights, x, y);
  };

  double value = none;
  switch (s.method) {
    case 1:
      value = idw();
      break;
    case 2:
    case 10:
      value = RegressionValue(row, col, x, y, z);
      break;
    case 3:
    case 11: {
      const double w = idw(), r = RegressionValue(row, col, x, y, z);
      if (w >= lowest && r >= lowest)
        value = s.idwFraction * w + (1.0 - s.idwFraction) * r;
      else if (r >= lowest)
        value = r;
      else
        value = w;
      break;
    }
    case 4:
      value = ThiessenValue(0, weights, x, y);
      break;
    case 5:
      value = BilinearValue(0, row, col, weights, xr, yr);
      break;
    case 6: {
      // without one of the two terms the sum would pass for a value; the
      // point's own elevation, as the elevation model holds nodata off the zone mask
      const double added = BilinearValue(0, row, col, weights, xr, yr);
      const double gradient = BilinearValue(1, row, col, weights, xr, yr);
      if (added >= lowest && gradient >= lowest) value = added + gradient * z;
      break;
    }
    case 7:
      // the nearest station to the point itself, in the stations' own
      // (unrotated) frame: the coordinate grids hold nodata off the zone mask
      value = ThiessenValue(0, weights, x, y);
      break;
    case 8: {
      // the first file is the term added, the second the one multiplied by the elevation
      const double added = ThiessenValue(0, weights, x, y);
      const double gradient = ThiessenValue(1, weights, x, y);
      if (added >= lowest && gradient >= lowest) value = added + gradient * z;
      break;
    }
    case 9: {
      // a hole of the grid read is no value
      const double cell = result_ != nullptr ? StoredSpans::Of(result_).ValueOr(result_, row, col, nodata) : nodata;
      if (cell != nodata && cell == cell) value = cell;
      break;
    }
    case 12:
      if (s.fixedUpperLapseRate > -9998.0)
        value = GradientStationValue(x, y, z, s.lapseRate, s.upperInversion, s.fixedUpperLapseRate);
      else
        value = GradientStationValue(x, y, z, s.lapseRate, -9999.0, -9999.0);
      break;
    default:
      break;
  }
  if (!(value >= lowest)) return value;

  value = s.ScaledWithinLimits(value);
  if (s.szenUse == 1) {
    const double scenario = GetScenarioValue(row, col, x, y);
    if (s.szenMeth == 1 || s.szenMeth == 6)
      value += scenario;
    else
      value *= scenario;
  }
  return value;
}
