#pragma once
// The values of "[snow_model]" and what the snow methods have in common.
#include <cstdint>
#include <string>

struct SnowParameters {
  int32_t method = 0;
  double transzone = 0.0;    // half-width of the rain/snow transition [K]
  double t0r = 0.0;          // rain/snow threshold [degC]
  double t0 = 0.0;           // melt threshold [degC]
  double cwh = 0.0;          // water holding capacity, share of the solid storage
  double crfr = 0.0;         // refreezing coefficient (methods 3, 4)
  double c0 = 0.0;           // degree-day factor [mm/(degC day)]
  double c1 = 0.0, c2 = 0.0; // C1 + C2 * wind [mm/(degC day)]
  double z0 = 0.0;           // roughness length; read only
  double rmfMin = 0.0, rmfMax = 0.0;
  double albedoMin = 0.0, albedoMax = 0.0;
  int32_t readGrid = 0;      // 1: the initial storages come from files
  std::string readGridPlace;  // "[snow_model] initial snow storages 1 (valley.ini, line 375)"
  // methods above 4
  double maxDepositionSlope = 55.0;
  double maxDepositionFactor = 1.0;
  double minSlideSlope = 30.0;
  double slideMassFrac = 0.01;
  double lwInCorrection = 1.0;
  double lwOutCorrection = 1.0;
  double enBalScaling = 1.0;

  static constexpr bool IsEnergyBalance(int32_t m) { return m == 5 || m == 6 || m == 7 || m == 11; }
  static constexpr bool IsSlide(int32_t m) { return m == 6 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14; }
  static constexpr bool UsesDepositionIndex(int32_t m) {
    return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14;
  }
  static constexpr bool UsesWind(int32_t m) { return !(m == 1 || m == 8 || m == 9 || m == 10); }
  static constexpr bool IsKnownMethod(int32_t m) { return m >= 1 && m <= 14; }

  // How a method melts when the air is warmer than T0.
  enum class Melt {
    kNone,
    kTemperatureIndex,
    kTemperatureWind,
    kCombination,
    kCombinationMeasuredVapour,
    kEnergyBalance
  };
  static constexpr Melt MeltOf(int32_t m) {
    switch (m) {
      case 1: case 8: case 9: case 10: return Melt::kTemperatureIndex;
      case 2: case 12: case 13: case 14: return Melt::kTemperatureWind;
      case 3: return Melt::kCombination;
      case 4: return Melt::kCombinationMeasuredVapour;
      case 5: case 6: case 7: case 11: return Melt::kEnergyBalance;
      default: return Melt::kNone;
    }
  }

  bool EnergyBalance() const { return IsEnergyBalance(method); }
  bool Slides() const { return IsSlide(method); }
  bool DepositionIndex() const { return UsesDepositionIndex(method); }
  bool Wind() const { return UsesWind(method); }
};
