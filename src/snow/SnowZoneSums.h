#pragma once
// The snow model's zone statistics over one run of cells of a grid row (the
// cells of one zone in one row block): per statistic the cells, the
// weighted value and the weight, each cell weighed by its relative area
// where that is known. Plain functions over grids they only read, safe from
// any number of threads on different runs; they allocate and throw nothing.
#include <cstdint>
#include <span>

#include "core/memory_handling.h"

namespace snow {

// What one statistic takes from a cell.
struct ZoneStatisticItem {
  Matrix grid = nullptr;   // null: solid + liquid
  bool validOnly = false;  // only the cells with a value (above nodata + 1) count
  bool openPart = false;   // solid + liquid on the open part of the cell, none on its glacier part
};

struct ZoneSumGrids {
  Matrix weights = nullptr;  // relative cell areas, null: 1
  Matrix solid = nullptr, liquid = nullptr;
  Matrix glacier = nullptr;  // glacier fraction, null: none
  double nodata = -9999.0;
};

// Adds the cells first..last of row r to sums, three values per item.
void AddStatisticsOfRun(const ZoneSumGrids& grids, std::span<const ZoneStatisticItem> items, int32_t r,
                        int32_t first, int32_t last, double* sums);

// Adds the tracer concentrations `stored` of the cells first..last of row r
// to sum[0..2]; glacier cells carry none, and an evaporating tracer weighs
// its concentration by the snow mass.
void AddTracerOfRun(const ZoneSumGrids& grids, Matrix stored, bool evaporating, int32_t r, int32_t first,
                    int32_t last, double* sum);

}  // namespace snow
