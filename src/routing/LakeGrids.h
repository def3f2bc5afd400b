#pragma once
// The grids of the grid store that a lake reads and writes (row-pointer
// matrices of other sub-models, not owned), looked up once by the routing
// model when lake modelling is on.
#include <vector>

#include "core/memory_handling.h"

// A grid or, for a stack, its first level.
struct CellGrid {
  Matrix data = nullptr;
  Matrix3D stack = nullptr;
  double& At(int32_t row, int32_t column) const { return data ? data[row][column] : stack[row][column][0]; }
  bool Present() const { return data != nullptr || stack != nullptr; }
};

struct LakeGrids {
  Matrix lakeCodes = nullptr;      // "lake_codes"
  Matrix maxPonding = nullptr;     // "max_ponding_storage" [mm]
  Matrix ponding = nullptr;        // "ponding_storage" or "ponding_storage_top" [mm]
  Matrix zones = nullptr;          // "zonegrid_soilmodel"
  Matrix elevation = nullptr;      // "[elevation_model]" [m]
  Matrix evaporation = nullptr;    // "real_transpiration0" [mm]
  Matrix qDownExt = nullptr;       // "q_downext" [m/s], may be absent
  Matrix baseflow = nullptr;       // "baseflow", may be absent
  Matrix precipitation = nullptr;  // "PrecOnLakes" [mm]
  std::vector<CellGrid> tracers;   // 1..nT: "concstor_tracer_<k>_unsatzon_model"
};
