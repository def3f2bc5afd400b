#pragma once
// Zone statistics of a sub-model's grids: one statistics file per quantity
// with its own copy of the zone rows, and the per-zone sums of a step formed
// in fixed row blocks in parallel, so they do not depend on the thread count.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/StepDate.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"
#include "evapotranspiration/ComputedCells.h"
#include "io/StatisticsTable.h"
#include "io/zonalstatistic.h"

// What a statistic takes from its owner.
struct StatisticContext {
  DiagnosticsLog* log = nullptr;
  Matrix relCellArea = nullptr;
  int32_t nrows = 0, ncols = 0;
  const ZoneTable* zones = nullptr;
  const std::string* outputDir = nullptr;
  int32_t listCount = 0;
  const int32_t* list = nullptr;
  StatisticsTable* table = nullptr;
};

class ModuleStatistic {
 public:
  // A failure of the statistics file is thrown as its code.
  ModuleStatistic(const StatisticContext& context, std::string fileName, int32_t code, int32_t precision,
                  const std::string& description, const std::string& module);
  ZoneRecord* Records() { return records_.data(); }
  zonalstatistic& Statistic() { return *statistic_; }
  bool IsOn() const { return statistic_->IsOn(); }
  void BeginStep() { statistic_->BeginStep(); }
  void EndStep(const StepDate& date) { statistic_->EndStep(date); }
  void FlushRows() { statistic_->FlushRows(); }
  void Finish() { statistic_->Finish(); }

 private:
  std::vector<ZoneRecord> records_;
  std::unique_ptr<zonalstatistic> statistic_;
};

// Per-zone sums of several statistics over the computed cells.
class ZoneBlockSums {
 public:
  // Zone row of every computed cell from the zone grid's codes; weights
  // from "RelCellArea" (or none).
  void Prepare(const ComputedCells& cells, Matrix zone, const ZoneTable& zones, Matrix relCellArea);
  int32_t ZoneRow(int32_t row, int32_t col) const {
    return zoneRow_[static_cast<size_t>(row) * stride_ + static_cast<size_t>(col)];
  }

  // For statistic k of stats and every cell of the instance value(k, row,
  // col, v, w) gives the value and weight added as
  // zonalstatistic::AddCellValue would.
  template <class Value>
  void Add(const std::vector<ModuleStatistic*>& stats, Value&& value) {
    std::vector<ZoneRecord*> records;
    for (ModuleStatistic* s : stats) records.push_back(s->IsOn() ? s->Records() : nullptr);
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
    const ModelDomain& d = cells_->Domain();
    const int32_t blocks = d.BlockCount();
    const size_t width = static_cast<size_t>(zones_ + 1) * 3;
    sums_.assign(static_cast<size_t>(blocks) * static_cast<size_t>(n) * width, 0.0);
    const bool fork = d.Parallel();
#pragma omp parallel for schedule(runtime) if (fork)
    for (int32_t b = 0; b < blocks; ++b) {
      double* const base = sums_.data() + static_cast<size_t>(b) * static_cast<size_t>(n) * width;
      for (int32_t r = d.BlockFirstRow(b); r <= d.BlockLastRow(b); ++r)
        for (int32_t c = d.FirstColumn(r); c <= d.LastColumn(r); ++c) {
          if (!cells_->InInstance(r, c)) continue;
          const size_t z = static_cast<size_t>(ZoneRow(r, c)) * 3;
          for (int32_t k = 0; k < n; ++k)
            if (records[static_cast<size_t>(k)] != nullptr) add(k, r, c, base + static_cast<size_t>(k) * width + z);
        }
    }
    for (int32_t b = 0; b < blocks; ++b)
      for (int32_t k = 0; k < n; ++k) {
        ZoneRecord* const out = records[static_cast<size_t>(k)];
        if (out == nullptr) continue;
        const double* s = sums_.data() + (static_cast<size_t>(b) * static_cast<size_t>(n) + static_cast<size_t>(k)) * width;
        for (int32_t z = 0; z <= zones_; ++z, s += 3) {
          if (s[0] == 0.0 && s[1] == 0.0 && s[2] == 0.0) continue;
          out[z].weightSum += s[0];
          out[z].cellCount += s[1];
          out[z].weightSum2 += s[2];
        }
      }
  }

 private:
  const ComputedCells* cells_ = nullptr;
  Matrix area_ = nullptr;
  int32_t zones_ = 0;
  size_t stride_ = 0;
  std::vector<int32_t> zoneRow_;
  std::vector<double> sums_;
};
