#pragma once
// The land-use table of section "[landuse_table]": entries 0..N, entry 0
// holding N as its code and the table-wide vegetation-balance days. Land-use
// grid cells hold entry positions once the codes have been checked, so
// sub-models look a cell's type up as table[cell value].
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tables/LanduseTableEntry.h"

class modelobject;
class ControlFileReader;

class LanduseTable {
 public:
  static constexpr std::string_view kSection = "[landuse_table]";

  // A table of no types (entry 0 only).
  LanduseTable();

  // Reads the section from the object's control file. A missing section is
  // a control-file error (17); a type that cannot be read writes its entry
  // and throws 29.
  static std::unique_ptr<LanduseTable> Read(modelobject& setup, int32_t modelVariant);

  // Number of types N.
  int32_t Count() const { return static_cast<int32_t>(entries_.size()) - 1; }
  LanduseTableEntry& operator[](int32_t position) { return entries_[static_cast<size_t>(position)]; }
  const LanduseTableEntry& operator[](int32_t position) const { return entries_[static_cast<size_t>(position)]; }
  // The array of entries 0..N.
  LanduseTableEntry* Entries() { return entries_.data(); }
  const LanduseTableEntry* Entries() const { return entries_.data(); }

  // Appends a type (tests and the reader); entry 0 keeps N up to date.
  LanduseTableEntry& Add(int32_t code);

 private:
  void ReadTypes(ControlFileReader& file, DiagnosticsLog& log, int32_t count, int32_t modelVariant);
  void SetBalanceDays();

  std::vector<LanduseTableEntry> entries_;
};
