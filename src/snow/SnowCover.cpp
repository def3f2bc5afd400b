/*
 * Computes melt, refreezing and the seasonal factor from the temperature and the snow parameters.
 * Melt and Refreeze work with daily rates and divide by the steps per day, so their results hold
 * for one step. Melt only returns an amount, while Refreeze changes the two storages itself and
 * keeps their sum.
 */
#include "snow/SnowCover.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int32_t kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double kAngularFrequency = 0.017214206;  // per day
constexpr double kPhaseDays = 80.0;
}  // namespace

double SnowCover::Melt(double t, const MeltForcing& f) const {
  const double n = stepsPerDay_;
  switch (SnowParameters::MeltOf(p_.method)) {
    case SnowParameters::Melt::kTemperatureIndex:
      return (t - p_.t0) * p_.c0 / n;
    case SnowParameters::Melt::kTemperatureWind:
      return (t - p_.t0) * (p_.c1 + p_.c2 * f.wind) / n;
    case SnowParameters::Melt::kCombination:
    case SnowParameters::Melt::kCombinationMeasuredVapour: {
      // The limit is daily too: 0.1 mm for hourly steps. Drier steps melt by the radiation term
      // below.
      if (f.water > 2.4 / n) {
        double e = SaturationVapourPressureIce(t);
        if (p_.method == 4) {
          // an undefined vapour pressure would melt thousands of mm backwards
          if (f.vapourPressure == kNodata) return 0.0;
          e = f.vapourPressure;
        }
        // The last term is not divided by n because f.water is already the input of one step.
        return ((p_.c1 + p_.c2 * f.wind) * (t + (e - 6.11) / 0.662) + 0.6 * t) / n + 0.006 * f.water * t;
      }
      return (t - p_.t0) * f.rmf * f.radiationFactor / n;
    }
    default:
      return 0.0;
  }
}

double SnowCover::Refreeze(double t, double rmf, double weight, double& solid, double& liquid) const {
  // Below T0 the difference is negative, hence the absolute value.
  const double r = std::fabs((t - p_.t0) * p_.crfr * rmf / stepsPerDay_) * weight;
  const double moved = liquid >= r ? r : liquid;
  liquid -= moved;
  solid += moved;
  return moved;
}

int32_t SnowCover::DayNumber(int64_t day, int64_t month) {
  if (month < 1 || month > 12) return static_cast<int32_t>(day);
  // 10 April gives 10 + 30 * 3 = 100, and 31 December gives 372.
  return static_cast<int32_t>(day + kMonthLengths[month] * (month - 1));
}

double SnowCover::SeasonalFactor(double minimum, double maximum, int32_t dayNumber) {
  const double mean = (minimum + maximum) / 2.0;
  const double amplitude = (maximum - minimum) / 2.0;
  // Day 80 gives the mean; the maximum follows about 91 days later, near day 171.
  return mean + amplitude * std::sin(kAngularFrequency * (dayNumber - kPhaseDays));
}

double SnowCover::SaturationVapourPressureIce(double t) { return 6.1078 * std::exp(21.874 * t / (265.5 + t)); }
