// Transmissivities and leakage from the current heads, the start of a
// sub-step from the soil model's water table, flows, the exchange with the
// soil ("baseflow"), and the balance of every cell with the mixing of the
// tracer concentrations.
#include <algorithm>
#include <cmath>
#include <limits>

#include "groundwater/AquiferFaces.h"
#include "groundwater/gwflowclass.h"

using groundwater::FaceSide;

void gwflowclass::ComputeTransmissivities() {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const size_t i = Index(l);
    const Matrix k = aquiferThickness_[i], kx = conductivityX_[i], ky = conductivityY_[i], h = head_[i],
                 u = aquiferUpperLimit_[i], tx = transmissivityX_[i], ty = transmissivityY_[i];
    const bool top = l == 1;
    // one side of a face; the neighbour's thickness is 0 under a full glacier
    const auto side = [&](int32_t r, int32_t c, Matrix conductivity, bool neighbour) {
      FaceSide s;
      s.rawThickness = k[r][c];
      s.glacier = Glacier(r, c);
      const double thickness = neighbour && s.glacier >= 1.0 ? 0.0 : s.rawThickness;
      s.effectiveThickness = top ? EffectiveThickness(r, c, thickness) : thickness;
      s.conductivity = conductivity[r][c];
      s.head = h[r][c];
      s.upper = u[r][c];
      return s;
    };
    // the face towards (nr, nc); strict: the x rule for a confined cell
    const auto face = [&](int32_t r, int32_t c, int32_t nr, int32_t nc, Matrix conductivity, bool strict) {
      const FaceSide cell = side(r, c, conductivity, false);
      const double own = groundwater::OwnTransmissivity(cell, strict);
      if (!InGrid(nr, nc)) return groundwater::FaceTransmissivity(own, 0.0, false, cell, cell);
      const bool partner =
          ZoneValid(nr, nc) && (flowControl_ != 3 || zoneGrid_[nr][nc] == zoneGrid_[r][c]);
      const FaceSide other = side(nr, nc, conductivity, true);
      const double theirs = partner ? groundwater::PartnerTransmissivity(other) : 0.0;
      return groundwater::FaceTransmissivity(own, theirs, partner, cell, other);
    };
    domain_.ForEachRow([&](int32_t r) {
      for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
        if (!Computed(r, c) || GlacierFull(r, c)) {
          tx[r][c] = ty[r][c] = 0.0;
          continue;
        }
        tx[r][c] = c < ncols ? face(r, c, r, c + 1, kx, true) : 0.0;
        ty[r][c] = r < nrows ? face(r, c, r + 1, c, ky, false) : 0.0;
      }
    });
  }
}

void gwflowclass::ComputeLeakage(int32_t l) {
  const size_t i = Index(l);
  const Matrix upper = head_[i], lower = head_[i + 1], top = aquiferUpperLimit_[i + 1], kolmation = kolmation_[i],
               leakage = leakage_[i];
  domain_.ForEachRow([&](int32_t r) {
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!OwnRegion(r, c)) continue;
      if (!ZoneValid(r, c) || GlacierFull(r, c)) {
        leakage[r][c] = 0.0;
        continue;
      }
      leakage[r][c] = groundwater::LeakageDifference(upper[r][c], lower[r][c], top[r][c]) * kolmation[r][c];
      // the top layer is the soil column, which covers only the open part of a cell under a glacier
      if (l == 1) leakage[r][c] *= OpenShare(r, c);
    }
  });
}

void gwflowclass::BeginSubstep(int32_t l) {
  const size_t i = Index(l);
  const Matrix h = head_[i], old = headOld_[i], oldOld = headOldOld_[i], start = headStart_[i];
  // radioactive tracers of this layer decay by one sub-step
  std::vector<std::pair<Matrix, double>>& decaying = decayWork_;
  decaying.clear();
  for (int32_t t = 1; t <= tracerCount_; ++t) {
    const double factor = tracerRecords_[static_cast<size_t>(t)].decayFactor;
    if ((*tracerTable_)[static_cast<size_t>(t)].radioactive == 1)
      decaying.emplace_back(layerTracers_[static_cast<size_t>(t)][i].storage, factor);
  }
  domain_.ForEachRow([&](int32_t r) {
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!Active(r, c)) continue;
      oldOld[r][c] = old[r][c];
      if (l == 1) h[r][c] = SoilHead(r, c);
      old[r][c] = start[r][c] = h[r][c];
      for (const auto& [storage, factor] : decaying) storage[r][c] *= factor;
    }
  });
}

[[gnu::always_inline]] inline double gwflowclass::EastFlow(const LayerFlows& m, int32_t r, int32_t c) const {
  if (c >= geometry_.ncols) return 0.0;
  if (!ZoneValid(r, c + 1)) return Nodata();
  if (GlacierFull(r, c + 1)) return 0.0;
  return m.kx[r][c] * (m.h[r][c] - m.h[r][c + 1]) / Dx(r, c);
}

[[gnu::always_inline]] inline double gwflowclass::SouthFlow(const LayerFlows& m, int32_t r, int32_t c) const {
  if (r >= geometry_.nrows) return 0.0;
  if (!ZoneValid(r + 1, c)) return Nodata();
  if (GlacierFull(r + 1, c)) return 0.0;
  return m.ky[r][c] * (m.h[r][c] - m.h[r + 1][c]) / Dy(r, c);
}

[[gnu::always_inline]] inline bool gwflowclass::CellFlows(const LayerFlows& m, int32_t r, int32_t c) const {
  if (!OwnRegion(r, c)) return true;
  if (!HasFlows(r, c)) {
    m.fx[r][c] = m.fy[r][c] = 0.0;
    return true;
  }
  m.fx[r][c] = EastFlow(m, r, c);
  m.fy[r][c] = SouthFlow(m, r, c);
  // false for NaN too
  return m.h[r][c] >= lowestHead_ && m.h[r][c] <= highestHead_;
}

void gwflowclass::ComputeFlows() {
  for (int32_t l = 1; l <= layerCount_; ++l) ComputeLayerFlows(l);
}

void gwflowclass::ComputeLayerFlows(int32_t l) {
  FiniteWatch& watch = finiteWatch_;
  const size_t i = Index(l);
  const LayerFlows flows{head_[i], conductivityX_[i], conductivityY_[i], flowX_[i], flowY_[i]};
  // the flows, the balances and the exchange with the soil follow from the heads: a head beyond its bounds
  // (or not a number) marks the watch; the scan looks at them all
  domain_.ForEachRow([&](int32_t r) {
    bool within = true;
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) within = CellFlows(flows, r, c) && within;
    if (!within) watch.Mark();
  });
}

void gwflowclass::HandBaseflowToSoil() {
  // a model without layers has no top layer to exchange with the soil
  if (layerCount_ < 1) return;
  const Matrix h = head_[1], old = headOld_[1], s = storageCoefficient_[1], baseflow = baseflow_,
               drainable = drainableGroundwater_, fixedHead = boundaryFixedHead_[1];
  const double nodata = Nodata();
  const double dt = SubstepSeconds();
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1;
  if (drainable) PrepareExchangeCut();
  ColumnLists& overdrawnColumns = passColumns_[0];
  domain_.ForEachRow([&](int32_t r) {
    double sum = 0.0;
    int32_t over = 0;
    const size_t row = static_cast<size_t>(r - firstRow_);
    int32_t* const overdrawn = drainable ? overdrawnColumns.Row(row, width) : nullptr;
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
      if (Computed(r, c)) {
        baseflow[r][c] = GlacierFull(r, c)                ? 0.0
                         : fixedHead[r][c] != nodata ? FixedHeadExchange(r, c)
                                                     : (old[r][c] - h[r][c]) * s[r][c] / dt;
        sum += baseflow[r][c];
        // the columns asked for more than they can give: the cut's test with nothing cut yet
        if (overdrawn && Active(r, c) && baseflow[r][c] * dt - drainable[r][c] / 1000.0 > 0.0) overdrawn[over++] = c;
      }
    finiteWatch_.Watch(sum);
    if (overdrawn) overdrawnColumns.count[row] = over;
  });
}

// The solver moves water between the columns by their heads alone, down to
// the bottom of the layer and beyond within one sub-step, while the water of
// the top layer is the soil columns' own: a column gives only what it holds
// above field capacity, and what it could not give its neighbours would
// receive all the same. So the outflows of such a column are cut to what it
// holds, with what still flows into it; its neighbours downstream then
// receive less, which may make them short in turn. Cuts only grow from pass
// to pass until none grows: each is the least cut that keeps every column
// within its water, whatever the order the passes took the cells in, as a
// cut only grows with the cuts of its givers (and the rounding of each
// operation keeps that order). The exchange then moves each face's cut water
// back from the receiver to the giver, so nothing is made or lost whatever
// the passes reached; cells no cut reaches keep their exchange to the last
// bit. tests/groundwater/ExchangeCutTest.cpp holds the cuts to those of
// serial passes in head order.
//
// A pass takes the overdrawn columns, then the cells the cuts that grew in
// the pass before give to: each cell's new cut from the cuts of the pass
// before, so neither the passes nor the cuts depend on the threads. Only in
// a sub-step that needs it, and only over the cells a cut reaches; one
// parallel region for all its phases, each a loop over the rows shared by
// its threads.
void gwflowclass::KeepExchangeWithinSoilWater() {
  if (layerCount_ < 1 || drainableGroundwater_ == nullptr) return;
  int64_t overdrawn = 0;
  for (const int32_t n : passColumns_[0].count) overdrawn += n;
  if (overdrawn == 0) return;
  // the line solver takes the flows between rows from the heads at the start of the sub-step
  const CutGrids g{.h = head_[1], .hy = method_ == 2 ? headOld_[1] : head_[1], .s = storageCoefficient_[1],
                   .tx = transmissivityX_[1], .ty = transmissivityY_[1], .fx = flowX_[1], .fy = flowY_[1],
                   .baseflow = baseflow_, .drainable = drainableGroundwater_, .fixedHead = boundaryFixedHead_[1],
                   .dt = SubstepSeconds(), .nodata = Nodata()};
  const int64_t extentCells = domain_.ExtentCells();
  // What each pass makes, by the parity of its number: listed[p % 2] the cells listed for pass p (by the pass
  // before), excess[p % 2] the most water by which a cut of pass p grew [mm]. Pass p sets the entries of pass
  // p + 1 to 0 on one thread, a barrier before anyone adds to them.
  int64_t listed[2] = {overdrawn, 0};
  double excess[2] = {0.0, 0.0};
  int32_t passes = 0;
  int64_t changed = 0;
  bool faceByFace = false;
  // forked when the overdrawn columns are worth it, on as many threads as a loop over the layer: the cells the
  // cut reaches grow from pass to pass (at 1000 x 1000 from 20,000 overdrawn to 84,000 reached)
  const int threads = WorthParallel(overdrawn) ? domain_.Threads() : 1;
#pragma omp parallel num_threads(threads)
  {
    ReachOverdrawnColumns(g);
    int32_t pass = 0;
    for (; pass < kCutPasses && listed[pass % 2] > 0; ++pass) {
#pragma omp master
      {
        listed[(pass + 1) % 2] = 0;
        excess[(pass + 1) % 2] = 0.0;
      }
      GrowCuts(g, passColumns_[pass % 2], excess[pass % 2]);
      ListCellsOfGrownCuts(g, passColumns_[(pass + 1) % 2], listed[(pass + 1) % 2]);
    }
    ChangeExchange(g, changed);
    // the faces of the changed heads one by one, or where most heads changed one pass over the layer
    const bool byFace = changed * 3 <= extentCells;
    if (changed > 0 && byFace) TakeFlowsOfChangedHeads(g);
    ClearCut();
#pragma omp master
    {
      passes = pass;
      faceByFace = byFace;
    }
  }
  // still growing at the last pass
  if (listed[passes % 2] > 0) unfinishedCuts_.Note(Date(), excess[(passes - 1) % 2]);
  if (changed > 0 && !faceByFace) ComputeLayerFlows(1);
}

void gwflowclass::PrepareExchangeCut() {
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1,
               band = static_cast<size_t>(std::max(lastRow_ - firstRow_ + 1, 0));
  if (outflowCut_.size() == band * width) return;
  for (ColumnLists* lists : {&passColumns_[0], &passColumns_[1], &grownColumns_, &reachedColumns_, &changedColumns_}) {
    lists->columns.assign(band * width, 0);
    lists->count.assign(band, 0);
  }
  outflowCut_.assign(band * width, 0.0);
  grownCut_.assign(band * width, 0.0);
  cutMark_.assign(band * width, 0);
  cutFaces_.assign(band * width, CutFaces{});
}

// Marks (r, c) reached, appends it to its row's reached list and takes its faces: what leaves it and what comes
// in from where [m3], the water crossing each face during dt, the same from both sides.
[[gnu::always_inline]] inline void gwflowclass::ReachCell(const CutGrids& g, int32_t r, int32_t c, int32_t* reached,
                                                          int32_t& count) {
  cutMark_[CutAt(r, c)] |= kCutReached;
  reached[count++] = c;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const auto eastward = [&](int32_t row, int32_t col) {
    return (g.h[row][col] - g.h[row][col + 1]) / Dx(row, col) * g.tx[row][col] * Dy(row, col) * g.dt;
  };
  const auto southward = [&](int32_t row, int32_t col) {
    return (g.hy[row][col] - g.hy[row + 1][col]) / Dy(row, col) * g.ty[row][col] * Dx(row, col) * g.dt;
  };
  CutFaces& f = cutFaces_[CutAt(r, c)];
  f.outflow = 0.0;
  f.inflow = f.outflowFaces = 0;
  const auto face = [&](int32_t d, double leaving, int32_t nr) {
    if (leaving > 0.0) {
      f.outflow += leaving;
      f.outflowFaces |= static_cast<uint8_t>(1u << d);
    } else if (nr >= firstRow_ && nr <= lastRow_) {
      f.leaving[d] = leaving;
      f.inflow |= static_cast<uint8_t>(1u << d);
    }
  };
  if (r > 1 && ZoneValid(r - 1, c) && g.fy[r - 1][c] != g.nodata) face(0, -southward(r - 1, c), r - 1);
  if (c < ncols && ZoneValid(r, c + 1) && g.fx[r][c] != g.nodata) face(1, eastward(r, c), r);
  if (r < nrows && ZoneValid(r + 1, c) && g.fy[r][c] != g.nodata) face(2, southward(r, c), r + 1);
  if (c > 1 && ZoneValid(r, c - 1) && g.fx[r][c - 1] != g.nodata) face(3, -eastward(r, c - 1), r);
}

[[gnu::always_inline]] inline double gwflowclass::LostOf(int32_t r, int32_t c, const CutFaces& f) const {
  const auto cutOf = [&](int32_t row, int32_t col) { return outflowCut_[CutAt(row, col)]; };
  double lost = 0.0;
  if (f.inflow & 1u) lost -= cutOf(r - 1, c) * f.leaving[0];
  if (f.inflow & 2u) lost -= cutOf(r, c + 1) * f.leaving[1];
  if (f.inflow & 4u) lost -= cutOf(r + 1, c) * f.leaving[2];
  if (f.inflow & 8u) lost -= cutOf(r, c - 1) * f.leaving[3];
  return lost;
}

void gwflowclass::ReachOverdrawnColumns(const CutGrids& g) {
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1;
  const ColumnLists& overdrawn = passColumns_[0];
#pragma omp for schedule(runtime)
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    const size_t row = static_cast<size_t>(r - firstRow_);
    const int32_t* columns = overdrawn.Row(row, width);
    int32_t* reached = reachedColumns_.Row(row, width);
    int32_t count = 0;
    for (int32_t k = 0, n = overdrawn.count[row]; k < n; ++k) ReachCell(g, r, columns[k], reached, count);
    reachedColumns_.count[row] = count;
  }
}

void gwflowclass::GrowCuts(const CutGrids& g, const ColumnLists& pass, double& largestExcess) {
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1;
  double largest = 0.0;
#pragma omp for schedule(runtime) nowait
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    const size_t row = static_cast<size_t>(r - firstRow_);
    const int32_t* columns = pass.Row(row, width);
    int32_t* grown = grownColumns_.Row(row, width);
    double* cuts = &grownCut_[row * width];
    int32_t n = 0;
    for (int32_t k = 0, m = pass.count[row]; k < m; ++k) {
      const int32_t c = columns[k];
      cutMark_[CutAt(r, c)] &= static_cast<uint8_t>(~kCutListed);
      // a fixed head is a boundary: it gives what its neighbours take
      if (g.fixedHead[r][c] != g.nodata) continue;
      const CutFaces& f = cutFaces_[CutAt(r, c)];
      const double area = Dx(r, c) * Dy(r, c);
      const double missing = g.baseflow[r][c] * g.dt + LostOf(r, c, f) / area - g.drainable[r][c] / 1000.0;  // [m]
      if (!(missing > 0.0 && f.outflow > 0.0)) continue;
      const double cut = std::min(1.0, missing * area / f.outflow);
      const double before = OutflowCut(r, c);
      if (cut <= before) continue;
      grown[n] = c;
      cuts[n++] = cut;
      largest = std::max(largest, (cut - before) * f.outflow / area * 1000.0);
    }
    grownColumns_.count[row] = n;
  }
#pragma omp critical(kavro_cut_excess)
  largestExcess = std::max(largestExcess, largest);
#pragma omp barrier
}

void gwflowclass::ListCellsOfGrownCuts(const CutGrids& g, ColumnLists& next, int64_t& listed) {
  const int32_t ncols = geometry_.ncols;
  const size_t width = static_cast<size_t>(ncols) + 1;
  // a grown cut changes what its column gives, so only the cells it gives to
  const auto gives = [&](int32_t from, int32_t c, uint32_t face) {
    return (cutFaces_[CutAt(from, c)].outflowFaces & (1u << face)) != 0;
  };
  int64_t listedByThread = 0;
#pragma omp for schedule(runtime) nowait
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    const size_t row = static_cast<size_t>(r - firstRow_);
    const int32_t* grown = grownColumns_.Row(row, width);
    const double* cuts = &grownCut_[row * width];
    for (int32_t k = 0, n = grownColumns_.count[row]; k < n; ++k) OutflowCut(r, grown[k]) = cuts[k];
    int32_t* nextHere = next.Row(row, width);
    int32_t* reached = reachedColumns_.Row(row, width);
    int32_t listedHere = 0, reachedHere = reachedColumns_.count[row];
    const auto list = [&](int32_t c) {
      if (c < 1 || c > ncols || !Active(r, c)) return;
      uint8_t& mark = cutMark_[CutAt(r, c)];
      if (mark & kCutListed) return;
      if (!(mark & kCutReached)) ReachCell(g, r, c, reached, reachedHere);
      mark |= kCutListed;
      nextHere[listedHere++] = c;
    };
    for (int32_t from = std::max(r - 1, firstRow_); from <= std::min(r + 1, lastRow_); ++from) {
      const int32_t* cut = grownColumns_.Row(static_cast<size_t>(from - firstRow_), width);
      for (int32_t k = 0, n = grownColumns_.count[static_cast<size_t>(from - firstRow_)]; k < n; ++k) {
        if (from != r) {
          if (gives(from, cut[k], from < r ? 2 : 0)) list(cut[k]);
        } else {
          if (gives(r, cut[k], 3)) list(cut[k] - 1);
          if (gives(r, cut[k], 1)) list(cut[k] + 1);
        }
      }
    }
    next.count[row] = listedHere;
    reachedColumns_.count[row] = reachedHere;
    listedByThread += listedHere;
  }
#pragma omp atomic
  listed += listedByThread;
#pragma omp barrier
}

void gwflowclass::ChangeExchange(const CutGrids& g, int64_t& changed) {
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1;
  int64_t changedByThread = 0;
#pragma omp for schedule(runtime) nowait
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    const size_t row = static_cast<size_t>(r - firstRow_);
    const int32_t* columns = reachedColumns_.Row(row, width);
    int32_t* changedHere = changedColumns_.Row(row, width);
    int32_t n = 0;
    for (int32_t k = 0, m = reachedColumns_.count[row]; k < m; ++k) {
      const int32_t c = columns[k];
      const CutFaces& f = cutFaces_[CutAt(r, c)];
      const double lost = LostOf(r, c, f);
      const double cut = OutflowCut(r, c);
      // at the solver's heads: the faces were taken before any head changed
      const double change =
          lost == 0.0 && cut == 0.0 ? 0.0 : (lost - cut * f.outflow) / (Dx(r, c) * Dy(r, c) * g.dt);  // [m/s]
      if (change == 0.0) continue;
      g.baseflow[r][c] += change;
      g.h[r][c] -= change * g.dt / g.s[r][c];
      cutMark_[CutAt(r, c)] |= kCutChanged;
      changedHere[n++] = c;
    }
    changedColumns_.count[row] = n;
    changedByThread += n;
  }
#pragma omp atomic
  changed += changedByThread;
#pragma omp barrier
}

// The flows of the faces of the changed heads, each face once, as ComputeFlows takes them: the changed cells'
// own (east and south) and the east face of an unchanged west neighbour in their rows, the south face of an
// unchanged north neighbour in the rows above.
void gwflowclass::TakeFlowsOfChangedHeads(const CutGrids& g) {
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1;
  const LayerFlows flows{g.h, conductivityX_[1], conductivityY_[1], g.fx, g.fy};
  const auto unchanged = [&](int32_t r, int32_t c) {
    return c >= rowExtents_[r].first && c <= rowExtents_[r].last && !(cutMark_[CutAt(r, c)] & kCutChanged) &&
           OwnRegion(r, c) && HasFlows(r, c);
  };
#pragma omp for schedule(runtime)
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    const size_t row = static_cast<size_t>(r - firstRow_);
    bool within = true;
    const int32_t* changedHere = changedColumns_.Row(row, width);
    for (int32_t k = 0, n = changedColumns_.count[row]; k < n; ++k) {
      const int32_t c = changedHere[k];
      within = CellFlows(flows, r, c) && within;
      if (unchanged(r, c - 1)) g.fx[r][c - 1] = EastFlow(flows, r, c - 1);
    }
    if (r < lastRow_) {
      const int32_t* changedBelow = changedColumns_.Row(row + 1, width);
      for (int32_t k = 0, n = changedColumns_.count[row + 1]; k < n; ++k)
        if (unchanged(r, changedBelow[k])) g.fy[r][changedBelow[k]] = SouthFlow(flows, r, changedBelow[k]);
    }
    if (!within) finiteWatch_.Mark();
  }
}

// Every reached cell as the next cut finds it: nothing cut, unmarked; every list empty.
void gwflowclass::ClearCut() {
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1;
#pragma omp for schedule(runtime)
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    const size_t row = static_cast<size_t>(r - firstRow_);
    const int32_t* columns = reachedColumns_.Row(row, width);
    for (int32_t k = 0, n = reachedColumns_.count[row]; k < n; ++k) {
      OutflowCut(r, columns[k]) = 0.0;
      cutMark_[CutAt(r, columns[k])] = 0;
    }
    for (ColumnLists* lists : {&passColumns_[0], &passColumns_[1], &grownColumns_, &reachedColumns_, &changedColumns_})
      lists->count[row] = 0;
  }
}

void gwflowclass::ComputeBalance(int32_t d) {
  const size_t i = Index(d);
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols, layers = layerCount_;
  const double nodata = Nodata(), dt = SubstepSeconds();
  const Matrix h = head_[i], old = headOld_[i], u = aquiferUpperLimit_[i], k = aquiferThickness_[i],
               sd = storageCoefficient_[i], s1 = storageCoefficient_[1], tx = transmissivityX_[i],
               ty = transmissivityY_[i], fx = flowX_[i], fy = flowY_[i], balance = balance_[i];
  const Matrix above = d > 1 ? leakage_[i - 1] : nullptr, below = d < layers ? leakage_[i] : nullptr;
  const int32_t tracers = tracerCount_;
  const size_t width = static_cast<size_t>(ncols) + 1;
  // the balance's sums of the sub-step's water, made as the blocks go
  const SubstepWater water = SubstepWaterOf(d);
  const Matrix largest = d == 1 ? largestDrained_ : nullptr;
  // the step's last sub-step: the exchange handed that the soil has yet to make [2], as ExchangeDue sums it
  const bool due = d == 1 && substepOfStep_ == substeps_;
  const double mm = ExchangeSeconds() * 1000.0;
  // the top layer hands its exchange to the columns first (HandExchangeToColumns)
  double factor = 1.0;
  const bool hand = d == 1 && HandExchangeToColumns(factor);
  double sums[3];
  SumComputedCells(
      [&](int32_t r, int32_t c, double* v) {
        if (hand && Active(r, c)) HandExchangeOfCell(r, c, factor);
        if (due) v[2] += ExchangeDueOfCell(r, c, mm);
        if (largest) largest[r][c] = std::max(largest[r][c], s1[r][c]);
        double* volume = tracers > 0 ? &mixedVolume_[static_cast<size_t>(r - firstRow_) * width + c] : nullptr;
        if (GlacierFull(r, c)) {
          balance[r][c] = 0.0;
          // a fully glaciated cell exchanges nothing: its water keeps its concentrations
          for (int32_t t = 1; t <= tracers; ++t)
            tracerRecords_[static_cast<size_t>(t)].flux[r][c] = layerTracers_[static_cast<size_t>(t)][i].storage[r][c];
          if (volume) *volume = std::numeric_limits<double>::quiet_NaN();
          return;
        }
        AddSubstepWater(water, r, c, v);
        const double dx = Dx(r, c), dy = Dy(r, c), area = dx * dy;
        const double e = old[r][c], hc = h[r][c];
        const double stored = s1[r][c] * area * groundwater::SaturatedThickness(k[r][c], e, u[r][c]);
        // lateral volumes entering over dt, each through an existing face
        const bool north = r > 1 && ZoneValid(r - 1, c) && fy[r - 1][c] != nodata;
        const bool east = c < ncols && ZoneValid(r, c + 1) && fx[r][c] != nodata;
        const bool south = r < nrows && ZoneValid(r + 1, c) && fy[r][c] != nodata;
        const bool west = c > 1 && ZoneValid(r, c - 1) && fx[r][c - 1] != nodata;
        const double vn = north ? (h[r - 1][c] - hc) / dy * ty[r - 1][c] * dx * dt : 0.0;
        const double ve = east ? (h[r][c + 1] - hc) / dx * tx[r][c] * dy * dt : 0.0;
        const double vs = south ? (h[r + 1][c] - hc) / dy * ty[r][c] * dx * dt : 0.0;
        const double vw = west ? (h[r][c - 1] - hc) / dx * tx[r][c - 1] * dy * dt : 0.0;
        const double vAbove = above ? -above[r][c] * area * dt : 0.0;
        const double vBelow = below ? below[r][c] * area * dt : 0.0;
        const double total = stored + vn + ve + vs + vw + vAbove + vBelow;
        balance[r][c] = ((hc - e) * sd[r][c] - (total - stored) / area) * 1000.0;
        if (volume == nullptr) return;
        *volume = total;
        for (int32_t t = 1; t <= tracers; ++t) {
          const std::vector<TracerRecord>& layer = layerTracers_[static_cast<size_t>(t)];
          const Matrix conc = layer[i].storage;
          const double own = conc[r][c];
          double mass = own * stored;
          if (north) mass += (fy[r - 1][c] > 0.0 ? conc[r - 1][c] : own) * vn;
          if (west) mass += (fx[r][c - 1] > 0.0 ? conc[r][c - 1] : own) * vw;
          if (east) mass += (fx[r][c] > 0.0 ? own : conc[r][c + 1]) * ve;
          if (south) mass += (fy[r][c] > 0.0 ? own : conc[r + 1][c]) * vs;
          if (above) mass += (above[r][c] < 0.0 ? layer[i - 1].storage[r][c] : own) * vAbove;
          if (below) mass += (below[r][c] < 0.0 ? own : layer[i + 1].storage[r][c]) * vBelow;
          tracerRecords_[static_cast<size_t>(t)].flux[r][c] = total > 0.0 ? mass / total : 0.0;
        }
      },
      due ? 3 : 2, sums);
  waterSources_ += sums[0];
  waterStored_ += sums[1];
  if (!due) return;
  exchangeDue_ = sums[2];
  exchangeDueSummed_ = true;
}

void gwflowclass::CloseLayer(int32_t d) {
  const size_t i = Index(d);
  const double nodata = Nodata();
  const Matrix h = head_[i];
  const int32_t tracers = tracerCount_;
  if (tracers == 0) {
    domain_.ForEachRow([&](int32_t r) {
      for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
        if (OwnRegion(r, c) && !ZoneValid(r, c)) h[r][c] = nodata;
    });
    return;
  }
  domain_.ForEachRow([&](int32_t r) {
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!OwnRegion(r, c)) continue;
      const bool valid = ZoneValid(r, c);
      if (!valid) h[r][c] = nodata;
      for (int32_t t = 1; t <= tracers; ++t)
        layerTracers_[static_cast<size_t>(t)][i].storage[r][c] =
            valid ? tracerRecords_[static_cast<size_t>(t)].flux[r][c] : nodata;
    }
  });
  // one task per zone and tracer adds the zone's cells in row order: the sums do not depend on the threads
  const std::vector<int32_t>& rowOfCode = zones_->codeToRow;
  if (zoneCells_.Empty())
    zoneCells_.Build(firstRow_, lastRow_, rowExtents_, [&](int32_t r, int32_t c) {
      if (!OwnRegion(r, c) || !ZoneValid(r, c)) return -1;
      const int32_t code = static_cast<int32_t>(zoneGrid_[r][c]);
      const int32_t zone = code >= 0 && static_cast<size_t>(code) < rowOfCode.size() ? rowOfCode[code] : 0;
      return zone > 0 ? zone : -1;
    });
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1;
  const int64_t tasks = int64_t{zoneCells_.Basins()} * tracers;
#pragma omp parallel for schedule(dynamic, 1) num_threads(ParallelThreads(zoneCells_.Cells()))
  for (int64_t task = 0; task < tasks; ++task) {
    const auto zone = static_cast<int32_t>(task / tracers);
    const auto t = static_cast<size_t>(task % tracers) + 1;
    if (zone == 0) continue;
    ZoneRecord& sums = layerTracers_[t][i].zoneSums[static_cast<size_t>(zone)];
    const Matrix mixed = tracerRecords_[t].flux;
    for (const auto* cell = zoneCells_.Begin(zone); cell != zoneCells_.End(zone); ++cell) {
      const int32_t r = cell->first, c = cell->second;
      const double volume = mixedVolume_[static_cast<size_t>(r - firstRow_) * width + static_cast<size_t>(c)];
      if (std::isnan(volume)) continue;
      const double w = relCellArea_ ? relCellArea_[r][c] : 1.0;
      sums.cellCount += mixed[r][c] * w;  // weighted value sum
      sums.weightSum += w * volume;
      sums.weightSum2 += w;  // effective weight
    }
  }
}
