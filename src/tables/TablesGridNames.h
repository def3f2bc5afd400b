#pragma once
// Internal names of the land-use parameter grids made from the land-use table
// and read by the sub-models. Per-layer grids are name + layer number
// ("leaf_area_index1"). Users see them in control files and point outputs, so
// they never change.
namespace gridname {

inline constexpr char kAlbedo[] = "albedo";
inline constexpr char kSurfaceEvaporationResistance[] = "SurfaceEvaporationResistance";
// per layer
inline constexpr char kRootDepth[] = "root_depth";
inline constexpr char kVegetationCoverage[] = "vegetation_coverage_degree";
inline constexpr char kLeafAreaIndex[] = "leaf_area_index";
inline constexpr char kSurfaceCanopyResistance[] = "SurfaceCanopyResistance";
inline constexpr char kSurfaceInterceptionResistance[] = "SurfaceIntercepResistance";
inline constexpr char kRoughnessLength[] = "RoughnessLength";

}  // namespace gridname
