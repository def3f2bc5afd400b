#pragma once
// Internal names of the grids the set-up makes and other subsystems read.
// Users see them too (in control files and point outputs), so they never change.
namespace gridname {

// the elevation model's standard grid
inline constexpr char kElevationModel[] = "[elevation_model]";
// cell-centre coordinates
inline constexpr char kCoordX[] = "CoordX";
inline constexpr char kCoordY[] = "CoordY";
// response units of the spin-up and the master cell of each unit
inline constexpr char kResponseUnits[] = "HydrologicResponseUnits";
inline constexpr char kMasterResponseUnits[] = "MasterHydrologicResponseUnits";
// the land-use grid; its layers are "landuse" + layer number
inline constexpr char kLanduse[] = "landuse";
inline constexpr char kSoilTypes[] = "soil_types";
inline constexpr char kRiverLinks[] = "river_links";
// regions of the regional superposition (first, second, third) and their weights
inline constexpr char kRegressionRegions[] = "regression_regions";
inline constexpr char kRegressionRegions2[] = "regression_regions2";
inline constexpr char kRegressionRegions3[] = "regression_regions3";
inline constexpr char kRegressionWeights1[] = "regression_weights1";
inline constexpr char kRegressionWeights2[] = "regression_weights2";
inline constexpr char kRegressionWeights3[] = "regression_weights3";

}  // namespace gridname
