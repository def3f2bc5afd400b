/*
 * Turns one aquifer layer's water balance into per-cell coefficients and relaxes its heads in
 * place, one sweep per call. The caller sizes the band with Resize, fills the cells to be solved
 * with MakeSweepCell's results, then calls Sweep; cells left as Resize made them stay unsolved.
 * Sweep picks the relaxation once and runs the two row parities one after the other. Each row
 * leaves its error and factor sums in its own slot, so threads share no accumulator, and Sweep
 * merges the slots serially at the end.
 */
#include "groundwater/HeadSweep.h"

#include <algorithm>
#include <cmath>

namespace groundwater {

// With area 100, storage 0.2, dt 10, alpha 1 and four conductances of 0.5, the divisor is 2 + 2 =
// 4: each neighbour weighs 0.125 and the old head 0.5. The weights sum to 1, so without a source a
// level head stays level.
SweepCell MakeSweepCell(const StencilInput& in, double errorWeight) {
  double sumC = 0.0, oldFlux = 0.0;
  for (int32_t n = 0; n < 4; ++n) {
    sumC += in.conductance[n];
    oldFlux += in.conductance[n] * in.neighbourOld[n];
  }
  const double storageTerm = in.area * in.storage / in.dt;
  const double inverse = 1.0 / (storageTerm + in.alpha * sumC);
  SweepCell k;
  k.north = in.alpha * in.conductance[kNorth] * inverse;
  k.east = in.alpha * in.conductance[kEast] * inverse;
  k.south = in.alpha * in.conductance[kSouth] * inverse;
  k.west = in.alpha * in.conductance[kWest] * inverse;
  k.constant = ((1.0 - in.alpha) * (oldFlux - in.headOld * sumC) + storageTerm * in.headOld + in.area * in.source) *
               inverse;
  k.errorWeight = errorWeight;
  return k;
}

void HeadSweep::Resize(int32_t firstRow, int32_t lastRow, int32_t ncols) {
  firstRow_ = firstRow;
  lastRow_ = lastRow;
  ncols_ = ncols;
  const size_t rows = lastRow >= firstRow ? static_cast<size_t>(lastRow - firstRow + 1) : 0;
  // Columns count from 1, so slot 0 of each row stays unused. Default cells carry errorWeight 0,
  // which makes SweepRow pass over them.
  cells_.assign(rows * static_cast<size_t>(ncols + 1), SweepCell{});
  rowError_.assign(rows, 0.0);
  rowFactorSum_.assign(rows, 0.0);
  rowFactorCount_.assign(rows, 0.0);
}

template <HeadSweep::Relaxation kMode>
void HeadSweep::SweepRow(int32_t r, Matrix head, Matrix headStart, const RowExtent& extent, int32_t nrows,
                         double omega) {
  double* h = head[r];
  // a neighbour outside the grid is the cell itself (its coefficient is 0)
  const double* hn = r > 1 ? head[r - 1] : h;
  const double* hs = r < nrows ? head[r + 1] : h;
  double* start = kMode == Relaxation::kAdaptive ? headStart[r] : nullptr;
  const SweepCell* k = Row(r);
  double error = 0.0, sum = 0.0, count = 0.0;
  const auto update = [&](int32_t c, double east, double west) {
    const SweepCell& cell = k[c];
    if (cell.errorWeight == 0.0) return;
    const double g = h[c];
    const double u = PointValue(cell, hn[c], east, hs[c], west);
    const double d = u - g;
    error = std::max(error, std::abs(d) * cell.errorWeight);
    if constexpr (kMode == Relaxation::kPlain) {
      h[c] = u;
    } else if constexpr (kMode == Relaxation::kFixed) {
      h[c] = g + omega * d;
    } else {
      double f = 1.0;
      // The factor compares this change with the cell's last step: a last step of +0.4 gives 1.5
      // for a change of +0.2 and 0.5 for -0.2. A reversal at least as large as the last step falls
      // back to 1, as does a cell that did not move, where the division would be by 0.
      if (const double iterate = start[c]; g != iterate) {
        const double v = 1.0 + d / (g - iterate);
        if (v > 0.0) f = std::min(v, 2.0);
      }
      h[c] = g + f * d;
      // Keeps the head from before this update, so that the next sweep can measure this step as
      // h[c] minus start[c].
      start[c] = g;
      sum += f;
      count += 1.0;
    }
  };
  const int32_t first = std::max(extent.first, 1), last = std::min(extent.last, ncols_);
  const int32_t inner = std::min(last, ncols_ - 1);
  int32_t c = first;
  // the first column's west neighbour lies outside the grid, as the last's east
  if (c == 1 && c <= inner) update(c++, h[2], h[1]);
  for (; c <= inner; ++c) update(c, h[c + 1], h[c - 1]);
  if (last == ncols_ && first <= last) update(last, h[last], last > 1 ? h[last - 1] : h[last]);
  const size_t i = static_cast<size_t>(r - firstRow_);
  rowError_[i] = error;
  rowFactorSum_[i] = sum;
  rowFactorCount_[i] = count;
}

template <HeadSweep::Relaxation kMode>
void HeadSweep::SweepParity(int32_t parity, Matrix head, Matrix headStart, const RowExtent* extents, int32_t nrows,
                            double omega, int threads) {
  // First row of the band with this parity: from row 3, parity 0 starts at row 4.
  const int32_t r0 = (firstRow_ % 2 == parity) ? firstRow_ : firstRow_ + 1;
  const int32_t count = lastRow_ >= r0 ? (lastRow_ - r0) / 2 + 1 : 0;
#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = r0 + 2 * i;
    SweepRow<kMode>(r, head, headStart, extents[r], nrows, omega);
  }
}

HeadSweep::Result HeadSweep::Sweep(Matrix head, Matrix headStart, const RowExtent* extents, int32_t nrows,
                                   double omega, Relaxation mode, int threads) {
  for (int32_t parity : {0, 1}) {
    switch (mode) {
      case Relaxation::kPlain:
        SweepParity<Relaxation::kPlain>(parity, head, headStart, extents, nrows, omega, threads);
        break;
      case Relaxation::kFixed:
        SweepParity<Relaxation::kFixed>(parity, head, headStart, extents, nrows, omega, threads);
        break;
      case Relaxation::kAdaptive:
        SweepParity<Relaxation::kAdaptive>(parity, head, headStart, extents, nrows, omega, threads);
        break;
    }
  }
  Result result;
  for (size_t i = 0; i < rowError_.size(); ++i) {
    result.error = std::max(result.error, rowError_[i]);
    result.factorSum += rowFactorSum_[i];
    result.factorCount += rowFactorCount_[i];
  }
  return result;
}

}  // namespace groundwater
