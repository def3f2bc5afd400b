// Write codes: per step, a stored grid keeps its period sums, minimum and
// maximum up to date and is written at the moments its digits select.
#include <optional>

#include "core/CoreGridNames.h"
#include "core/LayerFileName.h"
#include "core/Parallel.h"
#include "core/modelobject.h"

namespace {

// The cells a stored grid's period values cover: its rows, each row's
// columns inside the zone grid and, asked for, this instance's region only.
// Each loop runs in parallel over rows; a cell is written by its row's thread.
struct PeriodCells {
  int32_t firstRow = 1, lastRow = 0, ncols = 0;
  double nodata = 0.0;
  Matrix zone = nullptr;
  Matrix regions = nullptr;  // null: every instance's cells
  double instance = 0.0;
  const RowExtent* extents = nullptr;
  int threads = 1;

  bool IsValid(int32_t r, int32_t c) const {
    return (zone == nullptr || zone[r][c] > nodata) && (regions == nullptr || regions[r][c] == instance);
  }
  void Columns(int32_t r, int32_t& first, int32_t& last) const {
    first = extents ? std::max(extents[r].first, 1) : 1;
    last = extents ? std::min(extents[r].last, ncols) : ncols;
  }
  // `inside` on every valid cell and, with blankOthers, nodata on the other walked cells
  void Set(Matrix m, double inside, bool blankOthers) const {
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      int32_t first, last;
      Columns(r, first, last);
      for (int32_t c = first; c <= last; ++c) {
        if (IsValid(r, c))
          m[r][c] = inside;
        else if (blankOthers)
          m[r][c] = nodata;
      }
    }
  }
  void Divide(Matrix m, const Matrix by, double byConstant) const {
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      int32_t first, last;
      Columns(r, first, last);
      for (int32_t c = first; c <= last; ++c)
        if (IsValid(r, c)) m[r][c] /= by ? by[r][c] : byConstant;
    }
  }
};

// The step's value added to the grid's period sum, minimum, maximum and
// vegetation-period sum (each only where the entry keeps it); with `refresh`
// the grid first takes the top level of its stack.
void AccumulateStep(const PeriodCells& cells, GridStoreEntry& e, bool refresh) {
  const bool startMinMax = e.minMaxStarted == 0;
  const Matrix data = e.data;
  const Matrix3D stack = e.stack;
  const StackSource* source = e.stackSource;
  const Matrix sum = e.tens != 0 ? e.periodSum : nullptr;
  const Matrix minimum = e.minimumFlag ? e.minimum : nullptr;
  const Matrix maximum = e.maximumFlag ? e.maximum : nullptr;
  const Matrix vegetation = e.thousands != 0 ? e.vegetationSum : nullptr;
  const Matrix vegStart = e.vegetationStart, vegStop = e.vegetationStop;
  // a grid only written (a derived grid at set-up) keeps nothing: no pass over its cells
  if (!refresh && !sum && !minimum && !maximum && !vegetation) return;
  const double nodata = cells.nodata;
#pragma omp parallel for schedule(runtime) num_threads(cells.threads)
  for (int32_t r = cells.firstRow; r <= cells.lastRow; ++r) {
    int32_t first, last;
    cells.Columns(r, first, last);
    for (int32_t c = first; c <= last; ++c) {
      if (!cells.IsValid(r, c)) {
        if (sum) sum[r][c] = nodata;
        if (startMinMax) {
          if (minimum) minimum[r][c] = nodata;
          if (maximum) maximum[r][c] = nodata;
        }
        continue;
      }
      if (refresh) data[r][c] = source ? source->Level(r, c, 1) : stack[r][c][1];
      const double v = data[r][c];
      if (sum) sum[r][c] += v;
      if (startMinMax) {
        if (minimum) minimum[r][c] = v;
        if (maximum) maximum[r][c] = v;
      } else {
        if (minimum && v < minimum[r][c]) minimum[r][c] = v;
        if (maximum && v > maximum[r][c]) maximum[r][c] = v;
      }
      if (vegetation && vegStart && vegStop && vegStart[r][c] >= 0.0 && vegStop[r][c] <= 0.0 && v != nodata)
        vegetation[r][c] += v;
    }
  }
  if (minimum || maximum) e.minMaxStarted = 1;
}

}  // namespace

void modelobject::OnGridRegistered(int32_t position) {
  if ((*store_)[position].units == 8) WritePeriodOutputs(position, 1, false);
}


std::string modelobject::DateStampedName(GridStoreEntry& entry, const DatedFamily& family) {
  entry.dateCounter = date_ == entry.lastDate ? entry.dateCounter + 1 : 0;
  entry.lastDate = date_;
  return family.NameAt(date_, entry.dateCounter);
}

OutputDescriptor::StepEnds modelobject::StepEnds() const {
  const int64_t shiftHours = static_cast<int64_t>(stepEndShiftHours_);
  return {date_.EndsDay(shiftHours), date_.EndsMonth(shiftHours), date_.EndsYear(shiftHours), date_ >= endDate_};
}

void modelobject::WritePeriodOutputs(int32_t p, int32_t ownCellsOnly, bool periodFilesOff) {
  if (p < 1 || p > GridStore::kFull || store_ == nullptr) return;
  GridStoreEntry& e = (*store_)[p];
  if (e.units == 0 && e.tens == 0 && e.minimumFlag == 0 && e.maximumFlag == 0 && e.thousands == 0) return;
  if (e.data == nullptr) return;
  if (mpiRegions_ == nullptr)
    if (const int32_t q = FindGrid(gridname::kMpiRegions, true); q > 0) mpiRegions_ = (*store_)[q].data;
  e.summedSteps += 1.0;

  if (e.thousands != 0 && e.vegetationStart == nullptr) {
    const std::string layer = LayerOfFileName(e.outputName);
    e.vegetationStart = (*store_)[RequireGrid(gridname::kVegetationStart + layer)].data;
    e.vegetationStop = (*store_)[RequireGrid(gridname::kVegetationStop + layer)].data;
    e.vegetationDuration = (*store_)[RequireGrid(gridname::kVegetationDuration + layer)].data;
    // nothing ever asks for the vegetation-period file: the digit would be taken without a trace
    const int32_t writeCode = e.thousands * 1000 + e.hundreds * 100 + e.tens * 10 + e.units;
    *log_ << "WARNING: write code " << writeCode << " of " << e.outputName << " (" << e.internalName
          << "): its thousands digit " << e.thousands << " keeps a vegetation-period "
          << (e.thousands == 2 ? "mean" : "sum") << " over " << gridname::kVegetationStart << layer << " to "
          << gridname::kVegetationStop << layer << ", but no file of it is ever written; leave the digit 0"
          << DiagnosticsLog::kEndMarker;
  }

  PeriodCells cells;
  cells.ncols = geometry_.ncols;
  cells.nodata = geometry_.nodata;
  cells.firstRow = static_cast<int32_t>(std::max<int64_t>(e.firstRow, 1));
  cells.lastRow = static_cast<int32_t>(std::min<int64_t>(e.lastRow, geometry_.nrows));
  cells.zone = (*store_)[GridStore::kZoneGrid].data;
  cells.regions = ownCellsOnly ? mpiRegions_ : nullptr;
  cells.instance = instance_;
  cells.extents = rowExtents_;
  cells.threads = ParallelThreads(int64_t{cells.lastRow - cells.firstRow + 1} * cells.ncols);
  const bool refresh = e.HasStack() && e.levelOneCopyOff == 0 && e.levelCount >= 1 &&
                       (e.tens > 0 || e.minimumFlag > 0 || e.maximumFlag > 0);
  AccumulateStep(cells, e, refresh);

  const Matrix vegetation = e.thousands != 0 ? e.vegetationSum : nullptr;
  if (vegetation && e.vegetationWrite == 1) {
    e.vegetationWrite = 0;
    if (e.thousands == 2) cells.Divide(vegetation, e.vegetationDuration, 1.0);
    if (const std::optional<OutputDescriptor> sums = e.Output(GridOutput::kVegetation))
      WriteGridRows(sums->family->NameAt(date_), vegetation, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  }
  if (vegetation && e.vegetationReset == 1) {
    e.vegetationReset = 0;
    cells.Set(vegetation, 0.0, true);
  }

  const OutputDescriptor::StepEnds ends = StepEnds();
  if (instance_ == 0) {
    // under other names during the run first, under its own at the end
    for (const GridOutput which : {GridOutput::kStamped, GridOutput::kFilled, GridOutput::kGrid}) {
      const std::optional<OutputDescriptor> output = e.Output(which);
      if (!output || !output->WrittenAt(ends)) continue;
      const auto write = [&] {
        WriteGrid(output->family ? DateStampedName(e, *output->family) : output->name, e.data, writeAsciiGrids_,
                  writeDoubleGrids_, writeNetcdfGrids_);
      };
      // what the last step leaves under the grid's own name is the state a later run starts from
      if (ends.run && output->LeavesState())
        WriteStateFile(output->name, write, e);
      else
        write();
    }
  }

  if (periodFilesOff) return;
  const auto writeExtreme = [&](GridOutput which, Matrix extreme) {
    if (!extreme || instance_ != 0) return;
    if (const std::optional<OutputDescriptor> output = e.Output(which); output && output->WrittenAt(ends))
      WriteGridRows(output->name, extreme, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  };
  writeExtreme(GridOutput::kMinimum, e.minimumFlag ? e.minimum : nullptr);
  writeExtreme(GridOutput::kMaximum, e.maximumFlag ? e.maximum : nullptr);

  const Matrix sum = e.tens != 0 ? e.periodSum : nullptr;
  if (!sum) return;
  const std::optional<OutputDescriptor> period = e.Output(GridOutput::kPeriod);
  if (!period || !period->WrittenAt(ends)) return;
  if (e.tens >= 5 && e.tens <= 8) cells.Divide(sum, nullptr, e.summedSteps);
  if (instance_ == 0)
    WriteGridRows(period->family ? period->family->NameAt(date_) : period->name, sum, writeAsciiGrids_,
                  writeDoubleGrids_, writeNetcdfGrids_);
  e.summedSteps = 0.0;
  cells.Set(sum, 0.0, false);
}

void modelobject::WriteStoredStack(int32_t p, int32_t) {
  if (p < 1 || p > GridStore::kFull || store_ == nullptr) return;
  GridStoreEntry& e = (*store_)[p];
  if ((e.units == 0 && e.tens == 0) || !e.HasStack()) return;
  const OutputDescriptor::StepEnds ends = StepEnds();
  // under date-stamped names during the run first, under its own at the end; date stamps use the whole prefix:
  // stacks sharing their first letters would otherwise overwrite each other
  for (const GridOutput which : {GridOutput::kStackStamped, GridOutput::kStack}) {
    const std::optional<OutputDescriptor> output = e.Output(which);
    if (!output || !output->WrittenAt(ends)) continue;
    const std::string name = output->family ? DateStampedName(e, *output->family) : output->name;
    const auto write = [&] {
      if (e.stackSource)
        WriteStack(name, *e.stackSource, e.levelCount, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
      else
        WriteStack(name, e.stack, e.levelCount, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
    };
    // what the last step leaves under the stack's own name is the state a later run starts from
    if (ends.run && output->LeavesState())
      WriteStateFile(output->name, write, e);
    else
      write();
  }
}
