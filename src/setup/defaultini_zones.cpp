// Zones, row extents and the row band of the set-up object.
#include "core/CoreGridNames.h"
#include "core/Parallel.h"
#include "core/StoredSpans.h"
#include "core/ZoneRanking.h"
#include "setup/SetupGridNames.h"
#include "setup/defaultini.h"

// Ranks the zones of the set-up, derives from them the columns each row uses, and forms the row
// band and its helper grids. RankZones does this for instance 0 only and installs the spans that
// later allocations follow. It has to run before GetGridMaximum, which reads rowExtents_ without a
// null test, and its spans shape the grids that PartitionDomain allocates afterwards.
// PartitionDomain takes its store positions from NextFreePosition and returns the full range of
// rows as one band.
void defaultini::RankZones(Matrix weights) {
  if (instance_ != 0) return;
  const std::string& file = (*store_)[GridStore::kZoneGrid].fileName;
  *log_ << "ranking zones from " << file << " for " << name_ << DiagnosticsLog::kEndMarker;
  // Rows count from 1, hence the extra element. The table must have its full size before the
  // ranking, which writes the extents through a plain pointer to it.
  rowExtentTable_.assign(static_cast<size_t>(geometry_.nrows) + 1, RowExtent{0, 0});
  ZoneRankInput input;
  input.grid = zoneGrid_;
  input.firstRow = 1;
  input.lastRow = geometry_.nrows;
  input.ncols = geometry_.ncols;
  input.nodata = geometry_.nodata;
  input.weights = weights;
  input.cellSize = geometry_.cellSize;
  input.totalsZoneCode = 0.0;
  input.roundCodes = false;
  input.buildExtents = rowExtentTable_.data();
  GridCell fraction;
  ThrowIfRankFailed(*log_, ::RankZones(input, zoneTable_, nullptr, &fraction), file, ZoneGridOwner::kSetUp, fraction);
  // Set only after the ranking has passed its check, so a failed one does not publish its table.
  // rowExtents_ points into rowExtentTable_ and is valid only as long as that vector is not
  // resized.
  zones_ = &zoneTable_;
  rowExtents_ = rowExtentTable_.data();
  // grids allocated from now on follow the table
  StoredSpans::Install(StoredSpans::FromExtents(geometry_.nrows, geometry_.ncols, rowExtents_));
  DistributeGrid(GridStore::kZoneGrid, zoneGrid_);
}

// A position counts as free only if it has no file name and is not in use either. The method never
// returns a failure value: a full store ends in the throw.
int32_t defaultini::NextFreePosition(const char* message) {
  for (int32_t p = 1; p < GridStore::kFull; ++p)
    if ((*store_)[p].fileName.empty() && !(*store_)[p].InUse()) return p;
  ThrowFatal(*log_, errc::kGridStoreFull, message, GridStore::kFull, ")");
}

void defaultini::PartitionDomain(int32_t& firstRow, int32_t& lastRow) {
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  firstRow = 1;
  lastRow = rows;
  const char* const kNoRoom = "when trying to create MPI-Regions: no free grid found in memory (at position ";
  const int32_t p = NextFreePosition(kNoRoom);
  // The three grids go to p, p + 1 and p + 2, so the last of them must lie below kFull as well.
  if (p + 2 >= GridStore::kFull) ThrowFatal(*log_, errc::kGridStoreFull, kNoRoom, GridStore::kFull, ")");
  Matrix regions = matrix(1, rows, 1, cols, rows);
  // a row alternating between valid and invalid cells needs 2 x columns + 1 elements
  Matrix helper = matrix(1, rows, 1, 2 * static_cast<int64_t>(cols), rows);
  Matrix halo = matrix(1, rows, 1, cols, rows);
  const int threads = ParallelThreads(int64_t{rows} * cols);
  // Rows may hold only part of their columns. Loops that index the matrices directly have to stay
  // between First and Last of these spans.
  const StoredSpans& spans = StoredSpans::InForce();
#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = spans.First(r), last = spans.Last(r, cols); c <= last; ++c) regions[r][c] = halo[r][c] = nodata;
  RegisterGrid(p, "", regions, nullptr, 1, gridname::kMpiRegions, 0, 1, rows);
  RegisterGrid(p + 1, "", helper, nullptr, 1, gridname::kMpiHelper, 0, 1, rows);
  RegisterGrid(p + 2, "", halo, nullptr, 1, "MPIHalo", 0, 1, rows);
  gridCount_ += 3;

  const int32_t links = FindGrid(gridname::kRiverLinks, true);
  // Without a grid of river links the pointer is null and every zone cell counts as regular.
  const Matrix river = links > 0 ? (*store_)[links].data : nullptr;
  const Matrix zone = zoneGrid_;
  int64_t regular = 0, riverCells = 0;
  // integer counts: the same at any thread count
#pragma omp parallel for schedule(runtime) num_threads(threads) reduction(+ : regular, riverCells)
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = spans.First(r), last = spans.Last(r, cols); c <= last; ++c) {
      if (!(zone[r][c] > nodata)) continue;
      if (river && river[r][c] > 0.0)
        ++riverCells;
      else
        ++regular;
      // Cells outside the zones keep the nodata written above, and this is what separates the runs
      // below.
      regions[r][c] = 0.0;
    }
  *log_ << "MPI regular cells: " << static_cast<long>(regular) << "\nMPI river cells: " << static_cast<long>(riverCells)
        << DiagnosticsLog::kEndMarker;
  *log_ << "MPI num cells: " << static_cast<long>(regular + riverCells) << " for instance: " << 0
        << DiagnosticsLog::kEndMarker;
#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (int32_t r = 1; r <= rows; ++r) {
    // Each row is stored as runs: first the number of leading nodata cells, then pairs of value
    // and length. The row nodata, nodata, 0, 0, 0, nodata becomes 2, 0, 3, nodata, 1. A row that
    // begins with a zone cell adds nothing to its first number. The lengths are raised and not
    // set, so they must start at 0.
    double* h = helper[r];
    int64_t k = 0;
    double previous = nodata;
    // the runs cover the whole row, nodata outside the held cells
    for (int32_t c = 1; c <= cols; ++c) {
      const double v = spans.ValueOr(regions, r, c, nodata);
      if (v == previous) {
        h[2 * k] += 1.0;
      } else {
        h[2 * k + 1] = v;
        h[2 * k + 2] += 1.0;
        ++k;
        previous = v;
      }
    }
  }
  int64_t own = 0;
#pragma omp parallel for schedule(runtime) num_threads(threads) reduction(+ : own)
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = spans.First(r), last = spans.Last(r, cols); c <= last; ++c)
      if (zone[r][c] > nodata && regions[r][c] > nodata) ++own;
  // One entry, because the whole grid forms a single band.
  instanceCellCounts_.assign(1, own);
  mpiRegions_ = regions;
  mpiHelper_ = helper;
}

// Looks only at the rows firstRow_ to lastRow_ and at cells where both the zone and the grid hold
// a value. If there is no such cell, the result is nodata, which a caller has to expect.
double defaultini::GetGridMaximum(int32_t position) const {
  const Matrix grid = (*store_)[position].data;
  const double nodata = geometry_.nodata;
  const Matrix zone = zoneGrid_;
  const RowExtent* const extents = rowExtents_;
  // each row's first largest value, then the rows in order: the walk's value, zero's sign included
  std::vector<double> rowMaximum(static_cast<size_t>(std::max(lastRow_, 0)) + 1, nodata);
#pragma omp parallel for schedule(runtime) \
    num_threads(ParallelThreads(int64_t{lastRow_ - firstRow_ + 1} * geometry_.ncols))
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    double m = nodata;
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c)
      if (zone[r][c] != nodata && grid[r][c] != nodata && grid[r][c] > m) m = grid[r][c];
    // Each row has its own element, so the threads share no maximum and need no lock.
    rowMaximum[static_cast<size_t>(r)] = m;
  }
  double maximum = nodata;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    if (rowMaximum[static_cast<size_t>(r)] > maximum) maximum = rowMaximum[static_cast<size_t>(r)];
  return maximum;
}
