#pragma once
// The snow model's side of the soil model's layered snow pack: puts fresh
// snow on the pack (filling layers from the bottom up to their maximum
// thickness, the top layer taking any rest) and takes snow away from the top
// down, and finds packs that have become inconsistent.
//
// Layer 1 is the top, layer n the bottom; a consistent pack fills layers
// upper..n. Entry 0 of the solid stack holds the sum of the layers, entry 0
// of the liquid stack the water released for the soil model in the step.
// Empty layers hold -9999 in thickness, density and temperature. The object
// is const and allocation-free; each call touches one cell only, so the
// threads of a cell loop share it.
#include <cstdint>

class LayeredSnowHandOver {
 public:
  static constexpr double kEmpty = -9999.0;

  // The stack entries 0..n of one cell and its upper index.
  struct Cell {
    double* solid = nullptr;        // "SnowWaterEquivalentSolid" [mm]
    double* liquid = nullptr;       // "SnowWaterEquivalentLiquid" [mm]
    double* thickness = nullptr;    // "SnowLayerThickness" [m]
    double* density = nullptr;      // "SnowDensity"
    double* temperature = nullptr;  // "Temperature_Stack_Snow" [degC]; null without heat transfer
    double* upper = nullptr;        // "upperIndexSnow"
  };
  // Where a pack is inconsistent (0: not found).
  struct Gap {
    int32_t solid = 0;   // first layer with snow above a layer without
    int32_t liquid = 0;  // first layer with water but no snow
    bool Any() const { return solid != 0 || liquid != 0; }
  };

  LayeredSnowHandOver() = default;
  // maxThickness [m] and freshDensity [kg/m3]: elements 1..layers.
  LayeredSnowHandOver(int32_t layers, const double* maxThickness, const double* freshDensity, bool heatTransfer,
                  double freshSnowOffset)
      : layers_(layers), maxThickness_(maxThickness), freshDensity_(freshDensity), heat_(heatTransfer),
        freshOffset_(freshSnowOffset) {}

  // Adds weight * amount (amount >= 0) or removes weight * |amount| of
  // solid water equivalent; airTemperature [degC] gives the temperature of
  // fresh snow. An upper index below 1 counts as 1. Returns what a removal
  // could not take because the pack held less (0 for an addition).
  double Change(const Cell& cell, double weight, double amount, double airTemperature) const;
  // Only for packs of more than one layer.
  Gap Check(const Cell& cell) const;

  int32_t Layers() const { return layers_; }
  bool HeatTransfer() const { return heat_; }

 private:
  int32_t layers_ = 0;
  const double* maxThickness_ = nullptr;
  const double* freshDensity_ = nullptr;
  bool heat_ = false;
  double freshOffset_ = 0.0;
};
