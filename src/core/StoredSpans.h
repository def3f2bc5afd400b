#pragma once
// Which columns of each grid row hold memory.
//
// Once the catchment's row extents are known, a grid or stack of the model's
// raster holds, for row r, only the columns of its stored span: the union of
// the extents of rows r-1, r and r+1, widened by one column each side and
// clamped to 1..ncols, so that every 3 x 3 neighbour of a cell inside an
// extent is held too (a row without such a cell holds nothing). Row pointers
// are offset so that g[r][c] is column c for every held c; a column outside
// the span has no memory behind it. A loop over a row therefore runs over
// First(r)..Last(r) (or the row's extent where it means the catchment), and a
// read at an arbitrary position goes through ValueOr.
//
// One table is in force per process at a time (Install, set by the set-up
// once the extents are known); matrices of the raster's shape allocated while
// it is in force follow it, others are rectangles. The table is read-only
// while in force, so loops may read it from any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Matrix3D.h"
#include "core/ZoneTable.h"

class StoredSpans {
 public:
  // no table: every row holds columns 0..ncols of whatever width it has
  StoredSpans() = default;
  // every row of 1..nrows holds columns 0..ncols (a rectangle)
  static StoredSpans Rectangle(int32_t nrows, int32_t ncols);
  // the spans of the extents of rows 1..nrows (indexed by row; first > last: empty)
  static StoredSpans FromExtents(int32_t nrows, int32_t ncols, const RowExtent* extents);

  bool Defined() const { return ncols_ > 0; }
  bool IsRectangle() const { return rectangle_; }
  int32_t Rows() const { return nrows_; }
  int32_t Columns() const { return ncols_; }
  // Held columns of row r of a grid of ncols columns (first > last: none):
  // 1..ncols in a rectangle or without a table, else the row's span (rows
  // outside the table hold none).
  int32_t First(int32_t r) const { return rectangle_ ? 1 : spans_[Index(r)].first; }
  int32_t Last(int32_t r, int32_t ncols) const { return rectangle_ ? ncols : spans_[Index(r)].last; }
  bool Holds(int32_t r, int32_t c) const { return rectangle_ || (c >= First(r) && c <= spans_[Index(r)].last); }
  // the value at (r, c) of a grid, `outside` where nothing is held
  double ValueOr(const double* const* m, int32_t r, int32_t c, double outside) const {
    return Holds(r, c) ? m[r][c] : outside;
  }
  // The held columns of rows firstRow..firstRow+count-1 of a grid of ncols
  // columns in `buffer`, for a writer; null when every column is held.
  const RowExtent* RowsHeld(int32_t firstRow, int32_t count, int32_t ncols, std::vector<RowExtent>& buffer) const;
  // The held cells of rows firstRow..lastRow copied from a rectangle (or a
  // stack of levels 0..lastLevel) into a grid of this layout.
  void CopyHeld(const double* const* from, double** to, int32_t firstRow, int32_t lastRow) const;
  void CopyHeld(Matrix3D from, Matrix3D to, int32_t firstRow, int32_t lastRow, int32_t lastLevel) const;
  // Cells held by rows first..last (column 0 of a rectangle included).
  int64_t HeldCells(int64_t firstRow, int64_t lastRow) const;
  // Whether a matrix of rows firstRow..lastRow and columns 0..lastCol is of
  // the raster's shape and held over the spans (not a rectangle).
  bool Spans(int64_t firstRow, int64_t lastRow, int64_t lastCol) const {
    return Defined() && !rectangle_ && lastCol == ncols_ && firstRow >= 1 && lastRow <= nrows_;
  }

  // Whether a matrix or stack of the allocator is held over spans (a null one,
  // a rectangle and one made elsewhere are not).
  static bool Spanned(const void* rows);
  static bool Spanned(const Matrix3D& stack) { return Spanned(static_cast<const void*>(stack.Rows())); }
  // The layout of a grid: the table in force if it is held over spans, else
  // no table (every column held).
  static const StoredSpans& Of(const void* rows);
  static const StoredSpans& Of(const Matrix3D& stack) { return Of(static_cast<const void*>(stack.Rows())); }
  // The table in force (not Defined(): none).
  static const StoredSpans& InForce();
  // Held columns of row r of a grid of ncols columns under the table in force.
  static int32_t FirstHeld(int32_t r) { return InForce().First(r); }
  static int32_t LastHeld(int32_t r, int32_t ncols) { return InForce().Last(r, ncols); }
  static void Install(StoredSpans spans);
  static void Remove();

 private:
  size_t Index(int32_t r) const {
    return r >= 1 && r <= nrows_ ? static_cast<size_t>(r) : 0;
  }

  int32_t nrows_ = 0;
  int32_t ncols_ = 0;
  bool rectangle_ = true;
  std::vector<RowExtent> spans_;  // by row; 0 is the empty span of rows outside
};
