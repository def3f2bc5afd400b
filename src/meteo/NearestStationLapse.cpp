/*
 * Finds for each computed cell the nearest valid station and keeps its 1-based index by slot, with
 * 0 for none. Configure and Attach come before Update, which rebuilds the table only when the set
 * of valid stations changed or either call was repeated. Rebuild first narrows the stations to a
 * few candidates for each tile, then searches these for every cell. Nearest answers the same
 * question for a single point by scanning all stations, without the tiles.
 */
#include "meteo/NearestStationLapse.h"
#include "core/Parallel.h"

#include <algorithm>
#include <cmath>

#include "meteo/InterpolationCells.h"

namespace {
constexpr double kFarAway = 1e20;  // squared distance beyond which no station counts
}

void NearestStationLapse::Configure(const Settings& settings, const double* xs, const double* ys, const double* zs,
                                    int32_t n) {
  settings_ = settings;
  xs_ = xs;
  ys_ = ys;
  zs_ = zs;
  n_ = n;
  listed_ = false;
}

// Returns 0 when no station is valid or all valid ones have a squared distance of at least
// kFarAway.
int32_t NearestStationLapse::Nearest(const double* values, double x, double y) const {
  double best = kFarAway;
  int32_t nearest = 0;
  for (int32_t k = 1; k <= n_; ++k) {
    if (!(values[k] >= settings_.lowest)) continue;
    const double dx = xs_[k] - x, dy = ys_[k] - y;
    const double d2 = dx * dx + dy * dy;
    // on equal distance the first station stays
    if (d2 < best) {
      best = d2;
      nearest = k;
    }
  }
  return nearest;
}

void NearestStationLapse::Attach(const InterpolationCells& cells, int32_t ncols, Matrix xGrid, Matrix yGrid) {
  cells_ = &cells;
  xGrid_ = xGrid;
  yGrid_ = yGrid;
  tiles_.Build(cells, ncols, xGrid, yGrid);
  nearest_.assign(static_cast<size_t>(cells.Count()), 0);
  listed_ = false;
}

void NearestStationLapse::Update(const double* values) {
  bool changed = !listed_ || valid_.size() != static_cast<size_t>(n_) + 1;
  if (changed) valid_.assign(static_cast<size_t>(n_) + 1, 0);
  for (int32_t k = 1; k <= n_; ++k) {
    const uint8_t valid = values[k] >= settings_.lowest ? 1 : 0;
    if (valid_[static_cast<size_t>(k)] != valid) {
      valid_[static_cast<size_t>(k)] = valid;
      changed = true;
    }
  }
  // Before Attach only the validity is recorded; listed_ stays false, so the first Update after
  // Attach still rebuilds.
  if (changed && cells_ != nullptr) Rebuild();
}

void NearestStationLapse::Rebuild() {
  ++rebuilds_;
  validStations_.clear();
  for (int32_t k = 1; k <= n_; ++k)
    if (valid_[static_cast<size_t>(k)]) validStations_.push_back(k);
  const int32_t tileCount = static_cast<int32_t>(tiles_.size());
  const auto nearestToBox = [&](const Tile& t, int32_t k) {
    const double dx = std::max({0.0, t.xmin - xs_[k], xs_[k] - t.xmax});
    const double dy = std::max({0.0, t.ymin - ys_[k], ys_[k] - t.ymax});
    return dx * dx + dy * dy;
  };
  // a station is a candidate of a tile when it is not farther from the tile
  // than some valid station is from every point of it
  std::vector<double> bound(tiles_.size(), kFarAway);
  std::vector<int32_t> count(tiles_.size() + 1, 0);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{tileCount} * static_cast<int64_t>(validStations_.size())))
  for (int32_t i = 0; i < tileCount; ++i) {
    const Tile& t = tiles_[static_cast<size_t>(i)];
    if (t.xmin > t.xmax) continue;
    double b = kFarAway;
    for (const int32_t k : validStations_) {
      const double dx = std::max(std::abs(xs_[k] - t.xmin), std::abs(xs_[k] - t.xmax));
      const double dy = std::max(std::abs(ys_[k] - t.ymin), std::abs(ys_[k] - t.ymax));
      // The smallest farthest-corner distance limits the search. For a box from 0 to 10 on one
      // line and stations at -2, 13 and 30, it is 12 squared = 144; the nearest distances 4 and 9
      // stay below it, while 400 drops out.
      b = std::min(b, dx * dx + dy * dy);
    }
    int32_t found = 0;
    for (const int32_t k : validStations_)
      if (nearestToBox(t, k) <= b) ++found;
    bound[static_cast<size_t>(i)] = b;
    count[static_cast<size_t>(i) + 1] = found;
  }
  // Counts stored one place up become start positions: 2, 0 and 3 candidates give 0, 2, 2, 5, so
  // the second tile's range is empty.
  for (size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
  candidates_.resize(static_cast<size_t>(count.back()));
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{tileCount} * static_cast<int64_t>(validStations_.size())))
  // Repeats the test of the counting pass with the same bound, so each tile fills exactly its own
  // range and threads never share an entry.
  for (int32_t i = 0; i < tileCount; ++i) {
    Tile& t = tiles_[static_cast<size_t>(i)];
    t.begin = count[static_cast<size_t>(i)];
    t.end = count[static_cast<size_t>(i) + 1];
    int32_t j = t.begin;
    if (t.xmin > t.xmax) continue;
    for (const int32_t k : validStations_)
      if (nearestToBox(t, k) <= bound[static_cast<size_t>(i)]) candidates_[static_cast<size_t>(j++)] = k;
  }

  const InterpolationCells& cells = *cells_;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cells.Count()))
  for (int32_t r = cells.FirstRow(); r <= cells.LastRow(); ++r)
    for (int64_t slot = cells.RowBegin(r); slot < cells.RowEnd(r); ++slot) {
      const int32_t c = cells.Column(slot);
      const Tile& t = tiles_.At(r, c);
      const double x = xGrid_[r][c], y = yGrid_[r][c];
      double best = kFarAway;
      int32_t nearest = 0;
      for (int32_t j = t.begin; j < t.end; ++j) {
        const int32_t k = candidates_[static_cast<size_t>(j)];
        const double dx = xs_[k] - x, dy = ys_[k] - y;
        const double d2 = dx * dx + dy * dy;
        // Candidates stand in file order, so the strict comparison keeps the first of equally near
        // stations, as Nearest does.
        if (d2 < best) {
          best = d2;
          nearest = k;
        }
      }
      nearest_[static_cast<size_t>(slot)] = nearest;
    }
  listed_ = true;
}
