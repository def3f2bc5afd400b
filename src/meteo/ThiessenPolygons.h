#pragma once
// Thiessen polygons: every cell takes the value of its nearest valid station
// (on equal distance the station listed later). The nearest valid station of
// every computed cell is kept and searched again only when the set of valid
// stations changes, so a step costs one look-up per cell.
#include <cstdint>
#include <vector>

#include "core/memory_handling.h"

class InterpolationCells;

class ThiessenPolygons {
 public:
  // xs, ys: station coordinates, 1-based, n stations; lowest: the smallest
  // valid value (-N); missing: the result without a valid station (-N - 1).
  void Configure(const double* xs, const double* ys, int32_t n, double lowest, double missing);

  // The value at (x, y); distances[1..n] receive the squared distance of every valid station.
  double PointValue(const double* values, double* distances, double x, double y) const;

  void Attach(const InterpolationCells& cells, Matrix xGrid, Matrix yGrid);
  // Takes the station values of a step; outside a parallel region.
  void Update(const double* values);
  double CellValue(int64_t slot, const double* values) const {
    const int32_t k = nearest_[static_cast<size_t>(slot)];
    return k > 0 ? values[k] : missing_;
  }
  int32_t NearestStation(int64_t slot) const { return nearest_[static_cast<size_t>(slot)]; }
  int64_t Rebuilds() const { return rebuilds_; }

 private:
  int32_t Nearest(double x, double y) const;

  const double* xs_ = nullptr;
  const double* ys_ = nullptr;
  int32_t n_ = 0;
  double lowest_ = 0.0, missing_ = -1.0;
  const InterpolationCells* cells_ = nullptr;
  Matrix xGrid_ = nullptr, yGrid_ = nullptr;
  std::vector<uint8_t> valid_;
  std::vector<int32_t> validStations_;
  std::vector<int32_t> nearest_;  // per slot, 0 when no station is valid
  bool listed_ = false;
  int64_t rebuilds_ = 0;
};
