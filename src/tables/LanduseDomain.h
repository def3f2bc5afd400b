#pragma once
// The cells over which the land-use parameters are evaluated: the zone grid,
// the elevation model, the region grid of the instances, the row band with
// each row's valid columns, and the land-use table position of every cell
// in every vegetation layer.
#include <cstdint>

#include "core/Parallel.h"
#include <vector>

#include "core/ZoneTable.h"
#include "core/memory_handling.h"

struct LanduseDomain {
  Matrix zone = nullptr;
  Matrix elevation = nullptr;
  Matrix regions = nullptr;  // "MPIRegions"; none: every cell is the instance's
  double instance = 0.0;
  const RowExtent* extents = nullptr;  // none: every column of a row
  int32_t firstRow = 1;
  int32_t lastRow = 0;
  int32_t nrows = 0;
  int32_t ncols = 0;
  double nodata = -9999.0;
  std::vector<Matrix> layers;  // 1..layerCount; element 0 the land-use grid
  int32_t layerCount = 0;
  int32_t typeCount = 0;  // N of the land-use table

  bool InRegion(int32_t r, int32_t c) const { return regions == nullptr || regions[r][c] == instance; }
  // Inside the model domain and computed by this instance.
  bool TakesPart(int32_t r, int32_t c) const { return zone[r][c] > nodata && InRegion(r, c); }
  // The table position of the cell's land use in a layer; 0 for none.
  int32_t LanduseAt(int32_t layer, int32_t r, int32_t c) const {
    const double u = layers[static_cast<size_t>(layer)][r][c];
    return u >= 1.0 && u <= typeCount ? static_cast<int32_t>(u) : 0;
  }
  // Threads pay off only beyond a few thousand cells.
  bool Parallel() const { return WorthParallel(static_cast<int64_t>(nrows) * ncols); }
  int Threads() const { return ParallelThreads(static_cast<int64_t>(nrows) * ncols); }
  int32_t FirstColumn(int32_t r) const { return extents ? (extents[r].first < 1 ? 1 : extents[r].first) : 1; }
  int32_t LastColumn(int32_t r) const { return extents ? (extents[r].last > ncols ? ncols : extents[r].last) : ncols; }
};
