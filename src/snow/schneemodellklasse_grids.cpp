// Grids and statistics of the snow model: the input grids it links, the
// state and result grids it registers (or links when another module has
// them) and one statistics file per quantity.
#include "snow/schneemodellklasse.h"

#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "io/StatisticsTable.h"
#include "io/zonalstatistic.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "tables/TablesGridNames.h"

void schneemodellklasse::MakeStatistic(Statistic s, const std::string& title, bool glacierZones) {
  StatisticFile& f = statistics_[s];
  const ZoneTable& zones = glacierZones ? subbasins_ : *zones_;
  // its own copy of the zone records, with the sums cleared
  f.records = zones.records;
  for (ZoneRecord& r : f.records) r.weightSum = r.cellCount = 0.0;
  uint32_t error = 0;
  std::string fileName = f.fileName;
  f.writer = std::make_unique<zonalstatistic>(error, *log_, relCellArea_, geometry_.nrows, geometry_.ncols,
                                              f.records.data(), zones.zoneCount, f.code, f.decimals, fileName,
                                              &outputDir_, outputListCount_, outputList_);
  if (error != 0) throw ModelError(static_cast<int>(error));
  if (statisticsTable_) f.writer->WriteHeader(title, name_, *statisticsTable_, StatisticsTable::kUsable);
}

void schneemodellklasse::MakeSnowStatistics() {
  for (Statistic s : {kOutflowStatistic, kMeltOutflowStatistic, kThawDepthStatistic})
    statistics_[s].decimals = 4;
  MakeStatistic(kOutflowStatistic, "snow_melt_(effective_outflow_from_snow_cover)___");
  MakeStatistic(kMeltOutflowStatistic, "snow_melt_only(effective_outflow_from_snow_cover)___");
  MakeStatistic(kStorageStatistic, "snow_storage_in_mm___");
  MakeStatistic(kSnowDaysStatistic, "snow_days____");
  MakeStatistic(kSnowAgeStatistic, "snow_age____");
  MakeStatistic(kSnowfallStatistic, "p_snow____");
  MakeStatistic(kRainfallStatistic, "p_rain____");
  MakeStatistic(kAlbedoStatistic, "albedo____");
  if (p_.EnergyBalance()) {
    MakeStatistic(kSnowTemperatureStatistic, "snowtemp____");
    MakeStatistic(kSurfaceTemperatureStatistic, "surftemp____");
  }
  if (p_.Slides()) {
    MakeStatistic(kInputMassStatistic, "input_mass____");
    MakeStatistic(kMobileMassStatistic, "mobile_mass____");
    MakeStatistic(kDepositionStatistic, "deposition____");
  }
}

void schneemodellklasse::LinkInputGrids() {
  const auto require = [&](const char* name) { return (*store_)[RequireGrid(name)].data; };
  if (p_.method == 4) vapourPressure_ = require(gridname::kVapourPressure);
  if (p_.Wind()) wind_ = require(gridname::kWindSpeed);
  temperature_ = (*store_)[RequireAnyGrid3(gridname::kCorrectedTemperature, gridname::kTemperature, gridname::kTemperature14)].data;
  nightTemperature_ = timeInterval_ > 720.0 ? require(gridname::kNightTemperature) : temperature_;
  if (p_.Slides()) {
    for (size_t k = 1; k <= 4; ++k) slideFractions_[k] = require(("slidefraction" + std::to_string(k)).c_str());
    slope_ = require(gridname::kSlopeAngle);
  }
  if (p_.DepositionIndex()) depositionIndex_ = require("deposition_index");
  if (p_.EnergyBalance()) {
    cloudiness_ = require(gridname::kCloudiness);
    humidity_ = require(gridname::kAirHumidity);
    radiation_ = require(gridname::kCorrectedGlobalRadiation);
    if (const int32_t p = FindGrid("surfacetemperature", true); p > 0) measuredSurface_ = (*store_)[p].data;
  }
}

int32_t schneemodellklasse::NextPosition() {
  // the next free entry, so a hole left by another module is never overwritten
  const int32_t p = store_->FirstFree();
  if (p >= GridStore::kFull)
    ThrowFatal(*log_, errc::kGridStoreFull,
               "no free grid left. Please contact the author to set the number of available grids to a larger "
               "number ",
               GridStore::kFull);
  return p;
}

void schneemodellklasse::MakeOwnGrid(OwnGrid& g, const std::string& internalName, int32_t firstRow,
                                     int32_t lastRow, bool lookFirst, double initial, bool maskedByZone,
                                     Matrix mask) {
  if (lookFirst) {
    if (const int32_t p = FindGrid(internalName, true); p > 0) {
      g.data = (*store_)[p].data;
      g.position = p;
      g.linked = true;
      return;
    }
  }
  const int32_t ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const int32_t p = NextPosition();
  g.data = matrix(firstRow, lastRow, 1, ncols, geometry_.nrows);
  g.firstRow = firstRow;
  g.lastRow = lastRow;
  const Matrix data = g.data, zone = mask != nullptr ? mask : zoneGrid_;
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= ncols; ++c) data[r][c] = maskedByZone && zone[r][c] == nodata ? nodata : initial;
  RegisterGrid(p, g.fileName, g.data, nullptr, 0, internalName, g.writeCode, firstRow, lastRow);
  g.position = p;
}

void schneemodellklasse::ReadOwnGrid(OwnGrid& g, const std::string& internalName, int32_t firstRow, int32_t lastRow,
                                     double defaultValue, bool strict, int32_t fillCode) {
  if (const int32_t p = FindGrid(internalName, true); p > 0) {
    g.data = (*store_)[p].data;
    g.position = p;
    g.linked = true;
    return;
  }
  // read into the grid itself: a read that fails half-way leaves the rows to free
  g.firstRow = 1;
  g.lastRow = geometry_.nrows;
  BeforeReadingState(g.fileName);
  ReadGrid(g.fileName, g.data, fillCode, true, true, defaultValue, strict, true, 0, true);
  const int32_t p = NextPosition();
  RegisterGrid(p, g.fileName, g.data, nullptr, 0, internalName, g.writeCode, firstRow, lastRow);
  g.position = p;
}

void schneemodellklasse::FreeOwnGrid(OwnGrid& g) {
  // a linked grid belongs to the module that registered it
  if (!g.linked) {
    if (g.data) free_matrix(g.data, g.firstRow, g.lastRow, 1, geometry_.ncols);
    if (g.position > 0) ReleaseGrid(g.position);
  }
  g.data = nullptr;
  g.position = 0;
  g.linked = false;
}

void schneemodellklasse::RegisterSnowGrids() {
  const int32_t first = storageFirstRow_, last = storageLastRow_;
  const double nodata = geometry_.nodata;
  const bool read = p_.readGrid == 1;
  const auto storage = [&](OwnGrid& g, const char* name, int32_t readFirst, int32_t readLast) {
    if (read)
      ReadOwnGrid(g, name, readFirst, readLast, 0.0, true);
    else
      MakeOwnGrid(g, name, first, last, true, 0.0, true);
  };
  storage(solid_, gridname::kSolidSnowStorage, first, last);
  storage(liquid_, gridname::kLiquidSnowStorage, first, last);
  storage(total_, gridname::kTotalSnowStorage, first, last);
  storage(daysSnow_, "days_snow", firstRow_, lastRow_);
  storage(snowAge_, "snow_age", firstRow_, lastRow_);
  if (read)
    for (const OwnGrid* g : {&solid_, &liquid_, &total_, &daysSnow_, &snowAge_})
      if (!g->linked) CheckStateRange(g->fileName, g->data, 0.0, kLargestStorage);
  if (p_.EnergyBalance()) {
    const std::pair<OwnGrid*, const char*> temperatures[] = {{&snowTemperature_, "snowtemp"},
                                                              {&surfaceTemperature_, gridname::kSnowSurfaceTemperature}};
    for (auto [grid, name] : temperatures) {
      if (read)
        ReadOwnGrid(*grid, name, firstRow_, lastRow_, EnergyBalanceSnow::kMeltingPoint, false);
      else
        MakeOwnGrid(*grid, name, first, last, true, nodata, false);
    }
    energyBalance_.fileName = gridname::kSnowEnergyBalance;
    MakeOwnGrid(energyBalance_, gridname::kSnowEnergyBalance, first, last, true, 0.0, false);
  }
  if (p_.Slides()) SetUpSlides();
  MakeOwnGrid(snowFraction_, "snow_fraction", firstRow_, lastRow_, false, 0.0, true);
  MakeOwnGrid(rainFraction_, gridname::kRainFraction, firstRow_, lastRow_, false, 0.0, true);
  MakeOwnGrid(outflow_, gridname::kSnowcoverOutflow, firstRow_, lastRow_, false, 0.0, true);
  MakeOwnGrid(meltOutflow_, gridname::kMeltFromSnowcover, firstRow_, lastRow_, false, 0.0, true);
  if (hasGlaciers_) RegisterGlacierGrids();
}

void schneemodellklasse::SetUpPermafrostGrids() {
  PermafrostGrids& g = permafrost_;
  MakeOwnGrid(g.snowFreeGrid, gridname::kSnowFreeDays, firstRow_, lastRow_, true, 0.0, true);
  MakeOwnGrid(g.snowCoverGrid, gridname::kSnowCoverDays, firstRow_, lastRow_, true, 0.0, true);
  g.snowFreeDays = g.snowFreeGrid.data;
  g.snowCoverDays = g.snowCoverGrid.data;
  g.thawCoefficient = (*store_)[RequireGrid(gridname::kPermafrostThawCoefficient)].data;
  g.thawDepth = (*store_)[RequireGrid(gridname::kPermafrostThawDepth)].data;
  g.rootDepth = (*store_)[RequireGrid(gridname::kRootDepth + std::to_string(1))].data;
  ReadPermafrostSection();
}
