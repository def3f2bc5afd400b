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

  const double nodata = geometry_.nodata;
  const int32_t ncols = geometry_.ncols;
  const int32_t firstRow = static_cast<int32_t>(std::max<int64_t>(e.firstRow, 1));
  const int32_t lastRow = static_cast<int32_t>(std::min<int64_t>(e.lastRow, geometry_.nrows));
  const Matrix zone = (*store_)[GridStore::kZoneGrid].data;
  const Matrix regions = ownCellsOnly ? mpiRegions_ : nullptr;
  const double instance = instance_;
  const RowExtent* extents = rowExtents_;
  const bool refresh = e.stack != nullptr && e.levelOneCopyOff == 0 && e.levelCount >= 1 &&
                       (e.tens > 0 || e.minimumFlag > 0 || e.maximumFlag > 0);
  const bool startMinMax = e.minMaxStarted == 0;
  const Matrix data = e.data;
  const Matrix3D stack = e.stack;
  const Matrix sum = e.tens != 0 ? e.periodSum : nullptr;
  const Matrix minimum = e.minimumFlag ? e.minimum : nullptr;
  const Matrix maximum = e.maximumFlag ? e.maximum : nullptr;
  const Matrix vegetation = e.thousands != 0 ? e.vegetationSum : nullptr;
  const Matrix vegStart = e.vegetationStart, vegStop = e.vegetationStop;
  const int threads = ParallelThreads(int64_t{lastRow - firstRow + 1} * ncols);

  // valid cells: inside the row's columns, in the zone grid and (asked for) of this instance
  const auto isValid = [&](int32_t r, int32_t c) {
    return (zone == nullptr || zone[r][c] > nodata) && (regions == nullptr || regions[r][c] == instance);
  };
  const auto columns = [&](int32_t r, int32_t& first, int32_t& last) {
    first = extents ? std::max(extents[r].first, 1) : 1;
    last = extents ? std::min(extents[r].last, ncols) : ncols;
  };

#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    int32_t first, last;
    columns(r, first, last);
    for (int32_t c = first; c <= last; ++c) {
      if (!isValid(r, c)) {
        if (sum) sum[r][c] = nodata;
        if (startMinMax) {
          if (minimum) minimum[r][c] = nodata;
          if (maximum) maximum[r][c] = nodata;
        }
        continue;
      }
      if (refresh) data[r][c] = stack[r][c][1];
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

  // sets a matrix on every valid cell and, with blankOthers, nodata on the other walked cells
  const auto setCells = [&](Matrix m, double inside, bool blankOthers) {
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      int32_t first, last;
      columns(r, first, last);
      for (int32_t c = first; c <= last; ++c) {
        if (isValid(r, c))
          m[r][c] = inside;
        else if (blankOthers)
          m[r][c] = nodata;
      }
    }
  };
  const auto divideCells = [&](Matrix m, const Matrix by, double byConstant) {
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      int32_t first, last;
      columns(r, first, last);
      for (int32_t c = first; c <= last; ++c)
        if (isValid(r, c)) m[r][c] /= by ? by[r][c] : byConstant;
    }
  };

  const long year = static_cast<long>(date_.year), month = static_cast<long>(date_.month),
             day = static_cast<long>(date_.day);
  if (vegetation && e.vegetationWrite == 1) {
    e.vegetationWrite = 0;
    if (e.thousands == 2) divideCells(vegetation, e.vegetationDuration, 1.0);
    const char* suffix = e.thousands == 2 ? "vegper.mit" : "vegper.sum";
    const std::string name = DirectoryOf(e.vegetationFileName) +
                             FormatText("%s_%04ld_%s", PrefixOf(e.vegetationFileName).c_str(), year % 100, suffix);
    WriteGridRows(name, vegetation, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  }
  if (vegetation && e.vegetationReset == 1) {
    e.vegetationReset = 0;
    setCells(vegetation, 0.0, true);
  }

  const int64_t shiftHours = static_cast<int64_t>(stepEndShiftHours_);
  const bool endOfDay = date_.hour + shiftHours == 24;
  // February ends on the 29th in leap years
  const bool endOfMonth = endOfDay && date_.day == DaysInMonth(date_.year, date_.month);
  const bool endOfYear = endOfDay && date_.day == 31 && date_.month == 12;
  const bool endOfRun = date_ >= endDate_;

  if (instance_ == 0) {
    const auto write = [&](const std::string& name) {
      WriteGrid(name, data, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
    };
    switch (e.units) {
      case 1:
        write(e.outputName);
        break;
      case 2:
        write(DateStampedName(e, e.outputName));
        break;
      case 3:
        if (endOfRun) write(e.outputName);
        break;
      case 4:
        if (endOfDay) write(e.outputName);
        break;
      case 5:
        if (endOfDay) write(DateStampedName(e, e.outputName));
        break;
      case 6:
        if (endOfMonth) write(DateStampedName(e, e.outputName));
        break;
      case 7:
        if (endOfYear) write(DateStampedName(e, e.outputName));
        break;
      case 8:
        write(e.outputName + ".filled");
        break;
      default:
        break;
    }
    const bool renamed = e.units == 2 || (e.units >= 5 && e.units <= 8);
    if (renamed && endOfRun) write(e.outputName);
    // what the last step leaves under the grid's own name is the state a later run starts from
    if (endOfRun && (e.units == 1 || e.units == 3 || renamed)) NoteStateFile(e.outputName);
  }

  if (periodFilesOff) return;
  if (endOfRun && minimum && instance_ == 0)
    WriteGridRows(DirectoryOf(e.minimumFileName) + PrefixOf(e.minimumFileName) + ".min", minimum, writeAsciiGrids_,
                  writeDoubleGrids_, writeNetcdfGrids_);
  if (endOfRun && maximum && instance_ == 0)
    WriteGridRows(DirectoryOf(e.maximumFileName) + PrefixOf(e.maximumFileName) + ".max", maximum, writeAsciiGrids_,
                  writeDoubleGrids_, writeNetcdfGrids_);

  if (!sum) return;
  const std::string prefix = DirectoryOf(e.periodSumFileName) + PrefixOf(e.periodSumFileName);
  std::string name;
  bool mean = false;
  switch (e.tens) {
    case 1:
    case 5:
      if (endOfRun) name = prefix + (e.tens == 5 ? ".mit" : ".sum");
      mean = e.tens == 5;
      break;
    case 2:
    case 6:
      if (endOfYear) name = prefix + FormatText("_%02ld00.%s", year % 100, e.tens == 6 ? "mit" : "sum");
      mean = e.tens == 6;
      break;
    case 3:
    case 7:
      if (endOfMonth) name = prefix + FormatText("_%02ld%02ld.%s", year % 100, month, e.tens == 7 ? "mit" : "sum");
      mean = e.tens == 7;
      break;
    case 4:
    case 8:
      if (endOfDay) name = prefix + FormatText("_%02ld%02ld.%02ld%c", year % 100, month, day, e.tens == 8 ? 'm' : 's');
      mean = e.tens == 8;
      break;
    default:
      break;
  }
  if (name.empty()) return;
  if (mean) divideCells(sum, nullptr, e.summedSteps);
  if (instance_ == 0) WriteGridRows(name, sum, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  e.summedSteps = 0.0;
  setCells(sum, 0.0, false);
}

void modelobject::WriteStoredStack(int32_t p, int32_t) {
  if (p < 1 || p > GridStore::kFull || store_ == nullptr) return;
  GridStoreEntry& e = (*store_)[p];
  if ((e.units == 0 && e.tens == 0) || e.stack == nullptr) return;
  const int64_t shiftHours = static_cast<int64_t>(stepEndShiftHours_);
  const bool endOfDay = date_.hour + shiftHours == 24;
  const bool endOfRun = date_ >= endDate_;
  const auto write = [&](const std::string& name) {
    WriteStack(name, e.stack, e.levelCount, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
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
