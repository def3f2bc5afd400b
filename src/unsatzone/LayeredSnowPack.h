#pragma once
// The layers of a snow pack lying on a soil column: after the column solver
// has moved water and heat through them, their ice and liquid water are
// split again, liquid beyond what the ice holds is released, layers whose
// ice is gone disappear, light lower layers are compacted and thin ones
// merged, and a thick second layer gives part of itself to a new top layer.
//
// Snow levels are 1 (top) .. N (lowest, on the soil); an absent layer has
// theta, D, rho and T of -9999 and no ice or liquid. The parameters are
// those of the first snow type.
//
// Thread contract: const and allocation-free; changes only the arrays of the
// cell it is handed.
#include <cstdint>

class SoilTableEntry;

struct LayeredSnowSettings {
  double waterHolding = 0.1;  // dWaterHoldingCapacity: liquid held, as a share of the ice
  double tempFactor = 1.22;   // dTModFactor
  double cIce0 = 2090.0;      // dTModCIce0
  double cWater = 4187.0;     // dTModCWater
};

// One cell's snow layers, each array indexed by level 1..N.
struct SnowLayers {
  double* I = nullptr;      // ice (mm)
  double* L = nullptr;      // liquid water (mm)
  double* theta = nullptr;  // water content
  const double* thetaSat = nullptr;
  double* D = nullptr;      // thickness (m)
  double* f = nullptr;      // liquid share of the water
  double* rho = nullptr;    // density / 1000
  double* T = nullptr;      // temperature (degrees C)
};

class LayeredSnowPack {
 public:
  static constexpr double kAbsent = -9999.0;
  static constexpr double kMeltedIce = 0.05;  // mm: less ice than this and the layer is gone

  LayeredSnowPack(const LayeredSnowSettings& settings, const SoilTableEntry& type, int32_t layers);
  int32_t Layers() const { return n_; }

  // Updates every layer; returns the liquid water (mm) that left the pack.
  double UpdateSnowLayers(const SnowLayers& s) const;

 private:
  void MakeAbsent(const SnowLayers& s, int32_t i) const;
  void MoveDown(const SnowLayers& s, int32_t from, int32_t to) const;  // layers to..from-1 one level down
  void CopyUp(const SnowLayers& s) const;  // layer 1 takes the values of layer 2
  void RenewTop(const SnowLayers& s) const;
  double FreezingTemperature(int32_t i, double se) const;

  LayeredSnowSettings s_;
  const SoilTableEntry& type_;
  int32_t n_;
};
