/*
 * Computes how heat moves through a soil column, with snow layers on top where present, and leaves
 * the new temperatures in Tn. The constructor turns each soil type into per-layer factors, from
 * which ThermalConductivity fills lambda, the input of both solutions. The explicit path then
 * needs its calls in order: ConductiveFluxes makes Qh, TemperatureChange makes dT from it, and
 * LimitTemperatureChange adds dT to Tn and reads Qh again for its bounds. The implicit path solves
 * a tridiagonal system instead, whose factored matrix stays in the ColumnWork for reuse.
 */
#include "unsatzone/SoilHeat.h"

#include <algorithm>
#include <cmath>

#include "tables/SoilTableEntry.h"

SoilHeat::Type SoilHeat::MakeType(const SoilTableEntry& e, int32_t layers, double logWater, bool ownLayers) {
  Type t;
  const size_t size = static_cast<size_t>(layers) + 1;
  t.logDry.assign(size, 0.0);
  t.dry.assign(size, 0.0);
  t.solidFactor.assign(size, 0.0);
  t.saturatedFactor.assign(size, 0.0);
  // A profile shorter than the layer count repeats its last value downward, and an empty one gives
  // 0.
  const auto at = [](const std::vector<double>& v, int32_t k) {
    const size_t i = static_cast<size_t>(k);
    return i < v.size() ? v[i] : (v.empty() ? 0.0 : v.back());
  };
  for (int32_t k = 0; k <= layers; ++k) {
    const double dry = at(e.DryThermalConduct, k);
    t.dry[static_cast<size_t>(k)] = dry;
    // Minus infinity stands for the logarithm of 0: where solids are present, the exponential in
    // LayerConductivity then gives 0, as a power of 0 would.
    t.logDry[static_cast<size_t>(k)] = dry > 0.0 ? std::log(dry) : -HUGE_VAL;
    // a soil type's saturated layers all take the factors of its layer 1
    const int32_t from = ownLayers ? k : 1;
    const double phi = at(e.theta_sat, from);
    const double lamS = at(e.DryThermalConduct, from);
    t.solidFactor[static_cast<size_t>(k)] = std::pow(lamS, 1.0 - phi);
    t.saturatedFactor[static_cast<size_t>(k)] = std::exp(phi * logWater);
  }
  return t;
}

SoilHeat::SoilHeat(const SoilHeatSettings& settings, const SoilTypeProfiles& soils, const SoilTableEntry* snow,
                   int32_t snowLayers)
    : s_(settings), logWater_(std::log(settings.lamWater)), logIce_(std::log(settings.lamIce)) {
  // One element more than there are types, so that soil types index from 1; the max keeps a
  // negative count from becoming a huge size.
  soils_.resize(static_cast<size_t>(std::max(soils.Types(), 0)) + 1);
  for (int32_t t = 1; t <= soils.Types(); ++t)
    soils_[static_cast<size_t>(t)] = MakeType(*soils.Entry(t), soils.Layers(), logWater_, false);
  snowLayers_ = snow != nullptr ? snowLayers : 0;
  // each snow layer keeps its own saturated factors
  if (snowLayers_ > 0) snow_ = MakeType(*snow, snowLayers_, logWater_, true);
}

// Takes the geometric mean of solids and water, weighted by their shares of the non-air volume e,
// and adds air by its volume. With phi 0.4 and theta 0.2, e is 0.8, so solids weigh 0.75, water
// 0.25, and air adds 0.2 times its conductivity.
double SoilHeat::LayerConductivity(const Type& t, int32_t i, double phi, double theta, double fu) const {
  const size_t l = static_cast<size_t>(i);
  const double solid = 1.0 - phi;
  const double e = std::min(1.0, solid + theta);
  if (e < 0.00001) return t.dry[l];
  const bool frozen = fu < 0.99;
  // Also true when theta exceeds phi, so the air share used below cannot be negative.
  if (phi - theta < 0.01) {  // saturated
    if (!frozen) return t.saturatedFactor[l] * t.solidFactor[l];
    // Ice and water shares change with fu and theta, so this part cannot come from the precomputed
    // factors.
    return std::exp(fu * theta * logWater_ + (1.0 - fu) * theta * logIce_) * t.solidFactor[l];
  }
  // one exponential of the precomputed logarithms in place of three powers
  double exponent = solid / e * t.logDry[l] + fu * theta / e * logWater_;
  if (frozen) exponent += (1.0 - fu) * theta / e * logIce_;
  return kAirConductivity * (phi - theta) + e * std::exp(exponent);
}

void SoilHeat::ThermalConductivity(ColumnWork& w, const ColumnCell& c, int32_t soilType, int32_t top,
                                   const double* theta, int32_t last) const {
  (void)c;
  const int32_t n = std::min(w.SoilLayers(), last);
  for (int32_t k = 1 - w.SnowLayers(); k <= top; ++k) w.lambda[k] = -9999.0;
  const Type& soil = soils_[static_cast<size_t>(soilType)];
  for (int32_t k = top + 1; k <= n; ++k) {
    // Without heat in the column f is not read, and the water counts as fully liquid.
    const double fu = w.heat ? w.f[k] : 1.0;
    // Layers numbered 0 and below are snow. With 3 snow layers, k = -2 becomes index 1 and k = 0
    // becomes index 3 of the snow type.
    if (k >= 1)
      w.lambda[k] = LayerConductivity(soil, k, w.thetaS[k], theta[k], fu);
    else
      w.lambda[k] = LayerConductivity(snow_, snowLayers_ + k, w.thetaS[k], theta[k], fu);
  }
}

void SoilHeat::LatentHeatTerm(ColumnWork& w, int32_t top, const double* theta, int32_t last) const {
  const double factor = s_.latentHeat * s_.rhoWater;
  // dfdT is overwritten in place, so a second call without a fresh derivative would multiply by
  // the latent factor again.
  for (int32_t k = top + 1, end = std::min(w.SoilLayers(), last); k <= end; ++k)
    w.dfdT[k] = theta[k] > w.thetaMin[k] ? factor * (theta[k] - w.thetaMin[k]) * w.dfdT[k] : 0.0;
}

void SoilHeat::ConductiveFluxes(ColumnWork& w, int32_t top, const double* T, double Tlow, double Tair, double nf,
                                double Ts, int32_t last) const {
  const int32_t n = w.SoilLayers();
  const double Tb = Ts > kNoSurfaceTemperature ? Ts : nf * Tair;
  const int32_t k1 = top + 1;
  // The boundary temperature acts over half a layer, hence the factor 2. With lambda 1, D 0.1, Tb
  // 5 and T 3 the flux is -40, that is, downward.
  w.Qh[top] = -2.0 * w.lambda[k1] / w.D[k1] * (Tb - T[k1]);
  for (int32_t k = k1, end = std::min(n - 1, last); k <= end; ++k)
    w.Qh[k] = -w.lambda[k] * (T[k] - T[k + 1]) / ((w.D[k] + w.D[k + 1]) / 2.0);
  // The bottom flux is set only when the range reaches the last layer; otherwise Qh[n] keeps its
  // old value.
  if (last >= n) w.Qh[n] = -2.0 * w.lambda[n] / w.D[n] * (T[n] - Tlow);
}

void SoilHeat::TemperatureChange(ColumnWork& w, int32_t top, double dt, int32_t last) const {
  // A dt below one second therefore gives no change at all.
  const double seconds = std::floor(dt);
  for (int32_t k = top + 1, end = std::min(w.SoilLayers(), last); k <= end; ++k)
    w.dT[k] = (w.Qh[k] - w.Qh[k - 1]) * seconds / (w.Ch[k] * w.D[k]);
}

void SoilHeat::LimitTemperatureChange(ColumnWork& w, int32_t top, double Tlow, double Tup, double Ts,
                                      bool limiter) const {
  const int32_t n = w.SoilLayers();
  for (int32_t k = n; k >= top + 1; --k) {
    double& t = w.Tn[k];
    // The change is added to what Tn already holds, while the bounds come from the old
    // temperatures in w.T, so the order of the layers does not affect the result.
    t += w.dT[k];
    if (!limiter) continue;
    const double h = k == n ? Tlow : w.T[k + 1];
    // the first layer handled meets the surface, whatever lies above it
    const double l = k == top + 1 ? (Ts > kNoSurfaceTemperature ? Ts : Tup) : w.T[k - 1];
    const double above = w.Qh[k - 1];
    const double below = w.Qh[k];
    if (above >= 0.0 && below >= 0.0) {  // heat passes upward
      // Heat arrives from below, so the layer may not become warmer than that neighbour was: 4.6
      // against a neighbour at 4.0 is cut to 4.0.
      if (t > h) t = h;
    } else if (above >= 0.0) {  // heat leaves at both sides
      const double floor = std::min(h, l);
      if (t < floor) t = floor;
    } else if (below < 0.0) {  // heat passes downward
      if (t > l) t = l;
    } else {  // heat enters from both sides
      const double ceiling = std::max(h, l);
      if (t > ceiling) t = ceiling;
    }
  }
}

void SoilHeat::FactorHeatSystem(ColumnWork& w, int32_t top, double dt, const double* q) const {
  const int32_t n = w.SoilLayers();
  const int32_t k1 = top + 1;
  const double a = dt;
  const double* D = w.D;
  const double* lam = w.lambda;
  const double* Cv = w.Ch;
  const double* M = w.M;
  double* upper = w.upper;
  double* diag = w.diag;
  double* factor = w.factor;
  const bool carried = s_.method >= kHeatCarriedByWater;
  // Boundary coupling over half a layer, made dimensionless by the layer's heat capacity. With a
  // 3600, lambda 1, D 0.1 and Cv 2000000 it is 0.36.
  double sTop = 2.0 * a * lam[k1] / (D[k1] * D[k1] * Cv[k1]);
  double sBottom = 2.0 * a * lam[n] / (D[n] * D[n] * Cv[n]);
  // One pass: each row is made and at once eliminated, so that the chain of
  // dependent divisions of the elimination overlaps the next rows' own work.
  double diagAbove = 0.0;
  for (int32_t k = k1; k <= n; ++k) {
    // The coupling to the layer above uses lam[k - 1], as that layer's own coupling downward does,
    // so both rows see the same conductive flux through their shared boundary.
    double lo = k > k1 ? -2.0 * a * lam[k - 1] / (D[k] * (D[k - 1] + D[k]) * Cv[k]) : 0.0;
    double up = k < n ? -2.0 * a * lam[k] / (D[k] * (D[k] + D[k + 1]) * Cv[k]) : 0.0;
    if (carried) {
      // upwind: water entering a layer brings the temperature of where it
      // comes from (the surface, the layer above or below, the lower boundary)
      const double h = kWaterHeatCapacity * a / (D[k] * Cv[k]);
      const double fromAbove = q[k - 1] < 0.0 ? -q[k - 1] : 0.0;
      const double fromBelow = q[k] > 0.0 ? q[k] : 0.0;
      if (k == k1)
        sTop += fromAbove * h;
      else
        lo -= fromAbove * h;
      if (k == n)
        sBottom += fromBelow * h;
      else
        up -= fromBelow * h;
    }
    // With conductivities of 0 or more, lo and up are never positive, so the diagonal exceeds the
    // sum of their sizes by at least 1 and the elimination needs no pivoting.
    double d = 1.0 - lo - up;
    if (carried && M[k] > 0.0) {
      const double m = M[k] * kWaterHeatCapacity * a / (D[k] * Cv[k]);
      // Stored only where M is positive; SolveHeatImplicit tests the same condition before reading
      // it, so stale values elsewhere do no harm.
      w.macroGain[k] = m;
      d += m;
    }
    // In a column with a single active layer both boundary terms enter the same row.
    if (k == k1) d += sTop;
    if (k == n) d += sBottom;
    upper[k] = up;
    if (k > k1) {
      const double f = lo / diagAbove;
      d = d - f * upper[k - 1];
      factor[k] = f;
    }
    diag[k] = d;
    diagAbove = d;
  }
  // Kept for the right-hand side, which must multiply the boundary temperatures by the very gains
  // that entered the diagonal.
  w.surfaceGain = sTop;
  w.bottomGain = sBottom;
}

void SoilHeat::SolveHeatImplicit(ColumnWork& w, int32_t top, double dt, double surfaceTemperature, double Tlow,
                                 double lowerFlux, double macroTemperature, const double* q, bool sameSystem) const {
  const int32_t n = w.SoilLayers();
  const int32_t k1 = top + 1;
  if (!sameSystem) FactorHeatSystem(w, top, dt, q);
  // A flux is turned into the boundary temperature that would drive it across half the bottom
  // layer at its old temperature: flux 0.1, D 1 and lambda 2 give 0.025 above T[n].
  const double Tl = s_.heatFluxLowerBoundary ? lowerFlux * w.D[n] / (2.0 * w.lambda[n]) + w.T[n] : Tlow;
  const bool carried = s_.method >= kHeatCarriedByWater;
  const double* upper = w.upper;
  const double* diag = w.diag;
  const double* T = w.T;
  const double* M = w.M;
  const double* gain = w.macroGain;
  const double* factor = w.factor;
  double* rhs = w.rhs;
  // the right-hand side, eliminated forward as it is made
  const auto source = [&](int32_t k) {
    double v = T[k];
    if (carried && M[k] > 0.0) v += gain[k] * macroTemperature;
    return v;
  };
  double rhsAbove = source(k1) + w.surfaceGain * surfaceTemperature;
  if (k1 == n) rhsAbove += w.bottomGain * Tl;
  rhs[k1] = rhsAbove;
  if (carried) {
    // Stops before n because the last row also takes the bottom boundary term, added after the
    // loop.
    for (int32_t k = k1 + 1; k < n; ++k) {
      rhsAbove = source(k) - factor[k] * rhsAbove;
      rhs[k] = rhsAbove;
    }
  } else {
    for (int32_t k = k1 + 1; k < n; ++k) {
      rhsAbove = T[k] - factor[k] * rhsAbove;
      rhs[k] = rhsAbove;
    }
  }
  if (n > k1) rhs[n] = source(n) + w.bottomGain * Tl - factor[n] * rhsAbove;
  // back substitution
  double* Tn = w.Tn;
  // Starts at the bottom row, which has no unknown below it; each row above then needs only the
  // new temperature just found. T itself stays unchanged.
  double below = rhs[n] / diag[n];
  Tn[n] = below;
  for (int32_t k = n - 1; k >= k1; --k) {
    below = (rhs[k] - upper[k] * below) / diag[k];
    Tn[k] = below;
  }
}
