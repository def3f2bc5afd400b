#pragma once
// Method 12: the value of the nearest valid station (the first on equal
// distance), moved to the cell's elevation with a lapse rate, optionally with
// a second lapse rate above an inversion height.
//
// The nearest valid station of every computed cell is kept and searched
// again only when the set of valid stations changes. The search goes by
// tiles of cells: a station can be the nearest to a cell of a tile only when
// it is no farther from the tile than some valid station is from the tile's
// farthest corner, which leaves a few candidates per tile.
#include <cstdint>
#include <vector>

#include "meteo/CellTiles.h"

#include "core/memory_handling.h"

class InterpolationCells;

class NearestStationLapse {
 public:
  struct Settings {
    double lapseRate = 0.0;            // g
    double inversionHeight = -9999.0;  // H, -9999: one lapse rate
    double upperLapseRate = -9999.0;   // gu
    bool precipitationType = false;    // a value of 0 stays 0
    double lowest = 0.0;               // -N: the smallest valid value
    double missing = -1.0;             // -N - 1
  };

  // The value v of a station at elevation zs moved to elevation z.
  static double Transfer(const Settings& s, double v, double zs, double z) {
    if (s.precipitationType && v == 0.0) return 0.0;
    const double g = s.lapseRate, gu = s.upperLapseRate, h = s.inversionHeight;
    if (!(h > -9998.0)) return v + (z - zs) * g;
    if (zs <= h) return z <= h ? v + (z - zs) * g : v + (h - zs) * g + (z - h) * gu;
    return z > h ? v + (z - zs) * gu : v + (h - zs) * gu + (z - h) * g;
  }

  // xs, ys, zs: station coordinates and elevations, 1-based, n stations; the
  // arrays must outlive the object.
  void Configure(const Settings& settings, const double* xs, const double* ys, const double* zs, int32_t n);
  const Settings& Configuration() const { return settings_; }

  // The nearest station with a valid value to (x, y), 0 when there is none.
  int32_t Nearest(const double* values, double x, double y) const;
  // The value at (x, y, z) with the given settings, -N - 1 without a valid station.
  double PointValue(const Settings& s, const double* values, double x, double y, double z) const {
    const int32_t k = Nearest(values, x, y);
    return k > 0 ? Transfer(s, values[k], zs_[k], z) : s.missing;
  }

  // xGrid, yGrid: the cells' coordinates in the frame of the stations.
  void Attach(const InterpolationCells& cells, int32_t ncols, Matrix xGrid, Matrix yGrid);
  // Takes the station values of a step; outside a parallel region.
  void Update(const double* values);
  double CellValue(int64_t slot, const double* values, double z) const {
    const int32_t k = nearest_[static_cast<size_t>(slot)];
    return k > 0 ? Transfer(settings_, values[k], zs_[k], z) : settings_.missing;
  }
  int32_t NearestStation(int64_t slot) const { return nearest_[static_cast<size_t>(slot)]; }
  int64_t Rebuilds() const { return rebuilds_; }

 private:
  using Tile = CellTiles::Tile;
  void Rebuild();

  Settings settings_;
  const double* xs_ = nullptr;
  const double* ys_ = nullptr;
  const double* zs_ = nullptr;
  int32_t n_ = 0;
  const InterpolationCells* cells_ = nullptr;
  Matrix xGrid_ = nullptr, yGrid_ = nullptr;
  CellTiles tiles_;
  std::vector<uint8_t> valid_;
  std::vector<int32_t> validStations_;
  std::vector<int32_t> candidates_;  // tile by tile, in station order
  std::vector<int32_t> nearest_;     // per slot, 0 without a valid station
  bool listed_ = false;
  int64_t rebuilds_ = 0;
};
