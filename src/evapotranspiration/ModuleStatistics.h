#pragma once
// The per-zone sums of a step for a sub-model's statistics files, formed in
// fixed row blocks in parallel, so they do not depend on the thread count.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "core/ZoneBlockSums.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"
#include "evapotranspiration/ComputedCells.h"
#include "core/ZoneStatisticFile.h"

// Per-zone sums of several statistics over the cells of the instance, in
// the core's fixed row blocks.
class StatisticSums {
 public:
  // Zone row of every cell of the instance from the zone grid's codes (0
  // for a code the table does not know); weights from "RelCellArea" (or none).
  void Prepare(const ComputedCells& cells, Matrix zone, const ZoneTable& zones, Matrix relCellArea);
  int32_t ZoneRow(int32_t row, int32_t col) const {
    const int32_t entry = blocks_.EntryOf(row, col);
    return entry < 0 ? 0 : blocks_.EntryZone(entry);
  }

  // For statistic k of stats and every cell of the instance value(k, row,
  // col, v, w) gives the value and weight added as
  // zonalstatistic::AddCellValue would.
  template <class Value>
  void Add(const std::vector<ZoneStatisticFile*>& stats, Value&& value) {
    std::vector<ZoneRecord*> records;
    for (ZoneStatisticFile* s : stats) records.push_back(s->IsOn() ? s->Records() : nullptr);
    AddRaw(records, [&](int32_t k, int32_t r, int32_t c, double* s) {
      double v = 0.0, w = 0.0;
      value(k, r, c, v, w);
      AddCell(s, r, c, v, w);
    });
  }
  // The three sums of zonalstatistic::AddCellValue for one cell.
  void AddCell(double* s, int32_t r, int32_t c, double v, double w) const {
    const double g = area_ != nullptr ? area_[r][c] : -9999.0;
    s[0] += w;
    if (g > -9999.0) {
      s[1] += v * g * w;
      s[2] += g * w;
    } else {
      s[1] += v * w;
      s[2] += w;
    }
  }

  // The same with the three sums of a zone row (weight sum, weighted value
  // sum, effective weight) given directly: add(k, row, col, s) adds to s[0..2].
  // A null entry of records is skipped.
  template <class Contribution>
  void AddRaw(const std::vector<ZoneRecord*>& records, Contribution&& add) {
    const int32_t n = static_cast<int32_t>(records.size());
    bool any = false;
    for (ZoneRecord* r : records) any |= r != nullptr;
    if (!any) return;
    blocks_.Accumulate(3 * n, sums_, [&](int32_t r, int32_t first, int32_t last, double* s) {
      for (int32_t c = first; c <= last; ++c)
        for (int32_t k = 0; k < n; ++k)
          if (records[static_cast<size_t>(k)] != nullptr) add(k, r, c, s + 3 * k);
    });
    blocks_.AddToRecords(sums_, 3 * n, records);
  }

 private:
  ZoneBlockSums blocks_;
  Matrix area_ = nullptr;
  std::vector<double> sums_;
};
