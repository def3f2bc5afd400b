// The reservoir step: the water balance of a step around the outflow of its
// sub-steps, by the release rule or through the hydraulic connection.
#include <algorithm>
#include <cmath>

#include "routing/AL_class.h"
#include "routing/RoutingUnits.h"
#include "routing/SP_class.h"

// Manning-Strickler flow through a rectangular channel, positive when water leaves this reservoir
// and negative when it comes back. The depth is taken from this reservoir's own level in both
// directions, so at or below the bottom nothing flows. Levels 102 and 101, length 100, bottom 100
// and width 4 give slope 0.01, area 8, radius 8 / 8 = 1 and a flow of 0.8 times the roughness.
double HydraulicConnection::Flow(double ownLevel, double targetLevel) const {
  const double slope = (ownLevel - targetLevel) / length;
  const double depth = ownLevel - bottom;
  if (slope == 0.0 || depth <= 0.0) return 0.0;
  const double area = depth * width;
  const double radius = area / (width + 2.0 * depth);
  const double flow = roughness * area * std::pow(radius, 2.0 / 3.0) * std::sqrt(std::fabs(slope));
  return slope < 0.0 ? -flow : flow;
}

// Precondition: connection_.target is a key of reservoirs_.
double SP_class::TargetLevel() const {
  const auto it = reservoirs_->find(connection_.target);
  return it->second->Level();
}

// V is changed in place, so the order of the span is the order of precedence: the rules of an
// abstraction see what those before it left. If 100 is there and the first takes 80, the second
// gets at most 20. abstracted_ needs an entry per abstraction beforehand, which Step provides.
void SP_class::TakeForAbstractions(std::span<AL_class> abstractions, const StepDate& date, double substep, double& V) {
  for (size_t a = 0; a < abstractions.size(); ++a) {
    AL_class& abstraction = abstractions[a];
    if (abstraction.Mode() != AL_class::kFromReservoir) continue;
    const double wanted = abstraction.EvaluateRules(date, V) * substep;
    // never more than the water there is, never water given back
    const double taken = std::clamp(wanted, 0.0, std::max(V, 0.0));
    V -= taken;
    abstracted_[a] += taken;
  }
}

// Returns the mean outflow of the step. V and L are working copies: state_ and level_ stay as they
// are, and BalanceStep books the result.
double SP_class::Step(std::span<AL_class> abstractions, const StepDate& date, double inflow, double stepMinutes) {
  const double S = 60.0 * stepMinutes;
  // a step shorter than dTmin is one sub-step of its own length
  const bool shortStep = S < substep_;
  const int64_t N = shortStep ? 1 : static_cast<int64_t>(S / substep_);
  const double dT = shortStep ? S : substep_;
  double V = state_[0];
  double mean = 0.0;
  abstracted_.assign(abstractions.size(), 0.0);

  if (connected_) {
    const double A = balance_.wetArea;
    const double bottom = connection_.bottom;
    // Read once, so the target level is held fixed through all sub-steps.
    const double target = TargetLevel();
    double L = level_;
    for (int64_t i = 0; i < N; ++i) {
      V += inflow * dT;
      double Q = 0.0;
      if (A > 0.0) {
        L += inflow * dT / A;
        Q = connection_.Flow(L, target);
        L -= Q * dT / A;
        // Cut the outflow that would draw the level below the bottom. With A = 1000, dT = 100 and
        // a level 0.1 too low, Q falls by 0.1 * 1000 / 100 = 1.
        if (L < bottom) {
          Q -= (bottom - L) * A / dT;
          L = bottom;
        }
      } else {
        // a dry lake has no wet area to spread the water on: its level comes from its table
        Q = connection_.Flow(table_.LevelFromVolume(std::max(V, 0.0)), target);
      }
      V -= Q * dT;
      if (V < 0.0) Q += V / dT;
      mean += Q / static_cast<double>(N);
      TakeForAbstractions(abstractions, date, dT, V);
    }
  } else {
    date_ = date;
    const RuleColumn col = rules_.Column(RuleTable::DayOfYear(date.month, date.day));
    const bool active = rules_.Active(date, col.c, false);
    const LevelVolumeTable* lake = IsLake() ? &table_ : nullptr;
    for (int64_t i = 0; i < N; ++i) {
      const double F = V + inflow * dT;
      double Q = rules_.Release(F, inflow, col, active, lake);
      V = F - Q * dT;
      // the shortfall stays in V and is made up by the next sub-steps' inflow
      if (V < 0.0) Q += V / dT;
      // A deficit carried in V can outweigh the release: F = -20 with no release and dT = 10 gives
      // Q = -2, which must not lower the mean.
      Q = std::max(Q, 0.0);
      mean += Q / static_cast<double>(N);
      TakeForAbstractions(abstractions, date, dT, V);
    }
  }
  // Turns the volumes of the sub-steps into mean rates over the step; BalanceStep reads them back
  // through Rate().
  for (size_t a = 0; a < abstractions.size(); ++a)
    if (abstractions[a].Mode() == AL_class::kFromReservoir) abstractions[a].SetRate(abstracted_[a] / S);
  return mean;
}

void SP_class::StartOutflow(double stepMinutes, const StepDate& date) {
  // before the first step a lake has no wet area for its connection
  if (connected_) {
    outflow_ = 0.0;
    return;
  }
  // A trial step without inflow or abstractions: state_ keeps its water, only the rate is used,
  // capped so that it could at most empty the reservoir in one step.
  outflow_ = Step({}, date, 0.0, stepMinutes);
  const double S = 60.0 * stepMinutes;
  if (state_[0] < outflow_ * S) outflow_ = state_[0] / S;
}

// Call it before the BalanceStep of the same step, which takes over irrigatedAtStart_ and clears
// it. The negated comparison turns NaN away too.
double SP_class::TakeForIrrigation(double volume) {
  if (!IsLake() || !(volume > 0.0)) return 0.0;
  const double taken = std::min(volume, std::max(state_[0], 0.0));
  state_[0] -= taken;
  SetLakeLevel(state_[0]);
  irrigatedAtStart_ += taken;
  return taken;
}

void SP_class::BalanceStep(const RoutingTables& tables, double inflow, std::span<AL_class> abstractions,
                           double stepMinutes, double irrigationVolume, double abstractionVolume,
                           const StepDate& date) {
  const double S = 60.0 * stepMinutes;
  ReservoirBalance& b = balance_;
  b = ReservoirBalance{};
  b.Irrig.volume = irrigationVolume;
  b.Abstr.volume = abstractionVolume;
  b.Qin.volume = inflow * S;
  b.Qin.rate = inflow;
  // what a lake gave irrigation at the start of the step has left it already
  const double early = irrigatedAtStart_;
  irrigatedAtStart_ = 0.0;

  if (IsLake()) {
    const LakeGrids& grids = *context_->lakeGrids;
    const double a = context_->cellSize * context_->cellSize;
    const bool groundwater = grids.qDownExt != nullptr && grids.baseflow != nullptr;
    for (size_t i = 0; i < cellRows_.size(); ++i) {
      if (!(CellValue(i, grids.ponding) > 0.0)) continue;
      b.ETR.volume += CellValue(i, grids.evaporation) * a / 1000.0;
      if (groundwater) {
        const double down = CellValue(i, grids.qDownExt);
        // A flux in qDownExt takes the place of the baseflow, which counts with the opposite sign.
        if (std::fabs(down) > 1e-10)
          b.QGW.volume += down * a * S;
        else
          b.QGW.volume -= CellValue(i, grids.baseflow) * a * S;
      }
      b.PREC.volume += a * CellValue(i, grids.precipitation) / 1000.0;
    }
    CollectLakeWater(gridState_);
    gathered_ = gridState_[0] - state_[0];
    SetLakeLevel(gridState_[0]);
    int64_t wet = 0;
    for (size_t i = 0; i < cellRows_.size(); ++i) wet += CellValue(i, grids.ponding) > 0.0 ? 1 : 0;
    b.wetArea = a * static_cast<double>(wet);
    previousState_ = state_;
    // b.Irrig includes the early irrigation, so it is added back here; otherwise Err would show it
    // as a gap.
    previousState_[0] += early;
    state_ = gridState_;
  }

  // Only irrigation not yet taken leaves now: of a volume of 100 with 60 given early, 40.
  double V = state_[0] - (b.Irrig.volume - early);
  V -= b.Abstr.volume;
  if (V < 0.0) V = 0.0;
  state_[0] = V;
  date_ = date;

  const bool dated = date.year > 0;
  const double I = dated ? inflow * S : 0.0;
  if (dated) {
    const RoutingContext& c = *context_;
    for (int32_t k = 1; k <= tracerCount_; ++k) {
      double& concentration = state_[static_cast<size_t>(k)];
      // Decay acts on the stored concentration before the inflow is mixed in; V is still the
      // volume without inflow.
      if ((*c.tracers)[static_cast<size_t>(k)].radioactive == 1) concentration *= c.stepDecay[static_cast<size_t>(k)];
      concentration = WeightedMeanByAbsoluteWeights(concentration, tables.Q(k)[c.IndexOf(routingCode_)], V, I);
    }
  }

  // Step reads state_[0], level_ and b.wetArea, so they must be up to date by now.
  double outflow = Step(abstractions, date, inflow, stepMinutes);

  if (dated) {
    // abstractions and outflow share the water there is: volume plus inflow
    V += I;
    for (AL_class& abstraction : abstractions) {
      if (abstraction.Mode() != AL_class::kFromReservoir) continue;
      const double wanted = abstraction.Rate() * S;
      const double taken = std::clamp(wanted, 0.0, std::max(V, 0.0));
      if (taken != wanted) abstraction.SetRate(taken / S);
      V -= taken;
      b.Abstr.volume += taken;
    }
    // The outflow comes after the abstractions: if 1000 is there and 700 is taken, an outflow of
    // 500 is cut to 300. A negative outflow, water entering through the connection, raises V.
    if (outflow * S > V) outflow = V / S;
    V -= outflow * S;
    state_[0] = V;
    SetLakeLevel(V);
  } else if (outflow * S > V) {
    // Without a date the stored volume is not advanced; the outflow is only capped by it.
    outflow = V / S;
  }
  outflow_ = outflow;
  b.Qout.volume = outflow * S;
  b.Qout.rate = outflow;

  if (IsLake()) {
    b.dV.volume =
        b.Qin.volume + b.QGW.volume + b.PREC.volume - b.ETR.volume - b.Irrig.volume - b.Abstr.volume - b.Qout.volume;
    // What the change in stored water leaves unexplained by the terms above.
    b.Err.volume = state_[0] - previousState_[0] - b.dV.volume;
  }
  for (BalanceTerm* term : {&b.Irrig, &b.Abstr, &b.QGW, &b.ETR, &b.PREC, &b.dV, &b.Err}) term->rate = term->volume / S;
  for (BalanceTerm* term : {&b.Qin, &b.Qout, &b.Irrig, &b.Abstr, &b.QGW, &b.ETR, &b.PREC, &b.dV, &b.Err})
    term->depth = b.wetArea > 0.0 ? term->volume / b.wetArea * 1000.0 : 0.0;
}
