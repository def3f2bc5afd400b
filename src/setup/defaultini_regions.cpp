// Regions and their transition weights.
#include "setup/defaultini.h"

void defaultini::MakeRegionWeightGrids() {
  OpenControl("error opening ");
  FindSection("[region_transition_distance]", true);
  ReadValue(transitionDistance_, "transition distance (if or if not using a region grid) ");
  control_.Close();
}
