#include "evapotranspiration/TerrainShadow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "core/Parallel.h"
#include "core/StoredSpans.h"

namespace {

constexpr double kPi = 3.141592653;
constexpr double kMajorColumns = 0.707106781;

struct RayWalk {
  bool columnsMajor;
  int32_t rowStep, colStep;  // away from the sun
  int32_t k, m;              // minor-axis increment and major-axis count
  double drop;               // height lost per major step
};

// Walks one ray from its start cell and hands every cell it decides to
// mark(row, column, shaded).
template <class Mark>
void Walk(const TerrainGrid& g, const RayWalk& w, int32_t row, int32_t col, Mark&& mark) {
  double h = g.elevation[row][col];
  int32_t err = -(w.m / 2);
  const auto outside = [&](int32_t r, int32_t c) { return r < 1 || r > g.lastRow || c < 1 || c > g.ncols; };
  while (true) {
    h -= w.drop;
    if (w.columnsMajor)
      col += w.colStep;
    else
      row += w.rowStep;
    // a major step off the grid ends the ray as well as a minor one
    if (outside(row, col)) return;
    err += w.k;
    if (err >= 0) {
      if (w.columnsMajor)
        row += w.rowStep;
      else
        col += w.colStep;
      err -= w.m;
      if (outside(row, col)) return;
    }
    if (g.zone[row][col] == g.nodata) continue;
    const double z = g.elevation[row][col];
    if (h > z) {
      mark(row, col, true);
    } else {
      mark(row, col, false);
      h = z;
    }
  }
}

}  // namespace

namespace {

// The walk of the rays of one sun position and the start of ray i (0-based,
// in the serial order: the rows away from the start edge row first, from the
// edge column; then every column of the start edge row).
struct RaySet {
  RayWalk walk{};
  int32_t sx = 1, sy = 1, edgeCol = 1, edgeRow = 1, columnRays = 0, rays = 0;

  RaySet(const TerrainGrid& g, double azimuth, double elevation) {
    sx = azimuth <= kPi ? 1 : -1;
    sy = azimuth <= kPi / 2.0 || azimuth > 3.0 * kPi / 2.0 ? 1 : -1;
    walk.colStep = -sx;
    walk.rowStep = sy;
    const double sinA = std::sin(azimuth), cosA = std::cos(azimuth);
    walk.columnsMajor = std::fabs(cosA) <= kMajorColumns;
    if (walk.columnsMajor) {
      walk.k = static_cast<int32_t>(std::fabs(g.ncols * cosA / sinA));
      walk.m = g.ncols;
      walk.drop = std::tan(elevation) * std::fabs(g.cellSize / sinA);
    } else {
      walk.k = static_cast<int32_t>(std::fabs(g.lastRow * sinA / cosA));
      walk.m = g.lastRow;
      walk.drop = std::tan(elevation) * std::fabs(g.cellSize / cosA);
    }
    edgeCol = sx == 1 ? g.ncols : 1;
    edgeRow = sy == 1 ? 1 : g.lastRow;
    columnRays = g.lastRow - 1;
    rays = columnRays + g.ncols;
  }
  void Start(const TerrainGrid& g, int32_t i, int32_t& row, int32_t& col) const {
    if (i < columnRays) {
      row = sy == 1 ? g.lastRow - i : 1 + i;
      col = edgeCol;
    } else {
      row = edgeRow;
      col = sx == 1 ? 1 + (i - columnRays) : g.ncols - (i - columnRays);
    }
  }
};

}  // namespace

void TerrainShadow::TraceRays(const TerrainGrid& g, double azimuth, double elevation, std::vector<uint32_t>& slots) {
  const size_t stride = static_cast<size_t>(g.ncols) + 1;
  slots.assign(static_cast<size_t>(std::max(g.lastRow, 0) + 1) * stride, 0u);
  if (g.lastRow < 1 || g.ncols < 1) return;
  const RaySet set(g, azimuth, elevation);
  uint32_t* const cells = slots.data();
  // (ray number + 1) * 2 + shaded: the largest is the last ray of the serial order
  const int threads = ParallelThreads(static_cast<int64_t>(g.lastRow) * g.ncols);
  // Neighbouring rays mark neighbouring cells, sixteen of them a cache line:
  // blocks of rays taken one after the other lie a share of the grid apart,
  // so that threads working at the same time do not write the same lines.
  constexpr int32_t kBlockRays = 16;
  const int32_t blocks = (set.rays + kBlockRays - 1) / kBlockRays;
  int32_t apart = std::max(1, blocks / std::max(threads, 1));
  while (std::gcd(apart, blocks) != 1) ++apart;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int32_t j = 0; j < blocks; ++j) {
    const int32_t block = static_cast<int32_t>(static_cast<int64_t>(j) * apart % blocks);
    for (int32_t i = block * kBlockRays, end = std::min(set.rays, i + kBlockRays); i < end; ++i) {
      int32_t row, col;
      set.Start(g, i, row, col);
      const uint32_t tag = (static_cast<uint32_t>(i) + 1u) * 2u;
      Walk(g, set.walk, row, col, [&](int32_t r, int32_t c, bool shaded) {
        std::atomic_ref<uint32_t> slot(cells[static_cast<size_t>(r) * stride + static_cast<size_t>(c)]);
        const uint32_t value = tag + (shaded ? 1u : 0u);
        uint32_t seen = slot.load(std::memory_order_relaxed);
        while (seen < value && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
        }
      });
    }
  }
}

void TerrainShadow::Trace(const TerrainGrid& g, double azimuth, double elevation, Matrix shadow,
                          std::vector<uint32_t>* scratch) {
  if (g.lastRow < 1 || g.ncols < 1) return;
  const int64_t cells = static_cast<int64_t>(g.lastRow) * g.ncols;
  if (scratch == nullptr || !WorthParallel(cells)) {
    const RaySet set(g, azimuth, elevation);
    for (int32_t i = 0; i < set.rays; ++i) {
      int32_t row, col;
      set.Start(g, i, row, col);
      Walk(g, set.walk, row, col, [&](int32_t r, int32_t c, bool shaded) { shadow[r][c] = shaded ? 1.0 : 0.0; });
    }
    return;
  }
  TraceRays(g, azimuth, elevation, *scratch);
  const size_t stride = static_cast<size_t>(g.ncols) + 1;
  const uint32_t* const slots = scratch->data();
  const int threads = ParallelThreads(cells);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int32_t r = 1; r <= g.lastRow; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, g.ncols); c <= cHeld; ++c) {
      const uint32_t v = slots[static_cast<size_t>(r) * stride + static_cast<size_t>(c)];
      if (v != 0u) shadow[r][c] = Shaded(v) ? 1.0 : 0.0;
    }
}
