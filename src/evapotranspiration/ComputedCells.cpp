#include "evapotranspiration/ComputedCells.h"

void ComputedCells::Build(const modelobject& owner, Matrix master) {
  const GridGeometry& g = owner.Geometry();
  const GridStore& store = *owner.Store();
  const Matrix zone = store[GridStore::kZoneGrid].data;
  const int32_t p = owner.FindGrid("MPIRegions", true);
  const Matrix regions = p > 0 ? store[p].data : nullptr;
  const double instance = owner.InstanceNumber();
  domain_ = ModelDomain(owner.FirstRow(), owner.LastRow(), g.ncols, owner.RowExtents(), zone, g.nodata);
  stride_ = static_cast<size_t>(g.ncols) + 1;
  mask_.assign(static_cast<size_t>(g.nrows + 1) * stride_, 0);
  for (int32_t r = domain_.FirstRow(); r <= domain_.LastRow(); ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      const bool on = zone != nullptr && zone[r][c] != g.nodata && (regions == nullptr || regions[r][c] == instance) &&
                      (master == nullptr || master[r][c] != g.nodata);
      mask_[static_cast<size_t>(r) * stride_ + static_cast<size_t>(c)] = on ? 1 : 0;
    }
}
