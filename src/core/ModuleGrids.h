#pragma once
// The grids and stacks a model object makes for itself: allocated over a row
// range, filled by a rule, registered in the grid store under their names
// when other modules may read them, and freed and released together.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "core/StoredSpans.h"
#include "core/memory_handling.h"

class modelobject;

class ModuleGrids {
 public:
  // A grid the list registers in the store.
  struct Entry {
    std::string name;      // internal name in the store
    std::string fileName;  // output file of the write code
    int32_t writeCode = 0;
    int32_t firstRow = 0, lastRow = 0;  // rows registered
  };

  // How the list searches a store position and ends.
  enum Options : uint8_t {
    kFirstFree = 0,
    // each registration searches from the position after the last one, so
    // a module's grids stand in the order it made them
    kInOrder = 1,
    // the destructor releases the store entries too: for an owner the store
    // outlives; otherwise it frees the matrices only
    kReleaseAtEnd = 2,
  };
  // fullText: the module's own text of the FATAL 12 entry of a full store.
  ModuleGrids(modelobject& owner, std::string fullText, uint8_t options = kFirstFree);
  ModuleGrids(const ModuleGrids&) = delete;
  ModuleGrids& operator=(const ModuleGrids&) = delete;
  // Frees what the owner never released.
  ~ModuleGrids() { Release((options_ & kReleaseAtEnd) != 0); }

  void SetFullText(std::string text) { fullText_ = std::move(text); }
  // In order: the next registration searches from the first free position
  // again; a full store is FATAL 12 with this text at once.
  void Restart(std::string fullText);

  // A matrix of rows firstRow..lastRow (columns 0..ncols), zero, freed with the
  // list.
  Matrix NewMatrix(int32_t firstRow, int32_t lastRow);
  // The same with rows firstRow..lastRow, columns firstColumn..ncols set to
  // valueAt(r, c).
  template <class Rule>
  Matrix NewMatrix(int32_t firstRow, int32_t lastRow, Rule&& valueAt, int32_t firstColumn = 1) {
    const Matrix m = NewMatrix(firstRow, lastRow);
    const int32_t ncols = Columns();
    const StoredSpans& spans = StoredSpans::InForce();
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = spans.Holds(r, firstColumn) ? firstColumn : std::max(firstColumn, spans.First(r)),
                   last = spans.Last(r, ncols);
           c <= last; ++c)
        Set(m[r][c], valueAt(r, c));
    return m;
  }
  // Levels 0..lastLevel of rows firstRow..lastRow, zero, freed with the list.
  Matrix3D NewStack(int32_t firstRow, int32_t lastRow, int32_t lastLevel);
  // The same with levels 0..filledLevels-1 of each cell set to valueAt(r, c).
  template <class Rule>
  Matrix3D NewStack(int32_t firstRow, int32_t lastRow, int32_t lastLevel, int32_t filledLevels, Rule&& valueAt) {
    const Matrix3D s = NewStack(firstRow, lastRow, lastLevel);
    const int32_t ncols = Columns();
    const StoredSpans& spans = StoredSpans::InForce();
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = spans.First(r), last = spans.Last(r, ncols); c <= last; ++c) {
        const double v = valueAt(r, c);
        for (int32_t l = 0; l < filledLevels; ++l) Set(s[r][c][l], v);
      }
    return s;
  }
  // A matrix or stack made with the owner's allocator (a grid read from a
  // file), freed with the list.
  void Adopt(Matrix m, int32_t firstRow, int32_t lastRow);
  void Adopt(Matrix3D s, int32_t firstRow, int32_t lastRow);

  // Registers grid (and stack, levelCount levels) under the entry's name at
  // the next free position, which it returns. The matrices stay whose they are.
  int32_t Register(const Entry& entry, Matrix grid, Matrix3D stack = nullptr, int32_t levelCount = 0);
  // A new grid over the entry's rows, registered: zero, or valueAt(r, c) on
  // columns 1..ncols.
  Matrix Make(const Entry& entry) { return Registered(entry, NewMatrix(entry.firstRow, entry.lastRow)); }
  template <class Rule>
  Matrix Make(const Entry& entry, Rule&& valueAt) {
    return Registered(entry, NewMatrix(entry.firstRow, entry.lastRow, valueAt));
  }

  // Position of a grid registered here by name or by matrix; 0 when none.
  int32_t Position(const std::string& name) const;
  int32_t PositionOf(Matrix data) const;

  // Releases the store entries registered here (releaseEntries) and frees
  // every matrix and stack, last made first.
  void Release(bool releaseEntries = true);

  // Fill rules. inside on the cells of the catchment (not nodata in mask; a
  // null mask has none), outside elsewhere.
  struct Catchment {
    Matrix mask;
    double nodata, inside, outside;
    double operator()(int32_t r, int32_t c) const { return mask != nullptr && mask[r][c] != nodata ? inside : outside; }
  };
  // inside on the cells of the owner's zone grid, nodata elsewhere
  Catchment Zones(double inside) const;
  struct Constant {
    double value;
    double operator()(int32_t, int32_t) const { return value; }
  };

 private:
  struct Held {
    Matrix grid = nullptr;
    Matrix3D stack = nullptr;
    int32_t firstRow = 0, lastRow = 0;
  };
  struct Registration {
    int32_t position = 0;
    std::string name;
    Matrix data = nullptr;
  };

  int32_t Columns() const;
  // A new matrix is zero: a zero (not -0) is left unwritten, so pages of
  // cells that stay zero (halo rows, cells outside the catchment) are never
  // touched and cost no memory.
  static void Set(double& cell, double value) {
    if (std::bit_cast<uint64_t>(value) != 0) cell = value;
  }
  Matrix Registered(const Entry& entry, Matrix m) {
    Register(entry, m);
    return m;
  }

  modelobject& owner_;
  std::string fullText_;
  uint8_t options_ = kFirstFree;
  int32_t from_ = 1;
  std::vector<Held> held_;
  std::vector<Registration> registered_;
};
