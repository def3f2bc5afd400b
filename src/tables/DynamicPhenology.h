#pragma once
// The vegetation start of the "DynamicPhenology" land uses follows the
// temperature of each cell: once a day forcing and chilling units are summed
// per cell and layer, the start day is set when the forcing sum passes its
// threshold, the cell's own fix days move with it, and the leaf fall of
// "DynamicPhenology_4" is placed. The parameter evaluation reads the results
// (start day, fix days, forcing sum) through the entries.
#include <cstdint>
#include <vector>

#include "core/memory_handling.h"
#include "tables/LanduseDomain.h"

class LanduseTable;
class LanduseTableEntry;

// The phenology state grids, per layer 1..L where named so.
struct PhenologyGrids {
  std::vector<Matrix> forcingSum;       // "SumOfForcingUnits"
  std::vector<Matrix> startDay;         // "Pheno_start"
  std::vector<Matrix> chillingSum;      // "SumOfChillingUnits"
  std::vector<Matrix> criticalForcing;  // "FStar_ForcingThreshold"
  std::vector<Matrix3D> fixDays;        // "MultipleStartTimes"; empty without per-cell fix days
  Matrix temperatureSum = nullptr;      // "TemperatureAVG": the day's mean once the day is complete
  Matrix movingMean = nullptr;          // "TemperatureMOVAVG7"
  Matrix3D movingLevels = nullptr;      // its levels: 0 cold days in a row, 1..7 daily means
  Matrix leafFall = nullptr;            // "StartDayOfLeaveFall"
  Matrix theta = nullptr;               // "MeanThetaInRootZone", when the soil model has it
};

class DynamicPhenology {
 public:
  DynamicPhenology(LanduseTable& table, const LanduseDomain& domain, const PhenologyGrids& grids)
      : table_(table), domain_(domain), grids_(grids) {}

  // One model day: dayOfYear of the day that has just ended, layers L.
  void Update(int32_t dayOfYear, int32_t layers);

  // Forcing unit of a daily mean temperature above a base temperature.
  static double ForcingUnit(double temperature, double base);
  // Chilling unit, optimal at the base temperature, 0 outside the offsets.
  static double ChillingUnit(double temperature, double offset1, double base, double offset2);
  // An increment raised by the drought stress of the cell; hasTheta false
  // when the soil model gives no root-zone water content.
  static double Stressed(double increment, const LanduseTableEntry& entry, double theta, bool hasTheta);

 private:
  struct Cell;
  void ForcingRule(const LanduseTableEntry& e, Cell& cell, int32_t d) const;
  void ChillingRule(const LanduseTableEntry& e, Cell& cell, int32_t d) const;
  void ThresholdRule(const LanduseTableEntry& e, Cell& cell, int32_t d) const;
  void ChillingDayRule(const LanduseTableEntry& e, Cell& cell, int32_t d) const;
  void LeafFall(const LanduseTableEntry& e, Cell& cell, int32_t d) const;

  LanduseTable& table_;
  const LanduseDomain& domain_;
  const PhenologyGrids& grids_;
};
