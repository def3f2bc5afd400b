// Water exchanged with the outside of the column: the river of the cell,
// macropores and Green-Ampt infiltration.
#include <algorithm>
#include <cmath>

#include "tables/SoilTableEntry.h"
#include "unsatzone/SoilColumn.h"
#include "unsatzone/SoilDepthIntegral.h"

void SoilColumn::ExchangeSurfaceWater(ColumnWork& w, ColumnCell& c, double dt) const {
  if (s_.surfaceWaterInteraction < 1) return;
  const int32_t n = s_.soilLayers;
  for (int32_t k = 1; k <= n; ++k) w.R[k] = w.X[k] = 0.0;
  c.riverInfiltration = c.riverExfiltration = 0.0;
  if (s_.lakeMode == 1 && c.lakeCode > s_.nodata && c.pondStorage >= 1.0) return;
  if (s_.lakeMode != 0 && s_.lakeMode != 1) return;
  const double d = c.riverDepth;
  const double width = c.riverWidth;
  const double kappa = c.kolmation;
  if (d <= 0.0 || width <= 0.0 || n < 1) return;

  // river-bed layer: the first whose cumulative depth reaches the bed
  int32_t b = n;
  double depth = 0.0;
  for (int32_t k = 1; k <= n; ++k) {
    depth += w.D[k];
    if (depth >= d) {
      b = k;
      break;
    }
  }
  const double zbed = w.z[0] - d;
  const double egw = w.z[0] + c.groundwaterDistance;
  const int32_t g = std::clamp(c.groundwaterLayer, 1, n);
  const double cs = s_.cellSize;

  if (zbed < egw) {  // the table lies above the bed: groundwater leaves into the river
    const double potential = kappa > 0.0 ? kappa * (egw - zbed) * width / cs : 0.0;
    const double pore = 0.5 * (w.theta0[g] + w.thetaStar[g]) - w.fieldCap[g];
    // what the layers give, summed: a river bed that lets through far more than the column holds leaves
    // the rest of its potential as large as the potential itself, and their difference would be 0
    double rest = potential, given = 0.0;
    const auto take = [&](int32_t k, double height) {
      w.X[k] = std::min(rest, std::max(0.0, height * pore / dt));
      rest -= w.X[k];
      given += w.X[k];
    };
    if (g < b) {
      take(g, egw - w.z[g]);
      for (int32_t k = g + 1; k <= b - 1; ++k) take(k, w.D[k]);
      take(b, w.z[b - 1] - zbed);
    } else {
      take(b, egw - zbed);
    }
    c.riverExfiltration = given;
    return;
  }

  // the table lies at or below the bed: river water may infiltrate
  if (s_.surfaceWaterInteraction == 1 || !(c.riverLink > 0.0) || c.river == nullptr) return;
  const RiverExchangeRecord& river = *c.river;
  const double hw = river.speed > 0.0 ? river.flowm3s / river.speed / width : 0.0;
  const double head = g < b ? egw : w.H[b];
  double volume = kappa > 0.0 ? std::max(0.0, (zbed + hw - head) * kappa * width * cs) : 0.0;
  // each cell may take its own share of the reach's discharge, so the sum of
  // a reach never exceeds it and no cell depends on another
  volume = std::min(volume, std::max(0.0, c.riverQuota));
  const double potential = volume / (cs * cs);
  if (!(potential > 0.0)) return;
  int32_t l = 1;
  if (d - hw > 0.0) {
    depth = 0.0;
    for (int32_t k = 1; k <= n; ++k) {
      depth += w.D[k];
      if (depth >= d - hw) {
        l = k + 1;
        break;
      }
    }
  }
  for (int32_t j = 1; j < RiverExchangeRecord::kValues; ++j) c.riverConc[j] = river.flow_mm[j];
  double rest = potential, taken = 0.0;
  const auto fill = [&](int32_t k) {
    const double room = std::max(0.0, (w.thetaS[k] - 0.5 * (w.theta0[k] + w.thetaStar[k])) * w.D[k] / dt);
    w.R[k] = std::min(rest, room);
    rest -= w.R[k];
    taken += w.R[k];
  };
  if (g >= b)
    for (int32_t k = b; k <= g && rest > 0.0; ++k) fill(k);
  for (int32_t k = b - 1; k >= l + 1 && rest > 0.0; --k) fill(k);
  c.riverInfiltration = taken;
}

double SoilColumn::MacroporeInfiltration(ColumnWork& w, const ColumnCell& c, double& B, double x) const {
  const SoilTableEntry& soil = *c.soil;
  const double P = B;
  if (P <= soil.PMacroThresh) return 0.0;
  const int32_t m = c.macroLayers;
  double a = std::min(soil.MacroCapacity, P - soil.PMacroThresh);
  if (m == 0 || a <= 0.0) return 0.0;
  const double* cap = c.macroCapacity;
  double moved = 0.0;
  for (int32_t k = m; k >= 1 && a > 0.0; --k) {
    const double free = (w.thetaS[k] - w.thetaN[k]) * w.D[k] * 1000.0;
    if (free <= 0.0) continue;
    const double t = x * a;
    if (t > free && x * cap[k] > free) {
      w.thetaN[k] = w.thetaS[k];
      a -= free / x;
      w.M[k] = free / x;
      moved += free;
    } else if (a > cap[k]) {
      w.thetaN[k] += cap[k] * x / (w.D[k] * 1000.0);
      a -= cap[k];
      w.M[k] = cap[k];
      moved += cap[k] * x;
    } else {
      w.thetaN[k] += t / (w.D[k] * 1000.0);
      w.M[k] = a;
      moved += t;
      break;
    }
  }
  B = P - moved / x;
  return moved;
}

double SoilColumn::GreenAmptInfiltration(const ColumnWork& w, const ColumnCell& c, GreenAmptCell& g, double x,
                                         double& input) const {
  const SoilTableEntry& soil = *c.soil;
  const int32_t n = s_.soilLayers;
  double depth = -g.groundwaterDistance;
  if (g.clayGrid && g.clayLayer > 0) {
    depth = w.z[0] - w.z[g.clayLayer - 1];
    if (depth <= soil.thickness[1]) depth = soil.thickness[1] + 0.01;
  }
  depth = std::min(depth, 1.0);
  g.wettingDepth = depth;
  const double s = SoilDepthIntegral::Integral(w.D, soil.theta_sat.data(), n, w.thetaN, 0, 0.0, depth, s_.nodata);
  // a one-layer soil type has no second horizon: its only one stands in
  const int32_t layer2 = std::min(2, soil.LayerCount);
  double deficit = (1.0 - s) * soil.theta_sat[layer2];
  const double storable = 1000.0 * deficit;
  const double u = input;
  const double kc = x * soil.GetKsat()[1];
  if (u > kc && kc > 0.0 && deficit > 0.0) {
    deficit *= soil.suction;
    double tp = 0.0;
    if (g.saturationMarker < 0.5) {
      tp = deficit / u / (u / kc - 1.0);
      if (tp > 1.0) {
        g.saturationMarker = 0.0;
        return 0.0;
      }
    }
    const double B = g.saturationMarker < 0.5 ? (1.0 - tp) * kc : kc;
    double F = B / 2.0 + std::sqrt((tp * u) * (tp * u) + (2.0 * deficit + tp * u) * B + B * B / 4.0);
    F = std::min(std::clamp(F, 0.0, u), storable);
    input = F;
    g.saturationMarker = 1.0;
    return u - F;
  }
  if (storable < u) {
    input = storable;
    g.saturationMarker = 1.0;
    return u - storable;
  }
  g.saturationMarker = 0.0;
  return 0.0;
}
