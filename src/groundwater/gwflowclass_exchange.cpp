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

void gwflowclass::ComputeFlows() {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = Nodata(), lowest = lowestHead_, highest = highestHead_;
  FiniteWatch& watch = finiteWatch_;
  for (int32_t l = 1; l <= layerCount_; ++l) {
    const size_t i = Index(l);
    const Matrix h = head_[i], kx = conductivityX_[i], ky = conductivityY_[i], fx = flowX_[i], fy = flowY_[i];
    // the flows, the balances and the exchange with the soil follow from the heads: a head beyond its bounds
    // (or not a number) marks the watch; the scan looks at them all
    domain_.ForEachRow([&](int32_t r) {
      bool within = true;
      for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
        if (!OwnRegion(r, c)) continue;
        if (!ZoneValid(r, c) || GlacierFull(r, c)) {
          fx[r][c] = fy[r][c] = 0.0;
          continue;
        }
        const auto flow = [&](int32_t nr, int32_t nc, double k, double d) {
          if (!ZoneValid(nr, nc)) return nodata;
          if (GlacierFull(nr, nc)) return 0.0;
          return k * (h[r][c] - h[nr][nc]) / d;
        };
        fx[r][c] = c < ncols ? flow(r, c + 1, kx[r][c], Dx(r, c)) : 0.0;
        fy[r][c] = r < nrows ? flow(r + 1, c, ky[r][c], Dy(r, c)) : 0.0;
        // false for NaN too
        within = within && h[r][c] >= lowest && h[r][c] <= highest;
      }
      if (!within) watch.Mark();
    });
  }
}

void gwflowclass::HandBaseflowToSoil() {
  // a model without layers has no top layer to exchange with the soil
  if (layerCount_ < 1) return;
  const Matrix h = head_[1], old = headOld_[1], s = storageCoefficient_[1], baseflow = baseflow_,
               drainable = drainableGroundwater_;
  const double dt = SubstepSeconds();
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1, band = static_cast<size_t>(std::max(lastRow_ - firstRow_ + 1, 0));
  if (drainable && overdrawnColumns_.size() != band * width) {
    overdrawnColumns_.assign(band * width, 0);
    rowOverdrawn_.assign(band, 0);
    outflowCut_.assign(band * width, 0.0);
    exchangeReached_.assign(band * width, 0);
  }
  domain_.ForEachRow([&](int32_t r) {
    double sum = 0.0;
    int32_t over = 0;
    const size_t row = static_cast<size_t>(r - firstRow_);
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
      if (Computed(r, c)) {
        baseflow[r][c] = !GlacierFull(r, c) ? (old[r][c] - h[r][c]) * s[r][c] / dt : 0.0;
        sum += baseflow[r][c];
        // the columns asked for more than they can give: the same test as the cut's with nothing cut yet
        if (drainable && Active(r, c) && baseflow[r][c] * dt - drainable[r][c] / 1000.0 > 0.0)
          overdrawnColumns_[row * width + static_cast<size_t>(over++)] = c;
      }
    finiteWatch_.Watch(sum);
    if (drainable) rowOverdrawn_[row] = over;
  });
}

// The solver moves water between the columns by their heads alone, down to
// the bottom of the layer and beyond within one sub-step, while the water of
// the top layer is the soil columns' own: a column gives only what it holds
// above field capacity, and what it could not give its neighbours would
// receive all the same. So the outflows of such a column are cut to what it
// holds, with what still flows into it; its neighbours downstream then
// receive less, which may make them short in turn. Cuts only grow from pass
// to pass, taken from the highest head down: water flows down the heads, so
// one pass settles them, but the line solver's explicit flows between rows
// may need a few more. The exchange then moves each face's cut water back
// from the receiver to the giver, so nothing is made or lost whatever the
// passes reached; cells no cut reaches keep their exchange to the last bit.
//
// Only an overdrawn column, or a neighbour of a cut one, can be short: the
// passes take those cells alone, in the order a pass over every cell would
// take them, a neighbour reached in a pass joining it where its head still
// comes, so the cuts are those of passes over every cell. Serial over those
// cells (the order of the passes is the cut's meaning), and only in a
// sub-step that needs it; the overdrawn columns were found per row.
bool gwflowclass::KeepExchangeWithinSoilWater() {
  if (layerCount_ < 1 || drainableGroundwater_ == nullptr) return false;
  constexpr int32_t kPasses = 50;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  // the line solver takes the flows between rows from the heads at the start of the sub-step
  const Matrix h = head_[1], hy = method_ == 2 ? headOld_[1] : head_[1], s = storageCoefficient_[1],
               tx = transmissivityX_[1], ty = transmissivityY_[1], fx = flowX_[1], fy = flowY_[1],
               baseflow = baseflow_, drainable = drainableGroundwater_, fixedHead = boundaryFixedHead_[1];
  const double nodata = Nodata(), dt = SubstepSeconds();
  const size_t width = static_cast<size_t>(ncols) + 1;
  const auto at = [&](int32_t r, int32_t c) {
    return static_cast<size_t>(r - firstRow_) * width + static_cast<size_t>(c);
  };
  const auto cutOf = [&](int32_t r, int32_t c) -> double& { return outflowCut_[at(r, c)]; };
  // the order of a pass: the highest head first, then by row and column
  const auto before = [](const HeadOrder& a, const HeadOrder& b) {
    if (a.head != b.head) return a.head > b.head;
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  const auto later = [&](const HeadOrder& a, const HeadOrder& b) { return before(b, a); };
  // the cells the cut may reach
  exchangeOrder_.clear();
  const auto reach = [&](int32_t r, int32_t c) {
    if (r < firstRow_ || r > lastRow_ || c < 1 || c > ncols || !Active(r, c)) return false;
    uint8_t& reached = exchangeReached_[at(r, c)];
    if (reached) return false;
    reached = 1;
    exchangeOrder_.push_back({h[r][c], r, c, 0.0});
    return true;
  };
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    const size_t row = static_cast<size_t>(r - firstRow_);
    for (int32_t k = 0; k < rowOverdrawn_[row]; ++k) reach(r, overdrawnColumns_[row * width + static_cast<size_t>(k)]);
  }
  if (exchangeOrder_.empty()) return false;
  // the water crossing the face towards the next column (row) during dt [m3], the same from both sides
  const auto eastward = [&](int32_t r, int32_t c) {
    return (h[r][c] - h[r][c + 1]) / Dx(r, c) * tx[r][c] * Dy(r, c) * dt;
  };
  const auto southward = [&](int32_t r, int32_t c) {
    return (hy[r][c] - hy[r + 1][c]) / Dy(r, c) * ty[r][c] * Dx(r, c) * dt;
  };
  // what the cell gives over its faces and what its givers cut of what it receives [m3]
  const auto faces = [&](int32_t r, int32_t c, double& outflow, double& lost) {
    outflow = lost = 0.0;
    const auto face = [&](bool exists, double leaving, int32_t nr, int32_t nc) {
      if (!exists) return;
      if (leaving > 0.0)
        outflow += leaving;
      else if (nr >= firstRow_ && nr <= lastRow_)
        lost -= cutOf(nr, nc) * leaving;
    };
    if (r > 1 && ZoneValid(r - 1, c) && fy[r - 1][c] != nodata) face(true, -southward(r - 1, c), r - 1, c);
    if (c < ncols && ZoneValid(r, c + 1) && fx[r][c] != nodata) face(true, eastward(r, c), r, c + 1);
    if (r < nrows && ZoneValid(r + 1, c) && fy[r][c] != nodata) face(true, southward(r, c), r + 1, c);
    if (c > 1 && ZoneValid(r, c - 1) && fx[r][c - 1] != nodata) face(true, -eastward(r, c - 1), r, c - 1);
  };
  bool grew = true;
  for (int32_t pass = 0; pass < kPasses && grew; ++pass) {
    grew = false;
    passOrder_.assign(exchangeOrder_.begin(), exchangeOrder_.end());
    std::make_heap(passOrder_.begin(), passOrder_.end(), later);
    while (!passOrder_.empty()) {
      std::pop_heap(passOrder_.begin(), passOrder_.end(), later);
      const HeadOrder cell = passOrder_.back();
      passOrder_.pop_back();
      const int32_t r = cell.row, c = cell.column;
      // a fixed head is a boundary: it gives what its neighbours take
      if (fixedHead[r][c] != nodata) continue;
      double outflow, lost;
      faces(r, c, outflow, lost);
      const double area = Dx(r, c) * Dy(r, c);
      const double missing = baseflow[r][c] * dt + lost / area - drainable[r][c] / 1000.0;  // [m]
      if (!(missing > 0.0 && outflow > 0.0)) continue;
      const double cut = std::min(1.0, missing * area / outflow);
      if (cut <= cutOf(r, c)) continue;
      cutOf(r, c) = cut;
      grew = true;
      // the neighbours now receive less: those still to come in this pass join it, the others the next one
      for (const auto& [nr, nc] : {std::pair{r - 1, c}, std::pair{r, c + 1}, std::pair{r + 1, c}, std::pair{r, c - 1}}) {
        if (!reach(nr, nc) || !before(cell, exchangeOrder_.back())) continue;
        passOrder_.push_back(exchangeOrder_.back());
        std::push_heap(passOrder_.begin(), passOrder_.end(), later);
      }
    }
  }
  bool changed = false;
  for (HeadOrder& cell : exchangeOrder_) {
    const int32_t r = cell.row, c = cell.column;
    double outflow, lost;
    faces(r, c, outflow, lost);
    const double cut = cutOf(r, c);
    cell.change = lost == 0.0 && cut == 0.0 ? 0.0 : (lost - cut * outflow) / (Dx(r, c) * Dy(r, c) * dt);  // [m/s]
    changed = changed || cell.change != 0.0;
  }
  // the heads change once every face was taken at the solver's heads; the cells are left as found
  for (const HeadOrder& cell : exchangeOrder_) {
    cutOf(cell.row, cell.column) = 0.0;
    exchangeReached_[at(cell.row, cell.column)] = 0;
    if (cell.change == 0.0) continue;
    baseflow[cell.row][cell.column] += cell.change;
    h[cell.row][cell.column] -= cell.change * dt / s[cell.row][cell.column];
  }
  return changed;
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
  domain_.ForEachRow([&](int32_t r) {
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!Computed(r, c)) continue;
      double* volume = tracers > 0 ? &mixedVolume_[static_cast<size_t>(r - firstRow_) * width + c] : nullptr;
      if (GlacierFull(r, c)) {
        balance[r][c] = 0.0;
        // a fully glaciated cell exchanges nothing: its water keeps its concentrations
        for (int32_t t = 1; t <= tracers; ++t)
          tracerRecords_[static_cast<size_t>(t)].flux[r][c] = layerTracers_[static_cast<size_t>(t)][i].storage[r][c];
        if (volume) *volume = std::numeric_limits<double>::quiet_NaN();
        continue;
      }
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
      if (volume == nullptr) continue;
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
    }
  });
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
  // the zone sums are added in row order, so they do not depend on the threads
  const size_t width = static_cast<size_t>(geometry_.ncols) + 1;
  const std::vector<int32_t>& rowOfCode = zones_->codeToRow;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!OwnRegion(r, c)) continue;
      if (!ZoneValid(r, c)) {
        h[r][c] = nodata;
        for (int32_t t = 1; t <= tracers; ++t) layerTracers_[static_cast<size_t>(t)][i].storage[r][c] = nodata;
        continue;
      }
      const double volume = mixedVolume_[static_cast<size_t>(r - firstRow_) * width + c];
      const int32_t code = static_cast<int32_t>(zoneGrid_[r][c]);
      const int32_t zone = code >= 0 && static_cast<size_t>(code) < rowOfCode.size() ? rowOfCode[code] : 0;
      const double w = relCellArea_ ? relCellArea_[r][c] : 1.0;
      for (int32_t t = 1; t <= tracers; ++t) {
        TracerRecord& layer = layerTracers_[static_cast<size_t>(t)][i];
        const double mixed = tracerRecords_[static_cast<size_t>(t)].flux[r][c];
        layer.storage[r][c] = mixed;
        if (std::isnan(volume) || zone <= 0) continue;
        ZoneRecord& sums = layer.zoneSums[static_cast<size_t>(zone)];
        sums.cellCount += mixed * w;  // weighted value sum
        sums.weightSum += w * volume;
        sums.weightSum2 += w;  // effective weight
      }
    }
}
