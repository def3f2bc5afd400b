/*
 * Moves the tracers of one soil column through a water sub-step whose fluxes are already fixed.
 * The layers are walked from the top, each handing the solute that crosses its bottom to the next
 * as a signed amount, positive downward. What leaves the last one goes into the layer below, then
 * the saturated zone is mixed to one concentration, and decay comes last. Start values stay in
 * their own arrays beside the running ones, and the layer count and stock limits depend on water
 * alone, so one calculation serves every tracer.
 */
#include "unsatzone/SoluteTransport.h"

#include <algorithm>
#include <cmath>

namespace {

// Layers 1..s of one tracer's sub-step from the top: each is told whether its
// stock limits its outflows, what the river brings it and what the layer
// above let through its bottom, and returns what leaves through its own;
// returns that of the last.
template <class Layer>
double WalkLayers(const ColumnWork& w, int32_t s, double river, double x, Layer&& layer) {
  double passed = 0.0;
  for (int32_t k = 1; k <= s; ++k) {
    const bool limited = w.limit[k] <= SoluteTransport::kUnlimited;
    // Only a positive R brings river solute; x turns the flow in m/s into water per unit area over
    // the sub-step.
    const double Rin = w.R[k] > 0.0 ? w.R[k] * river * x : 0.0;
    passed = layer(k, limited, Rin, passed);
  }
  return passed;
}

}  // namespace

SoluteTransport::SoluteTransport(std::vector<SoluteTracer> tracers, int32_t soilLayers, bool groundwaterModel)
    : tracers_(std::move(tracers)), n_(soilLayers), groundwater_(groundwaterModel) {
  // Element 0 is a placeholder, so an empty list must still get one element or Tracers() would
  // return -1.
  if (tracers_.empty()) tracers_.resize(1);
}

double SoluteTransport::DecayFactor(double halfTimeDays, double stepDays) {
  // A step as long as the half-life gives exp(-ln 2) = 0.5.
  return std::exp(-stepDays * std::log(2.0) / halfTimeDays);
}

void SoluteTransport::TransportSolutes(ColumnWork& w, SoluteCell& cell, double dt, double share) const {
  const int32_t n = n_;
  const int32_t T = Tracers();
  // The copy must precede all transport: upward flow out of layer k + 1 is computed while layer k
  // is being handled, from the value at the start.
  for (int32_t j = 1; j <= T; ++j)
    for (int32_t k = 0; k <= n; ++k) w.tracerStart[static_cast<size_t>(j)][k] = w.tracer[static_cast<size_t>(j)][k];
  const int32_t s = TransportedLayers(w, cell);
  LimitStocks(w, s, dt);
  for (int32_t j = 1; j <= T; ++j) {
    const double passed = tracers_[static_cast<size_t>(j)].concentration ? MoveConcentrations(w, cell, j, s, dt)
                                                                          : MoveAmounts(w, cell, j, s, dt);
    MixSaturatedZone(w, cell, j, s, passed);
  }

  // decay of the soil's tracers (the surface storage decays when the next input arrives)
  for (int32_t j = 1; j <= T; ++j) {
    const SoluteTracer& tr = tracers_[static_cast<size_t>(j)];
    if (!tr.radioactive) continue;
    double* V = w.tracer[static_cast<size_t>(j)];
    // The factor is raised to the share, so three water sub-steps of share 1/3 multiply up to the
    // tracer's full factor.
    const double decay = Decay(tr, share);
    for (int32_t k = 1; k <= n; ++k) V[k] *= decay;
  }
}

SoluteTransport::TracerStep SoluteTransport::StartTracer(ColumnWork& w, SoluteCell& cell, int32_t j) const {
  const auto t = static_cast<size_t>(j);
  // Interflow solute is not reset here, so it adds to what the cell already holds.
  cell.baseflowSolute[t] = cell.exfiltrationSolute[t] = 0.0;
  return {w.tracer[t],
          w.tracerStart[t],
          groundwater_ ? cell.groundwaterConc[t] : 0.0,
          cell.riverConc[t],
          cell.interflowSolute[t],
          cell.baseflowSolute[t],
          cell.exfiltrationSolute[t]};
}

int32_t SoluteTransport::TransportedLayers(const ColumnWork& w, const SoluteCell& cell) const {
  const int32_t n = n_;
  const int32_t g = cell.groundwaterLayer;
  // With n = 10 and groundwaterLayer 4 the count starts at 5. Gin in layer 6 extends it to 6, then
  // R or X in layer 7 to 7; each loop ends at the first layer without such a flow.
  int32_t s = g >= n ? n : g + 1;
  while (s < n && w.Gin[s + 1] > 0.0) ++s;
  while (s < n && (w.R[s + 1] > 0.0 || w.X[s + 1] > 0.0)) ++s;
  return s;
}

void SoluteTransport::LimitStocks(ColumnWork& w, int32_t s, double dt) const {
  const double* q = w.q;
  for (int32_t k = 1; k <= s; ++k) {
    double f = 1.0;
    if (w.theta0[k] > 0.0) {
      // The stock is written as a rate to compare with the flows: water content 0.2 in 0.1 m over
      // 100 s is 2e-4 m/s, so an outflow of 4e-4 gives f = 0.5. Flow through the bottom counts
      // with a minus sign because q is negative downward.
      const double stock = w.theta0[k] * w.D[k] / dt;
      const double out = w.I[k] + w.Gout[k] - q[k] + w.X[k];
      if (out > stock && stock > 0.0) f = stock / out;
    }
    w.limit[k] = f;
    w.fI[k] = f * w.I[k];
    w.fB[k] = f * w.Gout[k];
    w.fX[k] = f * w.X[k];
    w.fq[k] = f * q[k];
  }
}

double SoluteTransport::MoveAmounts(ColumnWork& w, SoluteCell& cell, int32_t j, int32_t s, double dt) const {
  const int32_t n = n_;
  const double x = 1000.0 * dt;
  const double* q = w.q;
  // With directFlow 1e-6 and q[0] = -3e-6 the surface water is 4e-6, and infiltration takes three
  // quarters of V[0], unless the cap is lower.
  const double surface = cell.directFlow - q[0];  // the surface water shared by direct flow and infiltration
  const SoluteTracer& tr = tracers_[static_cast<size_t>(j)];
  // a named record, not a structured binding: the lambdas below capture it
  const TracerStep t = StartTracer(w, cell, j);
  double* V = t.V;
  const double* V0 = t.V0;
  return WalkLayers(w, s, t.river, x, [&](int32_t k, bool limited, double Rin, double passed) {
    double Tin, Bout, Iout, Bfout, Xout;
    // a flow takes the layer's own concentration, the part beyond its stock that of the layer above
    const auto take = [&](double F, int32_t m) {
      // dt * F / D is the water content the flow removes; divided by theta0 it is the share of the
      // layer's starting amount that goes along.
      return w.theta0[m] > kDryLayer ? (dt * F / w.D[m]) * V0[m] / w.theta0[m] : 0.0;
    };
    const auto through = [&](double E) {
      // The layer above is already finished, so its new amount and thetaN are used. For layer 1
      // the source is the surface water, still undiminished because V[0] is reduced only at the
      // end of the step.
      if (k == 1) return surface > 0.0 ? E * V[0] / surface : 0.0;
      return w.thetaN[k - 1] > 0.0 ? E * dt * V[k - 1] / (w.thetaN[k - 1] * w.D[k - 1]) : 0.0;
    };
    // without a maximum concentration nothing is capped
    const auto cap = [&](double F) { return tr.maxConc > 0.0 ? F * tr.maxConc * x : HUGE_VAL; };
    const auto outflow = [&](double F, double fF, bool throughAllowed) {
      if (limited) return std::min(take(fF, k) + (throughAllowed ? through(F - fF) : 0.0), cap(F));
      return std::min(take(F, k), cap(F));
    };
    if (k >= 2)
      Tin = passed;
    else if (q[0] < 0.0)
      Tin = surface > 0.0 ? std::min(cap(-q[0]), (-q[0] / surface) * V[0]) : 0.0;
    else
      Tin = -std::min(take(q[0], 1), cap(q[0]));
    // the bottom layer gives to what lies below only what its water carries there
    if (q[k] <= 0.0)
      Bout = outflow(-q[k], -w.fq[k], true);
    else
      Bout = k < n ? -std::min(take(q[k], k + 1), cap(q[k])) : 0.0;
    // A dry layer above gives nothing to the part of these outflows that exceeds the stock.
    const bool aboveWet = k == 1 || w.theta0[k - 1] > kDryLayer;
    Iout = outflow(w.I[k], w.fI[k], aboveWet);
    Bfout = outflow(w.Gout[k], w.fB[k], aboveWet);
    // Groundwater inflow is booked as negative baseflow, so Bfout can fall below 0 and then adds
    // to the layer.
    if (groundwater_) Bfout -= t.gw * w.Gin[k] * x;
    Xout = outflow(w.X[k], w.fX[k], aboveWet);
    t.interflow += Iout;
    t.baseflow += Bfout;
    t.exfiltration += Xout;
    V[k] = V0[k] + Tin - Bout - Iout - Bfout - Xout + Rin;
    // When water rises to the surface Tin is negative, so this adds to V[0] what layer 1 lost.
    if (k == 1) V[0] -= Tin;
    return Bout;
  });
}

double SoluteTransport::MoveConcentrations(ColumnWork& w, SoluteCell& cell, int32_t j, int32_t s, double dt) const {
  const int32_t n = n_;
  const double x = 1000.0 * dt;
  const double* q = w.q;
  // a named record, not a structured binding: the lambdas below capture it
  const TracerStep t = StartTracer(w, cell, j);
  double* V = t.V;
  const double* V0 = t.V0;
  return WalkLayers(w, s, t.river, x, [&](int32_t k, bool limited, double Rin, double passed) {
    double Tin, Bout, Iout, Bfout, Xout;
    const auto out = [&](double F, double fF) {
      // V[k] still holds its starting value here, as it is replaced only at the end of the step,
      // while V[k - 1] is already the new concentration.
      return limited ? (F - fF) * V[k - 1] * x + V[k] * fF * x : F * V[k] * x;
    };
    if (k >= 2)
      Tin = passed;
    else
      Tin = q[0] < 0.0 ? -q[0] * V0[0] * x : -q[0] * V0[1] * x;
    if (q[k] <= 0.0) {
      Bout = limited ? -V0[k] * w.fq[k] * x - (q[k] - w.fq[k]) * V[k - 1] * x : -V0[k] * q[k] * x;
    } else {
      Bout = k < n ? -V0[k + 1] * q[k] * x : 0.0;
    }
    Iout = out(w.I[k], w.fI[k]);
    Bfout = out(w.Gout[k], w.fB[k]);
    if (groundwater_) Bfout -= t.gw * w.Gin[k] * x;
    Xout = out(w.X[k], w.fX[k]);
    // Dividing by x leaves concentration times flow, which MixSaturatedZone later divides by the
    // flow sums.
    t.interflow += Iout / x;
    t.baseflow += Bfout / x;
    t.exfiltration += Xout / x;
    const double water = w.thetaN[k] * w.D[k] * 1000.0;
    // Solute balance over the new water: concentration 2 in 20 mm is 40, and without any solute
    // flux 25 mm of water then hold 1.6.
    V[k] = water > 0.0 ? (V0[k] * w.theta0[k] * w.D[k] * 1000.0 + Tin - Bout - Iout - Bfout - Xout + Rin) / water
                       : 0.0;
    return Bout;
  });
}

void SoluteTransport::MixSaturatedZone(ColumnWork& w, SoluteCell& cell, int32_t j, int32_t s, double passed) const {
  const int32_t n = n_;
  const SoluteTracer& tr = tracers_[static_cast<size_t>(j)];
  double* V = w.tracer[static_cast<size_t>(j)];
  const double gw = groundwater_ ? cell.groundwaterConc[static_cast<size_t>(j)] : 0.0;
  double& iSolute = cell.interflowSolute[static_cast<size_t>(j)];
  double& bSolute = cell.baseflowSolute[static_cast<size_t>(j)];
  double& xSolute = cell.exfiltrationSolute[static_cast<size_t>(j)];
  // the layer below the last one transported receives what left it (the saturated zone mixes it in)
  if (s < n) {
    // passed is negative when water rose out of layer s + 1, which then loses solute. As an amount
    // it must be divided by the layer's water before it can change a concentration.
    if (tr.concentration) {
      const double water = w.thetaN[s + 1] * w.D[s + 1] * 1000.0;
      if (water > 0.0) V[s + 1] += passed / water;
    } else {
      V[s + 1] += passed;
    }
  }

  // the saturated zone mixes (with the aquifer below the column)
  const int32_t from = std::clamp(cell.groundwaterLayer, 1, n);
  // The part of the aquifer below the column: 30 m of aquifer under a 10 m column leaves 20 m.
  const double aquifer = cell.aquiferThickness - (w.z[0] - w.z[n]);
  if (tr.concentration) {
    // Flux sums become concentrations; without flow the result is 0 instead of a division by zero.
    iSolute = cell.interflowSum > 0.0 ? iSolute / cell.interflowSum : 0.0;
    bSolute = cell.baseflow > 0.0 ? bSolute / cell.baseflow : 0.0;
    xSolute = groundwater_ && cell.exfiltrationSum > 0.0 ? xSolute / cell.exfiltrationSum : 0.0;
    double solute = 0.0, water = 0.0;
    for (int32_t k = from; k <= n; ++k) {
      solute += V[k] * w.thetaN[k] * w.D[k];
      water += w.thetaN[k] * w.D[k];
    }
    if (groundwater_) {
      solute += aquifer * w.thetaS[n] * gw;
      water += aquifer * w.thetaS[n];
    }
    // The mean is weighted by water, so a thin or dry layer counts for little.
    const double mean = water != 0.0 ? solute / water : 0.0;
    for (int32_t k = from; k <= n; ++k) V[k] = mean;
    if (groundwater_) cell.groundwaterConc[static_cast<size_t>(j)] = V[n];
  } else {
    double pool = 0.0, water = 0.0;
    for (int32_t k = from; k <= n; ++k) {
      pool += V[k];
      water += w.thetaN[k] * w.D[k];
    }
    if (groundwater_) {
      pool += 1000.0 * gw * w.thetaS[from] * aquifer;
      water += aquifer * w.thetaS[from];
    }
    // The pool is shared out by water content: 100 over layers holding 0.02 and 0.03 m gives 40
    // and 60, the same concentration in both. The aquifer's share is not stored in a layer but
    // returned as groundwaterConc, where the factor 1000 is taken out again.
    for (int32_t k = from; k <= n; ++k) V[k] = water > 0.0 ? w.D[k] * w.thetaN[k] * pool / water : 0.0;
    if (groundwater_ && water > 0.0) cell.groundwaterConc[static_cast<size_t>(j)] = pool / water / 1000.0;
  }
}
