/*
 * Works out, per soil type, the water content at a fixed suction and the macropore capacity by
 * layer, in records that point into the vectors kept here and to the caller's entries, which must
 * outlive them.
 */
#include "unsatzone/SoilTypeColumns.h"

#include <cmath>

#include "tables/SoilTableEntry.h"

namespace {
constexpr double kFieldCapacitySuction = 3.45;  // m
}

void SoilTypeColumns::Build(const SoilTableEntry* entries, int32_t count) {
  types_.assign(static_cast<size_t>(count) + 1, SoilTypeColumn{});
  fieldCapacity_.assign(static_cast<size_t>(count) + 1, {});
  macroCapacity_.assign(static_cast<size_t>(count) + 1, {});
  for (int32_t t = 1; t <= count; ++t) {
    const SoilTableEntry& e = entries[t];
    const size_t i = static_cast<size_t>(t);
    const int32_t layers = e.LayerCount;
    std::vector<double>& fc = fieldCapacity_[i];
    std::vector<double>& mc = macroCapacity_[i];
    fc.assign(static_cast<size_t>(layers) + 2, 0.0);
    mc.assign(static_cast<size_t>(layers) + 2, 0.0);
    for (int32_t k = 0; k <= layers; ++k) fc[static_cast<size_t>(k)] = e.GetWaterContentFromSuction(k, kFieldCapacitySuction);
    // macropores reach the layers whose middle lies above their depth
    int32_t reached = 0;
    double depth = 0.0;
    for (int32_t k = 1; k <= layers; ++k) {
      const double middle = depth + e.thickness[static_cast<size_t>(k)] / 2.0;
      // With layers of 0.2 m and a MacroDepth of 0.4 the middles are 0.1, 0.3 and 0.5, so the
      // third layer ends the loop and reached stays 2.
      if (!(middle < e.MacroDepth)) break;
      mc[static_cast<size_t>(k)] = e.MacroCapacity * std::pow(e.CapacityRedu, middle);
      reached = k;
      depth += e.thickness[static_cast<size_t>(k)];
    }
    // The outer vectors got their full size before the loop, so these pointers hold while later
    // types are filled.
    types_[i] = {&e, fc.data(), mc.data(), reached};
  }
}
