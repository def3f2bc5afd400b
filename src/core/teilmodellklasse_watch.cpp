// The end-of-step check of a sub-model's storages and fluxes: a value that
// is not finite ends the run before it reaches the outputs and states.
#include <algorithm>
#include <cmath>

#include "core/GridStore.h"
#include "core/ModelError.h"
#include "core/TextUtilities.h"
#include "core/teilmodellklasse.h"

// Scans the grids one after the other on the calling thread, row by row, so the cell named in the
// message is the first bad one of the first bad grid. NaN and both infinities count as not finite.
void teilmodellklasse::CheckWatchedGrids(const ModelDomain& domain, std::span<const WatchedGrid> grids) {
  // The scan runs only when the watch was marked since the last check; clearing the mark first
  // makes one mark cause one scan.
  if (!finiteWatch_.Marked()) return;
  finiteWatch_.Clear();
  for (const WatchedGrid& g : grids) {
    // An entry with neither a grid nor a stack has nothing to check.
    if (g.grid == nullptr && g.stack == nullptr) continue;
    for (int32_t r = domain.FirstRow(); r <= domain.LastRow(); ++r)
      for (int32_t c = domain.FirstColumn(r), last = domain.LastColumn(r); c <= last; ++c) {
        if (!domain.IsValid(r, c)) continue;
        if (g.grid != nullptr) {
          if (!std::isfinite(g.grid[r][c])) ThrowImpossibleValue(CellPlace(NameOf(g), r, c), g.grid[r][c], "");
          // An entry with a plain grid is done here; its stack, if it has one, is not looked at.
          continue;
        }
        // Both level bounds are inclusive, so firstLevel 1 and lastLevel 3 check three values per
        // cell.
        for (int32_t k = g.firstLevel; k <= g.lastLevel; ++k)
          if (!std::isfinite(g.stack[r][c][k]))
            ThrowImpossibleValue(CellPlace(NameOf(g), r, c, k), g.stack[r][c][k], "");
      }
  }
}

// Finds a name for an entry that carries none by looking for its data pointer in the grid store.
// CheckWatchedGrids calls it only for a value already found bad, so the search costs a normal step
// nothing. Without a match the empty name is returned.
std::string teilmodellklasse::NameOf(const WatchedGrid& g) const {
  if (*g.name != '\0' || store_ == nullptr) return g.name;
  for (int32_t p = 1; p < GridStore::kFull; ++p) {
    const GridStoreEntry& entry = (*store_)[p];
    // The null tests keep an entry without a grid or stack from matching a store position whose
    // pointer is null as well.
    const bool held = (g.grid != nullptr && entry.data == g.grid) || (g.stack != nullptr && entry.stack == g.stack);
    if (entry.InUse() && held) return entry.internalName;
  }
  return g.name;
}

// Values and zone records share the index 1 to zoneCount. The lambda turns the index into the zone
// code, so that the message shows the code and not the internal position.
void teilmodellklasse::CheckSubbasinValues(const char* table, const double* values,
                                           const ZoneTable& subbasins) const {
  CheckWatchedValues(table, values, 1, subbasins.zoneCount, [&](int32_t i) {
    return "sub-basin " + std::to_string(static_cast<long long>(subbasins.records[static_cast<size_t>(i)].zoneCode));
  });
}

// Checks the queues first, then the outflows of the two linear storages for each tracer index.
// Index 0 adds no suffix to the place, while index 2 gives for example "sub-basin 12 (tracer 2)".
void teilmodellklasse::CheckFlowTimeQueues(const FlowTimeQueues& queues, const TracerSubbasinTable& directStorage,
                                           const TracerSubbasinTable& interflowStorage,
                                           const ZoneTable& subbasins) const {
  const auto code = [&](int32_t b) {
    return std::to_string(static_cast<long long>(subbasins.records[static_cast<size_t>(b)].zoneCode));
  };
  const auto tracer = [](int32_t t) { return t > 0 ? " (tracer " + std::to_string(t) + ")" : std::string(); };
  FlowTimeQueues::NonFinite found;
  if (queues.FindNonFinite(found))
    ThrowImpossibleValue("the flow-time zone " + std::to_string(found.zone) + " of the " +
                             (found.queue == 0 ? "direct flow" : "interflow") + " of sub-basin " +
                             code(found.subbasin) + tracer(found.tracer),
                         found.value, "");
  // The smaller of the two counts keeps the loop inside both the zone records and the storage
  // table; the interflow table is limited once more by its own count below.
  const int32_t last = std::min(subbasins.zoneCount, directStorage.SubbasinCount());
  for (int32_t t = 0; t <= directStorage.TracerCount(); ++t) {
    CheckWatchedValues("the outflow of the direct flow's linear storage", directStorage[t], 1, last,
                       [&](int32_t b) { return "sub-basin " + code(b) + tracer(t); });
    CheckWatchedValues("the outflow of the interflow's linear storage", interflowStorage[t], 1,
                       std::min(last, interflowStorage.SubbasinCount()),
                       [&](int32_t b) { return "sub-basin " + code(b) + tracer(t); });
  }
}

// A negative level means a grid without levels and is left out. Row 4, column 7 and level 2 of
// grid "x" give "the grid x at row 4, column 7, level 2 (the first such cell)".
std::string teilmodellklasse::CellPlace(const std::string& grid, int32_t row, int32_t column, int32_t level) {
  std::string place = "the grid " + grid + " at row " + std::to_string(row) + ", column " + std::to_string(column);
  if (level >= 0) place += ", level " + std::to_string(level);
  return place + " (the first such cell)";
}

// The text in why follows the word "have" directly, so a caller that passes one has to bring its
// own separator. log_ must be set, as it is dereferenced here.
void teilmodellklasse::ThrowImpossibleValue(const std::string& where, double value, const std::string& why) const {
  ThrowFatal(*log_, kImpossibleValue, name_, ": ", where, " holds ", value, " at the end of the step ",
             ShownDate(Date()), ", a value no catchment can have", why,
             "; the run ends here, without the outputs of this sub-model's step and without states");
}
