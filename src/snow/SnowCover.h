#pragma once
// The snow cover of one cell without the energy balance: rain/snow split,
// the melt of the temperature-index, temperature-wind and combination
// methods, refreezing, the water the cover cannot hold, albedo and the
// seasonal factors. Storages in mm, temperatures in degC, melt in mm per
// step.
//
// Every operation is const and allocation-free: the cell loops of the snow
// model call one object from all threads at once.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "snow/SnowParameters.h"

class SnowCover {
 public:
  static constexpr double kNodata = -9999.0;

  // What the table methods melt with besides the temperature.
  struct MeltForcing {
    double wind = 0.0;            // m/s
    double vapourPressure = 0.0;  // hPa (method 4)
    double water = 0.0;           // water input of the step, mm
    double rmf = 0.0;             // seasonal melt factor of the step
    double radiationFactor = 1.0; // K = (1 + c_rad) / 2, or 1
  };
  // Water leaving the cover in the outflow step.
  struct Release {
    double melt = 0.0;         // moved from solid to liquid (negative: refrozen)
    double outflow = 0.0;      // "snowcover_outflow"
    double meltOutflow = 0.0;  // "melt_from_snowcover"
  };

  SnowCover(const SnowParameters& parameters, double stepsPerDay) : p_(parameters), stepsPerDay_(stepsPerDay) {}

  // Share of the water input that falls as snow (no lake rule).
  double SnowFraction(double temperature) const {
    if (temperature > p_.t0r + p_.transzone) return 0.0;
    if (temperature <= p_.t0r - p_.transzone) return 1.0;
    return (p_.t0r + p_.transzone - temperature) / (2.0 * p_.transzone);
  }

  // Melt of one step for the methods without energy balance when the air
  // is warmer than T0 (not weighted, not limited); 0 for the others.
  double Melt(double temperature, const MeltForcing& f) const;

  // Methods 3 and 4 at or below T0: liquid water refreezes by
  // |(T - T0) CRFR RMF / N_d| w, at most the liquid present. Returns the
  // amount moved from liquid to solid.
  double Refreeze(double temperature, double rmf, double weight, double& solid, double& liquid) const;

  // Turns melt into liquid water (a negative melt refreezes at most the
  // liquid present) and lets the liquid above CWH * solid leave.
  Release ReleaseWater(double melt, double& solid, double& liquid) const {
    Release out;
    double m = std::min(solid, melt);
    if (m < 0.0) m = std::max(m, -std::max(liquid, 0.0));
    out.melt = m;
    liquid += m;
    solid -= m;
    const double held = p_.cwh * solid;
    if (liquid > held) {
      out.outflow = liquid - held;
      if (m > 0.0) out.meltOutflow = out.outflow;
      liquid = held;
    }
    return out;
  }

  // Snow albedo of a cover of the given age [days].
  double SnowAlbedo(double age, double temperature) const {
    const double k = temperature > 0.0 ? 0.05 : 0.12;
    return p_.albedoMin + (p_.albedoMax - p_.albedoMin) * std::exp(-k * age);
  }

  // Day number of the seasonal factors: the day plus the current month's
  // length times the months before it (not the day of the year).
  static int32_t DayNumber(int64_t day, int64_t month);
  // mean + half range * sin(0.017214206 (d - 80))
  static double SeasonalFactor(double minimum, double maximum, int32_t dayNumber);
  // Saturation vapour pressure over ice [hPa] at T [degC].
  static double SaturationVapourPressureIce(double temperature);

  const SnowParameters& Parameters() const { return p_; }
  double StepsPerDay() const { return stepsPerDay_; }

 private:
  const SnowParameters& p_;
  double stepsPerDay_;
};
