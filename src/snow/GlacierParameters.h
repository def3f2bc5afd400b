#pragma once
// The values of "[ice_firn]": glacier method, melt factors, linear
// storages and the settings of dynamic glaciers.
#include <cstdint>

struct GlacierParameters {
  int32_t method = 0;                                 // 1, 2 static; 11, 12, 13 dynamic
  double ddfIce = 0.0, ddfFirn = 0.0, ddfSnow = 0.0;  // mm/(degC day)
  double mf = 0.0;                                    // melt factor of the radiation index, mm/(degC day)
  double aIceMin = 0.0, aIceMax = 0.0, aSnowMin = 0.0, aSnowMax = 0.0;
  double kIce = 0.0, kFirn = 0.0, kSnow = 0.0;     // recession constants of the linear storages [steps]
  double qIce0 = 0.0, qFirn0 = 0.0, qSnow0 = 0.0;  // their initial outflows
  double debrisScaling = 1.0;
  // dynamic glaciers
  int32_t readGrid = 0;
  int32_t firnLevels = 0;
  double firnBase = 0.0, deltaFirnPer100m = 0.0;
  int32_t evaluationDay = 0, evaluationMonth = 0;
  double vaScaling = 0.0, vaExponent = 0.0;
  int32_t elevationBands = 0, extraWeightFactorBand0 = 0;
  double maxSnowPackToCreateGlacier = 1000.0;  // mm
  double relSizeNewGlacier = 0.25;

  bool Dynamic() const { return method > 10; }
  // methods that melt by the radiation index
  bool Radiation() const { return method == 2 || method == 12 || method == 13; }
  static constexpr bool IsKnownMethod(int32_t m) { return m == 1 || m == 2 || m == 11 || m == 12 || m == 13; }
};
