/*
 * Finds a cell's steepest descent from the drops to its eight neighbours, settling ties by central
 * differences over opposite neighbours, and computes the plan curvature of a window of heights.
 * River cells leave early with slope and aspect 0.
 */
#include "surface/SurfaceGeometry.h"

#include <cmath>

namespace surface {

namespace {

double AspectFromGradient(double gx, double gy) {
  // A positive gx means higher ground in the east, so the descent is to the west: with gy = 0 the
  // result is 90 + 180 - 0 = 270 degrees.
  if (gx != 0.0) return gx / std::fabs(gx) * 90.0 + 180.0 - std::atan(gy / gx) * kDegreesPerRadian;
  return gy > 0.0 ? 180.0 : 0.0;
}

}  // namespace

SlopeAspect SlopeAndAspectOf(const Neighbourhood& n, double d) {
  SlopeAspect result;
  result.slope = 0.0;
  result.aspect = 0.0;
  if (n.river) {
    result.kind = kRiverCell;
    return result;
  }
  result.kind = n.interior ? kInteriorCell : kBorderCell;
  double drops[9];
  for (int32_t k = 1; k <= 8; ++k)
    drops[k] = n.Has(k) ? (n.surface - n.z[k]) / (IsDiagonal(k) ? kSlopeDiagonal * d : d) : kMissingDrop;
  int32_t best = 1;
  for (int32_t k = 2; k <= 8; ++k)
    if (drops[k] > drops[best]) best = k;
  result.slope = drops[best];
  result.aspect = 45.0 * (best - 1);
  int32_t ties = 0;  // the drop towards north does not take part
  for (int32_t k = 2; k <= 8; ++k)
    if (drops[k] == drops[best]) ++ties;
  // A best direction among 2 to 8 counts itself, so a real tie starts at 2. Without any neighbour
  // all drops equal kMissingDrop, and the differences below then replace that value by slope 0.
  if (ties < 2) return result;

  if (result.kind == kInteriorCell) {
    const double gx = (n.z[3] - n.z[7]) / (2.0 * d);
    const double gy = (n.z[1] - n.z[5]) / (2.0 * d);
    result.aspect = AspectFromGradient(gx, gy);
    return result;
  }
  // a missing side mirrors the opposite neighbour's ground
  const auto side = [&](int32_t k) {
    if (n.Has(k)) return n.z[k];
    const int32_t o = Opposite(k);
    return n.Has(o) ? 2.0 * n.surface - n.ground[o] : n.surface;
  };
  const double gy = (side(1) - side(5)) / (2.0 * d);
  const double gx = (side(3) - side(7)) / (2.0 * d);
  if (gx != 0.0 || gy != 0.0) {
    result.slope = std::atan(std::sqrt(gx * gx + gy * gy)) * kDegreesPerRadian;
    result.aspect = AspectFromGradient(gx, gy);
  } else {
    result.slope = 0.0;
    result.aspect = 0.0;
  }
  return result;
}

double PlanCurvatureOf(const double (&w)[3][3], double d) {
  const double zc = w[1][1];
  const double zn = w[0][1], zs = w[2][1], ze = w[1][2], zw = w[1][0];
  const double p = (ze - zw) / (2.0 * d);
  const double q = (zn - zs) / (2.0 * d);
  // On level differences the division below would be 0 / 0.
  if (p == 0.0 && q == 0.0) return 0.0;
  const double d2 = d * d;
  const double dd = ((zw + ze) / 2.0 - zc) / d2;
  const double ee = ((zn + zs) / 2.0 - zc) / d2;
  const double ff = (w[0][2] + w[2][0] - w[0][0] - w[2][2]) / (4.0 * d2);
  // Negative where the ground falls away to both sides of the descent: d = 1, zn = 2, zc = 1 and
  // all other heights 0 give q = 1, dd = -1 and a curvature of -2.
  return 2.0 * (dd * q * q + ee * p * p - ff * p * q) / (p * p + q * q);
}

}  // namespace surface
