#pragma once
// The layered snow model of the soil model: its settings from
// [LayeredSnowModel], and the per-cell stacks of the snow layers (levels 0
// to N; level 1 the top layer, N the lowest, level 0 the cell's totals)
// with the snow model's grids it reads. A null pointer: no such grid.
#include <cstdint>

#include "core/LayeredSnowOutcome.h"
#include "core/memory_handling.h"
#include "unsatzone/SoilModelSettings.h"

struct LayeredSnowSection {
  int32_t active = 0;  // the switch; on above 0
  int32_t method = 0;
  double maxDensity1 = 0.0;
  double maxDensity2 = 0.0;
  double freshSnowOffset = 0.0;   // dTOffsetFreshSnow
  double drainageDensity = 0.0;   // dDrainageDensitiySnow
  double waterHolding = 0.1;      // dWaterHoldingCapacity
  double seEffectiveness = 0.0;   // dSEeffectiveness
  double seEffectivenessSoil = 0.0;
  // SWES, SWEL, temperSnow, thetaSnow, hhydSnow, hgeoSnow, quSnow, thickSnow, densSnow, upperIndexSnow_grid
  SoilGridName files[10];
  bool On() const { return active > 0; }
};

struct LayeredSnowGrids {
  int32_t layers = 0;  // N
  Matrix3D swes = nullptr;            // SnowWaterEquivalentSolid (mm)
  Matrix3D swel = nullptr;            // SnowWaterEquivalentLiquid (mm)
  Matrix3D temperature = nullptr;     // Temperature_Stack_Snow (heat transfer)
  Matrix3D theta = nullptr;           // theta_Snow
  Matrix3D hydraulicHeads = nullptr;  // hydraulic_heads_Snow
  Matrix3D geodeticHeight = nullptr;  // geodetic_height_Snow
  Matrix3D qDown = nullptr;           // q_down_Snow
  Matrix3D thickness = nullptr;       // SnowLayerThickness (m)
  Matrix3D density = nullptr;         // SnowDensity (/1000)
  Matrix upperIndex = nullptr;        // upperIndexSnow: the highest level with snow, N + 1 without
  // the snow model's water of the time step (mm): level 0 of the liquid stack
  // as the first soil sub-step finds it; later sub-steps find the pack's
  // totals there
  Matrix handOver = nullptr;
  // the ground's water of the time step (mm) as the first soil sub-step finds
  // it: what reached the pack from above. The pack's outflow replaces it
  // after each sub-step.
  Matrix ground = nullptr;
  // the snow model's grids, only read: what the pack makes of them goes
  // into the outcome, which the snow model applies
  Matrix surfaceTemperature = nullptr;  // surftemp (K)
  Matrix energyBalance = nullptr;       // EnergyBalance
  Matrix rainFraction = nullptr;        // rain_fraction
  Matrix storageSolid = nullptr;        // snowstorage_solid
  Matrix storageLiquid = nullptr;       // snowstorage_liquid
  Matrix storageTotal = nullptr;        // snow_storage_total
  LayeredSnowOutcome outcome;           // made when the snow model's storages are there
};
