#pragma once
// Internal names of the meteorological grids other subsystems read. A
// variable's grid carries the name given in [meteo_names]; these are the ones
// the model relies on. Users write them in control files, so they never change.
namespace gridname {

inline constexpr char kTemperature[] = "temperature";
// the water input of the soil model when neither snow nor interception gives one
inline constexpr char kPrecipitation[] = "precipitation";

}  // namespace gridname
