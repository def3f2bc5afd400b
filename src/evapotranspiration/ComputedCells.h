#pragma once
// The cells a sub-model of this instance computes: a zone value, the
// instance number in "MPIRegions" and, in hydrologic-response-unit mode
// when asked, a value in "MasterHydrologicResponseUnits". Decided once at
// construction; the loops then test one byte per cell.
#include <cstdint>
#include <vector>

#include "core/ModelDomain.h"
#include "core/modelobject.h"

class ComputedCells {
 public:
  ComputedCells() = default;
  // master: the master-unit grid that must hold a value (HRU mode), or null.
  void Build(const modelobject& owner, Matrix master);

  bool operator()(int32_t row, int32_t col) const {
    return mask_[static_cast<size_t>(row) * stride_ + static_cast<size_t>(col)] != 0;
  }
  const ModelDomain& Domain() const { return domain_; }

  // f(row, column) for every computed cell of the row band, in parallel
  // over rows when worth it; f must not throw, allocate or log.
  template <class F>
  void ForEach(F&& f) const {
    domain_.ForEachRow([&](int32_t r) {
      const int32_t last = domain_.LastColumn(r);
      for (int32_t c = domain_.FirstColumn(r); c <= last; ++c)
        if ((*this)(r, c)) f(r, c);
    });
  }
  // The same on the calling thread, in row order.
  template <class F>
  void ForEachSerial(F&& f) const {
    for (int32_t r = domain_.FirstRow(); r <= domain_.LastRow(); ++r) {
      const int32_t last = domain_.LastColumn(r);
      for (int32_t c = domain_.FirstColumn(r); c <= last; ++c)
        if ((*this)(r, c)) f(r, c);
    }
  }

 private:
  ModelDomain domain_;
  std::vector<uint8_t> mask_;
  size_t stride_ = 0;
};
