#pragma once
// Every grid and stack the cell column solver reads or writes, and the
// settings of a run it needs, in one place: the soil model fills the view
// from its own and its linked grids, tests fill it from small grids. A null
// pointer means the grid does not exist. Grids are 1-based [row][column],
// stacks [row][column][level].
#include <cstdint>
#include <vector>

#include "core/RiverExchangeRecord.h"
#include "core/memory_handling.h"
#include "unsatzone/SoilColumn.h"

class SoilTypeColumns;

// Root-water parameters of one land-use type (table position).
struct RootParameters {
  double rootDist = 0.0;      // RootDist
  double hReduDry = 0.0;      // HReduDry (m)
  double tReduWet = 0.0;      // TReduWet
  double limitReduWet = 0.0;  // LimitReduWet
};

struct SoilGridView {
  // ------------------------------------------------------------ domain
  Matrix zone = nullptr;        // zonegrid_soilmodel
  Matrix mpiRegions = nullptr;  // MPIRegions (null: every cell is this instance's)
  Matrix masterHydrologicResponseUnits = nullptr;   // MasterHydrologicResponseUnits (HRU mode)
  Matrix glacier = nullptr;     // GlacierizedCells (share 0..1)
  Matrix soilTypes = nullptr;   // soil_types: the soil table position
  // --------------------------------------------------------- land use 1..m (0..m where said)
  std::vector<Matrix> landuse;            // landuse%d, 1..m
  std::vector<Matrix> potTranspiration;   // pot_transpiration%d, 0..m
  std::vector<Matrix> realTranspiration;  // real_transpiration%d, 0..m
  std::vector<Matrix> vegetationCoverage;    // vegetation_coverage_degree%d, 1..m
  std::vector<Matrix> rootDepth;          // root_depth%d, 1..m
  std::vector<Matrix> leafAreaIndex;      // control point only
  std::vector<Matrix> canopyResistance;
  std::vector<Matrix> interceptResistance;
  std::vector<Matrix> roughnessLength;
  Matrix albedo = nullptr;
  Matrix surfaceEvaporationResistance = nullptr;
  Matrix potentialEvaporation = nullptr;
  Matrix realEvaporation = nullptr;
  // ---------------------------------------------------------- inputs
  Matrix waterInput = nullptr;       // linked by LinkWaterInput
  Matrix directFlowSource = nullptr;        // DirectRunoffSiltingUp, else SurfStorSiltingUp
  bool directFlowFromSurfaceStorage = false;     // siltingUp is SurfStorSiltingUp
  Matrix snowstorageSolid = nullptr;        // snowstorage_solid
  Matrix maxPondingStorage = nullptr;       // max_ponding_storage (mm)
  Matrix pondingStorage = nullptr;          // ponding_storage (mm)
  Matrix drainageDepth = nullptr;
  Matrix drainageDistance = nullptr;
  Matrix drainageLevel = nullptr;
  Matrix clayDepth = nullptr;
  Matrix tangensBeta = nullptr;            // tangens_beta
  Matrix permafrostThawDepth = nullptr;        // PermafrostThawDepth
  Matrix riverLinks = nullptr;
  Matrix riverDepth = nullptr;
  Matrix riverWidth = nullptr;
  Matrix kolmation = nullptr;
  Matrix lakeCodes = nullptr;
  Matrix sbHigh = nullptr;           // SBHIGH_grid (irrigation table)
  // ------------------------------------------------ state (read and written)
  Matrix groundwaterLevel = nullptr;
  Matrix groundwaterDistance = nullptr;
  Matrix thetaInGwLevel = nullptr;
  Matrix baseflow = nullptr;
  Matrix3D theta = nullptr;
  Matrix3D hydraulicHeads = nullptr;
  Matrix3D geodeticHeads = nullptr;
  Matrix3D qDown = nullptr;
  // ----------------------------------------------------------- outputs
  Matrix drainageFlow = nullptr;
  Matrix riverInfiltration = nullptr;
  Matrix riverExfiltration = nullptr;
  Matrix directflow = nullptr;
  Matrix interflow = nullptr;
  Matrix macroporeInfiltration = nullptr;
  Matrix groundwaterRecharge = nullptr;
  Matrix percolation = nullptr;
  Matrix capillarUprise = nullptr;
  Matrix irrigationAmounts = nullptr;
  Matrix infiltrationExcess = nullptr;
  Matrix totalInfiltration = nullptr;
  Matrix numberOfSubsteps = nullptr;     // number_of_substeps (method 3)
  Matrix sb1 = nullptr;              // SB_1_grid
  Matrix meanThetaInRootZone = nullptr;  // MeanThetaInRootZone
  Matrix sb2 = nullptr;              // SB_2_grid
  Matrix rootGrid = nullptr;         // ROOTgrid
  Matrix gwStorageCoeff1 = nullptr;   // gw_storage_coeff_1
  Matrix etr2etp = nullptr;          // ETR2ETP (irrigation table)
  Matrix qDownGrid = nullptr;        // q_down
  Matrix qDownExt = nullptr;         // q_downext
  // ---------------------------------------------------------- coupling
  RiverExchangeRecord* rivers = nullptr;  // per sub-basin row, when the groundwater model is on
};

// Settings of a run that the solver reads besides the column constants.
struct SoilSolverSettings {
  SoilColumnSettings column;
  int32_t method = 2;               // 2 fixed, 3 dynamic water sub-steps
  double minDynamicStep = 0.0;      // s, method 3
  double maxError = 1e-5;
  double maxIterations = 100.0;
  int32_t soilSubsteps = 1;         // soil sub-steps per time step
  double timeIntervalMinutes = 60.0;
  int32_t landuseLayers = 1;        // m
  int32_t instance = 0;
  bool hruMode = false;
  bool layeredSnow = false;
  bool lakeModel = false;           // the lake model's flow control is not 0
  bool irrigationTable = false;
  int32_t controlRow = 0;           // 0: no control point
  int32_t controlColumn = 0;
  // per sub-basin row 1..n (element 0 unused)
  std::vector<double> drainageDensity;
  std::vector<double> maxBaseflow;
  std::vector<double> inverseBaseflowRecession;
  std::vector<double> snowRunoffFraction;
  // the zone table's code-to-row map and largest code
  const int32_t* codeToRow = nullptr;
  int32_t maxCode = 0;
  const SoilTypeColumns* soils = nullptr;           // per soil table position
  std::vector<RootParameters> landuseRoots;          // per landuse grid value (table position)
};
