/*
 * Turns a range of grid rows into compact lists: the cells to compute (slots), the cells passed
 * over, and the cells that count for zone statistics, each with the slot its value comes from.
 * Build counts per row, sums the counts into offsets, fills the lists, links unit members to their
 * master's slot and last numbers the zones met in each block of rows. Slot searches the finished
 * lists, so it finds nothing until Build has filled them; a Build that returns a problem leaves
 * the object unbuilt.
 */
#include "meteo/InterpolationCells.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "core/HydrologicResponseUnit.h"
#include "core/Parallel.h"

InterpolationCells::Problem InterpolationCells::Build(int32_t first, int32_t last, int32_t nrows, int32_t ncols,
                                                      const RowExtent* extents, Matrix zone, double nodata,
                                                      Matrix regions, int32_t instance, Matrix units, Matrix masters,
                                                      const HydrologicResponseUnitList* list, const ZoneTable& zones) {
  built_ = false;
  first_ = first;
  // A last row before the first becomes first - 1, which makes the row count 0 instead of
  // negative.
  last_ = std::max(last, first - 1);
  const size_t rows = static_cast<size_t>(last_ - first_ + 1);
  // One element more than there are rows: row i owns the entries from begin[i] up to begin[i + 1],
  // so the last element is the list's length.
  rowBegin_.assign(rows + 1, 0);
  skippedBegin_.assign(rows + 1, 0);
  statisticBegin_.assign(rows + 1, 0);
  for (UninitializedVector<int32_t>* v :
       {&columns_, &slotRow_, &skipped_, &statisticColumn_, &statisticSource_, &statisticEntry_, &entryZone_})
    v->clear();
  member_.clear();
  hasMembers_ = false;
  const bool unitMode = units != nullptr && masters != nullptr;

  // Limits a row's extent to columns 1..ncols; where c0 ends up above c1 the row contributes no
  // cells.
  const auto extentOf = [&](int32_t r, int32_t& c0, int32_t& c1) {
    c0 = std::max<int32_t>(1, extents ? extents[r].first : 1);
    c1 = std::min<int32_t>(ncols, extents ? extents[r].last : ncols);
  };
  const auto belongs = [&](int32_t r, int32_t c) {
    return zone[r][c] != nodata && (regions == nullptr || regions[r][c] == static_cast<double>(instance));
  };

  // the master cell of every unit: from the list, or where the unit index stands in the master grid
  std::unordered_map<int64_t, std::pair<int32_t, int32_t>> masterOf;
  if (unitMode && list != nullptr) {
    // Index 0 is passed over, as units are looked up by their position from 1.
    for (size_t n = 1; n < list->units.size(); ++n)
      masterOf.emplace(static_cast<int64_t>(n), std::make_pair(list->units[n].row, list->units[n].col));
  } else if (unitMode) {
    // Only the row range being built is searched, and emplace keeps the first cell in row order if
    // a unit index stands in several.
    for (int32_t r = first_; r <= last_ && r <= nrows; ++r) {
      int32_t c0, c1;
      extentOf(r, c0, c1);
      for (int32_t c = c0; c <= c1; ++c)
        if (masters[r][c] != nodata && std::isfinite(masters[r][c]))
          masterOf.emplace(static_cast<int64_t>(masters[r][c]), std::make_pair(r, c));
    }
  }
  // Accepts a master anywhere in the grid, even outside the rows being built; whether it has a
  // slot is settled later by Slot.
  const auto masterCell = [&](double unit, std::pair<int32_t, int32_t>& cell) {
    if (!std::isfinite(unit)) return false;
    const auto found = masterOf.find(static_cast<int64_t>(unit));
    if (found == masterOf.end()) return false;
    cell = found->second;
    return cell.first >= 1 && cell.first <= nrows && cell.second >= 1 && cell.second <= ncols;
  };

  // Two passes over the rows, in parallel: count each row's cells (and find
  // its first problem), then fill the lists from each row's offsets. The
  // lists and the first problem in row order are those of a row-by-row walk.
  const int threads = ParallelThreads(int64_t{static_cast<int32_t>(rows)} * ncols);
  // One element per row, so threads never write to the same problem and the row order survives the
  // parallel loop.
  std::vector<Problem> rowProblem(rows);
#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (int32_t r = first_; r <= last_; ++r) {
    const size_t i = static_cast<size_t>(r - first_);
    // A member cell counts twice, as skipped and as statistic. With one cell outside the region,
    // one member and three ordinary cells, a row gives computed 3, skipped 2, statistic 4.
    int64_t computed = 0, skippedCells = 0, statistic = 0;
    int32_t c0, c1;
    extentOf(r, c0, c1);
    for (int32_t c = c0; c <= c1; ++c) {
      if (!belongs(r, c)) {
        ++skippedCells;
        continue;
      }
      const double code = zone[r][c];
      // Written as a negated range test so that a NaN code is rejected too, before it is cast to
      // an index in the second pass.
      if (!(code >= 0.0 && code < static_cast<double>(zones.codeToRow.size()))) {
        rowProblem[i] = {Problem::kZoneCode, r, c, code};
        break;
      }
      ++statistic;
      if (unitMode && masters[r][c] == nodata) {
        std::pair<int32_t, int32_t> master;
        if (!masterCell(units[r][c], master)) {
          rowProblem[i] = {Problem::kNoMaster, r, c, units[r][c]};
          break;
        }
        ++skippedCells;
      } else {
        ++computed;
      }
    }
    rowBegin_[i + 1] = computed;
    skippedBegin_[i + 1] = skippedCells;
    statisticBegin_[i + 1] = statistic;
  }
  // A row with a problem stopped counting early, so its counts are incomplete; returning here
  // keeps them from being used as offsets.
  for (const Problem& p : rowProblem)
    if (p.kind != Problem::kNone) return p;
  // Running sums turn counts into offsets: rows with 3, 0 and 2 cells give 0, 3, 3, 5.
  for (size_t i = 1; i <= rows; ++i) {
    rowBegin_[i] += rowBegin_[i - 1];
    skippedBegin_[i] += skippedBegin_[i - 1];
    statisticBegin_[i] += statisticBegin_[i - 1];
  }
  columns_.resize(static_cast<size_t>(rowBegin_[rows]));
  slotRow_.resize(columns_.size());
  skipped_.resize(static_cast<size_t>(skippedBegin_[rows]));
  statisticColumn_.resize(static_cast<size_t>(statisticBegin_[rows]));
  statisticSource_.resize(statisticColumn_.size());
  member_.resize(statisticColumn_.size());
  UninitializedVector<int32_t> zoneOf(statisticColumn_.size());  // per statistic cell
  int32_t largestZone = 0;
  bool anyMember = false;
#pragma omp parallel for schedule(runtime) num_threads(threads) reduction(max : largestZone) reduction(|| : anyMember)
  for (int32_t r = first_; r <= last_; ++r) {
    const size_t i = static_cast<size_t>(r - first_);
    // Each row writes only from its own offsets, which keeps the parallel rows apart. This holds
    // only while the tests below sort cells exactly as the counting pass did.
    auto slot = static_cast<size_t>(rowBegin_[i]);
    auto skip = static_cast<size_t>(skippedBegin_[i]);
    auto k = static_cast<size_t>(statisticBegin_[i]);
    int32_t c0, c1;
    extentOf(r, c0, c1);
    for (int32_t c = c0; c <= c1; ++c) {
      if (!belongs(r, c)) {
        skipped_[skip++] = c;
        continue;
      }
      zoneOf[k] = zones.codeToRow[static_cast<size_t>(zone[r][c])];
      largestZone = std::max(largestZone, zoneOf[k]);
      statisticColumn_[k] = c;
      if (unitMode && masters[r][c] == nodata) {
        // a member of a unit shows the value of the unit's master cell, found once every row is listed
        skipped_[skip++] = c;
        // A placeholder: the master may lie in a row that another thread has not filled yet.
        statisticSource_[k] = -1;
        member_[k++] = 1;
        anyMember = true;
      } else {
        statisticSource_[k] = static_cast<int32_t>(slot);
        member_[k++] = 0;
        columns_[slot] = c;
        slotRow_[slot++] = r;
      }
    }
  }
  // Set before the members are resolved, because Slot returns -1 while this is false; the row
  // offsets and columns it searches are complete by now.
  built_ = true;
  hasMembers_ = anyMember;
  if (unitMode) {
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t r = first_; r <= last_; ++r) {
      const size_t i = static_cast<size_t>(r - first_);
      for (auto k = static_cast<size_t>(statisticBegin_[i]); k < static_cast<size_t>(statisticBegin_[i + 1]); ++k) {
        if (!member_[k]) continue;
        std::pair<int32_t, int32_t> master;
        // The result needs no check, since the counting pass already returned a problem for any
        // member without a master. Slot still gives -1 when the master is not itself a computed
        // cell.
        masterCell(units[r][statisticColumn_[k]], master);
        statisticSource_[k] = static_cast<int32_t>(Slot(master.first, master.second));
      }
    }
  }

  // the zones of each block, in the order they first occur: each block
  // numbers its zones from 0, then the blocks are placed one after another
  const int32_t blocks = static_cast<int32_t>((rows + kBlockRows - 1) / kBlockRows);
  blockZoneBegin_.assign(static_cast<size_t>(blocks) + 1, 0);
  statisticEntry_.resize(statisticColumn_.size());
  const int32_t zoneRows = largestZone + 1;
#pragma omp parallel num_threads(threads)
  {
    // per zone: the last block that met it and its number there
    std::vector<int32_t> seenIn(static_cast<size_t>(std::max(zoneRows, 1)), -1), number(seenIn.size(), 0);
#pragma omp for schedule(runtime)
    for (int32_t b = 0; b < blocks; ++b) {
      int32_t count = 0;
      for (int64_t i = StatisticBegin(BlockFirstRow(b)); i < StatisticBegin(BlockLastRow(b) + 1); ++i) {
        const auto z = static_cast<size_t>(zoneOf[static_cast<size_t>(i)]);
        // Marking a zone with the block number saves clearing the arrays between blocks. Zones 5,
        // 2, 5, 7 in a block get the numbers 0, 1, 0, 2 and a count of 3.
        if (seenIn[z] != b) {
          seenIn[z] = b;
          number[z] = count++;
        }
        statisticEntry_[static_cast<size_t>(i)] = number[z];
      }
      blockZoneBegin_[static_cast<size_t>(b) + 1] = count;
    }
  }
  // Blocks with 3 and 2 zones start at entries 0 and 3, with 5 entries in total.
  for (size_t b = 1; b < blockZoneBegin_.size(); ++b) blockZoneBegin_[b] += blockZoneBegin_[b - 1];
  entryZone_.resize(static_cast<size_t>(blockZoneBegin_.back()));
#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (int32_t b = 0; b < blocks; ++b) {
    const int64_t begin = blockZoneBegin_[static_cast<size_t>(b)];
    for (int64_t i = StatisticBegin(BlockFirstRow(b)); i < StatisticBegin(BlockLastRow(b) + 1); ++i) {
      // Shifts the number within the block to an entry of the whole list: number 1 in a block
      // starting at 3 becomes entry 4. Cells of the same zone in a block write the same zone to
      // the same entry.
      const int64_t entry = begin + statisticEntry_[static_cast<size_t>(i)];
      entryZone_[static_cast<size_t>(entry)] = zoneOf[static_cast<size_t>(i)];
      statisticEntry_[static_cast<size_t>(i)] = static_cast<int32_t>(entry);
    }
  }
  return {};
}

int64_t InterpolationCells::Slot(int32_t row, int32_t column) const {
  if (!built_ || row < first_ || row > last_) return -1;
  // The binary search relies on the columns of a row being in ascending order, as the fill loop
  // stores them. The result is a position in the whole list, not within the row.
  const auto begin = columns_.begin() + RowBegin(row), end = columns_.begin() + RowEnd(row);
  const auto found = std::lower_bound(begin, end, column);
  return found != end && *found == column ? static_cast<int64_t>(found - columns_.begin()) : -1;
}
