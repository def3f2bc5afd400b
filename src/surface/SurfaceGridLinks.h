#pragma once
// The grids that both models of the soil surface take from the grid store at
// set-up: per land-use layer its codes and vegetation coverage, the soil
// types and the water stored on the surface (which both change: each
// declares it as written). Each is required (code 33).
#include <cstdint>
#include <string>
#include <vector>

#include "core/teilmodellklasse.h"
#include "setup/SetupGridNames.h"
#include "surface/SurfaceGridNames.h"
#include "tables/TablesGridNames.h"

inline void LinkSurfaceGrids(const teilmodellklasse& model, int32_t layers, std::vector<Matrix>& landuse,
                             std::vector<Matrix>& vegetation, Matrix& soilTypes, Matrix& surfaceStorage) {
  const GridStore& store = *model.Store();
  landuse.assign(static_cast<size_t>(layers) + 1, nullptr);
  vegetation.assign(static_cast<size_t>(layers) + 1, nullptr);
  for (int32_t i = 1; i <= layers; ++i)
    landuse[static_cast<size_t>(i)] = store[model.RequireGrid(gridname::kLanduse + std::to_string(i))].data;
  for (int32_t i = 1; i <= layers; ++i)
    vegetation[static_cast<size_t>(i)] = store[model.RequireGrid(gridname::kVegetationCoverage + std::to_string(i))].data;
  soilTypes = store[model.RequireGrid(gridname::kSoilTypes)].data;
  surfaceStorage = model.InputGrid(gridname::kSurfaceStorageSiltingUp, teilmodellklasse::Need::kRequired,
                                   teilmodellklasse::Access::kReadWrite);
}
