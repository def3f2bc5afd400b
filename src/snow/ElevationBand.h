#pragma once
// One elevation band of a dynamic glacier: a slice of the glacier's
// elevation range and the cells in it whose glacierised fraction may change
// in the yearly update. The band changes the grids "GlacierizedCells" and
// "GlacierCodes" through pointers to the cells' values, so the grids must
// outlive the band's cell lists (they are refilled every year).
//
// Not thread-safe: the yearly update runs on the main thread.
#include <cstddef>
#include <cstdint>
#include <vector>

class ElevationBand {
 public:
  static constexpr double kNodata = -9999.0;
  // change per band left over that still counts as done
  static constexpr double kTolerance = 1e-5;
  static constexpr int32_t kMaxPasses = 5;

  ElevationBand() = default;
  ElevationBand(double lower, double upper) : lower_(lower), upper_(upper), width_(upper - lower) {}

  void AddCell(double* fraction, double* code);
  void ClearCells();
  bool Contains(double elevation) const { return lower_ <= elevation && elevation < upper_; }
  // Cells that can change in the direction of x (x > 0: fraction below 1,
  // x < 0: fraction above 0); every other cell is flagged and left alone
  // until the band is refilled. 0 for x = 0 or an empty band.
  uint64_t CountChangeableCells(double x);
  // Changes every unflagged cell of a non-negative code by fraction
  // (clamped to 0..1; a cell that reaches below 0 loses its code) in up to
  // five passes that hand what clamping left over to the cells that took
  // their full share; returns the change not applied.
  double ApplyFraction(double fraction);

  double Lower() const { return lower_; }
  double Upper() const { return upper_; }
  double Width() const { return width_; }
  uint64_t CellCount() const { return cellCount_; }
  double Fraction(size_t i) const { return *fractions_[i]; }
  bool Flagged(size_t i) const { return flags_[i] != 0; }

 private:
  double lower_ = 0.0, upper_ = 0.0, width_ = 0.0;
  uint64_t cellCount_ = 0;
  std::vector<double*> fractions_;  // "GlacierizedCells" of each cell
  std::vector<double*> codes_;      // "GlacierCodes" of each cell
  std::vector<int32_t> flags_;      // 1: the cell cannot change in the current direction
};
