#pragma once
// Melt on the glacier part of a cell: snow lying on the glacier (degree-day
// factor, or the radiation index MF / N_d + a_snow * I), then ice and firn
// once that snow is gone (degree-day factors with a debris factor for ice,
// or the radiation index with the seasonal coefficients of ice and snow),
// and the removal of firn melt from the cell's firn layers. Melt in mm per
// step, temperatures in degC, radiation as the glacier radiation grid holds
// it.
//
// Every operation is const and allocation-free: one object serves all
// threads of the cell loop.
#include <cstdint>

#include "snow/GlacierParameters.h"

class GlacierMelt {
 public:
  static constexpr double kNodata = -9999.0;

  struct Forcing {
    double temperature = 0.0;        // degC
    double radiation = 0.0;          // glacier radiation grid (methods 2, 12, 13)
    double debris = 1.0;             // debris factor L of the cell
    double aSnow = 0.0, aIce = 0.0;  // seasonal radiation coefficients of the step
  };
  // Melt of ice and of firn of one step, before dropping non-positive values.
  struct IceFirn {
    double ice = 0.0;
    double firn = 0.0;
  };

  GlacierMelt(const GlacierParameters& p, double t0, double stepsPerDay) : p_(p), t0_(t0), stepsPerDay_(stepsPerDay) {}

  // Snow melt of a part of a glacier cell for glacier methods 1, 2, 11, 12:
  // 0 unless T > T0 and the part held snow at the end of the last step.
  double SnowMelt(const Forcing& f, double previousTotal) const;
  // Ice (ice cell) or firn (firn cell) melt once the glacier part has no
  // snow left, less the snow melt h of the glacier part in the step; the
  // other one is 0. Only for T > T0.
  IceFirn Melt(const Forcing& f, bool firnCell, double h) const;
  // Takes amount from the firn levels 1..n, level 1 first (nodata counts as
  // 0); returns what no level could give. Level 0 becomes the sum.
  static double RemoveFirn(double* levels, int32_t n, double amount);

  double T0() const { return t0_; }

 private:
  const GlacierParameters& p_;
  double t0_;
  double stepsPerDay_;
};

// The three linear storages of glacier runoff of one sub-basin (ice, firn,
// snow on the glacier), one step as time unit: Q' = Q e + (1 - e) I / a with
// e = exp(-1 / k) and a the sub-basin's glacier share.
class GlacierStorages {
 public:
  struct Flows {
    double ice = 0.0, firn = 0.0, snow = 0.0;
  };
  GlacierStorages(double kIce, double kFirn, double kSnow)
      : eIce_(Recession(kIce)), eFirn_(Recession(kFirn)), eSnow_(Recession(kSnow)) {}
  // Inputs as sub-basin means of the step; returns a (Q_ice + Q_firn +
  // Q_snow), the sub-basin's glacier runoff. A share of 0 or below empties
  // the outflows.
  double Route(Flows& outflow, const Flows& input, double share) const;
  // What the three storages hold when they let out `outflow`, as Route takes
  // it over (its sub-basin's mean, as the inputs).
  double Content(const Flows& outflow, double share) const;
  static double Recession(double k);

 private:
  double eIce_, eFirn_, eSnow_;
};
