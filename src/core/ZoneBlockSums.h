#pragma once
// Sums per zone over the cells of a model domain that do not depend on the
// number of threads: the rows are cut into fixed blocks, each block sums its
// cells into one slot per zone it touches (an "entry"), and the entries are
// added up block after block. Built once for a zone grid that does not
// change; every later accumulation allocates nothing but its result array.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/DefaultInitAllocator.h"
#include "core/ModelDomain.h"
#include "core/ZoneTable.h"

class ZoneBlockSums {
 public:
  // zoneOf(row, column) gives the zone index (>= 0) of a valid cell, or -1
  // for a cell that is not summed.
  template <class ZoneOf>
  void Build(const ModelDomain& domain, int32_t nrows, int32_t ncols, ZoneOf&& zoneOf) {
    domain_ = domain;
    ncols_ = ncols;
    const int32_t blocks = domain.BlockCount();
    const int threads = domain.Threads();
    const auto zoneAt = [&](int32_t r, int32_t c) { return domain.IsValid(r, c) ? zoneOf(r, c) : -1; };
    // each block numbers its zones from 0 in the order they first occur,
    // then the blocks are placed one after another: a walk through the
    // blocks in order would number them the same
    int32_t largest = -1;
#pragma omp parallel for schedule(runtime) num_threads(threads) reduction(max : largest)
    for (int32_t r = domain.FirstRow(); r <= domain.LastRow(); ++r)
      for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c) largest = std::max(largest, zoneAt(r, c));
    entryOfCell_.resize(static_cast<size_t>(nrows + 1) * static_cast<size_t>(ncols + 1));
    std::fill(entryOfCell_.begin(), entryOfCell_.begin() + static_cast<int64_t>(Index(domain.FirstRow(), 0)), -1);
    std::fill(entryOfCell_.begin() + static_cast<int64_t>(Index(domain.LastRow() + 1, 0)), entryOfCell_.end(), -1);
    const size_t zones = static_cast<size_t>(largest) + 1;
    std::vector<int32_t> seenIn(static_cast<size_t>(threads) * zones, -1), number(seenIn.size(), 0);
    blockEntryBegin_.assign(static_cast<size_t>(blocks) + 1, 0);
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t b = 0; b < blocks; ++b) {
      int32_t* const seen = seenIn.data() + static_cast<size_t>(omp_get_thread_num()) * zones;
      int32_t* const numbers = number.data() + static_cast<size_t>(omp_get_thread_num()) * zones;
      int32_t count = 0;
      for (int32_t r = domain.BlockFirstRow(b); r <= domain.BlockLastRow(b); ++r) {
        int32_t* const entry = entryOfCell_.data() + Index(r, 0);
        const int32_t first = domain.FirstColumn(r), last = domain.LastColumn(r);
        std::fill(entry, entry + std::clamp(first, 0, ncols + 1), -1);
        for (int32_t c = first; c <= last; ++c) {
          const int32_t z = zoneAt(r, c);
          if (z >= 0 && seen[z] != b) {
            seen[z] = b;
            numbers[z] = count++;
          }
          entry[c] = z >= 0 ? numbers[z] : -1;
        }
        std::fill(entry + std::clamp(std::max(last + 1, first), 0, ncols + 1), entry + ncols + 1, -1);
      }
      blockEntryBegin_[static_cast<size_t>(b) + 1] = count;
    }
    for (size_t b = 1; b < blockEntryBegin_.size(); ++b) blockEntryBegin_[b] += blockEntryBegin_[b - 1];
    entryZone_.resize(static_cast<size_t>(blockEntryBegin_.back()));
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t b = 0; b < blocks; ++b) {
      const auto begin = static_cast<int32_t>(blockEntryBegin_[static_cast<size_t>(b)]);
      for (int32_t r = domain.BlockFirstRow(b); r <= domain.BlockLastRow(b); ++r) {
        int32_t* const entry = entryOfCell_.data() + Index(r, 0);
        for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c) {
          if (entry[c] < 0) continue;
          entry[c] += begin;
          entryZone_[static_cast<size_t>(entry[c])] = zoneAt(r, c);
        }
      }
    }
    built_ = true;
  }
  bool Built() const { return built_; }
  int64_t EntryCount() const { return static_cast<int64_t>(entryZone_.size()); }
  int32_t EntryZone(int64_t entry) const { return entryZone_[static_cast<size_t>(entry)]; }
  int32_t EntryOf(int32_t row, int32_t column) const { return entryOfCell_[Index(row, column)]; }

  // perRun(row, firstColumn, lastColumn, sums) adds the values of a run of
  // cells of one row that share their entry into the width values of that
  // entry; sums afterwards holds EntryCount() * width values in block order.
  // Runs in parallel over blocks when worth it; perRun must not throw,
  // allocate or log.
  template <class PerRun>
  void Accumulate(int32_t width, std::vector<double>& sums, PerRun&& perRun) const {
    sums.assign(static_cast<size_t>(EntryCount()) * static_cast<size_t>(width), 0.0);
    double* data = sums.data();
    const int32_t blocks = domain_.BlockCount();
    const int threads = domain_.Threads();
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t b = 0; b < blocks; ++b)
      for (int32_t r = domain_.BlockFirstRow(b); r <= domain_.BlockLastRow(b); ++r) {
        const int32_t last = domain_.LastColumn(r);
        const int32_t* entry = entryOfCell_.data() + Index(r, 0);
        for (int32_t c = domain_.FirstColumn(r); c <= last;) {
          const int32_t e = entry[c];
          int32_t end = c;
          while (end < last && entry[end + 1] == e) ++end;
          if (e >= 0) perRun(r, c, end, data + static_cast<size_t>(e) * static_cast<size_t>(width));
          c = end + 1;
        }
      }
  }

  // Adds what Accumulate left in sums (width values an entry, three per
  // statistic: weight, weighted value and area sums as
  // zonalstatistic::AddCellValue forms them) to the zone rows of each
  // statistic, block after block; a null row array is skipped.
  void AddToRecords(const std::vector<double>& sums, int32_t width, const std::vector<ZoneRecord*>& records) const {
    for (int64_t e = 0; e < EntryCount(); ++e) {
      const size_t zone = static_cast<size_t>(EntryZone(e));
      const double* s = sums.data() + static_cast<size_t>(e) * static_cast<size_t>(width);
      for (size_t k = 0; k < records.size(); ++k, s += 3) {
        if (records[k] == nullptr) continue;
        ZoneRecord& record = records[k][zone];
        record.weightSum += s[0];
        record.cellCount += s[1];
        record.weightSum2 += s[2];
      }
    }
  }

 private:
  size_t Index(int32_t r, int32_t c) const {
    return static_cast<size_t>(r) * static_cast<size_t>(ncols_ + 1) + static_cast<size_t>(c);
  }
  ModelDomain domain_;
  int32_t ncols_ = 0;
  UninitializedVector<int32_t> entryOfCell_;  // every element written by Build
  UninitializedVector<int32_t> entryZone_;
  std::vector<int64_t> blockEntryBegin_;
  bool built_ = false;
};
