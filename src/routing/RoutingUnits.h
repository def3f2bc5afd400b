#pragma once
// Unit conversions and the mixing rule of the channel routing. Water in the
// routing tables is a depth per time step over the area it belongs to;
// tracer values are concentrations mixed by water amounts.
#include <cmath>

// m3/s over areaKm2 for stepMinutes minutes, as mm per step.
inline double RateToDepth(double rate, double areaKm2, double stepMinutes) {
  return rate * 0.06 * stepMinutes / areaKm2;
}

// mm per step of stepMinutes minutes over areaKm2, as m3/s.
inline double DepthToRate(double depth, double areaKm2, double stepMinutes) {
  return depth * areaKm2 * 16.6666667 / stepMinutes;
}

// The routing's weighted mean (WeightedMean): concentrations a and b mixed
// by the amounts wa and wb taken by their size, so a withdrawal still
// weighs; 0 when neither has an amount. The sub-models' base weighs with
// the signs (teilmodellklasse::WeightedMeanBySignedWeights).
inline double WeightedMeanByAbsoluteWeights(double a, double b, double wa, double wb) {
  const double weight = std::fabs(wa) + std::fabs(wb);
  return weight == 0.0 ? 0.0 : (a * std::fabs(wa) + b * std::fabs(wb)) / weight;
}

// Values of dated input tables at or below this mark are missing.
inline constexpr double kMissingValueMark = -9998.0;
