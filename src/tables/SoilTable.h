#pragma once
// The soil table of a run: record 0 is a header whose code holds the number
// N of soil types, records 1..N the types in the order of "[soil_table]".
// After the code check every cell of the soil grid holds the position of its
// record, which is how the unsaturated zone finds a cell's soil type.
#include <cstdint>
#include <vector>

#include "core/memory_handling.h"
#include "tables/SoilTableEntry.h"

class modelobject;

class SoilTable {
 public:
  // Longest line of the table (the line buffer holds 1200 characters).
  static constexpr size_t kMaxLineLength = 1199;

  // Reads "[soil_table]" from the control file of `setup` into this table
  // (17 when the section is missing, 29 for a key block, 30 for a line or
  // the table).
  void Read(modelobject& setup, int32_t modelVariant);

  // Checks the codes of the soil grid at the grid-store position against
  // the table and replaces them by record positions. Position 0 does
  // nothing and gives null; otherwise the result is the grid's data. A cell
  // value counts by the code it truncates to, in the check and in the
  // replacement alike. Failure: 32 for a cell of the zone grid whose code is
  // not in the table; the grid is then left unchanged.
  Matrix CheckSoilCodes(modelobject& setup, int32_t gridPosition) const;

  // Position 1..N that the cells of this code take, 0 when no type has it
  // (of several types with one code, the one CellPositionsByCode names).
  int32_t PositionOfCode(int32_t code) const;

  int32_t Count() const { return entries_.empty() ? 0 : static_cast<int32_t>(entries_.size()) - 1; }
  bool Empty() const { return entries_.empty(); }
  SoilTableEntry& operator[](int32_t position) { return entries_[static_cast<size_t>(position)]; }
  const SoilTableEntry& operator[](int32_t position) const { return entries_[static_cast<size_t>(position)]; }
  // Records 0..N, contiguous.
  SoilTableEntry* Records() { return entries_.data(); }
  const SoilTableEntry* Records() const { return entries_.data(); }

  void Release() { std::vector<SoilTableEntry>().swap(entries_); }

 private:
  std::vector<SoilTableEntry> entries_;
};
