#pragma once
// Internal names of the grids the set-up makes and other subsystems read.
// Users see them too (in control files and point outputs), so they never change.
namespace gridname {

// the elevation model's standard grid
inline constexpr char kElevationModel[] = "[elevation_model]";
// slope and aspect of each cell from the elevation model (degrees)
inline constexpr char kSlopeAngle[] = "slope_angle";
inline constexpr char kSlopeAspect[] = "slope_aspect";
// cell sizes of a grid of unequal cells (with "RelCellArea")
inline constexpr char kCellSizeX[] = "CellSizeX";
inline constexpr char kCellSizeY[] = "CellSizeY";
// cell-centre coordinates
inline constexpr char kCoordX[] = "CoordX";
inline constexpr char kCoordY[] = "CoordY";
// response units of the spin-up and the master cell of each unit
inline constexpr char kResponseUnits[] = "HydrologicResponseUnits";
inline constexpr char kMasterResponseUnits[] = "MasterHydrologicResponseUnits";
// the land-use grid; its layers are "landuse" + layer number
inline constexpr char kLanduse[] = "landuse";
inline constexpr char kSoilTypes[] = "soil_types";
// irrigation types (irrigation table positions once the codes are replaced)
inline constexpr char kIrrigationCodes[] = "irrigation_codes";
inline constexpr char kRiverLinks[] = "river_links";
// river cells (depth and width above 0), read by the soil model and the surface routing
inline constexpr char kRiverDepth[] = "river_depth";
inline constexpr char kRiverWidth[] = "river_width";
// travel time of each cell to its sub-basin's outlet (s; the soil model turns it into steps)
inline constexpr char kFlowTimes[] = "flow_times";
// aquifer input grids of groundwater layer l (name + layer number), the first
// layer's read by the soil model too
inline constexpr char kAquiferThickness[] = "aquifer_thickness_";
inline constexpr char kAquiferConductivityX[] = "gw_k_x_";
inline constexpr char kAquiferConductivityY[] = "gw_k_y_";
inline constexpr char kAquiferStorageCoefficient[] = "gw_storage_coeff_";
// lake cells (a code of 0 or more); its absence switches lake modelling off
inline constexpr char kLakeCodes[] = "lake_codes";
// the most water that ponds on a cell (m; the soil model keeps it in mm)
inline constexpr char kMaxPondingStorage[] = "max_ponding_storage";
// regions of the regional superposition (first, second, third) and their weights
inline constexpr char kRegressionRegions[] = "regression_regions";
inline constexpr char kRegressionRegions2[] = "regression_regions2";
inline constexpr char kRegressionRegions3[] = "regression_regions3";
inline constexpr char kRegressionWeights1[] = "regression_weights1";
inline constexpr char kRegressionWeights2[] = "regression_weights2";
inline constexpr char kRegressionWeights3[] = "regression_weights3";

}  // namespace gridname
