#pragma once
// The per-cell values of one soil sub-step of the cell column solver.
#include <cstdint>

#include "base/StepDate.h"
#include "unsatzone/CellColumnSolver.h"

struct CellColumnSolver::CellState {
  const StepDate* date = nullptr;
  ColumnCell cell;
  int32_t subbasin = 0;
  int32_t soilType = 0;
  double drainSpacing = 0.0;
  // sub-steps
  int32_t nw = 1;          // water sub-steps
  int32_t nh = 1;          // heat sub-steps
  int32_t r = 1;           // heat sub-steps per water sub-step
  double dtw = 0.0;        // water sub-step (s)
  double dth = 0.0;        // heat sub-step (s)
  double F = 0.0;          // 1000 dtw: m/s to mm per water sub-step
  int32_t substep = 0;     // current water sub-step, from 1
  // water of the current sub-step
  int32_t L = 1;           // lowest layer reached by evaporation
  int32_t clayLayer = -9999;
  double waterInput = 0.0; // of the cell in the soil sub-step (mm)
  double W = 0.0;          // water input (mm)
  double Wsu = 0.0;        // silting-up water (mm)
  double Wss = 0.0;        // surface water the routing left in the last soil sub-step (mm)
  double Wsr = 0.0;        // surface runoff share of snowmelt (mm)
  double B = 0.0;          // water input rate (m/s)
  double intake = 0.0;     // the iteration's flux at the column's top, the pack's when snow lies (m/s, < 0 down)
  double Mac = 0.0;        // macropore infiltration (mm)
  double potEvap = 0.0;    // potential soil evaporation (mm)
  double realEvap = 0.0;   // soil evaporation (mm)
  double rootDepth = 0.0;  // running root depth of the cell (m)
  bool pondStore = false;
  double Qd = 0.0;         // direct-flow rate (m/s)
  double interflowSum = 0.0;
  double excess = 0.0;     // infiltration excess (mm)
  double infiltration = 0.0;
  double recharge = 0.0;   // mm
  double egwBefore = 0.0;  // table elevation before and after the last sub-step
  double egwAfter = 0.0;
  // the baseflow the column gave over the sub-steps (mm), and whether a sub-step gave less than it was asked
  double baseflowGiven = 0.0;
  bool baseflowCut = false;
  int32_t iterations = 0;
  double error = 0.0;
  // heat
  double Tair = 0.0;       // air temperature
  double Tlow = 0.0;       // lower boundary temperature
  double lowerFlux = 0.0;  // lower boundary heat flux
  double nf = 1.0;         // n-factor
  double Tsurf = 0.0;      // surface temperature
  int32_t landuse = 0;     // land-use type of land-use layer 1
  // layered snow
  double overflow = 0.0;     // snow water the soil could not take, summed over the sub-steps (mm)
  double substepOverflow = 0.0;
  double snowOutflow = 0.0;  // what leaves the pack at the surface over the sub-steps (mm)
  double energyBalance = 0.0;  // of the snow surface, limited by the one-layer pack's water
};
