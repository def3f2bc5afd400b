#include "meteo/ElevationRegression.h"

#include <algorithm>
#include <cmath>

namespace {

// Sums of the stations of one group (below or above the lower inversion).
struct Group {
  int32_t n = 0;
  double sz = 0.0, sv = 0.0, szz = 0.0, svz = 0.0, zmin = 0.0, zmax = 0.0;
  void Add(double z, double v) {
    zmin = n == 0 ? z : std::min(zmin, z);
    zmax = n == 0 ? z : std::max(zmax, z);
    ++n;
    sz += z;
    sv += v;
    szz += z * z;
    svz += v * z;
  }
  // the group as one point at the means
  void Collapse() {
    const double mz = sz / n, mv = sv / n;
    n = 1;
    sz = mz;
    sv = mv;
    szz = mz * mz;
    svz = mz * mv;
  }
  void Clear() {
    n = 0;
    sz = sv = szz = svz = 0.0;
  }
};

struct Line {
  double a = 0.0, b = 0.0;
  bool valid = false;
};

// Least squares over a group of two points or more. Elevations that agree to
// a millionth leave the gradient undetermined: the rounding of the sums would
// decide it.
Line LeastSquares(const Group& g) {
  Line line;
  if (g.n < 2) return line;
  const double n = g.n;
  const double denominator = g.szz - g.sz * g.sz / n;
  if (!(denominator > 1e-12 * g.szz)) return line;
  line.b = (g.svz - g.sv * g.sz / n) / denominator;
  line.a = (g.sv - line.b * g.sz) / n;
  line.valid = std::isfinite(line.a) && std::isfinite(line.b);
  return line;
}

// The line through the single point (z, v) that meets the other line at the
// lower inversion li; a constant where that is undetermined (the point lies
// at the inversion), nothing when the other line is invalid.
Line ThroughPoint(double z, double v, const Line& other, double li) {
  Line line;
  if (!other.valid) return line;
  line.valid = true;
  if (std::fabs(li - z) <= 1e-9 * std::max(1.0, std::fabs(li))) {
    line.a = v;
    return line;
  }
  line.b = (li * other.b + other.a - v) / (li - z);
  line.a = (other.b - line.b) * li + other.a;
  line.valid = std::isfinite(line.a) && std::isfinite(line.b);
  return line;
}

}  // namespace

void ElevationRegression::Fit(const Settings& s, double nodata, const double* values, const double* z, const double* x,
                              const double* y, int32_t n, Parameters& p) {
  const double li = s.lowerInversion, none = -nodata - 1.0;
  const auto valid = [&](int32_t k) { return values[k] > -nodata; };

  Group A, B;
  for (int32_t k = 1; k <= n; ++k)
    if (valid(k)) (z[k] <= li ? A : B).Add(z[k], values[k]);

  // the stations next to the inversion, valid or not
  double below = -100000000.0, above = 1000000000.0;
  for (int32_t k = 1; k <= n; ++k) {
    if (z[k] < li) below = std::max(below, z[k]);
    if (z[k] > li) above = std::min(above, z[k]);
  }
  // overlap: they also count for the group across the inversion
  for (int32_t k = 1; k <= n; ++k) {
    if (!valid(k)) continue;
    if (z[k] == below && (s.overlap > 0 || B.n == 1)) B.Add(z[k], values[k]);
    if (z[k] == above && (s.overlap > 0 || A.n == 1)) A.Add(z[k], values[k]);
  }
  // a group narrower than the cluster range is one point
  if (s.clusterRange > A.zmax - A.zmin && A.n > 1) {
    A.Collapse();
    A.zmin = A.sz;
  }
  if (s.clusterRange > B.zmax - B.zmin && B.n > 1) {
    B.Collapse();
    B.zmax = B.sz;
  }
  if (A.n == 1 && B.n == 1) {
    if (B.zmax - A.zmin < s.clusterRange) {
      B.Clear();
    } else {
      // both lines become the line through the two points
      Group both = A;
      both.n = 2;
      both.sz += B.sz;
      both.sv += B.sv;
      both.szz += B.szz;
      both.svz += B.svz;
      A = both;
      B = both;
    }
  }

  Line lineA = LeastSquares(A), lineB = LeastSquares(B);
  if (A.n == 0 && B.n == 1) {
    lineA = lineB = Line{B.sv, 0.0, true};
  } else if (A.n == 0 && B.n > 1) {
    lineA = lineB;
  } else if (A.n == 1 && B.n == 0) {
    lineA = lineB = Line{A.sv, 0.0, true};
  } else if (A.n == 1 && B.n > 1) {
    lineA = ThroughPoint(A.sz, A.sv, lineB, li);
  } else if (A.n > 1 && B.n == 0) {
    lineB = lineA;
  } else if (A.n > 1 && B.n == 1) {
    lineB = ThroughPoint(B.sz, B.sv, lineA, li);
  }
  // every band is built from both lines
  if (!lineA.valid || !lineB.valid) {
    p.a = {none, none, none, none};
    p.b = {none, none, none, none};
    p.lowerLimit = p.upperLimit = none;
    p.trendBase = p.trendX = p.trendY = none;
    return;
  }

  double a1 = lineA.a, b1 = lineA.b, a2 = lineB.a, b2 = lineB.b, a3, b3;
  double zu = a2 > -nodata && b1 != b2 ? (a2 - a1) / (b1 - b2) : li, zl = 0.0;
  if (zu < li - s.tolerance || zu > s.upperInversion + s.tolerance) {
    zu = s.upperInversion;
    zl = li;
  }
  if (zl > 0.0) {
    // the middle band joins line A at zl to line B at zu
    a3 = a2;
    b3 = b2;
    b2 = zu != zl ? (b3 * zu + a3 - a1 - zl * b1) / (zu - zl) : b1;
    a2 = (b1 - b2) * zl + a1;
  } else {
    a3 = a2;
    b3 = b2;
    a2 = a1;
    b2 = b1;
    b1 = 0.0;
  }
  if (s.upperLapseRate > -9998.0) {
    a3 = b3 * zu + a3 - zu * s.upperLapseRate;
    b3 = s.upperLapseRate;
  }
  p.a = {0.0, a1, a2, a3};
  p.b = {0.0, b1, b2, b3};
  p.lowerLimit = zl;
  p.upperLimit = zu;

  // trend plane of what the bands leave, in coordinates about the stations'
  // mean, which keeps the normal equations well scaled
  p.trendBase = p.trendX = p.trendY = none;
  int32_t count = 0;
  double mx = 0.0, my = 0.0;
  for (int32_t k = 1; k <= n; ++k)
    if (valid(k)) {
      ++count;
      mx += x[k];
      my += y[k];
    }
  if (count <= 3) return;
  mx /= count;
  my /= count;
  double sr = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0, sxr = 0.0, syr = 0.0;
  for (int32_t k = 1; k <= n; ++k) {
    if (!valid(k)) continue;
    const int32_t band = Band(p, z[k]);
    const double r = values[k] - (p.a[static_cast<size_t>(band)] + p.b[static_cast<size_t>(band)] * z[k]) + a1;
    const double dx = x[k] - mx, dy = y[k] - my;
    sr += r;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
    sxr += dx * r;
    syr += dy * r;
  }
  const double m = count;
  const double p1[4] = {0.0, m, 0.0, 0.0}, q1[4] = {0.0, 0.0, sxx, sxy}, r1[4] = {0.0, 0.0, sxy, syy};
  const double rhs[4] = {0.0, sr, sxr, syr};
  const double det = Determinant3(p1, q1, r1);
  const double spread = sxx + syy;
  // stations on (or very nearly on) a line leave the plane across it to chance
  if (!(det > kCollinear * m * spread * spread)) return;
  const double cx = Determinant3(p1, rhs, r1) / det, cy = Determinant3(p1, q1, rhs) / det;
  const double c0 = sr / m - cx * mx - cy * my;
  if (!std::isfinite(c0) || !std::isfinite(cx) || !std::isfinite(cy)) return;
  p.trendBase = c0;
  p.trendX = cx;
  p.trendY = cy;
}
