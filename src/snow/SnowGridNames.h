#pragma once
// Internal names of the snow model's grids that other subsystems read, and of
// the glacier grids the user provides for it. Users see them in control
// files and point outputs, so they never change.
namespace gridname {

// the snow cover: frozen, liquid and total water equivalent (mm)
inline constexpr char kSnowStorageSolid[] = "snowstorage_solid";
inline constexpr char kSnowStorageLiquid[] = "snowstorage_liquid";
inline constexpr char kSnowStorageTotal[] = "snow_storage_total";
// rain of the step (mm) and the water leaving the snow cover, all of it and its melt part
inline constexpr char kRainFraction[] = "rain_fraction";
inline constexpr char kSnowcoverOutflow[] = "snowcover_outflow";
inline constexpr char kMeltFromSnowcover[] = "melt_from_snowcover";
// energy-balance methods: snow surface temperature (K) and the energy balance (W/m2)
inline constexpr char kSnowSurfaceTemperature[] = "surftemp";
inline constexpr char kEnergyBalance[] = "EnergyBalance";
// permafrost: snow-free days
inline constexpr char kSnowFreeDays[] = "SnowFreeDaysGrid";
// glaciers given by the user: static glaciers (1 ice, 2 firn), dynamic
// glaciers' glacierised fraction and their codes
inline constexpr char kIceFirn[] = "ice_firn";
inline constexpr char kGlacierizedCells[] = "GlacierizedCells";
inline constexpr char kGlacierCodes[] = "GlacierCodes";
// dynamic glaciers: cumulative mass balance (mm), the fractions before the last update
inline constexpr char kGlacierMassBalance[] = "GlacierMassBalance";
inline constexpr char kGlacierizedCellsOld[] = "GlacierizedCellsOld";
// snow on the glacier part of a cell
inline constexpr char kSolidSnowStorageOnGlacier[] = "SolidSnowStorage_onGlacier";
inline constexpr char kTotalSnowStorageOnGlacier[] = "TotalSnowStorage_onGlacier";
inline constexpr char kSnowEvaporationOnGlacier[] = "SnowEvaporation_onGlacier";
inline constexpr char kSnowSurfaceTemperatureOnGlacier[] = "surftemp_onGlacier";
inline constexpr char kEnergyBalanceOnGlacier[] = "EnergyBalance_onGlacier";

}  // namespace gridname
