// Regions and their transition weights.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include "setup/DerivedFileName.h"
#include "core/Parallel.h"
#include "core/StoredSpans.h"
#include "core/ZoneRanking.h"
#include "setup/RegionTable.h"
#include "setup/SetupGridNames.h"
#include "setup/defaultini.h"

namespace {

// The nearest cells of the other regions found around one cell.
struct Neighbourhood {
  // All three start at the transition distance in cells, so a region that is not found counts as
  // lying just at the edge of the search.
  double w1, w2, w3;         // distances in cells while scanning, then weights
  double region2 = 0.0, region3 = 0.0;
  bool found2 = false, found3 = false;
  int32_t row2 = 0, col2 = 0, row3 = 0, col3 = 0;
};

// Inverse of a distance term; a term at or below 0 counts as 1 both ways.
double Inverse(double& value) {
  if (value > 0.0) return 1.0 / value;
  // The argument is overwritten as well, because the caller takes the minimum of its terms after
  // the inverses are formed.
  value = 1.0;
  return 1.0;
}

}  // namespace

// Finds or makes the region grid, reads the transition distance, ranks the region codes and then
// makes one weight grid per region, up to three. The steps build on each other: the ranking gives
// the region count, the count decides which grids exist, and ComputeRegionWeight fills the grids
// that do.
void defaultini::MakeRegionWeightGrids() {
  GridStore& store = *store_;
  regionTable_ = std::make_shared<RegionTable>();
  // With fewer than two or three regions the second or third pair stays null, which
  // ComputeRegionWeight tests before it writes.
  regionGrid_ = regionGrid2_ = regionGrid3_ = nullptr;
  regionWeights1_ = regionWeights2_ = regionWeights3_ = nullptr;
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const double nodata = geometry_.nodata;

  // every grid made here is nodata outside the cells it fills
  const StoredSpans& spans = StoredSpans::InForce();
  const auto newGrid = [&]() {
    Matrix grid = matrix(1, rows, 1, cols, rows);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{rows} * cols))
    for (int32_t r = 1; r <= rows; ++r)
      if (const int32_t first = spans.First(r), last = spans.Last(r, cols); first <= last)
        std::fill(grid[r] + first, grid[r] + last + 1, nodata);
    return grid;
  };

  int32_t regions = FindGrid(gridname::kRegressionRegions, false);
  // Without a region grid the whole zone area becomes one region with code 1, so the ranking finds
  // a single region and its weight is 1 everywhere.
  if (regions == 0) {
    regions = NextFreePosition("no free grid found in memory (at position ");
    const Matrix grid = newGrid();
    const Matrix zone = zoneGrid_;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{rows} * cols))
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = spans.First(r), last = spans.Last(r, cols); c <= last; ++c)
        grid[r][c] = zone[r][c] != nodata ? 1.0 : nodata;
    RegisterGrid(regions, DerivedFileName(store[GridStore::kZoneGrid].fileName, ".$r1"), grid, nullptr, 1,
                 gridname::kRegressionRegions, 0, 1, rows);
    ++gridCount_;
  }
  regionGrid_ = store[regions].data;

  OpenControl("error opening ");
  FindSection("[region_transition_distance]", true);
  ReadChecked(transitionDistance_, "transition distance (if or if not using a region grid) ", "transition distance");
  control_.WarnLinesPastCount(*log_, control_.Counted(1, "value", "values"));
  CloseControl();
  // The weights divide by this distance, so it has to stay above 0. With cells of 100, a distance
  // of 0.01 spans 0.0001 cells, the search holds just the cell itself, and each cell keeps weight
  // 1 for its own region.
  if (transitionDistance_ <= 0.0) transitionDistance_ = 0.01;

  RankRegions(regions);

  const std::string regionFile = store[regions].fileName;
  const int32_t count = regionTable_->regionCount;
  const int32_t first = NextFreePosition("no free grid found in memory (at position ");
  std::vector<int32_t> made;
  const auto make = [&](const char* internal, const char* suffix, Matrix& target) {
    // Positions run on from the first free one without another search, so the following positions
    // must be free too: the third grid made goes to first + 2.
    const int32_t p = first + static_cast<int32_t>(made.size());
    target = newGrid();
    RegisterGrid(p, DerivedFileName(regionFile, suffix), target, nullptr, 1, internal, 0, 1, rows);
    ++gridCount_;
    made.push_back(p);
  };
  make(gridname::kRegressionWeights1, ".$w1", regionWeights1_);
  if (count > 1) {
    make(gridname::kRegressionRegions2, ".$r2", regionGrid2_);
    make(gridname::kRegressionWeights2, ".$w2", regionWeights2_);
  }
  if (count > 2) {
    make(gridname::kRegressionRegions3, ".$r3", regionGrid3_);
    make(gridname::kRegressionWeights3, ".$w3", regionWeights3_);
  }

  ComputeRegionWeight();

  // ComputeRegionWeight fills the grids on instance 0 alone, so they are distributed after it has
  // run, and all of them before the first is written.
  for (const int32_t p : made) DistributeGrid(p, store[p].data);
  for (const int32_t p : made) WriteGridOnce(p);
}

// Works in two passes: the first collects the codes that occur, the second sums rows, columns and
// cells per region. Codes get ranks from 1 in ascending order, and the table keeps the way from
// code to rank.
void defaultini::RankRegions(int32_t position) {
  if (instance_ != 0) return;
  const GridStoreEntry& entry = (*store_)[position];
  const Matrix grid = entry.data;
  const std::string& file = entry.fileName;
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const Matrix zone = zoneGrid_;
  const StoredSpans& spans = StoredSpans::InForce();
  *log_ << "ranking regions from " << file << " for " << name_ << DiagnosticsLog::kEndMarker;
  // 2.5 would count as region 2
  RefuseFractions(*log_, 3, file, entry.internalName, grid, Domain());

  if (!regionTable_) regionTable_ = std::make_shared<RegionTable>();
  RegionTable& table = *regionTable_;
  const int threads = ParallelThreads(int64_t{rows} * cols);
  // Codes present, by a parallel pass; a grid with an invalid code or too
  // many regions is walked again in row order so that the message names what
  // the walk meets first.
  std::vector<int32_t> codes;
  {
    // Each thread marks codes in its own array, so no locking is needed. An array stays empty if
    // its thread did not start, hence the check for empty ones when they are merged.
    std::vector<std::vector<uint8_t>> seenBy(static_cast<size_t>(threads));
    bool invalid = false;
#pragma omp parallel num_threads(threads) reduction(|| : invalid)
    {
      std::vector<uint8_t>& seen = seenBy[static_cast<size_t>(omp_get_thread_num())];
      seen.assign(static_cast<size_t>(RegionTable::kMaxCode) + 1, 0);
#pragma omp for schedule(runtime)
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = spans.First(r), last = spans.Last(r, cols); c <= last; ++c) {
          if (zone[r][c] == nodata) continue;
          // The range is tested before the value is cast to an index. The negated form also
          // catches NaN, and a nodata value inside the zones fails unless nodata itself lies in
          // the code range.
          const double value = grid[r][c];
          // the code is the integer part of the value
          if (!(value >= 1.0 && value < RegionTable::kMaxCode + 1.0)) {
            invalid = true;
            continue;
          }
          seen[static_cast<size_t>(value)] = 1;
        }
    }
    if (!invalid)
      for (int32_t code = 1; code <= RegionTable::kMaxCode; ++code)
        for (const std::vector<uint8_t>& seen : seenBy)
          if (!seen.empty() && seen[static_cast<size_t>(code)]) {
            codes.push_back(code);
            // A code seen by several threads is taken once. As the outer loop runs over ascending
            // codes, the list is sorted and its last entry is the largest.
            break;
          }
    if (invalid || static_cast<int32_t>(codes.size()) > RegionTable::kMaxRegions) {
      std::vector<bool> met(static_cast<size_t>(RegionTable::kMaxCode) + 1, false);
      int32_t distinct = 0;
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = spans.First(r), last = spans.Last(r, cols); c <= last; ++c) {
          if (zone[r][c] == nodata) continue;
          const double value = grid[r][c];
          if (!(value >= 1.0 && value < RegionTable::kMaxCode + 1.0))
            ThrowFatal(*log_, 3, "invalid region code in ", file, "!\n (codes has to be between 1 and ",
                       RegionTable::kMaxCode, ")!\n");
          const auto code = static_cast<size_t>(value);
          if (met[code]) continue;
          // The limit is tested before a new code is counted, so exactly kMaxRegions codes pass
          // and the next new one stops the run.
          if (distinct == RegionTable::kMaxRegions)
            ThrowFatal(*log_, 4, "too much zones in ", file, ", (max. ", RegionTable::kMaxRegions, ")!\n");
          met[code] = true;
          ++distinct;
        }
    }
  }
  const int32_t largest = codes.empty() ? 0 : codes.back();
  table.regionCount = static_cast<int32_t>(codes.size());
  table.largestCode = largest;
  // Codes that do not occur map to 0. With codes 3, 7 and 12 the map has 13 entries, and 3 gives
  // 1, 7 gives 2 and 12 gives 3.
  table.codeMap.assign(static_cast<size_t>(largest) + 1, 0);
  for (size_t k = 0; k < codes.size(); ++k) table.codeMap[static_cast<size_t>(codes[k])] = static_cast<int32_t>(k + 1);

  // row and column numbers and counts are whole numbers: their sums are exact in any order
  const size_t slots = codes.size() + 1;
  std::vector<int64_t> rowSum(slots, 0), columnSum(slots, 0), cellCount(slots, 0);
  const int32_t* const codeMap = table.codeMap.data();
#pragma omp parallel num_threads(threads)
  {
    std::vector<int64_t> rowPart(slots, 0), columnPart(slots, 0), countPart(slots, 0);
#pragma omp for schedule(runtime)
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = spans.First(r), last = spans.Last(r, cols); c <= last; ++c) {
        if (zone[r][c] == nodata || grid[r][c] == nodata) continue;
        // The first pass has refused codes outside the valid range, so the cast value is a valid
        // index into the map here.
        const auto region = static_cast<size_t>(codeMap[static_cast<size_t>(grid[r][c])]);
        rowPart[region] += r;
        columnPart[region] += c;
        countPart[region] += 1;
      }
#pragma omp critical(kavro_rank_regions)
    for (size_t k = 0; k < slots; ++k) {
      rowSum[k] += rowPart[k];
      columnSum[k] += columnPart[k];
      cellCount[k] += countPart[k];
    }
  }
  table.records.assign(slots, RegionRecord{});
  for (size_t k = 0; k < slots; ++k) table.records[k].cellCount = static_cast<double>(cellCount[k]);
  for (size_t k = 1; k < table.records.size(); ++k) {
    RegionRecord& record = table.records[k];
    if (record.cellCount <= 0.0) continue;
    record.meanRowExact = static_cast<double>(rowSum[k]) / record.cellCount;
    record.meanColumnExact = static_cast<double>(columnSum[k]) / record.cellCount;
    // The cast cuts off the fraction: cells in rows 2, 3 and 3 have the exact mean 2.67 and the
    // whole mean row 2.
    record.meanRow = static_cast<int32_t>(record.meanRowExact);
    record.meanColumn = static_cast<int32_t>(record.meanColumnExact);
  }
}

// Searches a disc around each zone cell for the nearest cells of up to two other regions and turns
// their distances into weights that add up to 1. It needs the region grid, the ranked table and
// the weight grids to be in place.
void defaultini::ComputeRegionWeight() {
  if (instance_ != 0) return;
  *log_ << "generating region weight grids";
  if (transitionDistance_ <= 0.0) transitionDistance_ = 0.01;
  // The distance in cells: 250 with a cell size of 100 gives d = 2.5 and a reach of 2 rows up and
  // down.
  const double d = transitionDistance_ / geometry_.cellSize;
  const int32_t reach = static_cast<int32_t>(std::floor(d));
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const int32_t count = regionTable_ ? regionTable_->regionCount : 1;
  const Matrix zone = zoneGrid_, region = regionGrid_;
  const Matrix w1 = regionWeights1_, w2 = regionWeights2_, w3 = regionWeights3_;
  const Matrix r2 = regionGrid2_, r3 = regionGrid3_;
  const RowExtent* extents = rowExtents_;
  const StoredSpans& spans = StoredSpans::InForce();

#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{rows} * cols))
  // Region codes outside the zones are wiped in a pass of their own. The search below reads
  // neighbouring rows from several threads, so this must be finished before it starts.
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = spans.First(r), last = spans.Last(r, cols); c <= last; ++c)
      if (!(zone[r][c] > nodata)) region[r][c] = nodata;

  // each cell depends only on its neighbourhood, so rows run in any order
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{rows} * cols))
  for (int32_t r = 1; r <= rows; ++r) {
    const int32_t from = extents ? std::max(extents[r].first, 1) : 1;
    const int32_t to = extents ? std::min(extents[r].last, cols) : cols;
    for (int32_t c = from; c <= to; ++c) {
      if (!(zone[r][c] > nodata)) {
        w1[r][c] = nodata;
        // The second weight grid and the second region grid are made as a pair, so testing one of
        // them is enough; the same holds for the third.
        if (w2) w2[r][c] = r2[r][c] = nodata;
        if (w3) w3[r][c] = r3[r][c] = nodata;
        continue;
      }
      if (count <= 1) {
        w1[r][c] = 1.0;
        continue;
      }
      Neighbourhood n{d, d, d};
      const double centre = region[r][c];
      for (int32_t rr = std::max(r - reach, 1); rr <= std::min(r + reach, rows); ++rr) {
        const int32_t dy = rr - r;
        // Half the width of the disc in this row: with d = 2.5 and dy = 2 the root is 1.5, so one
        // cell on either side. The reach keeps dy at or below d, so the root is not taken of a
        // negative number.
        const int32_t h = static_cast<int32_t>(std::floor(std::sqrt(d * d - static_cast<double>(dy) * dy)));
        // cells not held are nodata, which the walk passes over
        for (int32_t cc = std::max(c - h, spans.First(rr)); cc <= std::min(c + h, spans.Last(rr, cols)); ++cc) {
          const double value = region[rr][cc];
          if (!(value > nodata) || value == centre) continue;
          const int32_t dx = cc - c;
          // Distances are compared in whole cells, so a diagonal neighbour at 1.41 counts as 1,
          // the same as a direct one.
          const double delta = std::floor(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
          if (!n.found2) {
            n.found2 = true;
            n.region2 = value;
          }
          if (value == n.region2) {
            // With >= the last cell met among equally near ones gives the row and column that the
            // exact distance is later taken from.
            if (n.w1 >= delta) {
              n.w1 = n.w2 = delta;
              n.row2 = rr, n.col2 = cc;
            }
            continue;
          }
          if (count <= 2) continue;
          if (!n.found3) {
            n.found3 = true;
            n.region3 = value;
          }
          if (value == n.region3) {
            if (n.w3 >= delta) {
              n.w3 = delta;
              n.row3 = rr, n.col3 = cc;
            }
          } else if (n.w3 > n.w2 && n.w3 > delta) {
            // A further region displaces the farther of the two kept, if it is nearer than that
            // one. With w2 = 2 and w3 = 4, a distance of 3 takes the third place; with w2 = 4 and
            // w3 = 2 it takes the second, and a distance of 5 takes neither.
            n.region3 = value;
            n.w3 = delta;
            n.row3 = rr, n.col3 = cc;
          } else if (n.w2 > delta) {
            n.region2 = value;
            n.w2 = delta;
            n.row2 = rr, n.col2 = cc;
          }
        }
      }

      double weight1, weight2 = 0.0, weight3 = 0.0;
      if (count > 2 && n.found3) {
        const double d2 = std::hypot(static_cast<double>(r - n.row2), static_cast<double>(c - n.col2));
        const double d3 = std::hypot(static_cast<double>(r - n.row3), static_cast<double>(c - n.col3));
        // The own term shrinks towards a border, so its inverse grows as the others are added to
        // d. With d = 5, d2 = 2 and d3 = 4 the terms are 3, 7 and 9, and the weights come out at
        // about 0.673, 0.203 and 0.125.
        double a = d - std::min(d2, d3), b = d + d2, e = d + d3;
        const double ia = Inverse(a), ib = Inverse(b), ie = Inverse(e);
        const double m = std::min({a, b, e});
        // The smallest term does not exceed d, so the cosine stays between 0 and 1 and k between
        // about 0.4 / (2d) and 0.9 / (2d).
        const double t = 0.5 * std::cos(1.5707963 * m / d);
        const double k = (0.9 - t) / (2.0 * d);
        // Subtracting k and cutting at 0 takes small inverses out altogether, so a distant region
        // can end with weight 0.
        const double u1 = std::max(ia - k, 0.0), u2 = std::max(ib - k, 0.0), u3 = std::max(ie - k, 0.0);
        const double sum = u1 + u2 + u3;
        if (sum > 0.0) {
          weight1 = u1 / sum;
          weight2 = u2 / sum;
          // Rounding could push the sum of two weights just above 1 and make the third, taken as
          // the remainder, negative.
          if (weight1 + weight2 > 1.0) weight2 = 1.0 - weight1;
          weight3 = 1.0 - weight1 - weight2;
        } else {
          // no term left: the cell keeps its own region
          weight1 = 1.0;
        }
      } else {
        // Runs linearly from 0.5 at the border to 1 at distance d: with d = 5 and the nearest
        // other region 1 cell away, the weights are 0.6 and 0.4. With none found w1 is still d,
        // which gives 1.
        const double x = n.w1 / (2.0 * d) + 0.5;
        weight1 = x > 1.0 ? 1.0 : x < 0.5 ? 0.5 : x;
        weight2 = n.found2 ? 1.0 - weight1 : 0.0;
      }
      w1[r][c] = weight1;
      if (w2) {
        w2[r][c] = weight2;
        // Region 0 stands for no second region found; valid codes start at 1.
        r2[r][c] = n.found2 ? n.region2 : 0.0;
      }
      if (w3) {
        w3[r][c] = weight3;
        r3[r][c] = n.found3 ? n.region3 : 0.0;
      }
    }
  }
  *log_ << std::string(static_cast<size_t>(std::max(rows, 0)), '.') << DiagnosticsLog::kEndMarker;
}
