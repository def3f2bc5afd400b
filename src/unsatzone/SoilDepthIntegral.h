#pragma once
// Integrals of a per-layer value over a depth range of a soil column, as
// the soil model needs them for the root zone and the water stored in the
// column. Layers 1..n lie below one another with thicknesses D[1..n].
//
// Pure functions of their arguments: safe in any thread.
#include <cstdint>

struct SoilDepthIntegral {
  static constexpr int32_t kStorage = 1;     // integral of v over depth (m of water for contents)
  static constexpr double kWholeColumn = 9999.0;
  static constexpr double kTolerance = 1e-8;  // m: boundaries this close count as equal

  // Mode kStorage: the integral of v over [top, bottom] (depths in m below
  // the surface); any other mode: the depth-weighted mean of v[k] / thetaSat[k].
  // bottom kWholeColumn (or beyond the column) means the column's base.
  // nodata for bottom <= 0 or top < -0.0001; 1 for a range of 1e-8 m or less.
  static double Integral(const double* thickness, const double* thetaSat, int32_t layers, const double* v,
                         int32_t mode, double top, double bottom, double nodata);
};
