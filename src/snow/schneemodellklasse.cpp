// Set-up of the snow model: the section "[snow_model]", the permafrost
// section, the end of the run.
#include "snow/schneemodellklasse.h"
#include "snow/SnowGridNames.h"

#include <cmath>
#include <sstream>

#include "core/CoreGridNames.h"
#include "core/HydrologicResponseUnit.h"
#include "core/ResponseUnitParts.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "io/zonalstatistic.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "tables/MultilayerLanduseTable.h"
#include "tables/TablesGridNames.h"
#include "core/SectionLines.h"

namespace {

// The first word of a line.
std::string FirstWord(const std::string& line) {
  // Extraction skips leading blanks and leaves word empty on a blank line, which ReadSection tests
  // for.
  std::istringstream in(line);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

schneemodellklasse::schneemodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& s)
    : teilmodellklasse(log, section, s, 1, true) {
  // The storage rows start as the model's own rows; SetUp widens them to the whole grid where the
  // slides need it.
  storageFirstRow_ = firstRow_;
  storageLastRow_ = lastRow_;
  // With flow control 0 the object stays empty: no section is read and no grid made, and Release
  // skips its clean-up by the same test.
  if (flowControl_ == 0) return;
  try {
    SetUp();
  } catch (...) {
    // no destructor runs for an object whose construction failed
    FreeGrids(true);
    // The caller still gets the original exception after the grids and their store entries are
    // gone.
    throw;
  }
}

// Runs once from the constructor, in an order that matters: the section supplies the method, file
// names and read flags that the later steps work with, the grids come next, and the physics
// objects are built last from the corrected parameters. A failure anywhere leaves by exception,
// and the constructor then frees what was made.
void schneemodellklasse::SetUp() {
  *log_ << "file " << "snowmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;

  elevation_ = (*store_)[GridStore::kElevation].data;
  BuildZoneTable(subbasinGrid_, subbasins_);
  domain_ = ModelDomain(firstRow_, lastRow_, geometry_.ncols, rowExtents_, zoneGrid_, geometry_.nodata);
  // The two MPI grids are optional: each is looked up only while its pointer is still null, and
  // stays null when the store has none.
  if (mpiRegions_ == nullptr)
    if (const int32_t p = FindGrid(gridname::kMpiRegions, true); p > 0) mpiRegions_ = (*store_)[p].data;
  if (mpiHelper_ == nullptr)
    if (const int32_t p = FindGrid(gridname::kMpiHelper, true); p > 0) mpiHelper_ = (*store_)[p].data;
  landuseLayerCount_ = multilayer_ ? multilayer_->LayerCount() : 1;
  // Layers count from 1, so entry 0 stays null; three layers give a vector of four.
  landuseLayers_.assign(static_cast<size_t>(landuseLayerCount_) + 1, nullptr);

  ReadSection();
  // Must follow ReadSection, which fills p_, and come before the snow grids are registered, so
  // that the wider row range is known by then. Only instance 0 takes rows 1 to nrows; other
  // instances keep their own rows.
  if (p_.Slides() && instance_ == 0) {
    wholeGridStorage_ = true;
    storageFirstRow_ = 1;
    storageLastRow_ = geometry_.nrows;
  }
  // The section is read to its end here; ReadPermafrostSection opens the control file again with a
  // reader of its own.
  control_.Close();

  MakeSnowStatistics();
  albedo_ = InputGrid(gridname::kAlbedo, Need::kRequired, Access::kReadWrite);
  snowEvaporation_ = InputGrid(gridname::kSnowEvaporation, Need::kOptional);
  // Each layer's grid name is the common name with the layer number appended, from 1 up, and each
  // of them is required.
  for (int32_t k = 1; k <= landuseLayerCount_; ++k)
    landuseLayers_[static_cast<size_t>(k)] = (*store_)[RequireGrid(gridname::kLanduse + std::to_string(k))].data;

  // Either glacier grid is enough to set up glaciers, while the permafrost below needs both of its
  // grids.
  if (FindGrid(gridname::kStaticGlaciers, true) > 0 || FindGrid(gridname::kGlacierizedCells, true) > 0) SetUpGlaciers();
  LinkInputGrids();
  RegisterSnowGrids();
  if (FindGrid(gridname::kPermafrostThawCoefficient, true) > 0 && FindGrid(gridname::kPermafrostThawDepth, true) > 0) SetUpPermafrostGrids();

  // Equal thresholds pass. With T0 = 0.5 and T0R = 0 the run goes on with T0R = 0.5; T0 itself is
  // never changed. This has to happen before SnowCover is built from p_ below.
  if (p_.t0 > p_.t0r) {
    *log_ << "ERROR: \n-----------------------------------------------------------------------\n"
          << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
          << "   because these thresholds are contradicting each other, T0R was set to T0!                    \n"
          << "-----------------------------------------------------------------------" << DiagnosticsLog::kEndMarker;
    p_.t0r = p_.t0;
  }
  SetInitialised(0);
  if (hruMode_ != 0) {
    // A grid that is already linked is kept; otherwise it must be in the store, as the check and
    // the copy below read both grids at the cells.
    if (hruGrid_ == nullptr) hruGrid_ = (*store_)[RequireGrid(gridname::kResponseUnits)].data;
    if (masterHru_ == nullptr) masterHru_ = (*store_)[RequireGrid(gridname::kMasterResponseUnits)].data;
    CheckResponseUnits();
    // a member holds its master's snow from the start, as after every step: its own (a state read) would be
    // water the run never computed
    CopyResponseUnits();
  }

  cover_ = std::make_unique<SnowCover>(p_, stepsPerDay_);
  // The energy balance is built for every method, not only for those that use it, from copies of
  // the parameters: a later change of p_ does not reach these settings.
  EnergyBalanceSnow::Settings e;
  e.lwInCorrection = p_.lwInCorrection;
  e.lwOutCorrection = p_.lwOutCorrection;
  e.scaling = p_.enBalScaling;
  e.t0 = p_.t0;
  e.intervalMinutes = timeInterval_;
  energy_ = std::make_unique<EnergyBalanceSnow>(e);
  // The melt and the three linear storages exist only with glaciers, so code that uses these
  // pointers must test hasGlaciers_ or the pointer first.
  if (hasGlaciers_) {
    glacierMelt_ = std::make_unique<GlacierMelt>(g_, p_.t0, stepsPerDay_);
    glacierStorages_ = std::make_unique<GlacierStorages>(g_.kIce, g_.kFirn, g_.kSnow);
  }
  // One flag per row, with entry 0 unused because rows count from 1.
  dumpRows_.assign(static_cast<size_t>(geometry_.nrows) + 1, 0);
}

schneemodellklasse::~schneemodellklasse() {
  // an object the application never released still owns its grids; the
  // grid store may be gone already, so its entries are left alone
  if (!released_) FreeGrids(false);
}

// Used by the failed constructor, by Release and by the destructor. releaseEntries tells whether
// the grid store's entries are released too, which is possible only while the store still exists.
void schneemodellklasse::FreeGrids(bool releaseEntries) {
  for (OwnGrid* g : {&solid_, &daysSnow_, &snowAge_, &snowFraction_, &rainFraction_, &liquid_, &total_, &outflow_,
                     &meltOutflow_, &snowTemperature_, &surfaceTemperature_, &energyBalance_, &inputMass_,
                     &mobileMass_, &deposition_, &maxDeposition_, &elevationOrderRow_, &elevationOrderColumn_,
                     &permafrost_.snowFreeGrid, &permafrost_.snowCoverGrid, &meltIce_, &meltFirn_, &massBalance_,
                     &oldMassBalance_, &glacierCellsOld_, &glacierCodesOld_, &totalOnGlacier_, &solidOnGlacier_,
                     &liquidOnGlacier_, &snowMeltOnGlacier_, &snowEvaporationOnGlacier_, &surfaceTemperatureOnGlacier_,
                     &snowTemperatureOnGlacier_, &energyBalanceOnGlacier_, &firnGrid_, &albedoState_,
                     &glacierCellsState_, &glacierCodesState_, &permafrost_.thawDepthState}) {
    // The OwnGrid records only point at matrices that grids_ or another module holds, so they are
    // reset here and not freed. A new OwnGrid member has to join the list above, or it keeps a
    // dangling pointer.
    g->data = nullptr;
    g->position = 0;
    g->linked = false;
  }
  // a linked grid belongs to the module that registered it
  grids_.Release(releaseEntries);
  firnStack_ = nullptr;
  glaciers_.clear();
  glacierMap_.clear();
  // This matrix is held outside grids_ and is freed here with its bounds, rows and columns from 1;
  // the null set afterwards keeps a second call from freeing it twice.
  if (landuseAlbedo_) free_matrix(landuseAlbedo_, 1, geometry_.nrows, 1, geometry_.ncols);
  landuseAlbedo_ = nullptr;
}

// Reads the section strictly in sequence: the lines carry no keys that are searched for, so the
// order of the calls is the layout of the section, and moving one call shifts every value after
// it. Methods up to 4 stop at the readgrid flag, higher ones go on to the temperature, slide and
// radiation lines.
void schneemodellklasse::ReadSection() {
  const std::string& h = sectionHeader_;
  const auto value = [&](auto& target, const char* text) { ReadValue(target, text + h); };
  const auto statistic = [&](Statistic s, const char* text) {
    ReadTwoValues(statistics_[s].fileName, statistics_[s].code, text + h);
  };
  // a grid's file name and write code, then, when named, its statistics file
  struct GridLines {
    // Null for an entry that has only a statistics line, such as the albedo.
    OwnGrid* grid;
    const char* name;
    const char* writeCode;
    Statistic statistic;
    // Null where no statistics line follows the grid's two lines; the statistic member is then not
    // used.
    const char* statisticName;
  };
  const auto read = [&](std::initializer_list<GridLines> lines) {
    for (const GridLines& l : lines) {
      if (l.grid) {
        value(l.grid->fileName, l.name);
        value(l.grid->writeCode, l.writeCode);
      }
      if (l.statisticName) statistic(l.statistic, l.statisticName);
    }
  };

  // a method outside the table accumulates snow and never melts: taken, with a WARNING once the lines the
  // method reads are there
  ReadValue(p_.method, "method for " + h);
  // The place is taken right after the value is read, because the reader moves on and the check
  // comes only at the end of the section.
  const sectionlines::Place methodPlace = sectionlines::PlaceOf(control_);
  const auto checkMethod = [&] {
    sectionlines::Check(*log_, sectionlines::Find("[snow_model]", "method"), p_.method, methodPlace);
  };
  struct Parameter {
    double* target;
    const char* text;
    const char* field;  // "" for a value of no range
  };
  // The list order is the line order of the section; each value goes straight into p_.
  for (const Parameter& p : std::initializer_list<Parameter>{
           {&p_.transzone, "transzone for ", "transition zone of rain and snow"},
           {&p_.t0r, "T0R for ", ""},
           {&p_.t0, "T0 for ", ""},
           {&p_.cwh, "CWH for ", "CWH"},
           {&p_.crfr, "CRFR for ", "CRFR"},
           {&p_.c0, "C0 for ", "C0"},
           {&p_.c1, "C1 for ", "C1"},
           {&p_.c2, "C2 for ", "C2"},
           {&p_.z0, "z0 for ", ""},
           {&p_.rmfMin, "RMFMIN for ", "RMFMIN"},
           {&p_.rmfMax, "RMFMAX for ", "RMFMAX"},
           {&p_.albedoMin, "ALBsnow_min for ", "ALBsnow_min"},
           {&p_.albedoMax, "ALBsnow_max for ", "ALBsnow_max"}}) {
    // An empty field name marks a value without a range to check, which is read only: T0R, T0 and
    // z0.
    if (*p.field != '\0')
      ReadChecked(*p.target, p.text + h, p.field);
    else
      value(*p.target, p.text);
  }
  // The three storages share one statistic, whose line stands after the liquid storage's lines and
  // before those of the total storage; the entries of the solid and the total storage therefore
  // name none.
  read({{&rainFraction_, "Name of the rain-grid for ", "Writegrid of rain-grid for ", kRainfallStatistic,
         "Name of the rain statistics for "},
        {&snowFraction_, "Name of the snow grid for ", "Writegrid of the snow grid for ", kSnowfallStatistic,
         "Name of the snow statistics for "},
        {&daysSnow_, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ", kSnowDaysStatistic,
         "Name of the snowdays statistics for "},
        {&snowAge_, "Name of the snow age grid for ", "Writegrid of the snow age grid for ", kSnowAgeStatistic,
         "Name of the snow age statistics for "},
        {nullptr, nullptr, nullptr, kAlbedoStatistic, "name of the albedo statistics for "},
        {&outflow_, "Name of the snow outflow grid for ", "Writegrid of the snow outflow grid for ", kOutflowStatistic,
         "Name of the snow outflow statistics for "},
        {&meltOutflow_, "Name of the snow melt only outflow grid for ",
         "Writegrid of the snow melt only outflow grid for ", kMeltOutflowStatistic,
         "Name of the snow melt only outflow statistics for "},
        {&solid_, "Name of the snow storage grids for ", "Writegrid of the snow storage grids for ", kStorageStatistic,
         nullptr},
        {&liquid_, "Name of the liquid storage grids for ", "Writegrid of the liquid storage grids for ",
         kStorageStatistic, "Name of the total snow storage statistics for "},
        {&total_, "name of the total snow storage grid for ", "Writegrid of the total snow storage grid for ",
         kStorageStatistic, nullptr}});
  ReadChecked(p_.readGrid, "readgrid forr storage grids for " + h, "initial snow storages");
  {
    // Kept as text while the reader still stands at the flag, so that a later message can say
    // where it was set.
    const sectionlines::Place place = sectionlines::PlaceOf(control_);
    p_.readGridPlace = place.section + " initial snow storages " + place.shown + " (" + place.where + ")";
  }
  // the tracer storages of the snow start from their files with the snow storages
  readStartState_ = p_.readGrid;
  // Both ways out of this method call checkMethod, so the method is checked whichever lines it
  // reads.
  if (p_.method <= 4) {
    checkMethod();
    return;
  }

  // the line of the snow pack temperature grid is taken whole: its first word is the name; a section that
  // ends before it (the next header, or the end of the file) lacks all the lines of a method above 4
  const sectionlines::Place readGridPlace = sectionlines::PlaceOf(control_);
  // Taking the whole line lets a missing rest of the section be told from a short value before
  // anything else is read.
  std::string line;
  const bool lineRead = control_.ReadLine(line);
  const std::string first = FirstWord(line);
  // The size test refuses lines of fewer than two characters: "a" gives 2 and fails, "ab" gives 3
  // and passes. The test for an empty word must stand before front(), which needs at least one
  // character.
  if (!lineRead || line.size() + 1 < 3 || first.empty() || first.front() == '[')
    ThrowFatal(*log_, kLine42TooShort, "cannot read additional parameters for snow model methods 5 to 11 from ",
               methodPlace.where.substr(0, methodPlace.where.rfind(", line")), ": ", h, " method ", methodPlace.shown, " (", methodPlace.where,
               ") reads lines 44 to 65 of the section, as every method above 4 does (the snow pack temperature grid "
               "and the grids and statistics of the surface temperature, the input and mobile mass and the "
               "deposition, then maxDepositionSlope, maxDepositionFactor, minSlideSlope, slideMassFrac, LWINcorr, "
               "LWOUTcorr and the optional EnBalScaling); the section holds none of them after line 43, the "
               "readgrid flag (",
               readGridPlace.where, ")");
  // The line is cut to one character less than kMaxText before its first word is taken; anything
  // after that word is dropped.
  snowTemperature_.fileName = FirstWord(line.substr(0, ControlFileReader::kMaxText - 1));
  value(snowTemperature_.writeCode, "Writegrid of the snow pack temperature grid for ");
  statistic(kSnowTemperatureStatistic, "Name of the snow pack temperature statistics for ");
  read({{&surfaceTemperature_, "Name of the snow surface temperature grid for ",
         "Writegrid of the snow surface temperature grid for ", kSurfaceTemperatureStatistic,
         "Name of the snow surface temperature statistics for "},
        {&inputMass_, "Name of the input mass grid for ", "Writegrid of the input mass grid for ",
         kInputMassStatistic, "Name of the input mass statistics for "},
        {&mobileMass_, "Name of the mobile mass grid for ", "Writegrid of the mobile mass grid for ",
         kMobileMassStatistic, "Name of the mobile mass statistics for "},
        {&deposition_, "Name of the deposition grid for ", "Writegrid of the deposition grid for ",
         kDepositionStatistic, "Name of the deposition statistics for "}});

  // each bound is checked as soon as its line is read
  for (auto [target, text, field] : {std::tuple{&p_.maxDepositionSlope, "maximum slope for deposition for ",
                                                "maxDepositionSlope"},
                                     std::tuple{&p_.maxDepositionFactor, "maximum deposition factor for ",
                                                "maxDepositionFactor"},
                                     std::tuple{&p_.minSlideSlope, "minimum slope for slides for ", "minSlideSlope"},
                                     std::tuple{&p_.slideMassFrac, "slide mass fraction for ", "slideMassFrac"},
                                     std::tuple{&p_.lwInCorrection, "incoming long wave radiation correction factor for ",
                                                "LWINcorr"},
                                     std::tuple{&p_.lwOutCorrection,
                                                "outgoing long wave radiation correction factor for ", "LWOUTcorr"}})
    ReadChecked(*target, text + h, field);
  // Scanned into a local, so that p_.enBalScaling keeps its default unless a value was read and
  // has passed its check.
  double scaling = 1.0;
  if (control_.Scan(scaling)) {
    CheckLine(control_, "EnBalScaling", scaling);
    p_.enBalScaling = scaling;
  } else {
    // left out it takes its default, but a value that runs on ("1,2") is no value left out
    RefuseMalformed(control_, "EnBalScaling for " + sectionHeader_);
    *log_ << "WARNING: \n------------- warning: -------------\n"
          << "Could not read the optional parameter EnBalScaling (double),\n"
          << "for snow melt methods with energy baöance that will be used for scaling the energy balance (i.e. "
             "affect melt rates)\n"
          << "Setting default values of 1.0" << DiagnosticsLog::kEndMarker;
  }
  // Whatever follows the scaling on its line is passed over, whether or not a value was found.
  control_.RestOfLine();
  checkMethod();
}

// Uses its own reader, so it does not depend on where control_ stands or whether it is still open.
// The values come in the fixed order below, and a missing section ends in an error.
void schneemodellklasse::ReadPermafrostSection() {
  const std::string header = "[permafrost]";
  ControlFileReader file;
  if (!file.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  if (!file.FindSection(header)) ControlFileError(header, "(EOF)");
  PermafrostGrids& g = permafrost_;
  ReadChecked(file, g.method, "Permafrost-Method for " + header, "method");
  ReadChecked(file, g.minSnowAgeRefreeze, "Min_Snow_Age_Refreeze for " + header, "Min_Snow_Age_Refreeze");
  ReadChecked(file, g.maxSweSnowFree, "Max_SWE_SnowFree for " + header, "Max_SWE_SnowFree");
  // The file name and code must be in the statistic's entry before MakeStatistic is called for it
  // at the end.
  StatisticFile& thaw = statistics_[kThawDepthStatistic];
  ReadTwoValues(file, thaw.fileName, thaw.code, "name of thaw depth statistics file " + header);
  ReadChecked(file, g.reducedKsat, "reduced k_sat (in m/s)" + header, "reduced k_sat");
  MakeStatistic(kThawDepthStatistic, "thaw_depth_in_m_");
}

// Looks only at the cells of the model's own rows and must pass before CopyResponseUnits, which
// relies on each member cell having a master.
void schneemodellklasse::CheckResponseUnits() {
  const double nodata = geometry_.nodata;
  // Without a unit list the count is 0, no unit can pass the range test, and the first member cell
  // ends the run.
  const int64_t units = hruList_ ? static_cast<int64_t>(hruList_->Count()) : 0;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      // A cell with a value in the master grid is a master and needs no check; nodata there marks
      // a member.
      if (!domain_.IsValid(r, c) || masterHru_[r][c] != nodata) continue;
      const double unit = hruGrid_[r][c];
      // a member cell copies its master every step: the unit must name one
      if (!(unit >= 1.0 && unit < static_cast<double>(units) + 1.0))
        ThrowFatal(*log_, kNoMasterCell, "hydrologic response unit ", unit, " at row=", r, " and col=", c,
                   " has no master cell (", name_, ")");
    }
  // Only the presence of ice counts: an own share of 0.3 is refused with a master share of 0 but
  // accepted with 0.1. Static glaciers are not checked.
  if (hasGlaciers_ && g_.Dynamic())
    RefuseUnitCellsWithoutTheirPart(
        *log_, *hruList_, hruGrid_, masterHru_, glacierGrid_, GlacierGridName(), domain_,
        [](double own, double master) { return own > 0.0 && master <= 0.0; },
        "the glacier part of a cell of dynamic glaciers keeps its own snow, firn and ice, which a master without "
        "glacier does not compute");
}

// Gives the name for the method in use, so that messages point at the grid the user supplied.
const char* schneemodellklasse::GlacierGridName() const {
  return g_.Dynamic() ? gridname::kGlacierizedCells : gridname::kStaticGlaciers;
}

// ------------------------------------------------------------------ end of the run

void schneemodellklasse::Release() {
  // The clean-up runs once; a second call goes straight to the base class, whose Release is called
  // each time.
  if (flowControl_ != 0 && !released_) {
    // The storage file is written while the grids and sub-basin table still exist. A negative flow
    // control releases everything but writes no file.
    if (state_ != 0 && flowControl_ > 0) WriteStorageFile(true);
    // All writers finish before the first one is destroyed, and before the grids and the sub-basin
    // table go.
    for (StatisticFile& s : statistics_)
      if (s.writer) s.writer->Finish();
    for (StatisticFile& s : statistics_) {
      s.writer.reset();
      s.records = {};
    }
    // The store's entries are released as well here, unlike in the destructor.
    FreeGrids(true);
    subbasins_ = ZoneTable{};
    storageFileName_.clear();
    // Set last, so that the destructor frees the grids itself if a step above throws.
    released_ = true;
  }
  modelobject::Release();
}
