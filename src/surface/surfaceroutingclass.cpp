// Set-up of the surface routing: its section, the sub-step bounds, its grids
// and statistics files, the links to the soil model's grids and the land use
// of every cell.
#include "surface/surfaceroutingclass.h"

#include <cmath>

#include "core/CoreGridNames.h"
#include "core/SectionLines.h"
#include "io/NumberText.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "surface/SurfaceGridNames.h"
#include "tables/LanduseParameterSeries.h"
#include "tables/LanduseTable.h"
#include "surface/SurfaceGridLinks.h"
#include "tables/MultilayerLanduseTable.h"
#include "unsatzone/UnsatzoneGridNames.h"

// Brings the surface routing from its control section to a state ready for the first time step.
// SetUp works in a fixed order, because later steps use what earlier ones left in members: section
// values before rounded bounds, land-use laws before the model's own grids, grids before the
// restart velocities. Everything reports failure by throwing, and the constructor then frees what
// was made so far. The setters at the end take tables and constants from other sub-models as plain
// pointers and ignore them unless flow control is above 0. RefreshDateValues belongs to the time
// steps and renews the land-use values that change with the date.
surfaceroutingclass::surfaceroutingclass(DiagnosticsLog& log, const std::string& section,
                                         const SubmodelSettings& settings, int32_t substeps)
    : teilmodellklasse(log, section, settings, substeps, true) {
  concentrationFactor_ = 1.0;
  // Done ahead of the flow-control test, so a model that is switched off has these links too. A
  // grid that is not found leaves its pointer as it was.
  if (store_ && mpiRegions_ == nullptr) {
    if (const int32_t p = FindGrid(gridname::kMpiRegions, false); p > 0) mpiRegions_ = (*store_)[p].data;
    if (const int32_t p = FindGrid(gridname::kMpiHelper, false); p > 0) mpiHelper_ = (*store_)[p].data;
  }
  if (flowControl_ == 0) return;
  *log_ << "file " << "surfrout" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
  // surface routing has no meaning on hydrologic response units
  if (SwitchOffOnResponseUnits()) return;
  try {
    SetUp();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the matrices have to
    // be freed here. The grid store is still in use at this point, so the entries are released as
    // well.
    ReleaseOwnGrids();
    throw;
  }
}

surfaceroutingclass::~surfaceroutingclass() {
  // a model the application never finished (a later model failed to set
  // up) still owns its matrices; the grid store may be gone already, so its
  // entries are left alone
  ReleaseOwnGrids(false);
}

void surfaceroutingclass::SetUp() {
  // Tested before anything is allocated or read; either of the two glacier grids is enough to stop
  // the run.
  if (FindGrid(gridname::kGlacierizedCells, false) > 0 || FindGrid(gridname::kGlacierCodes, false) > 0)
    ThrowFatal(*log_, kGlacierActive,
               "error: Surface routing module cannot be used when glacier model is active. Remove grids for glacier "
               "codes and glaciated cell fractions from the grid list");
  domain_ = ModelDomain(firstRow_, lastRow_, geometry_.ncols, rowExtents_, zoneGrid_, geometry_.nodata);
  // The halo adds one row on either side of the model's own band, cut off at the edge of the grid:
  // a band of rows 1 to 50 in a grid of 100 rows gets halo rows 1 to 51.
  firstHaloRow_ = firstRow_ >= 2 ? firstRow_ - 1 : firstRow_;
  lastHaloRow_ = lastRow_ < geometry_.nrows ? lastRow_ + 1 : lastRow_;

  elevation_ = (*store_)[GridStore::kElevation].data;
  landuseLayerCount_ = multilayer_ ? multilayer_->LayerCount() : 1;
  LinkSurfaceGrids(*this, landuseLayerCount_, landuseGrids_, vegetationCoverageGrids_, soilTypes_, siltingUpStorage_);

  ReadSection();
  // Must follow ReadSection and precede the copies below, so that the velocity laws work with the
  // rounded bounds and not with those of the control file.
  RoundSubstepBounds();
  // The laws get copies of the section's values; a member changed after this point does not reach
  // them.
  surface::VelocitySettings& v = velocitySettings_;
  v.method = flowPathMethod_;
  v.cellSize = geometry_.cellSize;
  v.maxSubTimeStep = maxSubTimeStep_;
  v.minSubTimeStep = minSubTimeStep_;
  v.tolerance = maxIterErrorVelocity_;
  v.maxIterations = maxIterStepsVelocity_;
  v.concentrationFactor = concentrationFactor_;
  v.roughness = {minCropRoughnessDepth_, maxIterErrorDrag_, maxIterStepsDrag_};
  // RegisterOwnGrids fills the Strickler grid from the cell entries and laws made here, so the two
  // calls cannot change places.
  PrepareLanduse();
  RegisterOwnGrids();
  // Has to run before explicit_.Prepare below, which is handed the start velocities.
  if (readStartState_ == 1) ReadVelocityState();
  MakeStatistics();

  directFlow_ = InputGrid(gridname::kDirectflow, Need::kRequired, Access::kReadWrite);
  interFlow_ = InputGrid(gridname::kInterflow);
  riverPositions_[0] = RequireGrid(gridname::kRiverDepth);
  riverPositions_[1] = RequireGrid(gridname::kRiverWidth);
  riverDepth_ = (*store_)[riverPositions_[0]].data;
  riverWidth_ = (*store_)[riverPositions_[1]].data;
  riverLinks_ = (*store_)[RequireGrid(gridname::kRiverLinks)].data;
  // Flow times are optional: without the grid flowTimes_ stays null and the file name empty.
  if (const int32_t p = FindGrid(gridname::kFlowTimes, false); p > 0) {
    flowTimes_ = (*store_)[p].data;
    flowTimesFile_ = (*store_)[p].fileName;
  }
  // With relative cell areas both size grids become mandatory; without them the pointers stay null
  // and CellSizeX and CellSizeY fall back on the uniform cell size.
  if (relCellArea_) {
    cellSizeX_ = (*store_)[RequireGrid(gridname::kCellSizeX)].data;
    cellSizeY_ = (*store_)[RequireGrid(gridname::kCellSizeY)].data;
  }
  subbasinCount_ = zones_->zoneCount;
  // Rows and columns count from 1, so the flat arrays carry an unused row 0 and column 0. The
  // index is r * (ncols + 1) + c: with 3 columns, cell (2, 1) sits at 2 * 4 + 1 = 9.
  const size_t cells = static_cast<size_t>(geometry_.nrows + 1) * static_cast<size_t>(geometry_.ncols + 1);
  if (flowPathMethod_ <= 5) {
    explicit_.Prepare(domain_, geometry_.nrows, velocitySettings_, startVelocities_);
    if (startVelocities_) free_matrix_3d(startVelocities_, 1, geometry_.nrows);
    // Cleared so that ReleaseOwnGrids does not free the same matrix a second time.
    startVelocities_ = nullptr;
  }
  if (flowPathMethod_ == 6) {
    // Faces run north, east, south, west. The bit numbers below and the conductances in HeadCell
    // rely on this order.
    static constexpr int32_t kFaceRow[4] = {-1, 0, 1, 0}, kFaceColumn[4] = {0, 1, 0, -1};
    headFlags_.assign(cells, 0);
    for (int32_t r = firstRow_; r <= lastRow_; ++r)
      for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
        // Land is tested first: a cell with nodata in one river grid counts as land whatever the
        // other grid holds. A cell that is neither land nor river starts with 0.
        uint16_t f = IsLand(r, c) ? kHeadLand : IsRiver(r, c) ? kHeadRiver : 0;
        for (int32_t k = 0; k < 4; ++k) {
          const int32_t rr = r + kFaceRow[k], cc = c + kFaceColumn[k];
          if (!InGrid(rr, cc)) continue;
          // Face k sets bit 2 + k for a neighbour inside the grid and bit 6 + k if that neighbour
          // is a river cell. A land cell in corner (1, 1) with a river to the east and a plain
          // cell to the south gets 1 + 8 + 128 + 16 = 153.
          f |= static_cast<uint16_t>(1u << (2 + k));
          if (IsRiver(rr, cc)) f |= static_cast<uint16_t>(1u << (6 + k));
        }
        headFlags_[static_cast<size_t>(r) * (geometry_.ncols + 1) + c] = f;
      }
    headCells_.assign(cells, HeadCell{});
  }
  // RegisterOwnGrids passes both names on with the stacks, so they may be cleared only after it.
  velocityStackFile_.clear();
  fluxStackFile_.clear();
  // Set last, so a set-up that throws on the way never reaches it.
  state_ = 1;
}

// The values are read one after another from control_, so the order of the calls is the order of
// the section. A new value has to be inserted at the place where it stands in the control file.
void surfaceroutingclass::ReadSection() {
  const std::string& s = sectionHeader_;
  ReadChecked(flowPathMethod_, "method for flowpath-calculation " + s, "flow paths");
  const char* texts[4] = {"name of the statistics for direct runoff from surface routing (QDSR) ",
                          "name of the statistics for interflow from surface routing (QISR) ",
                          "name of the statistics for baseflow from surface routing (QBSR) ",
                          "name of the statistics for total runoff from surface routing (QGSR) "};
  for (int32_t i = 0; i < 4; ++i)
    ReadTwoValues(statistics_[i].fileName, statistics_[i].code, texts[i] + s);
  ReadValue(velocityStackFile_, "name of the surface-routing-velocity-stack, " + s);
  ReadValue(velocityWriteCode_, "Writegrid for surface-routing-velocity-stack, " + s);
  ReadValue(fluxStackFile_, "name of the surface-routing-fluxes-stack, " + s);
  ReadValue(fluxWriteCode_, "Writegrid for surface-routing-fluxes-stack, " + s);
  // a tolerance of 0 iterates to the limit; no drag iteration keeps the drag's start values, but a velocity
  // without one iteration would have no depth
  ReadChecked(maxIterErrorDrag_, "maximum iteration error for A_NL [m] in " + s, "maximum iteration error of the drag");
  ReadChecked(maxIterStepsDrag_, "maximum iteration steps for A_NL in " + s, "iteration steps of the drag");
  ReadChecked(maxIterErrorVelocity_, "maximum iteration error [m/s] for velocity in " + s,
              "maximum iteration error of the velocity");
  ReadChecked(maxIterStepsVelocity_, "maximum iteration steps for velocity in " + s, "iteration steps of the velocity");
  ReadValue(minSubTimeStep_, "minimum sub time step [s] in " + s);
  // Taken directly after the read, while control_ still stands at this value; RoundSubstepBounds
  // quotes the place in its messages.
  minSubTimeStepPlace_ = sectionlines::PlaceOf(control_);
  ReadValue(maxSubTimeStep_, "maximum sub time step [s] in " + s);
  maxSubTimeStepPlace_ = sectionlines::PlaceOf(control_);
  ReadChecked(minCropRoughnessDepth_, "minimum flow depth to take into account the roughness of the crops [m] in " + s,
              "smallest depth with crop roughness");
  ReadChecked(concentrationFactor_, "Concentration factor [1/1] in " + s, "concentration factor");
  ReadChecked(readStartState_, "read control parameter for storage grids for " + s, "start state");
  // the surface-storage statistics is optional
  StatisticsFile& storage = statistics_[4];
  // The code is scanned only if the name was read. If either is missing, both are reset below, so
  // a name without its code does not survive.
  if (control_.Scan(storage.fileName) && control_.Scan(storage.code)) {
    control_.RestOfLine();
  } else {
    RefuseMalformed(control_, "statistics code of the surface storage in " + s);
    storage.fileName.clear();
    storage.code = 0;
  }
  control_.Close();
}

void surfaceroutingclass::RoundSubstepBounds() {
  // Length of one soil sub-step in seconds, from a time interval in minutes: 60 minutes in 4
  // sub-steps give 60 / 4 * 60 = 900 s. The lower limit of 1 keeps a count of 0 from dividing.
  const double t = timeInterval_ / std::max(substeps_, 1) * 60.0;
  // a bound of 0, or one beyond the sub-step, becomes the sub-step itself
  const auto divisor = [t](double bound) {
    // Written as a negation so that a bound that is not a number also ends up as the whole
    // sub-step.
    if (!(bound > 0.0) || bound >= t) return t;
    const double n = std::trunc(t / bound);
    return n > 0.0 ? t / n : t;
  };
  const sectionlines::Place& shortest = minSubTimeStepPlace_;
  const sectionlines::Place& longest = maxSubTimeStepPlace_;
  const double maximum = divisor(maxSubTimeStep_);
  // A longest step of 0 or below is accepted with a warning, while a mere rounding is logged as
  // information.
  if (!(maxSubTimeStep_ > 0.0)) {
    *log_ << "WARNING: control file " << longest.where << ": " << longest.section << " longest sub-step is "
          << longest.shown << ", not above 0; the run goes on with it: the longest sub-step is the soil sub-step, "
          << maximum << " s" << DiagnosticsLog::kEndMarker;
  } else if (maximum != maxSubTimeStep_) {
    *log_ << "INFO: longest allowed subtimestep changed from " << maxSubTimeStep_ << " to " << maximum
          << ". Must be integer fraction of time step in seconds." << DiagnosticsLog::kEndMarker;
  }
  // Rounding can change how the two bounds compare, so they are checked against each other
  // afterwards. In a sub-step of 900 s, a shortest of 400 becomes 450 while a longest of 300 stays
  // 300, and the pair is refused.
  const double minimum = divisor(minSubTimeStep_);
  if (minimum != minSubTimeStep_) {
    *log_ << "WARNING: shortest allowed subtimestep changed from " << minSubTimeStep_ << " to " << minimum
          << ". Must be integer fraction of time step in seconds (control file " << shortest.where << ", "
          << shortest.section << " shortest sub-step)"
          << (minSubTimeStep_ > 0.0 ? "" : "; the run goes on with it: each soil sub-step is one internal step")
          << DiagnosticsLog::kEndMarker;
  }
  // the internal step runs between the bounds as rounded: a shortest step above the longest asks for two
  // things at once (a shortest of 0 or below is the whole sub-step, which the internal step then takes)
  if (minSubTimeStep_ > 0.0 && minimum > maximum)
    ThrowFatal(*log_, errc::kValueMissing, "error in control file ", shortest.where, ": ", shortest.section,
               " shortest sub-step is ", shortest.shown,
               minimum != minSubTimeStep_ ? " (" + numtext::ExactText(minimum) + " s as a whole fraction of the " +
                                                numtext::ExactText(t) + " s sub-step)"
                                          : std::string(),
               "; it must be at most the longest sub-step, ", longest.shown,
               maximum != maxSubTimeStep_ ? " (" + numtext::ExactText(maximum) + " s)" : std::string(), " (",
               longest.where, ")");
  // Stored only now, because the messages above quote the bounds as they were read next to the
  // rounded ones.
  maxSubTimeStep_ = maximum;
  minSubTimeStep_ = minimum;
}

// StartValue gives 0 outside the model's own band, so halo rows start at 0 and not at activeValue
// or otherValue.
Matrix surfaceroutingclass::NewGrid(double activeValue, double otherValue, bool halo) {
  return ownGrids_.NewMatrix(halo ? firstHaloRow_ : firstRow_, halo ? lastHaloRow_ : lastRow_,
                             [&](int32_t r, int32_t c) { return StartValue(r, c, activeValue, otherValue); });
}

// The sign of the result carries the ownership: a grid found at position 12 returns -12, a new one
// its positive position. A linked grid keeps its owner's values and rows; the start values and the
// halo apply to a new grid alone.
int32_t surfaceroutingclass::LinkOrRegister(const std::string& name, Matrix& grid, double activeValue,
                                            double otherValue, bool halo) {
  if (const int32_t p = FindGrid(name, false); p > 0) {
    grid = (*store_)[p].data;
    return -p;
  }
  grid = NewGrid(activeValue, otherValue, halo);
  return ownGrids_.Register({name, "", 0, halo ? firstHaloRow_ : firstRow_, halo ? lastHaloRow_ : lastRow_}, grid);
}

void surfaceroutingclass::RegisterOwnGrids() {
  const double nodata = geometry_.nodata;
  const int32_t ncols = geometry_.ncols;
  // the head method's kernel reads the stacks: it holds them; the explicit methods' stacks are made
  // from their compact arrays when something reads them
  const bool held = flowPathMethod_ == 6;
  // Makes one stack with its companion grid and registers both under one store entry. For the
  // explicit methods the stack pointer stays null, which is how StackLevel knows to ask the stack
  // source instead.
  const auto makeStack = [&](GridSlot slot, Matrix3D& stack, Matrix& grid, bool halo, int32_t filledLevels,
                             const ModuleGrids::Entry& entry) {
    const auto start = [&](int32_t r, int32_t c) { return StartValue(r, c, 0.0, nodata); };
    if (held) stack = ownGrids_.NewStack(entry.firstRow, entry.lastRow, kStackLevels - 1, filledLevels, start);
    grid = NewGrid(0.0, nodata, halo);
    positions_[slot] = ownGrids_.Register(entry, grid, stack, kStackLevels - 1);
    if (held) return;
    // Indexed by slot, so the order must match kVelocity, kFluxes and kWeights, the first three
    // values of GridSlot.
    static constexpr surface::ExplicitRouting::Stack kStacks[] = {
        surface::ExplicitRouting::Stack::kVelocity, surface::ExplicitRouting::Stack::kFluxes,
        surface::ExplicitRouting::Stack::kWeights};
    const surface::ExplicitStackSource::Shape shape{entry.firstRow, entry.lastRow, firstRow_, lastRow_, filledLevels,
                                                    nodata};
    // The model owns the source and the store entry gets a plain pointer to it, so the source must
    // live as long as the entry is read.
    stackSources_[slot] =
        std::make_unique<surface::ExplicitStackSource>(explicit_, kStacks[slot], domain_, shape, geometry_.nrows);
    (*store_)[positions_[slot]].stackSource = stackSources_[slot].get();
  };
  makeStack(kVelocity, velocityStack_, velocityGrid_, true, kStackLevels,
            {"SurfaceRoutingVelocity", velocityStackFile_, velocityWriteCode_, firstHaloRow_, lastHaloRow_});
  makeStack(kFluxes, fluxStack_, fluxGrid_, true, kStackLevels,
            {"SurfaceRoutingFluxes", fluxStackFile_, fluxWriteCode_, firstHaloRow_, lastHaloRow_});
  makeStack(kWeights, weightStack_, weightGrid_, false, 8,
            {gridname::kSurfaceRoutingWeights, "", 0, firstRow_, lastRow_});

  struct Plain {
    GridSlot slot;
    const char* name;
    Matrix* grid;
    double active, other;
  };
  // The last two columns are the start values on valid and on invalid cells of the band. The heads
  // mark invalid cells with nodata, whereas roughness and Strickler coefficient use 0 there.
  const Plain plain[] = {{kHead, "SurfaceRoutingHead", &head_, 0.0, nodata},
                         {kHeadOld, "SurfaceRoutingHeadOld", &headOld_, 0.0, nodata},
                         {kRoughX, "SurfaceRoutingRoughnessX", &roughnessX_, 10.0, 0.0},
                         {kRoughY, "SurfaceRoutingRoughnessY", &roughnessY_, 10.0, 0.0},
                         {kManning, "SurfaceRoutingManningCoeff", &manningCoeff_, 0.0, 0.0}};
  for (const Plain& g : plain) {
    *g.grid = NewGrid(g.active, g.other, true);
    positions_[g.slot] = ownGrids_.Register({g.name, "", 0, firstHaloRow_, lastHaloRow_}, *g.grid);
  }
  // the Strickler coefficient of each cell's upper land use
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c)
      if (domain_.IsValid(r, c))
        manningCoeff_[r][c] = landuseLaws_[static_cast<size_t>(
                                               cellLanduse_[static_cast<size_t>(r) * (ncols + 1) + c])]
                                  .kst;

  positions_[kCurvature] = LinkOrRegister("Plancurvature", planCurvature_, 0.0, nodata, true);
  // A positive position means the grid is the model's own and still holds its start values; a
  // linked curvature is left as its owner filled it.
  if (positions_[kCurvature] > 0) ComputePlanCurvature();
  positions_[kQIn] = LinkOrRegister("SurfaceRoutingQIn", qIn_, 0.0, nodata, false);
  positions_[kQOut] = LinkOrRegister("SurfaceRoutingQOut", qOut_, 0.0, nodata, false);
  // The 0.9 is a default for valid cells and gives way to a grid already registered under this
  // name.
  positions_[kCritical] = LinkOrRegister("CriticalShearStress", criticalShearStress_, 0.9, nodata, false);
}

// Titles, decimals and statistics_ run in parallel: direct runoff, interflow, baseflow, total
// runoff, surface storage. ReadSection fills names and codes in the same order, so a change to one
// list has to be made in all of them.
void surfaceroutingclass::MakeStatistics() {
  const char* titles[kStatisticsCount] = {"Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing",
                                          "Baseflow_Surface_Routing", "Total_Runoff_Surface_Routing",
                                          "Surface_Storage_in_SurfaceRouting_Module"};
  const int32_t decimals[kStatisticsCount] = {5, 5, 5, 6, 6};
  const int32_t n = zones_->zoneCount;
  for (int32_t i = 0; i < kStatisticsCount; ++i) {
    StatisticsFile& f = statistics_[i];
    // Must come before the header, which goes out through the file's writer.
    f.Open(StatisticsContext(), zones_->records.data(), n, f.code, decimals[i], f.fileName);
    if (statisticsTable_) f.writer->WriteHeader(titles[i], name_, *statisticsTable_, StatisticsTable::kUsable);
  }
}

void surfaceroutingclass::PrepareLanduse() {
  const int32_t ncols = geometry_.ncols;
  const int32_t types = landuse_ ? landuse_->Count() : 0;
  // Entry 0 keeps the default law and table entries follow from 1. Without a land-use table there
  // is just entry 0, and every cell falls back on it.
  landuseLaws_.assign(static_cast<size_t>(types) + 1, surface::RoughnessParameters{});
  for (int32_t t = 1; t <= types; ++t) {
    const LanduseTableEntry& e = (*landuse_)[t];
    surface::RoughnessParameters& p = landuseLaws_[static_cast<size_t>(t)];
    p.cultivation = e.GetCultivation();
    p.kst = e.GetStricklerCoefficient();
    e.GetRoughCoeff1(p.rough1[0], p.rough1[1], p.rough1[2]);
    e.GetRoughCoeff2(p.rough2[0], p.rough2[1], p.rough2[2]);
    p.cropDistX = e.GetCropDistX();
    p.cropDistY = e.GetCropDistY();
    p.dragCoefficient = e.GetDragCoefficient();
  }
  // a cell without any land-use code flows by the table's default Strickler law
  cellLanduse_.assign(static_cast<size_t>(geometry_.nrows + 1) * static_cast<size_t>(ncols + 1), 0);
  cellDateValue_.assign(cellLanduse_.size(), 0.0);
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c)) continue;
      int32_t entry = 0;
      // Searches from the highest layer down and stops at the first code that is a valid entry
      // number. With -9999, 4 and 2 in layers 3, 2 and 1 and a table of at least 4 types, the cell
      // gets entry 4.
      for (int32_t layer = landuseLayerCount_; layer >= 1 && entry == 0; --layer) {
        const double v = landuseGrids_[static_cast<size_t>(layer)][r][c];
        const int32_t code = static_cast<int32_t>(v);
        if (code != -9999 && code >= 1 && code <= types) entry = code;
      }
      cellLanduse_[static_cast<size_t>(r) * (ncols + 1) + c] = entry;
      // a roughness of 0 holds every drop on its cell, and the rill law
      // divides by it; the one-line table format leaves the key at 0
      if (entry > 0 && flowPathMethod_ != 5 && !(landuseLaws_[static_cast<size_t>(entry)].kst > 0.0)) {
        const LanduseTableEntry& e = (*landuse_)[entry];
        ThrowFatal(*log_, kBadLanduse, "landuse type ", e.GetCode(), " (", e.GetName(), "): key \"SR_K_ST\": ",
                   landuseLaws_[static_cast<size_t>(entry)].kst, " is not above 0, but the surface routing (",
                   section::kSurfaceRouting, ", flow-path method ", flowPathMethod_,
                   ") takes the roughness of its cells from it and no water would leave them; a type in the "
                   "one-line format has no SR_K_ST: write it as a block");
      }
    }
  // Marks that no date has been worked out yet; RefreshDateValues compares the step's key with
  // this one.
  dateValuesKey_ = -1;
}

// Works once per date: further calls with the same key return at once, as do methods 5 and 6. The
// cells are first computed without a log; if one fails, it is computed again with the log so that
// the message is written once.
void surfaceroutingclass::RefreshDateValues(const StepDate& date) {
  if (date.Key() == dateValuesKey_ || flowPathMethod_ == 5 || flowPathMethod_ == 6) return;
  dateValuesKey_ = date.Key();
  const int32_t ncols = geometry_.ncols;
  FirstFailure failure;
  // Anything other than cultivation 1 is taken as stem diameter, so callers must let through just
  // 1 and 2, as the cell loop does.
  const auto value = [&](DiagnosticsLog* log, int32_t r, int32_t c, int32_t entry) {
    const LanduseParameterSeries series((*landuse_)[entry]);
    const int32_t cultivation = landuseLaws_[static_cast<size_t>(entry)].cultivation;
    if (cultivation == 1)
      return series.GetResidueCoverage(log, date, landuseLayerCount_, elevation_[r][c], r,
                                       c);
    return series.GetStemDiameter(log, date, landuseLayerCount_, elevation_[r][c], r, c);
  };
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    const size_t i = static_cast<size_t>(r) * (ncols + 1) + c;
    const int32_t entry = cellLanduse_[i];
    // Entry 0 is given 3, which the next test skips. This keeps cells without land use away from
    // the table, which may be absent.
    const int32_t cultivation = entry == 0 ? 3 : landuseLaws_[static_cast<size_t>(entry)].cultivation;
    if (cultivation != 1 && cultivation != 2) return;
    // The exception is caught inside the cell's own work and kept as row, column and code, because
    // it must not escape from a loop that may run on several threads.
    try {
      cellDateValue_[i] = value(nullptr, r, c, entry);
    } catch (const ModelError& e) {
      failure.Record(r, c, e.code());
    }
  });
  if (failure.Failed()) {
    // again on this thread, now writing the entry of the failure
    const int32_t r = failure.Row(), c = failure.Column();
    // Expected to throw by itself after writing its message; should it return, the recorded code
    // is thrown below.
    value(log_, r, c, cellLanduse_[static_cast<size_t>(r) * (ncols + 1) + c]);
    throw ModelError(failure.Code());
  }
}

// Can be called repeatedly: pointers and positions are reset, so a later call, such as the
// destructor's, finds nothing left to free. With releaseEntries false the matrices go but the grid
// store is not touched.
void surfaceroutingclass::ReleaseOwnGrids(bool releaseEntries) {
  // linked grids stay with their owners
  ownGrids_.Release(releaseEntries);
  for (int32_t& p : positions_) p = 0;
  for (Matrix3D* s : {&velocityStack_, &fluxStack_, &weightStack_}) *s = nullptr;
  // Not held by ownGrids_, so it needs its own release when set-up stopped before explicit_ took
  // it.
  if (startVelocities_) free_matrix_3d(startVelocities_, 1, geometry_.nrows);
  startVelocities_ = nullptr;
  for (Matrix* m : {&velocityGrid_, &fluxGrid_, &weightGrid_, &head_, &headOld_, &roughnessX_, &roughnessY_,
                    &manningCoeff_, &planCurvature_, &qIn_, &qOut_, &criticalShearStress_})
    *m = nullptr;
}

void surfaceroutingclass::SetDumpOptions(const DumpOptions& options) { dump_ = options; }

// Compares with the zone count that SetUp stored, so the model must be set up first. More
// sub-basins than zones are accepted, fewer are fatal: for 10 zones a table of 12 passes and one
// of 8 does not. A null table skips the check and removes the link.
void surfaceroutingclass::SetBaseflowInput(TracerSubbasinTable* table) {
  if (flowControl_ <= 0) return;
  // the baseflow and the recession constants come per sub-basin of the soil
  // model and are read for every zone of the zone grid
  if (table != nullptr && table->SubbasinCount() < subbasinCount_)
    ThrowFatal(*log_, kSubbasinsDiffer, "the baseflow handed to the surface routing (", section::kSurfaceRouting,
               ") holds ", table->SubbasinCount(), " sub-basins of ", gridname::kSoilModelZones, " (",
               section::kSoil, "), but the surface routing counts ", subbasinCount_,
               " zones of the zone grid: ", gridname::kSoilModelZones,
               " needs as many sub-basins as the zone grid has zones (best the same file)");
  QBb_ = table;
}

void surfaceroutingclass::SetInterflowInput(TracerSubbasinTable* table) {
  if (flowControl_ > 0) externalQI_ = table;
}

void surfaceroutingclass::SetDirectRunoffInput(TracerSubbasinTable* table) {
  if (flowControl_ > 0) externalQD_ = table;
}

// Keeps the caller's pointer and copies no values, so the array has to stay alive as long as the
// model uses it.
void surfaceroutingclass::SetDirectRunoffRecession(double* constants) {
  if (flowControl_ > 0) kelsqd_ = constants;
}

void surfaceroutingclass::SetInterflowRecession(double* constants) {
  if (flowControl_ > 0) kelsqi_ = constants;
}
