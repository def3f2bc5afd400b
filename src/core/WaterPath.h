#pragma once
// Where the water of a step goes down through canopy and snow. The
// application decides once, from the grids present, which grid each sub-model
// takes; a sub-model set up alone (tests, benchmarks) follows the same rule.
#include <array>
#include <string>

#include "core/CoreGridNames.h"

namespace waterpath {

using Candidates = std::array<std::string, 3>;

inline std::string Throughfall() { return std::string(gridname::kThroughfall) + "0"; }

// The water reaching the ground (soil, silting-up, lakes): what leaves the
// last of snow and canopy, else the precipitation itself.
inline Candidates Ground(bool interceptionFirst) {
  if (interceptionFirst) return {gridname::kSnowcoverOutflow, Throughfall(), gridname::kPrecipitation};
  return {Throughfall(), gridname::kSnowcoverOutflow, gridname::kPrecipitation};
}

// The water reaching the snow: the throughfall when the canopy comes first.
inline Candidates Snow(bool interceptionFirst) {
  if (interceptionFirst) return {Throughfall(), gridname::kPrecipitation, "ungueltiger_Name"};
  return {gridname::kPrecipitation, "", ""};
}

// The water reaching the canopy: the snow's outflow when the snow comes first.
inline Candidates Canopy(bool afterSnow) {
  if (afterSnow) return {gridname::kSnowcoverOutflow, gridname::kPrecipitation, ""};
  return {gridname::kPrecipitation, "", ""};
}

}  // namespace waterpath
