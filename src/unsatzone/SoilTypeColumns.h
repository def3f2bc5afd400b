#pragma once
// Per soil type (and per snow type) the values the column routines would
// otherwise look up per layer and iteration: field capacity and the
// macropore capacities. Built once on one thread; read-only afterwards.
#include <cstdint>
#include <vector>

#include "unsatzone/SoilColumn.h"

class SoilTableEntry;

class SoilTypeColumns {
 public:
  // entries[1..count]; entry 0 is not used
  void Build(const SoilTableEntry* entries, int32_t count);
  int32_t Count() const { return static_cast<int32_t>(types_.size()) - 1; }
  const SoilTypeColumn& operator[](int32_t type) const { return types_[static_cast<size_t>(type)]; }

 private:
  std::vector<SoilTypeColumn> types_;
  std::vector<std::vector<double>> fieldCapacity_;
  std::vector<std::vector<double>> macroCapacity_;
};
