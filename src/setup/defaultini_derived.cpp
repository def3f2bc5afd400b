// Grids derived at set-up: cell sizes, coordinates, terrain and land-use layers.
#include "setup/defaultini.h"

void defaultini::MakeCellSizeGrids() {}

void defaultini::MakeCoordinateGrids() {}

void defaultini::MakeLanduseLayerGrids() {
  ThrowFatal(*log_, errc::kValueMissing,
             "[multilayer_landuse]: land-use layer grids is not available in this version of Kavro");
}

void defaultini::make_nFK_kWert_and_Na() {}

void defaultini::make_Slope_and_Aspect() {}

void defaultini::check_ice_firn_grid() {}
