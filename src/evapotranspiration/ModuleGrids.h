#pragma once
// The grids a sub-model makes and registers in the grid store: allocated
// over a row range, filled with a start value on zone cells and nodata
// elsewhere, freed and released together at the end of the run.
#include <cstdint>
#include <string>
#include <vector>

#include "core/modelobject.h"

class ModuleGrids {
 public:
  struct Entry {
    int32_t position = 0;
    Matrix data = nullptr;
    int32_t firstRow = 0, lastRow = 0;
  };

  explicit ModuleGrids(modelobject& owner) : owner_(owner) {}
  ModuleGrids(const ModuleGrids&) = delete;
  ModuleGrids& operator=(const ModuleGrids&) = delete;
  ~ModuleGrids() { Release(); }

  // The first free store position; a full store is fatal (12) with the
  // entry text given.
  int32_t NextFree(const std::string& fullMessage) const;
  // Makes rows first..last (columns 0..ncols), value on zone cells, nodata
  // elsewhere, and registers it at the position.
  Matrix Add(int32_t position, const std::string& internalName, const std::string& fileName, int32_t writeCode,
             int32_t firstRow, int32_t lastRow, double value);
  // Registers a matrix made by the owner's allocator (rows first..last),
  // which this list then frees.
  Matrix Adopt(int32_t position, const std::string& internalName, const std::string& fileName, int32_t writeCode,
               int32_t firstRow, int32_t lastRow, Matrix data);
  // Add at NextFree(fullMessage).
  Matrix AddAtFree(const std::string& fullMessage, const std::string& internalName, const std::string& fileName,
                   int32_t writeCode, int32_t firstRow, int32_t lastRow, double value) {
    return Add(NextFree(fullMessage), internalName, fileName, writeCode, firstRow, lastRow, value);
  }
  // Position of a grid made here, 0 when it is not one of them.
  int32_t PositionOf(Matrix data) const;
  // Frees every grid and releases its store entry, last made first.
  void Release();

 private:
  modelobject& owner_;
  std::vector<Entry> entries_;
};

// A layer's file name: "_Layer_" and the layer inserted before the last "."
// of the file-name part, appended when there is none.
std::string LayerFileName(const std::string& name, int32_t layer);
