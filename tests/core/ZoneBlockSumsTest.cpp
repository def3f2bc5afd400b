// Zone sums in fixed blocks of rows: the entries are those of a walk through
// the blocks in order, and the sums do not depend on the thread count.
#include "core/ZoneBlockSums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/Parallel.h"
#include "support/TestSupport.h"

TEST(ZoneBlockSums, EntriesOfAWalkAndSumsAtEveryThreadCount) {
  // 40 rows (three blocks) of 9 columns with row extents, holes of the
  // zone grid and cells that are not summed
  constexpr int32_t kRows = 40, kCols = 9;
  constexpr double N = -9999.0;
  std::vector<std::vector<double>> zone(kRows + 1, std::vector<double>(kCols + 1, N));
  std::vector<double*> rows;
  std::vector<RowExtent> extents(kRows + 1);
  for (auto& row : zone) rows.push_back(row.data());
  for (int32_t r = 1; r <= kRows; ++r) {
    extents[static_cast<size_t>(r)] = r == 7 ? RowExtent{0, -1} : RowExtent{1 + r % 3, kCols - r % 2};
    for (int32_t c = 1; c <= kCols; ++c)
      if ((r * 5 + c) % 11 != 0) zone[r][c] = (r / 6 + c / 4) % 5;
  }
  const ModelDomain domain(2, kRows - 1, kCols, extents.data(), rows.data());
  const auto zoneOf = [&](int32_t r, int32_t c) { return (r + c) % 13 == 0 ? -1 : static_cast<int32_t>(zone[r][c]); };

  // the walk: per block its zones in the order they first occur
  std::vector<int32_t> entryZone, entryOf;
  std::vector<double> zoneSums(5, 0.0);
  for (int32_t b = 0; b < domain.BlockCount(); ++b) {
    const auto firstEntry = static_cast<int64_t>(entryZone.size());
    for (int32_t r = domain.BlockFirstRow(b); r <= domain.BlockLastRow(b); ++r)
      for (int32_t c = 0; c <= kCols; ++c) {
        const bool counted = c >= domain.FirstColumn(r) && c <= domain.LastColumn(r) && domain.IsValid(r, c) && zoneOf(r, c) >= 0;
        if (!counted) {
          entryOf.push_back(-1);
          continue;
        }
        const int32_t z = zoneOf(r, c);
        auto entry = std::find(entryZone.begin() + firstEntry, entryZone.end(), z) - entryZone.begin();
        if (entry == static_cast<int64_t>(entryZone.size())) entryZone.push_back(z);
        entryOf.push_back(static_cast<int32_t>(entry));
        zoneSums[static_cast<size_t>(z)] += r * 100 + c;
      }
  }

  const ScopedParallelThreshold forkEveryLoop(1);
  for (const int threads : {1, 3, 8}) {
    kavro_test::ScopedThreadCount count(threads);
    ZoneBlockSums sums;
    sums.Build(domain, kRows, kCols, zoneOf);
    ASSERT_EQ(sums.EntryCount(), static_cast<int64_t>(entryZone.size())) << threads;
    std::vector<int32_t> zones, entries;
    for (int64_t e = 0; e < sums.EntryCount(); ++e) zones.push_back(sums.EntryZone(e));
    for (int32_t r = domain.FirstRow(); r <= domain.LastRow(); ++r)
      for (int32_t c = 0; c <= kCols; ++c) entries.push_back(sums.EntryOf(r, c));
    EXPECT_EQ(zones, entryZone) << threads;
    EXPECT_EQ(entries, entryOf) << threads;
    EXPECT_EQ(sums.EntryOf(1, 3), -1);
    EXPECT_EQ(sums.EntryOf(kRows, 3), -1);

    // whole-number values: the sums are exact, whatever the order
    std::vector<double> values;
    sums.Accumulate(3, values, [](int32_t r, int32_t first, int32_t last, double* s) {
      for (int32_t c = first; c <= last; ++c) {
        s[0] += 1.0;
        s[1] += r * 100 + c;
        s[2] += 2.0;
      }
    });
    std::vector<ZoneRecord> records(5);
    sums.AddToRecords(values, 3, {records.data()});
    for (size_t z = 0; z < records.size(); ++z) {
      EXPECT_EQ(records[z].cellCount, zoneSums[z]) << threads << " zone " << z;
      EXPECT_EQ(records[z].weightSum2, 2.0 * records[z].weightSum) << threads << " zone " << z;
    }
  }
}
