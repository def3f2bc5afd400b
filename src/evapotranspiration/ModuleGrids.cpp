/*
 * Ties each matrix to its store position so that both are given up together. Add allocates and
 * fills a matrix while Adopt takes one over; both note it in entries_ and register it with the
 * owner, and Release works from that list. The destructor calls Release, so the owner must outlive
 * this object.
 */
#include "evapotranspiration/ModuleGrids.h"

#include "core/ModelError.h"

int32_t ModuleGrids::NextFree(const std::string& fullMessage) const {
  return owner_.FreePosition(1, fullMessage);
}

Matrix ModuleGrids::Add(int32_t position, const std::string& internalName, const std::string& fileName,
                        int32_t writeCode, int32_t firstRow, int32_t lastRow, double value) {
  const GridGeometry& g = owner_.Geometry();
  const Matrix m = owner_.matrix(firstRow, lastRow, 1, g.ncols, lastRow);
  const Matrix zone = (*owner_.Store())[GridStore::kZoneGrid].data;
  // Without a zone grid every cell of the range becomes nodata. Column 0 is not written here.
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = 1; c <= g.ncols; ++c)
      m[r][c] = zone != nullptr && zone[r][c] != g.nodata ? value : g.nodata;
  entries_.push_back({position, m, firstRow, lastRow});
  owner_.RegisterGrid(position, fileName, m, nullptr, 1, internalName, writeCode, firstRow, lastRow);
  return m;
}

Matrix ModuleGrids::Adopt(int32_t position, const std::string& internalName, const std::string& fileName,
                          int32_t writeCode, int32_t firstRow, int32_t lastRow, Matrix data) {
  entries_.push_back({position, data, firstRow, lastRow});
  owner_.RegisterGrid(position, fileName, data, nullptr, 1, internalName, writeCode, firstRow, lastRow);
  return data;
}

int32_t ModuleGrids::PositionOf(Matrix data) const {
  for (const Entry& e : entries_)
    if (e.data == data) return e.position;
  return 0;
}

void ModuleGrids::Release() {
  while (!entries_.empty()) {
    // The entry is copied and popped before the calls, so a second Release, as from the destructor
    // after an explicit one, finds nothing left to free.
    const Entry e = entries_.back();
    entries_.pop_back();
    // The store entry goes before the memory it was registered with.
    owner_.ReleaseGrid(e.position);
    owner_.free_matrix(e.data, e.firstRow, e.lastRow, 1, owner_.Geometry().ncols);
  }
}

std::string LayerFileName(const std::string& name, int32_t layer) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  const std::string tag = "_Layer_" + std::to_string(layer);
  if (dot == std::string::npos || dot < base) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}
