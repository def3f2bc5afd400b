#include "unsatzone/SoilColumn.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "tables/SoilTableEntry.h"

namespace {
// Suction at which the column routines take a layer's field capacity (m).
constexpr double kFieldCapacitySuction = 3.45;
// Heads closer than this count as equal in the reversal test (m).
constexpr double kHeadTolerance = 0.001;
constexpr int32_t kBisectionSteps = 51;
// The limiter's search looks ahead at its start and every so many steps
// after; the margins cover the rounding of water contents (relative) and of
// heads (m) there.
constexpr int32_t kLookAheadEvery = 16;
constexpr double kContentMargin = 1e-11;
constexpr double kHeadMargin = 1e-9;

// The scale a search reaches when it keeps halving: 2^-51.
constexpr double kLastScale = 0x1p-51;
// A flux that halves 51 times without losing a bit.
bool Halvable(double x) { return x == 0.0 || std::fabs(x) >= 0x1p-960; }

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// The kept value of a look-up for `content`, or the look-up's, which is then kept.
template <class LookUp>
double KeptOr(ColumnWork::Kept& kept, double content, LookUp lookUp) {
  if (kept.content == Bits(content)) return kept.value;
  kept.value = lookUp();
  kept.content = Bits(content);
  return kept.value;
}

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

void SoilColumn::PrepareIteration(ColumnWork& w, const ColumnCell& c) const {
  for (int32_t k = c.top + 1; k <= s_.soilLayers; ++k) {
    w.fac[k] = IceFactor(w, k);
    w.zMid[k] = 0.5 * (w.z[k - 1] + w.z[k]);
    w.dz[k] = w.z[k - 1] - w.z[k];
  }
  // the rows stay while the cell's types, where their tables are and the top do
  ColumnWork::RowsOf& of = w.tableRowsOf;
  const ColumnWork::RowsOf now{c.soil, c.snow, c.soil->SuctionThetaTable[1],
                               c.snow != nullptr ? c.snow->SuctionThetaTable[0] : nullptr, c.top + 1};
  if (!(of.soil == now.soil && of.snow == now.snow && of.soilRows == now.soilRows && of.snowRows == now.snowRows &&
        of.from <= now.from)) {
    for (int32_t k = now.from; k <= s_.soilLayers; ++k) {
      const SoilTableEntry& type = k >= 1 ? *c.soil : *c.snow;
      const int32_t row = k >= 1 ? k : s_.snowLayers + k;
      w.tableRows[k] = {type.SuctionThetaTable[row],      type.SuctionTable[row],   type.ConductivityThetaTable[row],
                        type.RelativeConductivityTable[row], type.SuctionTableRows, type.ConductivityTableRows};
    }
    of = now;
  }
  w.ForgetKept();
}

void SoilColumn::ComputeHeads(ColumnWork& w, const ColumnCell& c, int32_t iteration, int32_t L) const {
  const int32_t n = s_.soilLayers;
  const int32_t g = c.groundwaterLayer;
  // layer N keeps the head the solver gave it
  const int32_t last = std::min(ActiveRangeEnd(w, L, g, 0) + 2, n - 1);
  const double egw = w.z[0] + c.groundwaterDistance;
  const double* z = w.z;
  for (int32_t k = c.top + 1; k <= last; ++k) {
    const double fac = w.fac[k];
    const double star = w.thetaStar[k];
    double psi;
    if (iteration == 0) {
      w.psi0[k] = Suction(w, k, fac * w.theta0[k]);
      // the first iterate is the start content: its suction is psi0
      psi = star == w.theta0[k] ? w.psi0[k] : Suction(w, k, fac * star);
      w.headSuction[k] = {Bits(star), psi};
    } else {
      psi = KeptOr(w.headSuction[k], star, [&] { return Suction(w, k, fac * star); });
    }
    const double psim = 0.5 * (psi + w.psi0[k]);
    w.psim = psim;
    const double zm = w.zMid[k];
    double h = zm - psim;
    if (k == g) {
      if (z[k - 1] >= egw && egw >= z[k]) h = egw;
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

inline double SoilColumn::LimitToSaturation(ColumnWork& w, const ColumnCell& c, int32_t k, double dt,
                                     BoundaryAbove& above) const {
  const double dk = w.dz[k];
  const double dk1 = w.dz[k + 1];
  double qk = w.q[k];
  // q[k], I[k] and the layer's start are those the boundary above saw
  double ak = above.k == k - 1 && Bits(w.q[k - 1]) == Bits(above.flux)
                  ? above.content
                  : w.theta0[k] + (qk - w.I[k] - w.q[k - 1]) * dt / dk;
  if (ak > w.thetaS[k] && qk > 0.0) {
    const double r = std::fabs((w.thetaS[k] - w.theta0[k]) * dk / dt) / qk;
    qk = r < 1.0 ? r * qk : 0.0;
    ak = w.theta0[k] + (qk - w.I[k] - w.q[k - 1]) * dt / dk;
  }
  const double ak1 = w.theta0[k + 1] + (w.q[k + 1] - w.I[k + 1] - qk) * dt / dk1;
  above = {k, qk, ak1};
  const double fk = w.fac[k];
  const double fk1 = w.fac[k + 1];
  const double zk = w.zMid[k];
  const double zk1 = w.zMid[k + 1];
  // the boundary above looked up this layer at the same content when it kept its flux
  const double contentK = fk * ak, contentK1 = fk1 * ak1;
  const SoilTableEntry* tableK = k >= 1 ? c.soil : c.snow;
  const bool seen = w.lowerSuctionTable == tableK && w.lowerSuctionLayer == k && w.lowerSuctionContent == contentK;
  double hk = zk - (seen ? w.lowerSuction : Suction(w, k, contentK));
  const double psiK1 = Suction(w, k + 1, contentK1);
  double hk1 = zk1 - psiK1;
  w.lowerSuctionTable = k + 1 >= 1 ? c.soil : c.snow;
  w.lowerSuctionLayer = k + 1;
  w.lowerSuctionContent = contentK1;
  w.lowerSuction = psiK1;
  if (!Reversed(w.H[k], w.H[k + 1], hk, hk1)) return qk;
  return ScaleUntilHeadsAgree(w, k, dt, qk, hk, hk1);
}

double SoilColumn::LimitToSaturation(ColumnWork& w, const ColumnCell& c, int32_t k, double dt) const {
  BoundaryAbove none;
  return LimitToSaturation(w, c, k, dt, none);
}

void SoilColumn::ComputeFluxes(ColumnWork& w, ColumnCell& c, int32_t L, double B, double dt) const {
  const int32_t n = s_.soilLayers;
  const int32_t top = c.top;
  const int32_t g = c.groundwaterLayer;
  const SoilTableEntry& soil = *c.soil;
  const double input = std::min(B, c.inputLimit);
  w.settledTo = INT32_MIN;  // new fluxes: what the redistribution settled on is gone
  w.q[top] = -input;
  if (s_.groundwaterModel) {
    ExchangeSurfaceWater(w, c, dt);
    w.q[top] = -input;
  }
  const int32_t last = std::min(ActiveRangeEnd(w, L, g, 1), n - 1);
  const double lateral = c.drainageDensity * std::min(1.0, c.slope);
  const int32_t clay = c.clayLayer;
  const int32_t drains = c.drainageLevel;
  const double* theta0 = w.theta0;
  const double* star = w.thetaStar;
  const double* D = w.D;
  const double* Ks = w.Ks;
  const double* H = w.H;
  double* q = w.q;
  double* I = w.I;
  c.drainageFlux = 0.0;
  // a layer's relative conductivity at its mean content, kept while its iterate stays
  const auto meanConductivity = [&](int32_t k) {
    return KeptOr(w.meanConductivity[k], star[k],
                  [&] { return RelativeConductivity(w, k, 0.5 * (theta0[k] + star[k]), w.fac[k]); });
  };
  // the lower layer's conductivity of one boundary is the upper one's of the next
  int32_t carriedFor = INT32_MIN;
  double carried = 0.0;
  for (int32_t k = top + 1; k <= last; ++k) {
    const double fk = w.fac[k];
    double K;
    if (k == clay || k + 1 == clay) {
      K = s_.clayKsat * soil.GetRelativeConductivity(k, 0.5 * (theta0[clay] + star[clay]), fk);
    } else if (g < k) {
      K = Ks[k];
    } else {
      double kr = carriedFor == k ? carried : meanConductivity(k);
      double kr1 = meanConductivity(k + 1);
      carriedFor = k + 1;
      carried = kr1;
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
      const double kk = kr * Ks[k];
      const double kk1 = kr1 * Ks[k + 1];
      if (k < g - 1) {
        K = std::max(kk, kk1);
      } else {
        const double den = kk1 * D[k] + kk * D[k + 1];
        K = den != 0.0 ? kk * kk1 * (D[k] + D[k + 1]) / den : 0.0;
      }
    }
    q[k] = LayerFlux(K, H[k], H[k + 1], D[k], D[k + 1]);
    if (k == 0 && q[0] > 0.0) q[0] = 0.0;  // no water rises from the soil into the snow

    // interflow and drainage
    I[k] = 0.0;
    if (k >= g || w.z[k] - H[k] >= kFieldCapacitySuction) continue;
    const double drainable = star[k] > w.fieldCap[k] ? (star[k] - w.fieldCap[k]) * D[k] / dt : 0.0;
    if (Ks[k] > Ks[k + 1]) {
      const double kr = KeptOr(w.starConductivity[k], star[k],
                               [&] { return RelativeConductivity(w, k, star[k], fk); }) *
                        Ks[k] * D[k];
      I[k] = k >= 1 ? kr * lateral : kr * s_.snowDrainageDensity;
    }
    if (drains > 0 && k == drains) {
      const double a = c.drainSpacing;
      const double qdr =
          std::min(drainable, 2.0 * soil.GetRelativeConductivity(k, star[k], fk) * Ks[k] * D[k] / a * s_.cellSize / a);
      c.drainageFlux = qdr;
      I[k] += qdr;
    }
    I[k] = std::min(I[k], drainable);
  }
  BoundaryAbove above;
  for (int32_t k = top + 1; k <= last; ++k)
    if (k != 0) q[k] = LimitToSaturation(w, c, k, dt, above);
}

double SoilColumn::ScaleUntilHeadsAgree(ColumnWork& w, int32_t k, double dt, double qk,
                                        double hk, double hk1) const {
  // scale the flux and the layer's interflow together until the heads agree
  // (the rare path, but up to 51 steps: what stays fixed is held in locals)
  const double dk = w.dz[k];
  const double dk1 = w.dz[k + 1];
  const double fk = w.fac[k];
  const double fk1 = w.fac[k + 1];
  const double zk = w.zMid[k];
  const double zk1 = w.zMid[k + 1];
  const double upper = w.H[k];
  const double lower = w.H[k + 1];
  ++w.bisections;
  const double qHat = qk;
  const double iHat = w.I[k];
  const double theta0k = w.theta0[k], theta0k1 = w.theta0[k + 1];
  const double qAbove = w.q[k - 1], qBelow = w.q[k + 1], iBelow = w.I[k + 1];
  double ik = iHat;
  double p = 0.5;
  double dir = -1.0;
  bool flag = true;
  double Q = qHat;
  // Q and ik are qHat and iHat times a common scale; the scale's steps are
  // powers of two, so it is kept exactly beside them
  double scale = 1.0;
  // the late steps move the contents by less than they resolve: a content
  // seen the step before keeps its head
  double aSeen = std::numeric_limits<double>::quiet_NaN(), a1Seen = aSeen;
  int32_t step = 0;
  for (; step < kBisectionSteps; ++step) {
    if (step % kLookAheadEvery == 0) {
      // The heads are monotone in the scale, and every step from here on
      // lands within p of the next point: when the heads at the two ends of
      // that span already give every point the same answer, the remaining
      // steps only walk the scale and need no suction (a pair of saturated
      // layers, say, whose heads never meet).
      const double lo = scale + p * dir - p, hi = scale + p * dir + p;
      const double ka = fk * dt / dk, kb = fk1 * dt / dk1;
      const double aLo = fk * theta0k + (lo * qHat - lo * iHat - qAbove) * ka;
      const double aHi = fk * theta0k + (hi * qHat - hi * iHat - qAbove) * ka;
      const double bLo = fk1 * theta0k1 + (qBelow - iBelow - lo * qHat) * kb;
      const double bHi = fk1 * theta0k1 + (qBelow - iBelow - hi * qHat) * kb;
      // room for the rounding of the steps' sums and of the table's interpolation
      const double flows = 2.0 * (std::fabs(qHat) + std::fabs(iHat));
      const double ea = kContentMargin * (fk * std::fabs(theta0k) + (flows + std::fabs(qAbove)) * ka);
      const double eb =
          kContentMargin * (fk1 * std::fabs(theta0k1) + (flows + std::fabs(qBelow) + std::fabs(iBelow)) * kb);
      // The ends of the span keep hints of their own, so that the layers'
      // hints stay where the search is. The first span holds the reversed
      // start, so there only a span reversed throughout can give one answer.
      const auto endSuction = [&](int32_t layer, int32_t end, double content) {
        return Suction(w, layer, content, w.spanHint[end][layer]);
      };
      bool above = false, below = false;
      if (step > 0 || upper > lower) {
        const double hkHi = zk - endSuction(k, 0, std::max(aLo, aHi) + ea);
        const double hk1Lo = zk1 - endSuction(k + 1, 3, std::min(bLo, bHi) - eb);
        above = hk1Lo > hkHi + kHeadTolerance + kHeadMargin;
      }
      if (!above && (step > 0 || upper < lower)) {
        const double hkLo = zk - endSuction(k, 1, std::min(aLo, aHi) - ea);
        const double hk1Hi = zk1 - endSuction(k + 1, 2, std::max(bLo, bHi) + eb);
        below = hk1Hi < hkLo - kHeadTolerance - kHeadMargin;
      }
      if (above || below) {
        const bool reversed = above == (upper > lower);
        if (step == 0 && reversed && Halvable(qHat) && Halvable(iHat)) {
          // reversed all the way down: the scale halves at every step, each
          // halving exact, so the walk ends at 2^-51 of the start
          Q = qHat * kLastScale;
          ik = iHat * kLastScale;
          break;
        }
        for (; step < kBisectionSteps; ++step) {
          ik += p * dir * iHat;
          Q += p * dir * qHat;
          if (reversed != flag) dir = -dir;
          flag = reversed;
          p *= 0.5;
        }
        break;
      }
    }
    ik += p * dir * iHat;
    Q += p * dir * qHat;
    scale += p * dir;
    const double a = fk * (theta0k + (Q - ik - qAbove) * dt / dk);
    const double a1 = fk1 * (theta0k1 + (qBelow - iBelow - Q) * dt / dk1);
    if (a != aSeen) {
      hk = zk - Suction(w, k, a);
      aSeen = a;
    }
    if (a1 != a1Seen) {
      hk1 = zk1 - Suction(w, k + 1, a1);
      a1Seen = a1;
    }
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
  w.I[k] = ik;
  return Q;
}
