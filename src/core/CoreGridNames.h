#pragma once
// Internal names of the grids the core looks up in the grid store: the set-up
// and the tables register them under these names. Users see them too (in
// control files and point outputs), so they never change.
namespace gridname {

// relative area of each cell (1 on a plain grid)
inline constexpr char kRelCellArea[] = "RelCellArea";
// the sub-basins of the soil model, ranked by the sub-model base
inline constexpr char kSoilModelZones[] = "zonegrid_soilmodel";
// the partition of the cells among instances and its run-length helper
inline constexpr char kMpiRegions[] = "MPIRegions";
inline constexpr char kMpiHelper[] = "MPIHelper";
// vegetation periods of the water balance, per land-use layer: name + layer number
inline constexpr char kVegetationStart[] = "VegetationStart";
inline constexpr char kVegetationStop[] = "VegetationStop";
inline constexpr char kVegetationDuration[] = "VegetationDuration";
// a sub-model's storage of tracer k (top layer; a stack where it has layers):
// tracer number and the sub-model's section name
inline constexpr char kTracerStorage[] = "concstor_tracer_%d_%s";
// the concentration of tracer k in the water a sub-model hands on: tracer
// number and the sub-model's section name ("input": the water input itself)
inline constexpr char kTracerFlux[] = "concflux_tracer_%d_%s";

// The grids of the water path (core/WaterPath.h), shared by every sub-model
// on it: the precipitation (meteorology), the water leaving the snow cover in
// the step, rain and melt (snow), and the throughfall of the canopy, per
// layer (interception).
inline constexpr char kPrecipitation[] = "precipitation";
inline constexpr char kSnowcoverOutflow[] = "snowcover_outflow";
inline constexpr char kThroughfall[] = "throughfall";

}  // namespace gridname
