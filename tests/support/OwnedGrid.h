/*
 * Lays the grid out in one flat vector with row pointers into it, so resizing the cells would
 * leave those pointers dangling.
 */
#pragma once
// A grid kept in vectors, handed out as a 1-based matrix.
#include <cstdint>
#include <vector>

#include "core/memory_handling.h"

namespace kavro_test {

struct OwnedGrid {
  std::vector<double> cells;
  std::vector<double*> rows;
  OwnedGrid(int32_t nrows, int32_t ncols, double value = 0.0)
      : cells(static_cast<size_t>((nrows + 1) * (ncols + 1)), value), rows(static_cast<size_t>(nrows) + 1) {
    // Row 0 stays null and column 0 is spare: with 3 columns, row 2 starts at cell 8.
    for (int32_t r = 1; r <= nrows; ++r) rows[static_cast<size_t>(r)] = cells.data() + r * (ncols + 1);
  }
  Matrix data() { return rows.data(); }
  double* operator[](int32_t r) { return rows[static_cast<size_t>(r)]; }
  double& operator()(int32_t r, int32_t c) { return rows[static_cast<size_t>(r)][c]; }
};

}  // namespace kavro_test
