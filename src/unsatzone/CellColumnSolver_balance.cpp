// The water balance of one water sub-step of a cell: inputs, root uptake
// and baseflow before the iteration; table, surface, pond and the output
// grids after it.
#include <algorithm>
#include <cmath>

#include "tables/SoilTableEntry.h"
#include "unsatzone/CellColumnSolver.h"
#include "unsatzone/CellColumnSolverState.h"
#include "unsatzone/SoilDepthIntegral.h"

namespace {
constexpr double kSaturatedShare = 0.9995;  // a layer above this share of saturation counts as saturated
constexpr int32_t kLoggedIterations = 100;

bool Saturated(const ColumnWork& w, int32_t k) { return w.thetaN[k] > kSaturatedShare * w.thetaS[k]; }

// The lowest layer, counted from the bottom, that is not saturated (1 when all are).
int32_t GroundwaterLayer(const ColumnWork& w, int32_t n) {
  int32_t g = n;
  while (g >= 1 && Saturated(w, g)) --g;
  return g < 1 ? 1 : g;
}
}  // namespace

void CellColumnSolver::WaterSubstep(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const {
  ColumnWork& w = scratch.w;
  const bool dump = s_.dump.dumpMode;
  if (dump) {
    for (int32_t k = -s_.column.snowLayers; k <= s_.column.soilLayers; ++k) w.T0[k] = w.T[k];
    KeepSubstepStart(r, c, cs, w, scratch.dump);
  }
  SubstepInputs(r, c, cs, scratch);
  RootUptake(r, c, cs, scratch);
  Baseflow(r, c, cs, w);
  if (heatOn_) HeatSubsteps(r, c, cs, w);
  if (snowOn_) SnowIntoSoil(r, c, cs, w);
  Iterate(r, c, cs, scratch);
  for (int32_t k = cs.cell.top; k <= s_.column.soilLayers; ++k) w.qHeat[k] = w.q[k];
  if (snowOn_) {
    SnowAfterIteration(r, c, cs, w);
    if (cs.substepOverflow > 0.0) cs.overflow += cs.substepOverflow;
  }
  if (dump) {
    const DumpFindings found = TestState(r, c, cs, w);
    if (found.Any()) {
      // kept for the files written after the loop (dump mode only: a rare allocation)
      DumpEvent e{r, c, cs.substep, found, scratch.dump, scratch.dump};
      e.current.CopyColumn(w, heatOn_);
      e.current.Tsurf = cs.Tsurf;
      if (snowOn_) KeepSnow(r, c, e.current);
      scratch.dumps.push_back(std::move(e));
      if (s_.dump.repairAfterDump && !s_.dump.closeAfterDump) Repair(r, c, cs, w, found);
    }
  }
  GroundwaterTable(r, c, cs, w);
  SurfaceAndPond(r, c, cs, w);
  Accumulate(r, c, cs, scratch);
}

void CellColumnSolver::SubstepInputs(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const {
  ColumnWork& w = scratch.w;
  const int32_t n = s_.column.soilLayers;
  const int32_t m = s_.landuseLayers;
  const double share = 1.0 / (static_cast<double>(s_.soilSubsteps) * cs.nw);
  for (int32_t k = 0; k <= m; ++k) {
    const Matrix pot = g_.potTranspiration[static_cast<size_t>(k)];
    scratch.tp[static_cast<size_t>(k)] = pot ? pot[r][c] * share : 0.0;
    scratch.ta[static_cast<size_t>(k)] = 0.0;
  }
  cs.potEvap = g_.potentialEvaporation ? g_.potentialEvaporation[r][c] * share : 0.0;
  cs.W = g_.waterInput ? cs.waterInput * share : 0.0;
  // the silting-up model's runoff comes once per time step like every other
  // input; the surface storage is what the surface routing left on the cell in
  // the last sub-step, taken whole (the routing sets it anew each sub-step)
  const double sourceShare = g_.directFlowFromSurfaceStorage ? 1.0 / cs.nw : share;
  cs.Wsu = g_.directFlowSource ? g_.directFlowSource[r][c] * sourceShare : 0.0;
  cs.Wss = takeSurfaceStorage_ && g_.surfaceStorage ? g_.surfaceStorage[r][c] / cs.nw : 0.0;
  const int32_t top = cs.cell.top;
  for (int32_t k = top; k <= n; ++k) {
    w.Gin[k] = w.I[k] = w.U[k] = w.E[k] = w.Usum[k] = w.Gout[k] = w.q[k] = w.R[k] = w.X[k] = w.M[k] = 0.0;
    w.theta0[k] = w.thetaR[k] = w.thetaStar[k] = w.thetaN[k];
  }
  cs.cell.drainageFlux = cs.cell.riverInfiltration = cs.cell.riverExfiltration = 0.0;
  cs.Qd = cs.interflowSum = cs.realEvap = 0.0;
  cs.L = 1;

  // clay layer
  cs.clayLayer = -9999;
  if (g_.clayDepth && g_.clayDepth[r][c] > 0.0) {
    cs.clayLayer = n;
    double depth = 0.0;
    for (int32_t k = 1; k <= n; ++k) {
      depth += w.D[k];
      if (depth >= g_.clayDepth[r][c]) {
        cs.clayLayer = k;
        break;
      }
    }
  }
  cs.cell.clayLayer = cs.clayLayer;

  // surface runoff share of snowmelt
  cs.Wsr = 0.0;
  if (g_.snowstorageSolid && !s_.layeredSnow && g_.snowstorageSolid[r][c] > 10.0 && cs.W > 0.0) {
    cs.Wsr = s_.subbasins->snowRunoffFraction[static_cast<size_t>(cs.subbasin)] * cs.W;
    cs.W -= cs.Wsr;
  }

  // ponding store; the silting-up water of a surface store meets transpiration first
  cs.pondStore = g_.maxPondingStorage && g_.pondingStorage && g_.maxPondingStorage[r][c] > 0.0;
  const auto meetTranspiration = [&](double water) {
    for (int32_t k = 1; k <= m && water > 0.0; ++k) {
      if (!(g_.landuse[static_cast<size_t>(k)][r][c] > nodata_)) continue;
      double& tp = scratch.tp[static_cast<size_t>(k)];
      const double take = std::min(tp, water);
      scratch.ta[static_cast<size_t>(k)] += take;
      tp -= take;
      water -= take;
    }
    return water;
  };
  if (solutes_) {
    const double silting = g_.directFlowSource && (cs.pondStore || g_.directFlowFromSurfaceStorage) ? cs.Wsu : 0.0;
    TracerInputs(r, c, cs, w, cs.W + cs.Wsr + silting + cs.Wss, cs.pondStore ? g_.pondingStorage[r][c] : 0.0);
  }
  if (!cs.pondStore) {
    if (g_.directFlowFromSurfaceStorage) cs.W += meetTranspiration(cs.Wsu);
    cs.W += meetTranspiration(cs.Wss);
  } else {
    const double pond = g_.pondingStorage[r][c] + cs.Wsu + cs.Wsr + cs.Wss;
    cs.W += meetTranspiration(pond);
    g_.pondingStorage[r][c] = cs.W;
    cs.Wsu = cs.Wsr = cs.Wss = 0.0;
  }

  cs.B = cs.W / cs.F;
  cs.Mac = 0.0;
  bool macropores = true;
  if (s_.lakeModel && (s_.column.lakeMode != 1 || (g_.lakeCodes && g_.lakeCodes[r][c] != nodata_ && g_.pondingStorage &&
                                                    g_.pondingStorage[r][c] >= 1.0)))
    macropores = false;
  // the snow pack takes the input first
  if (s_.layeredSnow && (s_.layeredSnowSwitch != 1 || cs.cell.top != 0)) macropores = false;
  if (macropores) cs.Mac = column_.MacroporeInfiltration(w, cs.cell, cs.B, cs.F);
}

void CellColumnSolver::RootUptake(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const {
  ColumnWork& w = scratch.w;
  const int32_t n = s_.column.soilLayers;
  const int32_t m = s_.landuseLayers;
  const double dt = cs.dtw;
  cs.rootDepth = 0.0;
  double taSum = 0.0;
  const double level = g_.groundwaterLevel[r][c];
  const int32_t g = std::clamp(static_cast<int32_t>(level), 1, n);
  cs.cell.groundwaterLayer = g;
  for (int32_t k = 1; k <= m; ++k) {
    const double use = g_.landuse[static_cast<size_t>(k)][r][c];
    if (!(use > nodata_)) continue;
    const bool last = k == m || !(g_.landuse[static_cast<size_t>(k) + 1][r][c] > nodata_);
    const size_t t = static_cast<size_t>(use);
    const RootParameters type = t < s_.landuseRoots.size() ? s_.landuseRoots[t] : RootParameters{};
    SoilColumn::RootInput in;
    in.rootDist = type.rootDist;
    in.hReduDry = type.hReduDry;
    in.tReduWet = type.tReduWet;
    in.limitReduWet = type.limitReduWet;
    in.evaporation = last ? cs.potEvap / cs.F : 0.0;
    in.cover = g_.vegetationCoverage[static_cast<size_t>(k)][r][c];
    in.transpiration = scratch.tp[static_cast<size_t>(k)] / cs.F;
    double rd = g_.rootDepth[static_cast<size_t>(k)][r][c];
    const int32_t nr = column_.DistributeRootUptake(w, cs.cell, in, rd, dt);
    cs.rootDepth = std::max(cs.rootDepth, rd);
    if (nr <= 0) continue;

    // the uptake leaves the layers; a layer that cannot give all gives what it has
    for (int32_t j = 1; j <= nr && j <= level; ++j) {
      const double before = w.thetaN[j];
      const double after = before - w.U[j] * dt / w.D[j];
      if (after < 0.0) {
        const double floor = std::min(before, j == 1 ? 0.0 : w.thetaMin[j]);
        const double missing = (floor - after) * w.D[j] / dt;
        w.U[j] -= missing;
        w.Usum[j] -= missing;
        w.thetaN[j] = floor;
      } else {
        w.thetaN[j] = after;
      }
    }
    // uptake asked of saturated layers below the groundwater layer comes from
    // the water above field capacity of that layer and the ones below it. Every
    // ask leaves its layer first: a layer that gives for one above it and asks
    // itself keeps what it gave in its uptake.
    for (int32_t j = g + 1; j <= nr; ++j) {
      w.asked[j] = w.U[j] > 0.0 ? w.U[j] : 0.0;
      w.U[j] -= w.asked[j];
      w.Usum[j] -= w.asked[j];
    }
    for (int32_t j = g + 1; j <= nr; ++j) {
      double need = w.asked[j];
      if (!(need > 0.0)) continue;
      for (int32_t giver = g; giver <= n && need > 0.0; ++giver) {
        if (giver == j) continue;
        const double available = std::max(0.0, (w.thetaN[giver] - w.fieldCap[giver]) * w.D[giver] / dt);
        const double take = std::min(need, available);
        w.thetaN[giver] -= take * dt / w.D[giver];
        w.U[giver] += take;
        w.Usum[giver] += take;
        need -= take;
      }
    }
    // soil evaporation from the top layers down to the lowest root layer at most
    double evaporated = 0.0;
    for (int32_t j = 1; j <= n; ++j) {
      if (j <= nr && w.E[j] > 0.0) {
        w.thetaN[j] -= w.E[j] * dt / w.D[j];
        if (w.thetaN[j] < 0.0) {  // what the layer does not hold is not evaporated
          const double missing = -w.thetaN[j] * w.D[j] / dt;
          w.E[j] -= missing;
          w.Usum[0] -= missing;
          w.thetaN[j] = 0.0;
        }
        evaporated += w.E[j];
        cs.L = std::max(cs.L, j);
      } else if (w.E[j] != 0.0) {
        w.Usum[0] -= w.E[j];  // not taken: not counted
        w.E[j] = 0.0;
      }
    }
    double uptake = 0.0;
    for (int32_t j = 1; j <= n; ++j) uptake += w.U[j];
    scratch.ta[static_cast<size_t>(k)] += uptake * cs.F;
    cs.realEvap += evaporated * cs.F;
  }
  for (int32_t k = 1; k <= m; ++k)
    if (g_.landuse[static_cast<size_t>(k)][r][c] > nodata_) taSum += scratch.ta[static_cast<size_t>(k)];
  scratch.ta[0] = taSum + cs.realEvap;
}

void CellColumnSolver::Baseflow(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const int32_t n = s_.column.soilLayers;
  const double dt = cs.dtw;
  double& baseflow = g_.baseflow[r][c];
  // in m/s: the step's baseflow spread over its soil and water sub-steps
  s_.subbasins->ApplyRecessionBaseflow(baseflow, static_cast<size_t>(cs.subbasin), g_.groundwaterDistance[r][c],
                                       s_.column.groundwaterModel, s_.column.externalTable,
                                       static_cast<double>(s_.soilSubsteps) * cs.nw * cs.F);
  const double b = baseflow;
  if (b < 0.0) {  // water enters from below: fill the column upward
    int32_t k = n;
    while (k >= 1 && Saturated(w, k)) --k;
    double rest = -b;
    for (; k >= 1 && rest > 0.0; --k) {
      w.Gin[k] = std::min(rest, std::max(0.0, (w.thetaS[k] - w.thetaN[k]) * w.D[k] / dt));
      w.thetaN[k] += w.Gin[k] * dt / w.D[k];
      rest -= w.Gin[k];
      if (g_.thetaInGwLevel) g_.thetaInGwLevel[r][c] = w.thetaN[k];
    }
    w.Gin[0] = rest;
    cs.baseflowGiven += b * cs.F;
  }
  const int32_t g = GroundwaterLayer(w, n);
  g_.groundwaterLevel[r][c] = g;
  if (g_.thetaInGwLevel) g_.thetaInGwLevel[r][c] = w.thetaN[g];
  if (b >= 0.0) {  // baseflow drawn from the groundwater layer downward
    double rest = b;
    int32_t level = g;
    for (int32_t k = g; k <= n && rest > 0.0; ++k) {
      const double give = std::min(rest, std::max(0.0, (w.thetaN[k] - w.fieldCap[k]) * w.D[k] / dt));
      w.Gout[k] = give;
      w.thetaN[k] -= give * dt / w.D[k];
      rest -= give;
      if (rest > 0.0 && k < n) ++level;
    }
    // The groundwater model has moved this water to the neighbours already
    // (it asks no more than the layers held when it ran, but the sub-step's
    // uptake and flows came first): cutting it here would leave them water
    // that never was. What the layers cannot give above field capacity the
    // column gives from its other water, the layers above first.
    if (rest > 0.0 && s_.column.groundwaterModel) {
      const auto give = [&](int32_t k, double floor) {
        const double more = std::min(rest, std::max(0.0, (w.thetaN[k] - floor) * w.D[k] / dt));
        w.Gout[k] += more;
        w.thetaN[k] -= more * dt / w.D[k];
        rest -= more;
      };
      for (int32_t k = g - 1; k >= 1 && rest > 0.0; --k) give(k, w.fieldCap[k]);
      for (int32_t k = n; k >= 1 && rest > 0.0; --k) give(k, w.thetaMin[k]);
    }
    baseflow -= rest;
    cs.baseflowGiven += baseflow * cs.F;
    if (rest > 0.0) cs.baseflowCut = true;
    g_.groundwaterLevel[r][c] = std::min(level, n);
  }
}

double CellColumnSolver::DrainableWater(const ColumnWork& w) const {
  const int32_t n = s_.column.soilLayers;
  double water = 0.0;
  for (int32_t k = GroundwaterLayer(w, n); k <= n; ++k) water += std::max(0.0, (w.thetaN[k] - w.fieldCap[k]) * w.D[k]);
  return water * 1000.0;
}

void CellColumnSolver::Iterate(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const {
  ColumnWork& w = scratch.w;
  const int32_t n = s_.column.soilLayers;
  for (int32_t k = cs.cell.top; k <= n; ++k) w.theta0[k] = w.thetaR[k] = w.thetaStar[k] = w.thetaN[k];
  ColumnCell& cell = cs.cell;
  cell.groundwaterLayer = std::clamp(static_cast<int32_t>(g_.groundwaterLevel[r][c]), 1, n);
  cell.groundwaterDistance = g_.groundwaterDistance[r][c];
  cell.pondStorage = g_.pondingStorage ? g_.pondingStorage[r][c] : 0.0;
  column_.BuildConductivity(w, cell);
  column_.PrepareIteration(w, cell);
  double tol = m_.maxError;
  int32_t it = 0;
  double err;
  do {
    column_.ComputeHeads(w, cell, it, cs.L);
    ++it;
    column_.ComputeFluxes(w, cell, cs.L, cs.B, cs.dtw);
    column_.RedistributeExcess(w, cell, kExcessPasses, cs.L, cs.dtw);
    if (it == 21) tol = 5.0 * m_.maxError;
    err = column_.UpdateWaterContent(w, cell, it, cs.L, cs.dtw);
  } while (err > tol && it < m_.maxIterations);
  cs.iterations = it;
  cs.error = err;
  cs.intake = w.q[cell.top];
  if (it > kLoggedIterations && s_.instance == 0) scratch.notes.push_back({r, c, it, err});
}

void CellColumnSolver::GroundwaterTable(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const int32_t n = s_.column.soilLayers;
  const double level = g_.groundwaterLevel[r][c];
  const int32_t g = std::clamp(static_cast<int32_t>(level), 1, n);
  const int32_t lg = cs.cell.groundwaterLayer;
  const double egw = g_.groundwaterDistance[r][c] + w.z[0];
  double thetaG = g_.thetaInGwLevel ? g_.thetaInGwLevel[r][c] : w.thetaN[lg];
  for (int32_t k = 1; k <= g - 1; ++k) cs.interflowSum += w.I[k];
  if (snowOn_) {
    // the snow layers' lateral outflow runs off at the surface (or into the pond)
    double snowInterflow = 0.0;
    for (int32_t k = cs.cell.top + 1; k <= 0; ++k) snowInterflow += w.I[k];
    if (cs.pondStore)
      g_.pondingStorage[r][c] += snowInterflow * cs.F;
    else
      cs.Wsr += snowInterflow * cs.F;
  }
  if (level > g) {
    thetaG = w.fieldCap[lg];
  } else {
    double out = w.q[lg - 1] + w.U[lg] + w.E[lg] + w.I[lg] - w.R[lg];
    if (s_.column.groundwaterModel) out += w.X[lg];
    if (out > 0.0 && thetaG > w.fieldCap[lg]) thetaG = std::max(w.fieldCap[lg], thetaG - out * cs.dtw / w.D[lg]);
    w.thetaR[lg] = w.fieldCap[lg];
  }
  double ez;
  if (lg == 1 && w.thetaN[1] > kSaturatedShare * w.thetaS[1])
    ez = w.z[0];
  else if (w.thetaS[lg] - thetaG <= 0.0001)
    ez = w.z[lg - 1];
  else if (thetaG > w.fieldCap[lg]) {
    ez = w.z[lg] + w.D[lg] * (thetaG - w.fieldCap[lg]) / (w.thetaS[lg] - w.fieldCap[lg]);
    if (lg > 1) ez = std::min(ez, w.z[lg - 1]);
  } else {
    ez = w.z[lg];
  }
  if (g_.thetaInGwLevel) g_.thetaInGwLevel[r][c] = thetaG;
  g_.groundwaterDistance[r][c] = ez - w.z[0];
  cs.egwBefore = egw;
  cs.egwAfter = ez;
  SoilColumn::RechargeInput in;
  in.gOld = g;
  in.gNew = lg;
  in.egwOld = egw;
  in.egwNew = ez;
  in.baseflow = g_.baseflow[r][c];
  cs.recharge = column_.ComputeRecharge(w, cs.cell, in, cs.dtw, cs.F);
}

void CellColumnSolver::SurfaceAndPond(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const double F = cs.F;
  const double top = w.q[0];
  // with snow on the cell the input meets the pack: what the pack (or the
  // saturated column under it) did not take stays on the surface, and the
  // soil receives what leaves the pack
  const double entered = snowOn_ ? cs.intake : top;
  const double pond = cs.pondStore ? g_.pondingStorage[r][c] - cs.Mac : 0.0;
  // water pushed up out of the soil joins what stays on the surface
  cs.excess = std::max(0.0, (cs.B + entered + cs.Wsr / F) * F - pond);
  cs.infiltration = top < 0.0 ? -top * F : 0.0;
  cs.Qd = cs.excess / F + w.Gin[0];
  if (solutes_) MoveTracers(r, c, cs, w);
  if (solutes_ && !cs.pondStore) TracerSurface(r, c, cs, w, 0.0);
  if (g_.directFlowSource && !g_.directFlowFromSurfaceStorage) cs.Qd += cs.Wsu / F;
  if (cs.pondStore) {
    // the water left on the surface after infiltration fills the pond
    const double left = (w.Gin[0] + cs.B + entered) * F;
    const double maximum = g_.maxPondingStorage[r][c];
    double overflow = 0.0;
    if (left > maximum) {
      cs.Qd = (left - maximum) / F;
      overflow = (left - maximum) / left;
      g_.pondingStorage[r][c] = maximum;
      cs.excess = 0.0;
    } else {
      g_.pondingStorage[r][c] = left;
      cs.Qd = 0.0;
    }
    if (solutes_) TracerSurface(r, c, cs, w, overflow);
  }
  // root-zone summaries
  const SoilTableEntry& soil = *cs.cell.soil;
  const int32_t n = s_.column.soilLayers;
  const double rd = cs.rootDepth;
  const double sb1 = rd > 0.0 ? SoilDepthIntegral::Integral(w.D, w.thetaS, n, w.thetaN, SoilDepthIntegral::kStorage, 0.0, rd, nodata_) / rd : w.thetaN[1];
  if (g_.sb1) g_.sb1[r][c] = sb1;
  // the suction of the root zone's mean water content
  if (g_.meanThetaInRootZone) g_.meanThetaInRootZone[r][c] = soil.GetSuctionFromWaterContent(1, sb1);
  if (g_.sb2) g_.sb2[r][c] = 1000.0 * SoilDepthIntegral::Integral(w.D, w.thetaS, n, w.thetaN, SoilDepthIntegral::kStorage, 0.0, SoilDepthIntegral::kWholeColumn, nodata_);
  if (g_.rootGrid) g_.rootGrid[r][c] = 1000.0 * rd;
}

void CellColumnSolver::Accumulate(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const {
  const double F = cs.F;
  const auto add = [&](Matrix m, double v) {
    if (m) m[r][c] += v;
  };
  add(g_.drainageFlow, cs.cell.drainageFlux * F);
  add(g_.riverExfiltration, cs.cell.riverExfiltration * F);
  add(g_.riverInfiltration, cs.cell.riverInfiltration * F);
  add(g_.directflow, cs.Qd * F);
  add(g_.interflow, cs.interflowSum * F);
  add(g_.macroporeInfiltration, cs.Mac);
  if (g_.numberOfSubsteps) g_.numberOfSubsteps[r][c] = cs.nw;
  for (int32_t k = 0; k <= s_.landuseLayers; ++k) add(g_.realTranspiration[static_cast<size_t>(k)], scratch.ta[static_cast<size_t>(k)]);
  add(g_.groundwaterRecharge, cs.recharge);
  add(g_.percolation, std::max(cs.recharge, 0.0));
  add(g_.capillarUprise, std::min(cs.recharge, 0.0));
  add(g_.realEvaporation, cs.realEvap);
  add(g_.infiltrationExcess, cs.excess);
  add(g_.totalInfiltration, cs.infiltration);
  if (snowOn_) cs.snowOutflow += cs.Wsr + (scratch.w.q[0] <= 0.0 ? cs.substepOverflow : 0.0);
}
