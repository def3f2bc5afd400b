#pragma once
// Internal names of the groundwater model's grids that other subsystems read.
// Users see them in control files and point outputs, so they never change.
namespace gridname {

// head of layer l: name + layer number
inline constexpr char kGroundwaterHead[] = "gw_head_";
// tracer concentration of a layer: format with tracer, layer and module name
inline constexpr char kLayerTracerStorage[] = "concstor_tracer_%d_layer_%d_%s";

}  // namespace gridname
