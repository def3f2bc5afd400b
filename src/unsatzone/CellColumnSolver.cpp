/*
 * Computes one time step of the unsaturated zone for the grid's soil columns. Solve hands the rows
 * to threads; for a cell that is computed, SolveCell copies the grid profiles into the thread's
 * work arrays, chooses the water and heat sub-steps, runs them and lets FinishCell write the
 * results back. The grids and settings are shared between threads, while columns in progress and
 * convergence notes stay in each thread's Scratch. PrepareRivers has to run before Solve for cells
 * to draw on river reaches, and AddRiverDraws passes what they drew back to the reaches.
 */
#include "unsatzone/CellColumnSolver.h"

#include <algorithm>
#include <cmath>

#include "core/DiagnosticsLog.h"
#include "core/ModelError.h"
#include "tables/SoilTableEntry.h"
#include "unsatzone/CellColumnSolverState.h"

namespace {
// The three values set here come from the soil model settings and replace those in s.column. Code
// that needs them must therefore ask column_.Settings(), not s_.column.
SoilColumnSettings ColumnSettings(const SoilSolverSettings& s) {
  SoilColumnSettings c = s.column;
  c.clayKsat = s.model->clayKsat;
  c.permafrostKsat = s.model->reducedKsat;
  c.surfaceWaterInteraction = s.model->surfaceWaterInteraction;
  return c;
}
}  // namespace

CellColumnSolver::CellColumnSolver(const SoilSolverSettings& settings, const SoilGrids& grids)
    : s_(settings), g_(grids), m_(*settings.model), column_(ColumnSettings(settings)) {
  // Length of one soil sub-step in seconds: 60 minutes with 4 sub-steps give 900. A sub-step count
  // of 0 is taken as 1, which avoids dividing by zero.
  ts_ = 60.0 * s_.timeIntervalMinutes / std::max(s_.soilSubsteps, 1);
  nodata_ = s_.column.nodata;
  const int32_t n = s_.column.soilLayers;
  if (m_.controlRow > 0) {
    control_.etr.assign(static_cast<size_t>(n) + 1, 0.0);
    control_.interflow.assign(static_cast<size_t>(n), 0.0);
    // 18 values of the cell plus 6 per land-use layer, so 2 layers need 30. RecordControlPoint
    // fills this by a running index without a bounds check, so a value added there needs room
    // here.
    control_.other.assign(18 + 6 * static_cast<size_t>(std::max(s_.landuseLayers, 0)), 0.0);
  }
  if (s_.snow != nullptr && s_.snowTypes != nullptr && s_.column.snowLayers > 0) {
    snowOn_ = true;
    snowProfile_.Build(s_.snowTypes, 1, s_.column.snowLayers);
    const LayeredSnowSettings ls{s_.snowWaterHolding, m_.heat.dTModFactor, m_.heat.dTModCIce0, m_.heat.dTModCWater};
    snowPack_ = std::make_unique<LayeredSnowPack>(ls, s_.snowTypes[1], s_.column.snowLayers);
  }
  // A tracer list with a single element does not switch transport on, and neither does a list
  // longer than the set of tracer grids.
  if (s_.tracers.size() > 1 && g_.tracers.size() >= s_.tracers.size())
    solutes_ = std::make_unique<SoluteTransport>(s_.tracers, s_.column.soilLayers, s_.column.groundwaterModel);
  heatOn_ = m_.heat.On() && g_.soilTemperature != nullptr;
  if (heatOn_) {
    const HeatTransferSettings& h = m_.heat;
    SoilHeatSettings hs;
    hs.lamWater = h.dTModLamWat;
    hs.lamIce = h.dTModLamIce;
    hs.latentHeat = h.dTModLatHeat;
    hs.rhoWater = h.dTModRhoWater;
    hs.method = h.method;
    hs.heatFluxLowerBoundary = g_.heatFluxLowerBoundary != nullptr;
    snowOn_ = s_.snow != nullptr && s_.snowTypes != nullptr && s_.column.snowLayers > 0;
    heat_ = std::make_unique<SoilHeat>(hs, *s_.soils, snowOn_ ? &s_.snowTypes[1] : nullptr, s_.column.snowLayers);
    // the freezing temperature of every layer: where its unfrozen share falls to the threshold
    const int32_t n = s_.column.soilLayers;
    const int32_t types = s_.soils->Types();
    // One flat table with n + 1 elements per soil type: type t, layer k stands at t * (n + 1) + k.
    // With 10 layers, type 2, layer 3 is element 25. Layers beyond the rows of a type's
    // frozen-soil table keep 0.
    freezingThreshold_.assign(static_cast<size_t>(types + 1) * static_cast<size_t>(n + 1), 0.0);
    for (int32_t t = 1; t <= types; ++t) {
      const SoilTableEntry& e = *s_.soils->Entry(t);
      const int32_t P = e.FrozenTableSteps;
      for (int32_t k = 1; k <= n && k < e.UnfrozenFractionTable.Rows(); ++k) {
        const double* u = e.UnfrozenFractionTable[k];
        int32_t i = 1;
        if (!(u[1] <= h.dTModSEForStat)) {
          // Searches from warm to cold for the first row whose unfrozen share is at or below the
          // threshold. If none qualifies, i stops at P, the coldest row.
          i = 2;
          while (i < P && !(u[i] <= h.dTModSEForStat)) ++i;
        }
        // Row i stands for i / (P / 10) degrees below zero: with P = 1000, row 25 gives -0.25 and
        // the last row -10.
        freezingThreshold_[static_cast<size_t>(t) * static_cast<size_t>(n + 1) + static_cast<size_t>(k)] =
            -i / (P / 10.0);
      }
      // Element 0 repeats layer 1, as in the per-layer arrays of the soil table.
      freezingThreshold_[static_cast<size_t>(t) * static_cast<size_t>(n + 1)] =
          freezingThreshold_[static_cast<size_t>(t) * static_cast<size_t>(n + 1) + 1];
    }
  }
}

// Solve calls this to make the threads' work space, so the cell loop need not allocate these
// arrays again. The dump arrays get their size only in dump mode.
CellColumnSolver::Scratch CellColumnSolver::MakeScratch() const {
  Scratch s;
  s.w.Resize(s_.column.snowLayers, s_.column.soilLayers, solutes_ ? solutes_->Tracers() : 0);
  s.tp.assign(static_cast<size_t>(s_.landuseLayers) + 1, 0.0);
  s.ta.assign(static_cast<size_t>(s_.landuseLayers) + 1, 0.0);
  s.notes.reserve(16);
  if (s_.dump.dumpMode)
    s.dump.Resize(s_.column.snowLayers, s_.column.soilLayers, s_.landuseLayers, heatOn_, s_.column.snowLayers > 0);
  return s;
}

// Finds the river cells of this instance and counts them per reach, so that LoadColumn can split a
// reach's water among them. Both lists are cleared before the early return; empty lists are how
// LoadColumn and AddRiverDraws know that there is no exchange with reaches.
void CellColumnSolver::PrepareRivers(DiagnosticsLog& log, const ModelDomain& domain) {
  reachCells_.clear();
  riverCells_.clear();
  if (!s_.column.groundwaterModel || column_.Settings().surfaceWaterInteraction < 2 || g_.riverLinks == nullptr ||
      s_.rivers == nullptr)
    return;
  reachCells_.assign(static_cast<size_t>(s_.maxCode) + 2, 0);
  for (int32_t r = domain.FirstRow(); r <= domain.LastRow(); ++r) {
    for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c) {
      if (!domain.IsValid(r, c)) continue;
      if (g_.mpiRegions && g_.mpiRegions[r][c] != s_.instance) continue;
      const double link = g_.riverLinks[r][c];
      // Written as a negation so that NaN is skipped along with zero, negative and nodata links.
      if (!(link > 0.0)) continue;
      const double code = std::floor(link);
      // The upper bound is tested before the code is used as an index. A link of 7.6 means code 7;
      // a link of 0.4 gives code 0 and ends in the error below.
      const int32_t row = code <= s_.maxCode ? s_.codeToRow[static_cast<int32_t>(code)] : 0;
      if (code < 1.0 || code > s_.maxCode || row < 1) {
        const int64_t k = static_cast<int64_t>(code);
        ThrowFatal(log, kRiverLinkError, "\n\n -------- error! ---------------------------------------------\n\n",
                   "There is a river link \"", k,
                   "\" from the river link grid\nwhich is not valid for the current routing structure -> "
                   "there is no routing \ndescription for a river with code ",
                   k, "\n", "Please check your River link grid if there are cells defined as routing link ", k,
                   " and replace those values by nodata (-9999).\n",
                   "-------------------------------------------------------------\n\n");
      }
      // A linked cell without a positive river depth and width is not counted, as it would take a
      // share of the reach's water that it cannot use. Its link code has been checked all the
      // same.
      const bool river = g_.riverDepth && g_.riverWidth && g_.riverDepth[r][c] > 0.0 && g_.riverWidth[r][c] > 0.0;
      if (!river) continue;
      ++reachCells_[static_cast<size_t>(row)];
      riverCells_.push_back({r, c, row});
    }
  }
}

// Turns the infiltrated mm into m3/s and adds it to the reach: 2 mm over a 100 m cell are 20 m3,
// or 0.0056 m3/s over a river step of 60 minutes. Several cells may share a reach, so this loop
// runs on one thread, after Solve. Each call adds to drawn, so a second call for the same solution
// would count the water twice.
void CellColumnSolver::AddRiverDraws() const {
  if (riverCells_.empty() || g_.riverInfiltration == nullptr) return;
  // mm of the soil sub-step over the cell, as a rate over the rivers' step: the channels give the water the
  // soil drew, whatever either's time interval
  const double cellArea = s_.column.cellSize * s_.column.cellSize;
  const double step = 60.0 * s_.riverIntervalMinutes;
  for (const RiverCell& rc : riverCells_)
    s_.rivers[rc.reach].drawn += g_.riverInfiltration[rc.row][rc.column] / 1000.0 * cellArea / step;
}

// rowSolved is called from the worker threads, at the same time and in no fixed row order, so it
// must be able to bear that. The control point's record is marked empty first and is filled again
// only if its cell gets computed.
void CellColumnSolver::Solve(const ModelDomain& domain, const StepDate& date, PerThread<Scratch>& scratch,
                             const std::function<void(int32_t)>& rowSolved) {
  const int threads = domain.Threads();
  scratch.Prepare(threads, [&] { return MakeScratch(); });
  control_.filled = false;
  // A row of columns may cost ten times its neighbour (rain over one part of
  // the catchment, cells that bisect their fluxes): the guided schedule's
  // large first blocks then leave one thread with most of the costly rows.
  // Rows go out one at a time; a row is milliseconds of work, its hand-out
  // well under a microsecond.
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int32_t r = domain.FirstRow(); r <= domain.LastRow(); ++r) {
    SolveRow(r, domain, date, scratch.Local());
    if (rowSolved) rowSolved(r);
  }
  // Runs after the loop's closing barrier, when all rows are finished.
  CopyGlacierProfiles(domain);
}

// Collects and empties the notes of all threads, so it must not run during Solve. Which thread got
// which row changes from run to run; sorting by row and column makes the order repeatable. The
// stable sort keeps the notes of one cell in the order they arose, since a single thread solved
// that cell.
std::vector<CellColumnSolver::ConvergenceNote> CellColumnSolver::TakeConvergenceNotes(
    PerThread<Scratch>& scratch) const {
  std::vector<ConvergenceNote> all;
  for (size_t i = 0; i < scratch.Size(); ++i) {
    std::vector<ConvergenceNote>& notes = scratch[i].notes;
    all.insert(all.end(), notes.begin(), notes.end());
    notes.clear();
  }
  std::stable_sort(all.begin(), all.end(), [](const ConvergenceNote& a, const ConvergenceNote& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  return all;
}

void CellColumnSolver::SolveRow(int32_t r, const ModelDomain& domain, const StepDate& date, Scratch& scratch) {
  const int32_t last = domain.LastColumn(r);
  const Matrix solved = snowOn_ ? s_.snow->outcome.solved : nullptr;
  for (int32_t c = domain.FirstColumn(r); c <= last; ++c) {
    if (solved) solved[r][c] = 0.0;  // FinishSnow marks the cells it leaves an outcome for
    const double share = g_.glacier ? std::clamp(g_.glacier[r][c], 0.0, 1.0) : 0.0;
    if (HoldsColumn(domain, r, c)) {
      // Only a cell wholly under glacier is skipped. Shares above 1 were clamped and count as
      // whole, while a share of 0.99 still has its full column solved.
      if (share == 1.0) ZeroUncomputed(r, c);
      else SolveCell(r, c, date, scratch);
    }
    if (g_.qDown != nullptr && g_.qDownExt != nullptr) g_.qDownExt[r][c] = g_.qDown[r][c][0];
  }
}

// Clears the results of a cell without a solved soil column, so that values of an earlier step do
// not linger. The water contents and heads are left as they are.
void CellColumnSolver::ZeroUncomputed(int32_t r, int32_t c) const {
  for (Matrix m : {g_.drainageFlow, g_.riverInfiltration, g_.riverExfiltration, g_.realEvaporation,
                   g_.infiltrationExcess, g_.totalInfiltration, g_.directflow, g_.interflow, g_.pondingStorage,
                   g_.macroporeInfiltration, g_.groundwaterRecharge, g_.percolation, g_.capillarUprise,
                   g_.numberOfSubsteps, g_.baseflow})
    if (m) m[r][c] = 0.0;
  for (size_t k = 0; k < g_.realTranspiration.size(); ++k)
    if (g_.realTranspiration[k]) g_.realTranspiration[k][r][c] = 0.0;
}

// Clears the flux grids before a cell is solved. Baseflow is left out on purpose: FinishCell may
// scale the rate standing there. Ponding storage is not cleared here either, unlike in
// ZeroUncomputed.
void CellColumnSolver::ZeroOutputs(int32_t r, int32_t c) const {
  for (Matrix m : {g_.drainageFlow, g_.riverExfiltration, g_.riverInfiltration, g_.directflow, g_.interflow,
                   g_.macroporeInfiltration, g_.groundwaterRecharge, g_.percolation, g_.capillarUprise,
                   g_.irrigationAmounts, g_.infiltrationExcess, g_.totalInfiltration})
    if (m) m[r][c] = 0.0;
}

// Copies elements 0..n of the soil type's and the cell's profiles into the work arrays, which
// still hold the thread's previous cell. The sub-steps can then change the copies; FinishCell
// stores layers 1..n.
void CellColumnSolver::LoadColumn(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const int32_t n = s_.column.soilLayers;
  const SoilTypeProfiles& p = *s_.soils;
  const int32_t type = cs.soilType;
  const double* thickness = p.Thickness(type);
  const double* thetaSat = p.ThetaSat(type);
  const double* thetaRes = p.ThetaRes(type);
  const double* fieldCap = p.FieldCapacity(type);
  const double* theta = g_.theta[r][c];
  const double* hh = g_.hydraulicHeads[r][c];
  const double* geo = g_.geodeticHeads[r][c];
  const double* qd = g_.qDown[r][c];
  for (int32_t k = 0; k <= n; ++k) {
    w.D[k] = thickness[k];
    w.thetaS[k] = thetaSat[k];
    w.thetaMin[k] = thetaRes[k];
    w.fieldCap[k] = fieldCap[k];
    w.thetaN[k] = theta[k];
    w.H[k] = hh[k];
    w.z[k] = geo[k];
    w.q[k] = w.qHeat[k] = qd[k];
  }
  w.heat = false;
  ColumnCell& cell = cs.cell;
  // Resets the whole record, because the branches below fill some members only when their grids
  // exist; otherwise the last cell's river or drain would carry over.
  cell = ColumnCell{};
  cell.row = r;
  cell.column = c;
  cell.soil = p.Entry(type);
  cell.macroCapacity = p.MacroCapacity(type);
  cell.macroLayers = p.MacroLayers(type);
  cell.top = 0;
  cell.drainageDensity = s_.subbasins->drainageDensity[static_cast<size_t>(cs.subbasin)];
  cell.slope = g_.tangensBeta ? g_.tangensBeta[r][c] : 0.0;
  if (g_.drainageDepth && g_.drainageLevel) {
    cell.drainageLevel = std::max(0, static_cast<int32_t>(g_.drainageLevel[r][c]));
    cell.drainSpacing = cs.drainSpacing;
  }
  cell.thawDepth = g_.permafrostThawDepth ? g_.permafrostThawDepth[r][c] : nodata_;
  // From 1 on, the cell gets its river dimensions. The reach record and quota also need the counts
  // of PrepareRivers, which makes them only from 2 on.
  if (s_.column.groundwaterModel && column_.Settings().surfaceWaterInteraction >= 1 && g_.riverDepth) {
    cell.riverDepth = g_.riverDepth[r][c];
    cell.riverWidth = g_.riverWidth ? g_.riverWidth[r][c] : 0.0;
    cell.kolmation = g_.kolmation ? g_.kolmation[r][c] : 0.0;
    cell.riverLink = g_.riverLinks ? g_.riverLinks[r][c] : 0.0;
    if (cell.riverLink > 0.0 && s_.rivers != nullptr && !reachCells_.empty()) {
      const double code = std::floor(cell.riverLink);
      const int32_t row = code >= 1.0 && code <= s_.maxCode ? s_.codeToRow[static_cast<int32_t>(code)] : 0;
      if (row >= 1) {
        cell.river = &s_.rivers[row];
        const int32_t cells = reachCells_[static_cast<size_t>(row)];
        // the discharge of the step before, at most what the channel still
        // holds: the river can give that whatever this step's inflow is
        const RiverExchangeRecord& river = s_.rivers[row];
        // the reach's water of the rivers' step, drawn over the soil's
        const double steps = s_.riverIntervalMinutes / s_.timeIntervalMinutes;
        // The smaller of flow and reserve, spread over the soil's shorter interval: flow 3,
        // reserve 2, a river interval of 60 minutes and a soil interval of 15 give 2 * 4 = 8. With
        // 4 river cells on the reach, each may take 2.
        const double reach = std::min(std::max(0.0, river.flowm3s), std::max(0.0, river.reserve)) * steps;
        cell.riverQuota = cells > 0 ? reach / cells : 0.0;
      }
    }
  }
  cell.lakeCode = g_.lakeCodes ? g_.lakeCodes[r][c] : nodata_;
}

// Limits the step to the shortest time in which water crosses a layer above the groundwater level,
// thickness divided by conductivity. A layer of 0.1 m at 1e-4 m/s takes 1000 s, so a step of 3600
// s is cut into ceil(3.6) = 4. Methods other than the dynamic step use a single one.
int32_t CellColumnSolver::WaterSubsteps(int32_t r, int32_t c, const CellState& cs, const ColumnWork& w,
                                        double ts) const {
  if (m_.method != SoilModelSettings::kDynamicStep) return 1;
  const SoilTableEntry& e = *s_.soils->Entry(cs.soilType);
  const double* ks = s_.soils->Ksat(cs.soilType);
  double dtmin = ts;
  const double level = g_.groundwaterLevel[r][c];
  const bool dry = !(g_.waterInput && cs.waterInput != 0.0);
  for (int32_t k = cs.cell.top + 1; k < level && k <= s_.column.soilLayers; ++k) {
    if (k < 1) continue;  // snow layers: with the layered snow model
    // Without water input, the conductivity at the present water content sets the pace. With
    // input, the layers may wet up during the step, so the larger saturated value is used.
    if (dry) {
      // The look-up takes the lesser of its two arguments, so without heat the 1.0 leaves the
      // water content to decide.
      const double cap = w.heat ? std::max(0.5, w.f[k]) : 1.0;
      const double kr = e.GetRelativeConductivity(k, w.thetaN[k], cap);
      if (kr > 0.0) dtmin = std::min(dtmin, w.D[k] / (kr * ks[k]));
    } else {
      dtmin = std::min(dtmin, w.D[k] / ks[k]);
    }
  }
  // The minimum step bounds the count from above; if it exceeds ts, the quotient is below 1 and
  // rounds up to one step.
  dtmin = std::max(dtmin, m_.minimumDynamicStep);
  const double steps = std::ceil(ts / dtmin);
  // a run that asks for more than this has a broken soil table or step
  return static_cast<int32_t>(std::clamp(steps, 1.0, 1e6));
}

void CellColumnSolver::SolveCell(int32_t r, int32_t c, const StepDate& date, Scratch& scratch) {
  ColumnWork& w = scratch.w;
  CellState cs;
  cs.date = &date;
  ZeroOutputs(r, c);
  const int32_t n = s_.column.soilLayers;
  // These arrays belong to the thread, so the sums and root shares of the cell before must go
  // first.
  for (int32_t k = 0; k <= n; ++k) w.U[k] = w.E[k] = w.Usum[k] = w.rootShare[k] = 0.0;
  const double zone = s_.codeToRow ? g_.zone[r][c] : 0.0;
  // Zones outside 0..maxCode, and runs without a code table, use subbasin row 0.
  cs.subbasin = s_.codeToRow && zone >= 0.0 && zone <= s_.maxCode ? s_.codeToRow[static_cast<int32_t>(zone)] : 0;
  cs.soilType = static_cast<int32_t>(g_.soilTypes[r][c]);
  cs.drainSpacing = g_.drainageDepth && g_.drainageDistance ? g_.drainageDistance[r][c] : 0.0;
  LoadColumn(r, c, cs, w);
  if (solutes_) LoadTracers(r, c, w);

  // water and heat sub-steps
  cs.nh = 1;
  cs.waterInput = g_.waterInput ? g_.waterInput[r][c] : 0.0;
  if (heatOn_) LoadHeat(r, c, cs, w);
  if (snowOn_) LoadSnow(r, c, cs, w);
  if (heatOn_) cs.nh = HeatSubstepCount(r, c, cs, w);
  // Comes after the loading steps because it reads w.heat, w.f and cs.cell.top.
  cs.nw = WaterSubsteps(r, c, cs, w, ts_);
  // Makes the heat steps a whole multiple, cs.r, of the water steps. With 3 water steps, 10 heat
  // steps become 12 (r = 4), 2 become 3, and 5 raise the water steps to 5 (both r = 1). An exact
  // multiple above twice the count also gains a round: 9 becomes 12.
  if (cs.nh > 2 * cs.nw) {
    cs.nh = (cs.nh / cs.nw + 1) * cs.nw;
    cs.r = cs.nh / cs.nw;
  } else if (cs.nh <= cs.nw) {
    cs.nh = cs.nw;
    cs.r = 1;
  } else {
    cs.nw = cs.nh;
    cs.r = 1;
  }
  cs.dtw = ts_ / cs.nw;
  cs.dth = ts_ / cs.nh;
  // Turns a flux in m/s into mm per water sub-step: 1e-8 m/s over 900 s is 0.009 mm.
  cs.F = 1000.0 * cs.dtw;

  for (cs.substep = 1; cs.substep <= cs.nw; ++cs.substep) WaterSubstep(r, c, cs, scratch);
  FinishCell(r, c, cs, w);
}

void CellColumnSolver::FinishCell(int32_t r, int32_t c, CellState& cs, ColumnWork& w) {
  const int32_t n = s_.column.soilLayers;
  const int32_t g = std::clamp(static_cast<int32_t>(g_.groundwaterLevel[r][c]), 1, n);
  if (g_.gwStorageCoeff1) {
    // One case takes the pore space that drains down to field capacity, the other the space still
    // free to fill. In a nearly full layer the latter tends to zero, so 0.45 - 0.445 = 0.005 is
    // raised to 0.01.
    const double coeff = cs.egwAfter < cs.egwBefore ? w.thetaS[g] - w.fieldCap[g] : w.thetaS[g] - w.thetaN[g];
    g_.gwStorageCoeff1[r][c] = std::max(coeff, 0.01);
  }
  // what the sub-steps gave: the recession sets a new rate in each, and a cut one holds only for what follows
  const bool recession = !s_.column.groundwaterModel && !s_.column.externalTable;
  // Either the sub-steps have already summed the amount, or the grid still holds a constant rate.
  // nw * F is 1000 times the whole step in seconds, so the grid holds mm from here on.
  if (recession || cs.baseflowCut)
    g_.baseflow[r][c] = cs.baseflowGiven;
  else
    g_.baseflow[r][c] *= cs.nw * cs.F;
  if (s_.column.groundwaterModel && g_.drainableGroundwater) g_.drainableGroundwater[r][c] = DrainableWater(w);
  if (s_.irrigationTable && g_.etr2etp) {
    // The ratio stays 1 unless sb1 is below sbHigh and there is potential transpiration: real 1.5
    // of potential 2 gives 0.75.
    double ratio = 1.0;
    if (g_.sbHigh && g_.sb1 && g_.sb1[r][c] < g_.sbHigh[r][c] && s_.landuseLayers > 0) {
      double real = 0.0, potential = 0.0;
      for (int32_t k = 1; k <= s_.landuseLayers; ++k) {
        real += g_.realTranspiration[static_cast<size_t>(k)][r][c];
        potential += g_.potTranspiration[static_cast<size_t>(k)][r][c];
      }
      if (potential > 0.0) ratio = real / potential;
    }
    g_.etr2etp[r][c] = ratio;
  }
  if (heatOn_) FinishHeat(r, c, cs, w);
  if (snowOn_) FinishSnow(r, c, cs, w);
  if (solutes_) StoreTracers(r, c, w);
  double* theta = g_.theta[r][c];
  double* hh = g_.hydraulicHeads[r][c];
  double* geo = g_.geodeticHeads[r][c];
  double* qd = g_.qDown[r][c];
  double water = 0.0;
  // Element 0 of the grids is not written here.
  for (int32_t k = 1; k <= n; ++k) {
    theta[k] = w.thetaN[k];
    water += w.thetaN[k];
    hh[k] = w.H[k];
    geo[k] = w.z[k];
    qd[k] = w.q[k];
  }
  // a pond or table gone wrong reaches the contents and the runoff in the next water sub-step
  if (watch_ != nullptr) watch_->Watch(water + g_.baseflow[r][c] + (g_.directflow ? g_.directflow[r][c] : 0.0));
  // Only one cell can match, so a single thread writes control_ and no lock is needed.
  if (!s_.hruMode && g_.mpiRegions != nullptr && r == m_.controlRow && c == m_.controlColumn)
    RecordControlPoint(r, c, cs, w);
}

// Must run after FinishCell has converted baseflow, so that the record holds its amount and not
// its rate. Interflow has no surface element: layer k stands at k - 1, whereas in etr it stands at
// k.
void CellColumnSolver::RecordControlPoint(int32_t r, int32_t c, const CellState& cs, const ColumnWork& w) {
  const int32_t n = s_.column.soilLayers;
  const double F = cs.F;
  control_.etr[0] = w.Usum[0] * F;
  for (int32_t k = 1; k <= n; ++k) {
    control_.etr[static_cast<size_t>(k)] = w.Usum[k] * F;
    control_.interflow[static_cast<size_t>(k) - 1] = w.I[k] * F;
  }
  // A grid that is absent yields nodata rather than being skipped, so the later values keep their
  // positions.
  const auto at = [&](Matrix m) { return m ? m[r][c] : nodata_; };
  std::vector<double>& o = control_.other;
  size_t i = 0;
  for (double v : {at(g_.directflow), at(g_.interflow), at(g_.baseflow), -w.q[0] * F, at(g_.riverInfiltration),
                   at(g_.riverExfiltration), at(g_.groundwaterRecharge), at(g_.capillarUprise), at(g_.percolation),
                   at(g_.macroporeInfiltration), at(g_.drainageFlow), at(g_.pondingStorage), at(g_.infiltrationExcess),
                   at(g_.groundwaterDistance), at(g_.groundwaterLevel), at(g_.rootGrid), at(g_.albedo),
                   at(g_.surfaceEvaporationResistance)})
    o[i++] = v;
  const auto layer = [&](const std::vector<Matrix>& grids, int32_t k) {
    return static_cast<size_t>(k) < grids.size() ? at(grids[static_cast<size_t>(k)]) : nodata_;
  };
  // Six values per layer follow the 18 of the cell: layer 1 begins at element 18, layer 2 at 24.
  for (int32_t k = 1; k <= s_.landuseLayers; ++k)
    for (const std::vector<Matrix>* grids : {&g_.leafAreaIndex, &g_.vegetationCoverage, &g_.canopyResistance,
                                             &g_.interceptResistance, &g_.rootDepth, &g_.roughnessLength})
      o[i++] = layer(*grids, k);
  control_.filled = true;
}
