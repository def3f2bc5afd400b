#include "meteo/InterpolationCells.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "core/HydrologicResponseUnit.h"

InterpolationCells::Problem InterpolationCells::Build(int32_t first, int32_t last, int32_t nrows, int32_t ncols,
                                                      const RowExtent* extents, Matrix zone, double nodata,
                                                      Matrix regions, int32_t instance, Matrix units, Matrix masters,
                                                      const HydrologicResponseUnitList* list, const ZoneTable& zones) {
  built_ = false;
  first_ = first;
  last_ = std::max(last, first - 1);
  const size_t rows = static_cast<size_t>(last_ - first_ + 1);
  rowBegin_.assign(rows + 1, 0);
  skippedBegin_.assign(rows + 1, 0);
  statisticBegin_.assign(rows + 1, 0);
  for (std::vector<int32_t>* v :
       {&columns_, &slotRow_, &skipped_, &statisticColumn_, &statisticSource_, &statisticEntry_, &entryZone_})
    v->clear();
  member_.clear();
  const bool unitMode = units != nullptr && masters != nullptr;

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
    for (size_t n = 1; n < list->units.size(); ++n)
      masterOf.emplace(static_cast<int64_t>(n), std::make_pair(list->units[n].row, list->units[n].col));
  } else if (unitMode) {
    for (int32_t r = first_; r <= last_ && r <= nrows; ++r) {
      int32_t c0, c1;
      extentOf(r, c0, c1);
      for (int32_t c = c0; c <= c1; ++c)
        if (masters[r][c] != nodata && std::isfinite(masters[r][c]))
          masterOf.emplace(static_cast<int64_t>(masters[r][c]), std::make_pair(r, c));
    }
  }
  const auto masterCell = [&](double unit, std::pair<int32_t, int32_t>& cell) {
    if (!std::isfinite(unit)) return false;
    const auto found = masterOf.find(static_cast<int64_t>(unit));
    if (found == masterOf.end()) return false;
    cell = found->second;
    return cell.first >= 1 && cell.first <= nrows && cell.second >= 1 && cell.second <= ncols;
  };

  std::vector<int32_t> zoneOf;                                          // per statistic cell
  std::vector<std::pair<size_t, std::pair<int32_t, int32_t>>> pending;  // members and their master cells
  for (int32_t r = first_; r <= last_; ++r) {
    const size_t i = static_cast<size_t>(r - first_);
    rowBegin_[i] = static_cast<int64_t>(columns_.size());
    skippedBegin_[i] = static_cast<int64_t>(skipped_.size());
    statisticBegin_[i] = static_cast<int64_t>(statisticColumn_.size());
    int32_t c0, c1;
    extentOf(r, c0, c1);
    for (int32_t c = c0; c <= c1; ++c) {
      if (!belongs(r, c)) {
        skipped_.push_back(c);
        continue;
      }
      const double code = zone[r][c];
      if (!(code >= 0.0 && code < static_cast<double>(zones.codeToRow.size()))) return {Problem::kZoneCode, r, c, code};
      zoneOf.push_back(zones.codeToRow[static_cast<size_t>(code)]);
      statisticColumn_.push_back(c);
      if (unitMode && masters[r][c] == nodata) {
        // a member of a unit shows the value of the unit's master cell
        skipped_.push_back(c);
        std::pair<int32_t, int32_t> master;
        if (!masterCell(units[r][c], master)) return {Problem::kNoMaster, r, c, units[r][c]};
        pending.push_back({statisticSource_.size(), master});
        statisticSource_.push_back(-1);
        member_.push_back(1);
      } else {
        statisticSource_.push_back(static_cast<int32_t>(columns_.size()));
        member_.push_back(0);
        columns_.push_back(c);
        slotRow_.push_back(r);
      }
    }
  }
  rowBegin_[rows] = static_cast<int64_t>(columns_.size());
  skippedBegin_[rows] = static_cast<int64_t>(skipped_.size());
  statisticBegin_[rows] = static_cast<int64_t>(statisticColumn_.size());
  built_ = true;
  for (const auto& [i, master] : pending) statisticSource_[i] = static_cast<int32_t>(Slot(master.first, master.second));

  // the zones of each block, in the order they first occur
  const int32_t blocks = static_cast<int32_t>((rows + kBlockRows - 1) / kBlockRows);
  blockZoneBegin_.assign(static_cast<size_t>(blocks) + 1, 0);
  statisticEntry_.assign(statisticColumn_.size(), 0);
  const int32_t zoneRows = zoneOf.empty() ? 1 : *std::max_element(zoneOf.begin(), zoneOf.end()) + 1;
  std::vector<int64_t> entryOfZone(static_cast<size_t>(std::max(zoneRows, 1)), -1);
  for (int32_t b = 0; b < blocks; ++b) {
    const int64_t firstEntry = static_cast<int64_t>(entryZone_.size());
    blockZoneBegin_[static_cast<size_t>(b)] = firstEntry;
    for (int64_t i = StatisticBegin(BlockFirstRow(b)); i < StatisticBegin(BlockLastRow(b) + 1); ++i) {
      const int32_t z = zoneOf[static_cast<size_t>(i)];
      int64_t& entry = entryOfZone[static_cast<size_t>(z)];
      // an entry of an earlier block does not count
      if (entry < firstEntry) {
        entry = static_cast<int64_t>(entryZone_.size());
        entryZone_.push_back(z);
      }
      statisticEntry_[static_cast<size_t>(i)] = static_cast<int32_t>(entry);
    }
  }
  blockZoneBegin_[static_cast<size_t>(blocks)] = static_cast<int64_t>(entryZone_.size());
  return {};
}

int64_t InterpolationCells::Slot(int32_t row, int32_t column) const {
  if (!built_ || row < first_ || row > last_) return -1;
  const auto begin = columns_.begin() + RowBegin(row), end = columns_.begin() + RowEnd(row);
  const auto found = std::lower_bound(begin, end, column);
  return found != end && *found == column ? static_cast<int64_t>(found - columns_.begin()) : -1;
}
