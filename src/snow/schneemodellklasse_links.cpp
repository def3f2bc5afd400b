// How the application wires the snow model to the other sub-models, its
// tracer links and the flushing of its statistics.
#include "snow/schneemodellklasse.h"

#include "core/CoreGridNames.h"
#include "core/ResponseUnitParts.h"
#include "core/StoredSpans.h"
#include "core/WaterPath.h"
#include "core/TextUtilities.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "io/zonalstatistic.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"
#include "tables/SoilTableEntry.h"
#include "unsatzone/UnsatzoneGridNames.h"

// A flow control of 0 means the snow model is switched off. The setters then leave their pointers
// alone, so the application can call them without asking first.
void schneemodellklasse::SetRadiationCorrectionGrid(Matrix grid) {
  if (flowControl_ != 0) radiationCorrection_ = grid;
}

// Null tells the caller that there is no snow storage to read, because the model is off.
Matrix schneemodellklasse::GetSolidSnowStorage() const { return flowControl_ != 0 ? solid_.data : nullptr; }

// Reports 0 as the method unless the flow control is positive, so a negative value gives 0 here
// too.
int32_t schneemodellklasse::GetMethod() const { return flowControl_ > 0 ? p_.method : 0; }

// Linking the runoff table is also the step that marks the model as initialised.
void schneemodellklasse::SetTotalRunoff(TracerSubbasinTable* table) {
  if (flowControl_ == 0) return;
  totalRunoff_ = table;
  SetInitialised(1);
}

// Does nothing if a water input is already set, so a grid passed to SetWaterInput before this call
// is kept. With interceptionFirst one of three candidates is enough; without it the first
// candidate has to exist.
void schneemodellklasse::LinkWaterInput(bool interceptionFirst) {
  if (flowControl_ == 0 || waterInput_ != nullptr) return;
  const waterpath::Candidates c = waterpath::Snow(interceptionFirst);
  SetWaterInput((*store_)[interceptionFirst ? RequireAnyGrid3(c[0], c[1], c[2]) : RequireGrid(c[0])].data);
}

void schneemodellklasse::SetWaterInput(Matrix grid) {
  if (flowControl_ != 0) waterInput_ = grid;
}

// Switches lakes on only if a lake grid exists, the flag in the control file section is not 0 and
// the run is not in HRU mode. The checks go in that order, so a run without lakes needs neither
// the section nor a ponding grid.
void schneemodellklasse::InitLakes(const std::string& header) {
  if (flowControl_ == 0) return;
  if (FindGrid(gridname::kLakeCodes, true) == 0) {
    *log_ << "INFO: no LAKE-grid was found in " << name_ << "\n"
          << "Lake modelling is switched off for " << name_ << "." << DiagnosticsLog::kEndMarker;
    return;
  }
  ControlFileReader file;
  if (!file.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  if (!file.FindSection(header)) ControlFileError(header, "(EOF)");
  ReadValue(file, lakeFlag_, "flow control parameter for " + header);
  // The flag is read even in HRU mode and then overruled.
  if (hruMode_ != 0) lakeFlag_ = 0;
  if (lakeFlag_ == 0) return;
  lakeCodes_ = (*store_)[RequireGrid(gridname::kLakeCodes)].data;
  int32_t pond = FindInput(gridname::kPondingStorage, Need::kOptional);
  // The ponding storage may be an input or a grid another module holds under this name. With lakes
  // on, finding neither ends the run.
  if (pond == 0) pond = FindGrid("ponding_storage_top", true);
  if (pond == 0)
    ThrowFatal(*log_, errc::kControlOpen, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n",
               "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
               "\nboth grids as well as the MAXPOND grid must be present.",
               "\n\n=======================================\n");
  pondGrid_ = (*store_)[pond].data;
}

// Links the stacks of the layered pack, copies the layer properties of the first snow type and
// checks that the snow storages fit the pack. RedistributeSnow and SetLayeredSnowOutcome rely on
// layered_, which is set here even if the pack is inactive.
void schneemodellklasse::LinkLayeredSnow(bool active, const LayeredSnowProperties* properties,
                                         double freshSnowOffset) {
  layered_ = active;
  if (!active) return;
  // These tests have to precede the access to types[1] below, where types count from 1.
  if (properties == nullptr || properties->types == nullptr || properties->typeCount < 1 ||
      properties->layerCount < 1)
    ThrowFatal(*log_, errc::kValueMissing, "the layered snow pack of ", name_, " has no snow type with layers");
  layeredProperties_ = properties;
  const int32_t n = properties->layerCount;
  const SoilTableEntry& type = properties->types[1];
  // Layers count from 1 to n and entry 0 is carried along, so n + 1 entries are needed: with 3
  // layers a table of 3 is refused and one of 4 is accepted.
  if (static_cast<int32_t>(type.thickness.size()) <= n || static_cast<int32_t>(type.DryDensity.size()) <= n)
    ThrowFatal(*log_, errc::kValueMissing, "the first snow type of the layered snow pack of ", name_,
               " has fewer than ", n, " layers");
  // Read-write access, because the snow model itself changes the pack, for instance when
  // RedistributeSnow brings it into line after slides.
  const auto stack = [&](const char* name) {
    return (*store_)[FindInput(name, Need::kRequired, Access::kReadWrite)].stack;
  };
  packSolid_ = stack(gridname::kSnowWaterEquivalentSolid);
  packLiquid_ = stack(gridname::kSnowWaterEquivalentLiquid);
  packUpper_ = InputGrid(gridname::kUpperSnowLayer, Need::kRequired, Access::kReadWrite);
  packThickness_ = stack(gridname::kSnowLayerThickness);
  packDensity_ = stack(gridname::kSnowDensity);
  // Stays unlinked without heat transfer; RedistributeSnow then uses the air temperature, capped
  // at 0, for the snow it adds.
  if (heatTransfer_) packTemperature_ = stack(gridname::kSnowTemperatureStack);
  freshSnowOffset_ = freshSnowOffset;
  // Takes the entries 0 to n, which the test above has shown to exist. Both vectors have to be
  // filled before pack_ is built from their data.
  packMaxThickness_.assign(type.thickness.begin(), type.thickness.begin() + n + 1);
  packFreshDensity_.assign(type.DryDensity.begin(), type.DryDensity.begin() + n + 1);
  pack_ = LayeredSnowHandOver(n, packMaxThickness_.data(), packFreshDensity_.data(), heatTransfer_, freshSnowOffset_);
  // The condition holds for a cell fully under ice whose master is not: a fraction of 1.0 with a
  // master of 0.6 is refused, 0.6 with 0.3 passes.
  if (hruMode_ != 0 && hasGlaciers_)
    RefuseUnitCellsWithoutTheirPart(
        *log_, *hruList_, hruGrid_, masterHru_, glacierGrid_, GlacierGridName(), domain_,
        [](double own, double master) { return own >= 1.0 && master < 1.0; },
        "the layered snow pack of a cell with an open part lies on its soil column, which takes its water, the "
        "pack of a cell wholly under a glacier is the snow's alone: such a cell cannot take the pack of that "
        "master");
  // Comes last, as it needs the storages already read. A non-empty coldStart names what starts the
  // pack empty and goes into the error text.
  if (p_.readGrid == 1 && !properties->coldStart.empty()) RefuseSnowBesideAnEmptyPack(properties->coldStart);
}

// Scans the domain, counts the cells with such snow and ends the run with one message, which gives
// the first of them as an example.
void schneemodellklasse::RefuseSnowBesideAnEmptyPack(const std::string& coldStart) {
  // after each soil sub-step the storages take the pack's totals: snow the pack does not hold would vanish
  // unmelted, after one step whose evaporation took it from nothing
  int64_t cells = 0;
  int32_t row = 0, column = 0;
  double first = 0.0;
  const Matrix regions = mpiRegions_;
  for (int32_t r = domain_.FirstRow(); r <= domain_.LastRow(); ++r)
    for (int32_t c = domain_.FirstColumn(r), last = domain_.LastColumn(r); c <= last; ++c) {
      // Skips invalid cells, cells of another instance and cells without a pack, so an instance
      // reports only on its own region.
      if (!domain_.IsValid(r, c) || (regions && regions[r][c] != instance_) || !HasPack(r, c)) continue;
      if (hasGlaciers_ && ClampedFraction(r, c) >= 1.0) continue;  // a whole glacier keeps its own snow
      const double snow = solid_.data[r][c] + liquid_.data[r][c];
      // Written as a negation so that a value that is not a number is skipped as well.
      if (!(snow > 0.0)) continue;
      // The counter is raised for each cell, but place and amount are kept for the first alone,
      // the one with the lowest row and, within it, the lowest column.
      if (cells++ == 0) {
        row = r;
        column = c;
        first = snow;
      }
    }
  if (cells == 0) return;
  ThrowFatal(*log_, errc::kValueMissing, p_.readGridPlace, " reads snow (", solid_.fileName, " and ",
             liquid_.fileName, ") where the layered snow pack of [LayeredSnowModel] lies, but ", coldStart,
             " starts the pack without snow (modes 1 and 3 read its stacks): the snow of such a cell is the "
             "pack's, so the ", FormatText("%g", first), " mm at row ", row, ", column ", column, " (the first of ",
             cells, " cells) would vanish after the first step, unmelted, and its evaporation would be taken "
             "from nothing; read the pack's stacks with the snow storages (storage read mode 1 or 3), or start "
             "the snow storages empty (0)");
}

// Has to follow LinkLayeredSnow, since without layered_ the outcome is not kept. The outflow
// counts as taken only if the outcome's ground grid is the very matrix of outflow_, compared by
// address.
void schneemodellklasse::SetLayeredSnowOutcome(LayeredSnowOutcome* outcome) {
  if (flowControl_ == 0 || !layered_ || outcome == nullptr) return;
  layeredOutcome_ = outcome;
  outcome->outflowTaken = outcome->ground != nullptr && outcome->ground == outflow_.data;
}

// Copies the results of the layered pack over this model's own grids. Without an outcome set it
// does nothing.
void schneemodellklasse::ApplyLayeredSnow() {
  if (layeredOutcome_ == nullptr) return;
  const LayeredSnowOutcome& o = *layeredOutcome_;
  // Null leaves the outflow as the snow step computed it, while the storages and melt are still
  // replaced.
  const Matrix outflow = o.outflowTaken ? outflow_.data : nullptr;
  const Matrix solid = solid_.data, liquid = liquid_.data, total = total_.data, melt = meltOutflow_.data;
  const Matrix energy = energyBalance_.data;
  const int32_t ncols = geometry_.ncols;
  domain_.ForEachRow([&](int32_t r) {
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      // Only cells marked with exactly 1 take the pack's values; the others keep their own.
      if (o.solved[r][c] != 1.0) continue;
      // Each target is tested, because not every grid exists for each method: RegisterSnowGrids
      // makes the energy balance only for that method.
      if (outflow) outflow[r][c] = o.outflow[r][c];
      if (solid) solid[r][c] = o.solid[r][c];
      if (liquid) liquid[r][c] = o.liquid[r][c];
      if (total) total[r][c] = o.total[r][c];
      if (melt) melt[r][c] = o.melt[r][c];
      if (energy) energy[r][c] = o.energyBalance[r][c];
    }
  });
}

void schneemodellklasse::FlushOutputs() {
  if (flowControl_ == 0) return;
  for (StatisticFile& s : statistics_)
    if (s.writer) s.writer->FlushRows();
  // Tracers count from 1, so entry 0 of the records is passed over.
  for (int32_t k = 1; k <= tracerCount_; ++k) tracerRecords_[static_cast<size_t>(k)].statistic->FlushRows();
}

void schneemodellklasse::InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                                     int32_t statisticsSize) {
  // The base class call comes before the loop, which needs the tracer count and the records.
  if (flowControl_ == 0) return;
  teilmodellklasse::InitTracers(count, table, statistics, statisticsSize);
  for (int32_t k = 1; k <= tracerCount_; ++k) {
    // the water reaching the snow: irrigation water where that module runs, else the input data
    int32_t p = FindInput(FormatText(gridname::kTracerFlux, k, section::kIrrigation), Need::kOptional);
    // The second search ends the run if nothing is found. It takes three names and only two are
    // meaningful here, so the last is a filler.
    if (p == 0)
      p = RequireAnyGrid3(FormatText(gridname::kTracerFlux, k, section::kIrrigation),
                          FormatText(gridname::kTracerFlux, k, "input"), "!!_no_entry_!!");
    tracerRecords_[static_cast<size_t>(k)].input = (*store_)[p].data;
  }
}

// With the model off InitTracers did nothing either, so there is nothing to finish.
void schneemodellklasse::FinishTracers() {
  if (flowControl_ != 0) teilmodellklasse::FinishTracers();
}
