/*
 * Follows one glacier through an update, turning volume into area and an area change into changes
 * of cell fractions. Counting the cells with AddCell sets the elevation range that MakeBands
 * slices; MakeBands drops the old bands, so AddCellToBand has to come after it.
 * ComputeCellsToChange needs the old and the current area in place, FractionPerIteration spreads
 * its result over the bands, and ApplyToBands hands the share to the cells and reports what they
 * did not take.
 */
#include "snow/GlacierRecord.h"

#include <algorithm>
#include <cmath>

void GlacierRecord::Box::Add(int32_t row, int32_t column) {
  if (Empty()) {
    firstRow = lastRow = row;
    firstColumn = lastColumn = column;
    return;
  }
  firstRow = std::min(firstRow, row);
  lastRow = std::max(lastRow, row);
  firstColumn = std::min(firstColumn, column);
  lastColumn = std::max(lastColumn, column);
}

void GlacierRecord::AddCell(bool extendRange, double cellArea, double elevation, double fraction) {
  ++cellCount_;
  area_ += fraction * cellArea / 1e6;
  if (cellCount_ == 1) {
    lowest_ = highest_ = elevation;
  } else if (extendRange) {
    if (elevation > highest_)
      highest_ = elevation;
    else if (elevation < lowest_)
      lowest_ = elevation;
  }
}

void GlacierRecord::ResetCount() {
  cellCount_ = 0;
  area_ = 0.0;
  lowest_ = kUnsetLowest;
  highest_ = kUnsetHighest;
}

void GlacierRecord::MakeBands() {
  bands_.clear();
  const double e = (highest_ - lowest_) / bandCount_;
  bands_.reserve(static_cast<size_t>(std::max(bandCount_, 0)));
  for (int32_t i = 0; i < bandCount_; ++i) bands_.emplace_back(lowest_ + i * e, lowest_ + (i + 1) * e);
}

bool GlacierRecord::AddCellToBand(double* fraction, double* code, double elevation) {
  const size_t last = bands_.empty() ? 0 : bands_.size() - 1;
  for (size_t b = 0; b < bands_.size(); ++b) {
    // The two outer tests catch cells at the ends of the range, where rounding in lowest_ + i * e
    // could leave the last band short of highest_.
    if (bands_[b].Contains(elevation) || (b == last && elevation >= highest_) || (b == 0 && elevation <= lowest_)) {
      bands_[b].AddCell(fraction, code);
      ++assignedCells_;
      return true;
    }
  }
  return false;
}

void GlacierRecord::ClearBandCells() {
  for (ElevationBand& b : bands_) b.ClearCells();
  assignedCells_ = 0;
}

void GlacierRecord::ComputeCellsToChange() {
  // With 100 m cells a growth of 0.03 km2 gives 0.03 * 1e6 / 10000 = 3 cells; a loss gives a
  // negative number.
  cellsToChange_ = (area_ - oldArea_) * 1e6 / (cellSize_ * cellSize_);
  remainder_ = 0.0;
}

uint64_t GlacierRecord::CountChangeableCells(double x) {
  uint64_t n = 0;
  for (ElevationBand& b : bands_) n += b.CountChangeableCells(x);
  return n;
}

double GlacierRecord::FractionPerIteration(bool useGiven, double x) {
  if (!useGiven) x = cellsToChange_;
  const double n = static_cast<double>(bands_.size());
  double weighted = 0.0;
  // The weights match one ApplyToBands call for each k from 0 to N - 1, which reaches band l N - l
  // times. With 2, 4 and 5 changeable cells and one extra pass of band 0 the sum is 6 + 8 + 5 + 6
  // = 25, so x = 5 gives 0.2.
  for (size_t b = 0; b < bands_.size(); ++b)
    weighted += static_cast<double>(bands_[b].CountChangeableCells(x)) * (n - static_cast<double>(b));
  if (!bands_.empty()) weighted += static_cast<double>(bands_[0].CountChangeableCells(x)) * extraWeightFactorBand0_ * n;
  return x / weighted;
}

double GlacierRecord::ApplyToBands(int32_t k, double fraction) {
  double rest = 0.0;
  for (int32_t l = 0; l <= k && l < static_cast<int32_t>(bands_.size()); ++l) {
    rest += bands_[static_cast<size_t>(l)].ApplyFraction(fraction);
    if (l == 0)
      for (int32_t e = 0; e < extraWeightFactorBand0_; ++e) rest += bands_[0].ApplyFraction(fraction);
  }
  remainder_ = rest;
  return rest;
}

void GlacierRecord::VolumeFromArea() {
  // Raising the area first keeps zero and negative values out of pow.
  if (area_ <= kSmallestStartArea) area_ = kSmallestStartArea;
  volume_ = vaScaling_ * std::pow(area_, vaExponent_);
}

namespace {
// The area of a volume by the scaling, the smallest glacier at least.
void ScaleArea(double c, double gamma, double& volume, double& area) {
  const double smallest = c * std::pow(GlacierRecord::kSmallestArea, gamma);
  // Volume and area are raised together, so the pair still satisfies the scaling.
  if (smallest >= volume) {
    volume = smallest;
    area = GlacierRecord::kSmallestArea;
  } else {
    area = std::pow(std::max(volume, 0.0) / c, 1.0 / gamma);
  }
}
}  // namespace

void GlacierRecord::AreaFromVolume() {
  // A volume of exactly 0 means not yet set, so it is derived from the area. oldArea_ is taken
  // before ScaleArea can raise area_: a start at 0.02 km2 leaves oldArea_ at 0.02 and area_ at
  // 0.0543.
  if (volume_ == 0.0) {
    volume_ = oldVolume_ = vaScaling_ * std::pow(area_ > 0.0 ? area_ : kSmallestArea, vaExponent_);
    oldArea_ = area_;
  }
  ScaleArea(vaScaling_, vaExponent_, volume_, area_);
}

void GlacierRecord::OldAreaFromOldVolume() {
  if (oldVolume_ == 0.0) oldVolume_ = vaScaling_ * std::pow(std::max(oldArea_, 0.0), vaExponent_);
  ScaleArea(vaScaling_, vaExponent_, oldVolume_, oldArea_);
}

void GlacierRecord::JoinCell(double area) {
  if (!(volume_ > 0.0)) return;
  // The scaling is not linear, so the cell's volume is the difference between the whole old
  // glacier with and without it. area_ stays as it is until AreaFromVolume derives it from the new
  // volume.
  const double v = vaScaling_ * std::pow(std::max(0.0, oldArea_ + area), vaExponent_);
  const double change = v - oldVolume_;
  oldVolume_ = v;
  volume_ += change;
  oldArea_ += area;
}
