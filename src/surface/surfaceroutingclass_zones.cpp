// Flow-time zones of the sub-basins and the runoff at their outlets: the
// zone queues move one zone towards the outlet each step, the first zone
// feeds a single linear storage each of direct runoff and interflow, and
// their outflow plus baseflow is the total runoff for the channel routing.
#include <algorithm>
#include <cmath>

#include "core/CoreGridNames.h"
#include "core/TextUtilities.h"
#include "surface/surfaceroutingclass.h"
#include "unsatzone/UnsatzoneGridNames.h"

// Delays the runoff of each sub-basin on its way to the outlet and mixes it into the total for the
// rivers. InitTracers sets up the zone queues and runoff tables, which must exist before a storage
// file is read. In each step BeginStep moves the queues on, the sub-steps add their water to them,
// and FinishStep empties the first zone through the linear storages and fills Qg_. GetTotalRunoff
// lends that table to the caller. Row 0 of the tables is the water, rows from 1 are the tracers'
// concentrations.
void surfaceroutingclass::InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                                      int32_t statisticsSize) {
  if (flowControl_ <= 0) return;
  RunWithErrorCode([&] {
    teilmodellklasse::InitTracers(count, table, statistics, statisticsSize);
    const int32_t tracers = tracerCount_;
    // decay of one soil sub-step, not of a whole time step, per sub-step
    tracerSubstepDecay_.assign(static_cast<size_t>(tracers) + 1, 1.0);
    // The factor of a sub-step is a root of the step's: 0.81 with 2 sub-steps gives 0.9 each, and
    // 0.9 * 0.9 is 0.81 again.
    for (int32_t t = 1; t <= tracers; ++t)
      tracerSubstepDecay_[static_cast<size_t>(t)] =
          std::pow(tracerRecords_[static_cast<size_t>(t)].decayFactor, 1.0 / std::max(substeps_, 1));
    // Sets maxzeit_ and the queues, which the check of a storage file compares with and fills.
    BuildFlowTimeZones();
    if (tracers >= 1) {
      // Place 0 stays unused, so that tracer numbers serve as indices.
      tracerConcQD_.assign(static_cast<size_t>(tracers) + 1, nullptr);
      tracerConcQI_.assign(static_cast<size_t>(tracers) + 1, nullptr);
      tracerStorage_.assign(static_cast<size_t>(tracers) + 1, nullptr);
      tracerStoragePositions_.assign(static_cast<size_t>(tracers) + 1, 0);
      // One flag for all tracers: a single tracer without a silting-up storage sets it to false
      // below, and the routing then applies the sub-step decay to every radioactive tracer.
      tracerStorageFromSiltingUp_ = true;
      FreePosition(1, "no free grid anymore, allowed number of grids is ", GridStore::kFull, "!");
      for (int32_t t = 1; t <= tracers; ++t) {
        const size_t i = static_cast<size_t>(t);
        tracerConcQD_[i] =
            InputGrid(FormatText(gridname::kDirectflowConcentration, t), Need::kRequired, Access::kReadWrite);
        tracerConcQI_[i] = InputGrid(FormatText(gridname::kInterflowConcentration, t));
        const std::string name = FormatText(gridname::kTracerStorage, t, section::kSiltingUp);
        if (const int32_t p = FindInput(name, Need::kOptional, Access::kReadWrite); p > 0) {
          tracerStorage_[i] = (*store_)[p].data;
          // -1 in place of a store position marks a storage grid that was found as an input and is
          // not registered here.
          tracerStoragePositions_[i] = -1;
          continue;
        }
        tracerStorageFromSiltingUp_ = false;
        // The halo rows are part of the matrix, as neighbouring rows are needed beyond the
        // module's own.
        tracerStorage_[i] = tracerGrids_.NewMatrix(
            firstHaloRow_, lastHaloRow_, [&](int32_t r, int32_t c) { return StartValue(r, c, 0.0, geometry_.nodata); });
        tracerStoragePositions_[i] = tracerGrids_.Register(
            {name, tracerRecords_[i].storageFileName, (*table)[i].gridcode, firstHaloRow_, lastHaloRow_},
            tracerStorage_[i]);
      }
    }
    // Done without tracers too, since row 0 carries the water.
    for (TracerSubbasinTable* t : {&Qg_, &QD_, &QDd_, &QI_, &QIi_}) t->Resize(tracers, subbasinCount_);
    tablesMade_ = true;
  });
}

// Queue 0 is direct flow and 1 interflow; zones count from 1, the one at the outlet. No index is
// checked, so callers stay within the sub-basin's zone count.
const FlowTimeZone& surfaceroutingclass::Zone(int32_t queue, int32_t tracer, int32_t subbasin, int32_t zone) const {
  return zoneQueues_.Queue(queue, tracer, subbasin)[zone];
}

FlowTimeZone& surfaceroutingclass::Zone(int32_t queue, int32_t tracer, int32_t subbasin, int32_t zone) {
  return zoneQueues_.Queue(queue, tracer, subbasin)[zone];
}

// Cuts the flow time to a zone number from 1: 3.7 gives 3 and 0.4 gives 1. The negated comparison
// sends a NaN to zone 1 as well, where a cast to an integer would be undefined.
int32_t surfaceroutingclass::FlowTimeZoneOf(int32_t r, int32_t c) const {
  if (!flowTimes_) return 1;
  const double f = flowTimes_[r][c];
  // water of cells less than one step from the outlet leaves in the same step;
  // a cell without a flow time is counted there too
  if (!(f >= 1.0)) return 1;
  return static_cast<int32_t>(f);
}

// Works in three passes: the longest flow time of each sub-basin gives its number of zones, the
// cells are then counted into their zones, and the counts become shares. Without a flow-time grid
// each sub-basin gets one zone with the share 1, so all runoff reaches the outlet in its own step.
void surfaceroutingclass::BuildFlowTimeZones() {
  const int32_t n = subbasinCount_, tracers = tracerCount_;
  *log_ << "looking for longest flow travel time" << DiagnosticsLog::kEndMarker;
  maxzeit_.assign(static_cast<size_t>(n) + 1, 0.0);
  const std::string logName = ModelLogName();

  if (!flowTimes_) {
    std::fill(maxzeit_.begin() + 1, maxzeit_.end(), 1.0);
    zoneQueues_.Build(tracers, std::vector<int32_t>(static_cast<size_t>(n) + 1, 1));
    for (int32_t q = 0; q < 2; ++q)
      for (int32_t t = 0; t <= tracers; ++t)
        for (int32_t s = 1; s <= n; ++s) zoneQueues_.Queue(q, t, s)[1].relativeShare = 1.0;
    if (instance_ == 0 &&
        !AppendModelLog("flow time distribution will not be calculated (no flow time grid provided)\n"))
      *log_ << "WARNING: log-file " << logName << " could not be opened" << DiagnosticsLog::kEndMarker;
    return;
  }

  int32_t unusable = 0;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c)) continue;
      const int32_t s = SubbasinOf(r, c);
      // Written as a negation so that NaN is counted together with negative values.
      if (!(flowTimes_[r][c] >= 0.0)) ++unusable;
      // With 1.0 as the first argument std::max returns 1.0 for a NaN too, so one such cell cannot
      // spoil the maximum.
      const double f = std::max(1.0, flowTimes_[r][c]);
      if (s >= 1 && s <= n) maxzeit_[static_cast<size_t>(s)] = std::max(maxzeit_[static_cast<size_t>(s)], f);
    }
  if (unusable > 0)
    *log_ << "WARNING: " << unusable << " cells of " << flowTimesFile_
          << " hold no flow time (nodata or below 0); their water counts in the first flow-time zone"
          << DiagnosticsLog::kEndMarker;
  std::vector<int32_t> zoneCounts(static_cast<size_t>(n) + 1, 0);
  // Cutting the maximum the way FlowTimeZoneOf cuts each cell keeps every cell's zone within the
  // count: a longest time of 5.9 gives 5 zones, and that cell falls into zone 5. A sub-basin
  // without valid cells stays at 0 zones.
  for (int32_t s = 1; s <= n; ++s) zoneCounts[static_cast<size_t>(s)] = static_cast<int32_t>(maxzeit_[static_cast<size_t>(s)]);
  zoneQueues_.Build(tracers, zoneCounts);

  std::string dots;
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    dots += '.';
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c)) continue;
      const int32_t s = SubbasinOf(r, c);
      if (s < 1 || s > n) continue;
      const int32_t z = FlowTimeZoneOf(r, c);
      const double w = relCellArea_ ? relCellArea_[r][c] : 1.0;
      // Only the water's queues are filled here, and both alike, because direct flow and interflow
      // share the same flow times.
      for (FlowTimeZone* queue : {zoneQueues_.DirectFlow(0, s), zoneQueues_.Interflow(0, s)}) {
        queue[z].count += w;
        queue[z].relCellSum += w;
      }
    }
  }
  *log_ << dots << DiagnosticsLog::kEndMarker;

  std::string text = "Flow time distribution:\n";
  // the distribution logged so far, also the line of a sub-basin that fails
  const auto writeLog = [&] {
    if (instance_ == 0 && !AppendModelLog(text))
      *log_ << "WARNING:warning: error opening log-file " << logName << DiagnosticsLog::kEndMarker;
  };
  for (int32_t s = 1; s <= n; ++s) {
    const int32_t zoneCount = zoneCounts[static_cast<size_t>(s)];
    const int32_t code = static_cast<int32_t>(zones_->records[static_cast<size_t>(s)].zoneCode);
    text += FormatText("TG\t%4d\t(%3d\tZonen):", code, zoneCount);
    // Fails for a sub-basin without usable cells. The text gathered so far is logged before the
    // throw, so the log shows which sub-basin stopped the set-up.
    if (!zoneQueues_.SetShares(s)) {
      writeLog();
      ThrowFatal(*log_, kNoZones, "all cells in ", flowTimesFile_, ", subbasin ", code, " are NODATA!");
    }
    const FlowTimeZone* water = zoneQueues_.DirectFlow(0, s);
    for (int32_t z = 1; z <= zoneCount; ++z) {
      text += FormatText("\t%5.3f", water[z].relativeShare);
      // The first zone is the only one that feeds the linear storages, so it may not be empty. The
      // negated comparison also catches a NaN.
      if (z == 1 && !(water[1].relativeShare > 0.0)) {
        writeLog();
        ThrowFatal(*log_, kEmptyFirstZone, "in flow-travel-time grid: the first time zone of subbasin ", s,
                   " has no cells!");
      }
    }
    text += "\n";
  }
  writeLog();
  zoneQueues_.AccumulateCellCounts();
}

void surfaceroutingclass::BeginStep(const StepDate& date) {
  // Called before the test of flowControl_, so the base class takes its step even when the surface
  // routing is off.
  teilmodellklasse::RunStep(date);
  if (flowControl_ <= 0) return;
  for (StatisticsFile& f : statistics_)
    if (f.writer) f.writer->BeginStep();
  for (int32_t t = 1; t <= tracerCount_; ++t)
    if (auto& s = tracerRecords_[static_cast<size_t>(t)].statistic) s->BeginStep();
  // Must come before the sub-steps add their runoff: what stood in zone 2 is now in zone 1, joins
  // the new water of the nearest cells and leaves with it in FinishStep.
  zoneQueues_.Move();
  RefreshDateValues(date);
}

void surfaceroutingclass::FinishStep(const StepDate& date) {
  if (flowControl_ <= 0) return;
  const double dt = timeInterval_;
  const int32_t n = subbasinCount_, tracers = tracerCount_;
  if (instance_ == 0) {
    // a linear storage each of direct runoff and interflow per sub-basin
    const auto retention = [&](const double* k, int32_t i) {
      return k ? FlowTimeQueues::Retention(dt, k[i]) : 0.0;
    };
    // Weights a sub-basin's value with its share of the area, in the record of the statistic
    // chosen by which.
    const auto add = [&](int32_t which, int32_t i, double value) {
      ZoneRecord& row = statistics_[which].records[static_cast<size_t>(i)];
      const double a = row.areaShare;
      row.weightSum += a;
      row.weightSum2 += a;
      row.cellCount += value * a;
    };
    for (int32_t i = 1; i <= n; ++i) {
      // Takes the first zone of queue 0 through the storage of direct runoff; QDd_ then holds the
      // outflow, which the next step and the storage file start from.
      zoneQueues_.ReleaseFirstZone(0, i, retention(kelsqd_, i), QD_, QDd_);
      add(0, i, QDd_[0][i]);
      zoneQueues_.ReleaseFirstZone(1, i, retention(kelsqi_, i), QI_, QIi_);
      add(1, i, QIi_[0][i]);
      const double base = QBb_ ? (*QBb_)[0][i] : 0.0;
      // The table may be absent or shorter than the number of sub-basins; a sub-basin it does not
      // cover gets 0.
      const double glacier = glacierRunoff_ && static_cast<size_t>(i) < glacierRunoff_->size()
                                 ? (*glacierRunoff_)[static_cast<size_t>(i)]
                                 : 0.0;
      Qg_[0][i] = QDd_[0][i] + QIi_[0][i] + base + glacier;
      const double share = zones_->records[static_cast<size_t>(i)].areaShare;
      baseflowReceived_ += share * base;
      // Glacier runoff is part of Qg_ but is left out here, as it is not booked as received
      // either. Baseflow stands on both sides, so AccountWater's balance is not shifted by it.
      waterToRivers_ += share * (QDd_[0][i] + QIi_[0][i] + base);
      add(2, i, base);
      add(3, i, Qg_[0][i]);
    }
  }
  CheckWatchedGrids(domain_,
                    {{gridname::kSurfaceStorageSiltingUp, siltingUpStorage_}, {gridname::kDirectflow, directFlow_}});
  // The runoff tables of the water are filled above for instance 0 only, so only there is
  // something to check.
  if (instance_ == 0) {
    CheckSubbasinValues("the total runoff to the rivers", Qg_[0], *zones_);
    // what the storage file keeps of the runoff concentration
    if (!zoneQueues_.Empty()) CheckFlowTimeQueues(zoneQueues_, QDd_, QIi_, *zones_);
  }
  for (int32_t which : {0, 1, 3, 2, 4})
    if (statistics_[which].writer) statistics_[which].writer->EndStep(date);
  for (int32_t t = 1; t <= tracers; ++t) {
    TracerRecord& record = tracerRecords_[static_cast<size_t>(t)];
    for (int32_t j = 1; j <= n; ++j) {
      const double base = QBb_ ? (*QBb_)[0][j] : 0.0, baseConc = QBb_ ? (*QBb_)[t][j] : 0.0;
      const double total = QDd_[0][j] + QIi_[0][j] + base;
      // Mean concentration weighted with the water of each part: direct runoff 2 at 10, interflow
      // 1 at 4 and baseflow 1 at 0 give (20 + 4 + 0) / 4 = 6. A sub-basin without runoff gets 0.
      Qg_[t][j] = total > 0.0 ? (QDd_[0][j] * QDd_[t][j] + QIi_[0][j] * QIi_[t][j] + base * baseConc) / total : 0.0;
      if (record.statistic) record.statistic->AddCellValue(0, 0, j, Qg_[t][j], 1.0);
    }
    if (record.statistic) record.statistic->EndStep(date);
    WritePeriodOutputs(tracerStoragePositions_[static_cast<size_t>(t)], 1, false);
  }
  WritePeriodOutputs(positions_[kVelocity], 1, false);
  WriteStoredStack(positions_[kVelocity], 0);
  WritePeriodOutputs(positions_[kFluxes], 1, false);
  WriteStoredStack(positions_[kFluxes], 0);
}

// Returns null when the routing is off. The pointer leads to the module's own table, whose values
// change with each FinishStep and which FinishTracers empties, so the caller must not free it or
// use it after that.
TracerSubbasinTable* surfaceroutingclass::GetTotalRunoff() {
  if (flowControl_ <= 0) return nullptr;
  if (!tablesMade_)
    ThrowFatal(*log_, kNotInitialised,
               "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)");
  if (Qg_.Empty())
    ThrowFatal(*log_, kNotInitialised,
               "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)");
  return &Qg_;
}
