#pragma once
// The cells a sub-model of this instance computes: a zone value, the
// instance number in "MPIRegions" and, in hydrologic-response-unit mode, a
// value in "MasterHydrologicResponseUnits". The other cells of the instance
// in that mode are members of a unit and copy their master cell. Decided
// once at construction; the loops then test one byte per cell.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/ModelDomain.h"
#include "core/modelobject.h"

struct HydrologicResponseUnitList;

class ComputedCells {
 public:
  static constexpr int32_t kNoMasterCell = 1030;

  struct Member {
    int32_t row, col, masterRow, masterCol;
  };

  ComputedCells() = default;
  // units, master: the unit grids in hydrologic-response-unit mode, else
  // null. With units, a member whose unit has no master cell is fatal
  // (1030); with master alone the members are only left out.
  void Build(const modelobject& owner, Matrix units = nullptr, Matrix master = nullptr,
             const HydrologicResponseUnitList* list = nullptr);

  // computed here
  bool operator()(int32_t row, int32_t col) const { return (Mask(row, col) & 2) != 0; }
  // a cell of this instance (computed or a unit member)
  bool InInstance(int32_t row, int32_t col) const { return (Mask(row, col) & 1) != 0; }
  const ModelDomain& Domain() const { return domain_; }
  const std::vector<Member>& Members() const { return members_; }
  // The cell whose values a cell holds: its master for a member, else the cell itself.
  std::pair<int32_t, int32_t> Source(int32_t row, int32_t col) const {
    const int32_t m = memberIndex_.empty() ? -1 : memberIndex_[static_cast<size_t>(row) * stride_ + static_cast<size_t>(col)];
    if (m < 0) return {row, col};
    const Member& member = members_[static_cast<size_t>(m)];
    return {member.masterRow, member.masterCol};
  }
  // Members take their master's value of the grid.
  void CopyFromMasters(Matrix grid) const {
    for (const Member& m : members_) grid[m.row][m.col] = grid[m.masterRow][m.masterCol];
  }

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
  uint8_t Mask(int32_t row, int32_t col) const {
    return mask_[static_cast<size_t>(row) * stride_ + static_cast<size_t>(col)];
  }
  ModelDomain domain_;
  std::vector<uint8_t> mask_;
  size_t stride_ = 0;
  std::vector<Member> members_;
  std::vector<int32_t> memberIndex_;  // per cell its place in members_, -1 for the others; empty without units
};
