#include "unsatzone/LayeredSnowPack.h"

#include <algorithm>
#include <cmath>

#include "tables/SoilTableEntry.h"

LayeredSnowPack::LayeredSnowPack(const LayeredSnowSettings& settings, const SoilTableEntry& type, int32_t layers)
    : s_(settings), type_(type), n_(layers) {}

void LayeredSnowPack::MakeAbsent(const SnowLayers& s, int32_t i) const {
  s.rho[i] = s.D[i] = s.T[i] = s.theta[i] = kAbsent;
  s.I[i] = s.L[i] = 0.0;
}

void LayeredSnowPack::MoveDown(const SnowLayers& s, int32_t from, int32_t to) const {
  for (int32_t k = from; k >= to; --k) {
    s.I[k] = s.I[k - 1];
    s.L[k] = s.L[k - 1];
    s.theta[k] = s.theta[k - 1];
    s.D[k] = s.D[k - 1];
    s.rho[k] = s.rho[k - 1];
    s.T[k] = s.T[k - 1];
    s.f[k] = s.f[k - 1];
  }
}

void LayeredSnowPack::CopyUp(const SnowLayers& s) const {
  s.I[1] = s.I[2];
  s.L[1] = s.L[2];
  s.theta[1] = s.theta[2];
  s.D[1] = s.D[2];
  s.rho[1] = s.rho[2];
  s.T[1] = s.T[2];
  s.f[1] = s.f[2];
}

void LayeredSnowPack::RenewTop(const SnowLayers& s) const {
  const double t1 = type_.thickness[1];
  if (n_ >= 2 && s.D[2] > t1) {
    s.D[1] = s.D[1] - t1;
    const double share = s.D[1] / (s.D[2] + s.D[1]);
    s.I[1] = share * s.I[2];
    s.I[2] -= s.I[1];
    s.L[1] = share * s.L[2];
    s.L[2] -= s.L[1];
    s.theta[1] = (s.I[1] + s.L[1]) / (s.D[1] * 1000.0);
    s.theta[2] = (s.I[2] + s.L[2]) / (s.D[2] * 1000.0);
  } else {
    MakeAbsent(s, 1);
  }
}

double LayeredSnowPack::FreezingTemperature(int32_t i, double se) const {
  const double m = type_.Par_m[static_cast<size_t>(i)];
  const double n = type_.Par_n[static_cast<size_t>(i)];
  const double alpha = type_.alpha[static_cast<size_t>(i)];
  return -std::pow(std::pow(1.0 - se, 1.0 / m), 1.0 / n) / (s_.tempFactor * alpha * std::pow(se, 1.0 / (m * n)));
}

double LayeredSnowPack::UpdateSnowLayers(const SnowLayers& s) const {
  double released = 0.0;
  const double R = s_.waterHolding;
  for (int32_t i = 1; i <= n_; ++i) {
    if (!(s.theta[i] >= 0.0 || (i >= 2 && s.theta[i - 1] >= 0.0))) {
      MakeAbsent(s, i);
      continue;
    }
    // an absent layer under one that holds snow has no water: it closes the gap below
    const double W = s.theta[i] >= 0.0 ? s.theta[i] * 1000.0 * s.D[i] : 0.0;
    const double I0 = s.I[i];
    s.L[i] = s.f[i] * W;
    s.I[i] = (1.0 - s.f[i]) * W;
    if (s.I[i] > kMeltedIce) {
      if (s.I[i] < I0 && s.thetaSat[i] <= s.theta[i]) s.D[i] *= s.I[i] / I0;
      if (s.L[i] > R * s.I[i]) {
        released += s.L[i] - R * s.I[i];
        const double L0 = s.L[i];
        s.L[i] = R * s.I[i];
        if (s.I[i] + s.L[i] <= 0.0) {
          s.f[i] = 1.0;
          s.T[i] -= 2.0;
        } else {
          const double se = s.L[i] / (s.I[i] + s.L[i]);
          s.f[i] = se;
          s.T[i] = se <= 0.0 || se >= 1.0 ? s.T[i] - 2.0 : FreezingTemperature(i, se);
        }
        s.D[i] *= (s.L[i] + s.I[i]) / (s.I[i] + L0);
      }
      const double pores = std::max(0.0, s.thetaSat[i] * s.D[i] * 1000.0 - s.I[i]);
      if (s.L[i] > pores) {
        released += s.L[i] - pores;
        s.L[i] = pores;
      }
      // a layer holds its ice and water in its pores: one shrunk below them is as thick as they need at
      // saturation. Denser, the column solver would press the content beyond saturation out of it into
      // the layer below, and a thin layer there cannot hold it: its content is cut at 1 and the water lost.
      const double full = std::min(1.0, s.thetaSat[i]);
      if (full > 0.0 && s.I[i] + s.L[i] > full * s.D[i] * 1000.0) s.D[i] = (s.I[i] + s.L[i]) / (1000.0 * full);
      s.theta[i] = std::min(1.0, (s.I[i] + s.L[i]) / (s.D[i] * 1000.0));
      s.rho[i] = s.theta[i];
    } else {
      // the layer melts away, its last ice with it
      released += s.L[i] + std::max(0.0, s.I[i]);
      MakeAbsent(s, i);
      if (i >= 2) {
        MoveDown(s, i, 2);
        RenewTop(s);
      }
    }
  }

  // compaction of light lower layers, merging of thin ones
  for (int32_t k = n_; k >= 2 && s.theta[k] >= 0.0; --k) {
    const double r = type_.DryDensity[static_cast<size_t>(k)] / 1000.0;
    if (!(s.rho[k] < 0.8 * r && s.theta[k - 1] > 0.0)) continue;
    s.rho[k] = r;
    s.D[k] = (s.I[k] + s.L[k]) / (1000.0 * r);
    // the water of the layer stays what it was over its new thickness
    s.theta[k] = (s.I[k] + s.L[k]) / (s.D[k] * 1000.0);
    if (s.D[k] < 0.25 * type_.thickness[static_cast<size_t>(k)]) {
      const double cI = s_.cIce0, cW = s_.cWater;
      s.T[k] = ((s.I[k] * cI + s.L[k] * cW) * s.T[k] + (s.I[k - 1] * cI + s.L[k - 1] * cW) * s.T[k - 1]) /
               ((s.L[k] + s.L[k - 1]) * cW + (s.I[k - 1] + s.I[k]) * cI);
      s.D[k] += s.D[k - 1];
      s.I[k] += s.I[k - 1];
      s.L[k] += s.L[k - 1];
      s.rho[k] = (s.I[k] + s.L[k]) / s.D[k] / 1000.0;
      s.theta[k] = (s.I[k] + s.L[k]) / (s.D[k] * 1000.0);
      // as after every move down, layer 1 holds what layer 2 holds before it is renewed
      if (k - 1 > 1)
        MoveDown(s, k - 1, 2);
      else
        CopyUp(s);
      RenewTop(s);
    }
  }
  return released;
}
