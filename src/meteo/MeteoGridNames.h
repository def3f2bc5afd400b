#pragma once
// Internal names of the meteorological grids other subsystems read. A
// variable's grid carries the name given in [meteo_names]; these are the ones
// the model relies on. Users write them in control files, so they never change.
#include "core/CoreGridNames.h"  // kPrecipitation, a grid of the water path

namespace gridname {

inline constexpr char kTemperature[] = "temperature";
// inputs of the radiation correction and the evapotranspiration
inline constexpr char kWindSpeed[] = "wind_speed";
inline constexpr char kAirPressure[] = "air_pressure";
inline constexpr char kAirHumidity[] = "air_humidity";
inline constexpr char kVapourPressure[] = "vapor_pressure";
inline constexpr char kGlobalRadiation[] = "global_radiation";
inline constexpr char kNetRadiation[] = "net_radiation";
inline constexpr char kSunshineDuration[] = "sunshine_duration";
// the 14 o'clock values of the HAUDE method
inline constexpr char kTemperature14[] = "temperature_14";
inline constexpr char kAirHumidity14[] = "air_humidity_14";
inline constexpr char kVapourPressure14[] = "vapor_pressure_14";

}  // namespace gridname
