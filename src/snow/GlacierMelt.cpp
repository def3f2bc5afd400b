/*
 * Computes snow, ice and firn melt on a glacier, takes firn melt out of the layers and delays
 * runoff through three linear storages. Route keeps no state of its own: the caller's Flows carry
 * the last outflows from step to step.
 */
#include "snow/GlacierMelt.h"

#include <cmath>

double GlacierMelt::SnowMelt(const Forcing& f, double previousTotal) const {
  const double t = f.temperature;
  // The negated test also returns 0 for a NaN temperature.
  if (!(t > t0_ && previousTotal > 0.0)) return 0.0;
  if (p_.method == 2 || p_.method == 12) return (t - t0_) * (p_.mf / stepsPerDay_ + f.aSnow * f.radiation);
  return (t - t0_) * p_.ddfSnow / stepsPerDay_;
}

GlacierMelt::IceFirn GlacierMelt::Melt(const Forcing& f, bool firnCell, double h) const {
  IceFirn out;
  const double dt = f.temperature - t0_;
  if (p_.Radiation()) {
    if (firnCell)
      out.firn = dt * (p_.mf / stepsPerDay_ + f.aSnow * f.radiation) - h;
    else
      out.ice = dt * (p_.mf / stepsPerDay_ + f.aIce * f.radiation) * f.debris * p_.debrisScaling - h;
  } else {
    if (firnCell)
      out.firn = dt * p_.ddfFirn / stepsPerDay_ - h;
    else
      out.ice = dt * f.debris * p_.debrisScaling * p_.ddfIce / stepsPerDay_ - h;
  }
  return out;
}

// Levels of 5 and 10 mm with an amount of 8 end at 0 and 7, with 7 in level 0 and 0 returned.
double GlacierMelt::RemoveFirn(double* levels, int32_t n, double amount) {
  double rest = amount;
  for (int32_t k = 1; k <= n && rest > 0.0; ++k) {
    const double held = levels[k] == kNodata ? 0.0 : levels[k];
    const double left = held - rest;
    if (left < 0.0) {
      levels[k] = 0.0;
      rest = -left;
    } else {
      levels[k] = left;
      rest = 0.0;
    }
  }
  double sum = 0.0;
  for (int32_t k = 1; k <= n; ++k) sum += levels[k] == kNodata ? 0.0 : levels[k];
  levels[0] = sum;
  return rest;
}

// A k of 0 or below gives no delay: the outflow equals the step's input.
double GlacierStorages::Recession(double k) { return k > 0.0 ? std::exp(-1.0 / k) : 0.0; }

// With e = 0.9 an outflow of 2 mm means 18 mm still held.
double GlacierStorages::Content(const Flows& q, double share) const {
  // a storage that lets out e of its last outflow plus (1 - e) of its input holds e / (1 - e) of its outflow
  const auto held = [](double e, double outflow) { return e < 1.0 ? e / (1.0 - e) * outflow : 0.0; };
  return share > 0.0 ? share * (held(eIce_, q.ice) + held(eFirn_, q.firn) + held(eSnow_, q.snow)) : 0.0;
}

double GlacierStorages::Route(Flows& q, const Flows& input, double share) const {
  if (!(share > 0.0)) {
    q = Flows{};
    return 0.0;
  }
  // Dividing by the share turns a sub-basin mean into a depth on the glacier: 1 mm at share 0.25
  // is 4 mm. The return line converts back.
  q.ice = q.ice * eIce_ + (1.0 - eIce_) * input.ice / share;
  q.firn = q.firn * eFirn_ + (1.0 - eFirn_) * input.firn / share;
  q.snow = q.snow * eSnow_ + (1.0 - eSnow_) * input.snow / share;
  return share * (q.ice + q.firn + q.snow);
}
