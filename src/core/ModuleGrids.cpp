/*
 * Keeps two separate records for a module: the memory it must free and the store entries it has
 * registered. New and adopted matrices enter the first, Register fills the second, and Release
 * walks both backwards. The owner does the allocating, registering and releasing, so it must
 * outlive this list.
 */
#include "core/ModuleGrids.h"

#include "core/modelobject.h"

ModuleGrids::ModuleGrids(modelobject& owner, std::string fullText, uint8_t options)
    : owner_(owner), fullText_(std::move(fullText)), options_(options) {}

int32_t ModuleGrids::Columns() const { return owner_.Geometry().ncols; }

ModuleGrids::Catchment ModuleGrids::Zones(double inside) const {
  const double nodata = owner_.Geometry().nodata;
  // Holds the zone grid's raw pointer, so the rule is usable only as long as that grid exists.
  return {(*owner_.Store())[GridStore::kZoneGrid].data, nodata, inside, nodata};
}

void ModuleGrids::Restart(std::string fullText) {
  fullText_ = std::move(fullText);
  from_ = owner_.FreePosition(1, fullText_);
}

Matrix ModuleGrids::NewMatrix(int32_t firstRow, int32_t lastRow) {
  const GridGeometry& g = owner_.Geometry();
  const Matrix m = owner_.matrix(firstRow, lastRow, 1, g.ncols, g.nrows);
  held_.push_back({m, nullptr, firstRow, lastRow});
  return m;
}

Matrix3D ModuleGrids::NewStack(int32_t firstRow, int32_t lastRow, int32_t lastLevel) {
  const GridGeometry& g = owner_.Geometry();
  const Matrix3D s = owner_.matrix_3d(firstRow, lastRow, 1, g.ncols, lastLevel, g.nrows);
  held_.push_back({nullptr, s, firstRow, lastRow});
  return s;
}

// The row range must be the one the matrix was allocated with, because Release frees by it.
void ModuleGrids::Adopt(Matrix m, int32_t firstRow, int32_t lastRow) {
  if (m != nullptr) held_.push_back({m, nullptr, firstRow, lastRow});
}

void ModuleGrids::Adopt(Matrix3D s, int32_t firstRow, int32_t lastRow) {
  if (s != nullptr) held_.push_back({nullptr, s, firstRow, lastRow});
}

int32_t ModuleGrids::Register(const Entry& entry, Matrix grid, Matrix3D stack, int32_t levelCount) {
  const int32_t p = owner_.FreePosition((options_ & kInOrder) != 0 ? from_ : 1, fullText_);
  owner_.RegisterGrid(p, entry.fileName, grid, stack, levelCount, entry.name, entry.writeCode, entry.firstRow,
                      entry.lastRow);
  registered_.push_back({p, entry.name, grid});
  // With positions 1 to 3 taken, the first grid goes to 4 and the next search starts at 5, even if
  // 2 has become free meanwhile.
  if ((options_ & kInOrder) != 0) from_ = p + 1;
  return p;
}

int32_t ModuleGrids::Position(const std::string& name) const {
  // a name registered again counts by its last registration
  for (auto r = registered_.rbegin(); r != registered_.rend(); ++r)
    if (r->name == name) return r->position;
  return 0;
}

int32_t ModuleGrids::PositionOf(Matrix data) const {
  // Unlike Position, this returns the first registration that matches.
  for (const Registration& r : registered_)
    if (r.data == data && data != nullptr) return r.position;
  return 0;
}

void ModuleGrids::Release(bool releaseEntries) {
  // Entries go before the memory, so the store does not list a grid already freed. Clearing both
  // lists makes a second call, as from the destructor, do nothing.
  if (releaseEntries)
    for (auto r = registered_.rbegin(); r != registered_.rend(); ++r) owner_.ReleaseGrid(r->position);
  registered_.clear();
  for (auto h = held_.rbegin(); h != held_.rend(); ++h) {
    if (h->grid != nullptr) memory_handling::FreeRows(h->grid, h->firstRow, h->lastRow);
    if (h->stack != nullptr) owner_.free_matrix_3d(h->stack, h->firstRow, h->lastRow);
  }
  held_.clear();
}
