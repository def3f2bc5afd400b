#pragma once
// The computed cells grouped into tiles of rows x columns, each with the
// bounding box of its cell coordinates, so that a station search can pass
// over whole tiles; begin..end is the tile's slice of a candidate list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory_handling.h"

class InterpolationCells;

class CellTiles {
 public:
  static constexpr int32_t kRows = 16;
  static constexpr int32_t kColumns = 64;

  struct Tile {
    double xmin = 0.0, xmax = -1.0, ymin = 0.0, ymax = -1.0;  // empty when xmin > xmax
    int32_t begin = 0, end = 0;
  };

  void Build(const InterpolationCells& cells, int32_t ncols, Matrix xGrid, Matrix yGrid);

  size_t Index(int32_t row, int32_t column) const {
    return static_cast<size_t>(((row - firstRow_) / kRows) * columns_ + (column - 1) / kColumns);
  }
  Tile& At(int32_t row, int32_t column) { return tiles_[Index(row, column)]; }
  const Tile& At(int32_t row, int32_t column) const { return tiles_[Index(row, column)]; }
  Tile& operator[](size_t i) { return tiles_[i]; }
  const Tile& operator[](size_t i) const { return tiles_[i]; }
  size_t size() const { return tiles_.size(); }
  std::vector<Tile>::iterator begin() { return tiles_.begin(); }
  std::vector<Tile>::iterator end() { return tiles_.end(); }

 private:
  int32_t firstRow_ = 1;
  int32_t columns_ = 1;
  std::vector<Tile> tiles_;
};
