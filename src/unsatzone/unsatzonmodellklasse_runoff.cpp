// Runoff concentration: the flow-time zones of every sub-basin, the linear
// storages of direct flow and interflow, the sub-basin baseflow and the
// total runoff Qg, with the tracers carried along.
#include <algorithm>
#include <cmath>

#include "core/StoredSpans.h"
#include "core/TextUtilities.h"
#include "setup/SetupGridNames.h"
#include "unsatzone/unsatzonmodellklasse.h"

// Sorts the cells of each sub-basin into zones by their travel time in whole steps and builds the
// queues that ConcentrateRunoff later empties zone by zone. A first pass converts the times and
// finds the longest one per sub-basin, which fixes the queue lengths; a second pass adds the cell
// weights to the zones, and the shares follow from these sums. The flow time grid is overwritten
// with step counts, so a second run on the same grid would take steps for seconds.
void unsatzonmodellklasse::SetupFlowTimeZones() {
  *log_ << "looking for longest flow travel time" << DiagnosticsLog::kEndMarker;
  const int32_t subbasins = subbasins_.zoneCount, T = tracerCount_;
  const Matrix times = grids_.flowTimes;
  const Matrix weights = grids_.relCellArea;
  maxzeit_.assign(static_cast<size_t>(subbasins) + 1, 0.0);
  std::vector<int32_t> zones(static_cast<size_t>(subbasins) + 1, 0);

  // Without travel times each sub-basin gets a single zone holding the whole share, for water
  // (index 0) and every tracer.
  if (times == nullptr) {
    std::fill(zones.begin() + 1, zones.end(), 1);
    std::fill(maxzeit_.begin() + 1, maxzeit_.end(), 1.0);
    flowTimes_.Build(T, zones);
    for (int32_t t = 0; t <= T; ++t)
      for (int32_t b = 1; b <= subbasins; ++b) {
        flowTimes_.DirectFlow(t, b)[1].relativeShare = 1.0;
        flowTimes_.Interflow(t, b)[1].relativeShare = 1.0;
      }
    if (instance_ == 0 &&
        !AppendModelLog("flow time distribution will not be calculated since no flow time grid was provided\n"))
      *log_ << "WARNING: log file " << ModelLogName() << " could not be opened" << DiagnosticsLog::kEndMarker;
    return;
  }

  // travel times in seconds become whole time steps; water of a cell without
  // a usable travel time leaves its sub-basin in the step it was made
  const double stepMinutes = timeInterval_;
  int64_t unusable = 0;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const double seconds = times[r][c];
      // Rounding up puts 5400 s at a step of 60 minutes into zone 2 (1.5 steps), and exactly 3600
      // s into zone 1.
      double steps = std::ceil(seconds / 60.0 / stepMinutes);
      // The negated comparison also catches NaN, which fails every ordinary comparison; the next
      // line uses the same form to send such cells, and those with a time of 0, to zone 1.
      if (!(seconds >= 0.0) || seconds == geometry_.nodata) ++unusable;
      if (!(steps >= 1.0)) steps = 1.0;
      times[r][c] = steps;
      const auto b = static_cast<size_t>(SubbasinOf(r, c));
      // The longest time is also the number of zones, so every zone index of the second pass lies
      // within its queue.
      maxzeit_[b] = std::max(maxzeit_[b], steps);
    }
  if (unusable > 0)
    *log_ << "WARNING: " << static_cast<long long>(unusable) << " cells of " << name_
          << " have no travel time (nodata or negative) in flow_times; their water leaves the sub-basin at once"
          << DiagnosticsLog::kEndMarker;
  for (int32_t b = 1; b <= subbasins; ++b) zones[static_cast<size_t>(b)] = static_cast<int32_t>(maxzeit_[b]);
  flowTimes_.Build(T, zones);

  for (int32_t r = firstRow_; r <= lastRow_; ++r) *log_ << ".";
  *log_ << DiagnosticsLog::kEndMarker;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const int32_t b = SubbasinOf(r, c);
      const auto z = static_cast<int32_t>(times[r][c]);
      const double a = weights != nullptr ? weights[r][c] : 1.0;
      // Direct flow and interflow start from the same distribution of travel times; they part only
      // through their own recession constants in ConcentrateRunoff.
      for (FlowTimeZone* queue : {flowTimes_.DirectFlow(0, b), flowTimes_.Interflow(0, b)}) {
        queue[z].count += a;
        queue[z].relCellSum += a;
      }
    }

  std::string text;
  const bool logged = instance_ == 0;
  if (logged) text = "flow time distribution:\n";
  const std::string fileName = (*store_)[RequireGrid(gridname::kFlowTimes)].fileName;
  for (int32_t b = 1; b <= subbasins; ++b) {
    const int32_t code = static_cast<int32_t>(subbasins_.records[static_cast<size_t>(b)].zoneCode);
    const int32_t z = zones[static_cast<size_t>(b)];
    // A sub-basin whose zones cannot be given shares ends the run, named by its zone code rather
    // than by its row number.
    if (!flowTimes_.SetShares(b))
      ThrowFatal(*log_, kNoZoneCells, "all cells in ", fileName, ", subbasin ", code, " are NODATA!");
    const FlowTimeZone* water = flowTimes_.DirectFlow(0, b);
    if (logged) {
      text += FormatText("TG\t%4d\t(%3d\tZonen):", code, z);
      for (int32_t k = 1; k <= z; ++k) text += FormatText("\t%5.3f", water[k].relativeShare);
      text += "\n";
    }
    if (water[1].relativeShare <= 0.0)
      ThrowFatal(*log_, kFirstZoneEmpty, "in flow-travel-time grid: the first time zone of subbasin ", b,
                 " has no cells!");
  }
  if (logged && !AppendModelLog(text))
    *log_ << "WARNING: error opening log-file " << ModelLogName() << DiagnosticsLog::kEndMarker;
  flowTimes_.AccumulateCellCounts();
}

namespace {

// Stores a value as a weighted sum, so that cellCount divided by the weight gives it back: weight
// 0.25 and value 4 store 1, and 1 / 0.25 is 4.
void SetRow(ZoneRecord& row, double weight, double value) {
  row.weightSum = row.weightSum2 = weight;
  row.cellCount = weight * value;
}

}  // namespace

// Averages glacier water over each whole sub-basin, for runs without glacier shares from the snow
// model. A cell of weight 1, half covered by ice and yielding 10, adds 5; in a sub-basin of weight
// 4 that is a runoff of 1.25. The sums are added to glacierRunoff_, which ConcentrateRunoff has to
// zero first.
void unsatzonmodellklasse::RunOffBareIce() {
  // Reset before the early return, so that a step without this calculation does not keep the value
  // of an earlier one.
  bareIceRunoff_ = 0.0;
  if (snowGlacierShares_ != nullptr || glacierWater_ == nullptr || grids_.glacier == nullptr) return;
  // few cells, in a fixed order
  for (const GlacierCell& cell : glacierCells_) {
    const int32_t r = cell.row, c = cell.column;
    const double w = grids_.relCellArea ? grids_.relCellArea[r][c] : 1.0;
    // The clamp keeps the glacier fraction between 0 and 1, so a negative value in the grid adds
    // no runoff.
    glacierRunoff_[static_cast<size_t>(cell.subbasin)] += w * std::clamp(grids_.glacier[r][c], 0.0, 1.0) * glacierWater_[r][c];
  }
  for (int32_t b = 1; b <= subbasins_.zoneCount; ++b) {
    const ZoneRecord& record = subbasins_.records[static_cast<size_t>(b)];
    double& runoff = glacierRunoff_[static_cast<size_t>(b)];
    runoff = record.weightSum > 0.0 ? runoff / record.weightSum : 0.0;
    // The sub-basin values, weighted by their share of the area, add up to the value for the whole
    // model area.
    bareIceRunoff_ += record.areaShare * runoff;
  }
}

// Releases the water due in this step from the queues and adds direct flow, interflow, baseflow
// and glacier runoff to Qg for each sub-basin. It works on instance 0 only; the others return at
// once.
void unsatzonmodellklasse::ConcentrateRunoff() {
  if (instance_ != 0) return;
  const bool passThrough = surfaceRoutingActive_ != 0;
  TracerSubbasinTable& qg = *qg_;
  if (qg.Empty())
    ThrowFatal(*log_, kNotLinked, "Qg[", 1, "] not initialized (may be, tracer module not linked? -> programmers "
                                           "error!)");
  std::vector<ZoneRecord>& qdRows = statistics_.at("QD").records;
  std::vector<ZoneRecord>& qbRows = statistics_.at("QB").records;
  std::vector<ZoneRecord>& qiRows = statistics_.at("QI").records;
  std::vector<ZoneRecord>& qgRows = statistics_.at("Qg").records;
  glacierRunoff_.assign(static_cast<size_t>(subbasins_.zoneCount) + 1, 0.0);
  RunOffBareIce();
  for (int32_t b = 1; b <= subbasins_.zoneCount; ++b) {
    const auto i = static_cast<size_t>(b);
    const double share = subbasins_.records[i].areaShare;
    // With surface routing active the recession constants are left aside and both flows are
    // released with a retention of 0. Otherwise the constants, kept in minutes, are set against
    // the time step, which is in minutes too.
    const auto retention = [&](const std::vector<double>& k) {
      return passThrough ? 0.0 : FlowTimeQueues::Retention(timeInterval_, k[i]);
    };
    flowTimes_.ReleaseFirstZone(0, b, retention(subbasinParameters_.kelsqd), *qd_, *qdd_);
    SetRow(qdRows[i], share, (*qdd_)[0][b]);

    // the cells' baseflow of the step, kept whether or not the QB file is written
    const ZoneRecord& base = baseflowRows_[i];
    (*qbb_)[0][b] = base.weightSum2 > 0.0 ? std::max(0.0, base.cellCount / base.weightSum2) : 0.0;
    SetRow(qbRows[i], share, (*qbb_)[0][b]);

    flowTimes_.ReleaseFirstZone(1, b, retention(subbasinParameters_.kelsqi), *qi_, *qii_);
    SetRow(qiRows[i], share, (*qii_)[0][b]);

    // glacier runoff written by the snow model stays in the sub-basins of its glaciers, so new and
    // dynamic glaciers keep theirs too; without the snow model's glaciers nothing wrote it, and what
    // Qg holds is the last step's runoff
    const bool glacierized = snowGlacierShares_ != nullptr && i < snowGlacierShares_->size() &&
                             (*snowGlacierShares_)[i].glacierized != 0;
    const double own = (*qdd_)[0][b] + (*qii_)[0][b] + (*qbb_)[0][b];
    // Qg must be read before the next line overwrites it. If it holds 2 from the snow model and
    // the own flows are 3, glacierRunoff_ becomes 2 and Qg 5.
    if (glacierized) glacierRunoff_[i] = qg[0][b];
    qg[0][b] = glacierRunoff_[i] + own;
    SetRow(qgRows[i], share, qg[0][b]);
  }
}

// Works out the tracer content of the top layer and of the runoff of each sub-basin. The flows in
// index 0 of the tables serve as mixing weights, so they must already be those of this step.
void unsatzonmodellklasse::FinishTracerStep() {
  const int32_t T = tracerCount_;
  SoilGrids& g = grids_;
  TracerSubbasinTable &qbb = *qbb_, &qii = *qii_, &qdd = *qdd_, &qg = *qg_;
  for (int32_t k = 1; k <= T; ++k) {
    SoilTracerGrids& t = g.tracers[static_cast<size_t>(k)];
    const bool evaporating = tracerEvaporating_[static_cast<size_t>(k)];
    for (int32_t r = 1; r <= geometry_.nrows; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
        if (!IsActiveCell(r, c)) continue;
        const double store = t.store[r][c][1];
        const double theta = g.theta[r][c][1];
        const double D = profiles_.Thickness(static_cast<int32_t>(g.soilTypes[r][c]))[1];
        // Tracers not marked as evaporating are divided by the water in the layer: theta 0.3 and
        // thickness 0.1 make 30, so a store of 60 gives 2. At a theta of 1e-4 or less 99999 is set
        // instead of dividing by almost nothing.
        t.topLayer[r][c] = evaporating ? store : (theta > 1e-4 ? store / (theta * 1000.0 * D) : 99999.0);
      }
    WriteStoredStack(tracerStorePositions_[static_cast<size_t>(k)], 0);
    TracerRecord& record = tracerRecords_[static_cast<size_t>(k)];
    for (int32_t b = 1; b <= subbasins_.zoneCount; ++b) {
      ZoneRecord& row = record.zoneSums[static_cast<size_t>(b)];
      // The row still holds the baseflow sums of the tracer here. It has to be read before SetRow
      // below fills the same row with the result for Qg.
      qbb[k][b] = row.weightSum2 > 0.0 ? row.cellCount / row.weightSum2 : 0.0;
      const double w = qbb[0][b] + qii[0][b] + qdd[0][b];
      // Mixes by flow: baseflow 1, interflow 1 and direct flow 2 with values 4, 8 and 2 give 16 /
      // 4 = 4. Glacier runoff is not part of the weight, and without any flow the value is 0.
      qg[k][b] = w > 0.0 ? (qbb[0][b] * qbb[k][b] + qii[0][b] * qii[k][b] + qdd[0][b] * qdd[k][b]) / w : 0.0;
      SetRow(row, 1.0, qg[k][b]);
    }
    // Closes the step of the statistic only after every sub-basin row has been set.
    record.statistic->EndStep(date_);
  }
}
