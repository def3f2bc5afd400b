// The frame of the groundwater model in time: start of a step, outputs after
// its sub-steps, the control-point file, tracers per layer and the release
// of its memory.
#include <omp.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/CoreGridNames.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/SignalHandling.h"
#include "core/StoredSpans.h"
#include "core/TextUtilities.h"
#include "groundwater/gwflowclass.h"
#include "groundwater/GroundwaterGridNames.h"
#include "io/StatisticsTable.h"

// ------------------------------------------------------------------ steps

void gwflowclass::BeginStep(const StepDate& date) {
  if (flowControl_ == 0) return;
  // Inside a parallel region the date is merely stored. Outside one the base class's RunStep takes
  // it; the call is qualified because a plain RunStep would be this class's own and run a whole
  // sub-step.
  if (omp_in_parallel())
    SetDate(date);
  else
    teilmodellklasse::RunStep(date);
  // The marks gathered from here on belong to this step alone, which is what CheckStepValues asks
  // about at the step's end.
  finiteWatch_.Clear();
  FollowGlacierChange();
  substepOfStep_ = 0;
  exchangeDueSummed_ = false;
  // The tracer statistics count time steps: started once per step they
  // average the step's sub-steps and write a row every interval.
  for (int32_t t = 1; t <= tracerCount_; ++t)
    for (int32_t l = 1; l <= layerCount_; ++l)
      if (zonalstatistic* statistic = layerTracers_[static_cast<size_t>(t)][Index(l)].statistic.get())
        statistic->BeginStep();
}

void gwflowclass::WriteStepOutputs(const StepDate& date) {
  (void)date;  // the outputs carry the date that BeginStep stored
  if (flowControl_ == 0) return;
  // The check stands before the outputs so that a step with an impossible head stops with an error
  // before its values reach them.
  CheckStepValues();
  WritePeriodOutputs(baseflowPosition_, 1, false);
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const size_t i = Index(l);
    for (const int32_t p : {headPosition_[i], headOldPosition_[i], flowXPosition_[i], flowYPosition_[i],
                            balancePosition_[i]})
      WritePeriodOutputs(p, 1, false);
    for (int32_t t = 1; t <= tracerCount_; ++t) {
      TracerRecord& layer = layerTracers_[static_cast<size_t>(t)][i];
      WritePeriodOutputs(layer.storagePosition, 1, false);
      if (layer.statistic) layer.statistic->EndStep(Date());
    }
  }
}

// Writes out what still waits in memory: the rows of the tracer statistics and those of the
// control point. The latter otherwise reach their file when the buffer is full or at Release.
void gwflowclass::FlushOutputs() {
  if (flowControl_ == 0) return;
  for (int32_t t = 1; t <= tracerCount_; ++t)
    for (int32_t l = 1; l <= layerCount_; ++l)
      if (zonalstatistic* statistic = layerTracers_[static_cast<size_t>(t)][Index(l)].statistic.get())
        statistic->FlushRows();
  if (controlRow_ >= 1) WriteControlPointRows(controlPoint_);
}

// ------------------------------------------------------------------ control point

bool gwflowclass::ControlPointActive() const {
  // the cell may lie outside the rows the regions grid holds
  return controlRow_ >= 1 &&
         (!mpiRegions_ ||
          StoredSpans::Of(mpiRegions_).ValueOr(mpiRegions_, controlRow_, controlColumn_, geometry_.nodata) == instance_);
}

void gwflowclass::SetUpControlPoint() {
  std::string header = "YY\tMM\tDD\tHH\tcontrol_point_fluxes[" + std::to_string(controlRow_) + "][" +
                       std::to_string(controlColumn_) + "]";
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const std::string lr = "[lr: " + std::to_string(l) + ", ";
    header += lr + "1]\t" + lr + "2]\t" + lr + "3]\t" + lr + "4]\t" + lr + "up]\t" + lr + "down]\t";
  }
  int error = 0;
  // Values are numbered from 1 in each row, so a row needs one slot more than it has values: 2
  // layers give 12 values in slots 1 to 12 and a row length of 13.
  if (!controlPoint_.Create(*log_, controlPointFileName_, "the groundwater model's control point",
                            6 * layerCount_ + 1, header + "\n", &error))
    ThrowFatal(*log_, kControlPointFileCreate,
               "error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n",
               controlPointFileName_, " (", FailureReason(error), ")");
}

// RunStep calls this last, so a sub-step adds at most one row. Nothing is recorded without a
// control row, before the buffer exists, or when the point lies in another instance's region.
void gwflowclass::RecordControlPoint() {
  if (controlRow_ < 1 || !controlPoint_.Allocated() || !ControlPointActive()) return;
  double* const row = controlPoint_.AppendRow(Date());
  if (row == nullptr) return;
  const int32_t r = controlRow_, c = controlColumn_;
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const Matrix h = head_[Index(l)];
    const auto at = [&](int32_t nr, int32_t nc) { return InGrid(nr, nc) ? h[nr][nc] : kOutsideGrid; };
    // Each layer fills six slots after those of the layers before it: for layer 2, v points at
    // row[6], and v[1] to v[6] are row[7] to row[12]. They take the cell's head, the heads to the
    // north, east, south and west, and the baseflow, which is the same in each layer's block.
    double* v = row + 6 * (l - 1);
    v[1] = h[r][c];
    v[2] = at(r - 1, c);
    v[3] = at(r, c + 1);
    v[4] = at(r + 1, c);
    v[5] = at(r, c - 1);
    v[6] = baseflow_[r][c];
  }
  if (controlPoint_.Full()) WriteControlPointRows(controlPoint_);
}

void gwflowclass::WriteControlPointRows(ControlPointBuffer& rows) {
  // An empty buffer ends here, without touching the file or writing a log line, so FlushOutputs
  // and Release need not ask first.
  if (rows.FillCount() == 0) return;
  AppendControlPointRows(rows);
}

void gwflowclass::AppendControlPointRows(ControlPointBuffer& rows) {
  // Ctrl-C waits until the batch is written; the handler returns on every path
  InterruptGuard guard;
  // Read before the append, so the byte figure below does not depend on what the append leaves in
  // the buffer. For 2 layers and 10 rows it is (48 * 2 + 40) * 10 = 1360.
  const int64_t count = rows.FillCount();
  *log_ << "write " << rows.FileName();
  rows.AppendToFile(*log_, 1, 6 * layerCount_, kControlPointFileAppend, "error opening file ");
  const int64_t bytes = (48 * static_cast<int64_t>(layerCount_) + 40) * count;
  *log_ << "(" << static_cast<long long>(bytes) << " of " << static_cast<long long>(ControlPointBuffer::kBufferBytes)
        << " buffer-bytes)" << DiagnosticsLog::kEndMarker;
}

// ------------------------------------------------------------------ tracers

void gwflowclass::InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                              int32_t statisticsSize) {
  if (flowControl_ == 0) return;
  // Stored before the test, so that with no tracers the loops from 1 to tracerCount_ in the step
  // and output methods run zero times.
  tracerCount_ = count;
  if (count <= 0) return;
  RunWithErrorCode([&] {
    // Tracers are numbered from 1 and entry 0 is not read here, so the table needs at least count
    // + 1 entries: 3 tracers need 4.
    if (table == nullptr || table->size() <= static_cast<size_t>(count) || statistics == nullptr)
      throw ModelError(errc::kConstructor);
    tracerTable_ = table;
    tracerRecords_.clear();
    tracerRecords_.resize(static_cast<size_t>(count) + 1);
    layerTracers_.clear();
    layerTracers_.resize(static_cast<size_t>(count) + 1);
    // The volumes cover the band's rows, with ncols + 1 entries each because columns start at 1:
    // rows 5 to 8 of a grid with 10 columns give 4 * 11 = 44. The max keeps a negative row count
    // from turning into a huge size_t.
    mixedVolume_.assign(static_cast<size_t>(std::max(lastRow_ - firstRow_ + 1, 0)) *
                            (static_cast<size_t>(geometry_.ncols) + 1),
                        0.0);
    const int32_t zoneCount = zones_ ? zones_->zoneCount : 0;
    const double nodata = Nodata();
    const int32_t first = WideFirst(), last = WideLast(), ncols = geometry_.ncols;
    const std::string module4 = name_.substr(0, 4);
    for (int32_t t = 1; t <= count; ++t) {
      const TracerDefinition& d = (*table)[static_cast<size_t>(t)];
      TracerRecord& record = tracerRecords_[static_cast<size_t>(t)];
      std::vector<TracerRecord>& layers = layerTracers_[static_cast<size_t>(t)];
      layers.resize(static_cast<size_t>(layerCount_) + 1);
      // the decay of one sub-step, kept in the model's own record
      if (d.radioactive == 1)
        record.decayFactor =
            std::exp(-(timeInterval_ / substeps_ / 60.0 / 24.0) / (1.442695041111 * d.half_time));
      const std::string tag = d.tag.substr(0, 3);
      for (int32_t l = 1; l <= layerCount_; ++l) {
        TracerRecord& layer = layers[Index(l)];
        layer.statisticsFileName = d.path + tag + module4 + std::to_string(l) + "." + d.statext;
        layer.statistic = OpenZoneStatistic(StatisticsContext(), zones_ ? zones_->records.data() : nullptr, zoneCount,
                                            d.statcode, 99, layer.statisticsFileName, layer.zoneSums);
        layer.statistic->WriteHeader(
            FormatText("tracer concentration for tracer %d in layer %d (%s) ", t, l, d.tag.c_str()), name_, *statistics,
            statisticsSize);
        layer.storageFileName = d.path + tag + std::to_string(l) + module4 + "." + d.gridext;
        const std::string name = FormatText(gridname::kLayerTracerStorage, t, l, name_.c_str());
        if (readStartState_ == 1) {
          BeforeReadingState(layer.storageFileName);
          ReadGrid(layer.storageFileName, layer.storage, 0, true, true, nodata, false, true, 0, true);
          tracerGrids_.Adopt(layer.storage, 1, geometry_.nrows);
          layer.storagePosition =
              tracerGrids_.Register({name, layer.storageFileName, d.gridcode, 1, geometry_.nrows}, layer.storage);
        } else {
          layer.storage = NewGrid(tracerGrids_, true);
          layer.storagePosition =
              RegisterOwn(tracerGrids_, layer.storageFileName, layer.storage, name, d.gridcode, true);
          // Without a saved state the storage starts from gwini. For an evaporating tracer gwini
          // is the storage itself; for the others it multiplies the water in the layer: thickness
          // 10, coefficient 0.2 and gwini 5 give 10 * 0.2 * 1000 * 5 = 10000. Cells that are not
          // computed get nodata.
          const Matrix k = aquiferThickness_[Index(l)], s = storageCoefficient_[Index(l)];
          for (int32_t r = first; r <= last; ++r)
            for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
              layer.storage[r][c] = !Computed(r, c)       ? nodata
                                    : d.evaporating == 1 ? d.gwini
                                                          : k[r][c] * s[r][c] * 1000.0 * d.gwini;
        }
      }
      record.flux = NewGrid(tracerGrids_, true);
      const std::string fluxName = FormatText(gridname::kTracerFlux, t, name_.c_str());
      record.fluxPosition = RegisterOwn(tracerGrids_, fluxName, record.flux, fluxName, 0, true);
    }
  });
}

void gwflowclass::FinishTracers() {
  if (flowControl_ == 0) return;
  for (std::vector<TracerRecord>& layers : layerTracers_)
    for (TracerRecord& layer : layers)
      if (layer.statistic) {
        // Each statistic is finished before it is destroyed, and all of them before
        // FreeTracerGrids clears the records that own them.
        layer.statistic->Finish();
        layer.statistic.reset();
      }
  FreeTracerGrids(true);
}

void gwflowclass::FreeTracerGrids(bool releaseEntries) {
  tracerGrids_.Release(releaseEntries);
  // The grids are gone after the release, so the pointers and positions that referred to them are
  // zeroed. tracerRecords_ keeps its other fields, such as the decay factor, while layerTracers_
  // is emptied altogether; methods that index it by tracer must not be called after that.
  for (size_t t = 1; t < layerTracers_.size(); ++t) {
    for (TracerRecord& layer : layerTracers_[t]) layer.storage = nullptr, layer.storagePosition = 0;
    if (t < tracerRecords_.size()) tracerRecords_[t].flux = nullptr, tracerRecords_[t].fluxPosition = 0;
  }
  layerTracers_.clear();
}

// t and l count from 1 and are not checked. The result is the model's own grid and is no longer
// valid once FreeTracerGrids has run.
Matrix gwflowclass::TracerStorage(int32_t t, int32_t l) const {
  return layerTracers_[static_cast<size_t>(t)][Index(l)].storage;
}

const zonalstatistic* gwflowclass::TracerStatistic(int32_t t, int32_t l) const {
  return layerTracers_[static_cast<size_t>(t)][Index(l)].statistic.get();
}

const std::vector<ZoneRecord>& gwflowclass::TracerZoneSums(int32_t t, int32_t l) const {
  return layerTracers_[static_cast<size_t>(t)][Index(l)].zoneSums;
}

// ------------------------------------------------------------------ release

void gwflowclass::Release() {
  if (flowControl_ != 0) {
    if (controlRow_ >= 1) {
      // Rows still waiting must be written before the buffer is released, or they would be lost.
      // With state_ at 0 they are dropped on purpose of this test.
      if (state_ != 0) WriteControlPointRows(controlPoint_);
      controlPoint_.Release();
    }
    controlPointFileName_.clear();
    FreeOwnGrids(true);
  }
  modelobject::Release();
}
