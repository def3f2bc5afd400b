#pragma once
// Internal names of the grids the radiation correction, evapotranspiration,
// interception and irrigation models make and other subsystems read. Per-layer
// grids are name + layer number ("pot_transpiration1"; layer 0 the total).
// Users see them in control files and point outputs, so they never change.
#include "core/CoreGridNames.h"  // kThroughfall, a grid of the water path

namespace gridname {

// radiation correction
inline constexpr char kRadiationCorrection[] = "radiation_correction";
inline constexpr char kShadow[] = "Shadow";
inline constexpr char kClearSkyBeamSum[] = "Ieff_max";
inline constexpr char kCorrectedTemperature[] = "corr_temperature";
inline constexpr char kNightTemperature[] = "temperature_night";
// why a sub-model of steps above 720 minutes asks for it, for the entry when it is missing
inline constexpr char kNightTemperatureNeed[] =
    "a step above 720 minutes takes the night temperature, which [radiation_correction] keeps only where its own "
    "time interval is above 720 minutes too";
// evapotranspiration; per layer
inline constexpr char kPotentialTranspiration[] = "pot_transpiration";
inline constexpr char kRealTranspiration[] = "real_transpiration";
// its layer 0: the cell's whole real evapotranspiration
inline constexpr char kTotalRealEvapotranspiration[] = "real_transpiration0";
inline constexpr char kPotentialInterceptionEvaporation[] = "potential_InterceptionEvap";
// evapotranspiration; single
inline constexpr char kPotentialEvaporation[] = "potential_evaporation";
inline constexpr char kRealEvaporation[] = "real_evaporation";
inline constexpr char kSnowEvaporation[] = "snow_evaporation";
inline constexpr char kCorrectedGlobalRadiation[] = "AspectCorrectedGlobalRadiation";
inline constexpr char kCloudiness[] = "cloudiness";
inline constexpr char kMeanSunshine[] = "SSDTemp";
// the daylight steps summed in SSDTemp so far; 0 from the first dark step on
inline constexpr char kMeanSunshineSteps[] = "SSDTempSteps";
// interception; per layer
inline constexpr char kInterceptionStorage[] = "interception_storage";
inline constexpr char kInterceptionEvaporation[] = "interception_evaporation";

}  // namespace gridname
