#pragma once
// Hydrologic response units of a spin-up run: classes of cells with equal
// properties, each represented by its master cell.
#include <cstdint>
#include <string>
#include <vector>

struct HydrologicResponseUnit {
  uint64_t index = 0;  // 1-based number of the unit
  std::string name;    // the unit's class key
  int32_t row = 0;     // master cell
  int32_t col = 0;
};

struct HydrologicResponseUnitList {
  // Element 0 is a placeholder; units 1..n follow in the order of their index.
  std::vector<HydrologicResponseUnit> units{HydrologicResponseUnit{}};
  // where the control file defines them, for an entry that refuses them: " (control file <name>, line <n>:
  // "<the line>")"
  std::string origin;

  size_t Count() const { return units.size() - 1; }
  const HydrologicResponseUnit& operator[](size_t i) const { return units[i]; }
  // Appends a unit numbered after the last one; returns its index.
  uint64_t Add(std::string name, int32_t row, int32_t col) {
    const uint64_t index = units.size();
    units.push_back({index, std::move(name), row, col});
    return index;
  }
};
