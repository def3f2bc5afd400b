// Set-up of the groundwater model: its section, the optional pond flag, the
// files of every layer, "[groundwater_tuning]", the linked input grids, the
// initial heads, the grids it registers and the check of the lake settings.
#include "groundwater/gwflowclass.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/CoreGridNames.h"
#include "core/SectionLines.h"
#include "core/StoredSpans.h"
#include "core/TextUtilities.h"
#include "groundwater/AquiferFaces.h"
#include "groundwater/GroundwaterGridNames.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "surface/SurfaceGridNames.h"
#include "tables/SoilTable.h"
#include "unsatzone/UnsatzoneGridNames.h"

namespace {

constexpr const char* kLakeRule = "\n\n=======================================\n";

// "name.asc" -> "name_old.asc"; the last "." of the whole text counts, also
// one inside a directory name; without any "." "_old" is appended.
std::string OldHeadName(const std::string& name) {
  // "heads.v2.grd" becomes "heads.v2_old.grd": the suffix goes before the last dot, so the ending
  // that tells the file type is kept.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "_old";
  return name.substr(0, dot) + "_old" + name.substr(dot);
}

std::string Layered(const char* prefix, int32_t layer) { return prefix + std::to_string(layer); }

}  // namespace

gwflowclass::gwflowclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings,
                         int32_t substeps)
    : teilmodellklasse(log, section, settings, substeps) {
  // With flow control 0 nothing is set up, and SetTotalRunoff and SetRiverExchange later ignore
  // what they are given.
  if (flowControl_ == 0) return;
  // groundwater flow does not run in spin-up mode
  if (SwitchOffOnResponseUnits()) return;
  // The destructor does not run for an object whose constructor throws, so the grids made so far
  // must be released here. Unlike the destructor, this path also asks for their store entries to
  // be released.
  try {
    SetUp();
  } catch (...) {
    FreeOwnGrids(true);
    throw;
  }
}

gwflowclass::~gwflowclass() {
  FreeTracerGrids(false);
  FreeOwnGrids(false);
}

// The order of the steps matters. The section, the pond flag and the layer files are read from one
// advancing position in the control file. The grids must be linked before they are checked, the
// soil column's thickness must be set before the head bounds and the transmissivities use it, and
// the heads must exist before the work grids copy them.
void gwflowclass::SetUp() {
  if (mpiRegions_ == nullptr)
    if (const int32_t p = FindGrid(gridname::kMpiRegions, true); p > 0) mpiRegions_ = (*store_)[p].data;
  if (mpiHelper_ == nullptr)
    if (const int32_t p = FindGrid(gridname::kMpiHelper, true); p > 0) mpiHelper_ = (*store_)[p].data;
  *log_ << "file " << "gwflow" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;

  SetUpCellStates();
  ReadSection();
  CheckControlPoint();
  ReadUsePondFlag();
  // a count below 1 gives a model without layers: nothing per layer is made or read
  layerCount_ = std::max(layerCount_, 0);
  // Layers count from 1, so each per-layer vector has one slot more than there are layers, and
  // slot 0 stays null, empty or 0. Without layers the vectors still exist, and the loops over 1 to
  // layerCount_ do nothing.
  const size_t n = static_cast<size_t>(layerCount_) + 1;
  for (auto* v : {&boundaryFixedHead_, &boundaryFixedFlux_, &head_, &headOld_, &headStart_, &headOldOld_, &balance_,
                  &aquiferThickness_, &conductivityX_, &conductivityY_, &transmissivityX_, &transmissivityY_, &flowX_,
                  &flowY_, &storageCoefficient_, &leakage_, &aquiferUpperLimit_, &kolmation_, &appliedFlux_})
    v->assign(n, nullptr);
  for (auto* v : {&flowXFileName_, &flowYFileName_, &balanceFileName_, &headFileName_, &headOldFileName_})
    v->assign(n, std::string());
  for (auto* v : {&flowXWriteCode_, &flowYWriteCode_, &headWriteCode_, &balanceWriteCode_, &transmissivityXPosition_,
                  &transmissivityYPosition_, &flowXPosition_, &flowYPosition_, &leakagePosition_,
                  &aquiferUpperLimitPosition_, &headPosition_, &headOldPosition_, &headStartPosition_,
                  &headOldOldPosition_, &balancePosition_})
    v->assign(n, 0);
  // Must follow the sizing above, because it writes straight into the slots of the file names and
  // write codes.
  ReadLayerFiles();
  // The model's own section ends here; ReadTuning opens the file again to look for a different
  // section.
  control_.Close();
  ReadTuning();
  LinkGrids();
  CheckStorageCoefficients();
  // Overwrites layer 1's thickness, so it must come before SetHeadBounds, which sums the
  // thicknesses, and RegisterWorkGrids, which derives transmissivities and upper limits from them.
  SetSoilColumnThickness();
  SetHeadBounds();

  ownGrids_.Restart("no free grid (gridmaxanzahl must be larger than " + std::to_string(GridStore::kFull) + ")!\n");
  RegisterHeads();
  RegisterWorkGrids();
  cellSizeX_ = cellSizeY_ = geometry_.cellSize;

  domain_ = ModelDomain(firstRow_, lastRow_, geometry_.ncols, rowExtents_, zoneGrid_, geometry_.nodata);
  sweep_.Resize(firstRow_, lastRow_, geometry_.ncols);
  // An instance whose band is empty has lastRow_ below firstRow_; the lower bound of 0 keeps a
  // negative count from turning into a huge size.
  rowChange_.assign(static_cast<size_t>(std::max(lastRow_ - firstRow_ + 1, 0)), 0.0);
  // One record per band row and column for each layer. The extra column lets column numbers from 1
  // be used as offsets without a shift.
  boundaryInflow_.assign(static_cast<size_t>(layerCount_) + 1,
                         std::vector<BoundaryInflow>(static_cast<size_t>(std::max(lastRow_ - firstRow_ + 1, 0)) *
                                                     static_cast<size_t>(geometry_.ncols + 1)));
  boundaryRows_.assign(static_cast<size_t>(layerCount_) + 1,
                       std::vector<uint8_t>(static_cast<size_t>(std::max(lastRow_ - firstRow_ + 1, 0)), 0));
  fixedHeadRows_.assign(static_cast<size_t>(std::max(lastRow_ - firstRow_ + 1, 0)), 0);

  if (ControlPointActive())
    SetUpControlPoint();
  else if (controlRow_ >= 1)
    // one instance computes every cell: the point lies outside the catchment, and its file would be missing unseen
    WarnControlPointOutside(controlPointLine_, controlRow_, controlColumn_,
                            "its file " + controlPointFileName_ + " is not written");
  state_ = 0;
  ReadLakeSettings("[lake_model]");
}

// Each read takes the next item of the section, so the calls must stay in the order of the control
// file; moving one would give its value to another setting.
void gwflowclass::ReadSection() {
  const std::string& s = sectionHeader_;
  // another method would solve nothing: the heads would never move
  ReadChecked(method_, "method in " + s, "method");
  ReadChecked(maxIter_, "maxiter in " + s, "maximum iterations");
  ReadChecked(maxErrorAllowed_, "maxerror_allowed in " + s, "maximum error");
  // the time weight of an implicit scheme; below 0.5 it is stable only for short steps
  ReadChecked(alpha_, "alpha in " + s, "alpha");
  // a fixed over-relaxation of 2 or more makes the point iteration diverge or never converge
  ReadChecked(sorParameter_, "sor-parameter in " + s, "SOR parameter");
  // An over-relaxation factor of 0 or less is no factor at all but selects the adaptive one.
  adaptiveSor_ = sorParameter_ <= 0.0 ? 1 : 0;
  ReadChecked(readStartState_, "grid read parameter in " + s, "heads");
  ReadChecked(layerCount_, "number of layers in " + s, "layers");
  // Taken before the two values are read, because reading moves the position past them. SetUp
  // quotes this line number when the point lies outside the catchment.
  controlPointLine_ = control_.LineOf(control_.NextItemPosition());
  ReadTwoValues(controlRow_, controlColumn_, "control_row/column for control point fluxes in " + s);
  ReadValue(controlPointFileName_, "name of the control point file  " + s);
  PrefixDirectory(outputDir_, controlPointFileName_);
}

// Row 0 means no control point, so "0 0" passes. A row of 1 or more needs a column of at least 1:
// in a grid of 50 rows and 80 columns "3 80" passes, while "3 0" and "51 1" end the run.
void gwflowclass::CheckControlPoint() const {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  if (controlRow_ < 0 || controlRow_ > nrows)
    ThrowFatal(*log_, kControlRowOutOfRange, "in modul ", name_, ":\n", "row index (", controlRow_,
               ") for output-cell must be between ", 1, " and ", nrows, " (Input as row col) or 0 0 ");
  if (controlColumn_ < 0 || controlColumn_ > ncols || (controlColumn_ == 0 && controlRow_ >= 1))
    ThrowFatal(*log_, kControlColumnOutOfRange, "in modul ", name_, ":\n", "column index (", controlColumn_,
               ") for output-cell must be between ", 1, " and ", ncols, " (Input as row col) ");
}

void gwflowclass::ReadUsePondFlag() {
  // the flag must be the first character of its line; any other line is
  // already the first layer's head-grid name
  const size_t position = control_.Position();
  const std::string_view line = control_.RestOfLine();
  // An empty rest of the file gives '\0', which matches neither flag and so counts as a flag that
  // is not present.
  const char flag = line.empty() ? '\0' : line.front();
  if (flag == '1') {
    usePondFlag_ = 1;
    const int32_t p = FindInput(gridname::kPondingStorage, Need::kOptional);
    // usePondFlag_ keeps what the user asked for, pondsUsed_ whether the grid was found as well. A
    // flag of 1 without the grid therefore leaves 1 and 0; SoilHead goes by the second,
    // ReadLakeSettings by the first.
    pondsUsed_ = p > 0 ? 1 : 0;
    *log_ << "INFO: in modul " << name_ << ": Use-Pond-Flag is " << 1;
    if (p > 0) {
      pondingStorage_ = (*store_)[p].data;
      pondingStoragePosition_ = p;
      *log_ << "\n POND-Grid was found --> PONDs will be used in GW-Model" << DiagnosticsLog::kEndMarker;
    } else {
      *log_ << "\n POND-Grid was not found --> no PONDs will be used in GW-Model" << DiagnosticsLog::kEndMarker;
    }
  } else if (flag == '0') {
    usePondFlag_ = pondsUsed_ = 0;
    *log_ << "INFO: in modul " << name_ << ": Use-Pond-Flag is " << 0 << "; --> no PONDs will be used in GW-Model"
          << DiagnosticsLog::kEndMarker;
  } else {
    // Hands the line back to ReadLayerFiles. Without this, layer 1 would lose the name of its head
    // grid and all later items would shift by one.
    control_.Seek(position);
    usePondFlag_ = pondsUsed_ = 0;
    *log_ << "INFO: in modul " << name_ << ": no POND-Grid will be used because Use-Pond-Flag is not present"
          << DiagnosticsLog::kEndMarker;
  }
}

void gwflowclass::ReadLayerFiles() {
  const std::string& s = sectionHeader_;
  // Each layer takes eight items in this fixed order, and the layers follow one another without a
  // separator, so a wrong layer count makes the reading stop short or run on into what follows.
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const size_t i = Index(l);
    ReadValue(headFileName_[i], "name of grid with hydraulic heads in " + s);
    // The old heads have no item of their own in the section; their file name is derived, so
    // "head1.grd" is paired with "head1_old.grd".
    headOldFileName_[i] = OldHeadName(headFileName_[i]);
    ReadValue(headWriteCode_[i], "Writegrid (hydraulic heads) in " + s);
    // This name and the code after it go to the gw_flow_x_ grid in RegisterWorkGrids, and the y
    // pair to gw_flow_y_. The transmissivity grids use their internal names as file names and a
    // write code of 0.
    ReadValue(flowXFileName_[i], "name of grid with x-transmissivities in " + s);
    ReadValue(flowXWriteCode_[i], "Writegrid x-transmissivities in " + s);
    ReadValue(flowYFileName_[i], "name of grid with y-transmissivities in " + s);
    ReadValue(flowYWriteCode_[i], "Writegrid y-transmissivities in " + s);
    ReadValue(balanceFileName_[i], "name of grid with balances in " + s);
    ReadValue(balanceWriteCode_[i], "Writegrid balances in " + s);
  }
}

void gwflowclass::ReadTuning() {
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  // The section is optional: without it frozenDepthScaling_ keeps the value it has.
  if (FindSection("[groundwater_tuning]", false)) {
    // lines up to an empty one, the end of the file or a last line without
    // a line end (which is not read)
    while (!control_.AtEnd()) {
      const int64_t lineNumber = control_.LineOf(control_.Position());
      std::string_view line = control_.RestOfLine();
      if (line.empty() || line.back() != '\n') break;
      line.remove_suffix(1);
      // Removes the carriage return of files with Windows line ends, so that a line holding
      // nothing else counts as empty and ends the section.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      // Lines with other settings are passed over without a message; they do not end the section.
      if (line.find("frozenDepthScaling") == std::string_view::npos) continue;
      const size_t equals = line.find('=');
      // The text after "=" gets a reader of its own that carries the file name and line number, so
      // messages can point to the real line. Without "=" the text is empty, Scan finds no value
      // and the warning below is given.
      ControlFileReader rest = ControlFileReader::OfLine(
          std::string(equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1)),
          controlFileName_, lineNumber);
      double value = 0.0;
      const bool read = rest.Scan(value);
      RefuseMalformed(rest, "frozenDepthScaling in [groundwater_tuning] for ");
      // a negative frozen depth would make the aquifer thicker where the soil freezes
      if (read)
        sectionlines::Check(*log_, sectionlines::Find("[groundwater_tuning]", "frozenDepthScaling"), value, rest,
                            "[groundwater_tuning]");
      if (equals == std::string_view::npos || !read) {
        *log_ << "WARNING: in [groundwater_tuning] the line \"" << std::string(line)
              << "\" gives no value after \"=\" and is ignored; frozenDepthScaling stays " << frozenDepthScaling_
              << DiagnosticsLog::kEndMarker;
        continue;
      }
      // Reached only with a value that was read and checked. If the setting occurs more than once,
      // the last valid line wins.
      frozenDepthScaling_ = value;
    }
  }
  control_.Close();
}

void gwflowclass::LinkGrids() {
  // Two ways to fetch a grid: link asks for it by name alone, while input below also declares how
  // this model accesses it. Both can store the grid's position for later use.
  const auto link = [&](const std::string& name, int32_t* position = nullptr) {
    const int32_t p = RequireGrid(name);
    if (position) *position = p;
    return (*store_)[p].data;
  };
  elevation_ = link(gridname::kElevationModel);
  // a grid of the soil model, with its store position where kept
  const auto input = [&](const std::string& name, Access access, int32_t* position = nullptr) {
    const int32_t p = FindInput(name, Need::kRequired, access);
    if (position) *position = p;
    return (*store_)[p].data;
  };
  groundwaterRecharge_ = input(gridname::kGroundwaterRecharge, Access::kRead);
  groundwaterDistance_ = input(gridname::kGroundwaterDistance, Access::kRead, &groundwaterDistancePosition_);
  soilTypes_ = link(gridname::kSoilTypes);
  // The only one of these soil model grids asked for with write access besides the top layer's
  // thickness.
  baseflow_ = input(gridname::kBaseflow, Access::kReadWrite, &baseflowPosition_);
  // Optional: the pointer is set only if the grid exists, so code that uses it must test it first.
  if (const int32_t p = FindInput(gridname::kDrainableGroundwater, Need::kOptional); p > 0)
    drainableGroundwater_ = (*store_)[p].data;
  if (relCellArea_) {
    cellSizeXGrid_ = link(gridname::kCellSizeX);
    cellSizeYGrid_ = link(gridname::kCellSizeY);
  }
  // The grid of glacierized cells takes precedence; the static glacier grid is used only where the
  // first is missing. With neither, RefreshGlacierStates returns at once.
  if (const int32_t p = FindGrid(gridname::kGlacierizedCells, true); p > 0)
    glacierFraction_ = (*store_)[p].data;
  else if (const int32_t q = FindGrid(gridname::kStaticGlaciers, true); q > 0)
    glacierFraction_ = (*store_)[q].data;
  // SetUpCellStates has already refreshed the glacier bits, but it ran before this link was made,
  // so they must be set again here.
  RefreshGlacierStates();

  for (int32_t l = 1; l <= layerCount_; ++l) {
    const size_t i = Index(l);
    // the top layer's thickness becomes the soil column's (SetSoilColumnThickness)
    aquiferThickness_[i] = l == 1 ? input(Layered(gridname::kAquiferThickness, l), Access::kReadWrite)
                                  : link(Layered(gridname::kAquiferThickness, l));
    conductivityX_[i] = link(Layered(gridname::kAquiferConductivityX, l));
    conductivityY_[i] = link(Layered(gridname::kAquiferConductivityY, l));
    storageCoefficient_[i] = link(Layered(gridname::kAquiferStorageCoefficient, l));
    boundaryFixedHead_[i] = link(Layered("gw_boundary_fix_h_", l));
    boundaryFixedFlux_[i] = link(Layered("gw_boundary_fix_q_", l));
  }
  // Stops one layer early: the value belongs to the boundary between layer l and the one below it,
  // and the last layer has none. Its slot stays null.
  for (int32_t l = 1; l < layerCount_; ++l) kolmation_[Index(l)] = link(Layered("gw_kolmation_", l));

  // The first source of thaw depth counts only if all three of its grids exist. Otherwise the
  // second is tried, which brings the frozen soil grid with it; with neither, both pointers stay
  // as they are and EffectiveThickness changes nothing.
  if (FindGrid(gridname::kPermafrostThawDepth, true) > 0 &&
      FindInput(gridname::kSnowFreeDays, Need::kOptional) > 0 &&
      FindGrid(gridname::kPermafrostThawCoefficient, true) > 0) {
    thawDepth_ = link(gridname::kPermafrostThawDepth, &thawDepthPosition_);
  } else if (FindInput(gridname::kThawDepthTMod, Need::kOptional) > 0) {
    thawDepth_ = input(gridname::kThawDepthTMod, Access::kRead, &thawDepthPosition_);
    frozenSoil_ = input(gridname::kFrozenSoilInGroundwater, Access::kRead, &frozenSoilPosition_);
  }
  // Linked only when the direct runoff grid of the same scheme is absent; otherwise SoilHead adds
  // no water from it.
  if (const int32_t p = FindGrid(gridname::kSurfaceStorageSiltingUp, true);
      p > 0 && FindInput(gridname::kDirectRunoffSiltingUp, Need::kOptional) == 0)
    surfaceStorageSiltingUp_ = (*store_)[p].data;
}

// Both solvers divide by the storage coefficient: a cell without one would
// turn its heads, and those of its neighbours, infinite. A conductivity below
// 0 would let water flow up the gradient.
void gwflowclass::CheckStorageCoefficients() const {
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const struct {
      Matrix grid;
      std::string name;
      bool zeroAllowed;
    } checked[] = {{storageCoefficient_[Index(l)], Layered(gridname::kAquiferStorageCoefficient, l), false},
                   {conductivityX_[Index(l)], Layered(gridname::kAquiferConductivityX, l), true},
                   {conductivityY_[Index(l)], Layered(gridname::kAquiferConductivityY, l), true}};
    for (const auto& g : checked)
      for (int32_t r = firstRow_; r <= lastRow_; ++r)
        for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
          const double v = g.grid[r][c];
          // Only computed cells are checked, so nodata elsewhere does no harm. A NaN fails both
          // comparisons and therefore ends the run like a negative value does.
          if (!Computed(r, c) || v > 0.0 || (g.zeroAllowed && v == 0.0)) continue;
          ThrowFatal(*log_, kStorageCoefficient, "in modul ", name_, ": ",
                     g.zeroAllowed ? "the conductivity " : "the storage coefficient ", g.name, " is ", v, " in row ",
                     r, ", column ", c, "; it must be ", g.zeroAllowed ? "0 or above" : "above 0",
                     " on every cell of the zone grid");
        }
  }
}

void gwflowclass::SetSoilColumnThickness() {
  if (layerCount_ < 1) return;
  const Matrix k = aquiferThickness_[1];
  const double nodata = Nodata();
  // Without a soil table the count is 0, so the first computed cell with a thickness and a soil
  // type ends the run below.
  const int32_t types = soil_ ? soil_->Count() : 0;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!Computed(r, c)) continue;
      // The negated form also catches NaN, which a plain "<= nodata" would let through. Such a
      // cell has no top aquifer and gets nodata as its thickness.
      if (!(k[r][c] > nodata) || !(soilTypes_[r][c] > nodata)) {
        k[r][c] = nodata;
        continue;
      }
      // The grid holds doubles; the cast drops any fraction, so 3.7 selects entry 3. The range
      // check must come before the table is indexed.
      const int32_t type = static_cast<int32_t>(soilTypes_[r][c]);
      if (type < 1 || type > types)
        ThrowFatal(*log_, kSoilTypeUnknown, "in modul ", name_, ": soil_types holds ", soilTypes_[r][c], " in row ",
                   r, ", column ", c, ", which is no entry of the soil table (1 to ", types, ")");
      // The thickness read for layer 1 only decides whether the cell has an aquifer; its size is
      // replaced by the depth of the soil profile.
      k[r][c] = (*soil_)[type].TotalDepth;
    }
}

// Finds the range that heads can plausibly take over all computed cells of the band. A cell at 500
// m with layers of 2 m and 30 m gives a bottom of 468 m; a fixed head of 505 m in it lifts the top
// to 505 m. The margin then widens both ends.
void gwflowclass::SetHeadBounds() {
  const double nodata = Nodata();
  double top = -HUGE_VAL, bottom = HUGE_VAL;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!Computed(r, c) || !(elevation_[r][c] > nodata)) continue;
      double depth = 0.0;
      for (int32_t l = 1; l <= layerCount_; ++l) {
        const double thickness = aquiferThickness_[Index(l)][r][c];
        // Nodata and negative thicknesses are left out, since adding a nodata of -9999 would move
        // the bottom far above the ground.
        if (thickness > 0.0) depth += thickness;
        const double fixed = boundaryFixedHead_[Index(l)][r][c];
        // A fixed head can lie above the ground or below the lowest layer, so it may widen the
        // range on either side.
        if (fixed != nodata) {
          top = std::max(top, fixed);
          bottom = std::min(bottom, fixed);
        }
      }
      top = std::max(top, elevation_[r][c]);
      bottom = std::min(bottom, elevation_[r][c] - depth);
    }
  highestHead_ = top + kHeadMargin;
  lowestHead_ = bottom - kHeadMargin;
}

Matrix gwflowclass::NewGrid(ModuleGrids& list, bool widened) {
  return list.NewMatrix(widened ? WideFirst() : firstRow_, widened ? WideLast() : lastRow_);
}

int32_t gwflowclass::RegisterOwn(ModuleGrids& list, const std::string& fileName, Matrix m, const std::string& name,
                                 int32_t code, bool widened) {
  // The row range must be the one NewGrid used for the same value of widened, or the entry would
  // describe rows the matrix does not hold.
  return list.Register({name, fileName, code, widened ? WideFirst() : firstRow_, widened ? WideLast() : lastRow_}, m);
}

// The distance is negative below ground: an elevation of 500 m and a distance of -2.5 m give a
// head of 497.5 m.
double gwflowclass::SoilHead(int32_t r, int32_t c) const {
  const double d = groundwaterDistance_[r][c];
  double h = elevation_[r][c] + d;
  // Surface water counts only where the groundwater reaches the surface to within 1 mm. The depths
  // are in mm, hence the division: 30 mm on a cell at 500 m give 500.03 m. Ponds take precedence
  // over the silting-up storage.
  if (std::abs(d) < 0.001) {
    if (pondsUsed_ == 1)
      h += pondingStorage_[r][c] / 1000.0;
    else if (surfaceStorageSiltingUp_ && surfaceStorageSiltingUp_[r][c] > 0.0)
      h += surfaceStorageSiltingUp_[r][c] / 1000.0;
  }
  return h;
}

void gwflowclass::RegisterHeads() {
  const double nodata = Nodata();
  const int32_t first = WideFirst(), last = WideLast(), ncols = geometry_.ncols;
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const size_t i = Index(l);
    // Stored heads are read only for a start parameter of exactly 1; any other value derives them
    // from the groundwater distance.
    if (readStartState_ == 1) {
      const auto read = [&](Matrix& m, const std::string& fileName, const std::string& name) {
        BeforeReadingState(fileName);
        ReadGrid(fileName, m, 0, true, true, nodata, false, true, 0, true);
        // A grid read from a file covers rows 1 to nrows, not just this instance's band, so it is
        // adopted and registered with that range. Adopting it lets ownGrids_ release it together
        // with the grids made here.
        ownGrids_.Adopt(m, 1, geometry_.nrows);
        return ownGrids_.Register({name, fileName, headWriteCode_[i], 1, geometry_.nrows}, m);
      };
      headPosition_[i] = read(head_[i], headFileName_[i], Layered(gridname::kGroundwaterHead, l));
      headOldPosition_[i] = read(headOld_[i], headOldFileName_[i], Layered("gw_head_old_", l));
      continue;
    }
    head_[i] = NewGrid(ownGrids_, true);
    headPosition_[i] = RegisterOwn(ownGrids_, headFileName_[i], head_[i], Layered(gridname::kGroundwaterHead, l),
                                   headWriteCode_[i], true);
    const Matrix h = head_[i];
    // All layers start from the same head, that of the soil's groundwater level. The loop covers
    // the widened rows and the columns held in memory, since neighbouring cells are read too;
    // cells that are not computed get nodata.
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
        h[r][c] = Computed(r, c) ? SoilHead(r, c) : nodata;
    headOld_[i] = NewGrid(ownGrids_, true);
    headOldPosition_[i] =
        RegisterOwn(ownGrids_, headOldFileName_[i], headOld_[i], Layered("gw_head_old_", l), headWriteCode_[i], true);
    // The old heads start equal to the current ones, so the first step begins without a change in
    // head.
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
        headOld_[i][r][c] = Computed(r, c) ? h[r][c] : nodata;
  }
}

void gwflowclass::RegisterWorkGrids() {
  const double nodata = Nodata();
  const int32_t ncols = geometry_.ncols;
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const size_t i = Index(l);
    // Makes, registers and fills one grid of layer i. The value function is called only for
    // computed cells, so it may read grids that hold nodata elsewhere.
    const auto make = [&](Matrix& m, std::vector<int32_t>& positions, const std::string& name,
                          const std::string& fileName, int32_t code, bool widened, auto&& value) {
      m = NewGrid(ownGrids_, widened);
      positions[i] = RegisterOwn(ownGrids_, fileName, m, name, code, widened);
      const int32_t first = widened ? WideFirst() : firstRow_, last = widened ? WideLast() : lastRow_;
      for (int32_t r = first; r <= last; ++r)
        for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
          m[r][c] = Computed(r, c) ? value(r, c) : nodata;
    };
    // Copies of the pointers, taken after RegisterHeads has set the heads. For layer 1 the
    // thickness is already the soil column's depth.
    const Matrix h = head_[i], k = aquiferThickness_[i], d = groundwaterDistance_;
    const std::string oldOld = Layered("gw_head_old_old_", l);
    make(headOldOld_[i], headOldOldPosition_, oldOld, oldOld, 0, true, [&](int32_t r, int32_t c) { return h[r][c]; });
    make(headStart_[i], headStartPosition_, oldOld, oldOld, 0, false, [&](int32_t r, int32_t c) { return h[r][c]; });
    const std::string tx = Layered("gw_transmissivity_x_", l), ty = Layered("gw_transmissivity_y_", l);
    // Adding the negative distance leaves the water-filled part of the column: in layer 1, 10 m of
    // soil with groundwater 3 m below ground and a conductivity of 1e-5 m/s give 7 m times 1e-5,
    // or 7e-5.
    make(transmissivityX_[i], transmissivityXPosition_, tx, tx, 0, true,
         [&](int32_t r, int32_t c) { return (k[r][c] + d[r][c]) * conductivityX_[i][r][c]; });
    make(transmissivityY_[i], transmissivityYPosition_, ty, ty, 0, true,
         [&](int32_t r, int32_t c) { return (k[r][c] + d[r][c]) * conductivityY_[i][r][c]; });
    const auto zero = [](int32_t, int32_t) { return 0.0; };
    make(flowX_[i], flowXPosition_, Layered("gw_flow_x_", l), flowXFileName_[i], flowXWriteCode_[i], true, zero);
    make(flowY_[i], flowYPosition_, Layered("gw_flow_y_", l), flowYFileName_[i], flowYWriteCode_[i], true, zero);
    make(balance_[i], balancePosition_, Layered("gw_balance", l), balanceFileName_[i], balanceWriteCode_[i], false,
         zero);
    const std::string leak = Layered("gw_leakage_", l), upper = Layered("aquifer_upper_limit", l);
    make(leakage_[i], leakagePosition_, leak, leak, 0, false, zero);
    // Layer 1 begins at the ground, each deeper one where the layer above ends: with 500 m
    // elevation and layers of 2 m and 30 m, layer 2 begins at 498 m and layer 3 at 468 m. This
    // needs the layers to be made in ascending order.
    make(aquiferUpperLimit_[i], aquiferUpperLimitPosition_, upper, upper, 0, true, [&](int32_t r, int32_t c) {
      if (l == 1) return elevation_[r][c];
      return aquiferUpperLimit_[i - 1][r][c] - aquiferThickness_[i - 1][r][c];
    });
    // Made without a store entry, so it has no position or name, and no values are written to it
    // here.
    appliedFlux_[i] = NewGrid(ownGrids_, false);
  }
  // The grid below exists only for method 1 with at least two layers; in other cases
  // largestDrained_ stays null.
  if (layerCount_ < 2 || method_ != 1) return;
  largestDrained_ = NewGrid(ownGrids_, false);
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
      largestDrained_[r][c] = Computed(r, c) ? storageCoefficient_[1][r][c] : 0.0;
}

void gwflowclass::FreeOwnGrids(bool releaseEntries) {
  // Once the memory is released, the pointers and positions below would refer to grids that no
  // longer exist, so they are cleared. Only grids made or read by this model are listed; linked
  // ones such as the conductivities belong to others and are left alone.
  ownGrids_.Release(releaseEntries);
  for (std::vector<Matrix>* grids : {&head_, &headOld_, &headOldOld_, &headStart_, &balance_, &transmissivityX_,
                                     &transmissivityY_, &flowX_, &flowY_, &leakage_, &aquiferUpperLimit_,
                                     &appliedFlux_})
    std::fill(grids->begin(), grids->end(), nullptr);
  largestDrained_ = nullptr;
  for (std::vector<int32_t>* positions :
       {&headPosition_, &headOldPosition_, &headOldOldPosition_, &headStartPosition_, &balancePosition_,
        &transmissivityXPosition_, &transmissivityYPosition_, &flowXPosition_, &flowYPosition_, &leakagePosition_,
        &aquiferUpperLimitPosition_})
    std::fill(positions->begin(), positions->end(), 0);
}

void gwflowclass::SetTotalRunoff(TracerSubbasinTable* table) {
  if (flowControl_ != 0) totalRunoff_ = table;
}

void gwflowclass::SetRiverExchange(RiverExchangeRecord* records) {
  if (flowControl_ != 0) riverExchange_ = records;
}

void gwflowclass::SetUpCellStates() {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  // The array has a border of one cell on each side, which keeps state 0. Looking up the neighbour
  // of a cell in the first or last row or column thus finds an invalid cell and needs no bounds
  // check.
  cellState_.assign(static_cast<size_t>(nrows + 2) * static_cast<size_t>(ncols + 2), 0);
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      uint8_t& state = cellState_[static_cast<size_t>(r) * static_cast<size_t>(ncols + 2) + static_cast<size_t>(c)];
      if (zoneGrid_[r][c] == geometry_.nodata) continue;
      // A cell can be valid without being computed here: it then lies in another instance's region
      // but still counts as a neighbour with water.
      state = kZoneValid;
      if (OwnRegion(r, c)) state |= kComputed;
    }
  RefreshGlacierStates();
}

void gwflowclass::RefreshGlacierStates() {
  if (glacierFraction_ == nullptr) return;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const Matrix glacier = glacierFraction_;
  // every row: the neighbours of the band are read too
  const auto refresh = [&](int32_t r) {
    // Each call writes only the bytes of its own row, which is what lets the loop below run the
    // rows in parallel.
    uint8_t* row = cellState_.data() + static_cast<size_t>(r) * static_cast<size_t>(ncols + 2);
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      // Both glacier bits are cleared first, so a cell whose ice has shrunk or gone loses them;
      // the zone and region bits are kept. A fraction of 0.4 then sets kGlacierAny alone, 1.0 sets
      // both.
      row[c] &= static_cast<uint8_t>(~(kGlacierAny | kGlacierFull));
      if (glacier[r][c] > 0.0) row[c] |= kGlacierAny;
      if (glacier[r][c] >= 1.0) row[c] |= kGlacierFull;
    }
  };
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(static_cast<int64_t>(nrows) * ncols))
  for (int32_t r = 1; r <= nrows; ++r) refresh(r);
}

// The frozen soil grid takes precedence over the thaw depth, which matters because LinkGrids sets
// both for the second source. Without either grid the thickness is returned unchanged.
double gwflowclass::EffectiveThickness(int32_t r, int32_t c, double thickness) const {
  if (frozenSoil_) return groundwater::UnfrozenThickness(thickness, frozenSoil_[r][c], frozenDepthScaling_, Nodata());
  if (thawDepth_) return groundwater::ThawedThickness(thickness, thawDepth_[r][c], Nodata());
  return thickness;
}

bool gwflowclass::ProgressDue() const {
  // Within a parallel region several threads could report at once, so nothing is due there. An
  // interval of 0 or less switches the reports off, and this test also keeps the modulo below from
  // dividing by 0.
  if (omp_in_parallel() || logInterval_ <= 0) return false;
  // The hour is shifted to the end of the step: with an interval of 6, hour 5 and a shift of 1,
  // the result is 6 and a report is due.
  const int64_t endHour = Date().hour + static_cast<int64_t>(stepEndShiftHours_);
  return logInterval_ == 1 || endHour % logInterval_ == 0;
}

// ------------------------------------------------------------------ lake check

void gwflowclass::ReadLakeSettings(const std::string& header) {
  // Without a lake grid the section is not even looked for, so control files of models without
  // lakes need none.
  if (FindGrid(gridname::kLakeCodes, true) == 0) {
    *log_ << "INFO: no LAKE-grid was found in " << name_ << "\n" << "Lake modelling is switched off for " << name_
          << ".\n" << DiagnosticsLog::kEndMarker;
    return;
  }
  // A reader of its own, which leaves control_ and its position untouched.
  ControlFileReader file;
  if (!file.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  // Unlike the tuning section, this one is required: a lake grid without its settings ends the
  // run.
  if (!file.FindSection(header)) ControlFileError(header, "(EOF)");
  const auto read = [&](int32_t& value, const std::string& key) {
    if (file.Scan(value)) {
      // Skips what follows the value on its line, so the next read starts on a new line.
      file.RestOfLine();
      return;
    }
    ReportUnreadableValue(file, key, header);
  };
  int32_t lakeFlow = 0;
  read(lakeFlow, "flow control parameter for ");
  CheckLine(file, "switch", lakeFlow);
  // A switch of 0 ends the check here, so the pond flag, the pond grid and the method are only
  // demanded when lakes are in use.
  if (lakeFlow == 0) return;
  if (usePondFlag_ == 0)
    ThrowFatal(*log_, kLakeSettings, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
               "Error in initialization method for ", header, ".\n", "pond_use must be set in ", name_, "\n",
               "for using the ", header, kLakeRule);
  int32_t method = 0;
  read(method, "initialization method for ");
  file.Close();
  // Looked up again because a pond flag of 1 does not prove that the grid exists: ReadUsePondFlag
  // only logs its absence, whereas lakes cannot do without it.
  const int32_t pond = FindInput(gridname::kPondingStorage, Need::kOptional);
  if (pond == 0)
    ThrowFatal(*log_, errc::kControlOpen, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
               "\nLAKE-grid was found, but no POND-Grid. For using lakes,", "\nboth grids must be present.",
               kLakeRule);
  pondingStorage_ = (*store_)[pond].data;
  pondingStoragePosition_ = pond;
  // Only checked here, not stored: the method is a local value, and the call either returns or
  // ends the run.
  if (method != 1 && method != 2)
    ThrowFatal(*log_, kLakeSettings, "\n=======================================\n", "!!!! ERROR !!!! \n\n ",
               "Error in initialization method for ", header, ".\n", "Lake initialization method (", method,
               ") not valid.\n", "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
               "In either case, theta_soil will be set to saturation,\n",
               "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n", "will be set to 0.",
               kLakeRule);
}
