// Shadows of the terrain: the length of a wall's shadow and agreement with
// the masks of GRASS r.sunmask on a piece of a real elevation model.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Parallel.h"
#include "evapotranspiration/TerrainShadow.h"

namespace terrain_shadow_test {

namespace {

constexpr double kPi = 3.141592653;
constexpr double kNodata = -9999.0;

struct Grid {
  int32_t nrows = 0, ncols = 0;
  double cellSize = 0.0;
  std::vector<double> cells;
  std::vector<double*> rows;
  Grid(int32_t r, int32_t c, double size, double value)
      : nrows(r), ncols(c), cellSize(size), cells(static_cast<size_t>((r + 1) * (c + 2)), value),
        rows(static_cast<size_t>(r) + 2) {
    for (int32_t i = 1; i <= r; ++i) rows[static_cast<size_t>(i)] = cells.data() + i * (c + 2);
  }
  double* operator[](int32_t r) { return rows[static_cast<size_t>(r)]; }
  Matrix data() { return rows.data(); }
};

// An ASCII grid; its header may or may not hold a nodata line.
Grid ReadAscii(const std::string& path) {
  std::ifstream in(path);
  std::string key;
  double ncols = 0, nrows = 0, size = 0, value = 0;
  while (in >> key && std::isalpha(static_cast<unsigned char>(key[0]))) {
    in >> value;
    if (key == "ncols") ncols = value;
    if (key == "nrows") nrows = value;
    if (key == "cellsize") size = value;
  }
  Grid g(static_cast<int32_t>(nrows), static_cast<int32_t>(ncols), size, 0.0);
  g[1][1] = std::stod(key);
  bool first = true;
  for (int32_t r = 1; r <= g.nrows; ++r)
    for (int32_t c = 1; c <= g.ncols; ++c) {
      if (!first) in >> g[r][c];
      first = false;
    }
  return g;
}

Grid Trace(Grid& dem, Grid& zone, double azimuthDegrees, double elevationDegrees) {
  Grid shadow(dem.nrows, dem.ncols, dem.cellSize, 0.0);
  TerrainGrid t{dem.data(), zone.data(), kNodata, dem.nrows, dem.ncols, dem.cellSize};
  TerrainShadow::Trace(t, azimuthDegrees * kPi / 180.0, elevationDegrees * kPi / 180.0, shadow.data());
  return shadow;
}

}  // namespace

// A wall of height h on flat ground casts a shadow h / tan(elevation) long,
// whichever side the sun stands on.
TEST(TerrainShadow, WallShadowLengthFollowsTheSunElevation) {
  struct Case {
    double azimuth, elevation, height;
  };
  const Case cases[] = {{90, 10, 200}, {90, 30, 600}, {270, 20, 300}, {180, 15, 250}, {0, 25, 500}, {270, 5, 80}};
  for (const Case& k : cases) {
    const int32_t n = 61, mid = 31;
    Grid dem(n, n, 100.0, 0.0), zone(n, n, 100.0, 1.0);
    const bool eastWest = k.azimuth == 90 || k.azimuth == 270;
    for (int32_t i = 1; i <= n; ++i) (eastWest ? dem[i][mid] : dem[mid][i]) = k.height;
    Grid shadow = Trace(dem, zone, k.azimuth, k.elevation);
    // the shadow falls away from the sun: west of the wall for an eastern sun, north for a southern
    const int32_t step = k.azimuth == 90 ? -1 : k.azimuth == 270 ? 1 : k.azimuth == 180 ? -1 : 1;
    int32_t length = 0;
    for (int32_t d = 1; d < 30; ++d) {
      const double s = eastWest ? shadow[mid][mid + step * d] : shadow[mid + step * d][mid];
      if (s != 1.0) break;
      ++length;
    }
    const double expected = k.height / std::tan(k.elevation * kPi / 180.0) / 100.0;
    EXPECT_NEAR(length, expected, 1.0) << "azimuth " << k.azimuth << ", elevation " << k.elevation;
    // nothing on the sunny side
    for (int32_t d = 1; d < 30; ++d)
      EXPECT_EQ(eastWest ? shadow[mid][mid - step * d] : shadow[mid - step * d][mid], 0.0) << k.azimuth;
  }
}

// Cells without a zone value are passed over: they neither take a shadow
// nor lift the line of sight.
TEST(TerrainShadow, CellsOutsideTheZonesArePassedOver) {
  Grid dem(5, 20, 100.0, 0.0), zone(5, 20, 100.0, 1.0);
  for (int32_t r = 1; r <= 5; ++r) {
    dem[r][15] = 500.0;   // wall
    dem[r][12] = 1000.0;  // a higher wall outside the catchment
    zone[r][12] = kNodata;
  }
  Grid shadow = Trace(dem, zone, 90.0, 45.0);  // sun due east, 5 cells of shadow
  for (int32_t c = 14; c >= 10; --c) EXPECT_EQ(shadow[3][c], c == 12 ? 0.0 : 1.0) << c;
  EXPECT_EQ(shadow[3][9], 0.0);
}

// GRASS r.sunmask on 64 x 64 cells of a real elevation model (500 m cells,
// 925 m of relief) at seven sun positions: the masks agree on at least 97 %
// of all cells, on 94 % at each position (the digital rays pass up to half a
// cell beside the exact line of sight, which counts at grazing sun), and
// the differences lie along the shadow borders of the reference: at most 10
// of the 4096 cells per position (single cells of grazing shadow, seen only
// below 9 degrees of elevation) are further than two cells from one.
// References: tools/make_sunmask_references.sh dem.asc 272 184 64 tests/evapotranspiration/data
TEST(TerrainShadow, AgreesWithGrassSunmaskOnARealElevationModel) {
  const std::string data = std::string(KAVRO_SOURCE_DIR) + "/tests/evapotranspiration/data/";
  Grid dem = ReadAscii(data + "dem_crop.asc");
  Grid zone(dem.nrows, dem.ncols, dem.cellSize, 1.0);
  const std::pair<int, int> positions[] = {{90, 10}, {135, 15}, {160, 5}, {200, 8}, {270, 12}, {315, 20}, {20, 6}};
  int32_t allDiffer = 0, allCells = 0;
  for (const auto& [azimuth, elevation] : positions) {
    Grid reference = ReadAscii(data + "sunmask_" + std::to_string(azimuth) + "_" + std::to_string(elevation) + ".asc");
    Grid shadow = Trace(dem, zone, azimuth, elevation);
    int32_t differ = 0, shaded = 0, away = 0;
    for (int32_t r = 1; r <= dem.nrows; ++r)
      for (int32_t c = 1; c <= dem.ncols; ++c) {
        shaded += shadow[r][c] == 1.0;
        if (shadow[r][c] == reference[r][c]) continue;
        ++differ;
        bool nearBorder = false;
        for (int32_t i = std::max(1, r - 2); i <= std::min(dem.nrows, r + 2); ++i)
          for (int32_t j = std::max(1, c - 2); j <= std::min(dem.ncols, c + 2); ++j)
            if (reference[i][j] != reference[r][c]) nearBorder = true;
        away += nearBorder ? 0 : 1;
      }
    const double agreement = 1.0 - static_cast<double>(differ) / (dem.nrows * dem.ncols);
    EXPECT_GE(agreement, 0.94) << "azimuth " << azimuth << ", elevation " << elevation;
    EXPECT_LE(away, 10) << "azimuth " << azimuth << ", elevation " << elevation;
    allDiffer += differ;
    allCells += dem.nrows * dem.ncols;
    EXPECT_GT(shaded, 0) << azimuth;
    std::printf("sun %3d/%2d: %4d shaded cells, %3d differ from r.sunmask (%.2f %% agree), %d away from its borders\n",
                azimuth, elevation, shaded, differ, 100.0 * agreement, away);
  }
  EXPECT_GE(1.0 - static_cast<double>(allDiffer) / allCells, 0.97);
}

// The parallel trace settles every cell by the last ray of the serial order:
// the same mask as the serial trace, at any thread count.
TEST(TerrainShadow, ParallelTraceEqualsTheSerialOrder) {
  const ScopedParallelThreshold forkSmallGrids(1);
  const int32_t n = 50;
  Grid dem(n, n + 7, 50.0, 0.0), zone(n, n + 7, 50.0, 1.0);
  for (int32_t r = 1; r <= n; ++r)
    for (int32_t c = 1; c <= n + 7; ++c) {
      dem[r][c] = 300.0 * std::sin(r * 0.09) * std::cos(c * 0.05) + 40.0 * std::sin(r * c * 0.01);
      if ((r * 31 + c * 17) % 97 == 0) zone[r][c] = kNodata;
    }
  for (double azimuth : {10.0, 44.0, 90.0, 133.0, 181.0, 226.0, 269.0, 300.0, 359.0})
    for (int threads : {1, 3, 8}) {
      omp_set_num_threads(threads);
      Grid serial(n, n + 7, 50.0, 0.0), parallel(n, n + 7, 50.0, 0.0);
      TerrainGrid t{dem.data(), zone.data(), kNodata, n, n + 7, 50.0};
      std::vector<uint32_t> scratch;
      TerrainShadow::Trace(t, azimuth * kPi / 180.0, 0.12, serial.data());
      TerrainShadow::Trace(t, azimuth * kPi / 180.0, 0.12, parallel.data(), &scratch);
      EXPECT_EQ(serial.cells, parallel.cells) << "azimuth " << azimuth << ", " << threads << " threads";
    }
  omp_set_num_threads(omp_get_num_procs());
}

}  // namespace terrain_shadow_test
