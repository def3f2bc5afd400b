#pragma once
// The snow types of the layered snow pack, read by the soil model and read
// by the snow model: a 1-based table of soil-table records whose horizons are
// the snow layers (every type has the same layer count). Not owned.
#include <cstdint>

class SoilTableEntry;

struct LayeredSnowProperties {
  const SoilTableEntry* types = nullptr;  // entries 1..typeCount (entry 0 the header)
  int32_t typeCount = 0;
  int32_t layerCount = 0;
};
