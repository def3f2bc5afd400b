// Write codes: per step, a stored grid keeps its period sums, minimum and
// maximum up to date and is written at the moments its digits select.
#include <cstdarg>
#include <cstdio>

#include "core/CoreGridNames.h"
#include "core/Parallel.h"
#include "core/TextUtilities.h"
#include "core/modelobject.h"

namespace {

// Directory part of a name, through its last "/".
std::string DirectoryOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The name's base (after the last "/") cut before its first ".".
std::string PrefixOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return base.substr(0, base.find('.'));
}

// Layer of a layered output ("..._Layer_3.asc" gives "3"), else "1".
std::string LayerSuffix(const std::string& outputName) {
  const size_t tag = outputName.find("_Layer_");
  if (tag == std::string::npos) return "1";
  const size_t start = tag + 7;
  const size_t dot = outputName.find('.', start);
  return outputName.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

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

// Which period the step ends.
struct PeriodEnds {
  bool day = false, month = false, year = false, run = false;
};

// What the units digit writes at this step: nothing, the grid under its own
// name, under a date-stamped name, or under its name with ".filled".
enum class StepWrite { kNone, kOwnName, kStamped, kFilled };

StepWrite StepWriteOf(int32_t units, const PeriodEnds& ends) {
  switch (units) {
    case 1:
      return StepWrite::kOwnName;
    case 2:
      return StepWrite::kStamped;
    case 3:
      return ends.run ? StepWrite::kOwnName : StepWrite::kNone;
    case 4:
      return ends.day ? StepWrite::kOwnName : StepWrite::kNone;
    case 5:
      return ends.day ? StepWrite::kStamped : StepWrite::kNone;
    case 6:
      return ends.month ? StepWrite::kStamped : StepWrite::kNone;
    case 7:
      return ends.year ? StepWrite::kStamped : StepWrite::kNone;
    case 8:
      return StepWrite::kFilled;
    default:
      return StepWrite::kNone;
  }
}

// The file the tens digit writes the period sum (or mean) to at this step;
// empty when its period goes on.
std::string PeriodSumName(const GridStoreEntry& e, const StepDate& date, const PeriodEnds& ends, bool& mean) {
  const std::string prefix = DirectoryOf(e.periodSumFileName) + PrefixOf(e.periodSumFileName);
  const long year = static_cast<long>(date.year), month = static_cast<long>(date.month),
             day = static_cast<long>(date.day);
  mean = e.tens >= 5 && e.tens <= 8;
  switch (e.tens) {
    case 1:
    case 5:
      return ends.run ? prefix + (e.tens == 5 ? ".mit" : ".sum") : std::string();
    case 2:
    case 6:
      return ends.year ? prefix + FormatText("_%02ld00.%s", year % 100, e.tens == 6 ? "mit" : "sum") : std::string();
    case 3:
    case 7:
      return ends.month ? prefix + FormatText("_%02ld%02ld.%s", year % 100, month, e.tens == 7 ? "mit" : "sum")
                        : std::string();
    case 4:
    case 8:
      return ends.day ? prefix + FormatText("_%02ld%02ld.%02ld%c", year % 100, month, day, e.tens == 8 ? 'm' : 's')
                      : std::string();
    default:
      return std::string();
  }
}

}  // namespace

void modelobject::OnGridRegistered(int32_t position) {
  if ((*store_)[position].units == 8) WritePeriodOutputs(position, 1, false);
}

std::string modelobject::DateStampedName(GridStoreEntry& entry, const std::string& name) {
  const std::string prefix = PrefixOf(name);
  std::string stamped;
  const long year = static_cast<long>(date_.year), month = static_cast<long>(date_.month),
             day = static_cast<long>(date_.day), hour = static_cast<long>(date_.hour);
  if (date_ == entry.lastDate) {
    ++entry.dateCounter;
    stamped = FormatText("%s_%04ld%02ld%02ld.%03ld_%.03ld", prefix.c_str(), year, month, day, hour,
                         static_cast<long>(entry.dateCounter));
  } else {
    entry.dateCounter = 0;
    stamped = FormatText("%s_%04ld%02ld%02ld.%03ld", prefix.c_str(), year, month, day, hour);
  }
  entry.lastDate = date_;
  return DirectoryOf(name) + stamped;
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
    const std::string layer = LayerSuffix(e.outputName);
    e.vegetationStart = (*store_)[RequireGrid(gridname::kVegetationStart + layer)].data;
    e.vegetationStop = (*store_)[RequireGrid(gridname::kVegetationStop + layer)].data;
    e.vegetationDuration = (*store_)[RequireGrid(gridname::kVegetationDuration + layer)].data;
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
    const char* suffix = e.thousands == 2 ? "vegper.mit" : "vegper.sum";
    const std::string name =
        DirectoryOf(e.vegetationFileName) + FormatText("%s_%04ld_%s", PrefixOf(e.vegetationFileName).c_str(),
                                                       static_cast<long>(date_.year) % 100, suffix);
    WriteGridRows(name, vegetation, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  }
  if (vegetation && e.vegetationReset == 1) {
    e.vegetationReset = 0;
    cells.Set(vegetation, 0.0, true);
  }

  const int64_t shiftHours = static_cast<int64_t>(stepEndShiftHours_);
  const PeriodEnds ends{date_.EndsDay(shiftHours), date_.EndsMonth(shiftHours), date_.EndsYear(shiftHours),
                        date_ >= endDate_};
  if (instance_ == 0) {
    const auto write = [&](const std::string& name) {
      WriteGrid(name, e.data, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
    };
    switch (StepWriteOf(e.units, ends)) {
      case StepWrite::kOwnName:
        write(e.outputName);
        break;
      case StepWrite::kStamped:
        write(DateStampedName(e, e.outputName));
        break;
      case StepWrite::kFilled:
        write(e.outputName + ".filled");
        break;
      case StepWrite::kNone:
        break;
    }
    const bool renamed = e.units == 2 || (e.units >= 5 && e.units <= 8);
    if (renamed && ends.run) write(e.outputName);
    // what the last step leaves under the grid's own name is the state a later run starts from
    if (ends.run && (e.units == 1 || e.units == 3 || renamed)) NoteStateFile(e.outputName);
  }

  if (periodFilesOff) return;
  const Matrix minimum = e.minimumFlag ? e.minimum : nullptr;
  const Matrix maximum = e.maximumFlag ? e.maximum : nullptr;
  if (ends.run && minimum && instance_ == 0)
    WriteGridRows(DirectoryOf(e.minimumFileName) + PrefixOf(e.minimumFileName) + ".min", minimum, writeAsciiGrids_,
                  writeDoubleGrids_, writeNetcdfGrids_);
  if (ends.run && maximum && instance_ == 0)
    WriteGridRows(DirectoryOf(e.maximumFileName) + PrefixOf(e.maximumFileName) + ".max", maximum, writeAsciiGrids_,
                  writeDoubleGrids_, writeNetcdfGrids_);

  const Matrix sum = e.tens != 0 ? e.periodSum : nullptr;
  if (!sum) return;
  bool mean = false;
  const std::string name = PeriodSumName(e, date_, ends, mean);
  if (name.empty()) return;
  if (mean) cells.Divide(sum, nullptr, e.summedSteps);
  if (instance_ == 0) WriteGridRows(name, sum, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  e.summedSteps = 0.0;
  cells.Set(sum, 0.0, false);
}

void modelobject::WriteStoredStack(int32_t p, int32_t) {
  if (p < 1 || p > GridStore::kFull || store_ == nullptr) return;
  GridStoreEntry& e = (*store_)[p];
  if ((e.units == 0 && e.tens == 0) || !e.HasStack()) return;
  const bool endOfDay = date_.EndsDay(static_cast<int64_t>(stepEndShiftHours_));
  const bool endOfRun = date_ >= endDate_;
  const auto write = [&](const std::string& name) {
    if (e.stackSource) WriteStack(name, *e.stackSource, e.levelCount, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
    else WriteStack(name, e.stack, e.levelCount, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  };
  // date stamps use the whole prefix: stacks sharing their first letters
  // would otherwise overwrite each other
  switch (e.units) {
    case 1:
      write(e.fileName);
      break;
    case 2:
      write(DateStampedName(e, e.fileName));
      break;
    case 3:
      if (endOfRun) write(e.fileName);
      break;
    case 4:
      if (endOfDay) write(e.fileName);
      break;
    case 5:
      if (endOfDay) write(DateStampedName(e, e.fileName));
      break;
    default:
      break;
  }
  if ((e.units == 2 || e.units == 5) && endOfRun) write(e.fileName);
  // what the last step leaves under the stack's own name is the state a later run starts from
  if (endOfRun && e.units >= 1 && e.units <= 5 && e.units != 4) NoteStateFile(e.fileName);
}
