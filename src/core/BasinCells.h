#pragma once
// The cells of a catchment grouped by sub-basin, in row order within each.
//
// Sums per sub-basin (flow-time zones, statistics rows) added cell by cell in
// a row-by-row pass can run as one task per sub-basin and record set: a task
// that adds its basin's cells in this order makes the same sums, bit for bit,
// whichever thread takes it and however many run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/ZoneTable.h"

class BasinCells {
 public:
  bool Empty() const { return start_.empty(); }
  // Basins 0..Basins()-1 (a cell outside every sub-basin counts in its own, 0).
  int32_t Basins() const { return static_cast<int32_t>(start_.size()) - 1; }
  int64_t Cells() const { return static_cast<int64_t>(cells_.size()); }
  const std::pair<int32_t, int32_t>* Begin(int32_t basin) const { return cells_.data() + start_[Index(basin)]; }
  const std::pair<int32_t, int32_t>* End(int32_t basin) const { return cells_.data() + start_[Index(basin) + 1]; }

  // The columns of row r are extents[r].first to extents[r].last.
  template <class BasinOf>
  void Build(int32_t firstRow, int32_t lastRow, const RowExtent* extents, BasinOf&& basinOf) {
    Build(
        firstRow, lastRow,
        [&](int32_t r, int32_t& first, int32_t& last) {
          first = extents[r].first;
          last = extents[r].last;
        },
        basinOf);
  }

  // columns(r, first, last) gives a row's columns; basinOf(r, c) a cell's
  // basin (0 or more), or -1 where the cell takes no part.
  template <class Columns, class BasinOf>
  void Build(int32_t firstRow, int32_t lastRow, Columns&& columns, BasinOf&& basinOf) {
    std::vector<int64_t> count;
    for (int32_t pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        start_.assign(count.size() + 1, 0);
        for (size_t b = 0; b < count.size(); ++b) start_[b + 1] = start_[b] + static_cast<size_t>(count[b]);
        cells_.resize(start_.back());
        std::fill(count.begin(), count.end(), 0);
      }
      for (int32_t r = firstRow; r <= lastRow; ++r) {
        int32_t first = 1, last = 0;
        columns(r, first, last);
        for (int32_t c = first; c <= last; ++c) {
          const int32_t b = basinOf(r, c);
          if (b < 0) continue;
          const size_t i = Index(b);
          if (pass == 0) {
            if (count.size() <= i) count.resize(i + 1, 0);
            ++count[i];
          } else {
            cells_[start_[i] + static_cast<size_t>(count[i]++)] = {r, c};
          }
        }
      }
    }
  }

 private:
  static size_t Index(int32_t basin) { return static_cast<size_t>(basin); }
  std::vector<std::pair<int32_t, int32_t>> cells_;
  std::vector<size_t> start_;
};
