// Root water uptake with soil evaporation, and groundwater recharge.
#include <algorithm>
#include <cmath>

#include "tables/SoilTableEntry.h"
#include "unsatzone/SoilColumn.h"

// Works top-down in three steps: root weights by depth, stress that passes lost weight downward,
// then evaporation, whose demand includes the transpiration the roots could not take. Reads thetaN
// but leaves it unchanged; only the sinks U and E and their sums are written.
int32_t SoilColumn::DistributeRootUptake(ColumnWork& w, const ColumnCell& c, const RootInput& in, double& rootDepth,
                                         double dt) const {
  const SoilTableEntry& soil = *c.soil;
  const int32_t n = s_.soilLayers;
  const int32_t g = c.groundwaterLayer;
  if (n < 1) return 0;
  for (int32_t k = 1; k <= n; ++k) w.U[k] = w.E[k] = 0.0;
  if (rootDepth < w.D[1]) rootDepth = w.D[1];
  const double rd = rootDepth;
  // The small offset makes a layer ending exactly at the root depth count as whole despite
  // rounding.
  const double zr = w.z[0] - rd - 0.00001;

  // root weights
  int32_t nr = 0;
  double sum = 0.0;
  for (int32_t k = 1; k <= n; ++k) {
    const bool whole = w.z[k] > zr;
    const double length = whole ? w.D[k] : w.z[k - 1] - zr - 0.00001;
    const double middle = whole ? (w.z[0] - w.z[k]) - length / 2.0 : rd - length / 2.0;
    w.rootShare[k] = length / rd;
    // The weight falls to zero at the root depth. With rootDist 0, a depth of 1 m and two layers
    // of 0.5 m, the middles 0.25 and 0.75 give 0.375 and 0.125, normalized to 0.75 and 0.25.
    w.rootWeight[k] = (1.0 + in.rootDist * middle / rd) * (1.0 - middle / rd) * length / rd;
    sum += w.rootWeight[k];
    nr = k;
    if (!whole) break;
  }
  if (sum != 0.0)
    for (int32_t k = 1; k <= nr; ++k) w.rootWeight[k] /= sum;

  // stress: what a too dry or too wet layer cannot give moves one layer down
  double unmet = 0.0;
  for (int32_t k = 1; k <= nr; ++k) {
    const double theta = w.thetaN[k];
    double dry = soil.GetWaterContentFromSuction(k, in.hReduDry);
    if (dry <= soil.theta_res[k]) dry = (soil.theta_sat[k] + 2.0 * soil.theta_res[k]) / 3.0;
    const double wet = in.tReduWet * w.thetaS[k];
    double rho = 1.0;
    if (theta > wet) {
      const double x = std::min(theta, w.thetaS[k]);
      const double span = w.thetaS[k] - wet;
      rho = span > 0.0 ? 1.0 + (in.limitReduWet - 1.0) * (x - wet) / span : in.limitReduWet;
    } else if (theta < dry) {
      rho = theta > w.thetaMin[k] ? (theta - w.thetaMin[k]) / (dry - w.thetaMin[k]) : 0.0;
    }
    if (rho < 1.0) {
      const double lost = (1.0 - rho) * w.rootWeight[k];
      w.rootWeight[k] -= lost;
      // The next layer gets the weight before its own turn, so it can pass it on again; nothing
      // moves below layer g.
      if (k < nr && k < g) {
        // A layer gains at most twice its own weight: 0.5 lost above a weight of 0.1 makes that
        // 0.3 and leaves 0.3 unmet.
        if (lost > 2.0 * w.rootWeight[k + 1]) {
          unmet += lost - 2.0 * w.rootWeight[k + 1];
          w.rootWeight[k + 1] *= 3.0;
        } else {
          w.rootWeight[k + 1] += lost;
        }
      } else {
        unmet += lost;
      }
    }
  }

  const double tv = in.transpiration * in.cover;
  for (int32_t k = 1; k <= nr; ++k) {
    w.U[k] = tv * w.rootWeight[k];
    w.Usum[k] += w.U[k];
  }

  // soil evaporation from the top layers, reduced by their air content
  double demand = unmet * tv + in.evaporation;
  double taken = 0.0;
  // Here taken is a depth in metres, not water; the layer that crosses EvapMaxDepth still takes
  // part.
  for (int32_t k = 1; k <= n && (k == 1 || taken < soil.EvapMaxDepth); ++k) {
    const double air = (w.thetaS[k] - w.thetaN[k]) / w.thetaS[k];
    // A layer with half its pores filled offers 75 % of the demand, a saturated one all of it.
    double offer = (1.0 - air * air) * demand;
    if (w.thetaN[k] <= (w.U[k] * in.cover + offer) * dt / w.D[k])
      offer = (1.0 - in.cover) * w.thetaN[k] * w.D[k] / dt;
    w.E[k] = std::min(demand, offer);
    w.Usum[0] += w.E[k];
    demand -= w.E[k];
    taken += w.D[k];
  }
  return nr;
}

double SoilColumn::ComputeRecharge(const ColumnWork& w, const ColumnCell& c, const RechargeInput& in, double dt,
                                   double x) const {
  const int32_t gNew = in.gNew;
  // q is positive upward, so the sign turns; a table in layer 1 has no layer above to feed it.
  if (s_.externalTable) return gNew >= 2 ? -x * w.q[gNew - 1] : 0.0;
  int32_t gOld = in.gOld;
  const double* t = c.soil->thickness.data();
  double l = 0.0;
  if (gNew == gOld) {
    const int32_t g = gNew;
    const bool falling = in.egwNew <= in.egwOld;
    const double egw = falling ? in.egwNew : in.egwOld;
    const double theta = falling ? w.thetaN[g] : w.theta0[g];
    const double divisor = w.z[g - 1] - egw;
    if (divisor != 0.0) {
      // Content of the part above the lower of the two levels: 0.2 m at 0.35, with 0.1 m saturated
      // at 0.4, leaves 0.3. A rise of 0.05 m then stores 5 mm.
      const double unsaturated = (t[g] * theta - (egw - w.z[g]) * w.thetaS[g]) / divisor;
      l = (w.thetaS[g] - unsaturated) * (in.egwNew - in.egwOld) * 1000.0;
      // Beyond all the pores of the profile, which no sub-step moves: the
      // baseflow drawn this sub-step already put the level below the layer
      // the old table stood in, and the unsaturated part was taken over a
      // height near 0. The table's old layer decides then.
      const auto profilePores = [&] {
        double pores = 0.0;
        for (int32_t k = 1; k <= s_.soilLayers; ++k) pores += w.thetaS[k] * t[k] * 1000.0;
        return pores;
      };
      // The negated comparisons also catch NaN, and the profile sum is only computed once the
      // layer's own pores are exceeded.
      if (!(std::fabs(l) <= w.thetaS[g] * t[g] * 1000.0) && !(std::fabs(l) <= profilePores())) {
        while (gOld > 1 && in.egwOld > w.z[gOld - 1]) --gOld;
        while (gOld < s_.soilLayers && in.egwOld < w.z[gOld]) ++gOld;
        // Cleared because the branch for a risen table adds to l.
        if (gOld != g) l = 0.0;
      }
    }
  }
  if (gNew < gOld) {
    for (int32_t k = gNew + 1; k <= gOld; ++k) l += (w.thetaN[k] - w.theta0[k]) * t[k] * 1000.0;
    l += (w.thetaS[gNew] - (w.thetaN[gNew] - dt * w.Gin[gNew] / w.D[gNew])) * (in.egwNew - w.z[gNew]) * 1000.0;
  } else if (gNew > gOld) {
    // The height is negative, so draining the old table's layer lowers the recharge.
    l = (w.z[gOld] - in.egwOld) * (w.thetaS[gOld] - w.thetaN[gOld]) * 1000.0;
    for (int32_t k = gOld + 1; k <= gNew; ++k) l += (w.thetaN[k] - w.theta0[k]) * t[k] * 1000.0;
  }
  const double b = in.baseflow + w.Gin[0];
  // Exfiltration is an outflow the recharge must cover, infiltration an inflow that replaces it; x
  // turns m/s into mm.
  if (s_.groundwaterModel) return (b + c.riverExfiltration - c.riverInfiltration) * x + l;
  return b * x + l;
}
