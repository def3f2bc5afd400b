// The sub-step of the groundwater model and its two solvers: point
// iteration with fixed or adaptive over-relaxation (method 1) and the line
// solver over runs of connected cells (method 2).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/FormatText.h"
#include "groundwater/GroundwaterGridNames.h"
#include "groundwater/gwflowclass.h"

using groundwater::HeadSweep;

// One sub-step runs in a fixed order. Leakage, fixed fluxes and transmissivities of all layers are
// settled before any head is solved; the heads follow layer by layer, and flows, the exchange with
// the soil and the balances are then worked out from the finished heads.
void gwflowclass::RunStep(const StepDate&) {  // the date of BeginStep holds
  if (flowControl_ == 0) return;
  ++substepOfStep_;
  exchangeDueSummed_ = false;
  RefreshGlacierStates();
  // leakage from the heads as the previous sub-step left them
  for (int32_t l = 1; l < layerCount_; ++l) ComputeLeakage(l);
  for (int32_t l = 1; l <= layerCount_; ++l) {
    BeginSubstep(l);
    ApplyFixedFluxes(l);
  }
  ComputeTransmissivities();

  for (int32_t l = 1; l <= layerCount_; ++l) {
    const size_t i = Index(l);
    iterationCount_ = 0;
    sorFactorSum_ = sorFactorCount_ = 0.0;
    // No layer has number 0, so the first SolvePointIteration below calls PrepareSweep again.
    // Without this a model with one layer would keep the coefficients of the previous sub-step.
    preparedLayer_ = 0;
    const bool progress = ProgressDue();
    if (progress) *log_ << "GWlevel " << l << ", MPI-rank " << instance_ << ", Steps ";
    // Method 2 solves its lines once per sub-step. Method 1 repeats until the error is no greater
    // than maxErrorAllowed_ or maxIter_ sweeps are done, and makes at least one sweep.
    do {
      ++iterationCount_;
      if (method_ == 1)
        lastError_ = SolvePointIteration(l);
      else if (method_ == 2)
        lastError_ = SolveLineIteration(l);
    } while (method_ == 1 && iterationCount_ < maxIter_ && lastError_ > maxErrorAllowed_);
    // Running out of iterations does not stop the model: the sub-step goes on with the last heads,
    // and the date and error are noted for ReportUnconvergedSteps. The test is on the error, so
    // reaching the limit in the very last sweep counts as converged.
    if (method_ == 1 && lastError_ > maxErrorAllowed_) unconverged_.Note(Date(), lastError_);
    const bool shifted = method_ == 1 && KeepWaterOfIteration(l);
    // More than a count: when KeepWaterOfIteration asks for a shift, this call also applies it to
    // the heads, in the same pass over the cells. It must therefore run before ComputeFlows, and
    // also when no progress is logged.
    oscillationCount_ = CountOscillations(head_[i], headOld_[i], headOldOld_[i], shifted ? l : 0);
    if (!progress) continue;
    if (method_ == 1) {
      const double sor = adaptiveSor_ == 1 ? (sorFactorCount_ > 0.0 ? sorFactorSum_ / sorFactorCount_ : 1.0)
                                           : sorParameter_;
      const double mean = oscillationCount_ >= 1 ? oscillationSum_ / static_cast<double>(oscillationCount_) : 0.0;
      *log_ << iterationCount_ << " err " << lastError_ << ", SOR " << sor << ", osc. at "
            << static_cast<long long>(oscillationCount_) << " points (av: " << mean << ", max " << oscillationMax_
            << ")" << DiagnosticsLog::kEndMarker;
    } else {
      *log_ << iterationCount_ << " err " << lastError_ << DiagnosticsLog::kEndMarker;
    }
  }
  ComputeFlows();
  HandBaseflowToSoil();
  KeepExchangeWithinSoilWater();
  for (int32_t l = 1; l <= layerCount_; ++l) {
    ComputeBalance(l);
    CloseLayer(l);
  }
  RecordControlPoint();
}

// Fixed heads first (they depend on nothing), then per cell what stays the
// same in every sweep of the sub-step: conductances, storage, sources and
// the old heads of the neighbours.
void gwflowclass::PrepareSweep(int32_t l) {
  const size_t i = Index(l);
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = Nodata(), dt = SubstepSeconds(), alpha = alpha_;
  const Matrix h = head_[i], old = headOld_[i], oldOld = headOldOld_[i], fixedHead = boundaryFixedHead_[i],
               fixedFlux = appliedFlux_[i], tx = transmissivityX_[i], ty = transmissivityY_[i],
               upper = aquiferUpperLimit_[i], leakage = leakage_[i], leakageAbove = l > 1 ? leakage_[i - 1] : nullptr;
  // This pass must be finished for all rows before the next one begins, because the next reads the
  // old heads and the fixed-head marks of the rows above and below.
  domain_.ForEachRow([&](int32_t r) {
    uint8_t fixed = 0;
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
      if (fixedHead[r][c] != nodata && Active(r, c)) {
        h[r][c] = old[r][c] = oldOld[r][c] = fixedHead[r][c];
        fixed = 1;
      }
    fixedHeadRows_[static_cast<size_t>(r - firstRow_)] = fixed;
  });
  // a row without a fixed head in it or beside it takes nothing from one (rows beyond the band are not known)
  const auto besideFixedHead = [&](int32_t r) {
    for (int32_t n = r - 1; n <= r + 1; ++n) {
      // Within the band the row's own mark decides; a grid row beyond the band is treated as if it
      // had a fixed head. For a band of rows 5 to 8, row 5 therefore counts as beside one through
      // row 4, while for a band starting at row 1 the row 0 outside the grid adds nothing.
      const bool inBand = n >= firstRow_ && n <= lastRow_;
      if (inBand ? fixedHeadRows_[static_cast<size_t>(n - firstRow_)] != 0 : n >= 1 && n <= nrows) return true;
    }
    return false;
  };
  std::vector<uint8_t>& boundaryRows = boundaryRows_[static_cast<size_t>(l)];
  domain_.ForEachRow([&](int32_t r) {
    groundwater::SweepCell* row = sweep_.Row(r);
    const bool beside = besideFixedHead(r);
    // For a row marked 0 the BoundaryInflow entries are neither cleared nor filled in this pass,
    // so they mean something only where the mark is 1.
    boundaryRows[static_cast<size_t>(r - firstRow_)] = beside ? 1 : 0;
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      BoundaryInflow* boundary = beside ? &BoundaryAt(l, r, c) : nullptr;
      if (boundary) *boundary = BoundaryInflow{};
      if (!Active(r, c) || fixedHead[r][c] != nodata) {
        // Cleared rather than skipped, since sweep_ is reused from layer to layer and would
        // otherwise keep older coefficients here.
        row[c] = groundwater::SweepCell{};
        continue;
      }
      const double dx = Dx(r, c), dy = Dy(r, c);
      groundwater::StencilInput in;
      // faces at the grid's edge carry no transmissivity, nor do faces towards
      // cells outside the catchment: their transmissivity holds nodata
      if (r > 1 && ZoneValid(r - 1, c)) {
        // The transmissivity of a face is stored with the cell to its north or west, so north
        // reads ty of row r - 1 and south that of row r. The conductance is width over distance
        // times transmissivity: dx 100, dy 50 and ty 0.01 give 0.02.
        in.conductance[groundwater::kNorth] = dx / dy * ty[r - 1][c];
        in.neighbourOld[groundwater::kNorth] = old[r - 1][c];
      }
      if (c < ncols) {
        in.conductance[groundwater::kEast] = dy / dx * tx[r][c];
        in.neighbourOld[groundwater::kEast] = old[r][c + 1];
      }
      if (r < nrows) {
        in.conductance[groundwater::kSouth] = dx / dy * ty[r][c];
        in.neighbourOld[groundwater::kSouth] = old[r + 1][c];
      }
      if (c > 1 && ZoneValid(r, c - 1)) {
        in.conductance[groundwater::kWest] = dy / dx * tx[r][c - 1];
        in.neighbourOld[groundwater::kWest] = old[r][c - 1];
      }
      // Judged by the old head, so the choice cannot flip from one iteration to the next within
      // the sub-step.
      const bool confined = old[r][c] >= upper[r][c];
      in.headOld = old[r][c];
      in.storage = SolverStorage(l, r, c, old[r][c]);
      in.area = dx * dy;
      in.dt = dt;
      // leakage_[l] counts as a gain for layer l, so the same grid enters layer l + 1 with a minus
      // sign. With a fixed flux of 3, leakage of 2 and 0.5 in the grid of the layer above, the
      // source is 3 + 2 - 0.5 = 4.5.
      in.source = fixedFlux[r][c] + leakage[r][c] -
                  (leakageAbove ? leakageAbove[r][c] : 0.0);
      in.alpha = alpha;
      row[c] = groundwater::MakeSweepCell(in, confined ? 0.2 : 1.0);
      if (!boundary) continue;
      // the faces to fixed heads, as the sweep weighs them
      const int32_t nr[4] = {r - 1, r, r + 1, r}, nc[4] = {c, c + 1, c, c - 1};
      for (int32_t n = 0; n < 4; ++n) {
        const double k = in.conductance[n];
        if (k == 0.0 || !InGrid(nr[n], nc[n]) || !Active(nr[n], nc[n]) || fixedHead[nr[n]][nc[n]] == nodata) continue;
        // The inflow from fixed heads is split so that it can be worked out for any head x of the
        // cell as heads - conductance * x + constant. With alpha 0.5, k 0.02, a fixed head of 12
        // and an old head of 10, conductance is 0.01, heads 0.12 and constant 0.02; at x = 10 that
        // gives 0.04, which is k times the difference of 2.
        boundary->conductance += alpha * k;
        boundary->heads += alpha * k * h[nr[n]][nc[n]];
        boundary->constant += (1.0 - alpha) * k * (in.neighbourOld[n] - in.headOld);
      }
    }
  });
  preparedLayer_ = l;
}

double gwflowclass::SolvePointIteration(int32_t l) {
  if (preparedLayer_ != l) PrepareSweep(l);
  const HeadSweep::Relaxation mode = adaptiveSor_ == 1 ? HeadSweep::Relaxation::kAdaptive
                                     : sorParameter_ == 1.0 ? HeadSweep::Relaxation::kPlain
                                                            : HeadSweep::Relaxation::kFixed;
  const HeadSweep::Result result = sweep_.Sweep(head_[Index(l)], headStart_[Index(l)], rowExtents_, geometry_.nrows,
                                                sorParameter_, mode, domain_.Threads());
  // Assigned, not added up, so the mean factor that RunStep logs is that of the last sweep.
  sorFactorSum_ = result.factorSum;
  sorFactorCount_ = result.factorCount;
  return result.error;
}

double gwflowclass::SolveLineIteration(int32_t l) {
  lineWork_.Prepare(omp_get_max_threads(), [&] {
    groundwater::TridiagonalRun work;
    work.Reserve(geometry_.ncols);
    return work;
  });
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1;
  domain_.ForEachRow([&](int32_t r) {
    // each row clears its own inflows from fixed heads: a serial pass here would run over every cell each sweep
    BoundaryInflow* boundary = &BoundaryAt(l, r, 0);
    std::fill(boundary, boundary + width, BoundaryInflow{});
    boundaryRows_[static_cast<size_t>(l)][static_cast<size_t>(r - firstRow_)] = 1;
    // The rows can be solved in any order, since each writes its own heads and takes those of the
    // rows above and below from headOld_.
    rowChange_[static_cast<size_t>(r - firstRow_)] = SolveLineRow(l, r, lineWork_.Local());
  });
  double result = 0.0;
  for (double change : rowChange_) result = std::max(result, change);
  return result;
}

double gwflowclass::SolveLineRow(int32_t l, int32_t r, groundwater::TridiagonalRun& work) const {
  const size_t i = Index(l);
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = Nodata(), dt = SubstepSeconds();
  const Matrix h = head_[i], old = headOld_[i], fixedHead = boundaryFixedHead_[i], fixedFlux = appliedFlux_[i],
               s = storageCoefficient_[i], tx = transmissivityX_[i], ty = transmissivityY_[i];
  // the neighbour (nr, nc) of (r, c) takes part in the cell's flows
  const auto partner = [&](int32_t c, int32_t nr, int32_t nc) {
    return InGrid(nr, nc) && ZoneValid(nr, nc) && !GlacierFull(nr, nc) &&
           (flowControl_ != 3 || zoneGrid_[nr][nc] == zoneGrid_[r][c]);
  };
  const auto anyFace = [&](int32_t c) {
    return tx[r][c] > 0.0 || (c > 1 && tx[r][c - 1] > 0.0) || ty[r][c] > 0.0 || (r > 1 && ty[r - 1][c] > 0.0);
  };
  // A cell that fails this test splits the row: with columns 1 to 10 and a fixed head in column 4,
  // the runs are 1 to 3 and 5 to 10. With flowControl_ 3 a run also ends where the zone changes.
  const auto joins = [&](int32_t c) { return Active(r, c) && fixedHead[r][c] == nodata && anyFace(c); };
  // the neighbour's head is known: fixed, or another instance's
  const auto known = [&](int32_t c) { return fixedHead[r][c] != nodata || !OwnRegion(r, c); };

  double* a = work.a();
  double* b = work.b();
  double* cc = work.c();
  double* d = work.d();
  double largest = 0.0;
  const int32_t last = rowExtents_[r].last;
  int32_t col = rowExtents_[r].first;
  while (col <= last) {
    if (!joins(col)) {
      // handled alone (cells outside the zone grid are set to nodata at the layer's closing)
      if (Computed(r, col)) {
        if (fixedHead[r][col] != nodata) h[r][col] = fixedHead[r][col];
        // A cell without a conducting face cannot pass water on, so its applied flux goes straight
        // into its head: 1e-6 over 3600 s with a storage coefficient of 0.2 raises it by 0.018.
        if (fixedFlux[r][col] != 0.0 && !anyFace(col)) h[r][col] += fixedFlux[r][col] * dt / s[r][col];
      }
      ++col;
      continue;
    }
    const int32_t start = col;
    int32_t end = col;
    while (end + 1 <= last && joins(end + 1) && (flowControl_ != 3 || zoneGrid_[r][end + 1] == zoneGrid_[r][start]))
      ++end;
    for (int32_t c = start; c <= end; ++c) {
      groundwater::LineCellInput in;
      in.dx = Dx(r, c);
      in.storage = s[r][c];
      in.dt = dt;
      in.head = h[r][c];
      in.west = c > 1 && partner(c, r, c - 1) ? tx[r][c - 1] / Dx(r, c - 1) : 0.0;
      in.east = c < ncols && partner(c, r, c + 1) ? tx[r][c] / Dx(r, c + 1) : 0.0;
      const double dy = Dy(r, c);
      // Flows across rows come from the old heads. North is positive when water leaves to the
      // north, south when it enters from the south, hence their opposite signs in
      // boundary.constant. An old head of 10 beside 12, with ty 0.01 and both dy 100, gives north
      // = -2 * 0.01 / 10000 = -2e-6, an inflow.
      in.north = r > 1 && partner(c, r - 1, c) ? (old[r][c] - old[r - 1][c]) * ty[r - 1][c] / (dy * Dy(r - 1, c))
                                               : 0.0;
      in.south = r < nrows && partner(c, r + 1, c)
                     ? (old[r + 1][c] - old[r][c]) * ty[r][c] / (dy * Dy(r + 1, c))
                     : 0.0;
      in.fixedFlux = fixedFlux[r][c];
      in.westKnown = c > 1 && known(c - 1);
      in.eastKnown = c < ncols && known(c + 1);
      if (in.westKnown) in.westHead = h[r][c - 1];
      if (in.eastKnown) in.eastHead = h[r][c + 1];
      // the faces to fixed heads, as the row weighs them (per metre of the row's width)
      if (Active(r, c)) {
        BoundaryInflow& boundary = BoundaryAt(l, r, c);
        const auto fixedAt = [&](int32_t nr, int32_t nc) {
          return InGrid(nr, nc) && Active(nr, nc) && fixedHead[nr][nc] != nodata;
        };
        if (in.westKnown && fixedAt(r, c - 1)) {
          boundary.conductance += in.west * dy;
          boundary.heads += in.west * dy * in.westHead;
        }
        if (in.eastKnown && fixedAt(r, c + 1)) {
          boundary.conductance += in.east * dy;
          boundary.heads += in.east * dy * in.eastHead;
        }
        if (fixedAt(r - 1, c)) boundary.constant -= in.north * in.dx * dy;
        if (fixedAt(r + 1, c)) boundary.constant += in.south * in.dx * dy;
      }
      const groundwater::LineRow row = groundwater::MakeLineRow(in);
      const int32_t j = c - start;
      a[j] = row.a;
      b[j] = row.b;
      cc[j] = row.c;
      d[j] = row.d;
    }
    work.Solve(end - start + 1);
    const double* x = work.x();
    for (int32_t c = start; c <= end; ++c) {
      // The change has to be taken before the head is overwritten. The row's largest one is
      // returned, and SolveLineIteration takes the maximum over the rows as its error.
      largest = std::max(largest, std::abs(x[c - start] - h[r][c]));
      h[r][c] = x[c - start];
    }
    col = end + 1;
  }
  return largest;
}

int64_t gwflowclass::CountOscillations(Matrix head, Matrix headOld, Matrix headOldOld, int32_t shiftedLayer) {
  const double m = maxErrorAllowed_, nodata = Nodata();
  const Matrix fixedHead = shiftedLayer > 0 ? boundaryFixedHead_[Index(shiftedLayer)] : nullptr;
  // per row, then added in row order
  std::vector<double>& rowSum = rowChange_;
  rowOscillations_.assign(rowSum.size(), 0);
  rowLargest_.assign(rowSum.size(), 0.0);
  domain_.ForEachRow([&](int32_t r) {
    const size_t i = static_cast<size_t>(r - firstRow_);
    int64_t count = 0;
    double sum = 0.0, largest = 0.0;
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!Computed(r, c)) continue;
      if (fixedHead && Active(r, c) && fixedHead[r][c] == nodata)
        head[r][c] -= groupShift_[static_cast<size_t>(solvedGroups_.EntryZone(solvedGroups_.EntryOf(r, c)))];
      // The change is taken after any shift. An oscillation needs opposite signs and both changes
      // larger than m: with m 0.01, +0.03 followed by -0.02 counts and adds 0.02, while +0.03
      // followed by -0.005 does not.
      const double now = head[r][c] - headOld[r][c], before = headOld[r][c] - headOldOld[r][c];
      if ((before > m && now < -m) || (before < -m && now > m)) {
        ++count;
        sum += std::abs(now);
        largest = std::max(largest, std::abs(now));
      }
    }
    rowOscillations_[i] = count;
    rowSum[i] = sum;
    rowLargest_[i] = largest;
  });
  int64_t count = 0;
  oscillationSum_ = oscillationMax_ = 0.0;
  // Adding in a fixed order keeps the floating-point sum the same whichever thread handled a row.
  for (size_t i = 0; i < rowSum.size(); ++i) {
    count += rowOscillations_[i];
    oscillationSum_ += rowSum[i];
    oscillationMax_ = std::max(oscillationMax_, rowLargest_[i]);
  }
  return count;
}

void gwflowclass::ReportUnconvergedSteps() {
  if (flowControl_ == 0) return;
  unconverged_.Report(*log_, {name_, "the point iteration of the heads (method 1)", "maxiter", maxIter_,
                              "the maximum error", maxErrorAllowed_, "m",
                              "the heads of its last iteration stand; raise maxiter, or take an SOR parameter "
                              "nearer 1, or 0 for the adaptive one"});
  unfinishedCuts_.Report(*log_, {name_, "the cut of the top layer's outflows to the water of the soil columns",
                                 "its passes", kCutPasses, "the water a column gives beyond what it holds", 0.0,
                                 "mm",
                                 "its last pass still cut that much; its cuts stand and no water is made or lost, "
                                 "but columns beyond them may give their neighbours more than they hold"});
}

void gwflowclass::CheckStepValues() {
  if (!finiteWatch_.Marked()) return;
  // a solver that diverged shows in the heads first
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const Matrix h = head_[Index(l)];
    for (int32_t r = firstRow_; r <= lastRow_; ++r)
      for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
        if (!Computed(r, c) || !ZoneValid(r, c) || GlacierFull(r, c)) continue;
        const double v = h[r][c];
        // Written as a test for the good range because comparisons with NaN are false: a NaN thus
        // goes on to the error too, and isfinite then decides which message it gets.
        if (v >= lowestHead_ && v <= highestHead_) continue;
        const std::string place = CellPlace(gridname::kGroundwaterHead + std::to_string(l), r, c);
        if (!std::isfinite(v)) ThrowImpossibleValue(place, v, "");
        ThrowImpossibleValue(place, v,
                             FormatText(" (the heads of this catchment's aquifers lie between %g and %g m, %g m "
                                        "below the bottom of its deepest layer and above its highest surface or "
                                        "fixed head): the solver of the heads diverged",
                                        lowestHead_, highestHead_, kHeadMargin));
      }
  }
  // Reached when no head was out of range; the cause of the mark is then sought in the baseflow
  // and in the flows and balance of each layer.
  std::vector<WatchedGrid> grids{{gridname::kBaseflow, baseflow_}};
  for (int32_t l = 1; l <= layerCount_; ++l)
    for (const Matrix m : {flowX_[Index(l)], flowY_[Index(l)], balance_[Index(l)]}) grids.push_back({"", m});
  CheckWatchedGrids(domain_, grids);
}
