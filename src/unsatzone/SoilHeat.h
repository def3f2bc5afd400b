#pragma once
// Heat in one soil column (snow layers on top when the layered snow model is
// on): thermal conductivity from the shares of water, ice, solids and air,
// the latent term of freezing, conductive fluxes with the surface and lower
// boundaries, the explicit temperature change with its limiter, and the
// implicit (backward Euler) solution, optionally with the heat carried by
// moving water.
//
// Temperatures in degrees C, conductivities in W/m/K, heat capacities in
// J/m3/K, heat fluxes G in W/m2 across the lower boundary of a layer,
// positive upward (layer conventions of SoilColumn).
//
// Thread contract: built once (the per-type factors are computed then, on
// one thread); afterwards every method is const, allocation-free and writes
// only the ColumnWork it is handed.
#include <cstdint>
#include <vector>

#include "unsatzone/ColumnWork.h"
#include "unsatzone/SoilColumn.h"
#include "unsatzone/SoilTypeProfiles.h"

class SoilTableEntry;

struct SoilHeatSettings {
  double lamWater = 0.5562;     // dTModLamWat
  double lamIce = 2.33;         // dTModLamIce
  double latentHeat = 334000.0; // dTModLatHeat
  double rhoWater = 1000.0;     // dTModRhoWater
  int32_t method = 0;           // 12 and above: heat carried by water in the implicit solution
  bool heatFluxLowerBoundary = false;  // the lower boundary is a heat flux, not a temperature
};

class SoilHeat {
 public:
  // the first method whose implicit solution carries heat with the water
  static constexpr int32_t kHeatCarriedByWater = 12;

  static constexpr double kAirConductivity = 0.0262;   // W/m/K, air in the pores
  static constexpr double kWaterHeatCapacity = 4187000.0;  // J/m3/K, water carried by the implicit solution
  static constexpr double kNoSurfaceTemperature = -9999.0;

  // The soil types of `soils`; `snow` the snow type (null without the layered snow model).
  SoilHeat(const SoilHeatSettings& settings, const SoilTypeProfiles& soils, const SoilTableEntry* snow = nullptr,
           int32_t snowLayers = 0);
  const SoilHeatSettings& Settings() const { return s_; }

  // lambda[k] for k = top+1..N (or through `last`) from the unfrozen share f
  // and the water content theta; -9999 for the absent snow layers at and
  // above top.
  void ThermalConductivity(ColumnWork& w, const ColumnCell& c, int32_t soilType, int32_t top,
                           const double* theta, int32_t last = INT32_MAX) const;
  // The temperature derivative of the unfrozen share becomes the apparent
  // heat capacity of freezing and thawing: L rho_w (theta - theta_min) df/dT.
  void LatentHeatTerm(ColumnWork& w, int32_t top, const double* theta, int32_t last = INT32_MAX) const;
  // Qh[top..N] (or Qh[top] and the lower boundaries of the layers through
  // `last`) from the temperatures T; the surface at Ts, or at nf x Tair when
  // Ts is -9999; the bottom at Tlow.
  void ConductiveFluxes(ColumnWork& w, int32_t top, const double* T, double Tlow, double Tair, double nf,
                        double Ts, int32_t last = INT32_MAX) const;
  // dT[k] = (Qh[k] - Qh[k-1]) dt / (Ch[k] D[k]) through `last`; dt is taken
  // in whole seconds.
  void TemperatureChange(ColumnWork& w, int32_t top, double dt, int32_t last = INT32_MAX) const;
  // Tn[k] += dT[k]; with the limiter no layer moves past the old temperature
  // of the neighbour its heat comes from or goes to.
  void LimitTemperatureChange(ColumnWork& w, int32_t top, double Tlow, double Tup, double Ts, bool limiter) const;
  // Backward Euler over dt: Tn from T, lambda, Ch, D; upper boundary at
  // surfaceTemperature, lower at Tlow (or, with the heat-flux boundary, the
  // flux lowerFlux); with method 12 and above the water entering a layer
  // (q, and the macropore inflow M at macroTemperature) brings its heat at
  // the temperature it comes from.
  // q: the water fluxes (positive upward) that carry the heat.
  // sameSystem: lambda, Ch, D, q, M, dt and top are those of the last call
  // on w, whose factored matrix is then taken as it is; only the right-hand
  // side is eliminated again.
  void SolveHeatImplicit(ColumnWork& w, int32_t top, double dt, double surfaceTemperature, double Tlow,
                         double lowerFlux, double macroTemperature, const double* q, bool sameSystem = false) const;

 private:
  struct Type {
    std::vector<double> logDry;  // ln DryThermalConduct per layer
    std::vector<double> dry;     // DryThermalConduct per layer
    std::vector<double> solidFactor;      // C1 = lambda_s^(1 - phi)
    std::vector<double> saturatedFactor;  // C2 = lambda_w^phi
  };
  // The matrix of the implicit solution with its forward elimination (the
  // eliminated diagonal and the factors of the rows), and the couplings.
  void FactorHeatSystem(ColumnWork& w, int32_t top, double dt, const double* q) const;
  static Type MakeType(const SoilTableEntry& e, int32_t layers, double logWater, bool ownLayers);
  double LayerConductivity(const Type& t, int32_t i, double phi, double theta, double fu) const;

  SoilHeatSettings s_;
  double logWater_ = 0.0;
  double logIce_ = 0.0;
  std::vector<Type> soils_;  // 1..soilTypes
  Type snow_;                // the snow type of the solver (type 1)
  int32_t snowLayers_ = 0;
};
