#pragma once
// Internal names of the grids of the surface models (surface routing and
// silting-up) that other subsystems read. Users see them in control files and
// point outputs, so they never change.
namespace gridname {

// water on the soil surface: the surface routing overwrites it each sub-step
// with the soil model's "directflow" and leaves in it what stays on the cell;
// the soil model reads it back when silting-up gives no direct runoff
inline constexpr char kSurfaceStorageSiltingUp[] = "SurfStorSiltingUp";
// the silting-up model's direct runoff, the soil model's direct flow source
inline constexpr char kDirectRunoffSiltingUp[] = "DirectRunoffSiltingUp";
// present when the surface routing runs (a stack of its flow weights)
inline constexpr char kSurfaceRoutingWeights[] = "SurfaceRoutingWeights";

}  // namespace gridname
