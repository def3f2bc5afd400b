#pragma once
// The rules of irrigation: the amount a cell's irrigation type asks for in a
// step, and the supply of surface water per sub-basin from reservoirs and
// the river, withdrawn down the routing network.
//
// No files, no grids. Amount is const and allocation-free (called per cell
// in parallel); the sub-basin balance runs once per step on the main thread.
#include <cstdint>
#include <vector>

#include "core/RiverExchangeRecord.h"

struct IrrigationTableEntry;

class IrrigationRules {
 public:
  // The soil state of a cell.
  struct Soil {
    double moisture = 0.0;    // SB: relative soil moisture of the root zone
    double lower = 0.0;       // SBLOW: start threshold
    double upper = 0.0;       // SBHIGH: target
    double ratio = 1.0;       // real / potential evapotranspiration
    double rootDepth = 0.0;   // m
  };
  // The amount of the step in mm for a type; previous: the amount of the
  // last step; stepMinutes: T. Schedule rows take month and day of the step.
  static double Amount(const IrrigationTableEntry& type, double previous, const Soil& soil, int64_t month,
                       int64_t day, double stepMinutes);

  // Surface water of one step over sub-basins 1..n (index 0 unused); amounts
  // in mm over the sub-basin's area.
  struct Basins {
    std::vector<double> demand;          // D: surface-water demand
    std::vector<double> reservoir;       // R: available from reservoirs
    std::vector<double> river;           // available from the river; becomes the supply ratio
    std::vector<int32_t> target;         // downstream sub-basin, 0 at an outlet
    // 1: the routing takes the sub-basin's water at the outlet of its own routing sub-basin, out of the step's
    // outflow and its channels; 0: out of its inflow into the channel below it
    std::vector<uint8_t> ownRouting;
    std::vector<double> areaShare;       // s: share of the total area
    double totalArea = 0.0;              // km2
  };
  struct Supply {
    std::vector<double> fromReservoir;   // B
    std::vector<double> fromRiver;       // G
    std::vector<double> share;           // (B + G) / D: the part of the demand delivered
    bool shortage = false;
  };
  // Reservoirs first, then the river: each sub-basin with an open demand
  // withdraws once, upstream before downstream, the amount it takes, which
  // lowers the river water available downstream and the discharge of the
  // river records there (records: per sub-basin, may be null); the water the
  // channels it draws on hold is the routing's guarantee of its supply, so the
  // soil may draw that much less from them.
  static Supply SurfaceWater(Basins& b, RiverExchangeRecord* records, double stepMinutes);
  // Sub-basins ordered upstream first (more reaches to the outlet first); a
  // target outside 0..n or a cycle ends the walk there.
  static std::vector<int32_t> UpstreamFirst(const std::vector<int32_t>& target);
};
