#pragma once
// One dynamic glacier: the cells carrying its code in "GlacierCodes", its
// area [km2] and volume [1e6 m3] linked by volume-area scaling
// V = c A^gamma, its elevation range and its elevation bands, the cells of
// which the yearly update changes. Areas of the last update ("old") are
// kept beside the current ones so the change of a year is known.
//
// Not thread-safe: built and changed on the main thread only.
#include <cstdint>
#include <vector>

#include "snow/ElevationBand.h"

class GlacierRecord {
 public:
  static constexpr double kSmallestArea = 0.0543;  // km2, the smallest glacier of the scaling
  static constexpr double kSmallestStartArea = 0.01;
  static constexpr double kUnsetLowest = 10000.0;
  static constexpr double kUnsetHighest = -10000.0;

  // Row and column box of the cells that carried the glacier's code; walks
  // over one glacier stay inside it (grown by one for neighbours).
  struct Box {
    int32_t firstRow = 0, lastRow = -1, firstColumn = 0, lastColumn = -1;
    bool Empty() const { return lastRow < firstRow; }
    void Add(int32_t row, int32_t column);
  };

  GlacierRecord() = default;
  GlacierRecord(int32_t code, int32_t bandCount, int32_t extraWeightFactorBand0, int32_t subbasin, double vaScaling,
                double vaExponent, double volume, double area, double cellSize)
      : code_(code),
        cellSize_(cellSize),
        area_(area),
        volume_(volume),
        oldArea_(area),
        oldVolume_(volume),
        vaScaling_(vaScaling),
        vaExponent_(vaExponent),
        bandCount_(bandCount),
        extraWeightFactorBand0_(extraWeightFactorBand0),
        subbasin_(subbasin) {}

  // One more cell of the given area [m2], elevation and fraction; the first
  // cell sets the elevation range, later ones extend it when extendRange.
  void AddCell(bool extendRange, double cellArea, double elevation, double fraction);
  // Back to no cell: count, area 0 and the range unset.
  void ResetCount();
  // band-count equal slices of the elevation range, band 0 lowest
  void MakeBands();
  // Into the first band holding the elevation (cells above the range into
  // the last band, cells at or below it into band 0); false when no band
  // takes it.
  bool AddCellToBand(double* fraction, double* code, double elevation);
  void ClearBandCells();
  // H = (area - old area) 1e6 / cell size^2: whole cells to add (> 0) or remove
  void ComputeCellsToChange();
  double CellsToChange() const { return cellsToChange_; }
  void SetCellsToChange(double h) { cellsToChange_ = h; }
  uint64_t CountChangeableCells(double x);
  // The change per cell and pass that spreads x (H unless useGiven) over
  // the bands with band l weighted N - l times and band 0
  // extraWeightFactorBand0 * N times more.
  double FractionPerIteration(bool useGiven, double x);
  // Bands 0..k once each, band 0 extraWeightFactorBand0 more times; the
  // change not applied (also kept as the remainder).
  double ApplyToBands(int32_t k, double fraction);

  // Volume-area scaling.
  void VolumeFromArea();
  void AreaFromVolume();
  void OldAreaFromOldVolume();
  double AddVolume(double x) { return volume_ += x; }
  double AddOldVolume(double x) { return oldVolume_ += x; }
  // A cell of the given area [km2] joins a glacier that has a volume: old
  // and current state both grow by it, so the year's change is unchanged.
  void JoinCell(double area);
  void ReleaseBands() { bands_.clear(); }

  int32_t Code() const { return code_; }
  double CellSize() const { return cellSize_; }
  uint64_t CellCount() const { return cellCount_; }
  double Area() const { return area_; }
  double Volume() const { return volume_; }
  double OldArea() const { return oldArea_; }
  double OldVolume() const { return oldVolume_; }
  void SetArea(double a) { area_ = a; }
  void SetVolume(double v) { volume_ = v; }
  void SetOldArea(double a) { oldArea_ = a; }
  void SetOldVolume(double v) { oldVolume_ = v; }
  double VaScaling() const { return vaScaling_; }
  double VaExponent() const { return vaExponent_; }
  double Lowest() const { return lowest_; }
  double Highest() const { return highest_; }
  void SetRange(double lowest, double highest) { lowest_ = lowest, highest_ = highest; }
  bool RangeUnset() const { return lowest_ == kUnsetLowest; }
  int32_t BandCount() const { return bandCount_; }
  double Remainder() const { return remainder_; }
  uint64_t AssignedCells() const { return assignedCells_; }
  int32_t ExtraWeightFactorBand0() const { return extraWeightFactorBand0_; }
  void SetExtraWeightFactorBand0(int32_t e) { extraWeightFactorBand0_ = e; }
  int32_t Subbasin() const { return subbasin_; }
  const std::vector<ElevationBand>& Bands() const { return bands_; }
  std::vector<ElevationBand>& Bands() { return bands_; }

  // The mass balance of area the glacier lost in the last update, spread
  // over the fractions it kept.
  double lostBalance = 0.0;
  double oldFractionSum = 0.0;
  double newFractionSum = 0.0;
  double lostBalancePerFraction = 0.0;
  Box box;

 private:
  int32_t code_ = 0;
  double cellSize_ = 100.0;
  uint64_t cellCount_ = 0;
  double area_ = 0.0;
  double volume_ = 0.0;
  double oldArea_ = 0.0;
  double oldVolume_ = 0.0;
  double vaScaling_ = 28.5;
  double vaExponent_ = 1.36;
  double lowest_ = kUnsetLowest;
  double highest_ = kUnsetHighest;
  int32_t bandCount_ = 1;
  double cellsToChange_ = 0.0;
  double remainder_ = 0.0;
  uint64_t assignedCells_ = 0;
  int32_t extraWeightFactorBand0_ = 0;
  int32_t subbasin_ = 0;
  std::vector<ElevationBand> bands_;
};
