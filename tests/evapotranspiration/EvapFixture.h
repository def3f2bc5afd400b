#pragma once
// The sub-model rig with what the radiation and evapotranspiration models
// look up besides the zone grid and the elevation model: "MPIRegions",
// "RelCellArea", the location, a statistics table; grids are added by name.
#include <string>
#include <vector>

#include "core/GridStore.h"
#include "io/StatisticsTable.h"
#include "support/SubmodelRig.h"

namespace kavro_test {

struct EvapFixture : SubmodelRig {
  int32_t nrows, ncols;
  StatisticsTable statistics;
  Matrix zone, elevation;

  EvapFixture(int32_t rows, int32_t cols, double cellSize = 100.0)
      : SubmodelRig(rows, cols, cellSize), nrows(rows), ncols(cols), zone(Zones()), elevation(Elevation()) {
    Input("MPIRegions", 0.0);
    Input("RelCellArea", 1.0);
    SubmodelSettings& s = Settings();
    s.latitude = 50.0;
    s.longitude = 13.0;
    s.referenceMeridian = 15.0;
    s.logInterval = 0;
    s.statisticsTable = &statistics;
  }
  // A grid of one value (nodata outside the zones) registered under its name.
  Matrix Add(const std::string& name, double value) { return Input(name, value); }
  // The registered grid of that name, null when there is none.
  Matrix Grid(const std::string& name) {
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (Store()[p].internalName == name) return Store()[p].data;
    return nullptr;
  }
  std::string Path(const std::string& name) const { return Dir() / name; }
  // Zone codes from code(row, column), ranked again.
  template <class Code>
  void Zoning(Code&& code) {
    std::vector<std::vector<double>> rows(static_cast<size_t>(nrows), std::vector<double>(static_cast<size_t>(ncols)));
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c) rows[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] = code(r, c);
    SetZones(rows);
  }
};

}  // namespace kavro_test
