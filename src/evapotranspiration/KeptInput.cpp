#include "evapotranspiration/KeptInput.h"

#include "core/SubmodelSections.h"

void KeptInput::Watch(const GridStore& store, int32_t position) {
  // the grids the set-up reads are its own; an interpolation's are the interpolation's
  const bool setUp = position > 0 && (store[position].owner.empty() || store[position].owner == section::kSetUp);
  position_ = setUp && store[position].data != nullptr ? position : 0;
  taken_ = false;
}

void KeptInput::Restore(const GridStore& store, const ModelDomain& domain) {
  if (!Keeps()) return;
  const GridStoreEntry& e = store[position_];
  const Matrix grid = e.data;
  if (values_.empty()) {
    firstRow_ = domain.FirstRow();
    stride_ = static_cast<size_t>(domain.ColumnCount()) + 1;
    values_.assign(static_cast<size_t>(domain.LastRow() - firstRow_ + 1) * stride_, 0.0);
  }
  // the set-up marks every grid it reads anew during the run
  const bool take = !taken_ || e.revision != revision_;
  double* kept = values_.data();
  domain.ForEachRow([&](int32_t r) {
    double* row = kept + static_cast<size_t>(r - firstRow_) * stride_;
    for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c) {
      if (take)
        row[c] = grid[r][c];
      else
        grid[r][c] = row[c];
    }
  });
  taken_ = true;
  revision_ = e.revision;
}
