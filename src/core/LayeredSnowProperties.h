#pragma once
// The snow types of the layered snow pack, read by the soil model and read
// by the snow model: a 1-based table of soil-table records whose horizons are
// the snow layers (every type has the same layer count). Not owned.
#include <cstdint>
#include <string>

class SoilTableEntry;

struct LayeredSnowProperties {
  const SoilTableEntry* types = nullptr;  // entries 1..typeCount (entry 0 the header)
  int32_t typeCount = 0;
  int32_t layerCount = 0;
  // "" when the pack starts from its stored stacks, else the soil model's storage read mode that starts it
  // without snow ("[unsatzon_model] storage read mode 2 (control file valley.ini, line 525)")
  std::string coldStart;
};
