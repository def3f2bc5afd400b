#pragma once
// Check of the land-use grid against the land-use table (or, when one is
// given, the multilayer table) and replacement of its codes by table
// positions; with a multilayer table its layer codes are checked against the
// land-use table and replaced by land-use positions as well.
#include <cstdint>

#include "core/memory_handling.h"

class modelobject;
class LanduseTable;
class MultilayerLanduseTable;

// position: grid-store position of the grid "landuse", 0 when there is none
// (then nothing happens). firstLayerGrid, when given, receives the grid's
// data matrix (first element of the set-up object's land-use layer list).
// Failures: 31 (cell code not in the land-use table), 311 (not in the
// multilayer table), 312 (a layer code not in the land-use table, or an
// empty first layer). A failure leaves the grid and the layer codes unchanged.
void CheckLanduseCodes(modelobject& setup, int32_t position, const LanduseTable& landuse,
                       MultilayerLanduseTable* multilayer, Matrix* firstLayerGrid = nullptr);
