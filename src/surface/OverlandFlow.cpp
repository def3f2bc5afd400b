#include "surface/OverlandFlow.h"

#include <algorithm>
#include <cmath>

namespace surface {

namespace {

constexpr double kGravity = 9.8159;
constexpr double kEightG = 78.5272;  // 8 g
constexpr double kRadiansPerDegree = 0.017453;
constexpr double kTwoThirds = 0.66667;
constexpr double kOneThird = 0.3333;
constexpr double kOneOverOnePlusTwoThirds = 1.0 / (1.0 + kTwoThirds);

// The fixed point of v = g(v) (g at least 0) from vStart above 0: secant steps on g(v) - v, the mean
// of v and g(v) where a step fails or leaves the positive velocities. Stops when two iterates differ
// by at most tolerance or after maxEvaluations evaluations of g (at least one); the last iterate is
// the result, and *left (when given) rises to the change of the last step when the evaluations ran out
// first. A law that gives no velocity at vStart gives none anywhere (no slope, no discharge).
template <class G>
double FixedPoint(G&& g, double vStart, double tolerance, int32_t maxEvaluations, double* left) {
  double x0 = vStart, x1 = g(x0), f0 = x1 - x0;
  if (!(x1 > 0.0)) return x1;
  int32_t evaluations = 1;
  for (; std::fabs(x1 - x0) > tolerance && evaluations < maxEvaluations; ++evaluations) {
    const double f1 = g(x1) - x1;
    const double slope = (f1 - f0) / (x1 - x0);
    double x2 = slope != 0.0 ? x1 - f1 / slope : x1 + f1;
    if (!(x2 > 0.0) || !std::isfinite(x2)) x2 = x1 + f1 / 2.0;
    if (!(x2 > 0.0) || !std::isfinite(x2)) return x1;
    x0 = x1;
    f0 = f1;
    x1 = x2;
  }
  if (evaluations >= maxEvaluations && left != nullptr && std::fabs(x1 - x0) > tolerance)
    *left = std::max(*left, std::fabs(x1 - x0));
  return x1;
}

// What an iteration that ran out of evaluations still changed: a change that
// is no number counts as an infinite one.
double Shortfall(double change) { return std::isnan(change) ? HUGE_VAL : change; }

double VegetationDragFactor(const RoughnessParameters& p, const RoughnessSettings& s, double sd, double v, double h,
                            double u, IterationShortfall* left) {
  const double dx = p.cropDistX, dy = p.cropDistY;
  const double rd = v * sd * 1000000.0;
  double cd;
  if (rd < 800.0) cd = 3.07 * std::pow(rd, -0.168);
  else if (rd < 8000.0) cd = 1.0;
  else if (rd < 10000.0) cd = 1.2;
  else cd = p.dragCoefficient;
  double slope = u;
  if (u * cd / (v * v) > 0.04) slope = v * v / cd / 25.0;

  double a = 50.0 * sd;
  if (a > s.maxIterErrorDrag && s.maxIterStepsDrag > 0) {
    double previous = 0.0, change = 0.0;
    int32_t j = 0;
    for (; j < s.maxIterStepsDrag; ++j) {
      const double next = cd * 128.9 * sd * std::pow(a * kGravity * slope / (0.5 * v * v) + 1.0, -2.14);
      a = next;
      change = std::fabs(previous - next);
      if (change <= s.maxIterErrorDrag) break;
      previous = next;
    }
    if (j == s.maxIterStepsDrag && left != nullptr) left->dragLength = std::max(left->dragLength, Shortfall(change));
  }
  const double p1 = std::pow(a, 0.59);
  const double p2 = std::pow(cd * sd, 0.41);
  const double p3 = std::pow(a / dx, -0.48);
  const double p4 = std::pow(p2 * 0.24 * p1 / dy, 1.1);

  double froude = v / std::sqrt(kGravity * h);
  const double dyEff = dy <= 5.0 * sd ? 5.0 * sd : dy;
  const double r = dyEff / (dyEff - sd);
  const double r3 = r * r * r;
  if (r3 * froude > 0.666) froude = 2.0 / (3.0 * r3);
  double froudeEff, f2;
  if (froude < 0.05) {
    froudeEff = 0.05;
    f2 = 799.9999999999999;
  } else {
    froudeEff = froude;
    f2 = 2.0 / (froude * froude);
  }
  double b = 0.4;
  if (s.maxIterStepsDrag > 0) {
    double y = 0.6, dd = y, change = 0.0;
    int32_t j = 0;
    for (; j < s.maxIterStepsDrag; ++j) {
      dd = (y - r) * 2.0 * froudeEff / (y * y - 1.0);
      change = std::fabs(y - dd);
      if (change <= kDragFactorBound) break;
      y = dd;
    }
    if (j == s.maxIterStepsDrag && left != nullptr) left->dragFactor = std::max(left->dragFactor, Shortfall(change));
    b = 1.0 - dd;
  }
  return 4.0 * h * sd / (dx * dyEff) * (b * f2 + 1.31 * cd * (1.15 * p3 + 0.5 * p4));
}

}  // namespace

double EffectiveRoughness(const RoughnessParameters& p, const RoughnessSettings& s, double residueCoverage,
                          double stemDiameter, double v, double h, double u, IterationShortfall* left) {
  switch (p.cultivation) {
    case 1: {
      // bare soil has no residue to roughen the flow: the land use's own coefficient
      if (!(residueCoverage > 0.0)) return p.kst;
      const double re = 4000000.0 * v * h;
      const double* abc = re < 20000.0 ? p.rough1 : p.rough2;
      return std::pow(re, abc[2]) / (abc[0] * std::pow(100.0 * residueCoverage, abc[1]));
    }
    case 2: {
      double drag = 0.0;
      if (stemDiameter >= 0.001 && h >= s.minCropRoughnessDepth)
        drag = VegetationDragFactor(p, s, stemDiameter, v, h, u, left);
      const double hp = std::pow(h, kOneThird);
      const double lambda = kEightG / (p.kst * p.kst * hp) + drag;
      const double q = kEightG / (lambda * hp);
      return q > 0.0 ? std::sqrt(q) : 0.001;
    }
    default:
      return p.kst;
  }
}

Partition FlowPartitionOf(const PartitionInput& in) {
  Partition out;
  out.kind = in.kind;
  const bool split = in.method == 1 || in.method == 3;
  if (in.slope != 0.0 && in.kind == kInteriorCell) {
    double a = in.aspect;
    if (a > 337.5) a -= 360.0;
    const int32_t s = static_cast<int32_t>(std::floor((22.5 + a) / 45.0));
    const int32_t d = (s % 8 + 8) % 8 + 1;  // an aspect of exactly 337.5 points north
    out.weight[static_cast<size_t>(d)] = 1.0;
    out.main = d;
    if (split) {
      const double delta = (a - 45.0 * s) * kRadiansPerDegree;
      const double quarter = 45.0 * kRadiansPerDegree;
      double raw[3] = {std::cos(delta), std::cos(delta) * std::cos(quarter - delta),
                       std::cos(delta) * std::cos(quarter + delta)};
      double sum = 0.0;
      for (double& w : raw) {
        if (w < 0.0001) w = 0.0;
        sum += w;
      }
      for (double& w : raw) w /= sum;
      out.weight[static_cast<size_t>(d)] = raw[0];
      if (in.planCurvature <= 0.0) {
        out.weight[static_cast<size_t>(d == 1 ? 8 : d - 1)] = raw[1];
        out.weight[static_cast<size_t>(d == 8 ? 1 : d + 1)] = raw[2];
      }
    }
    double sum = 0.0;
    for (int32_t k = 1; k <= 8; ++k) {
      double& w = out.weight[static_cast<size_t>(k)];
      if (w > 0.0 && in.surface - in.z[static_cast<size_t>(k)] < 0.0) w = 0.0;
      sum += w;
    }
    if (sum != 0.0) {
      for (int32_t k = 1; k <= 8; ++k) out.weight[static_cast<size_t>(k)] /= sum;
      return out;
    }
    out.kind = kBorderCell;
  }
  // drop partition
  out.weight.fill(0.0);
  out.main = 0;
  double best = 0.0, sum = 0.0;
  for (int32_t k = 1; k <= 8; ++k) {
    if (!((in.present >> k) & 1u)) continue;
    const double drop = in.surface - in.z[static_cast<size_t>(k)];
    if (!(drop > 0.00001)) continue;
    const double w = IsDiagonal(k) ? drop / kFlowDiagonal : drop;
    out.weight[static_cast<size_t>(k)] = w;
    sum += w;
    if (w > best) {
      best = w;
      out.main = k;
    }
  }
  if (!split) {
    out.weight.fill(0.0);
    if (out.main > 0) out.weight[static_cast<size_t>(out.main)] = 1.0;
  } else if (sum > 0.0) {
    for (int32_t k = 1; k <= 8; ++k) out.weight[static_cast<size_t>(k)] /= sum;
  }
  return out;
}

double DirectionVelocitiesOf(const VelocitySettings& s, const CellFlow& c, double* velocity, double* flux) {
  static const RoughnessParameters kNoLanduse;
  const RoughnessParameters& land = c.landuse ? *c.landuse : kNoLanduse;
  const double cs = s.cellSize, cs2 = cs * cs;
  const double h0 = c.depth;
  const bool methodFive = s.method == 5;
  // method 5: the depth term is the cell's, the same in every direction
  const double depthTerm = methodFive && h0 > 0.0 ? std::pow(h0, kTwoThirds) : 0.0;
  // "other" land uses flow by their Strickler coefficient alone
  const bool strickler = land.cultivation != 1 && land.cultivation != 2;
  double* velocityLeft = c.unconverged ? &c.unconverged->velocity : nullptr;
  const auto roughness = [&](double v, double h, double u) {
    return strickler ? land.kst
                     : EffectiveRoughness(land, s.roughness, c.residueCoverage, c.stemDiameter, v, h, u, c.unconverged);
  };
  // The velocity of the flow law v = hf^a kr u at the depth hf = concentration qmax / (v wd) that carries
  // the capped discharge. Where kr does not depend on v (the Strickler coefficient; the residue law,
  // whose flow number 4e6 v hf = 4e6 concentration qmax / wd is fixed by the discharge) the fixed
  // point is exact: v^(1+a) = (concentration qmax / wd)^a kr u. The vegetation drag law takes secant
  // steps. hf and kr are left as at the velocity found; with no step allowed, v stays vStart.
  // out of line: the loop over the directions stays small for the cells that pass it by
  const auto iterate = [&](double vStart, double qmax, double wd, double u, double concentration, double& hf,
                           double& kr) __attribute__((noinline)) {
    if (s.maxIterations <= 0) return vStart;
    const auto depth = [&](double v) { return concentration * qmax / v / wd; };
    double v;
    if (land.cultivation != 2) {
      const double v0 = vStart > 0.0 ? vStart : 0.1;
      kr = roughness(v0, depth(v0), u);
      v = std::pow(std::pow(concentration * qmax / wd, kTwoThirds) * kr * u, kOneOverOnePlusTwoThirds);
    } else {
      v = FixedPoint(
          [&](double x) {
            const double h = depth(x);
            kr = roughness(x, h, u);
            return std::pow(h, kTwoThirds) * kr * u;
          },
          vStart, s.tolerance, s.maxIterations, velocityLeft);
    }
    // no flow: no depth either (an infinite one would only be cut to the cell's)
    hf = v > 0.0 ? depth(v) : 0.0;
    return v;
  };

  flux[0] = 0.0;
  double qaLast = 0.0;
  for (int32_t k = 1; k <= 8; ++k) {
    const double w = c.weight[k];
    if (!(w > 0.0 && h0 > 0.0)) {
      velocity[k] = 0.0;
      flux[k] = 0.0;
      continue;
    }
    if (!(velocity[k] > 0.0)) velocity[k] = 0.1;
    const double wd = IsDiagonal(k) ? kFlowDiagonal * cs : cs;
    const double zk = c.z[k];
    const double head = c.surface - zk;
    double slope;
    if (c.kind == kInteriorCell && !(c.ground > zk)) slope = (c.z[Opposite(k)] - zk) / (2.0 * wd);
    else slope = head / wd;
    const double u = slope > 0.0 ? std::sqrt(slope) : 0.0;
    const double qa = 2.0 * cs2 * w * head / s.maxSubTimeStep;
    const double qb = cs2 * w * h0 / s.maxSubTimeStep;
    const double qmax = std::min(qa, qb);
    qaLast = qa;
    double v, q;
    if (methodFive) {
      v = std::min(wd / (20.0 * s.minSubTimeStep), 10.0 * depthTerm * u);
      q = v * wd * h0;
    } else {
      // the iteration sets both when it runs, and it runs at least once unless no step is allowed
      double hf = 0.0, kr = 0.0;
      if (s.maxIterations <= 0) {
        hf = qmax / velocity[k] / wd;
        kr = roughness(velocity[k], hf, u);
      }
      double vCur = iterate(velocity[k], qmax, wd, u, 1.0, hf, kr);
      // the shear stress matters only where the flow may concentrate
      const auto tau = [&] { return hf * 9815.0 * u * u * std::pow(kr / land.kst, 1.5); };
      double f = 1.0;
      if (s.concentrationFactor > 1.0 && c.criticalShearStress <= tau()) {
        f = s.concentrationFactor;
        vCur = iterate(vCur, qmax, wd, u, f, hf, kr);
      }
      if (hf / f > h0) {
        hf = h0 * f;
        // the depth stays fixed in this iteration
        const double fixedDepth = std::pow(hf, kTwoThirds);
        kr = roughness(vCur, hf, u);
        const double start = kr * fixedDepth * u;
        vCur = s.maxIterations <= 0 ? start : FixedPoint(
                                                  [&](double x) {
                                                    kr = roughness(x, hf, u);
                                                    return u * kr * fixedDepth;
                                                  },
                                                  start, s.tolerance, s.maxIterations, velocityLeft);
      }
      if (hf < 0.0001) {
        vCur = 0.0;
        hf = 0.0;
      }
      v = vCur;
      q = wd * vCur * hf / f;
    }
    velocity[k] = v;
    flux[k] = q;
    flux[0] += q;
  }
  if (!methodFive && flux[0] > 0.0) {
    const double r = std::min(qaLast, cs2 * h0 / s.maxSubTimeStep) / flux[0];
    if (r < 1.0) {
      double sum = 0.0;
      for (int32_t k = 1; k <= 8; ++k) {
        if (flux[k] > 0.0) flux[k] *= r;
        if (flux[k] > 0.0) sum += flux[k];
      }
      flux[0] = sum;
    }
  }
  if (c.main > 0) flux[0] = flux[c.main];
  return flux[0];
}

}  // namespace surface
