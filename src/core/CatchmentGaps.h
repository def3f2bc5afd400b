#pragma once
// The cells of the catchment where a grid holds no value: a grid that the
// sub-models read on every cell of the zone grid must not leave one out.
#include <cstdint>
#include <vector>

#include "core/ZoneTable.h"
#include "core/memory_handling.h"

struct CatchmentGaps {
  struct Cell {
    int32_t row = 0;
    int32_t column = 0;
  };
  int64_t cells = 0;          // cells of the catchment (counted only when some lack a value)
  int64_t lacking = 0;        // of them, the cells without a value
  std::vector<Cell> first;    // the first cells without a value, in reading order
  // per zone-table row of the catchment's zones, its cells with a value
  // (only with a zone table, and only when some lack a value)
  std::vector<int64_t> valuedPerZone;
};

// Looks at the cells of the catchment (zone grid not nodata, within each
// row's extent) of rows 1..rows; a value at or below nodata is none, since a
// file's own nodata may lie below the model's. Lists at most `shown` cells.
CatchmentGaps FindCatchmentGaps(Matrix grid, Matrix zones, const RowExtent* extents, int32_t rows, double nodata,
                                size_t shown, const ZoneTable* table = nullptr);
