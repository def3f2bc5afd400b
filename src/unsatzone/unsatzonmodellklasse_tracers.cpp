// The soil model's second set-up phase: flow-time zones, tracer stores and
// statistics, the river coupling with the groundwater model, the runoff
// tables with the initial baseflow, and the stored state of mode 1.
#include <cmath>
#include <cstdio>

#include "core/CoreGridNames.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/StoredSpans.h"
#include "core/TextUtilities.h"
#include "groundwater/GroundwaterGridNames.h"
#include "setup/SetupGridNames.h"
#include "tables/SoilTable.h"
#include "unsatzone/UnsatzoneGridNames.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {
// Prepares what the soil model needs for tracers and river exchange before the first step, and
// releases it at the end. InitTracers runs the stages in a fixed order: flow-time zones, tracer
// grids, river coupling, runoff tables, initial baseflow and, for a restart, the stored state.
// SetupTracers fills the tracer stores from which SetInitialBaseflow derives concentrations, and
// these then weight the tracer load of each sub-basin's baseflow. Tracers and sub-basins count
// from 1, so arrays get one element more; in the runoff tables row 0 is the water itself.
// FinishTracers writes out pending control point rows and frees the buffers, statistics and
// tables.
constexpr const char* kNoFreeGrid =
    "no free grid left. please contact the author to set the number of grids to a larger value ";
// Unlike the text above, this one needs a closing ")!" after the number of grids that the caller
// appends.
constexpr const char* kNoMoreGrids = "no more free grids in memeory, (max. ";
}  // namespace

void unsatzonmodellklasse::InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                                       int32_t statisticsSize) {
  if (flowControl_ == 0) return;
  RunWithErrorCode([&] {
    // A count without a table means no tracers: 3 with a null table becomes 0. Later loops over
    // the tracers therefore never reach the null tracerTable_.
    tracerCount_ = count > 0 && table != nullptr ? count : 0;
    tracerTable_ = table;
    SetupFlowTimeZones();
    StatisticsTable& stats = statistics != nullptr ? *statistics : *statisticsTable_;
    if (tracerCount_ > 0) SetupTracers(*table, stats, statisticsSize);
    SetupRiverCoupling(table != nullptr ? *table : tracer_info_table{}, stats, statisticsSize);
    // Resized for tracers 0 to tracerCount_ and sub-basins up to zoneCount. This must precede
    // SetInitialBaseflow, which writes to qg_, and ReadStorage, which writes to qdd_ and qii_.
    for (std::unique_ptr<TracerSubbasinTable>* t : {&qd_, &qdd_, &qi_, &qii_, &qbb_, &qg_}) {
      *t = std::make_unique<TracerSubbasinTable>();
      (*t)->Resize(tracerCount_, subbasins_.zoneCount);
    }
    baseflowRows_.assign(subbasins_.records.size(), ZoneRecord{});
    SetInitialBaseflow();
    // Comes last because it overwrites the flow-time zones and the tables made above; a later
    // set-up step would wipe the restored values.
    if (settings_.storageReadMode == 1) ReadStorage();
  });
}

// Gives each tracer its decay factor, statistic, input links, control point file and grids. The
// store is either read back (mode 1) or filled from the initial concentrations, which needs the
// soil moisture, soil types and groundwater levels to be in place already.
void unsatzonmodellklasse::SetupTracers(const tracer_info_table& table, StatisticsTable& statistics,
                                        int32_t statisticsSize) {
  const int32_t T = tracerCount_, n = layers_;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  // Clearing before resizing yields fresh records, so nothing of an earlier set-up is carried
  // over.
  tracerRecords_.clear();
  tracerRecords_.resize(static_cast<size_t>(T) + 1);
  grids_.tracers.assign(static_cast<size_t>(T) + 1, SoilTracerGrids{});
  tracerStorePositions_.assign(static_cast<size_t>(T) + 1, 0);
  tracerEvaporating_.assign(static_cast<size_t>(T) + 1, false);
  if (controlPoint_.active) controlPoint_.tracers.assign(static_cast<size_t>(T) + 1, ControlPointBuffer{});
  const std::string module5 = name_.substr(0, 5);
  // Minutes to days for one sub-step: an interval of 60 with 2 sub-steps gives 30 / 60 / 24, about
  // 0.0208 days.
  const double stepDays = timeInterval_ / substeps_ / 60.0 / 24.0;

  for (int32_t j = 1; j <= T; ++j) {
    const TracerDefinition& d = table[static_cast<size_t>(j)];
    TracerRecord& record = tracerRecords_[static_cast<size_t>(j)];
    SoilTracerGrids& grids = grids_.tracers[static_cast<size_t>(j)];
    const std::string tag = d.tag.substr(0, 3);
    tracerEvaporating_[static_cast<size_t>(j)] = d.evaporating == 1;
    // The constant is 1 / ln 2, so the factor equals 2 to the power of -stepDays / half_time. With
    // a half_time of 1 day, a sub-step of 0.5 days leaves about 0.707 of the tracer. half_time
    // must be in days, like stepDays, and not zero.
    if (d.radioactive == 1) record.decayFactor = std::exp(-stepDays / (1.442695041111 * d.half_time));

    // Three characters of the tag and five of the module name form the file name: tag "oxy18" and
    // module "unsatzon" give "oxyunsat." plus the extension. Tracers sharing a path and the first
    // three characters of their tags would thus share names if their extensions match.
    record.statisticsFileName = d.path + tag + module5 + "." + d.statext;
    const std::string description = FormatText("tracer concentration for tracer %d (%s) ", j, d.tag.c_str());
    std::string statisticsName = record.statisticsFileName;
    record.statistic = OpenZoneStatistic(StatisticsContext(), subbasins_.records.data(), subbasins_.zoneCount,
                                         d.statcode, 6, statisticsName, record.zoneSums);
    record.statistic->WriteHeader(description, name_, statistics, statisticsSize);

    const auto flux = [&](const char* source) { return FormatText(gridname::kTracerFlux, j, source); };
    // Takes the first flux grid found, in the order interception, snow, irrigation. Without any of
    // them the tracer input is linked as an optional grid.
    const int32_t input = FindFirstInput({flux(section::kInterception), flux(section::kSnow), flux(section::kIrrigation)});
    grids.input = input > 0 ? (*store_)[input].data : LinkOptional(flux("input"));
    grids.siltingUp = InputGrid(flux(section::kSiltingUp), Need::kOptional);

    if (controlPoint_.active) {
      std::string fileName = d.path + tag + "point." + d.statext;
      PrefixDirectory(outputDir_, fileName);
      ControlPointBuffer& buffer = controlPoint_.tracers[static_cast<size_t>(j)];
      std::string header = "YY\tMM\tDD\tHH\t" + description + "[" + std::to_string(settings_.controlRow) + "][" +
                           std::to_string(settings_.controlColumn) + "]";
      for (int32_t k = 1; k <= n; ++k) header += "[" + std::to_string(k) + "]\t";
      int error = 0;
      // The buffer needs the outcome of its file at set-up: a file that cannot be created stops
      // the run here, with the reason taken from the error code.
      if (!buffer.Create(*log_, fileName, "the control point of " + description, n + 1, header + "\n", &error))
        ThrowFatal(*log_, kAppendFile, "error opening tracer concentration file ", fileName, " (",
                   FailureReason(error), ")");
    }

    ownGrids_.Restart(kNoFreeGrid + std::to_string(GridStore::kFull));
    record.storageFileName = d.path + tag + module5 + "." + d.gridext;
    // On a restart the whole stack comes from the file that is also registered for output below,
    // so the initial concentrations of the table are not used.
    if (settings_.storageReadMode == 1) {
      grids.store = ReadStoredStack(record.storageFileName, "levels");
    } else {
      grids.store = NewStack(0.0);
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
          if (!IsActiveCell(r, c)) continue;
          // The grid holds a layer number as a floating-point value; anything below 1 counts as no
          // groundwater table within the profile.
          const auto level = static_cast<int32_t>(grids_.groundwaterLevel[r][c]);
          // without a table in the profile every layer holds soil water
          const int32_t first = level >= 1 ? level : n + 1;
          const double* D = profiles_.Thickness(static_cast<int32_t>(grids_.soilTypes[r][c]));
          double* store = grids.store[r][c];
          for (int32_t k = 1; k <= n; ++k) {
            // With 6 layers and the table in layer 4, layers 1 to 3 get soilini and layers 4 to 6
            // gwini.
            const double value = k < first ? d.soilini : d.gwini;
            // An evaporating tracer is stored as a concentration, the others as an amount: water
            // in mm times concentration. Moisture 0.3 in a layer of 0.1 m is 30 mm, so a
            // concentration of 2 is stored as 60. Code reading the store has to make the same
            // distinction, as SetInitialBaseflow does.
            store[k] = d.evaporating == 1 ? value : 1000.0 * grids_.theta[r][c][k] * D[k] * value;
          }
        }
    }
    grids.topLayer = NewGrid(0.0);
    const std::string storeName = FormatText(gridname::kTracerStorage, j, name_.c_str());
    // The position is kept in the vector and in the tracer's record; the two must stay equal.
    tracerStorePositions_[static_cast<size_t>(j)] =
        Register(record.storageFileName, grids.topLayer, grids.store, storeName, d.gridcode);
    record.storagePosition = tracerStorePositions_[static_cast<size_t>(j)];
    grids.groundwaterLayer = NewGrid(0.0);
    grids.concentrationQD = NewGrid(0.0);
    Register("", grids.concentrationQD, nullptr, FormatText(gridname::kDirectflowConcentration, j), 0);
    grids.concentrationQI = NewGrid(0.0);
    Register("", grids.concentrationQI, nullptr, FormatText(gridname::kInterflowConcentration, j), 0);
    (void)nodata;
  }
}

// Links the river grids and those shared with the groundwater model, and creates the exchange
// grids. Without an active groundwater model none of this happens, so code using these grids must
// test that or the pointers.
void unsatzonmodellklasse::SetupRiverCoupling(const tracer_info_table& table, StatisticsTable& statistics,
                                              int32_t statisticsSize) {
  (void)statistics;
  (void)statisticsSize;
  if (!groundwaterActive_) return;
  ownGrids_.Restart(kNoMoreGrids + std::to_string(GridStore::kFull) + ")!");
  SoilGrids& g = grids_;
  // The river geometry is needed only with surface water interaction, whereas the infiltration and
  // exfiltration grids below exist whenever the groundwater model is active.
  if (settings_.surfaceWaterInteraction != 0) {
    g.riverDepth = Link(gridname::kRiverDepth);
    g.riverWidth = Link(gridname::kRiverWidth);
    g.riverLinks = Link(gridname::kRiverLinks);
    g.kolmation = Link("kolmation");
  }
  MakeStatistic("GWIN", settings_.gwinStatistics, "re-infiltration from rivers [mm per Zone]", 6);
  MakeStatistic("GWEX", settings_.gwexStatistics,
                "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 6);
  g.riverInfiltration = NewGrid(0.0);
  Register(settings_.riverInfiltrationGrid.fileName, g.riverInfiltration, nullptr, "river_infiltration",
           settings_.riverInfiltrationGrid.writeCode);
  g.riverExfiltration = NewGrid(0.0);
  Register(settings_.riverExfiltrationGrid.fileName, g.riverExfiltration, nullptr, "river_exfiltration",
           settings_.riverExfiltrationGrid.writeCode);
  // The second bound covers the empty table that InitTracers passes when it was given none. Access
  // is read-write because SetInitialBaseflow puts the starting concentration into the groundwater
  // model's grid.
  for (int32_t j = 1; j <= tracerCount_ && static_cast<size_t>(j) < table.size(); ++j)
    g.tracers[static_cast<size_t>(j)].groundwaterModel =
        InputGrid(FormatText(gridname::kLayerTracerStorage, j, 1, section::kGroundwater), Need::kRequired,
                  Access::kReadWrite);
  g.aquiferThickness1 = Link(std::string(gridname::kAquiferThickness) + "1");
  g.gwStorageCoeff1 =
      InputGrid(std::string(gridname::kAquiferStorageCoefficient) + "1", Need::kRequired, Access::kReadWrite);
  // Element 0 stays unused, as sub-basins count from 1.
  riverExchange_.assign(static_cast<size_t>(subbasins_.zoneCount) + 1, RiverExchangeRecord{});
}

// Works in two passes: first the groundwater concentration of each tracer and cell, then the area
// means per sub-basin, which read those concentrations. It needs the grids of SetupTracers and an
// allocated qg_.
void unsatzonmodellklasse::SetInitialBaseflow() {
  SoilGrids& g = grids_;
  const int32_t T = tracerCount_, n = layers_, subbasins = subbasins_.zoneCount;
  // the concentration of each tracer in the groundwater layer
  for (int32_t j = 1; j <= T; ++j) {
    const TracerDefinition& d = (*tracerTable_)[static_cast<size_t>(j)];
    SoilTracerGrids& t = g.tracers[static_cast<size_t>(j)];
    for (int32_t r = 1; r <= geometry_.nrows; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
        if (!IsActiveCell(r, c)) continue;
        const auto level = static_cast<int32_t>(g.groundwaterLevel[r][c]);
        // Takes the layer with the groundwater table, or the bottom layer if the level lies
        // outside the profile: with 6 layers, level 4 gives layer 4, while 0 and 7 both give layer
        // 6.
        const int32_t k = level >= 1 && level <= n ? level : n;
        double value = t.store[r][c][k];
        if (d.evaporating != 1) {
          const double D = profiles_.Thickness(static_cast<int32_t>(g.soilTypes[r][c]))[k];
          const double water = g.theta[r][c][k] * 1000.0 * D;
          // Undoes the conversion made when the store was filled: 60 in 30 mm of water is a
          // concentration of 2. A layer without water gets 0 instead of a division by zero.
          value = water > 0.0 ? value / water : 0.0;
          // A max_conc of zero or less means no upper limit.
          if (d.max_conc > 0.0) value = std::min(value, d.max_conc);
        }
        t.groundwaterLayer[r][c] = value;
        // The groundwater model starts from the same concentration as the soil model's own grid.
        if (t.groundwaterModel != nullptr) t.groundwaterModel[r][c] = value;
      }
  }
  // baseflow of every sub-basin at the start, weighted by the cells' area
  std::vector<double> weight(static_cast<size_t>(subbasins) + 1, 0.0);
  std::vector<double> flow(weight.size(), 0.0);
  // One flat array with T + 1 places per sub-basin: with 2 tracers, sub-basin 3 and tracer 1 are
  // at 3 * 3 + 1 = 10. Place 0 of each group is unused.
  std::vector<double> carried(weight.size() * static_cast<size_t>(T + 1), 0.0);
  const SubbasinParameters& p = subbasinParameters_;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const auto b = static_cast<size_t>(SubbasinOf(r, c));
      p.ApplyRecessionBaseflow(g.baseflow[r][c], b, g.groundwaterDistance[r][c], groundwaterActive_, externalTable_);
      const double u = g.baseflow[r][c];
      // Without a grid of relative cell areas each cell weighs the same.
      const double w = g.relCellArea != nullptr ? g.relCellArea[r][c] : 1.0;
      weight[b] += w;
      flow[b] += w * u;
      for (int32_t j = 1; j <= T; ++j)
        carried[b * static_cast<size_t>(T + 1) + static_cast<size_t>(j)] +=
            w * u * g.tracers[static_cast<size_t>(j)].groundwaterLayer[r][c];
    }
  TracerSubbasinTable& qg = *qg_;
  for (int32_t b = 1; b <= subbasins; ++b) {
    const auto i = static_cast<size_t>(b);
    // Cells of weight 1 and 0.5 with baseflow 2 and 5 give 4.5 / 1.5 = 3. A sub-basin without
    // active cells gets 0.
    qg[0][b] = weight[i] > 0.0 ? flow[i] / weight[i] : 0.0;
    // Concentrations are weighted by flow as well as area: with 10 and 4 in those two cells, (20 +
    // 10) / 4.5 is about 6.67. Without a positive baseflow the concentration is set to 0.
    for (int32_t j = 1; j <= T; ++j)
      qg[j][b] = flow[i] > 0.0 ? carried[i * static_cast<size_t>(T + 1) + static_cast<size_t>(j)] / flow[i] : 0.0;
  }
}

// Ends the tracers' output and frees what InitTracers made. Afterwards the runoff tables are null,
// so nothing may read them until InitTracers has run again.
void unsatzonmodellklasse::FinishTracers() {
  if (flowControl_ == 0) return;
  const bool written = state_ == 1;
  // tracerCount_ is set before the records are sized, so a set-up that stopped in between leaves
  // fewer records than tracers; the second bound allows for that.
  for (int32_t k = 1; k <= tracerCount_ && static_cast<size_t>(k) < tracerRecords_.size(); ++k) {
    TracerRecord& record = tracerRecords_[static_cast<size_t>(k)];
    if (record.statistic) {
      record.statistic->Finish();
      record.statistic.reset();
    }
    // Emptied after the statistic is gone, because OpenZoneStatistic was handed these sums.
    record.zoneSums = {};
    if (controlPoint_.active && static_cast<size_t>(k) < controlPoint_.tracers.size()) {
      ControlPointBuffer& buffer = controlPoint_.tracers[static_cast<size_t>(k)];
      // Rows still in the buffer must be appended before Release; they are written only if state_
      // is 1 and the buffer was really allocated.
      if (written && buffer.Allocated()) AppendControlPointRows(buffer, 1, 0);
      buffer.Release();
    }
  }
  controlPoint_.tracers.clear();
  for (std::unique_ptr<TracerSubbasinTable>* t : {&qd_, &qdd_, &qi_, &qii_, &qbb_, &qg_}) t->reset();
  // Swapping with an empty vector also gives back the memory, which clear() would keep.
  std::vector<RiverExchangeRecord>().swap(riverExchange_);
}
