// Groundwater seen from outside the soil model: a table set by an external
// model, and the water that irrigation may pump from below the table.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Parallel.h"
#include "core/StoredSpans.h"
#include "setup/IrrigationTable.h"
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(double externalStepMinutes) {
  (void)externalStepMinutes;
  if (flowControl_ == 0) return;
  externalTable_ = true;
  columnsFolded_ = false;  // the columns change after the sub-steps summed them
  SoilGrids& g = grids_;
  const int32_t n = layers_, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const int64_t cells = static_cast<int64_t>(lastRow_ - firstRow_ + 1) * ncols;
  // a response unit's member takes its master's column after the move, as after every sub-step
  const Matrix masters = hruMode_ != 0 ? g.masterHydrologicResponseUnits : nullptr;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cells))
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t col = StoredSpans::FirstHeld(r), colHeld = StoredSpans::LastHeld(r, ncols); col <= colHeld; ++col) {
      if (!(g.zone[r][col] > nodata)) {
        g.balance[r][col] = g.baseflow[r][col] = g.groundwaterDistance[r][col] = nodata;
        continue;
      }
      double c = g.gwTableExtern[r][col];
      if (!(c > nodata) || (masters && masters[r][col] == nodata)) {
        g.balance[r][col] = 0.0;
        continue;
      }
      const auto type = static_cast<int32_t>(g.soilTypes[r][col]);
      const double* ts = profiles_.ThetaSat(type);
      const double* tfc = profiles_.FieldCapacity(type);
      const double* d = profiles_.Thickness(type);
      const double* z = g.geodeticHeads[r][col];
      double* theta = g.theta[r][col];
      const double t = g.groundwaterDistance[r][col] + z[0];
      auto f = static_cast<int32_t>(g.groundwaterLevel[r][col]);
      // a column without a table in it has the table at its base
      if (f < 1 || f > n) f = n;
      double before = 0.0;
      for (int32_t k = 1; k <= n; ++k) before += theta[k] * d[k];
      if (c < t) {
        int32_t L = f;
        while (L < n && z[L] > c) ++L;
        if (z[L] > c) {
          c = z[L];
          g.gwTableExtern[r][col] = c;
        }
        if (L == f) {
          theta[f] -= (ts[f] - tfc[f]) * (t - c) / d[f];
        } else {
          theta[f] -= (ts[f] - tfc[f]) * (t - z[f]) / d[f];
          for (int32_t k = f + 1; k <= L - 1; ++k) theta[k] -= ts[k] - tfc[k];
          theta[L] -= (ts[L] - tfc[L]) * (z[L - 1] - c) / d[L];
        }
        g.groundwaterLevel[r][col] = L;
      } else {
        const double rise = c - t;
        const int32_t i = f;
        if (i > 1 && c > z[i - 1]) {
          int32_t o = i - 1;
          while (o > 1 && z[o - 1] < c) --o;
          theta[i] = ts[i];
          for (int32_t k = i - 1; k >= o + 1; --k) theta[k] = ts[k];
          theta[o] = std::min(ts[o], theta[o] + (c - z[o]) * (ts[o] - theta[o]) / d[o]);
          g.groundwaterLevel[r][col] = o;
        } else {
          theta[i] = std::min(ts[i], theta[i] + rise * (ts[i] - theta[i]) / d[i]);
        }
      }
      // the balance is the water the move put into (or took from) the column
      double after = 0.0;
      for (int32_t k = 1; k <= n; ++k) after += theta[k] * d[k];
      g.balance[r][col] = 1000.0 * (after - before);
      g.baseflow[r][col] = 0.0;
      g.groundwaterDistance[r][col] = c - z[0];
    }
  if (masters) CopyHruMasterState();
  // the table is the other model's: what it moved came from outside the catchment or left it
  const double nodataValue = nodata;
  double moved[2];
  SumOpenCells(
      2,
      [&](int32_t r, int32_t c, double w, double* v) {
        const double b = g.balance[r][c];
        if (b > nodataValue) v[b > 0.0 ? 0 : 1] += w * std::fabs(b);
      },
      moved);
  water_.tableIn += moved[0];
  water_.tableOut += moved[1];
}

void unsatzonmodellklasse::TakePumpedWater() {
  SoilGrids& g = grids_;
  if (flowControl_ == 0 || irrigation_ == nullptr || g.irrigationAmounts == nullptr || g.irrigationCodes == nullptr)
    return;
  // no pass over the cells where no irrigation type takes its water from the ground
  bool fromGround = false;
  for (size_t i = 1; i < irrigation_->entries.size(); ++i) fromGround = fromGround || irrigation_->entries[i].origin == 1;
  if (!fromGround) return;
  const int32_t n = layers_;
  const double nodata = geometry_.nodata;
  double pumped = 0.0;
  columnsFolded_ = false;  // the columns change after the sub-steps summed them
  // each cell changes only its own column; the cells that pump none are passed by before their weight is read
  SumCellValues(
      SolverDomain(), 1,
      [&](int32_t r, int32_t c, double* v) {
        if (!IsActiveCell(r, c)) return;
        const double code = g.irrigationCodes[r][c];
        if (code == nodata) return;
        const double open = OpenShare(r, c);
        if (!(open > 0.0) || (*irrigation_)[static_cast<int32_t>(code)].origin != 1) return;
        // the amount over the whole cell, out of the column of its open part
        const double amount = g.irrigationAmounts[r][c] / open;
        if (!(amount > 0.0)) return;
        const auto type = static_cast<int32_t>(g.soilTypes[r][c]);
        const double* d = profiles_.Thickness(type);
        const double* tfc = profiles_.FieldCapacity(type);
        const double* tr = profiles_.ThetaRes(type);
        double* theta = g.theta[r][c];
        double rest = amount;
        const auto take = [&](int32_t k, double floor) {
          const double give = std::min(rest, std::max(0.0, (theta[k] - floor) * d[k] * 1000.0));
          theta[k] -= give / (1000.0 * d[k]);
          rest -= give;
        };
        const int32_t f = std::clamp(static_cast<int32_t>(g.groundwaterLevel[r][c]), 1, n);
        for (int32_t k = f; k <= n && rest > 0.0; ++k) take(k, tfc[k]);
        for (int32_t k = f - 1; k >= 1 && rest > 0.0; --k) take(k, tfc[k]);
        for (int32_t k = n; k >= 1 && rest > 0.0; --k) take(k, tr[k]);
        v[0] += OpenWeight(r, c) * (amount - rest);
      },
      waterBlocks_, &pumped);
  water_.pumped += pumped;
}

void unsatzonmodellklasse::UpdateMaxPumping() {
  if (flowControl_ == 0 || irrigation_ == nullptr) return;
  SoilGrids& g = grids_;
  const int32_t n = layers_;
  const double nodata = geometry_.nodata;
#pragma omp parallel for schedule(runtime) \
    num_threads(ParallelThreads(static_cast<int64_t>(lastRow_ - firstRow_ + 1) * geometry_.ncols))
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!IsActiveCell(r, c)) {
        g.maxPumping[r][c] = nodata;
        continue;
      }
      const auto type = static_cast<int32_t>(g.soilTypes[r][c]);
      const double* ts = profiles_.ThetaSat(type);
      const double* tfc = profiles_.FieldCapacity(type);
      const double* d = profiles_.Thickness(type);
      double water = 0.0;
      for (int32_t k = std::max(1, static_cast<int32_t>(g.groundwaterLevel[r][c])); k <= n - 1; ++k)
        water += (ts[k] - tfc[k]) * d[k] * 1000.0;
      g.maxPumping[r][c] = water * OpenShare(r, c);
    }
}
