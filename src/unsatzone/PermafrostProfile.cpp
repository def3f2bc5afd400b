/*
 * Estimates a column's starting temperatures. Ttop decides the case: below zero, Profile anchors
 * it at the layer reaching 1 m and works down and up from there; otherwise it starts from layer 1.
 */
#include "unsatzone/PermafrostProfile.h"

#include <algorithm>
#include <cmath>

double PermafrostProfile::Conductivity(const PermafrostColumn& c, int32_t k, bool water) {
  const double ts = c.thetaSat[k];
  const double th = c.theta[k];
  const double s = th + 1.0 - ts;
  // The exponents add up to 1, giving a weighted geometric mean of ground and pore filling.
  return 0.0262 * (ts - th) +
         s * std::pow(c.dryConductivity[k], (1.0 - ts) / s) * std::pow(water ? c.lamWater : c.lamIce, th / s);
}

int32_t PermafrostProfile::TableLayer(const PermafrostColumn& c) {
  double depth = 0.0;
  for (int32_t k = 1; k <= c.layers; ++k) {
    depth += c.thickness[k];
    if (depth >= 1.0) return k;
  }
  return c.layers;
}

double PermafrostProfile::Ttop(const PermafrostColumn& c, const PermafrostClimate& climate) {
  // A table layer of 10 gives layer 3; the lower bound keeps 2 / 3 = 0 from selecting layer 0.
  const int32_t kk = std::max(1, TableLayer(c) / 3);
  const double lf = Conductivity(c, kk, false);
  const double lt = Conductivity(c, kk, true);
  return (climate.nThawing * lt * climate.thawingDegreeDays - climate.nFreezing * lf * climate.freezingDegreeDays) /
         (lf * climate.years * 365.0);
}

void PermafrostProfile::Profile(const PermafrostColumn& c, const PermafrostClimate& climate, double* T) {
  const int32_t n = c.layers;
  const double ttop = Ttop(c, climate);
  const double G = climate.heatFlux;
  if (ttop < 0.0) {
    const int32_t k = TableLayer(c);
    T[k] = ttop;
    // Runs downwards because each layer builds on the one above, whose sign selects thawed or
    // frozen conductivity.
    for (int32_t l = k + 1; l <= n; ++l) T[l] = T[l - 1] + c.thickness[l] * G / Conductivity(c, l, T[l - 1] > 0.0);
    const double z0 = c.elevation[0], zk = c.elevation[k];
    // Equal elevations would divide by zero. Halfway up, -1 and -2 give -1.5.
    for (int32_t l = k - 1; l >= 0; --l)
      T[l] = zk == z0 ? climate.meanAirTemperature
                      : (c.elevation[l] - z0) / (zk - z0) * ttop + (zk - c.elevation[l]) / (zk - z0) * climate.meanAirTemperature;
  } else {
    T[1] = climate.meanAirTemperature;
    for (int32_t l = 2; l <= n; ++l) T[l] = T[l - 1] + c.thickness[l] * G / Conductivity(c, l, true);
  }
}
