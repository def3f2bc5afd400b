// The groundwater model's water: the exchange of the top layer with the
// soil columns (whose water that layer is), the layers below and the fixed
// heads and fluxes that bring water from outside.
#include <algorithm>
#include <cmath>

#include "groundwater/gwflowclass.h"

void gwflowclass::ApplyFixedFluxes(int32_t l) {
  const size_t i = Index(l);
  const double nodata = Nodata(), dt = SubstepSeconds();
  const Matrix fixedFlux = boundaryFixedFlux_[i], fixedHead = boundaryFixedHead_[i], applied = appliedFlux_[i],
               old = headOld_[i], upper = aquiferUpperLimit_[i], thickness = aquiferThickness_[i],
               s = storageCoefficient_[i];
  // the top layer's water is the soil column's: what it can give from below its table
  const Matrix drainable = l == 1 ? drainableGroundwater_ : nullptr;
  // a method that solves nothing leaves the heads as they are: no flux acts on them
  const bool solves = method_ == 1 || method_ == 2;
  // the soil model's last sub-step left the exchange it made with the top layer in "baseflow", in mm over its
  // columns: the balance sums what they drew [0] and pushed [1] as the blocks go
  const Matrix exchanged = l == 1 ? baseflow_ : nullptr, weights = relCellArea_;
  double sums[2];
  SumComputedCells(
      [&](int32_t r, int32_t c, double* v) {
        if (exchanged)
          v[exchanged[r][c] > 0.0 ? 0 : 1] +=
              (weights ? weights[r][c] : 1.0) * OpenShare(r, c) * std::fabs(exchanged[r][c]);
        double q =
            solves && Active(r, c) && fixedHead[r][c] == nodata && fixedFlux[r][c] != nodata ? fixedFlux[r][c] : 0.0;
        if (q < 0.0) {
          // a sink stops at an empty store: no more than the layer holds at the cell above its bottom, at the
          // solver's coefficients (its own above its top, below it the one it drains with); what flows in
          // within the sub-step it takes in the next
          double held = 0.0;
          if (drainable) {
            held = std::max(drainable[r][c], 0.0) * OpenShare(r, c) / 1000.0;
          } else {
            const double top = upper[r][c], k = std::max(thickness[r][c], 0.0), below = DrainedStorage(l, r, c);
            held = old[r][c] >= top ? s[r][c] * (old[r][c] - top) + below * k
                                    : below * std::max(old[r][c] - (top - k), 0.0);
          }
          q = std::max(q, -held / dt);
        }
        applied[r][c] = q;
      },
      2, sums);
  if (exchanged == nullptr) return;
  waterDrawn_ += sums[0];
  waterPushed_ += sums[1];
}

double gwflowclass::FixedHeadExchange(int32_t r, int32_t c) const {
  const double dt = SubstepSeconds();
  // a column holds no table above its ground: a head at or above it keeps the column full
  const double table = SoilHead(r, c), fixed = head_[1][r][c], ground = elevation_[r][c];
  const double held = fixed >= ground ? std::max(ground, table) : fixed;
  const double rate = (table - held) * storageCoefficient_[1][r][c] / dt;
  if (rate <= 0.0 || drainableGroundwater_ == nullptr) return rate;
  return std::min(rate, std::max(drainableGroundwater_[r][c], 0.0) * OpenShare(r, c) / (1000.0 * dt));
}

bool gwflowclass::HandExchangeToColumns(double& factor) {
  factor = SubstepSeconds() / ExchangeSeconds();
  if (layerCount_ < 1 || (factor == 1.0 && glacierFraction_ == nullptr)) return false;
  if (glacierFraction_ != nullptr && handedOpen_.empty())
    handedOpen_.assign(static_cast<size_t>(std::max(lastRow_ - firstRow_ + 1, 0)) *
                           static_cast<size_t>(geometry_.ncols + 1),
                       1.0);
  return true;
}

void gwflowclass::FollowGlacierChange() {
  if (handedOpen_.empty() || layerCount_ < 1) return;
  const Matrix b = baseflow_, weights = relCellArea_;
  const double mm = ExchangeSeconds() * 1000.0;
  double sums[2];
  SumCellValues(
      domain_, 2,
      [&](int32_t r, int32_t c, double* v) {
        if (!Computed(r, c) || b[r][c] == 0.0) return;
        double& handed = HandedOpen(r, c);
        const double open = OpenShare(r, c);
        if (open == handed) return;
        if (open > 0.0) {
          b[r][c] *= handed / open;
        } else {
          // the column owed the aquifer water it had moved on, or was owed water the aquifer had given up
          v[b[r][c] > 0.0 ? 0 : 1] += (weights ? weights[r][c] : 1.0) * handed * std::fabs(b[r][c]) * mm;
          b[r][c] = 0.0;
        }
        handed = open;
      },
      waterBlocks_, sums);
  waterFromGlaciers_ += sums[0];
  waterToGlaciers_ += sums[1];
}

gwflowclass::SubstepWater gwflowclass::SubstepWaterOf(int32_t l) const {
  const size_t i = Index(l);
  // the point iteration's leakage to a fixed head above or below comes from outside, or goes there
  const bool leaks = method_ == 1;
  return SubstepWater{relCellArea_,
                      head_[i],
                      headOld_[i],
                      boundaryFixedHead_[i],
                      appliedFlux_[i],
                      leaks && l > 1 ? boundaryFixedHead_[i - 1] : nullptr,
                      leaks && l < layerCount_ ? boundaryFixedHead_[i + 1] : nullptr,
                      l > 1 ? leakage_[i - 1] : nullptr,
                      leakage_[i],
                      Nodata(),
                      SubstepSeconds(),
                      ExchangeSeconds(),
                      l};
}

bool gwflowclass::KeepWaterOfIteration(int32_t l) {
  const size_t i = Index(l);
  if (!solvedGroups_.Built())
    solvedGroups_.Build(domain_, geometry_.nrows, geometry_.ncols, [&](int32_t r, int32_t c) {
      if (!Computed(r, c)) return -1;
      // under flow control 3 the cells of one zone code are those water flows between
      const double code = zoneGrid_[r][c];
      return flowControl_ == 3 && code >= 0.0 && code <= ZoneTable::kMaxCode ? static_cast<int32_t>(code) : 0;
    });
  const double nodata = Nodata(), dt = SubstepSeconds();
  const Matrix h = head_[i], old = headOld_[i], fixedHead = boundaryFixedHead_[i], fixedFlux = appliedFlux_[i],
               leakage = leakage_[i], leakageAbove = l > 1 ? leakage_[i - 1] : nullptr;
  const auto solved = [&](int32_t r, int32_t c) { return Active(r, c) && fixedHead[r][c] == nodata; };
  // per group: what the heads hold more than the sub-step brought [m3/s], and how that changes with a common
  // change of the heads (their storage, and the faces to fixed heads whose inflow follows them) [m2/s]
  solvedGroups_.Accumulate(2, groupSums_, [&](int32_t r, int32_t first, int32_t last, double* sums) {
    const bool boundaries = BoundaryRow(l, r);
    for (int32_t c = first; c <= last; ++c) {
      if (!solved(r, c)) continue;
      const double area = Dx(r, c) * Dy(r, c), storage = SolverStorage(l, r, c, old[r][c]) * area / dt;
      double made = storage * (h[r][c] - old[r][c]) -
                    area * (fixedFlux[r][c] + leakage[r][c] - (leakageAbove ? leakageAbove[r][c] : 0.0));
      double weight = storage;
      if (boundaries) {
        const BoundaryInflow& b = BoundaryAt(l, r, c);
        made -= b.heads - b.conductance * h[r][c] + b.constant;
        weight += b.conductance;
      }
      sums[0] += made;
      sums[1] += weight;
    }
  });
  const int64_t entries = solvedGroups_.EntryCount();
  int32_t groups = 0;
  for (int64_t e = 0; e < entries; ++e) groups = std::max(groups, solvedGroups_.EntryZone(e) + 1);
  groupWater_.assign(2 * static_cast<size_t>(groups), 0.0);
  for (int64_t e = 0; e < entries; ++e) {
    const size_t g = static_cast<size_t>(solvedGroups_.EntryZone(e));
    groupWater_[2 * g] += groupSums_[2 * static_cast<size_t>(e)];
    groupWater_[2 * g + 1] += groupSums_[2 * static_cast<size_t>(e) + 1];
  }
  groupShift_.assign(static_cast<size_t>(groups), 0.0);
  bool any = false;
  for (size_t g = 0; g < groupShift_.size(); ++g) {
    if (!(groupWater_[2 * g + 1] > 0.0)) continue;
    groupShift_[g] = groupWater_[2 * g] / groupWater_[2 * g + 1];
    any = any || groupShift_[g] != 0.0;
  }
  return any;
}

double gwflowclass::ExchangeDue() {
  if (layerCount_ < 1) return 0.0;
  // the exchange handed to the soil [m/s] that its next sub-step makes: water the top layer owes the columns
  // (the change of its head came from its neighbours, fluxes or boundaries) or is owed by them
  const double mm = ExchangeSeconds() * 1000.0;
  double due = 0.0;
  SumCellValues(
      domain_, 1, [&](int32_t r, int32_t c, double* v) { if (Computed(r, c)) v[0] += ExchangeDueOfCell(r, c, mm); },
      waterBlocks_, &due);
  return due;
}

double gwflowclass::WaterOfLowerLayers(bool full) {
  const Matrix weights = relCellArea_;
  double held = 0.0;
  for (int32_t l = 2; l <= layerCount_; ++l) {
    const size_t i = Index(l);
    const Matrix h = head_[i], upper = aquiferUpperLimit_[i], thickness = aquiferThickness_[i],
                 s = storageCoefficient_[i];
    double sum = 0.0;
    SumCellValues(
        domain_, 1,
        [&](int32_t r, int32_t c, double* v) {
          // every computed cell: one under a glacier today may be free tomorrow
          if (!Computed(r, c) || !std::isfinite(h[r][c])) return;
          const double k = std::max(thickness[r][c], 0.0), bottom = upper[r][c] - k;
          // above its top a layer stores with its own coefficient, below it with the one it drains with, which
          // the soil model may change every sub-step: full, it counts at the largest it had, or at its own (a
          // head that crosses the top within a sub-step falls at that one)
          const double pressed = s[r][c] * std::max(h[r][c] - upper[r][c], 0.0);
          const double drained =
              full ? std::max(largestDrained_ ? largestDrained_[r][c] : 0.0, s[r][c]) * k
                   : DrainedStorage(l, r, c) * std::clamp(h[r][c] - bottom, 0.0, k);
          v[0] += (weights ? weights[r][c] : 1.0) * (pressed + drained) * 1000.0;
        },
        waterBlocks_, &sum);
    held += sum;
  }
  return held;
}

bool gwflowclass::AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
  if (flowControl_ == 0) return false;
  if (start) lowerLayersAtStart_ = WaterOfLowerLayers(false);
  // what the layers below the top held at the start and what they hold more now, and what they could hold: the
  // run's guard against water made from nothing counts them (the top layer is the soil columns')
  const double due = exchangeDueSummed_ && !start ? exchangeDue_ : ExchangeDue();
  account.storage = scale.FromCells(lowerLayersAtStart_) + scale.FromCells(waterStored_ + due);
  account.fromChanges = true;
  account.capacity = scale.FromCells(WaterOfLowerLayers(true));
  if (start) return true;
  account.Add(WaterAccount::kReceived, scale.FromCells(waterDrawn_));
  account.Add(WaterAccount::kGiven, scale.FromCells(waterPushed_));
  account.Add(waterSources_ >= 0.0 ? WaterAccount::kSource : WaterAccount::kSink, scale.FromCells(std::fabs(waterSources_)));
  account.Add(WaterAccount::kFromGlaciers, scale.FromCells(waterFromGlaciers_));
  account.Add(WaterAccount::kToGlaciers, scale.FromCells(waterToGlaciers_));
  waterDrawn_ = waterPushed_ = waterSources_ = waterFromGlaciers_ = waterToGlaciers_ = 0.0;
  return true;
}
