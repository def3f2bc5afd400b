#pragma once
// The cells an interpolation object computes, listed once: the grids that
// decide them (zone grid, instance grid, response-unit master grid) do not
// change during a run, so every step and every method walks these lists
// instead of testing the grids again, and per-cell data of the methods is
// kept by slot (the position of a computed cell in the list).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/DefaultInitAllocator.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"

struct HydrologicResponseUnitList;

class InterpolationCells {
 public:
  // Why a build failed; the caller turns it into its FATAL entry.
  struct Problem {
    enum Kind { kNone, kZoneCode, kNoMaster } kind = kNone;
    int32_t row = 0, column = 0;
    double value = 0.0;
  };

  // zone: zone grid; regions: instance grid or null (every cell belongs to
  // this instance); units/masters: response-unit grids, both null outside
  // response-unit mode; list: the units with their master cells, or null to
  // take the master cells from the master grid (the unit index stands there).
  // Rows first..last of nrows, columns of each row's extent.
  Problem Build(int32_t first, int32_t last, int32_t nrows, int32_t ncols, const RowExtent* extents, Matrix zone,
                double nodata, Matrix regions, int32_t instance, Matrix units, Matrix masters,
                const HydrologicResponseUnitList* list, const ZoneTable& zones);

  bool Built() const { return built_; }
  int32_t FirstRow() const { return first_; }
  int32_t LastRow() const { return last_; }
  int64_t Count() const { return static_cast<int64_t>(columns_.size()); }
  // computed slots of a row: [RowBegin(r), RowEnd(r))
  int64_t RowBegin(int32_t row) const { return rowBegin_[static_cast<size_t>(row - first_)]; }
  int64_t RowEnd(int32_t row) const { return rowBegin_[static_cast<size_t>(row - first_ + 1)]; }
  int32_t Column(int64_t slot) const { return columns_[static_cast<size_t>(slot)]; }
  int32_t Row(int64_t slot) const { return slotRow_[static_cast<size_t>(slot)]; }
  // cells of a row's extent that are not computed (set to nodata every step)
  int64_t SkippedBegin(int32_t row) const { return skippedBegin_[static_cast<size_t>(row - first_)]; }
  int64_t SkippedEnd(int32_t row) const { return skippedBegin_[static_cast<size_t>(row - first_ + 1)]; }
  int32_t SkippedColumn(int64_t k) const { return skipped_[static_cast<size_t>(k)]; }
  // The slot of a computed cell, -1 when the cell is not computed.
  int64_t Slot(int32_t row, int32_t column) const;

  // Cells that enter the statistics, row by row: the computed ones and the
  // members of response units, which show the value of their unit's master
  // cell. [StatisticBegin(r), StatisticBegin(r + 1)) are those of row r.
  int64_t StatisticBegin(int32_t row) const { return statisticBegin_[static_cast<size_t>(row - first_)]; }
  int32_t StatisticColumn(int64_t i) const { return statisticColumn_[static_cast<size_t>(i)]; }
  // the slot whose value counts for the cell; -1 when that cell is not computed
  int32_t StatisticSource(int64_t i) const { return statisticSource_[static_cast<size_t>(i)]; }
  bool IsMember(int64_t i) const { return member_[static_cast<size_t>(i)] != 0; }
  // whether any statistic cell is a member of a response unit
  bool HasMembers() const { return hasMembers_; }

  // Blocks of whole rows with the zones each block holds, so that zone sums
  // can be formed block by block in parallel and added up in block order
  // (the same sums whatever the number of threads).
  static constexpr int32_t kBlockRows = 16;
  int32_t BlockCount() const { return static_cast<int32_t>(blockZoneBegin_.size()) - 1; }
  int32_t BlockFirstRow(int32_t b) const { return first_ + b * kBlockRows; }
  int32_t BlockLastRow(int32_t b) const { return std::min(last_, first_ + (b + 1) * kBlockRows - 1); }
  // zone entries of block b: [BlockZoneBegin(b), BlockZoneBegin(b + 1))
  int64_t BlockZoneBegin(int32_t b) const { return blockZoneBegin_[static_cast<size_t>(b)]; }
  int64_t ZoneEntryCount() const { return static_cast<int64_t>(entryZone_.size()); }
  int32_t EntryZone(int64_t entry) const { return entryZone_[static_cast<size_t>(entry)]; }
  // the zone entry of statistic cell i
  int32_t EntryOf(int64_t i) const { return statisticEntry_[static_cast<size_t>(i)]; }

 private:
  bool built_ = false;
  bool hasMembers_ = false;
  int32_t first_ = 0, last_ = -1;
  std::vector<int64_t> rowBegin_, skippedBegin_, statisticBegin_, blockZoneBegin_;
  // filled completely by the parallel passes of Build
  UninitializedVector<int32_t> columns_, slotRow_, skipped_;
  UninitializedVector<int32_t> statisticColumn_, statisticSource_, statisticEntry_, entryZone_;
  UninitializedVector<uint8_t> member_;
};
