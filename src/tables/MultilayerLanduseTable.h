#pragma once
// The optional multilayer land-use table of section "[multilayer_landuse]":
// entries 0..M, entry 0 holding M as its code. With this table the land-use
// grid holds multilayer type codes (positions after the code check), and the
// layer count of every type is the number of vegetation layers of the model.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tables/MultilayerLanduseEntry.h"

class modelobject;
class ControlFileReader;

class MultilayerLanduseTable {
 public:
  static constexpr std::string_view kSection = "[multilayer_landuse]";

  // A table of no types (entry 0 only).
  MultilayerLanduseTable();

  // Reads the section from the object's control file; none when the section
  // is missing. Types with different layer counts fail with code 111.
  static std::unique_ptr<MultilayerLanduseTable> Read(modelobject& setup);

  int32_t Count() const { return static_cast<int32_t>(entries_.size()) - 1; }
  // The layer count of the model: that of the first type.
  int32_t LayerCount() const { return Count() >= 1 ? entries_[1].GetLayerCount() : 1; }
  // The layer count of a run that may have no table: one without it.
  static int32_t LayerCountOf(const MultilayerLanduseTable* table) { return table ? table->LayerCount() : 1; }
  MultilayerLanduseEntry& operator[](int32_t position) { return entries_[static_cast<size_t>(position)]; }
  const MultilayerLanduseEntry& operator[](int32_t position) const { return entries_[static_cast<size_t>(position)]; }
  MultilayerLanduseEntry* Entries() { return entries_.data(); }
  const MultilayerLanduseEntry* Entries() const { return entries_.data(); }

  // Appends a type (tests); entry 0 keeps M up to date.
  MultilayerLanduseEntry& Add(int32_t code, const std::vector<int32_t>& layerCodes);

 private:
  void ReadTypes(ControlFileReader& file, DiagnosticsLog& log, int32_t count);

  std::vector<MultilayerLanduseEntry> entries_;
};
