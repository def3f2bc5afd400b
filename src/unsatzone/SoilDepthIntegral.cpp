#include "unsatzone/SoilDepthIntegral.h"

#include <algorithm>
#include <cmath>

double SoilDepthIntegral::Integral(const double* D, const double* thetaSat, int32_t n, const double* v,
                                   int32_t mode, double b, double c, double nodata) {
  if (c <= 0.0 || b < -0.0001) return nodata;
  double total = 0.0;
  for (int32_t k = 1; k <= n; ++k) total += D[k];
  total -= kTolerance;
  const double e = (c <= total && c != kWholeColumn) ? c : total;
  const double range = e - b;
  if (range <= kTolerance) return 1.0;
  // boundaries within the tolerance of b or e lie on them
  const auto snap = [&](double x) {
    if (std::fabs(x - b) < kTolerance) return b;
    if (std::fabs(x - e) < kTolerance) return e;
    return x;
  };
  double sum = 0.0;
  double upper = 0.0;
  double snappedUpper = snap(upper);  // a layer's top is the bottom above it: snapped once
  for (int32_t k = 1; k <= n; ++k) {
    const double lower = upper + D[k];
    const double snappedLower = snap(lower);
    const double from = std::max(snappedUpper, b);
    const double to = std::min(snappedLower, e);
    if (from <= b && to >= e) {
      // the whole range lies in this layer
      return mode == kStorage ? v[k] * range : v[k] / thetaSat[k];
    }
    if (to > from) sum += mode == kStorage ? v[k] * (to - from) : v[k] / thetaSat[k] * (to - from) / range;
    if (snappedLower >= e) break;
    upper = lower;
    snappedUpper = snappedLower;
  }
  return sum;
}
