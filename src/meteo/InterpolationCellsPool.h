#pragma once
// The computed-cell lists of a run's interpolations, one for each set of
// grids that decides them: the variables of a run mostly share one zone
// grid and so one list, which then is built and kept once.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/ZoneTable.h"
#include "core/memory_handling.h"
#include "meteo/InterpolationCells.h"

struct HydrologicResponseUnitList;

class InterpolationCellsPool {
 public:
  // What InterpolationCells::Build takes; the grids do not change during a run.
  struct Key {
    int32_t firstRow = 0, lastRow = -1, nrows = 0, ncols = 0;
    const RowExtent* extents = nullptr;
    Matrix zone = nullptr;
    double nodata = 0.0;
    Matrix regions = nullptr;
    int32_t instance = 0;
    Matrix units = nullptr, masters = nullptr;
    const HydrologicResponseUnitList* list = nullptr;
    const ZoneTable* zones = nullptr;
    bool operator==(const Key&) const = default;
  };

  // The list built for key, or null.
  std::shared_ptr<const InterpolationCells> Find(const Key& key) const;
  void Add(const Key& key, std::shared_ptr<const InterpolationCells> cells);

 private:
  std::vector<std::pair<Key, std::shared_ptr<const InterpolationCells>>> entries_;
};
