#pragma once
// Internal names of the snow model's grids that other subsystems read, and of
// the glacier and permafrost grids the snow model works on. Users see them in
// control files and point outputs, so they never change.
#include "core/CoreGridNames.h"  // kSnowcoverOutflow, a grid of the water path

namespace gridname {

inline constexpr char kSolidSnowStorage[] = "snowstorage_solid";
inline constexpr char kLiquidSnowStorage[] = "snowstorage_liquid";
inline constexpr char kTotalSnowStorage[] = "snow_storage_total";
// the albedo of the last step, kept with the snow state
inline constexpr char kSnowAlbedoState[] = "snow_albedo";
// the melt that left the cover and the rain share of the water input
inline constexpr char kMeltFromSnowcover[] = "melt_from_snowcover";
inline constexpr char kRainFraction[] = "rain_fraction";
// energy balance methods: the snow surface temperature (K) and the energy balance
inline constexpr char kSnowSurfaceTemperature[] = "surftemp";
inline constexpr char kSnowEnergyBalance[] = "EnergyBalance";
// permafrost: the thaw coefficient and depth (input grids the snow model
// updates) and the snow-free days it counts
inline constexpr char kPermafrostThawCoefficient[] = "ThawCoeffPermaFrost";
inline constexpr char kPermafrostThawDepth[] = "PermafrostThawDepth";
inline constexpr char kSnowFreeDays[] = "SnowFreeDaysGrid";
inline constexpr char kSnowCoverDays[] = "SnowCoverDaysGrid";
// the thaw depth's entry as a state of the snow model
inline constexpr char kPermafrostThawDepthState[] = "permafrost_thaw_depth";
// glaciers: the glacier share of a cell, static ("ice_firn") or dynamic
inline constexpr char kStaticGlaciers[] = "ice_firn";
inline constexpr char kGlacierizedCells[] = "GlacierizedCells";
inline constexpr char kGlacierizedCellsOld[] = "GlacierizedCellsOld";
inline constexpr char kGlacierMassBalance[] = "GlacierMassBalance";
inline constexpr char kGlacierCodes[] = "GlacierCodes";
// the entries under which the yearly update's grids are kept as states
inline constexpr char kGlacierizedCellsState[] = "glacierized_cells";
inline constexpr char kGlacierCodesState[] = "glacier_codes";
// the snow cover on the glacier part of a cell
inline constexpr char kGlacierSnowEvaporation[] = "SnowEvaporation_onGlacier";
inline constexpr char kGlacierSolidSnowStorage[] = "SolidSnowStorage_onGlacier";
inline constexpr char kGlacierTotalSnowStorage[] = "TotalSnowStorage_onGlacier";
inline constexpr char kGlacierSnowSurfaceTemperature[] = "surftemp_onGlacier";
inline constexpr char kGlacierEnergyBalance[] = "EnergyBalance_onGlacier";

}  // namespace gridname
