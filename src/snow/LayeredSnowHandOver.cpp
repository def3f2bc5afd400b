/*
 * Moves solid snow into or out of one cell's layer stack while keeping thickness, density,
 * temperature and the upper index in step. Change walks upwards from the uppermost filled layer
 * when adding and downwards when removing, then rebuilds the total in entry 0 and stores the layer
 * where it stopped as the new upper index. Check only reads the stack and reports the first break
 * in it.
 */
#include "snow/LayeredSnowHandOver.h"

#include <algorithm>

namespace {
// The upper index as stored (a double), cut to an integer that cannot overflow.
int32_t UpperIndex(double u, int32_t layers) {
  // The negated test also sends NaN to layers + 1, the index of an empty pack.
  if (!(u < layers + 1.0)) return layers + 1;
  return static_cast<int32_t>(u);
}
}  // namespace

double LayeredSnowHandOver::Change(const Cell& cell, double weight, double amount, double t) const {
  const int32_t n = layers_;
  double* solid = cell.solid;
  double* liquid = cell.liquid;
  double* thickness = cell.thickness;
  double* density = cell.density;
  double* temperature = heat_ ? cell.temperature : nullptr;
  const int32_t u = UpperIndex(*cell.upper, n);
  // an index below 1 would drop the snow or treat the pack total as a layer
  int32_t k;
  double missing = 0.0;
  if (amount >= 0.0) {
    double b = weight * amount;
    k = std::max(1, std::min(u, n));
    while (b > 0.0 && k > 0) {
      const double rho = freshDensity_[k] / 1000.0;
      double f = b;
      if (k > 1) {
        // An empty layer offers its full thickness, as the -9999 marker would otherwise count as
        // huge room. At 0.1 m and 100 kg/m3 the room is 10 mm, so 25 mm on three such empty layers
        // puts 10, 10 and 5 mm into layers 3, 2 and 1.
        const double room = thickness[k] <= kEmpty ? maxThickness_[k] * rho * 1000.0
                                                   : (maxThickness_[k] - thickness[k]) * rho * 1000.0;
        if (room <= 0.0) {
          --k;
          continue;
        }
        f = std::min(b, room);
      }
      // The mean is weighted by mass and must precede the change of solid[k]; in an empty layer
      // the zero mass cancels the -9999.
      if (temperature)
        temperature[k] = (std::min(t + freshOffset_, 0.0) * f + temperature[k] * solid[k]) / (solid[k] + f);
      solid[k] += f;
      thickness[k] = f / 1000.0 / rho + (thickness[k] > kEmpty ? thickness[k] : 0.0);
      density[k] = thickness[k] != 0.0 ? (liquid[k] + solid[k]) / (thickness[k] * 1000.0) : 0.0;
      b -= f;
      if (b > 0.0 && k > 1) --k;
    }
  } else {
    double b = weight * -amount;
    k = std::max(1, u);
    while (b > 0.0 && k <= n) {
      if (b < solid[k]) {
        solid[k] -= b;
        if (density[k] > 0.0) thickness[k] = (solid[k] + liquid[k]) / density[k] / 1000.0;
        b = 0.0;
      } else {
        // The whole layer goes and its water joins the released water, without counting towards
        // the removal. Taking 10 mm from layers of 3 and 5 mm leaves 2 mm missing and the index at
        // n + 1.
        b -= solid[k];
        solid[k] = 0.0;
        liquid[0] += liquid[k];
        liquid[k] = 0.0;
        thickness[k] = density[k] = kEmpty;
        if (temperature) temperature[k] = kEmpty;
        ++k;
      }
    }
    missing = b;
  }
  double sum = 0.0;
  for (int32_t j = 1; j <= n; ++j) sum += solid[j];
  solid[0] = sum;
  *cell.upper = k;
  return missing;
}

LayeredSnowHandOver::Gap LayeredSnowHandOver::Check(const Cell& cell) const {
  Gap gap;
  if (layers_ <= 1) return gap;
  for (int32_t j = 1; j < layers_; ++j) {
    if (gap.solid == 0 && cell.solid[j] > 0.0 && cell.solid[j + 1] <= 0.0) gap.solid = j;
    if (gap.liquid == 0 && cell.liquid[j] > 0.0 && cell.solid[j] <= 0.0) gap.liquid = j;
  }
  return gap;
}
