/*
 * Spreads a change in glacierised fraction over the cells of one band, writing straight into the
 * grids through the stored pointers. Once the cells are added, CountChangeableCells flags those
 * already at their limit and ApplyFraction shares the change among the rest. Flags stay set until
 * ClearCells.
 */
#include "snow/ElevationBand.h"

#include <cmath>
#include <iostream>

void ElevationBand::AddCell(double* fraction, double* code) {
  ++cellCount_;
  fractions_.push_back(fraction);
  codes_.push_back(code);
  flags_.push_back(0);
}

void ElevationBand::ClearCells() {
  cellCount_ = 0;
  fractions_.clear();
  codes_.clear();
  flags_.clear();
}

uint64_t ElevationBand::CountChangeableCells(double x) {
  if (x == 0.0 || cellCount_ == 0) return 0;
  uint64_t n = 0;
  for (size_t i = 0; i < fractions_.size(); ++i) {
    const double f = *fractions_[i];
    if (x > 0.0 ? f < 1.0 : f > 0.0)
      ++n;
    else
      flags_[i] = 1;
  }
  return n;
}

double ElevationBand::ApplyFraction(double fraction) {
  uint64_t n = 0;
  for (int32_t flag : flags_)
    if (flag == 0) ++n;
  // A band total lets clamped remainders be shared again. Cells at 0.9 and 0.5 with fraction 0.2
  // give x = 0.4; pass one leaves 0.1, and pass two lifts the second cell from 0.7 to 0.8.
  double x = fraction * static_cast<double>(n);
  double b = x;
  for (int32_t pass = 1;; ++pass) {
    const double c = n >= 1 ? x / static_cast<double>(n) : 0.0;
    n = 0;
    b = x;
    for (size_t i = 0; i < fractions_.size(); ++i) {
      if (flags_[i] != 0 || *codes_[i] < 0.0) continue;
      double& f = *fractions_[i];
      const double d = f + c;
      if (d < 0.0) {
        // only the fraction the cell had counts as applied
        f = 0.0;
        *codes_[i] = kNodata;
        b -= c - d;
      } else if (d > 1.0) {
        f = 1.0;
        b -= c - (d - 1.0);
      } else {
        f = d;
        b -= c;
        ++n;
      }
    }
    // A pass that applied nothing also ends the loop, since a repeat would change nothing.
    const bool left = std::fabs(b) > kTolerance && std::fabs(x - b) > kTolerance;
    if (!left) break;
    if (pass >= kMaxPasses) {
      std::cerr << "error: could not remove or add the required number of cells for the glacier" << std::endl;
      break;
    }
    x = b;
  }
  return b;
}
