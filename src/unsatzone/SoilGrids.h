#pragma once
// Every grid and stack the soil model reads or writes, as plain matrix
// pointers: the view through which the column solver reaches the cell data.
//
// Indexing: 1-based rows and columns of the model grid; stacks hold levels
// 0..n per cell (n soil layers; level 0 is the soil surface: its elevation in
// geodetic_heads and hydraulic_heads, theta_sat of horizon 1 in theta).
// "Linked" grids belong to other modules (the soil model may write some of
// them, as the solver does with real_transpiration); "own" grids are
// allocated and registered by the soil model and freed by FinishRun. A
// pointer is null when its grid does not exist in the run.
//
// Thread contract: the solver's threads write only the cells they solve;
// the pointers themselves change only during set-up (and InitTracers).
#include <cstdint>
#include <vector>

#include "core/memory_handling.h"

// The per-tracer data of the soil model (tracers 1..T).
struct SoilTracerGrids {
  Matrix3D store = nullptr;         // "concstor_tracer_%d_unsatzon_model", levels 0..n
  Matrix topLayer = nullptr;        // 2-D grid of the store entry (top-layer concentration)
  Matrix groundwaterLayer = nullptr;  // concentration in the groundwater layer
  Matrix concentrationQD = nullptr;   // "_CONC_QD_%i_"
  Matrix concentrationQI = nullptr;   // "_CONC_QI_%i_"
  Matrix input = nullptr;             // first present "concflux_tracer_%1d_<source>"
  Matrix siltingUp = nullptr;         // "concflux_tracer_%d_SiltingUpModel"
  Matrix groundwaterModel = nullptr;  // "concstor_tracer_%d_layer_1_groundwater_flow"
};

struct SoilGrids {
  // ------------------------------------------------------------- linked
  Matrix zone = nullptr;        // zonegrid_soilmodel
  Matrix mpiRegions = nullptr;  // MPIRegions
  Matrix mpiHelper = nullptr;   // MPIHelper
  Matrix elevation = nullptr;   // grid-store position 2 (lowered on lake cells by lake method 2)
  Matrix relCellArea = nullptr; // RelCellArea (statistics weights)

  // land-use layers 1..L (element 0 unused)
  std::vector<Matrix> landuse, rootDepth, vegetationCoverage, leafAreaIndex, canopyResistance,
      interceptResistance, roughnessLength;
  // land-use layers 0..L (0: the cell total)
  std::vector<Matrix> potTranspiration, realTranspiration;

  Matrix surfaceEvaporationResistance = nullptr;
  Matrix albedo = nullptr;
  Matrix potentialEvaporation = nullptr;
  Matrix realEvaporation = nullptr;
  Matrix slopeAngle = nullptr;  // degrees
  Matrix soilTypes = nullptr;   // positions in the soil table

  Matrix gwStorageCoeff1 = nullptr;  // gw_storage_coeff_1 (written by the solver when present)
  Matrix gwKx1 = nullptr;
  Matrix gwKy1 = nullptr;

  Matrix maxPondingStorage = nullptr;  // mm (multiplied by 1000 once at set-up)
  Matrix drainageDepth = nullptr;
  Matrix drainageDistance = nullptr;
  Matrix clayDepth = nullptr;
  Matrix snowstorageSolid = nullptr;
  Matrix flowTimes = nullptr;  // travel times, turned into flow-time zones by InitTracers

  Matrix temperature = nullptr;                     // air temperature (heat transfer)
  Matrix heatFluxLowerBoundary = nullptr;           // present: the lower boundary is a heat flux
  Matrix irrigationCodes = nullptr;                 // positions in the irrigation table
  Matrix directFlowSource = nullptr;                // DirectRunoffSiltingUp or SurfStorSiltingUp
  bool directFlowFromSurfaceStorage = false;        // the source is SurfStorSiltingUp
  // SurfStorSiltingUp beside DirectRunoffSiltingUp: what the surface routing
  // left on the cell, taken from the second soil sub-step of a time step on
  Matrix surfaceStorage = nullptr;
  Matrix permafrostThawDepth = nullptr;             // only without heat transfer
  Matrix glacier = nullptr;                         // GlacierizedCells or ice_firn (share 0..1)
  Matrix glacierizedCellsOld = nullptr;             // dynamic glaciers only
  Matrix hydrologicResponseUnits = nullptr;         // HRU mode
  Matrix masterHydrologicResponseUnits = nullptr;   // HRU mode
  Matrix waterInput = nullptr;                      // linked by LinkWaterInput
  Matrix lakeCodes = nullptr;                       // lakes on

  // ----------------------------------------------------- own stacks, 0..n
  Matrix3D theta = nullptr;
  Matrix3D hydraulicHeads = nullptr;
  Matrix3D geodeticHeads = nullptr;
  Matrix3D qDown = nullptr;             // q_down: flux at the bottom of each layer (m/s)
  Matrix3D soilTemperature = nullptr;   // Soil_Temperature_Stack (heat transfer)

  // ----------------------------------------------------------- own grids
  Matrix qDownExt = nullptr;            // q_downext
  Matrix sb1 = nullptr;                 // SB_1_grid: mean water content of the root zone
  Matrix meanThetaInRootZone = nullptr; // the suction belonging to SB_1_grid
  Matrix irrigationAmounts = nullptr;   // irrigation table
  Matrix maxPumping = nullptr;          // Max_Pumping, irrigation table
  Matrix sbLow = nullptr;               // SBLOW_grid, irrigation table
  Matrix sbHigh = nullptr;              // SBHIGH_grid, irrigation table
  Matrix etr2etp = nullptr;             // ETR2ETP (linked or own), irrigation table
  Matrix gwTableExtern = nullptr;       // GWTableExtern
  Matrix balance = nullptr;             // Balance
  Matrix tangensBeta = nullptr;         // tangens_beta: the slope in radians
  Matrix sb2 = nullptr;                 // SB_2_grid
  Matrix macroporeInfiltration = nullptr;
  Matrix numberOfSubsteps = nullptr;    // method 3
  Matrix rootGrid = nullptr;            // ROOTgrid
  Matrix groundwaterRecharge = nullptr;
  Matrix capillarUprise = nullptr;      // Capillar_Uprise
  Matrix percolation = nullptr;         // Percolation
  Matrix directflow = nullptr;
  Matrix interflow = nullptr;
  Matrix infiltrationExcess = nullptr;
  Matrix totalInfiltration = nullptr;
  Matrix infiltrationSaturation = nullptr;
  Matrix frozenSoilInGroundwater = nullptr;  // heat transfer with gw_k_x_1 and gw_k_y_1
  Matrix thawDepthTMod = nullptr;            // ThawDepthTMod, heat transfer
  Matrix drainageFlow = nullptr;             // drainage_depth linked
  Matrix drainageLevel = nullptr;            // layer of the drains, drainage_depth linked
  Matrix groundwaterDistance = nullptr;      // table elevation minus surface elevation (m, < 0 below)
  Matrix pondingStorage = nullptr;           // pond parameter 1
  Matrix baseflow = nullptr;
  Matrix drainableGroundwater = nullptr;     // mm, what the baseflow can draw
  Matrix groundwaterLevel = nullptr;         // layer holding the groundwater table (as a double)
  Matrix thetaInGwLevel = nullptr;           // Theta_in_GWLEVEL
  Matrix tLowerBoundary = nullptr;           // T_Lower_Boundary_Condition (linked or own), heat transfer
  Matrix soilTemperatureLevel = nullptr;     // the 2-D grid of the Soil_Temperature_Stack entry

  // river coupling, made by InitTracers with the groundwater model
  Matrix riverInfiltration = nullptr;
  Matrix riverExfiltration = nullptr;
  Matrix riverDepth = nullptr;   // linked, interaction parameter not 0
  Matrix riverWidth = nullptr;
  Matrix riverLinks = nullptr;
  Matrix kolmation = nullptr;
  Matrix aquiferThickness1 = nullptr;

  std::vector<SoilTracerGrids> tracers;  // 1..T (element 0 unused)
};
