#pragma once
// What the soil model's layered snow pack makes of the snow model's grids in
// one soil sub-step. The soil model fills it for the cells it solved and owns
// the matrices; the snow model copies it into its own grids
// (schneemodellklasse::ApplyLayeredSnow), so those change at that one place.
#include "core/memory_handling.h"

struct LayeredSnowOutcome {
  Matrix solved = nullptr;         // 1 where the soil solved the cell in the sub-step, else 0
  Matrix outflow = nullptr;        // water leaving the pack plus the rain on it (mm): the ground's input
  Matrix solid = nullptr;          // the pack's ice (mm)
  Matrix liquid = nullptr;         // the pack's liquid water (mm)
  Matrix total = nullptr;          // ice and liquid water (mm)
  Matrix melt = nullptr;           // what the pack lost against the total before the sub-step (mm)
  Matrix energyBalance = nullptr;  // the snow surface's energy balance, as the solver limited it
  // The grid the soil model takes its water from (not owned). When it is the
  // snow model's outflow, the snow model takes the outflow too; else the soil
  // model writes that grid itself (the canopy after the snow; a pack without
  // the snow model is refused at set-up).
  Matrix ground = nullptr;
  bool outflowTaken = false;
};
