#pragma once
// Bicubic interpolation of values on a station mesh (methods 7 and 8):
// natural cubic splines along every mesh column, then along every row of an
// internal grid of the model's cell size, evaluated at the internal cells
// that hold model cells. All positions are those of the rotated frame, in
// which the mesh columns run along y.
//
// The geometry (internal grid, the columns' x at every internal row, which
// internal cells are needed) does not change during a run and is worked out
// once; a step solves the small tridiagonal systems of the columns and rows
// and evaluates one spline per needed internal cell, in work arrays that are
// kept from step to step.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/ModelDomain.h"

// Stations sorted into NC columns of NR stations each. Node (r, c) is the
// r-th station of column c counted from the north; columns run from west to
// east.
struct SplineMesh {
  int32_t rows = 0, columns = 0;  // NR, NC
  std::vector<int32_t> station;   // station number of every node
  std::vector<double> x, y;       // rotated coordinates of every node
  size_t Node(int32_t r, int32_t c) const {
    return static_cast<size_t>(r - 1) * static_cast<size_t>(columns) + (c - 1);
  }

  // Sorts stations 1..n (rotated coordinates) into columns with the search
  // boxes of the mean spacings dh, dv and the tolerance t; false when the
  // columns differ in length.
  bool Build(const double* xr, const double* yr, int32_t n, double dh, double dv, double t);
};

class TSplines {
 public:
  static constexpr double kNatural = 1e30;  // an end slope above 9.9e29 makes that end natural
  static constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

  // Two nodes of a spline whose positions do not rise (the caller writes the
  // FATAL entry); lo = 0 when there is none.
  struct Problem {
    int64_t lo = 0, hi = 0;
    double xLo = 0.0, xHi = 0.0;
  };

  // Second derivatives of the cubic spline through nodes lo..hi of 1-based
  // arrays (positions rising); slopes above 9.9e29 give natural ends.
  // u: scratch of the same indices. Returns 0, or the first node whose
  // successor does not lie above it (nothing is computed then).
  static int64_t SplineSecondDerivatives(const double* x, const double* y, int64_t lo, int64_t hi, double* y2,
                                         double* u, double startSlope = kNatural, double endSlope = kNatural);
  // The spline value at position p between nodes 1..n, NaN below the first
  // node, at or after the last one, or where one end of the interval is
  // missing (NaN). lo: the interval found by the previous call, updated.
  static double SplineValue(const double* x, const double* y, const double* y2, int64_t n, double p, int64_t& lo) {
    if (n < 2 || !(p >= x[1]) || !(p < x[n])) return kMissing;
    if (lo < 1) lo = 1;
    if (lo > n - 1) lo = n - 1;
    while (lo > 1 && p < x[lo]) --lo;
    while (lo < n - 1 && p >= x[lo + 1]) ++lo;
    const int64_t hi = lo + 1;
    const double d = x[hi] - x[lo];
    const double a = (x[hi] - p) / d, b = (p - x[lo]) / d;
    // a missing end gives NaN through the arithmetic
    return a * y[lo] + b * y[hi] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (d * d) / 6.0;
  }

  // mesh: the node coordinates (kept by reference); cellSize / factor: the
  // internal cell size.
  TSplines(const SplineMesh& mesh, double cellSize, double factor = 1.0);

  // Internal grid: rows 1..R from the north, columns 1..K from the west.
  int64_t InternalRows() const { return rows_; }
  int64_t InternalColumns() const { return cols_; }
  double OriginX() const { return x0_; }
  double OriginY() const { return y0_; }
  double CellSize() const { return h_; }
  // Where an internal row and column are sampled: the row at y0 + (R - f) h,
  // the column at its centre x0 + (k - 1/2) h.
  double RowPosition(int64_t f) const { return y0_ + static_cast<double>(rows_ - f) * h_; }
  double ColumnPosition(int64_t k) const { return x0_ + (static_cast<double>(k) - 0.5) * h_; }
  // The internal cell of a point: the row whose sampled y is nearest, the
  // column whose band [x0 + (k - 1) h, x0 + k h) holds x; false outside.
  bool Place(double x, double y, int64_t& f, int64_t& k) const;

  // Takes the points to be served (rotated coordinates) and returns for each
  // the index of its internal cell in the window values, -1 for a point
  // outside the internal grid.
  std::vector<int32_t> Attach(const double* xs, const double* ys, size_t count);
  size_t WindowSize() const { return static_cast<size_t>(windowRows_ * windowCols_); }

  // Second derivatives of the column splines; values per node (SplineMesh
  // order), those below lowest are missing.
  void PrepareColumns(const double* values, double lowest, std::vector<double>& y2);
  // Both passes: window receives the value of every needed internal cell,
  // NaN where the splines give none.
  Problem Interpolate(const double* values, const std::vector<double>& y2, double lowest, std::vector<double>& window);

 private:
  // the column's nodes from the south, so that their y rise
  size_t ColumnNode(int32_t c, int32_t i) const { return mesh_.Node(mesh_.rows - i + 1, c); }

  const SplineMesh& mesh_;
  double h_ = 1.0, x0_ = 0.0, y0_ = 0.0, x1_ = 0.0, y1_ = 0.0;
  int64_t rows_ = 0, cols_ = 0;
  // window of the internal grid that holds served points
  int64_t firstRow_ = 1, firstCol_ = 1, windowRows_ = 0, windowCols_ = 0;
  // per window row: the columns' x (NC + 1 entries from 1) and the needed internal columns
  std::vector<double> columnX_;
  std::vector<int64_t> neededBegin_;
  std::vector<int32_t> neededColumn_;
  // per step: column values at the window rows (NC + 1 per row, from 1)
  std::vector<double> columnValues_;
  // per column: node positions, values, second derivatives (NR + 1 from 1)
  std::vector<double> colPos_, colVal_, colY2_, colWork_;
  // per thread: the nodes of one internal row
  PerThread<std::vector<double>> rowWork_;  // 2 x (columns + 1) per thread
};
