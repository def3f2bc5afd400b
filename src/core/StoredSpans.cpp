/*
 * Turns the catchment's row extents into the span of columns each row holds, and keeps the one
 * table in force behind Slot. Of gives that table only to matrices Spanned reports, and a constant
 * table holding every column to the rest. InForce and Of return references, so a later Install or
 * Remove changes what a kept reference to the slot sees.
 */
#include "core/StoredSpans.h"

#include <algorithm>
#include <utility>

StoredSpans StoredSpans::Rectangle(int32_t nrows, int32_t ncols) {
  StoredSpans s;
  s.nrows_ = nrows;
  s.ncols_ = ncols;
  return s;
}

StoredSpans StoredSpans::FromExtents(int32_t nrows, int32_t ncols, const RowExtent* extents) {
  StoredSpans s;
  s.nrows_ = nrows;
  s.ncols_ = ncols;
  s.rectangle_ = false;
  // Entry 0 stays {1, 0}, the empty span Index picks for rows outside 1..nrows.
  s.spans_.assign(static_cast<size_t>(std::max(nrows, 0)) + 1, RowExtent{1, 0});
  for (int32_t r = 1; r <= nrows; ++r) {
    int32_t first = ncols + 1, last = 0;
    for (int32_t n = std::max(r - 1, 1); n <= std::min(r + 1, nrows); ++n) {
      const int32_t f = std::max(extents[n].first, 1), l = std::min(extents[n].last, ncols);
      if (f > l) continue;
      // With 10 columns, neighbour extents 3..5 and 4..7 give 2..8; 1..10 gives 0..11, clamped
      // below to 1..10.
      first = std::min(first, f - 1);
      last = std::max(last, l + 1);
    }
    // A non-empty extent makes last at least 2, so 0 means all three rows were empty.
    if (last == 0) continue;
    s.spans_[static_cast<size_t>(r)] = RowExtent{std::max(first, 1), std::min(last, ncols)};
  }
  return s;
}

int64_t StoredSpans::HeldCells(int64_t firstRow, int64_t lastRow) const {
  int64_t n = 0;
  for (int64_t r = firstRow; r <= lastRow; ++r)
    n += rectangle_ ? ncols_ + 1 : std::max(0, Last(static_cast<int32_t>(r), ncols_) - First(static_cast<int32_t>(r)) + 1);
  return n;
}

const RowExtent* StoredSpans::RowsHeld(int32_t firstRow, int32_t count, int32_t ncols,
                                      std::vector<RowExtent>& buffer) const {
  if (rectangle_) return nullptr;
  buffer.resize(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) buffer[static_cast<size_t>(i)] = {First(firstRow + i), Last(firstRow + i, ncols)};
  return buffer.data();
}

void StoredSpans::CopyHeld(const double* const* from, double** to, int32_t firstRow, int32_t lastRow) const {
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const int32_t first = First(r), last = Last(r, ncols_);
    // An empty span may have first beyond last + 1, which std::copy must not be given as a range.
    if (first <= last) std::copy(from[r] + first, from[r] + last + 1, to[r] + first);
  }
}

void StoredSpans::CopyHeld(Matrix3D from, Matrix3D to, int32_t firstRow, int32_t lastRow, int32_t lastLevel) const {
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = First(r); c <= Last(r, ncols_); ++c) std::copy(from[r][c], from[r][c] + lastLevel + 1, to[r][c]);
}

namespace {
StoredSpans& Slot() {
  static StoredSpans inForce;
  return inForce;
}
}  // namespace

const StoredSpans& StoredSpans::InForce() { return Slot(); }
const StoredSpans& StoredSpans::Of(const void* rows) {
  static const StoredSpans kWhole;
  return Spanned(rows) ? Slot() : kWhole;
}
void StoredSpans::Install(StoredSpans spans) { Slot() = std::move(spans); }
void StoredSpans::Remove() { Slot() = StoredSpans(); }
