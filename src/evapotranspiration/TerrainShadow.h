#pragma once
// Shadows cast by the terrain for one sun position.
//
// Rays start on the grid edges facing the sun and run away from it along
// straight lines of the sun's azimuth (a Bresenham walk); each carries the
// height of the sun's line of sight over the last lit cell, lowered by the
// tangent of the sun's elevation per step. A cell below that line lies in
// shadow; a cell above it is lit and lifts the line. Every cell is met by one
// or two rays, so one trace costs a few operations per cell. A cell met by
// several rays keeps the value of the last; the start cell of a ray gets no
// value from its own ray.
//
// Trace writes only the cells it meets. Its rays are independent: on a large
// grid they run in parallel and settle each cell by the last ray in the
// serial order (an atomic maximum of ray number and value in a scratch
// grid), so the mask is the same at any thread count.
#include <cstdint>
#include <vector>

#include "core/memory_handling.h"

struct TerrainGrid {
  Matrix elevation = nullptr;  // rows 1..lastRow, columns 1..ncols
  Matrix zone = nullptr;       // cells without a zone value are passed over
  double nodata = -9999.0;
  int32_t lastRow = 0;         // rows 1..lastRow are traced
  int32_t ncols = 0;
  double cellSize = 0.0;
};

class TerrainShadow {
 public:
  // Sets shadow to 1 on shaded and 0 on lit cells met by a ray. azimuth:
  // radians clockwise from north; elevation: radians above the horizon.
  // scratch: kept by the caller between traces (allocated on first use).
  static void Trace(const TerrainGrid& grid, double azimuth, double elevation, Matrix shadow,
                    std::vector<uint32_t>* scratch = nullptr);
  // The rays alone, in parallel on a large grid: slots holds per cell (row *
  // (ncols + 1) + column) 0 when no ray met it, else the settled value, which
  // Shaded reads; the caller folds it into its own pass over the cells.
  static void TraceRays(const TerrainGrid& grid, double azimuth, double elevation, std::vector<uint32_t>& slots);
  static bool Shaded(uint32_t slot) { return (slot & 1u) != 0; }
};
