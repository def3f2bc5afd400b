/*
 * Sorts stations into a regular mesh and interpolates on it with cubic splines, first along the
 * mesh columns and then along the rows of an internal grid. SplineMesh::Build supplies the node
 * order, the constructor derives the grid and the column positions from it, and Attach fixes the
 * window of cells to be served. For a set of values, PrepareColumns must run before Interpolate
 * with the same values and lowest, since its result y2 is passed on. Both use the object's column
 * buffers as scratch, so they must not run concurrently on one object.
 */
#include "meteo/TSplines.h"
#include "core/Parallel.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "meteo/StationMesh.h"

// Grows one column at a time from a seed station, looking for the next one at about one spacing dv
// to the south and then to the north. With dv = 1000 and t = 0.2 the southward box spans y offsets
// from -1200 to -800, and x offsets up to 0.2 dh either way.
bool SplineMesh::Build(const double* xr, const double* yr, int32_t n, double dh, double dv, double t) {
  std::vector<int32_t> unplaced(static_cast<size_t>(n) + 1, 1);
  unplaced[0] = 0;
  std::vector<std::deque<int32_t>> found;
  const auto search = [&](int32_t from, double y1, double y2) {
    return StationMesh::FindStationInBox(xr, yr, n, xr[from], yr[from], -t * dh, t * dh, y1, y2);
  };
  while (StationMesh::AnyNonZero(unplaced.data(), n)) {
    // the westernmost station left starts a column
    int32_t start = 0;
    // The strict comparison keeps the lower station number when two stations share the same x.
    for (int32_t k = 1; k <= n; ++k)
      if (unplaced[static_cast<size_t>(k)] && (start == 0 || xr[k] < xr[start])) start = k;
    // The seed may lie anywhere within its column, so southern neighbours are appended at the back
    // and northern ones at the front; the deque thus stays ordered from north to south, as Node
    // expects.
    std::deque<int32_t>& column = found.emplace_back(1, start);
    unplaced[static_cast<size_t>(start)] = 0;
    // a station already placed ends the search, as does none
    for (int32_t k = search(column.back(), -(1 + t) * dv, -(1 - t) * dv); k != 0 && unplaced[static_cast<size_t>(k)];
         k = search(column.back(), -(1 + t) * dv, -(1 - t) * dv)) {
      column.push_back(k);
      unplaced[static_cast<size_t>(k)] = 0;
    }
    for (int32_t k = search(column.front(), (1 - t) * dv, (1 + t) * dv); k != 0 && unplaced[static_cast<size_t>(k)];
         k = search(column.front(), (1 - t) * dv, (1 + t) * dv)) {
      column.push_front(k);
      unplaced[static_cast<size_t>(k)] = 0;
    }
  }
  // The first column sets the length the others must match. On false, rows and columns are already
  // overwritten while station, x and y are not refilled, so the mesh must not be used then.
  rows = found.empty() ? 0 : static_cast<int32_t>(found.front().size());
  columns = static_cast<int32_t>(found.size());
  for (const std::deque<int32_t>& column : found)
    if (static_cast<int32_t>(column.size()) != rows) return false;
  const size_t nodes = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  station.assign(nodes, 0);
  x.assign(nodes, 0.0);
  y.assign(nodes, 0.0);
  for (int32_t c = 1; c <= columns; ++c)
    for (int32_t r = 1; r <= rows; ++r) {
      const int32_t s = found[static_cast<size_t>(c - 1)][static_cast<size_t>(r - 1)];
      station[Node(r, c)] = s;
      x[Node(r, c)] = xr[s];
      y[Node(r, c)] = yr[s];
    }
  return true;
}

// Solves the tridiagonal system in two sweeps: the forward one leaves the elimination factors in
// y2 and the reduced right-hand side in u, the backward one replaces the factors by the second
// derivatives. Nodes have to start at 1 or higher, because a return of 0 means success.
int64_t TSplines::SplineSecondDerivatives(const double* x, const double* y, int64_t lo, int64_t hi, double* y2,
                                          double* u, double startSlope, double endSlope) {
  // The negated comparison also stops at a NaN position; checking all intervals first keeps zero
  // divisors out of the sweeps below.
  for (int64_t i = lo; i < hi; ++i)
    if (!(x[i + 1] > x[i])) return i;
  // A single node has no curvature and gets 0; an empty range writes nothing.
  if (hi <= lo) {
    if (hi == lo) y2[lo] = 0.0;
    return 0;
  }
  if (startSlope > 0.99e30) {
    y2[lo] = u[lo] = 0.0;
  } else {
    const double d = x[lo + 1] - x[lo];
    y2[lo] = -0.5;
    u[lo] = (3.0 / d) * ((y[lo + 1] - y[lo]) / d - startSlope);
  }
  // For x = 0, 1, 2 and y = 0, 1, 0 with natural ends, the middle node gives s = 0.5, p = 2, y2 =
  // -0.25, jump = -2 and u = -3; the backward sweep then yields -0.25 * 0 - 3 = -3.
  for (int64_t i = lo + 1; i < hi; ++i) {
    const double s = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = s * y2[i - 1] + 2.0;
    y2[i] = (s - 1.0) / p;
    const double jump = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0 * jump / (x[i + 1] - x[i - 1]) - s * u[i - 1]) / p;
  }
  if (endSlope > 0.99e30) {
    y2[hi] = 0.0;
  } else {
    const double d = x[hi] - x[hi - 1];
    const double q = 0.5, un = (3.0 / d) * (endSlope - (y[hi] - y[hi - 1]) / d);
    y2[hi] = (un - q * u[hi - 1]) / (q * y2[hi - 1] + 1.0);
  }
  // Runs downwards because y2[k] needs the finished y2[k + 1].
  for (int64_t k = hi - 1; k >= lo; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
  return 0;
}

namespace {

// Second derivatives of every run of present values among nodes 1..n; those
// of missing nodes are NaN. Returns the first node whose successor in a run
// does not lie above it, 0 when there is none.
int64_t RunSecondDerivatives(const double* x, const double* y, int64_t n, double* y2, double* u) {
  int64_t i = 1;
  while (i <= n) {
    if (std::isnan(y[i])) {
      y2[i++] = TSplines::kMissing;
      continue;
    }
    int64_t end = i;
    while (end < n && !std::isnan(y[end + 1])) ++end;
    // A gap separates independent splines with natural ends: for values 1, 2, NaN, 4 the runs are
    // nodes 1 to 2 and node 4 alone. A failure returns at once, leaving the y2 of later nodes
    // unset.
    if (const int64_t bad = TSplines::SplineSecondDerivatives(x, y, i, end, y2, u)) return bad;
    i = end + 1;
  }
  return 0;
}

}  // namespace

// The mesh is held by reference, so it must outlive this object and stay unchanged. An empty mesh
// leaves rows_ and cols_ at 0, and Place then rejects every point.
TSplines::TSplines(const SplineMesh& mesh, double cellSize, double factor) : mesh_(mesh) {
  h_ = cellSize / factor;
  const int32_t nr = mesh.rows, nc = mesh.columns;
  if (nr < 1 || nc < 1) return;
  x0_ = x1_ = mesh.x[mesh.Node(1, 1)];
  y0_ = mesh.y[mesh.Node(nr, 1)];
  y1_ = mesh.y[mesh.Node(1, 1)];
  x1_ = mesh.x[mesh.Node(1, nc)];
  // Mesh edges need not be straight, so the extent is taken over all nodes of the outer columns
  // and, below, of the outer rows.
  for (int32_t r = 1; r <= nr; ++r) {
    x0_ = std::min(x0_, mesh.x[mesh.Node(r, 1)]);
    x1_ = std::max(x1_, mesh.x[mesh.Node(r, nc)]);
  }
  for (int32_t c = 1; c <= nc; ++c) {
    y0_ = std::min(y0_, mesh.y[mesh.Node(nr, c)]);
    y1_ = std::max(y1_, mesh.y[mesh.Node(1, c)]);
  }
  // Adding 0.49999 rounds to the nearest whole number of cells, with an exact half going down: an
  // extent of 2.5 cells gives 2 + 1 = 3 rows, one of 2.6 cells gives 3 + 1 = 4.
  rows_ = static_cast<int64_t>((y1_ - y0_) / h_ + 0.49999) + 1;
  cols_ = static_cast<int64_t>((x1_ - x0_) / h_ + 0.49999) + 1;

  const size_t width = static_cast<size_t>(nr) + 1;
  colPos_.assign(static_cast<size_t>(nc) * width, 0.0);
  colVal_.assign(width, 0.0);
  colY2_.assign(width, 0.0);
  colWork_.assign(width, 0.0);
  for (int32_t c = 1; c <= nc; ++c)
    for (int32_t i = 1; i <= nr; ++i) colPos_[static_cast<size_t>(c - 1) * width + i] = mesh.y[ColumnNode(c, i)];
}

// With rows_ = 4, y0_ = 0 and h_ = 100, y = 149 falls in row 4 - 1 = 3 and y = 150 in row 4 - 2 =
// 2; with x0_ = 0, x = 149 falls in column 2.
bool TSplines::Place(double x, double y, int64_t& f, int64_t& k) const {
  const double row = static_cast<double>(rows_) - std::floor((y - y0_) / h_ + 0.5);
  const double col = std::floor((x - x0_) / h_) + 1.0;
  // Tested as doubles before the casts, so that NaN or a huge value is refused instead of being
  // converted to an integer.
  if (!(row >= 1.0 && row <= static_cast<double>(rows_) && col >= 1.0 && col <= static_cast<double>(cols_)))
    return false;
  f = static_cast<int64_t>(row);
  k = static_cast<int64_t>(col);
  return true;
}

// Goes over the points twice: first to find the smallest window that encloses them, then to number
// their cells row by row within it. Points sharing a cell get the same index, and the cell is
// evaluated once.
std::vector<int32_t> TSplines::Attach(const double* xs, const double* ys, size_t count) {
  std::vector<int32_t> index(count, -1);
  const int32_t nr = mesh_.rows, nc = mesh_.columns;
  // The inverted start bounds make both window sizes 0 after clamping when no point lies inside
  // the grid.
  int64_t f0 = rows_ + 1, f1 = 0, k0 = cols_ + 1, k1 = 0;
  for (size_t i = 0; i < count; ++i) {
    int64_t f, k;
    if (!Place(xs[i], ys[i], f, k)) continue;
    f0 = std::min(f0, f);
    f1 = std::max(f1, f);
    k0 = std::min(k0, k);
    k1 = std::max(k1, k);
  }
  firstRow_ = f0;
  firstCol_ = k0;
  windowRows_ = std::max<int64_t>(0, f1 - f0 + 1);
  windowCols_ = std::max<int64_t>(0, k1 - k0 + 1);

  std::vector<uint8_t> needed(WindowSize(), 0);
  for (size_t i = 0; i < count; ++i) {
    int64_t f, k;
    if (!Place(xs[i], ys[i], f, k)) continue;
    const int64_t cell = (f - firstRow_) * windowCols_ + (k - firstCol_);
    needed[static_cast<size_t>(cell)] = 1;
    index[i] = static_cast<int32_t>(cell);
  }
  // The needed columns of window row w stand at neededBegin_[w] up to, not including,
  // neededBegin_[w + 1]; the extra last entry closes the final row. They rise within a row, which
  // lets Interpolate move its interval forwards.
  neededBegin_.assign(static_cast<size_t>(windowRows_) + 1, 0);
  neededColumn_.clear();
  for (int64_t w = 0; w < windowRows_; ++w) {
    neededBegin_[static_cast<size_t>(w)] = static_cast<int64_t>(neededColumn_.size());
    for (int64_t j = 0; j < windowCols_; ++j)
      if (needed[static_cast<size_t>(w * windowCols_ + j)])
        neededColumn_.push_back(static_cast<int32_t>(firstCol_ + j));
  }
  neededBegin_[static_cast<size_t>(windowRows_)] = static_cast<int64_t>(neededColumn_.size());

  // the x of every column at the y of every window row, linear between the
  // two mesh rows around it (beyond the end rows the line goes on)
  const size_t width = static_cast<size_t>(nc) + 1;
  columnX_.assign(static_cast<size_t>(windowRows_) * width, 0.0);
  columnValues_.assign(static_cast<size_t>(windowRows_) * width, kMissing);
  for (int32_t c = 1; c <= nc && windowRows_ > 0; ++c) {
    int32_t g = 2;
    // Row positions fall as f rises, so g only ever advances; rows north of the window move g but
    // store nothing.
    for (int64_t f = 1; f < firstRow_ + windowRows_; ++f) {
      const double yf = RowPosition(f);
      double xc = mesh_.x[mesh_.Node(1, c)];
      if (nr > 1) {
        while (g < nr && yf < mesh_.y[mesh_.Node(g, c)]) ++g;
        const size_t a = mesh_.Node(g - 1, c), b = mesh_.Node(g, c);
        // Between nodes (100, 1000) and (120, 0), yf = 250 gives 100 + 20 * (-750) / (-1000) =
        // 115.
        xc = mesh_.x[a] + (mesh_.x[b] - mesh_.x[a]) * (yf - mesh_.y[a]) / (mesh_.y[b] - mesh_.y[a]);
      }
      if (f >= firstRow_) columnX_[static_cast<size_t>(f - firstRow_) * width + c] = xc;
    }
  }
  return index;
}

void TSplines::PrepareColumns(const double* values, double lowest, std::vector<double>& y2) {
  const int32_t nr = mesh_.rows, nc = mesh_.columns;
  y2.assign(static_cast<size_t>(nr) * static_cast<size_t>(nc), kMissing);
  const size_t width = static_cast<size_t>(nr) + 1;
  for (int32_t c = 1; c <= nc; ++c) {
    const double* pos = colPos_.data() + static_cast<size_t>(c - 1) * width;
    for (int32_t i = 1; i <= nr; ++i) {
      const double v = values[ColumnNode(c, i)];
      // The comparison is false for NaN too, so both kinds of missing value end up as kMissing.
      colVal_[static_cast<size_t>(i)] = v >= lowest ? v : kMissing;
    }
    // the nodes of a column rise by at least (1 - t) dv: a run never stops here
    if (RunSecondDerivatives(pos, colVal_.data(), nr, colY2_.data(), colWork_.data()) != 0) continue;
    for (int32_t i = 1; i <= nr; ++i) y2[ColumnNode(c, i)] = colY2_[static_cast<size_t>(i)];
  }
}

TSplines::Problem TSplines::Interpolate(const double* values, const std::vector<double>& y2, double lowest,
                                        std::vector<double>& window) {
  Problem problem;
  const int32_t nr = mesh_.rows, nc = mesh_.columns;
  // The resize does not clear old contents. Cells that are not needed, and rows whose spline
  // fails, keep whatever they held, so the returned Problem has to be checked before window is
  // read.
  window.resize(WindowSize());
  if (windowRows_ == 0) return problem;

  // first pass: every column at the y of every window row, from the south
  const size_t width = static_cast<size_t>(nc) + 1, colWidth = static_cast<size_t>(nr) + 1;
  for (int32_t c = 1; c <= nc; ++c) {
    const double* pos = colPos_.data() + static_cast<size_t>(c - 1) * colWidth;
    for (int32_t i = 1; i <= nr; ++i) {
      const double v = values[ColumnNode(c, i)];
      colVal_[static_cast<size_t>(i)] = v >= lowest ? v : kMissing;
      colY2_[static_cast<size_t>(i)] = y2[ColumnNode(c, i)];
    }
    int64_t lo = 1;
    // Going from the last window row to the first makes the positions rise, so lo carries over
    // from one row to the next with little searching.
    for (int64_t w = windowRows_ - 1; w >= 0; --w)
      columnValues_[static_cast<size_t>(w) * width + c] =
          SplineValue(pos, colVal_.data(), colY2_.data(), nr, RowPosition(firstRow_ + w), lo);
  }

  // second pass: along every window row that holds model cells
  rowWork_.Prepare([&] { return std::vector<double>(2 * width); });
  // Each buffer must hold two arrays of nc + 1 entries, the second derivatives and the solver's
  // scratch; lengthening happens here, ahead of the parallel loop.
  for (size_t i = 0; i < rowWork_.Size(); ++i)
    if (rowWork_[i].size() < 2 * width) rowWork_[i].resize(2 * width);
  FirstFailure bad;  // the first window row whose spline cannot be made
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(windowRows_ * static_cast<int64_t>(width)))
  for (int64_t w = 0; w < windowRows_; ++w) {
    const int64_t begin = neededBegin_[static_cast<size_t>(w)], end = neededBegin_[static_cast<size_t>(w) + 1];
    if (begin == end) continue;
    double* rowY2 = rowWork_.Local().data();
    double* work = rowY2 + width;
    const double* pos = columnX_.data() + static_cast<size_t>(w) * width;
    const double* val = columnValues_.data() + static_cast<size_t>(w) * width;
    // The column x may fail to rise in a row, for instance where columns extended beyond the end
    // mesh rows cross.
    if (RunSecondDerivatives(pos, val, nc, rowY2, work) != 0) {
      bad.Record(static_cast<int32_t>(w), 0, 1);
      continue;
    }
    double* out = window.data() + static_cast<size_t>(w * windowCols_);
    int64_t lo = 1;
    for (int64_t j = begin; j < end; ++j) {
      const int32_t k = neededColumn_[static_cast<size_t>(j)];
      out[k - firstCol_] = SplineValue(pos, val, rowY2, nc, ColumnPosition(k), lo);
    }
  }
  // The loop recorded only the row, so its derivatives are worked out again here, serially, to
  // learn which pair of nodes is at fault.
  if (bad.Failed()) {
    const int64_t badRow = bad.Row();
    const double* pos = columnX_.data() + static_cast<size_t>(badRow) * width;
    const double* val = columnValues_.data() + static_cast<size_t>(badRow) * width;
    std::vector<double> scratch(2 * width);
    problem.lo = RunSecondDerivatives(pos, val, nc, scratch.data(), scratch.data() + width);
    problem.hi = problem.lo + 1;
    problem.xLo = pos[problem.lo];
    problem.xHi = pos[problem.hi];
  }
  return problem;
}
