// Heat in the cell column solver: the heat sub-step count of a cell, the
// heat sub-steps of every water sub-step with the surface boundary, the thaw
// depth at the end of a cell, and the profiles of fully glaciated cells.
#include <algorithm>
#include <cmath>

#include "tables/SoilTableEntry.h"
#include "unsatzone/CellColumnSolver.h"
#include "unsatzone/CellColumnSolverState.h"

void CellColumnSolver::LoadHeat(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const int32_t n = s_.column.soilLayers;
  const double* T = g_.soilTemperature[r][c];
  for (int32_t k = 0; k <= n; ++k) w.T[k] = w.Tn[k] = T[k];
  w.heat = true;
  cs.Tair = g_.temperature ? g_.temperature[r][c] : 0.0;
  cs.Tlow = g_.tLowerBoundary ? g_.tLowerBoundary[r][c] : 0.0;
  cs.lowerFlux = g_.heatFluxLowerBoundary ? g_.heatFluxLowerBoundary[r][c] : 0.0;
  cs.landuse = g_.landuse.size() > 1 && g_.landuse[1] ? static_cast<int32_t>(g_.landuse[1][r][c]) : 0;
}

void CellColumnSolver::HeatProperties(CellState& cs, ColumnWork& w, int32_t last) const {
  const HeatTransferSettings& h = m_.heat;
  const SoilTableEntry& soil = *cs.cell.soil;
  const int32_t top = cs.cell.top;
  const int32_t S = s_.column.snowLayers;
  // every unfrozen share first: the conductivity and the latent term of a
  // snow layer need its own, not the one the work arrays kept from before
  soil.ComputeUnfrozenFraction(0, w.f, w.dfdT, w.T, w.thetaN);
  if (snowOn_) s_.snowTypes[1].ComputeUnfrozenFraction(-S, w.f, w.dfdT, w.T, w.thetaN);
  heat_->ThermalConductivity(w, cs.cell, cs.soilType, top, w.thetaN, last);
  heat_->LatentHeatTerm(w, top, w.thetaN, last);
  soil.ComputeHeatCapacity(0, w.T, w.Ch, w.f, w.dfdT, h.dTModRhoWater, h.dTModCWater, h.dTModCIce0, h.dTModCIce20,
                           w.thetaN, last);
  if (snowOn_)
    s_.snowTypes[1].ComputeHeatCapacity(-S, w.T, w.Ch, w.f, w.dfdT, h.dTModRhoWater, h.dTModCWater, h.dTModCIce0,
                                        h.dTModCIce20, w.thetaN, last > INT32_MAX - S ? INT32_MAX : last + S);
}

bool CellColumnSolver::HeatPropertiesStand(ColumnWork& w) const {
  // Above freezing a layer's water is all liquid: its unfrozen share,
  // conductivity and heat capacity depend on its water content alone, not
  // on how warm it is.
  for (int32_t k = 1 - s_.column.snowLayers; k <= s_.column.soilLayers; ++k)
    if (!(w.T[k] == w.propertyT[k] || (w.T[k] > 0.0 && w.propertyT[k] > 0.0))) return false;
  return true;
}

void CellColumnSolver::SurfaceCondition(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  (void)r;
  (void)c;
  (void)w;
  const HeatTransferSettings& h = m_.heat;
  constexpr double kNone = -9999.0;
  double nf = kNone - 1.0;
  if (static_cast<size_t>(cs.landuse) < nFactors_.size()) {
    const NFactors& n = nFactors_[static_cast<size_t>(cs.landuse)];
    nf = n.date;
    if (!(nf >= kNone)) {
      if (cs.Tair < 0.0)
        nf = n.freezing >= kNone ? n.freezing : h.dTModNFactorFreezing;
      else
        nf = n.thawing >= kNone ? n.thawing : h.dTModNFactorThawing;
    }
  } else {
    nf = cs.Tair < 0.0 ? h.dTModNFactorFreezing : h.dTModNFactorThawing;
  }
  cs.nf = nf;
  cs.Tsurf = cs.Tair;
  if (snowOn_) SnowSurface(r, c, cs, w);
}

int32_t CellColumnSolver::HeatSubstepCount(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const HeatTransferSettings& h = m_.heat;
  const int32_t n = s_.column.soilLayers;
  const int32_t top = cs.cell.top;
  const double full = 60.0 * s_.timeIntervalMinutes;
  const int32_t k1 = top + 1;
  // The count needs the first layer's change alone: the first heat sub-step
  // makes every layer's properties anew. A dump keeps them all from here.
  const int32_t last = s_.dump.dumpMode ? n : k1;
  for (int32_t k = top; k <= n; ++k) w.Tn[k] = w.T[k];
  HeatProperties(cs, w, last);
  SurfaceCondition(r, c, cs, w);
  heat_->ConductiveFluxes(w, top, w.Tn, cs.Tlow, cs.Tair, cs.nf, cs.Tsurf, last);
  heat_->TemperatureChange(w, top, full, last);
  const double change = std::fabs(w.dT[k1]);
  const double gap = std::fabs(cs.Tair - w.T[k1]);
  int32_t steps = 1;
  // the settings are checked positive when read, so both rules end
  while ((gap * 0.25 * steps < change && full / steps > h.dTModShortestStep) || full / steps > h.dTModLongestStep)
    ++steps;
  for (int32_t k = top; k <= n; ++k) w.Tn[k] = w.T[k];
  return steps;
}

void CellColumnSolver::HeatSubsteps(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const int32_t n = s_.column.soilLayers;
  const int32_t top = cs.cell.top;
  const bool explicitSteps = m_.heat.method <= 10;
  for (int32_t i = 0; i < cs.r; ++i) {
    // the water contents stay as they are through the heat sub-steps: where
    // no layer froze or thawed the properties, and with them the implicit
    // system, are those of the sub-step before
    const bool same = i > 0 && HeatPropertiesStand(w);
    if (!same) {
      HeatProperties(cs, w);
      if (i + 1 < cs.r)
        for (int32_t k = 1 - s_.column.snowLayers; k <= n; ++k) w.propertyT[k] = w.T[k];
    }
    SurfaceCondition(r, c, cs, w);
    if (explicitSteps) {
      for (int32_t k = top + 1; k <= n; ++k) w.Tn[k] = w.T[k];
      heat_->ConductiveFluxes(w, top, w.T, cs.Tlow, cs.Tair, cs.nf, cs.Tsurf);
      heat_->TemperatureChange(w, top, cs.dth);
      heat_->LimitTemperatureChange(w, top, cs.Tlow, cs.nf * cs.Tair, cs.Tsurf, true);
    } else {
      const double macro = g_.snowstorageSolid && g_.snowstorageSolid[r][c] > 0.0 ? 0.0 : cs.Tair;
      heat_->SolveHeatImplicit(w, top, cs.dth, cs.nf * cs.Tsurf, cs.Tlow, cs.lowerFlux, macro, w.qHeat, same);
    }
    for (int32_t k = top + 1; k <= n; ++k) w.T[k] = w.Tn[k];
  }
}

void CellColumnSolver::FinishHeat(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const int32_t n = s_.column.soilLayers;
  const int32_t type = cs.soilType;
  double thaw = 0.0;
  for (int32_t k = 1; k <= n - 1; ++k) {
    const double tf = FreezingThreshold(type, k);
    if (w.T[k + 1] <= tf && tf < w.T[k]) {
      const double zk = 0.5 * (w.z[k - 1] + w.z[k]);
      const double zk1 = 0.5 * (w.z[k] + w.z[k + 1]);
      const double at = zk + (tf - w.T[k]) / (w.T[k + 1] - w.T[k]) * (zk1 - zk);
      thaw = at - w.z[0];
    }
  }
  const double tfn = FreezingThreshold(type, n);
  if (tfn < w.T[n] && cs.Tlow <= tfn) thaw = w.z[n] - w.z[0];
  if (g_.thawDepthTMod) g_.thawDepthTMod[r][c] = thaw;
  if (s_.column.groundwaterModel && g_.frozenSoilInGroundwater) {
    const double level = g_.groundwaterLevel[r][c];
    double frozen = 0.0;
    for (int32_t k = 1; k <= n; ++k)
      if (w.z[0] - w.z[k - 1] > -thaw && w.T[k] <= FreezingThreshold(type, k) && k >= level) frozen += w.D[k];
    g_.frozenSoilInGroundwater[r][c] = frozen;
  }
  double* T = g_.soilTemperature[r][c];
  for (int32_t k = 1; k <= n; ++k) T[k] = w.T[k];
}

bool CellColumnSolver::TakesGlacierProfile(const ModelDomain& domain, int32_t r, int32_t c) const {
  return HoldsColumn(domain, r, c) && std::clamp(g_.glacier[r][c], 0.0, 1.0) == 1.0;
}

CellColumnSolver::GlacierSource CellColumnSolver::FindGlacierSource(const ModelDomain& domain, int32_t r,
                                                                    int32_t c) const {
  const int32_t rows = domain.LastRow();
  const int32_t cols = domain.ColumnCount();
  int32_t sr = 0, sc = 0;
  for (int32_t d = 1; sr == 0; ++d) {
    if (r - d < domain.FirstRow() && r + d > rows && c - d < 1 && c + d > cols) break;  // ring outside the grid
    bool anyActive = false;
    const auto tryCell = [&](int32_t rr, int32_t cc) {
      if (sr != 0 || rr < domain.FirstRow() || rr > rows || cc < 1 || cc > cols) return;
      // no cell past the row's extent is valid, nor held in memory
      if (cc < domain.FirstColumn(rr) || cc > domain.LastColumn(rr) || !HoldsColumn(domain, rr, cc)) return;
      anyActive = true;
      if (std::clamp(g_.glacier[rr][cc], 0.0, 1.0) < 1.0) {
        sr = rr;
        sc = cc;
      }
    };
    for (int32_t cc = c; cc <= c + d; ++cc) tryCell(r - d, cc);
    for (int32_t rr = r - d + 1; rr <= r + d; ++rr) tryCell(rr, c + d);
    for (int32_t cc = c + d - 1; cc >= c - d; --cc) tryCell(r + d, cc);
    for (int32_t rr = r + d - 1; rr >= r - d; --rr) tryCell(rr, c - d);
    for (int32_t cc = c - d + 1; cc <= c - 1; ++cc) tryCell(r - d, cc);
    if (d == 1 && !anyActive) break;
  }
  return {r, c, sr, sc};
}

void CellColumnSolver::CopyGlacierProfiles(const ModelDomain& domain) {
  if (!heatOn_ || g_.glacier == nullptr) return;
  const int32_t first = domain.FirstRow(), last = domain.LastRow();
  if (last < first) return;
  const size_t rows = static_cast<size_t>(last - first + 1);
  const int threads = domain.Threads();
  std::vector<int64_t>& start = glacierRowStart_;
  std::vector<GlacierSource>& sources = glacierSources_;
  // The search for a source walks rings around the cell, over a large
  // glacier far dearer than the copy, and its answer changes only with the
  // glacier's extent (the cells held are those of the set-up): the sources
  // are kept while every row holds the same fully glaciated cells.
  bool changed = start.size() != rows + 1;
  if (!changed) {
#pragma omp parallel for schedule(runtime) num_threads(threads) reduction(|| : changed)
    for (int32_t r = first; r <= last; ++r) {
      int64_t i = start[static_cast<size_t>(r - first)];
      const int64_t end = start[static_cast<size_t>(r - first) + 1];
      bool same = true;
      for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r) && same; ++c)
        if (TakesGlacierProfile(domain, r, c)) {
          same = i < end && sources[static_cast<size_t>(i)].row == r && sources[static_cast<size_t>(i)].column == c;
          ++i;
        }
      if (!same || i != end) changed = true;
    }
  }
  if (changed) {
    start.assign(rows + 1, 0);
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t r = first; r <= last; ++r) {
      int64_t n = 0;
      for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c) n += TakesGlacierProfile(domain, r, c);
      start[static_cast<size_t>(r - first) + 1] = n;
    }
    for (size_t k = 1; k <= rows; ++k) start[k] += start[k - 1];
    sources.resize(static_cast<size_t>(start[rows]));
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int32_t r = first; r <= last; ++r) {
      auto i = static_cast<size_t>(start[static_cast<size_t>(r - first)]);
      for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c)
        if (TakesGlacierProfile(domain, r, c)) sources[i++] = FindGlacierSource(domain, r, c);
    }
  }
  // after the column loop, so that every source has its profile of this
  // sub-step; a source is never a fully glaciated cell, so no copy reads what
  // another one writes
  const int32_t n = s_.column.soilLayers;
  const auto count = static_cast<int64_t>(sources.size());
#pragma omp parallel for schedule(static) num_threads(ParallelThreads(count))
  for (int64_t i = 0; i < count; ++i) {
    const GlacierSource& g = sources[static_cast<size_t>(i)];
    if (g.sourceRow == 0) continue;
    const double lift =
        (g_.geodeticHeads[g.sourceRow][g.sourceColumn][1] - g_.geodeticHeads[g.row][g.column][1]) * 0.7 / 100.0;
    const double* source = g_.soilTemperature[g.sourceRow][g.sourceColumn];
    double* own = g_.soilTemperature[g.row][g.column];
    for (int32_t k = 0; k <= n; ++k) own[k] = source[k] + lift;
  }
}
