/*
 * Sorts the cells of a sub-model's row band into those it computes and those that take their
 * values from a master cell. Build writes one flag byte per cell, which the loops and tests of the
 * class read later. With a unit grid it also lists each member with its master's position, for
 * Source and CopyFromMasters. Build has to run again if the zone, region or unit grids change.
 */
#include "evapotranspiration/ComputedCells.h"

#include <cmath>

#include "core/CoreGridNames.h"
#include "core/HydrologicResponseUnit.h"
#include "core/ModelError.h"

void ComputedCells::Build(const modelobject& owner, Matrix units, Matrix master,
                          const HydrologicResponseUnitList* list) {
  const GridGeometry& g = owner.Geometry();
  const GridStore& store = *owner.Store();
  const Matrix zone = store[GridStore::kZoneGrid].data;
  // Without a region grid each cell with a valid zone belongs to this instance.
  const int32_t p = owner.FindGrid(gridname::kMpiRegions, true);
  const Matrix regions = p > 0 ? store[p].data : nullptr;
  const double instance = owner.InstanceNumber();
  domain_ = ModelDomain(owner.FirstRow(), owner.LastRow(), g.ncols, owner.RowExtents(), zone, g.nodata);
  // Columns count from 1, so a row takes ncols + 1 places: with 10 columns, cell (2, 3) lies at 2
  // * 11 + 3 = 25.
  stride_ = static_cast<size_t>(g.ncols) + 1;
  mask_.assign(static_cast<size_t>(g.nrows + 1) * stride_, 0);
  members_.clear();
  memberIndex_.clear();
  const auto mine = [&](int32_t r, int32_t c) {
    return zone != nullptr && zone[r][c] != g.nodata && (regions == nullptr || regions[r][c] == instance);
  };
  if (units == nullptr) {
    // no members to list and nothing to check: the flags are set row by row in parallel
    domain_.ForEachRow([&](int32_t r) {
      uint8_t* const flags = mask_.data() + static_cast<size_t>(r) * stride_;
      for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c)
        if (mine(r, c)) flags[c] = master != nullptr && master[r][c] == g.nodata ? 1 : 3;
    });
    return;
  }
  memberIndex_.assign(mask_.size(), -1);
  for (int32_t r = domain_.FirstRow(); r <= domain_.LastRow(); ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!mine(r, c)) continue;
      const bool member = master != nullptr && master[r][c] == g.nodata;
      mask_[static_cast<size_t>(r) * stride_ + static_cast<size_t>(c)] = member ? 1 : 3;
      // without the unit grid the owner only leaves members alone, it copies nothing to them
      if (!member || units == nullptr) continue;
      // the unit's master cell, checked here rather than found out of range in a step
      const double unit = units != nullptr ? units[r][c] : -1.0;
      // The range is tested before the cast, because converting NaN or an out-of-range double to
      // an integer is undefined.
      const bool known = list != nullptr && std::isfinite(unit) && unit >= 0.0 &&
                         unit < static_cast<double>(list->units.size());
      const HydrologicResponseUnit* u = known ? &(*list)[static_cast<size_t>(unit)] : nullptr;
      if (u == nullptr || u->row < 1 || u->row > g.nrows || u->col < 1 || u->col > g.ncols)
        ThrowFatal(owner.Log(), kNoMasterCell, "hydrologic response unit ", unit, " at row=", r, " and col=", c,
                   " has no master cell (", owner.Name(), ")");
      // The size before the push_back is the index the new member gets.
      memberIndex_[static_cast<size_t>(r) * stride_ + static_cast<size_t>(c)] = static_cast<int32_t>(members_.size());
      members_.push_back({r, c, u->row, u->col});
    }
}
