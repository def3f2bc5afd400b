#pragma once
// Internal names of the soil model's grids that other subsystems read (the
// groundwater model above all). Users see them in control files and point
// outputs, so they never change.
namespace gridname {

// groundwater table below the surface (m; 0: at the surface)
inline constexpr char kGroundwaterDistance[] = "groundwater_distance";
inline constexpr char kGroundwaterRecharge[] = "groundwater_recharge";
// with the groundwater model on, the exchange rate of its top layer (m/s)
inline constexpr char kBaseflow[] = "baseflow";
inline constexpr char kPondingStorage[] = "ponding_storage";
// water the soil takes from outside its column, e.g. from a lake (m/s)
inline constexpr char kQDownExt[] = "q_downext";
// mean water content of the root zone (read by the dynamic phenology)
inline constexpr char kMeanThetaInRootZone[] = "MeanThetaInRootZone";
// heat transfer: thaw depth and the frozen part of the groundwater column
inline constexpr char kThawDepthTMod[] = "ThawDepthTMod";
inline constexpr char kFrozenSoilInGroundwater[] = "frozenSoilInGroundwater";

}  // namespace gridname
