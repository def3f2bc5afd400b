#pragma once
// The section names of the sub-models: each sub-model's name in the control
// file, in the grid store (the owner of the grids it registers), in the
// wiring table and in the declarations of what it takes from the others.
namespace section {

inline constexpr char kRadiation[] = "radiation_correction";
inline constexpr char kEvapotranspiration[] = "evapotranspiration";
inline constexpr char kSnow[] = "snow_model";
inline constexpr char kInterception[] = "interception_model";
inline constexpr char kSiltingUp[] = "SiltingUpModel";
inline constexpr char kSoil[] = "unsatzon_model";
inline constexpr char kSurfaceRouting[] = "SurfaceRoutingModel";
inline constexpr char kIrrigation[] = "irrigation";
inline constexpr char kGroundwater[] = "groundwater_flow";
inline constexpr char kRouting[] = "routing_model";
// the set-up: the owner of the grids it reads (standard and variable grids)
inline constexpr char kSetUp[] = "defaults";

}  // namespace section
