/*
 * Turns the points of one entity into grid cells and samples them from a grid found by name in the
 * grid store. The constructor parses the text, checks the lists against each other, converts
 * coordinates to columns and rows and remembers the store position. Sample then fills one value
 * per point in a row owned by the caller, and the two title methods write their columns in the
 * same point order. For flux grids the row itself holds the running sum, so the caller must keep
 * its contents from the first sub-step to the end of the step.
 */
#include "io/SpecialOutputEntity.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "core/ModelError.h"
#include "core/StoredSpans.h"
#include "io/NumberText.h"
#include "io/SpecialOutputKeys.h"

namespace {

// Grids whose value in a row is the sum over the sub-steps of the step; a
// name holding one of these (e.g. with a layer number) counts.
constexpr std::array<const char*, 22> kFluxNames = {
    "baseflow",           "irrigation_amounts",   "macropore_infiltration", "groundwater_recharge",
    "Capillar_Uprise",    "Percolation",          "DirectRunoffSiltingUp",  "directflow",
    "interflow",          "infiltration_excess",  "total_infiltration",     "drainage_flow",
    "river_infiltration", "river_exfiltration",   "q_down",                 "SurfaceRoutingFluxes",
    "SurfaceRoutingHead", "SurfaceRoutingQIn",    "SurfaceRoutingQOut",     "gw_flow_x_",
    "gw_flow_y_",         "gw_leakage_"};

const char* const kSection = "Error in section [special_output]: ";

}  // namespace

// The region grid decides alone when it is present, and the zone grid is only asked without it.
// With neither grid, every cell belongs to instance 0.
int32_t SpecialOutputFrame::Region(int32_t row, int32_t col) const {
  if (regions) {
    if (regions[row] == nullptr) return -1;
    // The fraction is cut off, so 2.7 gives instance 2. NaN fails both comparisons and gives -1,
    // as does a value that an int32_t cannot hold.
    const double value = std::trunc(regions[row][col]);
    return value >= -2147483648.0 && value <= 2147483647.0 ? static_cast<int32_t>(value) : -1;
  }
  if (zones && zones[row] != nullptr) return zones[row][col] != nodata ? 0 : -1;
  return 0;
}

SpecialOutputEntity::SpecialOutputEntity(DiagnosticsLog& log, const std::string& text, const GridStore* store,
                                         const GridGeometry& geometry, int32_t substeps)
    : log_(&log), store_(store) {
  const SpecialOutputKeys keys(text);
  const auto required = [&](const char* key) {
    std::optional<std::string> value = keys.GetKeyText(key);
    if (!value)
      ThrowFatal(*log_, kSectionError, kSection, "an entity has no value for the key ", key, " (entity text: {",
                 text, "})");
    return *value;
  };
  // The ID is read before the lists because their error messages name the entity by it.
  id_ = required("ID");
  symbol_ = required("Symbol");
  std::string bad;
  const auto list = [&](const char* key, auto& values) {
    if (!keys.GetKeyDoubles(key, values, bad))
      ThrowFatal(*log_, kSectionError, kSection, "\"", bad, "\" in ", key, " of entity ", id_, " is not a number");
  };
  list("Xcoords", x_);
  list("Ycoords", y_);
  if (!keys.GetKeyInts("Level", levels_, bad))
    ThrowFatal(*log_, kSectionError, kSection, "\"", bad, "\" in Level of entity ", id_, " is not a whole number");

  if (x_.size() != y_.size())
    ThrowFatal(*log_, kCountsDiffer, kSection,
               "count of X coordinates dos not match the number of Y coordinates for entity ", id_);
  if (!levels_.empty() && levels_.size() != x_.size())
    ThrowFatal(*log_, kLevelsDiffer, kSection,
               "number of levels dos not match the number of X and Y coordinates for entity ", id_,
               ". EIther each point has a level or none has.");

  // A point on the line between two cells belongs to the western, or the
  // northern, of the two.
  const double ncols = geometry.ncols, nrows = geometry.nrows;
  for (size_t i = 0; i < x_.size(); ++i) {
    // With xll 1000 and cell size 100, x = 1250 gives ceil(2.5) = column 3 and x = 1200 on a cell
    // line gives column 2. The western edge x = 1000 gives 0 and is refused, while the eastern
    // edge still belongs to the last column.
    const double column = std::ceil((x_[i] - geometry.xll) / geometry.cellSize);
    // Written as a negated range so that NaN is refused too, before the cast to a whole number.
    if (!(column >= 1.0 && column <= ncols))
      ThrowFatal(*log_, kOutsideGrid, kSection, "x-coordinate ", numtext::ExactText(x_[i]), ", defined as point ",
                 static_cast<int32_t>(i), " for entity ", id_, ", is located outside the actual grid.");
    columns_.push_back(static_cast<int32_t>(column));
  }
  for (size_t i = 0; i < y_.size(); ++i) {
    // Rows count from the north. With 10 rows, yll 0 and cell size 100, y = 250 gives 10 - 2 = row
    // 8, and so does y = 200 on the cell line. The southern edge y = 0 gives row 10, but the
    // northern edge y = 1000 gives row 0 and is refused.
    const double row = nrows - std::floor((y_[i] - geometry.yll) / geometry.cellSize);
    if (!(row >= 1.0 && row <= nrows))
      ThrowFatal(*log_, kOutsideGrid, kSection, "y-coordinate ", numtext::ExactText(y_[i]), ", defined as point ",
                 static_cast<int32_t>(i), " for entity ", id_, ", is located outside the actual grid.");
    rows_.push_back(static_cast<int32_t>(row));
  }
  pointCount_ = static_cast<int32_t>(columns_.size());
  gridPosition_ = FindGridPosition(id_);
  // a misspelt ID would otherwise fill its columns with -9999 without a word
  if (gridPosition_ == 0 && pointCount_ > 0)
    *log_ << "WARNING: [special_output]: no grid has the internal name \"" << id_
          << "\" (case-sensitive); the points of " << symbol_ << " are written as -9999"
          << DiagnosticsLog::kEndMarker;
  // With a single sub-step there is nothing to sum, so flux_ stays false and the grid is sampled
  // at the end of the step like the others. The match is a case-sensitive search within the ID, so
  // "gw_flow_x_2" counts.
  if (substeps > 1)
    for (const char* name : kFluxNames)
      if (id_.find(name) != std::string::npos) flux_ = true;
}

int32_t SpecialOutputEntity::FindGridPosition(const std::string& id) const {
  if (!store_) return 0;
  const GridStore& store = *store_;
  // every registered grid counts, also one behind an entry without data
  for (int32_t p = 1; p < GridStore::kFull; ++p) {
    const GridStoreEntry& entry = store[p];
    // A released entry is a gap to step over, whereas the first entry not in use ends the search.
    // Of several grids with the same name the first one is taken.
    if (entry.released) continue;
    if (!entry.InUse()) break;
    if (entry.internalName == id) return p;
  }
  return 0;
}

int32_t SpecialOutputEntity::Sample(double* row, int32_t first, bool substepCall, int32_t substep,
                                    const SpecialOutputFrame& frame) const {
  // The columns are left untouched but still counted, so that the next entity writes at its own
  // place.
  if (substepCall && !flux_) return first + pointCount_;
  const double nodata = kNoValue;
  // the entry may have been released or taken over by another grid since
  const GridStoreEntry* entry = nullptr;
  if (gridPosition_ > 0 && store_) {
    const GridStoreEntry& e = (*store_)[gridPosition_];
    if (!e.released && e.internalName == id_) entry = &e;
  }
  const Matrix data = entry ? entry->data : nullptr;
  // The stack and its source are considered only when the points have levels; otherwise the plain
  // grid is read.
  const Matrix3D stack = entry && !levels_.empty() ? entry->stack : nullptr;
  const StackSource* source = entry && !levels_.empty() ? entry->stackSource : nullptr;
  const int32_t levelCount = entry ? entry->levelCount : 0;

  // a point outside the held cells has nothing behind it
  const StoredSpans& spans = StoredSpans::InForce();
  for (int32_t i = 0; i < pointCount_; ++i) {
    double& value = row[first + i];
    const int32_t r = rows_[static_cast<size_t>(i)], c = columns_[static_cast<size_t>(i)];
    const bool inBand = r >= frame.firstRow && r <= frame.lastRow && c >= 1 && c <= frame.ncols && spans.Holds(r, c);
    // This comes before the flux test below, so a point that this instance does not compute gets
    // -9999 in sub-step calls and at the end of the step alike.
    if (!entry || !inBand || frame.Region(r, c) != frame.instance) {
      value = nodata;
      continue;
    }
    if (flux_ && !substepCall) continue;  // the sum of the sub-steps stays
    double sample = nodata;
    if (stack || source) {
      const int32_t l = levels_[static_cast<size_t>(i)];
      // Levels 0 to levelCount are accepted; any other level, or a row without data, leaves the
      // sample at -9999. A source takes precedence over a stack held in memory.
      if (l >= 0 && l <= levelCount && (source ? source->HasRow(r) : stack[r] != nullptr))
        sample = source ? source->Level(r, c, l) : stack[r][c][l];
    } else if (data && data[r] != nullptr) {
      sample = data[r][c];
    }
    if (!flux_) {
      value = sample;
      continue;
    }
    // one sub-step without a value leaves the step's sum without one
    if (sample == frame.nodata) sample = nodata;
    // Sub-step 1 overwrites what an earlier step left in the row, and later ones add to it:
    // samples 0.5, 0.25 and 0.25 give 0.5, 0.75 and 1.0. Once the value is -9999 it stays so until
    // the next step begins.
    value = substep <= 1 ? sample : value == nodata || sample == nodata ? nodata : value + sample;
  }
  return first + pointCount_;
}

// Column comes before row, then the level if there is one: symbol "T" at column 12, row 7, level 2
// gives "/12/7/2" after the symbol.
void SpecialOutputEntity::AppendCellTitles(std::string& line) const {
  char number[48];
  for (int32_t i = 0; i < pointCount_; ++i) {
    const size_t at = static_cast<size_t>(i);
    line += '\t';
    line += symbol_;
    std::snprintf(number, sizeof number, "/%d/%d", columns_[at], rows_[at]);
    line += number;
    if (!levels_.empty()) {
      std::snprintf(number, sizeof number, "/%d", levels_[at]);
      line += number;
    }
  }
}

void SpecialOutputEntity::AppendCoordinateTitles(std::string& line) const {
  char number[96];
  for (int32_t i = 0; i < pointCount_; ++i) {
    const size_t at = static_cast<size_t>(i);
    line += '\t';
    line += symbol_;
    std::snprintf(number, sizeof number, "/%lg/%lg", x_[at], y_[at]);
    line += number;
    if (!levels_.empty()) {
      std::snprintf(number, sizeof number, "/%d", levels_[at]);
      line += number;
    }
  }
}
