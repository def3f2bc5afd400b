#include "unsatzone/SoilColumn.h"

#include <algorithm>
#include <cmath>

#include "tables/SoilTableEntry.h"

namespace {
// Suction at which the column routines take a layer's field capacity (m).
constexpr double kFieldCapacitySuction = 3.45;
// Heads closer than this count as equal in the reversal test (m).
constexpr double kHeadTolerance = 0.001;
constexpr int32_t kBisectionSteps = 51;

bool Reversed(double upper, double lower, double hk, double hk1) {
  return (upper > lower && hk1 > hk + kHeadTolerance) || (upper < lower && hk1 < hk - kHeadTolerance);
}
}  // namespace

int32_t SoilColumn::ActiveRangeEnd(const ColumnWork& w, int32_t L, int32_t g, int32_t offset) const {
  const int32_t n = s_.soilLayers;
  int32_t s = std::max(L, g + offset);
  while (s < n && (w.R[s + 1] > 0.0 || w.X[s + 1] > 0.0)) ++s;
  return s;
}

void SoilColumn::ComputeHeads(ColumnWork& w, const ColumnCell& c, int32_t iteration, int32_t L) const {
  const int32_t n = s_.soilLayers;
  const int32_t g = c.groundwaterLayer;
  // layer N keeps the head the solver gave it
  const int32_t last = std::min(ActiveRangeEnd(w, L, g, 0) + 2, n - 1);
  const double egw = w.z[0] + c.groundwaterDistance;
  for (int32_t k = c.top + 1; k <= last; ++k) {
    const double fac = IceFactor(w, k);
    if (iteration == 0) w.psi0[k] = Suction(c, k, fac * w.theta0[k]);
    const double psi = Suction(c, k, fac * w.thetaStar[k]);
    const double psim = 0.5 * (psi + w.psi0[k]);
    w.psim = psim;
    const double zm = 0.5 * (w.z[k - 1] + w.z[k]);
    double h = zm - psim;
    if (k == g) {
      if (w.z[k - 1] >= egw && egw >= w.z[k]) h = egw;
    } else if (k > g) {
      if (zm < w.H[g]) h = w.H[g];
    }
    w.H[k] = h;
  }
}

void SoilColumn::BuildConductivity(ColumnWork& w, ColumnCell& c) const {
  const int32_t n = s_.soilLayers;
  const double* ks = c.soil->GetKsat();
  for (int32_t k = 0; k <= n; ++k) w.Ks[k] = ks[k];
  if (c.snow != nullptr) {
    const double* kss = c.snow->GetKsat();
    for (int32_t k = 1 - s_.snowLayers; k <= 0; ++k) w.Ks[k] = kss[s_.snowLayers + k];
  }
  c.inputLimit = HUGE_VAL;
  if (!(c.thawDepth > s_.nodata)) return;
  double depth = 0.0;
  for (int32_t k = 1; k <= n; ++k) {
    depth += w.D[k];
    if (depth > c.thawDepth) {
      w.Ks[k] = s_.permafrostKsat;
      // frozen ground below the surface holds the input back; the rest stays
      // on the surface instead of being pulled up out of the soil
      if (k == 1) c.inputLimit = s_.permafrostKsat;
    }
  }
}

void SoilColumn::ComputeFluxes(ColumnWork& w, ColumnCell& c, int32_t L, double B, double dt) const {
  const int32_t n = s_.soilLayers;
  const int32_t top = c.top;
  const int32_t g = c.groundwaterLayer;
  const SoilTableEntry& soil = *c.soil;
  const double input = std::min(B, c.inputLimit);
  w.q[top] = -input;
  if (s_.groundwaterModel) {
    ExchangeSurfaceWater(w, c, dt);
    w.q[top] = -input;
  }
  const int32_t last = std::min(ActiveRangeEnd(w, L, g, 1), n - 1);
  const double lateral = c.drainageDensity * std::min(1.0, c.slope);
  c.drainageFlux = 0.0;
  for (int32_t k = top + 1; k <= last; ++k) {
    const double fk = IceFactor(w, k);
    const double fk1 = IceFactor(w, k + 1);
    double K;
    if (k == c.clayLayer || k + 1 == c.clayLayer) {
      const int32_t cl = c.clayLayer;
      K = s_.clayKsat * soil.GetRelativeConductivity(k, 0.5 * (w.theta0[cl] + w.thetaStar[cl]), fk);
    } else {
      double kr = RelativeConductivity(c, k, 0.5 * (w.theta0[k] + w.thetaStar[k]), fk);
      if (g < k) {
        K = w.Ks[k];
      } else {
        double kr1 = RelativeConductivity(c, k + 1, 0.5 * (w.theta0[k + 1] + w.thetaStar[k + 1]), fk1);
        double maxratio;
        if (k >= 1)
          maxratio = soil.maxratio;
        else if (k < 0)
          maxratio = c.snow->maxratio;
        else
          maxratio = std::max(soil.maxratio, c.snow->maxratio);
        if (kr > maxratio * kr1)
          kr1 = kr / maxratio;
        else if (kr1 > maxratio * kr)
          kr = kr1 / maxratio;
        if (kr == 0.0)
          kr = kr1;
        else if (kr1 == 0.0)
          kr1 = kr;
        const double kk = kr * w.Ks[k];
        const double kk1 = kr1 * w.Ks[k + 1];
        if (k < g - 1) {
          K = std::max(kk, kk1);
        } else {
          const double den = kk1 * w.D[k] + kk * w.D[k + 1];
          K = den != 0.0 ? kk * kk1 * (w.D[k] + w.D[k + 1]) / den : 0.0;
        }
      }
    }
    w.q[k] = LayerFlux(K, w.H[k], w.H[k + 1], w.D[k], w.D[k + 1]);
    if (k == 0 && w.q[0] > 0.0) w.q[0] = 0.0;  // no water rises from the soil into the snow

    // interflow and drainage
    w.I[k] = 0.0;
    if (k >= g || w.z[k] - w.H[k] >= kFieldCapacitySuction) continue;
    const double drainable = w.thetaStar[k] > w.fieldCap[k] ? (w.thetaStar[k] - w.fieldCap[k]) * w.D[k] / dt : 0.0;
    if (w.Ks[k] > w.Ks[k + 1]) {
      const double kr = RelativeConductivity(c, k, w.thetaStar[k], fk) * w.Ks[k] * w.D[k];
      w.I[k] = k >= 1 ? kr * lateral : kr * s_.snowDrainageDensity;
    }
    if (c.drainageLevel > 0 && k == c.drainageLevel) {
      const double a = c.drainSpacing;
      const double qdr = std::min(drainable, 2.0 * soil.GetRelativeConductivity(k, w.thetaStar[k], fk) * w.Ks[k] *
                                                 w.D[k] / a * s_.cellSize / a);
      c.drainageFlux = qdr;
      w.I[k] += qdr;
    }
    w.I[k] = std::min(w.I[k], drainable);
  }
  for (int32_t k = top + 1; k <= last; ++k)
    if (k != 0) w.q[k] = LimitToSaturation(w, c, k, dt);
}

double SoilColumn::LimitToSaturation(ColumnWork& w, const ColumnCell& c, int32_t k, double dt) const {
  const double dk = w.z[k - 1] - w.z[k];
  const double dk1 = w.z[k] - w.z[k + 1];
  double qk = w.q[k];
  double ak = w.theta0[k] + (qk - w.I[k] - w.q[k - 1]) * dt / dk;
  if (ak > w.thetaS[k] && qk > 0.0) {
    const double r = std::fabs((w.thetaS[k] - w.theta0[k]) * dk / dt) / qk;
    qk = r < 1.0 ? r * qk : 0.0;
    ak = w.theta0[k] + (qk - w.I[k] - w.q[k - 1]) * dt / dk;
  }
  const double ak1 = w.theta0[k + 1] + (w.q[k + 1] - w.I[k + 1] - qk) * dt / dk1;
  const double fk = IceFactor(w, k);
  const double fk1 = IceFactor(w, k + 1);
  const double zk = 0.5 * (w.z[k - 1] + w.z[k]);
  const double zk1 = 0.5 * (w.z[k] + w.z[k + 1]);
  double hk = zk - Suction(c, k, fk * ak);
  double hk1 = zk1 - Suction(c, k + 1, fk1 * ak1);
  const double upper = w.H[k];
  const double lower = w.H[k + 1];
  if (!Reversed(upper, lower, hk, hk1)) return qk;

  // scale the flux and the layer's interflow together until the heads agree
  ++w.bisections;
  const double qHat = qk;
  const double iHat = w.I[k];
  double p = 0.5;
  double dir = -1.0;
  bool flag = true;
  double Q = qHat;
  for (int32_t step = 0; step < kBisectionSteps; ++step) {
    w.I[k] += p * dir * iHat;
    Q += p * dir * qHat;
    const double a = fk * (w.theta0[k] + (Q - w.I[k] - w.q[k - 1]) * dt / dk);
    const double a1 = fk1 * (w.theta0[k + 1] + (w.q[k + 1] - w.I[k + 1] - Q) * dt / dk1);
    hk = zk - Suction(c, k, a);
    hk1 = zk1 - Suction(c, k + 1, a1);
    if (Reversed(upper, lower, hk, hk1)) {
      if (!flag) dir = -dir;
      flag = true;
    } else {
      if (std::fabs(hk1 - hk) <= kHeadTolerance) break;
      if (flag) dir = -dir;
      flag = false;
    }
    p *= 0.5;
  }
  return Q;
}
