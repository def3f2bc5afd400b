// Geometry of the surface routing: slope, aspect and kind of a cell, the plan
// curvature of the elevation model and the filling of its holes.
#include <algorithm>

#include "core/StoredSpans.h"
#include "surface/surfaceroutingclass.h"

surface::SlopeAspect surfaceroutingclass::SlopeAndAspect(int32_t r, int32_t c) const {
  const bool heads = flowPathMethod_ >= 3 && flowPathMethod_ <= 5;
  const surface::Neighbourhood n = surface::MakeNeighbourhood(
      r, c, geometry_.nrows, geometry_.ncols, IsRiver(r, c), [&](int32_t rr, int32_t cc) { return elevation_[rr][cc]; },
      [&](int32_t rr, int32_t cc) { return heads ? head_[rr][cc] : 0.0; },
      [&](int32_t k) { return Counts(r + surface::kRowOffset[k], c + surface::kColumnOffset[k]); });
  return surface::SlopeAndAspectOf(n, geometry_.cellSize);
}

void surfaceroutingclass::ComputePlanCurvature() {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata, d = geometry_.cellSize;
  // a cell's curvature takes the elevations around it and a hole the
  // curvatures around it: made over the rectangle, the held cells kept
  const WorkRectangle whole(*this, planCurvature_, firstRow_, lastRow_, ncols, nrows);
  const Matrix curvature = whole.Grid();
  const StoredSpans& regionLayout = StoredSpans::Of(mpiRegions_);
  if (firstRow_ == 1)
    for (int32_t c = 1; c <= ncols; ++c) curvature[1][c] = nodata;
  if (lastRow_ == nrows)
    for (int32_t c = 1; c <= ncols; ++c) curvature[nrows][c] = nodata;
  for (int32_t r = std::max(firstRow_, 2); r <= std::min(lastRow_, nrows - 1); ++r) {
    curvature[r][1] = nodata;
    curvature[r][ncols] = nodata;
    for (int32_t c = 2; c <= ncols - 1; ++c) {
      double w[3][3];
      bool valid = true;
      for (int32_t i = 0; i < 3 && valid; ++i)
        for (int32_t j = 0; j < 3; ++j) {
          w[i][j] = elevation_[r - 1 + i][c - 1 + j];
          if (w[i][j] == nodata) {
            valid = false;
            break;
          }
        }
      curvature[r][c] = valid ? surface::PlanCurvatureOf(w, d) : nodata;
    }
  }
  // holes in visiting order: a cell filled earlier counts for the later ones
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      if (elevation_[r][c] == nodata || curvature[r][c] != nodata) continue;
      if (mpiRegions_ && regionLayout.ValueOr(mpiRegions_, r, c, nodata) != instance_) continue;
      double mean = 0.0;
      FillHole(r, c, curvature, mean);
    }
  whole.KeepHeld();
}

double surfaceroutingclass::FillHole(int32_t r, int32_t c, Matrix m, double& mean) const {
  static constexpr int32_t kOrder[8] = {2, 3, 4, 5, 6, 7, 8, 1};
  double sum = 0.0, count = 0.0;
  for (int32_t k : kOrder) {
    const int32_t rr = r + surface::kRowOffset[k], cc = c + surface::kColumnOffset[k];
    if (!InGrid(rr, cc) || m[rr] == nullptr) continue;
    const double v = m[rr][cc];
    if (v == geometry_.nodata) continue;
    sum += v;
    count += 1.0;
  }
  mean = count > 0.0 ? sum / count : 0.0;
  if (count > 0.0) m[r][c] = mean;
  return count;
}
