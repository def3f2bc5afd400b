// Tracers in the cell column solver: the column's tracer values loaded from
// and stored to the tracer stacks, the inputs of a water sub-step with the
// pond, transport with the water, and the direct-runoff solute.
#include <algorithm>
#include <cmath>

#include "unsatzone/CellColumnSolver.h"
#include "unsatzone/CellColumnSolverState.h"

void CellColumnSolver::LoadTracers(int32_t r, int32_t c, ColumnWork& w) const {
  const int32_t n = s_.column.soilLayers;
  for (int32_t j = 1; j <= solutes_->Tracers(); ++j) {
    const double* store = g_.tracers[static_cast<size_t>(j)].store[r][c];
    double* V = w.tracer[static_cast<size_t>(j)];
    for (int32_t k = 0; k <= n; ++k) V[k] = store[k];
    if (g_.tracers[static_cast<size_t>(j)].concentrationQI) g_.tracers[static_cast<size_t>(j)].concentrationQI[r][c] = 0.0;
  }
}

void CellColumnSolver::StoreTracers(int32_t r, int32_t c, const ColumnWork& w) const {
  const int32_t n = s_.column.soilLayers;
  for (int32_t j = 1; j <= solutes_->Tracers(); ++j) {
    double* store = g_.tracers[static_cast<size_t>(j)].store[r][c];
    const double* V = w.tracer[static_cast<size_t>(j)];
    for (int32_t k = 0; k <= n; ++k) store[k] = V[k];
  }
}

void CellColumnSolver::TracerInputs(int32_t r, int32_t c, const CellState& cs, ColumnWork& w, double water,
                                    double pond) const {
  const int32_t n = s_.column.soilLayers;
  for (int32_t j = 1; j <= solutes_->Tracers(); ++j) {
    const SoluteTracer& tr = solutes_->Tracer(j);
    const SoilTracerGrids& t = g_.tracers[static_cast<size_t>(j)];
    double* V = w.tracer[static_cast<size_t>(j)];
    // below the groundwater layer the groundwater's concentration
    if (s_.column.groundwaterModel && t.groundwaterModel) {
      const double conc = t.groundwaterModel[r][c];
      const int32_t g = static_cast<int32_t>(g_.groundwaterLevel[r][c]);
      for (int32_t k = std::max(g + 1, 1); k <= n; ++k)
        V[k] = tr.concentration ? conc : conc * w.thetaN[k] * w.D[k] * 1000.0;
    }
    const double input = t.input ? t.input[r][c] : 0.0;
    if (tr.radioactive) V[0] *= SoluteTransport::Decay(tr, 1.0 / cs.nw);
    if (!tr.concentration)
      V[0] += input * water;
    else if (!cs.pondStore)
      V[0] = input;
    else
      V[0] = pond + water > 0.0 ? (V[0] * pond + input * water) / (pond + water) : 0.0;
  }
}

void CellColumnSolver::MoveTracers(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  SoluteCell cell;
  cell.groundwaterLayer = static_cast<int32_t>(g_.groundwaterLevel[r][c]);
  // the surface water that does not infiltrate: the direct flow, or with a
  // pond the water left on the surface, which shares the tracer with the infiltration
  cell.directFlow = cs.pondStore ? std::max(0.0, w.Gin[0] + cs.B + w.q[0]) : cs.Qd;
  cell.interflowSum = cs.interflowSum;
  cell.exfiltrationSum = cs.cell.riverExfiltration;
  cell.baseflow = g_.baseflow[r][c];
  cell.aquiferThickness = g_.aquiferThickness1 ? g_.aquiferThickness1[r][c] : 0.0;
  const int32_t T = std::min(solutes_->Tracers(), SoluteCell::kTracers - 1);
  for (int32_t j = 1; j <= T; ++j) {
    const SoilTracerGrids& t = g_.tracers[static_cast<size_t>(j)];
    cell.riverConc[static_cast<size_t>(j)] = cs.cell.riverConc[j];
    cell.groundwaterConc[static_cast<size_t>(j)] = t.groundwaterModel ? t.groundwaterModel[r][c] : 0.0;
    cell.interflowSolute[static_cast<size_t>(j)] = t.concentrationQI ? t.concentrationQI[r][c] : 0.0;
  }
  // the decay factor is the soil sub-step's: each water sub-step takes its share
  solutes_->TransportSolutes(w, cell, cs.dtw, 1.0 / cs.nw);
  for (int32_t j = 1; j <= T; ++j) {
    const SoilTracerGrids& t = g_.tracers[static_cast<size_t>(j)];
    if (t.concentrationQI) t.concentrationQI[r][c] = cell.interflowSolute[static_cast<size_t>(j)];
    if (s_.column.groundwaterModel && t.groundwaterModel)
      t.groundwaterModel[r][c] = cell.groundwaterConc[static_cast<size_t>(j)];
  }
}

void CellColumnSolver::TracerSurface(int32_t r, int32_t c, CellState& cs, ColumnWork& w, double overflowShare) const {
  const double F = cs.F;
  const bool silting = g_.directFlowSource && !g_.directFlowFromSurfaceStorage;
  for (int32_t j = 1; j <= solutes_->Tracers(); ++j) {
    const SoluteTracer& tr = solutes_->Tracer(j);
    const SoilTracerGrids& t = g_.tracers[static_cast<size_t>(j)];
    if (t.concentrationQD == nullptr) continue;
    double& storage = w.tracer[static_cast<size_t>(j)][0];
    double& direct = t.concentrationQD[r][c];
    if (cs.pondStore) {
      // the pond keeps its share; the overflow takes the rest
      if (tr.concentration) {
        direct = overflowShare > 0.0 ? storage : 0.0;
      } else {
        direct = storage * overflowShare;
        storage -= direct;
      }
      continue;
    }
    // the infiltrating share left the storage with the water (solute transport)
    if (tr.concentration) {
      direct = storage;
    } else {
      direct = 0.0;
      if (cs.Qd > 0.0) {
        const double cap = tr.maxConc > 0.0 ? tr.maxConc * cs.Qd * F : HUGE_VAL;
        direct = std::min(storage, cap);
        storage -= direct;
      }
    }
    if (silting && t.siltingUp) {
      const double conc = t.siltingUp[r][c];
      if (tr.concentration) {
        const double water = cs.Qd * F;
        direct = water + cs.Wsu > 0.0 ? (direct * water + conc * cs.Wsu) / (water + cs.Wsu) : 0.0;
      } else {
        direct += cs.Wsu * conc;
      }
    }
  }
}
