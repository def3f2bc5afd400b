// Dynamic glaciers: the glacier list and its counts, the elevation bands,
// and the yearly update on the evaluation date (snow to firn, new glacier
// cells, volume from the mass balance, area by volume-area scaling, the
// change of the cells' fractions band by band, the lost balance spread, the
// sub-basin shares).
//
// Walks over one glacier stay inside the box of the cells that carry its
// code (grown by one where neighbours join): the same cells in the same
// order as a walk over the whole grid, at a fraction of the cost.
#include <algorithm>
#include <cmath>

#include "core/ModelDomain.h"
#include "snow/FirnFromSnow.h"
#include "snow/schneemodellklasse.h"

namespace {

// A balance of 850 mm water thus stands for 850 / 0.85 = 1000 mm of ice in the volume sum of the
// yearly update.
constexpr double kMassBalanceToVolume = 0.85;  // mm water equivalent of mass balance per mm of ice
// Cells left to add or remove, in units of one whole cell; a smaller remainder counts as done and
// ends the passes of the yearly update.
constexpr double kTolerance = 1e-5;
constexpr int32_t kMaxUpdatePasses = 31;
// neighbours a new glacier cell takes its code from, in this order
constexpr int32_t kNeighbourRow[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
// Read in pairs with the rows above: up, right, down, left first, then the four diagonals, so a
// cell sharing an edge wins over one sharing only a corner.
constexpr int32_t kNeighbourColumn[8] = {0, 1, 0, -1, 1, 1, -1, -1};

// Grid values are doubles, and casting NaN or a value outside the int32 range is undefined. Such
// values become a large negative number, which the callers' checks for codes of 0 or below reject.
int32_t Truncated(double v) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return -2147483647;
  return static_cast<int32_t>(v);
}

}  // namespace

// The map gives the position in glaciers_, so the two must be filled and cleared together. A code
// without a record gives -1.
int32_t schneemodellklasse::GlacierIndex(int32_t code) const {
  const auto it = glacierMap_.find(code);
  return it == glacierMap_.end() ? -1 : static_cast<int32_t>(it->second);
}

// The pointer goes into the vector glaciers_ and is void once a record is appended or the list is
// rebuilt.
const GlacierRecord* schneemodellklasse::FindGlacier(int32_t code) const {
  const int32_t i = GlacierIndex(code);
  return i < 0 ? nullptr : &glaciers_[static_cast<size_t>(i)];
}

// Takes the level halfway between the pack's upper level and the last one, rounded down: with 10
// levels and an upper level of 5, (5 + 10) * 0.5 = 7.5 gives level 7. The clamp keeps an unusable
// upper level inside 1..m. Without heat transfer or a layered pack the result is 0.
double schneemodellklasse::StackTemperature(int32_t r, int32_t c) const {
  if (!heatTransfer_ || packTemperature_ == nullptr || !layered_) return 0.0;
  const int32_t m = pack_.Layers();
  const int32_t level = static_cast<int32_t>((Truncated(packUpper_[r][c]) + m) * 0.5);
  return packTemperature_[r][c][std::clamp(level, 1, m)];
}

bool schneemodellklasse::IsEvaluationStep(const StepDate& date) const {
  if (!hasGlaciers_ || !g_.Dynamic()) return false;
  if (date.day != g_.evaluationDay || date.month != g_.evaluationMonth) return false;
  // The step must end beyond the end of the day, with the margin of 0.001 h absorbing round-off.
  // For an interval of 60 and a shift of 60, hour 23 gives 25 and passes, while hour 22 gives 24
  // and does not.
  if (!(static_cast<double>(date.hour) + (timeInterval_ + stepEndShiftHours_) / 60.0 > 24.001)) return false;
  // a step rule that holds for two steps of the day updates once
  return DateKey(date.year, date.month, date.day, 0) != lastUpdateKey_;
}

// ------------------------------------------------------------------ the glacier list

namespace {

// Calls f(r, c) for the valid columns of rows first..last within columns
// firstColumn..lastColumn.
template <class F>
void WalkBox(const ModelDomain& d, int32_t nrows, int32_t ncols, int32_t firstRow, int32_t lastRow, int32_t firstColumn,
             int32_t lastColumn, F&& f) {
  // Boxes grown by a margin may reach over the edge of the grid; the limits are cut here, so
  // callers need not do it.
  firstRow = std::max(firstRow, 1);
  lastRow = std::min(lastRow, nrows);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const int32_t last = std::min({d.LastColumn(r), lastColumn, ncols});
    for (int32_t c = std::max({d.FirstColumn(r), firstColumn, 1}); c <= last; ++c) f(r, c);
  }
}

}  // namespace

// Clears the map but not glaciers_, and takes new positions from the vector's size: the caller
// must have emptied the vector, or old records stay in it without a code leading to them.
void schneemodellklasse::BuildGlacierList() {
  glacierMap_.clear();
  const double nodata = geometry_.nodata, cell = geometry_.cellSize, cellArea = cell * cell;
  const Matrix b = massBalance_.data, old = oldMassBalance_.data, firn = firnGrid_.data;
  const ModelDomain all(1, geometry_.nrows, geometry_.ncols, rowExtents_, nullptr, nodata);
  WalkBox(all, geometry_.nrows, geometry_.ncols, 1, geometry_.nrows, 1, geometry_.ncols, [&](int32_t r, int32_t c) {
    if (subbasinGrid_[r][c] == nodata) return;
    const double f = glacierGrid_[r][c];
    const int32_t code = Truncated(glacierCodes_[r][c]);
    // The negated comparison also drops a NaN fraction.
    if (!(f > 0.0) || code <= 0) return;
    const int32_t subbasin = Truncated(subbasinGrid_[r][c]);
    int32_t i = GlacierIndex(code);
    if (i < 0) {
      i = static_cast<int32_t>(glaciers_.size());
      // Stored before the record is appended, when the size still equals the position the record
      // will get.
      glacierMap_[code] = glaciers_.size();
      glaciers_.emplace_back(code, g_.elevationBands, g_.extraWeightFactorBand0, subbasin, g_.vaScaling, g_.vaExponent,
                             0.0, 0.0, cell);
    }
    // Taken only after a possible append, which can move all records.
    GlacierRecord& g = glaciers_[static_cast<size_t>(i)];
    // The record keeps the sub-basin of its first cell, and its storage and runoff belong to that
    // one alone, so a second sub-basin ends the run.
    if (subbasin != g.Subbasin())
      ThrowFatal(*log_, kGlacierInTwoSubbasins, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n",
                 "glacier ", code, " is located in more than one subbasin:\n", "First cell was found in subbasin ",
                 g.Subbasin(), ",\n", "whereas the cell in row ", r, " and col ", c, " belongs to subbasin ",
                 subbasinGrid_[r][c],
                 ".\nPlease make sure that each single glacier belongs to one specific subbasin only.");
    g.AddCell(firn[r][c] == 0.0, cellArea, elevation_[r][c], f);
    g.AddOldVolume(cellArea * f * (old[r][c] - b[r][c]) / 1000.0 / 1e6);
  });
  // Needs the finished map, since the boxes are found through the codes; later walks over one
  // glacier rely on them.
  ComputeGlacierBoxes();
}

void schneemodellklasse::RebuildGlacierList() {
  if (!hasGlaciers_ || !g_.Dynamic()) return;
  glaciers_.clear();
  BuildGlacierList();
}

// Goes by the code alone, whatever the fraction, so cells that carry a code with fraction 0 or
// nodata lie in the box too and are found by the later walks.
void schneemodellklasse::ComputeGlacierBoxes() {
  for (GlacierRecord& g : glaciers_) g.box = {};
  const double nodata = geometry_.nodata;
  const ModelDomain all(1, geometry_.nrows, geometry_.ncols, rowExtents_, nullptr, nodata);
  // Neighbouring cells mostly share a code, so the last lookup is kept. The start value 0 cannot
  // match, because codes of 0 or below have returned already.
  int32_t lastCode = 0, lastIndex = -1;
  WalkBox(all, geometry_.nrows, geometry_.ncols, 1, geometry_.nrows, 1, geometry_.ncols, [&](int32_t r, int32_t c) {
    if (subbasinGrid_[r][c] == nodata) return;
    const int32_t code = Truncated(glacierCodes_[r][c]);
    if (code <= 0) return;
    if (code != lastCode) {
      lastCode = code;
      lastIndex = GlacierIndex(code);
    }
    if (lastIndex >= 0) glaciers_[static_cast<size_t>(lastIndex)].box.Add(r, c);
  });
}

// Code -1, or a code without a record, walks the whole grid; a record with an empty box is not
// walked at all. A box can also hold cells of other glaciers, so f must check the code of each
// cell itself.
template <class F>
void schneemodellklasse::WalkGlacier(int32_t code, int32_t margin, F&& f) const {
  const ModelDomain all(1, geometry_.nrows, geometry_.ncols, rowExtents_, nullptr, geometry_.nodata);
  const int32_t i = code == -1 ? -1 : GlacierIndex(code);
  if (i < 0) {
    WalkBox(all, geometry_.nrows, geometry_.ncols, 1, geometry_.nrows, 1, geometry_.ncols, f);
    return;
  }
  const GlacierRecord::Box& b = glaciers_[static_cast<size_t>(i)].box;
  if (b.Empty()) return;
  // The limits are passed by value: f may widen this box, or append records and so move it,
  // without changing the walk under way.
  WalkBox(all, geometry_.nrows, geometry_.ncols, b.firstRow - margin, b.lastRow + margin, b.firstColumn - margin,
          b.lastColumn + margin, f);
}

// Adds to the records' counts without resetting them, so callers call ResetCount first. It also
// writes: cells marked -1 get a code, and cells new to a glacier get the starting fraction. k = -1
// takes every glacier.
void schneemodellklasse::CountGlacierCells(int32_t k, bool extendRange) {
  const double nodata = geometry_.nodata, cell = geometry_.cellSize, cellArea = cell * cell;
  const double newSize = g_.relSizeNewGlacier;
  const Matrix firn = firnGrid_.data, codesOld = glacierCodesOld_.data;
  WalkGlacier(k, 0, [&](int32_t r, int32_t c) {
    if (subbasinGrid_[r][c] == nodata) return;
    double& f = glacierGrid_[r][c];
    double& codeValue = glacierCodes_[r][c];
    int32_t g = Truncated(codeValue);
    // -1 is the mark SnowToFirn leaves on a new glacier cell, so only values below it are dropped
    // here.
    if (g < -1) return;
    if (const int32_t i = g >= 1 ? GlacierIndex(g) : -1; i >= 0) {
      if (k != -1 && k != g) return;
      GlacierRecord& rec = glaciers_[static_cast<size_t>(i)];
      if (f == nodata) {
        // a cell that got the code without a fraction
        codesOld[r][c] = g;
        f = newSize;
        rec.AddCell(extendRange, cellArea, elevation_[r][c], f);
        rec.JoinCell(f * cellArea / 1e6);
      } else {
        rec.AddCell(extendRange, cellArea, elevation_[r][c], f);
      }
      // Widening at once keeps the box valid for cells that have just joined.
      rec.box.Add(r, c);
      return;
    }
    // only cells the yearly update made glaciers found or join one: a code
    // of 0 or below means no glacier
    if (g == 0 || !(f > 0.0)) return;
    // Kept as the cell's former code: with -1, SpreadLostMassBalance finds no former glacier and
    // books no loss for this cell.
    const double formerCode = codeValue;
    if (g == -1) {
      // The code is written to the grid at once, so the next new cell beside this one finds it as
      // a neighbour and both end up in one glacier.
      g = AdjacentGlacierCode(r, c);
      codeValue = g;
    }
    codesOld[r][c] = formerCode;
    f = newSize;
    // Looked up for each cell anew, as this call may append a record and move the others.
    GlacierRecord& rec = GlacierOfNewCell(g, r, c);
    rec.JoinCell(f * cellArea / 1e6);
    rec.AddCell(firn[r][c] == 0.0, cellArea, elevation_[r][c], f);
    rec.box.Add(r, c);
  });
}

// Looks at the neighbours' codes, not their fractions, and only within the cell's own sub-basin,
// which keeps each glacier in one sub-basin. Without such a neighbour the cell founds a glacier
// with the highest known code plus one: after codes 3 and 7 it gets 8, in an empty list 1.
int32_t schneemodellklasse::AdjacentGlacierCode(int32_t r, int32_t c) const {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double subbasin = subbasinGrid_[r][c];
  int32_t taken = 0;
  for (int32_t n = 0; n < 8 && taken == 0; ++n) {
    const int32_t nr = r + kNeighbourRow[n], nc = c + kNeighbourColumn[n];
    if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) continue;
    const int32_t neighbour = Truncated(glacierCodes_[nr][nc]);
    if (neighbour > 0 && subbasinGrid_[nr][nc] == subbasin) taken = neighbour;
  }
  if (taken == 0) taken = glacierMap_.empty() ? 1 : glacierMap_.rbegin()->first + 1;
  return taken;
}

// May append to glaciers_, which invalidates references and pointers to records taken earlier. The
// map entry is made together with the record.
GlacierRecord& schneemodellklasse::GlacierOfNewCell(int32_t g, int32_t r, int32_t c) {
  int32_t i = GlacierIndex(g);
  if (i < 0) {
    i = static_cast<int32_t>(glaciers_.size());
    glacierMap_[g] = glaciers_.size();
    glaciers_.emplace_back(g, g_.elevationBands, g_.extraWeightFactorBand0, Truncated(subbasinGrid_[r][c]),
                           g_.vaScaling, g_.vaExponent, 0.0, 0.0, geometry_.cellSize);
  }
  return glaciers_[static_cast<size_t>(i)];
}

// Bands must have been made before. They are handed the addresses of the cell's fraction and code,
// so a change made through a band lands in the grids directly.
void schneemodellklasse::AssignBandCells(int32_t k) {
  const double nodata = geometry_.nodata;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const Matrix firn = firnGrid_.data;
  const auto selected = [k](const GlacierRecord& g) { return k == -1 || g.Code() == k; };
  // Emptied first, or a repeated call would enter the same cells twice.
  for (GlacierRecord& g : glaciers_)
    if (selected(g)) g.ClearBandCells();
  // True if one of the four edge neighbours has another code. A side beyond the grid does not
  // count, so the grid's edge alone makes no border.
  const auto border = [&](int32_t r, int32_t c, int32_t code) {
    constexpr int32_t dr[4] = {-1, 0, 1, 0}, dc[4] = {0, -1, 0, 1};
    for (int32_t n = 0; n < 4; ++n) {
      const int32_t nr = r + dr[n], nc = c + dc[n];
      if (nr >= 1 && nr <= nrows && nc >= 1 && nc <= ncols && Truncated(glacierCodes_[nr][nc]) != code) return true;
    }
    return false;
  };
  WalkGlacier(k, 0, [&](int32_t r, int32_t c) {
    if (subbasinGrid_[r][c] == nodata) return;
    const double f = glacierGrid_[r][c];
    const int32_t code = Truncated(glacierCodes_[r][c]);
    // Cells holding firn are left out of the first round; only firn-free ice can change there.
    if (!(f > 0.0) || code <= 0 || !(firn[r][c] <= 0.0)) return;
    const int32_t i = GlacierIndex(code);
    if (i < 0) return;
    GlacierRecord& g = glaciers_[static_cast<size_t>(i)];
    // Full cells inside the glacier stay unchanged: it gives way or grows from its rim and its
    // partial cells.
    if (selected(g) && (f < 1.0 || border(r, c, code)))
      g.AddCellToBand(&glacierGrid_[r][c], &glacierCodes_[r][c], elevation_[r][c]);
  });
  // a glacier of firn cells only changes at its border and its partial cells
  for (GlacierRecord& g : glaciers_) {
    // Runs only for glaciers the first round gave no cell, so no cell is entered twice.
    if (!selected(g) || g.AssignedCells() > 0) continue;
    const int32_t code = g.Code();
    WalkGlacier(code, 0, [&](int32_t r, int32_t c) {
      if (subbasinGrid_[r][c] == nodata || Truncated(glacierCodes_[r][c]) != code) return;
      const double f = glacierGrid_[r][c];
      // Unlike the first round, this one also takes cells with fraction 0, which already carry the
      // code and can be filled.
      if (border(r, c, code) || (f >= 0.0 && f < 1.0))
        g.AddCellToBand(&glacierGrid_[r][c], &glacierCodes_[r][c], elevation_[r][c]);
    });
  }
}

// ------------------------------------------------------------------ the update

void schneemodellklasse::UpdateGlaciersYearly() {
  // The order below is fixed: counts and elevation range, then bands, then the cells in them, then
  // the new volume, and from it the area and the cells to change for one glacier after another.
  if (!hasGlaciers_ || !g_.Dynamic()) return;
  const double cell = geometry_.cellSize, cellArea = cell * cell, nodata = geometry_.nodata;
  for (GlacierRecord& g : glaciers_) {
    // Counting only adds, so the counts start from zero, and the volume starts from the one the
    // last update ended with.
    g.ResetCount();
    g.SetVolume(g.OldVolume());
  }
  // the range spans every cell of a glacier, so the bands slice its elevations
  CountGlacierCells(-1, true);
  // Built from scratch, because counting can only widen a box and never narrows it.
  ComputeGlacierBoxes();
  for (size_t i = 0; i < glaciers_.size(); ++i) {
    if (glaciers_[i].RangeUnset()) {
      // Reset again, so the recount does not come on top of the first count.
      glaciers_[i].ResetCount();
      RecountGlacier(glaciers_[i].Code());
    }
    glaciers_[i].MakeBands();
  }
  AssignBandCells(-1);

  const Matrix b = massBalance_.data, old = oldMassBalance_.data;
  const ModelDomain all(1, geometry_.nrows, geometry_.ncols, rowExtents_, nullptr, nodata);
  WalkBox(all, geometry_.nrows, geometry_.ncols, 1, geometry_.nrows, 1, geometry_.ncols, [&](int32_t r, int32_t c) {
    if (subbasinGrid_[r][c] == nodata) return;
    const double f = glacierGrid_[r][c];
    const int32_t code = Truncated(glacierCodes_[r][c]);
    // Drops negative and NaN fractions as well as cells marked as having no glacier.
    if (!(f >= 0.0) || code < 0) return;
    const int32_t i = GlacierIndex(code);
    // The change since the last evaluation date, in millions of cubic metres for a cell size in
    // metres. A full cell of 100 m with b - old = -850 mm loses 1000 mm of ice: 10000 * -1000 /
    // 1000 / 1e6 = -0.01.
    if (i >= 0)
      glaciers_[static_cast<size_t>(i)].AddVolume(cellArea * f * ((b[r][c] - old[r][c]) / kMassBalanceToVolume) /
                                                  1000.0 / 1e6);
  });
  *log_ << "DEBUG: Glacierbalance\n"
        << DiagnosticsLog::kEndMarker;

  for (size_t i = 0; i < glaciers_.size(); ++i) {
    // counting appends no record once every new cell has its code, but the reference is taken anew
    const auto glacier = [this, i]() -> GlacierRecord& { return glaciers_[i]; };
    GlacierRecord& g = glacier();
    // Volume to area to cells: each call builds on the result of the one before. A positive h adds
    // cells, a negative one removes them.
    g.AreaFromVolume();
    g.ComputeCellsToChange();
    double h = g.CellsToChange();
    if (h != 0.0) g.CountChangeableCells(h);
    *log_ << "DEBUG: "
          << "Glacier:\t" << static_cast<int64_t>(i) << "\n"
          << "Old Volume:\t" << g.OldVolume() << "\n"
          << "New Volume:\t" << g.Volume() << "\n"
          << "Old Area:\t" << g.OldArea() << "\n"
          << "New Area:\t" << g.Area() << "\n"
          << DiagnosticsLog::kEndMarker;
    for (int32_t pass = 0; std::fabs(h) > kTolerance;) {
      // Without bands there is nothing to change, and the pass goes straight on to growing or
      // recounting.
      const uint64_t changeable = glacier().Bands().empty() ? 0 : glacier().CountChangeableCells(h);
      bool done = false;
      if (changeable > 0) {
        const double phi = glacier().FractionPerIteration(true, h);
        *log_ << "DEBUG: "
              << "number of cells to add: \t" << h << "\n"
              << "number of changeable cells: \t" << static_cast<int64_t>(changeable) << "\n"
              << "fraction of cells to add per iteration: \t" << phi << DiagnosticsLog::kEndMarker;
        // What the bands return is summed up as the amount still to change and becomes h of the
        // next pass, so a remainder is worked off step by step.
        double rest = 0.0;
        for (int32_t k = 0; k < glacier().BandCount(); ++k) rest += glacier().ApplyToBands(k, phi);
        h = rest;
        done = std::fabs(rest) <= kTolerance;
      }
      if (!done) {
        // the glacier must grow or shrink beyond the cells it can change
        const int32_t code = glacier().Code();
        // The recount below adds to the counts, so they are cleared first.
        glacier().ResetCount();
        if (h > 0.0) {
          *log_ << "DEBUG: "
                << "growing the glacier..."
                << DiagnosticsLog::kEndMarker;
          GrowGlacier(code);
        } else {
          *log_ << "DEBUG: "
                << "shrinking the glacier..."
                << DiagnosticsLog::kEndMarker;
        }
        // After growing or shrinking the rim lies elsewhere. Counts, bands and their cells are
        // made anew in this order, so the next pass works on the cells that now form the border.
        CountGlacierCells(code, true);
        if (glacier().RangeUnset()) {
          glacier().ResetCount();
          RecountGlacier(code);
        }
        glacier().MakeBands();
        AssignBandCells(code);
      }
      if (++pass == kMaxUpdatePasses) {
        *log_ << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to remove "
                 "or add glacier areas for glacier"
              << static_cast<int64_t>(i) << "\n-----------------------------\n"
              << DiagnosticsLog::kEndMarker;
        // The remainder is dropped here: the area reached so far stands and the next glacier
        // follows.
        break;
      }
    }
    *log_ << "DEBUG: "
          << "---------------------------------\n\n"
          << DiagnosticsLog::kEndMarker;
    // The starting point of next year's update, set also when the passes ran out.
    glacier().SetOldArea(glacier().Area());
    glacier().SetOldVolume(glacier().Volume());
  }
}

// Adds one ring of cells at most per call. The joining cells have fraction 0 and only become
// changeable; the next pass of the yearly update fills them.
void schneemodellklasse::GrowGlacier(int32_t code) {
  const int32_t i = GlacierIndex(code);
  if (i < 0) return;
  GlacierRecord& g = glaciers_[static_cast<size_t>(i)];
  g.ClearBandCells();
  const double nodata = geometry_.nodata;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols, n = g_.firnLevels;
  const Matrix firn = firnGrid_.data;
  constexpr int32_t dr[4] = {-1, 0, 1, 0}, dc[4] = {0, 1, 0, -1};
  // cells without glacier next to a full, firn-free cell of the glacier join it with fraction 0
  const auto pass = [&](bool strict) {
    bool joined = false;
    GlacierRecord::Box grown = g.box;
    // The margin of 1 brings in the cells just outside the box, the only ones outside it that can
    // touch the glacier.
    WalkGlacier(code, 1, [&](int32_t r, int32_t c) {
      if (subbasinGrid_[r][c] == nodata || !(glacierGrid_[r][c] <= 0.0)) return;
      // The strict pass leaves alone cells that carry a glacier's code; the second one also takes
      // those, provided their fraction is 0.
      if (strict && Truncated(glacierCodes_[r][c]) > 0) return;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t nr = r + dr[k], nc = c + dc[k];
        if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) continue;
        // Only a full cell passes the glacier on. A cell that joined in this walk has fraction 0,
        // so growth cannot run on across the grid within one pass.
        if (subbasinGrid_[nr][nc] != subbasinGrid_[r][c] || glacierGrid_[nr][nc] != 1.0 ||
            Truncated(glacierCodes_[nr][nc]) != code || (strict && !(firn[nr][nc] < 0.0001)))
          continue;
        // A strict neighbour is free of firn, so the new cell starts without any; in the second
        // pass it takes over the neighbour's firn.
        const double w = strict ? 0.0 : firn[nr][nc];
        glacierGrid_[r][c] = 0.0;
        glacierCodes_[r][c] = code;
        firn[r][c] = w;
        for (int32_t l = 0; l <= n; ++l) firnStack_[r][c][l] = strict ? 0.0 : w / n;
        g.AddCellToBand(&glacierGrid_[r][c], &glacierCodes_[r][c], elevation_[r][c]);
        grown.Add(r, c);
        joined = true;
        // One fitting neighbour is enough; going on would enter the cell in a band again.
        break;
      }
    });
    // Without the wider box the recount of this glacier would miss the cells that have just
    // joined.
    g.box = grown;
    return joined;
  };
  // Glaciers whose rim offers no firn-free cell with free ground beside it get the second, looser
  // pass.
  if (!pass(true)) pass(false);
}

// Changed fractions would change the balance summed over a glacier, so the difference is spread
// over what remains. For a single cell going from 1 to 0.5 with b = -1000, the loss is 0.5 * -1000
// = -500, per fraction -500 / 0.5 = -1000. b becomes -2000, and 0.5 * -2000 is again -1000.
void schneemodellklasse::SpreadLostMassBalance(int32_t k) {
  if (!hasGlaciers_ || !g_.Dynamic()) return;
  const auto selected = [k](const GlacierRecord& g) { return k == -1 || g.Code() == k; };
  for (GlacierRecord& g : glaciers_)
    if (selected(g)) g.lostBalance = g.oldFractionSum = g.newFractionSum = 0.0;
  const double nodata = geometry_.nodata;
  const Matrix b = massBalance_.data, fOld = glacierCellsOld_.data, codesOld = glacierCodesOld_.data;
  const auto glacierOf = [&](int32_t code) -> GlacierRecord* {
    if (code < 0) return nullptr;
    const int32_t i = GlacierIndex(code);
    if (i < 0 || !selected(glaciers_[static_cast<size_t>(i)])) return nullptr;
    return &glaciers_[static_cast<size_t>(i)];
  };
  WalkGlacier(k, 0, [&](int32_t r, int32_t c) {
    if (subbasinGrid_[r][c] == nodata) return;
    const int32_t code = Truncated(glacierCodes_[r][c]), former = Truncated(codesOld[r][c]);
    const double f = glacierGrid_[r][c];
    if (GlacierRecord* g = glacierOf(former)) {
      // A cell that left its former glacier takes its whole old share along; one that stayed loses
      // only the change of its fraction, which is negative when it grew.
      g->lostBalance += code == former ? (fOld[r][c] - f) * b[r][c] : b[r][c] * fOld[r][c];
      g->oldFractionSum += fOld[r][c];
    }
    if (GlacierRecord* g = glacierOf(code)) g->newFractionSum += f;
  });
  // A glacier with no area left has nothing to spread over; the 0 avoids the division.
  for (GlacierRecord& g : glaciers_)
    if (selected(g)) g.lostBalancePerFraction = g.newFractionSum > 0.0 ? g.lostBalance / g.newFractionSum : 0.0;
  // A walk of its own, since the share per fraction is known only after all cells have been
  // summed.
  WalkGlacier(k, 0, [&](int32_t r, int32_t c) {
    if (subbasinGrid_[r][c] == nodata) return;
    if (GlacierRecord* g = glacierOf(Truncated(glacierCodes_[r][c]))) b[r][c] += g->lostBalancePerFraction;
  });
}

// ------------------------------------------------------------------ the stage of the evaluation date

void schneemodellklasse::UpdateGlaciersOnEvaluationDate() {
  // Runs on each instance's own cells and must come before the gathering, as the update needs the
  // new firn, the marked cells and the balances it sets.
  SnowToFirn();
  for (const OwnGrid* grid : {&glacierCellsOld_, &glacierCodesOld_, &massBalance_, &oldMassBalance_, &firnGrid_})
    GatherGrid(grid->position, grid->data);
  GatherStack(firnGrid_.position);
  // One instance does the update for the whole grid, because neighbours, boxes and glaciers may
  // span the rows of several instances.
  if (instance_ == 0) {
    UpdateGlaciersYearly();
    SpreadLostMassBalance(-1);
  }
  for (const OwnGrid* grid : {&massBalance_, &oldMassBalance_}) DistributeGrid(grid->position, grid->data);
  DistributeStack(firnGrid_.position);
  if (hruMode_ != 0) CopyResponseUnitGlaciers();
  *log_ << "DEBUG: glaciers changed, updating glaicerlist now..."
        << DiagnosticsLog::kEndMarker;
  // Comes after the update, as the shares are summed from the new fractions.
  RenewGlacierShares();
  const double nodata = geometry_.nodata;
  const Matrix b = massBalance_.data, old = oldMassBalance_.data;
  const ModelDomain band(firstRow_, lastRow_, geometry_.ncols, rowExtents_, nullptr, nodata);
  band.ForEachCell([&](int32_t r, int32_t c) {
    if (subbasinGrid_[r][c] != nodata && glacierGrid_[r][c] > 0.0) {
      // The balance of now becomes the base, so next year's b - old holds that year's change only.
      old[r][c] = b[r][c];
    } else {
      // Ground without glacier keeps no balance that a later glacier cell would inherit.
      b[r][c] = old[r][c] = 0.0;
    }
  });
  // Makes IsEvaluationStep refuse another step of the same day.
  lastUpdateKey_ = DateKey(Date().year, Date().month, Date().day, 0);
}

void schneemodellklasse::SnowToFirn() {
  const double limit = g_.maxSnowPackToCreateGlacier, newSize = g_.relSizeNewGlacier, nodata = geometry_.nodata;
  const int32_t n = g_.firnLevels;
  const Matrix regions = mpiRegions_, t = total_.data, s = solid_.data, l = liquid_.data;
  const Matrix tg = totalOnGlacier_.data, sg = solidOnGlacier_.data, lg = liquidOnGlacier_.data;
  const Matrix b = massBalance_.data, old = oldMassBalance_.data, firn = firnGrid_.data;
  const Matrix codes = glacierCodes_, codesOld = glacierCodesOld_.data, fOld = glacierCellsOld_.data;
  const double instance = instance_;
  const bool part = tg != nullptr;
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    if (regions && regions[r][c] != instance) return;
    double& f = glacierGrid_[r][c];
    // moves the snow above the limit from the open part onto the glacier part of share a
    const auto moveExcess = [&](double a, double temperature) {
      const double e =
          snow::MoveExcessOntoGlacier({t[r][c], s[r][c], l[r][c]}, {tg[r][c], sg[r][c], lg[r][c]}, a, limit);
      // The same amount is added to the balance and taken out of the layered pack, which keeps the
      // pack in step with the open part's snow.
      b[r][c] += e;
      AddToLayeredSnow(r, c, false, 1.0, -e, temperature);
    };
    // the snow of the glacier part (of the cell without one) becomes the newest firn level
    const auto firnFromSnow = [&](bool shift) {
      const double w = snow::FirnFromSnow(firnStack_[r][c], n, nodata, shift, part ? tg[r][c] : t[r][c]);
      firn[r][c] = w;
      // The snow has become firn, so its storage is emptied, or the water would be held twice.
      if (part)
        tg[r][c] = sg[r][c] = lg[r][c] = 0.0;
      else
        t[r][c] = s[r][c] = l[r][c] = 0.0;
      return w;
    };
    if (f > 0.0) {
      // Done before the glacier part turns to firn, so the excess becomes firn in the same update.
      if (f < 1.0 && t[r][c] > limit && part) moveExcess(f, 0.0);
      // A fully glacierized cell has no open part left to hold snow.
      if (f >= 1.0) t[r][c] = l[r][c] = s[r][c] = 0.0;
      // Remembered before the update can change the code; SpreadLostMassBalance compares the two.
      codesOld[r][c] = codes[r][c];
      firnFromSnow(true);
    } else if (t[r][c] > limit) {
      // a new glacier cell: a code of 0 or below means none, the recount gives it one
      if (Truncated(codes[r][c]) <= 0)
        codes[r][c] = -1.0;
      else
        codesOld[r][c] = codes[r][c];
      // Old and new fraction are set alike, so founding the cell does not look like a change of
      // area.
      f = fOld[r][c] = newSize;
      // Both parts hold depths on their own area, so the new part starts with the same depths as
      // the open one, and only then is the excess moved over.
      if (part) {
        tg[r][c] = t[r][c];
        lg[r][c] = l[r][c];
        sg[r][c] = s[r][c];
        if (t[r][c] > limit) moveExcess(newSize, StackTemperature(r, c));
      }
      // With both balances equal to the firn, b - old is 0: the founding snow does not count as
      // volume gained this year.
      b[r][c] = old[r][c] = firnFromSnow(false);
    }
  });
}

void schneemodellklasse::RenewGlacierShares() {
  if (shares_.empty()) return;
  // every sub-basin anew: new glaciers may lie where there was none
  for (SubbasinGlacierShare& s : shares_) s.glacierSum = s.unglacierizedSum = 0.0;
  // Walks all rows of the grid and not just the instance's band, since a sub-basin may reach
  // across bands.
  for (int32_t r = 1; r <= geometry_.nrows; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c) || subbasinGrid_[r][c] == geometry_.nodata) continue;
      const int32_t j = SubbasinOf(r, c);
      if (j < 1) continue;
      // Each cell adds exactly 1 to the two sums together: fractions of 1, 0.25 and 0 give 1.25
      // glacierized and 1.75 open, 3 cells in all.
      const double f = ClampedFraction(r, c);
      shares_[static_cast<size_t>(j)].glacierSum += f;
      shares_[static_cast<size_t>(j)].unglacierizedSum += 1.0 - f;
    }
  for (size_t j = 1; j < shares_.size(); ++j) {
    SubbasinGlacierShare& s = shares_[j];
    // The mark is only ever set here: a sub-basin that has lost its glaciers keeps it, and one
    // marked before keeps its runoff untouched.
    if (!(s.glacierSum > 0.0) || s.glacierized) continue;
    s.glacierized = 1;
    // its glacier runoff of this step, none, is what the soil model adds its own runoff to
    const int32_t b = static_cast<int32_t>(j);
    if (totalRunoff_ && !totalRunoff_->Empty() && b <= totalRunoff_->SubbasinCount()) (*totalRunoff_)[0][b] = 0.0;
  }
}
