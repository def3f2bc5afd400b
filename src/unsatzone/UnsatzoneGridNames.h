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
// the most that rate can draw from the column in the next sub-step (mm): its
// water above field capacity from the groundwater layer down
inline constexpr char kDrainableGroundwater[] = "drainable_groundwater";
inline constexpr char kPondingStorage[] = "ponding_storage";
// runoff components of the step; the surface routing takes "directflow"
inline constexpr char kDirectflow[] = "directflow";
inline constexpr char kInterflow[] = "interflow";
// tracer concentration of the direct flow and interflow: format with the tracer number
inline constexpr char kDirectflowConcentration[] = "_CONC_QD_%d_";
inline constexpr char kInterflowConcentration[] = "_CONC_QI_%d_";
// mean relative water content of the root zone
inline constexpr char kRootZoneMoisture[] = "SB_1_grid";
// the suction belonging to it (read by the dynamic phenology)
inline constexpr char kMeanThetaInRootZone[] = "MeanThetaInRootZone";
// irrigation: water the groundwater can give, the amounts applied, the water
// contents that start and end an irrigation, the ratio of real to potential ET
inline constexpr char kMaxPumping[] = "Max_Pumping";
inline constexpr char kIrrigationAmounts[] = "irrigation_amounts";
inline constexpr char kIrrigationLowerMoisture[] = "SBLOW_grid";
inline constexpr char kIrrigationUpperMoisture[] = "SBHIGH_grid";
inline constexpr char kEtrToEtpRatio[] = "ETR2ETP";
// the layered snow pack solved with the soil column: stacks of the snow
// layers and the index of the upper one; the snow model writes level 0 of
// the liquid stack (its melt of the step) and hands changes to the layers
inline constexpr char kSnowWaterEquivalentSolid[] = "SnowWaterEquivalentSolid";
inline constexpr char kSnowWaterEquivalentLiquid[] = "SnowWaterEquivalentLiquid";
inline constexpr char kSnowLayerThickness[] = "SnowLayerThickness";
inline constexpr char kSnowDensity[] = "SnowDensity";
inline constexpr char kSnowTemperatureStack[] = "Temperature_Stack_Snow";
inline constexpr char kUpperSnowLayer[] = "upperIndexSnow";
// water the soil takes from outside its column, e.g. from a lake (m/s)
inline constexpr char kQDownExt[] = "q_downext";
// heat transfer: thaw depth and the frozen part of the groundwater column
inline constexpr char kThawDepthTMod[] = "ThawDepthTMod";
inline constexpr char kFrozenSoilInGroundwater[] = "frozenSoilInGroundwater";

}  // namespace gridname
