#pragma once
// The initial soil temperatures of a column from the climate of a
// pre-spin-up: the temperature at the top of permafrost (TTOP, Smith and
// Riseborough) from freezing and thawing degree days with n-factors and the
// frozen and thawed conductivities of the column's upper metre, the
// geothermal gradient below, and a straight line from the mean air
// temperature above; without permafrost the mean air temperature at the
// top and the gradient of the thawed ground below.
//
// Pure functions of their arguments: safe in any thread.
#include <cstdint>

struct PermafrostClimate {
  double freezingDegreeDays = 0.0;  // FDD, positive
  double thawingDegreeDays = 0.0;   // TDD
  double meanAirTemperature = 0.0;  // MAAT
  double years = 1.0;
  double nFreezing = 1.0;
  double nThawing = 1.0;
  double heatFlux = 0.06;           // geothermal heat flux (W/m2)
};

struct PermafrostColumn {
  int32_t layers = 0;
  const double* thickness = nullptr;  // 1..layers
  const double* thetaSat = nullptr;
  const double* theta = nullptr;
  const double* dryConductivity = nullptr;
  const double* elevation = nullptr;  // levels 0..layers: the surface, then the bottom of each layer
  double lamWater = 0.5562;
  double lamIce = 2.33;
};

class PermafrostProfile {
 public:
  // Conductivity of layer k with water or ice in its pores:
  // 0.0262 (ts - th) + s ld^((1 - ts)/s) lam^(th/s), s = th + 1 - ts.
  static double Conductivity(const PermafrostColumn& c, int32_t k, bool water);
  // The layer that reaches 1 m (the last when none does).
  static int32_t TableLayer(const PermafrostColumn& c);
  static double Ttop(const PermafrostColumn& c, const PermafrostClimate& climate);
  // Writes T[0..layers]; T[0] is left unchanged without permafrost.
  static void Profile(const PermafrostColumn& c, const PermafrostClimate& climate, double* T);
};
