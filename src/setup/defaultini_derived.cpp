// Grids derived at set-up: cell sizes, coordinates, terrain and land-use layers.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/CoreGridNames.h"
#include "core/Parallel.h"
#include "core/StoredSpans.h"
#include "setup/DerivedFileName.h"
#include "setup/SetupGridNames.h"
#include "setup/defaultini.h"
#include "tables/MultilayerLanduseTable.h"

namespace {

// Degrees in one radian: dividing by it prepares a stored angle for sin and cos, multiplying turns
// an atan result back into degrees.
constexpr double kDegrees = 57.29577951307855;
constexpr double kCellSizeTolerance = 0.00001;

// Why a cell of the cell-size check stops set-up.
enum CellFault : int32_t { kNoFault = 0, kZeroX, kZeroY, kMismatch };

}  // namespace

// Returns the lowest free position at or after from, or kFull when none is left, so callers must
// compare the result with kFull before they index the store. A from below 1 counts as 1.
int32_t defaultini::FirstFreeFrom(int32_t from) const {
  for (int32_t p = std::max(from, 1); p < GridStore::kFull; ++p)
    if ((*store_)[p].fileName.empty() && !(*store_)[p].InUse()) return p;
  return GridStore::kFull;
}

// Sends one derived grid through the period output with units set to 1 for this call; afterwards
// units is 0, whatever it held before.
void defaultini::WriteGridOnce(int32_t position) {
  GridStoreEntry& entry = (*store_)[position];
  entry.units = 1;
  WritePeriodOutputs(position, 1, false);
  entry.units = 0;
}

// Looks up or registers the three grids, derives or checks their values cell by cell, then writes
// the derived ones. The rule kept in the catchment is X * Y = cs * cs * R, up to rounding where a
// value is derived and within the tolerance where all three were given.
void defaultini::MakeCellSizeGrids() {
  GridStore& store = *store_;
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const double cs = geometry_.cellSize, nodata = geometry_.nodata;
  // Looked up once; a missing grid then takes the next number, so up to three consecutive
  // positions from here on must be free.
  int32_t next = NextFreePosition("no free grid found in memory (at position ");
  const std::string zoneFile = store[GridStore::kZoneGrid].fileName;

  // a given grid is used as read; a missing one is registered at the next free position
  const auto provide = [&](const char* internal, const char* suffix, bool& given) {
    const int32_t found = FindGrid(internal, false);
    given = found > 0;
    if (given) return found;
    const int32_t p = next++;
    RegisterGrid(p, DerivedFileName(zoneFile, suffix), matrix(firstRow_, lastRow_, 1, cols, rows), nullptr, 1,
                 internal, 0, firstRow_, lastRow_);
    ++gridCount_;
    return p;
  };
  const int32_t px = provide(gridname::kCellSizeX, ".$csx", cellSizeXGiven_);
  const int32_t py = provide(gridname::kCellSizeY, ".$csy", cellSizeYGiven_);
  const int32_t pr = provide(gridname::kRelCellArea, ".$rca", relCellAreaGiven_);
  cellSizeX_ = store[px].data;
  cellSizeY_ = store[py].data;
  relCellArea_ = store[pr].data;
  const bool xGiven = cellSizeXGiven_, yGiven = cellSizeYGiven_, rGiven = relCellAreaGiven_;

  *log_ << "Checking cell sizes for variable Cells..." << DiagnosticsLog::kEndMarker;
  const Matrix zone = zoneGrid_, X = cellSizeX_, Y = cellSizeY_, R = relCellArea_;
  const StoredSpans& spans = StoredSpans::InForce();
  // first failing column of each row (0: none) and its fault
  std::vector<int32_t> failColumn(static_cast<size_t>(lastRow_) + 1, 0), failKind(static_cast<size_t>(lastRow_) + 1, 0);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{lastRow_ - firstRow_ + 1} * cols))
  // An exception may not leave an OpenMP region, so a row notes its first bad column and stops;
  // the error is raised after the loop. Rows write to separate elements, which makes a lock
  // unnecessary.
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    for (int32_t c = spans.First(r), lastColumn = spans.Last(r, cols); c <= lastColumn; ++c) {
      if (zone[r][c] == nodata) {
        X[r][c] = Y[r][c] = R[r][c] = nodata;
        continue;
      }
      // a derived relative area starts at 1: with one size given the other
      // follows from the mean cell area
      if (!rGiven) R[r][c] = 1.0;
      int32_t fault = kNoFault;
      if (!xGiven && !yGiven) {
        // With neither side given the cell is taken as square: cs = 100 and a given R of 1.21 lead
        // to sqrt(12100) = 110 for both sides.
        X[r][c] = Y[r][c] = rGiven ? std::sqrt(cs * cs * R[r][c]) : cs;
      } else if (!xGiven) {
        // The given side is the divisor, so zero is caught first. With cs = 100, R = 1 and Y = 80
        // the other side becomes 100 * 1 * 100 / 80 = 125.
        if (Y[r][c] == 0.0)
          fault = kZeroY;
        else
          X[r][c] = cs * R[r][c] * cs / Y[r][c];
      } else if (X[r][c] == 0.0) {
        fault = kZeroX;
      } else if (!yGiven) {
        Y[r][c] = cs * R[r][c] * cs / X[r][c];
      } else if (!rGiven) {
        if (Y[r][c] == 0.0)
          fault = kZeroY;
        else
          R[r][c] = X[r][c] * Y[r][c] / (cs * cs);
      } else if (std::fabs(R[r][c] - X[r][c] * Y[r][c] / (cs * cs)) > kCellSizeTolerance) {
        fault = kMismatch;
      }
      if (fault != kNoFault) {
        failColumn[static_cast<size_t>(r)] = c;
        failKind[static_cast<size_t>(r)] = fault;
        break;
      }
    }
  }
  // Runs in row order after the parallel part, so the lowest failing row is reported whichever
  // thread finished first. Column 0 can mean "no fault" because columns start at 1.
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    const int32_t c = failColumn[static_cast<size_t>(r)];
    if (c == 0) continue;
    const std::string& fileX = store[px].fileName;
    const std::string& fileY = store[py].fileName;
    switch (failKind[static_cast<size_t>(r)]) {
      case kZeroX:
        ThrowFatal(*log_, 66, "cell size in x direction is zero at row ", r, ", column ", c, ",\nread from file ", fileX,
                   "\n");
      case kZeroY:
        ThrowFatal(*log_, 66, "cell size in y direction is zero at row ", r, ", column ", c, ",\nread from file ",
                   fileY);
      default:
        ThrowFatal(*log_, 66, "Cell size Y (", Y[r][c], ", from ", fileY, ") times\ncell size X (", X[r][c], ", from ",
                   fileX, ") \ndivided by the mean cell area is ", X[r][c] * Y[r][c] / (cs * cs),
                   " and differs from \nthe relative grid cell size ", R[r][c], " (from ", store[pr].fileName,
                   ") by more than 0.001%%\n");
    }
  }
  // Reached only when no row failed, so refused cell sizes lead to no output. Given grids are not
  // written again.
  if (!rGiven) WriteGridOnce(pr);
  if (!xGiven) WriteGridOnce(px);
  if (!yGiven) WriteGridOnce(py);
}

// Both grids start from the regular raster and, if a relative cell area exists, are replaced by
// running sums of the real cell sizes. MakeCellSizeGrids sets the members used for this and so has
// to run first; with relCellArea_ null the regular raster stays.
void defaultini::MakeCoordinateGrids() {
  GridStore& store = *store_;
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const double cs = geometry_.cellSize, nodata = geometry_.nodata, xll = geometry_.xll, yll = geometry_.yll;
  const int32_t i = NextFreePosition("no free grid found in memory (at position ");
  const std::string zoneFile = store[GridStore::kZoneGrid].fileName;
  coordX_ = matrix(firstRow_, lastRow_, 1, cols, rows);
  RegisterGrid(i, DerivedFileName(zoneFile, ".$cx"), coordX_, nullptr, 1, gridname::kCoordX, 0, firstRow_, lastRow_);
  ++gridCount_;
  coordY_ = matrix(firstRow_, lastRow_, 1, cols, rows);
  RegisterGrid(i + 1, DerivedFileName(zoneFile, ".$cy"), coordY_, nullptr, 1, gridname::kCoordY, 0, firstRow_,
               lastRow_);
  ++gridCount_;

  // The coordinates add up the cell sizes along whole rows and columns: they
  // are made over the rectangle and the held cells kept.
  const StoredSpans& spans = StoredSpans::InForce();
  const WorkRectangle wholeX(*this, coordX_, firstRow_, lastRow_, cols, rows);
  const WorkRectangle wholeY(*this, coordY_, firstRow_, lastRow_, cols, rows);
  const Matrix cx = wholeX.Grid(), cy = wholeY.Grid(), zone = zoneGrid_, X = cellSizeX_, Y = cellSizeY_;
  const int32_t first = firstRow_, last = lastRow_;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{last - first + 1} * cols))
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= cols; ++c) {
      // The lower left corner of the cell. With xll = 1000 and cs = 100, column 3 starts at 1200;
      // with yll = 500 and 5 rows, row 5 starts at 500 and row 1 at 900, as rows count from the
      // north.
      cx[r][c] = xll + (c - 1) * cs;
      cy[r][c] = yll + (rows - r) * cs;
    }

  // x builds on the column to the left, so rows are shared among threads; y builds on the row
  // below, so columns are. With X = 120 in column 1, column 2 starts at xll + 120.
  if (relCellArea_ != nullptr) {
    // A cell without a usable size steps by cs, so that nodata does not enter the sums.
    const auto sx = [&](int32_t r, int32_t c) { return X && spans.ValueOr(X, r, c, nodata) > nodata ? X[r][c] : cs; };
    const auto sy = [&](int32_t r, int32_t c) { return Y && spans.ValueOr(Y, r, c, nodata) > nodata ? Y[r][c] : cs; };
    // cells left of a row's first valid cell are invalid, so they step by cs
    // and the row's first valid cell keeps its regular corner
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{last - first + 1} * cols))
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 2; c <= cols; ++c) cx[r][c] = cx[r][c - 1] + sx(r, c - 1);
    // every column, the first included, accumulates the real heights northwards
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{last - first + 1} * cols))
    for (int32_t c = 1; c <= cols; ++c)
      for (int32_t r = last - 1; r >= first; --r) cy[r][c] = cy[r + 1][c] + sy(r + 1, c);
  }

#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{last - first + 1} * cols))
  // Masking has to follow the sums: they run across cells outside the catchment, and a nodata
  // value set earlier would be carried into the cells beyond.
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = spans.First(r), lastColumn = spans.Last(r, cols); c <= lastColumn; ++c)
      if (zone[r][c] == nodata) cx[r][c] = cy[r][c] = nodata;
  wholeX.KeepHeld();
  wholeY.KeepHeld();

  WriteGridOnce(i);
  WriteGridOnce(i + 1);
}

// Translates the land-use type of a cell into the code that type has in the given layer. Slot 0 is
// the source and is left alone; a missing source or target ends the call without change.
void defaultini::FillLanduseLayer(int32_t layer) {
  const Matrix target = landuseLayerGrids_[static_cast<size_t>(layer)];
  const Matrix landuse = landuseLayerGrids_[0];
  if (target == nullptr || landuse == nullptr || target == landuse) return;
  const MultilayerLanduseTable* table = multilayer_table_.get();
  const int32_t cols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const Matrix zone = zoneGrid_, regions = mpiRegions_;
  const double instance = instance_;
  // With no table the count is 0, so the range test below fails and the null table is not
  // dereferenced.
  const int32_t types = table ? table->Count() : 0;
  const StoredSpans& spans = StoredSpans::InForce();
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{lastRow_ - firstRow_ + 1} * cols))
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = spans.First(r), last = spans.Last(r, cols); c <= last; ++c) {
      double value = nodata;
      // Cells outside the catchment, or of another instance when regions exist, get nodata. A cell
      // that passes but finds no code gets -9999 instead.
      if (zone[r][c] > nodata && (regions == nullptr || regions[r][c] == instance)) {
        const double type = landuse[r][c];
        value = -9999.0;
        if (type >= 1.0 && type <= types) {
          const MultilayerLanduseEntry& entry = (*table)[static_cast<int32_t>(type)];
          // Layers count from 1 and index the codes directly, so layer 2 needs a code list of at
          // least three elements as well as a layer count of 2 or more.
          if (layer <= entry.GetLayerCount() && layer < static_cast<int32_t>(entry.LayerCodes().size()))
            value = entry.GetLayerCode(layer);
        }
      }
      target[r][c] = value;
    }
}

// Sets up the slots FillLanduseLayer works on: slot 0 is the land-use grid itself, slots 1 to
// layers are new grids. Without a table there is one layer. Without a land-use grid the list is
// left empty and landuseLayers_ is not touched.
void defaultini::MakeLanduseLayerGrids() {
  const int32_t layers = multilayer_table_ ? multilayer_table_->LayerCount() : 1;
  landuseLayerGrids_.assign(static_cast<size_t>(layers) + 1, nullptr);
  const int32_t landuse = FindGrid(gridname::kLanduse, false);
  if (landuse == 0) {
    landuseLayerGrids_.clear();
    return;
  }
  landuseLayerGrids_[0] = (*store_)[landuse].data;
  const int32_t i = FirstFreeFrom(1);
  if (i >= GridStore::kFull)
    ThrowFatal(*log_, errc::kGridStoreFull, "no free grid found in memory (at position ", GridStore::kFull, ")\n");
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  for (int32_t k = 1; k <= layers; ++k) {
    const std::string name = gridname::kLanduse + std::to_string(k);
    const Matrix grid = matrix(firstRow_, lastRow_, 1, cols, rows);
    RegisterGrid(i + k - 1, name, grid, nullptr, 1, name, 0, firstRow_, lastRow_);
    ++gridCount_;
    // The slot must be set before the fill, which finds its target through it and returns silently
    // on null.
    landuseLayerGrids_[static_cast<size_t>(k)] = grid;
    FillLanduseLayer(k);
  }
  landuseLayers_ = layers;
}

void defaultini::make_nFK_kWert_and_Na() {
  ThrowFatal(*log_, errc::kValueMissing,
             "model variant 1: soil-derived grids is not available in this version of Kavro");
}

// Gives a cell the mean of the valid cells among its up to eight neighbours, in place; the window
// is clipped at the grid's edge. Neighbours 4 and 8 give 6. With no valid neighbour the cell keeps
// its value.
void defaultini::FillWithNeighbourMean(int32_t row, int32_t column, Matrix grid) {
  const double nodata = geometry_.nodata;
  double sum = 0.0;
  int32_t count = 0;
  for (int32_t r = std::max(row - 1, 1); r <= std::min(row + 1, geometry_.nrows); ++r)
    for (int32_t c = std::max(column - 1, 1); c <= std::min(column + 1, geometry_.ncols); ++c) {
      if ((r == row && c == column) || grid[r][c] == nodata) continue;
      sum += grid[r][c];
      ++count;
    }
  if (count >= 1) grid[row][column] = sum / count;
}

// Averages directions as unit vectors, since a plain mean fails across north: 350 and 10 degrees
// would give 180, while here the sines cancel and the cosines add up, which gives 0.
void defaultini::FillWithNeighbourDirectionMean(int32_t row, int32_t column, Matrix grid) {
  const double nodata = geometry_.nodata;
  double sine = 0.0, cosine = 0.0;
  int32_t count = 0;
  for (int32_t r = std::max(row - 1, 1); r <= std::min(row + 1, geometry_.nrows); ++r)
    for (int32_t c = std::max(column - 1, 1); c <= std::min(column + 1, geometry_.ncols); ++c) {
      if ((r == row && c == column) || grid[r][c] == nodata) continue;
      sine += std::sin(grid[r][c] / kDegrees);
      cosine += std::cos(grid[r][c] / kDegrees);
      ++count;
    }
  if (count == 0) return;
  // opposite directions cancel: no direction, as on flat ground
  if (std::hypot(sine, cosine) < 1e-9 * count) {
    // Neighbours of 90 and 270 degrees end here: their vectors cancel up to rounding, and atan2
    // would turn the remainder into an arbitrary direction.
    grid[row][column] = 0.0;
    return;
  }
  double direction = std::atan2(sine, cosine) * kDegrees;
  // atan2 gives -180 to 180 degrees, so -90 becomes 270. A tiny negative angle can round to
  // exactly 360 in the addition, which the next line takes back to 0.
  if (direction < 0.0) direction += 360.0;
  if (direction >= 360.0) direction -= 360.0;
  grid[row][column] = direction;
}

// Inner cells get central differences, the gaps these leave are filled from neighbours in two
// passes, and what then remains counts as flat. Aspect is the downhill direction, clockwise from
// north. Without an elevation model the call ends with the members unchanged.
void defaultini::make_Slope_and_Aspect() {
  GridStore& store = *store_;
  const int32_t dem = FindGrid(gridname::kElevationModel, false);
  if (dem == 0) return;
  slopeAnglePosition_ = FindGrid(gridname::kSlopeAngle, false);
  slopeAspectPosition_ = FindGrid(gridname::kSlopeAspect, false);
  const bool makeSlope = slopeAnglePosition_ == 0, makeAspect = slopeAspectPosition_ == 0;
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const std::string demFile = store[dem].fileName;
  // a new grid beside the elevation model; full and fullEnd frame the message of a full store
  const auto derive = [&](const char* extension, const auto& name, const char* full, const char* fullEnd) {
    const int32_t p = FirstFreeFrom(2);
    if (p >= GridStore::kFull) ThrowFatal(*log_, errc::kGridStoreFull, full, GridStore::kFull, fullEnd);
    RegisterGrid(p, DerivedFileName(demFile, extension), matrix(firstRow_, lastRow_, 1, cols, rows), nullptr, 1, name,
                 0, firstRow_, lastRow_);
    ++gridCount_;
    return p;
  };
  if (makeSlope)
    slopeAnglePosition_ =
        derive(".$sl", gridname::kSlopeAngle, "no free grid found in memeory (at position ", ")");
  if (makeAspect)
    slopeAspectPosition_ = derive(".$ex", gridname::kSlopeAspect, "no free grid left (at position ", ")\n");
  slopeAngle_ = store[slopeAnglePosition_].data;
  slopeAspect_ = store[slopeAspectPosition_].data;
  elevation_ = store[dem].data;
  if (!makeSlope && !makeAspect) return;

  *log_ << "calculating the lokal topography (aspect, slope ...).. " << DiagnosticsLog::kEndMarker;
  const double nodata = geometry_.nodata, cs = geometry_.cellSize;
  const Matrix z = elevation_;
  // a cell's slope takes its neighbours' elevations and a gap its neighbours'
  // slopes: made over the rectangle, the held cells kept
  const WorkRectangle wholeSlope(*this, makeSlope ? slopeAngle_ : nullptr, firstRow_, lastRow_, cols, rows);
  const WorkRectangle wholeAspect(*this, makeAspect ? slopeAspect_ : nullptr, firstRow_, lastRow_, cols, rows);
  const Matrix slope = wholeSlope.Grid(), aspect = wholeAspect.Grid();
  // A grid that was given arrives as null and is skipped, here and in the fills below, so it keeps
  // its values.
  const auto set = [&](int32_t r, int32_t c, double s, double a) {
    if (slope) slope[r][c] = s;
    if (aspect) aspect[r][c] = a;
  };
  // The outermost rows and columns lack a neighbour on one side, so no central difference exists;
  // they start as nodata and are treated later with the other gaps.
  for (int32_t c = 1; c <= cols; ++c) {
    set(1, c, nodata, nodata);
    set(rows, c, nodata, nodata);
  }
  for (int32_t r = 2; r < rows; ++r) {
    set(r, 1, nodata, nodata);
    set(r, cols, nodata, nodata);
  }
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{rows} * cols))
  for (int32_t r = 2; r < rows; ++r)
    for (int32_t c = 2; c < cols; ++c) {
      const double north = z[r - 1][c], south = z[r + 1][c], west = z[r][c - 1], east = z[r][c + 1];
      if (north == nodata || south == nodata || west == nodata || east == nodata) {
        set(r, c, nodata, nodata);
        continue;
      }
      // Positive dy means the ground rises to the north, positive dx to the east. With cs = 100,
      // north 110 and south 90, dy is 20 / 200 = 0.1; for dx = 0 the slope is atan(0.1), about
      // 5.71 degrees.
      const double dy = (north - south) / (2.0 * cs);
      const double dx = (east - west) / (2.0 * cs);
      const double s = dx == 0.0 && dy == 0.0 ? 0.0 : std::atan(std::sqrt(dy * dy + dx * dx)) * kDegrees;
      // Ground rising to the north faces south, 180. Rising to the east gives 90 + 180 - 0 = 270,
      // to the west -90 + 180 = 90, and to the north-east with dx = dy 270 - 45 = 225. Flat ground
      // gets 0.
      double a;
      if (dx == 0.0)
        a = dy > 0.0 ? 180.0 : 0.0;
      else
        a = (dx / std::fabs(dx)) * 90.0 + 180.0 - std::atan(dy / dx) * kDegrees;
      set(r, c, s, a);
    }
  // Filled cells feed the cells after them, so the passes run in row order.
  // Filling only turns gaps into values, so the cells the passes visit are
  // the gaps found before the first one; they are collected row by row in
  // parallel.
  const auto gap = [&](int32_t r, int32_t c) {
    // A cell without elevation is no gap and keeps nodata. One grid lacking a value is enough, so
    // the fills below test their own grid again.
    return z[r][c] != nodata && ((aspect && aspect[r][c] == nodata) || (slope && slope[r][c] == nodata));
  };
  std::vector<std::vector<int32_t>> gaps(static_cast<size_t>(std::max(lastRow_, 0)) + 1);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{lastRow_ - firstRow_ + 1} * cols))
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = 1; c <= cols; ++c)
      if (gap(r, c)) gaps[static_cast<size_t>(r)].push_back(c);
  // The second pass reaches cells whose neighbours were filled after them. With gaps in columns 1
  // to 3 and the one value nearby in column 4, the first pass fills column 3, the second column 2,
  // and column 1 is left to the flat rule below.
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t r = firstRow_; r <= lastRow_; ++r)
      for (const int32_t c : gaps[static_cast<size_t>(r)]) {
        if (aspect && aspect[r][c] == nodata) FillWithNeighbourDirectionMean(r, c, aspect);
        if (slope && slope[r][c] == nodata) FillWithNeighbourMean(r, c, slope);
      }
  // A cell with no neighbour to take a slope from (a catchment of one cell, a strip of cells too narrow for
  // the differences) would hand nodata to every sub-model that reads the slope as a number (the soil's
  // lateral flow, the radiation, the snow's deposition): it counts as flat.
  const Matrix zones = store[GridStore::kZoneGrid].data;
  int32_t flat = 0, flatRow = 0, flatColumn = 0;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (const int32_t c : gaps[static_cast<size_t>(r)]) {
      if (!gap(r, c)) continue;
      // told for the catchment's cells only
      if (zones != nullptr && zones[r][c] != nodata && flat++ == 0) flatRow = r, flatColumn = c;
      if (aspect && aspect[r][c] == nodata) aspect[r][c] = 0.0;
      if (slope && slope[r][c] == nodata) slope[r][c] = 0.0;
    }
  if (flat > 0)
    *log_ << "WARNING: the elevation model " << demFile << " gives " << flat
          << " cell(s) no neighbour to derive a slope from (the first in row " << flatRow << ", column "
          << flatColumn << "): they count as flat (slope 0, aspect 0)" << DiagnosticsLog::kEndMarker;
  // The stored grids take over the result here, so both calls stand before the writes.
  wholeSlope.KeepHeld();
  wholeAspect.KeepHeld();
  if (makeAspect) WriteGridOnce(slopeAspectPosition_);
  if (makeSlope) WriteGridOnce(slopeAnglePosition_);
}

// Tells the log when no ice_firn grid is there; the method itself changes nothing. The search ends
// at the first free entry, so a grid is found only if no free entry lies before it. In a full
// store p ends as kFull.
void defaultini::check_ice_firn_grid() {
  int32_t p = 1;
  for (; p < GridStore::kFull; ++p) {
    const GridStoreEntry& entry = (*store_)[p];
    if (entry.fileName.empty() && !entry.InUse()) break;
    if (entry.internalName == "ice_firn") return;
  }
  *log_ << "INFO: ice-grid not found in memory (at position " << p << ")" << DiagnosticsLog::kEndMarker;
}
