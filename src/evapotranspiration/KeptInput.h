#pragma once
// An input grid the evapotranspiration rewrites in its step for the
// sub-models after it (the radiation corrected for slope and shadow, the
// day and night temperatures of long steps). The interpolation writes its
// grids anew every step, so each step corrects its own input. A standard
// grid is read once (or replaced now and then) and would hand each step the
// previous step's result to correct again, without bound; its read values
// are kept and put back before each step instead.
//
// Thread contract: Restore runs on the calling thread outside any parallel
// region; it forks over the rows of the domain itself and allocates before.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/GridStore.h"
#include "core/ModelDomain.h"

class KeptInput {
 public:
  // Watches the grid at `position` of the store when the set-up gave it
  // (a standard grid); a grid an interpolation writes every step needs nothing.
  void Watch(const GridStore& store, int32_t position);
  bool Keeps() const { return position_ > 0; }
  // Before the step: takes the grid's values when they are newly read (the
  // first step, or a replacement since), else puts the kept values back.
  void Restore(const GridStore& store, const ModelDomain& domain);

 private:
  int32_t position_ = 0;
  uint64_t revision_ = 0;
  bool taken_ = false;
  int32_t firstRow_ = 0;
  size_t stride_ = 0;
  std::vector<double> values_;  // (row - firstRow_) * stride_ + column
};
