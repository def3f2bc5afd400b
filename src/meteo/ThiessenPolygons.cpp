/*
 * Assigns points the value of their nearest valid station, either by a direct search in PointValue
 * or through a table with one station per cell slot. Configure and Attach store pointers and clear
 * listed_, so the next Update rebuilds the table; it must run before CellValue is read for a step.
 * Coordinates, cells and grids therefore have to stay alive while they are in use.
 */
#include "meteo/ThiessenPolygons.h"
#include "core/Parallel.h"

#include "meteo/InterpolationCells.h"

namespace {
constexpr double kFarAway = 1e20;  // squared distance beyond which no station counts
}

void ThiessenPolygons::Configure(const double* xs, const double* ys, int32_t n, double lowest, double missing) {
  xs_ = xs;
  ys_ = ys;
  n_ = n;
  lowest_ = lowest;
  missing_ = missing;
  listed_ = false;
}

double ThiessenPolygons::PointValue(const double* values, double* distances, double x, double y) const {
  double best = kFarAway, value = missing_;
  for (int32_t k = 1; k <= n_; ++k) {
    // The negated test skips NaN as well; the distances entry of a skipped station keeps its old
    // content.
    if (!(values[k] >= lowest_)) continue;
    const double dx = xs_[k] - x, dy = ys_[k] - y;
    const double d2 = dx * dx + dy * dy;
    if (distances != nullptr) distances[k] = d2;
    // on equal distance the later station wins
    if (d2 <= best) {
      best = d2;
      value = values[k];
    }
  }
  return value;
}

// Returns 0 when validStations_ is empty or no station lies within 1e10 length units, the root of
// kFarAway; CellValue turns that into missing_.
int32_t ThiessenPolygons::Nearest(double x, double y) const {
  double best = kFarAway;
  int32_t nearest = 0;
  for (const int32_t k : validStations_) {
    const double dx = xs_[k] - x, dy = ys_[k] - y;
    const double d2 = dx * dx + dy * dy;
    if (d2 <= best) {
      best = d2;
      nearest = k;
    }
  }
  return nearest;
}

void ThiessenPolygons::Attach(const InterpolationCells& cells, Matrix xGrid, Matrix yGrid) {
  cells_ = &cells;
  xGrid_ = xGrid;
  yGrid_ = yGrid;
  nearest_.assign(static_cast<size_t>(cells.Count()), 0);
  listed_ = false;
}

void ThiessenPolygons::Update(const double* values) {
  bool changed = !listed_ || valid_.size() != static_cast<size_t>(n_) + 1;
  if (changed) valid_.assign(static_cast<size_t>(n_) + 1, 0);
  for (int32_t k = 1; k <= n_; ++k) {
    const uint8_t valid = values[k] >= lowest_ ? 1 : 0;
    if (valid_[static_cast<size_t>(k)] != valid) {
      valid_[static_cast<size_t>(k)] = valid;
      changed = true;
    }
  }
  // Without attached cells the flags are updated but listed_ stays false, so the first Update
  // after Attach still builds the table.
  if (!changed || cells_ == nullptr) return;
  ++rebuilds_;
  validStations_.clear();
  for (int32_t k = 1; k <= n_; ++k)
    if (valid_[static_cast<size_t>(k)]) validStations_.push_back(k);
  const InterpolationCells& cells = *cells_;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cells.Count()))
  for (int32_t r = cells.FirstRow(); r <= cells.LastRow(); ++r)
    for (int64_t slot = cells.RowBegin(r); slot < cells.RowEnd(r); ++slot) {
      const int32_t c = cells.Column(slot);
      // Each slot is written by one row's iteration only, and validStations_ is complete before
      // the loop starts.
      nearest_[static_cast<size_t>(slot)] = Nearest(xGrid_[r][c], yGrid_[r][c]);
    }
  listed_ = true;
}
