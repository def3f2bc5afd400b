/*
 * Ranks the codes of a zone grid: the distinct codes get the rows from 1 on of a ZoneTable in
 * ascending order, while row 0 is kept for the whole area. RankZones drives the work: it settles
 * the column extents, turns back grids with fractions, collects the codes, fills the lookup from
 * code to row, then counts or weighs the cells to form area shares. Trouble comes back as a
 * status, which ThrowIfRankFailed turns into a fatal entry. RefuseFractions applies the
 * whole-number check alone, to a grid over a ModelDomain.
 */
#include "core/ZoneRanking.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "core/ModelError.h"
#include "core/Parallel.h"
#include "io/NumberText.h"

namespace {

// With roundCodes 2.6 becomes 3, without it 2. Collecting, counting and weighing must share this
// one rule, or a cell could look up a code that was not marked as present.
double CodeOf(const ZoneRankInput& in, double v) { return in.roundCodes ? std::floor(v + 0.5) : std::trunc(v); }

void BuildExtents(const ZoneRankInput& in) {
  // Held in 64 bits so that the product with ncols is not formed in 32 bits; a reversed row range
  // counts as 0 rows.
  const int64_t rows = std::max(0, in.lastRow - in.firstRow + 1);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(rows * in.ncols))
  for (int32_t r = in.firstRow; r <= in.lastRow; ++r) {
    // Columns start at 1, so a first of 0 means no valid cell was met yet. A row without one keeps
    // {0, -1}, over which the loops from first to last make no pass.
    RowExtent extent{0, -1};
    for (int32_t c = 1; c <= in.ncols; ++c) {
      if (in.grid[r][c] == in.nodata) continue;
      if (extent.first == 0) extent.first = c;
      extent.last = c;
    }
    in.buildExtents[r] = extent;
  }
}

// The codes present in ascending order and the largest, found by the
// threads; where a code is out of range or there are too many, a walk in
// row order finds the first offending cell.
ZoneRankStatus CollectCodes(const ZoneRankInput& in, const RowExtent* extents, int threads,
                            std::vector<int32_t>& codes, int32_t& maxCode, int32_t* offendingCode) {
  const size_t codeSlots = static_cast<size_t>(ZoneTable::kMaxCode) + 1;
  // One slice of flags per thread, so the threads mark codes without locking; the slices are
  // merged afterwards.
  std::vector<uint8_t> present(static_cast<size_t>(threads) * codeSlots, 0);
  int32_t outside = 0;
#pragma omp parallel for schedule(runtime) num_threads(threads) reduction(+ : outside)
  for (int32_t r = in.firstRow; r <= in.lastRow; ++r) {
    uint8_t* const mine = present.data() + static_cast<size_t>(omp_get_thread_num()) * codeSlots;
    const double* row = in.grid[r];
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c) {
      const double v = row[c];
      if (v == in.nodata) continue;
      const double rounded = CodeOf(in, v);
      // A NaN fails both comparisons and is counted as outside; the negated test in the walk below
      // treats it the same way.
      if (rounded >= 0.0 && rounded <= ZoneTable::kMaxCode)
        mine[static_cast<size_t>(rounded)] = 1;
      else
        ++outside;
    }
  }
  // Going through the codes upwards yields them already sorted, and the last one found is the
  // largest.
  for (size_t code = 0; code < codeSlots; ++code) {
    bool found = false;
    for (int t = 0; t < threads && !found; ++t) found = present[static_cast<size_t>(t) * codeSlots + code] != 0;
    if (found) {
      codes.push_back(static_cast<int32_t>(code));
      maxCode = static_cast<int32_t>(code);
    }
  }
  if (outside == 0 && static_cast<int32_t>(codes.size()) <= ZoneTable::kMaxZones) return ZoneRankStatus::kOk;

  // The codes gathered so far must go, because the walk counts the size of this list against
  // kMaxZones.
  codes.clear();
  maxCode = 0;
  std::vector<int32_t> codeToRow(ZoneTable::kMaxCode + 1, 0);
  for (int32_t r = in.firstRow; r <= in.lastRow; ++r) {
    const double* row = in.grid[r];
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c) {
      const double v = row[c];
      if (v == in.nodata) continue;
      const double rounded = CodeOf(in, v);
      if (!(rounded >= 0.0 && rounded <= ZoneTable::kMaxCode)) {
        // Clamped before the cast, since converting a double beyond the range of int32_t is
        // undefined: 5e12 is reported as 1000000000, an infinite code as -1.
        if (offendingCode) *offendingCode = std::isfinite(rounded) ? static_cast<int32_t>(std::max(-1e9, std::min(1e9, rounded))) : -1;
        return ZoneRankStatus::kCodeOutOfRange;
      }
      const auto code = static_cast<int32_t>(rounded);
      // Rows are stored from 1, so 0 means the code is new.
      if (codeToRow[static_cast<size_t>(code)] != 0) continue;
      // Tested before the code is added: exactly kMaxZones codes pass, and the next new one is
      // reported.
      if (static_cast<int32_t>(codes.size()) >= ZoneTable::kMaxZones) {
        if (offendingCode) *offendingCode = code;
        return ZoneRankStatus::kTooManyZones;
      }
      codes.push_back(code);
      codeToRow[static_cast<size_t>(code)] = static_cast<int32_t>(codes.size());
      maxCode = std::max(maxCode, code);
    }
  }
  std::sort(codes.begin(), codes.end());
  return ZoneRankStatus::kOk;
}

// Cells of each zone, every weight 1: whole-number sums, the same in any order.
void CountCells(const ZoneRankInput& in, const RowExtent* extents, int threads, ZoneTable& table) {
  const int32_t count = table.zoneCount;
  // One slot more than there are zones lets the row number serve as index. The lookup is valid for
  // every cell counted, as CollectCodes has already marked its code.
  std::vector<int64_t> counts(static_cast<size_t>(threads) * (static_cast<size_t>(count) + 1), 0);
#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (int32_t r = in.firstRow; r <= in.lastRow; ++r) {
    int64_t* const mine = counts.data() + static_cast<size_t>(omp_get_thread_num()) * (static_cast<size_t>(count) + 1);
    const double* row = in.grid[r];
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c)
      if (row[c] != in.nodata) ++mine[static_cast<size_t>(table.codeToRow[static_cast<size_t>(CodeOf(in, row[c]))])];
  }
  for (int t = 0; t < threads; ++t)
    for (int32_t k = 1; k <= count; ++k) {
      const auto n = static_cast<double>(counts[static_cast<size_t>(t) * (static_cast<size_t>(count) + 1) + static_cast<size_t>(k)]);
      ZoneRecord& record = table.records[static_cast<size_t>(k)];
      record.cellCount += n;
      record.weightSum += n;
      record.weightSum2 += n;
    }
}

// Cells and weights of each zone, added in row order.
void SumWeights(const ZoneRankInput& in, const RowExtent* extents, ZoneTable& table) {
  // Sums of fractional weights depend on the order of adding, so this loop stays on one thread and
  // the result does not change with the thread count.
  for (int32_t r = in.firstRow; r <= in.lastRow; ++r) {
    const double* row = in.grid[r];
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c) {
      const double v = row[c];
      if (v == in.nodata) continue;
      ZoneRecord& record = table.records[static_cast<size_t>(table.codeToRow[static_cast<size_t>(CodeOf(in, v))])];
      const double w = in.weights[r][c];
      record.cellCount += 1.0;
      record.weightSum += w;
      record.weightSum2 += w;
    }
  }
}

}  // namespace

namespace {

// The first cell in row order within the extents, nodata aside, whose value is no whole number.
bool FindFraction(Matrix grid, const RowExtent* extents, int32_t firstRow, int32_t lastRow, double nodata,
                  GridCell& cell) {
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = extents[r].first; c <= extents[r].last; ++c) {
      const double v = grid[r][c];
      // A NaN differs from its own truncation and is caught here. An infinity equals it, passes,
      // and is then turned back by CollectCodes as out of range.
      if (v == nodata || v == std::trunc(v)) continue;
      cell = {r, c, v};
      return true;
    }
  return false;
}

}  // namespace

void RefuseFraction(DiagnosticsLog& log, int code, const std::string& file, const std::string& name,
                    const GridCell& cell) {
  // 2.0000001 is no 2: the value as the grid holds it
  ThrowFatal(log, code, "the grid ", file, " (", name, ") holds ", numtext::ExactText(cell.value), " at row ",
             cell.row, ", column ", cell.column, "; its values are codes, whole numbers");
}

void RefuseFractions(DiagnosticsLog& log, int code, const std::string& file, const std::string& name, Matrix grid,
                     const ModelDomain& domain) {
  // The loop over the cells only records; the fatal entry is raised after it has ended.
  FirstFailure fraction;
  const double nodata = domain.Nodata();
  domain.ForEachCell([&](int32_t r, int32_t c) {
    const double v = grid[r][c];
    if (v != nodata && v != std::trunc(v)) fraction.Record(r, c, code, v);
  });
  if (fraction.Failed()) RefuseFraction(log, code, file, name, {fraction.Row(), fraction.Column(), fraction.Value1()});
}

ZoneRankStatus RankZones(const ZoneRankInput& in, ZoneTable& table, int32_t* offendingCode, GridCell* fractional) {
  // Cleared first, so no row of an earlier ranking survives a failure. After a fraction, a code
  // out of range or too many zones the table stays empty.
  table = ZoneTable{};
  if (in.buildExtents) BuildExtents(in);
  // Without buildExtents the caller must supply rowExtents, valid for the rows from firstRow to
  // lastRow.
  const RowExtent* extents = in.buildExtents ? in.buildExtents : in.rowExtents;
  // a fraction would be ranked under one code and counted under another
  if (GridCell cell; FindFraction(in.grid, extents, in.firstRow, in.lastRow, in.nodata, cell)) {
    if (fractional) *fractional = cell;
    return ZoneRankStatus::kNotWhole;
  }
  // Nodata cells inside the extents count too; the number only decides how many threads are used.
  int64_t cells = 0;
  for (int32_t r = in.firstRow; r <= in.lastRow; ++r) cells += std::max(0, extents[r].last - extents[r].first + 1);
  const int threads = ParallelThreads(cells);

  std::vector<int32_t> codes;
  codes.reserve(64);
  int32_t maxCode = 0;
  if (const ZoneRankStatus status = CollectCodes(in, extents, threads, codes, maxCode, offendingCode);
      status != ZoneRankStatus::kOk)
    return status;
  const auto count = static_cast<int32_t>(codes.size());
  // Codes 3, 7 and 12 give a zoneCount of 3, a maxCode of 12, a lookup of 13 slots with
  // codeToRow[7] = 2, and 4 records. Codes that do not occur keep row 0.
  table.zoneCount = count;
  table.maxCode = maxCode;
  table.codeToRow.assign(static_cast<size_t>(maxCode) + 1, 0);
  table.records.assign(static_cast<size_t>(count) + 1, ZoneRecord{});
  table.records[0].zoneCode = in.totalsZoneCode;
  for (int32_t k = 1; k <= count; ++k) {
    table.codeToRow[static_cast<size_t>(codes[static_cast<size_t>(k - 1)])] = k;
    table.records[static_cast<size_t>(k)].zoneCode = codes[static_cast<size_t>(k - 1)];
  }
  if (in.weights == nullptr)
    CountCells(in, extents, threads, table);
  else
    SumWeights(in, extents, table);
  double total = 0.0;
  for (int32_t k = 1; k <= count; ++k) total += table.records[static_cast<size_t>(k)].weightSum;
  // Guards the division by total, which is 0 without codes or when the weights add up to 0. The
  // table is filled by then, except for its area shares.
  if (count == 0 || total == 0.0) return ZoneRankStatus::kAllNodata;
  for (int32_t k = 1; k <= count; ++k)
    table.records[static_cast<size_t>(k)].areaShare = table.records[static_cast<size_t>(k)].weightSum / total;
  // Row 0 holds an area instead of a share: 250 cells of weight 1 with a cellSize of 100 give 250
  // * 100 * 100 / 1000000 = 2.5, which is square kilometres if cellSize is in metres.
  table.records[0].areaShare = total * in.cellSize * in.cellSize / 1000000.0;
  return ZoneRankStatus::kOk;
}

// fractional is read for kNotWhole alone and must then be the cell RankZones filled in. The owner
// changes only the wording, not the code number or the outcome.
void ThrowIfRankFailed(DiagnosticsLog& log, ZoneRankStatus status, const std::string& file, ZoneGridOwner owner,
                       const GridCell& fractional) {
  const bool setUp = owner == ZoneGridOwner::kSetUp;
  // The failing cases have no break: they rely on RefuseFraction and ThrowFatal leaving by an
  // exception, otherwise control would run on into the next message.
  switch (status) {
    case ZoneRankStatus::kNotWhole:
      RefuseFraction(log, 3, file, setUp ? "zone grid" : "zonegrid_soilmodel", fractional);
    case ZoneRankStatus::kCodeOutOfRange:
      if (setUp)
        ThrowFatal(log, 3, "invalid zone code in ", file, "!\n (codes has to be between 0 and ", ZoneTable::kMaxCode,
                   ")!");
      ThrowFatal(log, 3, "wrong zone index in ", file, "!\n Zones have to range from 0 to ", ZoneTable::kMaxCode, "!");
    case ZoneRankStatus::kTooManyZones:
      ThrowFatal(log, 4, "too much zones in ", file, ", (max. ", ZoneTable::kMaxZones, setUp ? ")!" : "!)");
    case ZoneRankStatus::kAllNodata:
      ThrowFatal(log, 7, setUp ? "all cells in the zone grid " : "all cells in ", file, " are NODATA!");
    case ZoneRankStatus::kOk:
      break;
  }
}
