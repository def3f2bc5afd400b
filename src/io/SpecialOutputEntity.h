#pragma once
// One sampled grid of a point-output file: its grid-store name, header
// symbol and the cells (and stack levels) of its points.
#include <cstdint>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/modelobject.h"

// What sampling needs of the owning model object.
struct SpecialOutputFrame {
  Matrix regions = nullptr;  // "MPIRegions"; without it every valid zone cell is instance 0's
  Matrix zones = nullptr;    // zone grid: valid cells
  int32_t instance = 0;
  int32_t firstRow = 1, lastRow = 0;  // row band
  int32_t ncols = 0;
  double nodata = -9999.0;

  // Instance that computes the cell, -1 when none does.
  int32_t Region(int32_t row, int32_t col) const;
};

class SpecialOutputEntity {
 public:
  static constexpr int32_t kCountsDiffer = 1006;
  static constexpr int32_t kLevelsDiffer = 1007;
  static constexpr int32_t kOutsideGrid = 1008;
  static constexpr int32_t kSectionError = 104;
  // What a point shows when it cannot be sampled, whatever the grids' nodata.
  static constexpr double kNoValue = -9999.0;

  // Reads ID, Symbol, Xcoords, Ycoords and Level from the entity text and
  // converts the points into cells of the model grid; throws ModelError.
  SpecialOutputEntity(DiagnosticsLog& log, const std::string& text, const GridStore* store,
                      const GridGeometry& geometry, int32_t substeps);

  // Store position of the grid named id, 0 when no grid bears it.
  int32_t FindGridPosition(const std::string& id) const;

  // Writes the entity's values from position first of row; returns the
  // position after them. Sub-step calls sample flux entities only.
  int32_t Sample(double* row, int32_t first, bool substepCall, int32_t substep, const SpecialOutputFrame& frame) const;

  // The entity's part of header lines 1 and 3.
  void AppendCellTitles(std::string& line) const;
  void AppendCoordinateTitles(std::string& line) const;

  int32_t PointCount() const { return pointCount_; }
  int32_t GridPosition() const { return gridPosition_; }
  bool IsFlux() const { return flux_; }
  const std::string& Id() const { return id_; }
  const std::string& Symbol() const { return symbol_; }
  const std::vector<int32_t>& Columns() const { return columns_; }
  const std::vector<int32_t>& Rows() const { return rows_; }
  const std::vector<int32_t>& Levels() const { return levels_; }

 private:
  DiagnosticsLog* log_;
  int32_t pointCount_ = 0;
  int32_t gridPosition_ = 0;
  std::string id_;
  std::string symbol_;
  std::vector<double> x_, y_;
  std::vector<int32_t> levels_;
  std::vector<int32_t> columns_, rows_;
  const GridStore* store_;
  bool flux_ = false;
};
