#pragma once
// Inverse-distance weighting of the valid values of one station file, in the
// plain frame or in the rotated frame of anisotropy, where x differences are
// scaled by b/a.
//
// Over a grid the cells are grouped into tiles of a few rows and columns;
// each tile keeps the valid stations that can reach one of its cells (within
// the maximum distance), with their coordinates and, per step, their values
// side by side, so that the cell loop streams through short arrays without
// tests of validity. The lists are rebuilt only when the set of valid
// stations changes; so are the weights of every cell when they fit into a
// fixed amount of memory (with a search radius that leaves few stations per
// cell). Without them each step computes the weights again, which for the
// short forms 1/d2 and 1/d costs about as much as reading kept ones would.
// A cell's value does not depend on the number of threads.
#include <cstdint>
#include <vector>

#include "meteo/CellTiles.h"

#include "core/memory_handling.h"

class InterpolationCells;

class InverseDistanceWeighting {
 public:
  struct Settings {
    double power = 2.0;        // p
    double maxDistance = 0.0;  // D, squared for the exponent code 2000
    double ratio = 1.0;        // b/a
    double lowest = 0.0;       // -N: the smallest valid value
    double missing = -1.0;     // -N - 1: the result without a contributing station
  };
  static constexpr int32_t kSquaredForm = 2000;
  static constexpr int32_t kLinearForm = 1000;
  // floor(1000 p): 2000 selects 1/d2, 1000 selects 1/d, anything else d^-p
  static int32_t ExponentCode(double power);

  // xs, ys: station coordinates of the frame, 1-based, n stations; the
  // arrays must outlive the object.
  void Configure(const Settings& settings, const double* xs, const double* ys, int32_t n);
  const Settings& Configuration() const { return settings_; }
  int32_t Form() const { return form_; }

  // The value at (x, y); weights[1..n] receive every station's weight.
  double PointValue(const double* values, double* weights, double x, double y) const;

  // Groups the computed cells into tiles; xGrid and yGrid hold the cells'
  // coordinates in the frame of the stations.
  void Attach(const InterpolationCells& cells, int32_t ncols, Matrix xGrid, Matrix yGrid);
  // Takes the station values of a step (1-based); outside a parallel region.
  void Update(const double* values);
  // The value of computed cell slot (row, column) at (x, y) of the frame;
  // thread-safe after Update.
  double CellValue(int64_t slot, int32_t row, int32_t column, double x, double y) const {
    const Tile& t = tiles_.At(row, column);
    if (cached_) return CachedSum(t.begin, t.end, cellWeights_.data() + weightOffset_[static_cast<size_t>(slot)]);
    return Sum(t.begin, t.end, x, y);
  }
  // Whether a valid station of the last Update weighs in at computed cell
  // (row, column) at (x, y): the cell gets a value. Thread-safe after Update;
  // after PrepareReach too it passes over the tiles that every cell of them
  // reaches in one look.
  bool Reaches(int32_t row, int32_t column, double x, double y) const;
  void PrepareReach();
  // How many times the candidate lists were rebuilt (a changed set of valid stations).
  int64_t Rebuilds() const { return rebuilds_; }
  // Whether the weights of the cells are kept (few enough stations within reach).
  bool WeightsCached() const { return cached_; }
  // Memory the kept weights may take.
  static constexpr int64_t kWeightBudgetBytes = int64_t{128} << 20;

 private:
  using Tile = CellTiles::Tile;
  double Sum(int32_t begin, int32_t end, double x, double y) const;
  double CachedSum(int32_t begin, int32_t end, const double* weights) const;
  bool CanReach(const Tile& tile, double xs, double ys) const;
  void Rebuild();
  void CacheWeights();

  Settings settings_;
  int32_t form_ = kSquaredForm;
  const double* xs_ = nullptr;
  const double* ys_ = nullptr;
  int32_t n_ = 0;

  const InterpolationCells* cells_ = nullptr;
  Matrix xGrid_ = nullptr, yGrid_ = nullptr;
  CellTiles tiles_;
  std::vector<uint8_t> valid_;  // the set the lists were built for, 1-based
  bool listed_ = false;
  int64_t rebuilds_ = 0;
  // candidates of all tiles, tile by tile, stations in file order
  std::vector<int32_t> station_;
  std::vector<double> cx_, cy_, cv_;
  // per tile: a candidate reaches its farthest corner (PrepareReach); empty when not prepared
  std::vector<uint8_t> tileReached_;
  // per cell the weight of every candidate of its tile, from weightOffset_[slot]
  bool cached_ = false;
  std::vector<double> cellWeights_;
  std::vector<int64_t> weightOffset_;
};
