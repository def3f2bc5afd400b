#pragma once
// Point iteration of the heads of one aquifer layer: the theta-method
// balance of each cell,
//   A S (h - h_old) / dt = sum_n c_n [alpha (h_n - h) + (1 - alpha)(h_old,n - h_old)] + A Q,
// solved for h with the neighbours' current heads (Gauss-Seidel), with fixed
// or adaptive over-relaxation.
//
// What does not change between sweeps is folded once per layer and sub-step
// into five coefficients per cell, U = aN hN + aE hE + aS hS + aW hW + b, so a
// sweep reads one small record and four heads per cell. Sweeps visit the even
// rows, then the odd rows, each row from its first to its last column: the
// rows of one parity run in parallel and only read rows of the other, so the
// heads do not depend on the number of threads. The error is a maximum and
// the factor sums are added row by row in row order.
#include <cstdint>
#include <vector>

#include "core/ZoneTable.h"
#include "core/memory_handling.h"

namespace groundwater {

// Directions of the neighbours in the stencil inputs.
enum Neighbour : int32_t { kNorth = 0, kEast = 1, kSouth = 2, kWest = 3 };

struct SweepCell {
  double north = 0.0, east = 0.0, south = 0.0, west = 0.0;
  double constant = 0.0;
  // share of the cell's change that counts towards the sweep's error; 0:
  // the cell is not solved (inactive or fixed head)
  double errorWeight = 0.0;
};

struct StencilInput {
  double conductance[4] = {};     // c_n (0 for a closed face)
  double neighbourOld[4] = {};    // h_old,n where the face is open
  double headOld = 0.0;
  double storage = 0.0;           // S
  double area = 0.0;              // A = dx dy
  double dt = 0.0;                // s
  double source = 0.0;            // Q [m/s]
  double alpha = 1.0;
};

// The coefficients of one solved cell; storage must be above 0 (or the
// conductances with alpha above 0), so the divisor is positive.
SweepCell MakeSweepCell(const StencilInput& in, double errorWeight);

// The Gauss-Seidel value of one cell for the given neighbour heads.
inline double PointValue(const SweepCell& k, double hn, double he, double hs, double hw) {
  return k.north * hn + k.east * he + k.south * hs + k.west * hw + k.constant;
}

class HeadSweep {
 public:
  enum class Relaxation { kPlain, kFixed, kAdaptive };
  struct Result {
    double error = 0.0;        // largest weighted change, never below 0
    double factorSum = 0.0;    // adaptive factors of the sweep
    double factorCount = 0.0;  // cells that received one
  };

  // Coefficient rows firstRow..lastRow of columns 1..ncols, all unsolved.
  void Resize(int32_t firstRow, int32_t lastRow, int32_t ncols);
  SweepCell* Row(int32_t row) { return cells_.data() + Offset(row); }
  const SweepCell* Row(int32_t row) const { return cells_.data() + Offset(row); }

  // One sweep over rows firstRow..lastRow (within each row its extent) of a
  // grid of nrows rows. head is updated in place; headStart (adaptive only)
  // holds each cell's head before its previous update. threads: the threads
  // the rows of one parity run on (1: no fork).
  Result Sweep(Matrix head, Matrix headStart, const RowExtent* extents, int32_t nrows, double omega,
               Relaxation mode, int threads);

 private:
  size_t Offset(int32_t row) const {
    return static_cast<size_t>(row - firstRow_) * static_cast<size_t>(ncols_ + 1);
  }
  template <Relaxation kMode>
  void SweepRow(int32_t row, Matrix head, Matrix headStart, const RowExtent& extent, int32_t nrows, double omega);
  template <Relaxation kMode>
  void SweepParity(int32_t parity, Matrix head, Matrix headStart, const RowExtent* extents, int32_t nrows,
                   double omega, int threads);

  int32_t firstRow_ = 1, lastRow_ = 0, ncols_ = 0;
  std::vector<SweepCell> cells_;
  // per row of the band: largest change, factor sum, factor count
  std::vector<double> rowError_, rowFactorSum_, rowFactorCount_;
};

}  // namespace groundwater
