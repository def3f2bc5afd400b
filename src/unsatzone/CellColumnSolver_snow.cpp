// The layers of the layered snow pack in the cell column solver: loaded on
// top of the soil, their surface boundary from the snow's energy balance,
// their released water into the soil, their totals at the end of a cell.
// The snow model's grids are only read here: what the pack makes of them goes
// into the outcome record, which the snow model applies after the sub-step.
#include <algorithm>
#include <cmath>

#include "tables/SoilTableEntry.h"
#include "unsatzone/CellColumnSolver.h"
#include "unsatzone/CellColumnSolverState.h"

namespace {
constexpr double kNodataMark = -9999.0;
}

int32_t CellColumnSolver::SnowTop(int32_t r, int32_t c) const {
  const int32_t S = s_.column.snowLayers;
  const double* solid = s_.snow->swes[r][c];
  int32_t k = 0;
  for (int32_t j = S; j >= 1 && solid[j] > 0.0; --j) ++k;
  return -k;
}

void CellColumnSolver::LoadSnow(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const LayeredSnowGrids& s = *s_.snow;
  const SoilTableEntry& type = s_.snowTypes[1];
  const int32_t S = s_.column.snowLayers;
  double* solid = s.swes[r][c];
  double* liquid = s.swel[r][c];
  double* density = s.density[r][c];
  double* thickness = s.thickness[r][c];
  double* temperature = s.temperature ? s.temperature[r][c] : nullptr;
  int32_t upper = S + 1;
  for (int32_t j = S; j >= 1; --j) {
    const int32_t k = j - S;
    w.thetaS[k] = type.theta_sat[static_cast<size_t>(j)];
    w.thetaMin[k] = type.theta_res[static_cast<size_t>(j)];
    w.fieldCap[k] = snowProfile_.FieldCapacity(1)[j];
    w.z[k] = s.geodeticHeight[r][c][j];
    w.H[k] = s.hydraulicHeads[r][c][j];
    w.q[k] = w.qHeat[k] = s.qDown[r][c][j];
    if (heatOn_ && temperature) w.T[k] = w.Tn[k] = temperature[j];
    if (solid[j] > 0.0) {
      upper = j;
      if (density[j] <= kNodataMark) density[j] = type.DryDensity[static_cast<size_t>(j)] / 1000.0;
      if (thickness[j] <= kNodataMark) thickness[j] = (solid[j] + liquid[j]) / density[j] / 1000.0;
      w.D[k] = thickness[j];
      w.thetaN[k] = (solid[j] + liquid[j]) / (thickness[j] * 1000.0);
      if (heatOn_ && w.T[k] <= kNodataMark) w.T[k] = w.Tn[k] = std::min(w.T[k + 1], 0.0);
    } else {
      density[j] = thickness[j] = w.D[k] = w.thetaN[k] = kNodataMark;
      if (heatOn_) {
        if (temperature) temperature[j] = kNodataMark;
        w.T[k] = w.Tn[k] = kNodataMark;
      }
    }
  }
  s.upperIndex[r][c] = upper;
  // FinishSnow leaves the pack's totals in level 0, so only the first soil
  // sub-step finds the snow model's water there; the sub-steps share it.
  // Without the snow model (none of its grids, rain_fraction among them) no
  // one replaces those totals between steps: they are the pack's own water.
  double& handOver = s.handOver[r][c];
  double& ground = s.ground[r][c];
  if (soilSubstep_ <= 1) {
    handOver = s.rainFraction ? liquid[0] : 0.0;
    // the rain as the canopy and the silting-up left it, until FinishSnow leaves the pack's outflow there
    ground = g_.waterInput ? g_.waterInput[r][c] : 0.0;
  }
  if (g_.waterInput) cs.waterInput = handOver + ground;
  cs.energyBalance = s.energyBalance ? s.energyBalance[r][c] : 0.0;
  cs.cell.top = heatOn_ ? SnowTop(r, c) : 0;
  cs.cell.snow = &type;
  cs.overflow = cs.snowOutflow = 0.0;
}

void CellColumnSolver::SnowSurface(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const LayeredSnowGrids& s = *s_.snow;
  const int32_t S = s_.column.snowLayers;
  if (s.energyBalance == nullptr || !(s.upperIndex[r][c] <= S)) return;
  const HeatTransferSettings& h = m_.heat;
  const int32_t top = cs.cell.top;
  const int32_t k = top + 1;
  // later heat sub-steps of the cell see the limit too, and so do the
  // following soil sub-steps once the snow model has applied it
  double& E = cs.energyBalance;
  const double Ts = s.surfaceTemperature ? s.surfaceTemperature[r][c] : 273.16;
  if (E != 0.0 || Ts >= 273.16) {
    if (E <= 0.0) {
      cs.nf = 1.0;
      cs.Tsurf = w.T[k];
      return;
    }
    double T0, Dsum;
    if (top < -1) {
      const auto weight = [&](int32_t i) {
        return w.D[i] * 1000.0 * w.thetaN[i] * (w.f[i] * h.dTModCWater + (1.0 - w.f[i]) * h.dTModCIce0);
      };
      const double w1 = weight(k), w2 = weight(k + 1);
      T0 = w1 + w2 != 0.0 ? (w1 * w.T[k] + w2 * w.T[k + 1]) / (w1 + w2) : w.T[k];
      Dsum = w.D[k] + w.D[k + 1];
    } else {
      T0 = w.T[k];
      Dsum = w.D[k];
      const double m = w.D[k] * 1000.0 * w.thetaN[k];
      const double ml = m * w.f[k];
      const double full = 60.0 * s_.timeIntervalMinutes;
      E = std::min(E, (ml * 337500.0 - (ml * 2100.0 + m * (1.0 - w.f[k]) * 4187.0) * T0) / full);
    }
    cs.Tsurf = std::clamp(T0 + E * Dsum / (2.0 * w.lambda[k]), 0.0, std::max(0.0, cs.Tair + 13.0));
    cs.nf = h.dTModNFactorThawing;
  } else {
    cs.Tsurf = std::max(Ts - 273.16, cs.Tair - 13.0);
    cs.nf = h.dTModNFactorFreezing;
  }
}

double CellColumnSolver::UpdateSnow(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const LayeredSnowGrids& s = *s_.snow;
  const int32_t S = s_.column.snowLayers;
  SnowLayers layers{s.swes[r][c], s.swel[r][c], w.thetaN - S, w.thetaS - S,
                    w.D - S,      w.f - S,      s.density[r][c], w.T - S};
  const double released = snowPack_->UpdateSnowLayers(layers);
  (void)cs;
  return released;
}

void CellColumnSolver::SnowIntoSoil(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const LayeredSnowGrids& s = *s_.snow;
  const int32_t S = s_.column.snowLayers;
  double rest = 0.0;
  if (heatOn_) {
    rest = UpdateSnow(r, c, cs, w);
    // the released water fills soil layers 1 and 2 up to saturation
    for (int32_t k = 1; k <= std::min(2, s_.column.soilLayers) && rest > 0.0; ++k) {
      const double room = std::max(0.0, (w.thetaS[k] - w.thetaN[k]) * w.D[k] * 1000.0);
      const double take = std::min(room, rest);
      w.thetaN[k] += take / (w.D[k] * 1000.0);
      rest -= take;
    }
  }
  cs.substepOverflow = rest;
  s.swes[r][c][0] = s.swel[r][c][0] = 0.0;
  cs.cell.top = SnowTop(r, c);
  s.upperIndex[r][c] = S + 1 + cs.cell.top;
}

void CellColumnSolver::SnowAfterIteration(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  if (!heatOn_) return;
  const LayeredSnowGrids& s = *s_.snow;
  cs.substepOverflow += UpdateSnow(r, c, cs, w);
  s.swes[r][c][0] = s.swel[r][c][0] = 0.0;
  cs.cell.top = SnowTop(r, c);
  s.upperIndex[r][c] = s_.column.snowLayers + 1 + cs.cell.top;
}

void CellColumnSolver::FinishSnow(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const {
  const LayeredSnowGrids& s = *s_.snow;
  const int32_t S = s_.column.snowLayers;
  double* solid = s.swes[r][c];
  double* liquid = s.swel[r][c];
  for (int32_t j = 1; j <= S; ++j) {
    const int32_t k = j - S;
    s.theta[r][c][j] = w.thetaN[k];
    s.hydraulicHeads[r][c][j] = w.H[k];
    s.geodeticHeight[r][c][j] = w.z[k];
    s.qDown[r][c][j] = w.q[k];
    s.thickness[r][c][j] = w.D[k];
    if (heatOn_ && s.temperature) s.temperature[r][c][j] = w.T[k];
  }
  solid[0] = liquid[0] = 0.0;
  for (int32_t j = S; j >= 1; --j) {
    solid[0] += solid[j];
    liquid[0] += liquid[j];
    if (solid[j] > 0.0) s.upperIndex[r][c] = j;
  }
  const double total = solid[0] + liquid[0];
  const double outflow = cs.snowOutflow + (s.rainFraction ? s.rainFraction[r][c] : 0.0);
  const LayeredSnowOutcome& o = s.outcome;
  if (o.solved) {
    o.solved[r][c] = 1.0;
    o.outflow[r][c] = outflow;
    o.solid[r][c] = solid[0];
    o.liquid[r][c] = liquid[0];
    o.total[r][c] = total;
    o.melt[r][c] = s.storageTotal ? std::max(0.0, s.storageTotal[r][c] - total) : 0.0;
    o.energyBalance[r][c] = cs.energyBalance;
  }
  // no snow model takes the outflow: the ground's grid (throughfall or
  // precipitation) gets it here, as it always has
  if (g_.waterInput && !o.outflowTaken) g_.waterInput[r][c] = outflow;
  if (g_.directflow) g_.directflow[r][c] += cs.overflow;
  if (g_.infiltrationExcess) g_.infiltrationExcess[r][c] += cs.overflow;
}
