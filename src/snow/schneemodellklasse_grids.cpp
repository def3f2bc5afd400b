// Grids and statistics of the snow model: the input grids it links, the
// state and result grids it registers (or links when another module has
// them) and one statistics file per quantity.
#include "snow/schneemodellklasse.h"

#include <filesystem>
#include <limits>
#include <utility>

#include "core/StoredSpans.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "io/StatisticsTable.h"
#include "io/zonalstatistic.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "tables/TablesGridNames.h"

// Opens one statistic's file over the zones of the model, or over the subbasins when glacierZones
// is set. The name goes in as a copy, so f.fileName stays as it is whatever Open does with its
// argument. The writer is used right after Open, which therefore has to come first.
void schneemodellklasse::MakeStatistic(Statistic s, const std::string& title, bool glacierZones) {
  StatisticFile& f = statistics_[s];
  const ZoneTable& zones = glacierZones ? subbasins_ : *zones_;
  std::string fileName = f.fileName;
  f.Open(StatisticsContext(), zones.records.data(), zones.zoneCount, f.code, f.decimals, fileName);
  // Without a statistics table the file is opened but gets no header here.
  if (statisticsTable_) f.writer->WriteHeader(title, name_, *statisticsTable_, StatisticsTable::kUsable);
}

// Opens the files by method: the quantities of the energy balance and of the slides get one only
// when the method computes them. The writers of the others are not set here, which is why
// FlushOutputs tests each writer before it uses it.
void schneemodellklasse::MakeSnowStatistics() {
  // The decimals are handed to Open inside MakeStatistic, so they have to be set before the calls
  // below.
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

// Links only the inputs the chosen method needs, so a control file for a simple method need not
// give wind, humidity or slope grids. It has to run before RegisterSnowGrids, because SetUpSlides
// reads slope_ and slideFractions_ there.
void schneemodellklasse::LinkInputGrids() {
  const auto require = [&](const char* name) { return (*store_)[RequireGrid(name)].data; };
  if (p_.method == 4) vapourPressure_ = require(gridname::kVapourPressure);
  if (p_.Wind()) wind_ = require(gridname::kWindSpeed);
  // The corrected temperature is preferred wherever it turns up as an input. Position 0 means it
  // was not found, and then one of the three names below has to exist.
  int32_t temperature = FindInput(gridname::kCorrectedTemperature, Need::kOptional);
  if (temperature == 0)
    temperature = RequireAnyGrid3(gridname::kCorrectedTemperature, gridname::kTemperature, gridname::kTemperature14);
  temperature_ = (*store_)[temperature].data;
  // A lambda, so that the night grid is looked up only when the interval calls for it; a run with
  // short steps need not provide one.
  const auto night = [&] {
    return (*store_)[FindIntervalInput(gridname::kNightTemperature, gridname::kNightTemperatureNeed)].data;
  };
  // An interval of 1440 takes the night grid, one of 60 or of exactly 720 shares the matrix of
  // temperature_, which has to be linked by now.
  nightTemperature_ = timeInterval_ > 720.0 ? night() : temperature_;
  if (p_.Slides()) {
    // The index starts at 1 and its order is fixed by the steps in SetUpSlides: 1 is the neighbour
    // in the row before, 2 the column before, 3 the column after, 4 the row after.
    for (size_t k = 1; k <= 4; ++k) slideFractions_[k] = require(("slidefraction" + std::to_string(k)).c_str());
    slope_ = require(gridname::kSlopeAngle);
  }
  if (p_.DepositionIndex()) depositionIndex_ = require("deposition_index");
  if (p_.EnergyBalance()) {
    cloudiness_ = InputGrid(gridname::kCloudiness);
    humidity_ = require(gridname::kAirHumidity);
    radiation_ = InputGrid(gridname::kCorrectedGlobalRadiation);
    // An optional grid: measuredSurface_ is assigned only if one is found, and its absence is no
    // error.
    if (const int32_t p = FindGrid("surfacetemperature", true); p > 0) measuredSurface_ = (*store_)[p].data;
  }
}

// Gives g its matrix and its position in the store. With lookFirst a grid already known under the
// name is linked instead: it keeps its own values, and initial, mask and rows are ignored. The
// linked flag later keeps the state checks and state files away from such a grid.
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
  const ModuleGrids::Entry entry{internalName, g.fileName, g.writeCode, firstRow, lastRow};
  // With maskedByZone, the cells outside the mask hold nodata and those inside hold initial; a
  // null mask stands for the zone grid. Otherwise the whole grid starts with one value.
  if (maskedByZone)
    g.data = grids_.Make(
        entry, ModuleGrids::Catchment{mask != nullptr ? mask : zoneGrid_, geometry_.nodata, initial, geometry_.nodata});
  else
    g.data = initial == 0.0 ? grids_.Make(entry) : grids_.Make(entry, ModuleGrids::Constant{initial});
  // The position is what RedistributeSnow passes to GatherGrid and DistributeGrid, so it is kept
  // along with the matrix.
  g.position = grids_.PositionOf(g.data);
}

// The counterpart of MakeOwnGrid for a start from stored states. A grid that is already known wins
// over the file, which is then not read. Otherwise the matrix is read, adopted by grids_ and
// registered, in that order, since the later steps need the matrix ReadGrid delivers.
void schneemodellklasse::ReadOwnGrid(OwnGrid& g, const std::string& internalName, int32_t firstRow, int32_t lastRow,
                                     double defaultValue, bool strict, int32_t fillCode) {
  if (const int32_t p = FindGrid(internalName, true); p > 0) {
    g.data = (*store_)[p].data;
    g.position = p;
    g.linked = true;
    return;
  }
  BeforeReadingState(g.fileName);
  ReadGrid(g.fileName, g.data, fillCode, true, true, defaultValue, strict, true, 0, true);
  // Adopted with rows 1 to nrows, while the entry below names just firstRow to lastRow.
  grids_.Adopt(g.data, 1, geometry_.nrows);
  g.position = grids_.Register({internalName, g.fileName, g.writeCode, firstRow, lastRow}, g.data);
}

// Registers states first, then the grids of the single methods and the results of the step.
// SetUpSlides allocates on top of the inputs linked before, so LinkInputGrids has to be done by
// now.
void schneemodellklasse::RegisterSnowGrids() {
  const int32_t first = storageFirstRow_, last = storageLastRow_;
  const double nodata = geometry_.nodata;
  const bool read = p_.readGrid == 1;
  // Reads or makes one state grid. The row range passed in counts for reading only: a made grid
  // always spans the storage rows, also for the snow days and the snow age.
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
  // Values read from files have to lie between 0 and kLargestStorage. Linked grids are left out,
  // as their values did not come from these files.
  if (read)
    for (const OwnGrid* g : {&solid_, &liquid_, &total_, &daysSnow_, &snowAge_})
      if (!g->linked) CheckStateRange(g->fileName, g->data, 0.0, kLargestStorage);
  if (p_.EnergyBalance()) {
    const std::pair<OwnGrid*, const char*> temperatures[] = {{&snowTemperature_, "snowtemp"},
                                                              {&surfaceTemperature_, gridname::kSnowSurfaceTemperature}};
    // The start value differs: a read grid has the melting point as its default, a made one starts
    // as nodata over the whole grid.
    for (auto [grid, name] : temperatures) {
      if (read)
        ReadOwnGrid(*grid, name, firstRow_, lastRow_, EnergyBalanceSnow::kMeltingPoint, false);
      else
        MakeOwnGrid(*grid, name, first, last, true, nodata, false);
    }
    // The file name has to be set before the call, which copies it into the grid's entry.
    energyBalance_.fileName = gridname::kSnowEnergyBalance;
    MakeOwnGrid(energyBalance_, gridname::kSnowEnergyBalance, first, last, true, 0.0, false);
  }
  if (p_.Slides()) SetUpSlides();
  // These four are results of the step, so they are made anew without looking for an existing grid
  // and start at 0 inside the zones.
  MakeOwnGrid(snowFraction_, "snow_fraction", firstRow_, lastRow_, false, 0.0, true);
  MakeOwnGrid(rainFraction_, gridname::kRainFraction, firstRow_, lastRow_, false, 0.0, true);
  MakeOwnGrid(outflow_, gridname::kSnowcoverOutflow, firstRow_, lastRow_, false, 0.0, true);
  MakeOwnGrid(meltOutflow_, gridname::kMeltFromSnowcover, firstRow_, lastRow_, false, 0.0, true);
  if (hasGlaciers_) RegisterGlacierGrids();
  SetUpAlbedoState(read);
}

// Puts the suffix before the extension: "out/age.grd" with "_albedo" gives "out/age_albedo.grd". A
// dot counts as an extension only behind the last slash and not directly after it, so "run.1/age"
// becomes "run.1/age_albedo" and "out/.age" becomes "out/.age_albedo".
std::string schneemodellklasse::StateFileBeside(const std::string& fileName, const std::string& suffix) {
  const size_t slash = fileName.rfind('/'), dot = fileName.rfind('.');
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return extension ? fileName.substr(0, dot) + suffix + fileName.substr(dot) : fileName + suffix;
}

// Fills an existing matrix from a state file and returns false, with data untouched, if the file
// does not exist. The values go through a matrix of their own and are copied only after the range
// check, so pointers to data taken earlier stay valid.
bool schneemodellklasse::ReadStateValues(const std::string& fileName, Matrix data, int32_t firstRow, int32_t lastRow,
                                         double lowest, double highest) {
  std::string path = fileName;
  PrefixDirectory(initialStateDir_, path);
  if (!std::filesystem::exists(path)) return false;
  BeforeReadingState(fileName);
  Matrix read = nullptr;
  ReadGrid(fileName, read, 0, true, true, 0.0, true, true, 0, true);
  grids_.Adopt(read, 1, geometry_.nrows);
  CheckStateRange(fileName, read, lowest, highest);
  // Copies only the columns each row holds in storage; the other columns must not be addressed.
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c)
      data[r][c] = read[r][c];
  return true;
}

// Joins all files into one warning, as in "a, b", instead of one per file. An empty list writes
// nothing, so callers need not test it.
void schneemodellklasse::WarnStatesMissing(const std::vector<std::string>& files, const std::string& what,
                                           const std::string& instead) const {
  if (files.empty()) return;
  std::string list;
  for (const std::string& file : files) {
    std::string path = file;
    PrefixDirectory(initialStateDir_, path);
    list += (list.empty() ? "" : ", ") + path;
  }
  *log_ << "WARNING: " << name_ << ": no " << what << " (" << list << ") beside the snow states; " << instead
        << DiagnosticsLog::kEndMarker;
}

void schneemodellklasse::SetUpAlbedoState(bool read) {
  // beside the snow age, under its name with "_albedo" before the extension
  albedoState_.fileName = StateFileBeside(snowAge_.fileName, "_albedo");
  // Sharing the write code of the snow age keeps the two states written under the same rule.
  albedoState_.writeCode = snowAge_.writeCode;
  if (read) {
    std::string path = albedoState_.fileName;
    PrefixDirectory(initialStateDir_, path);
    if (std::filesystem::exists(path)) {
      BeforeReadingState(albedoState_.fileName);
      ReadGrid(albedoState_.fileName, albedo_, 0, false, true, 0.0, true, true, 0, true);
    } else {
      // a state set of an older build: the first step sees the albedo of the land use
      *log_ << "WARNING: " << name_ << ": no albedo of the last step (" << path
            << ") beside the snow states; the first step takes the albedo of the land use" << DiagnosticsLog::kEndMarker;
    }
  }
  // the entry is ours, the matrix the albedo's
  albedoState_.data = albedo_;
  albedoState_.position = grids_.Register(
      {gridname::kSnowAlbedoState, albedoState_.fileName, albedoState_.writeCode, firstRow_, lastRow_}, albedo_);
}

// Sets up the day counters and the thaw depth in a fixed order: file names, grids, pointers, then
// the stored values, and the registration of the thaw depth last.
void schneemodellklasse::SetUpPermafrostGrids() {
  PermafrostGrids& g = permafrost_;
  // the days counted and the thaw depth go on from one run to the next with
  // the snow cover, beside its age
  const std::pair<OwnGrid*, const char*> kept[] = {
      {&g.snowFreeGrid, "_snowfree_days"}, {&g.snowCoverGrid, "_snowcover_days"}, {&g.thawDepthState, "_thaw_depth"}};
  for (auto [grid, suffix] : kept) {
    grid->fileName = StateFileBeside(snowAge_.fileName, suffix);
    grid->writeCode = snowAge_.writeCode;
  }
  MakeOwnGrid(g.snowFreeGrid, gridname::kSnowFreeDays, firstRow_, lastRow_, true, 0.0, true);
  MakeOwnGrid(g.snowCoverGrid, gridname::kSnowCoverDays, firstRow_, lastRow_, true, 0.0, true);
  // Plain pointers to the same matrices. The state values read below are copied into them, so
  // these pointers need no update.
  g.snowFreeDays = g.snowFreeGrid.data;
  g.snowCoverDays = g.snowCoverGrid.data;
  g.thawCoefficient = (*store_)[RequireGrid(gridname::kPermafrostThawCoefficient)].data;
  g.thawDepth = InputGrid(gridname::kPermafrostThawDepth, Need::kRequired, Access::kReadWrite);
  g.rootDepth = InputGrid(gridname::kRootDepth + std::to_string(1), Need::kRequired, Access::kReadWrite);
  // The state shares the matrix of the input grid. Reading a stored thaw depth below therefore
  // overwrites the one the control file gave, and a later change of the thaw depth is at once in
  // the state.
  g.thawDepthState.data = g.thawDepth;
  if (p_.readGrid == 1) {
    // a grid the control file gives is the user's to carry
    std::vector<std::string> missing;
    // Only the lower bound of 0 matters here, as the upper one is the largest finite double. A
    // state file that does not exist is collected for the warning and leaves its grid at the start
    // values.
    for (auto [grid, suffix] : kept)
      if (!grid->linked &&
          !ReadStateValues(grid->fileName, grid->data, firstRow_, lastRow_, 0.0, std::numeric_limits<double>::max()))
        missing.push_back(grid->fileName);
    WarnStatesMissing(missing, "permafrost state",
                      "the snow-free and snow-covered days start at 0 and the thaw depth as "
                      "the control file gives it");
  }
  // The matrix gets a second entry under the state's name, with a file name and write code of its
  // own beside those of the input grid.
  g.thawDepthState.position = grids_.Register(
      {gridname::kPermafrostThawDepthState, g.thawDepthState.fileName, g.thawDepthState.writeCode, firstRow_, lastRow_},
      g.thawDepth);
  ReadPermafrostSection();
}
