#include "routing/ChannelRouting.h"

#include <algorithm>
#include <cmath>

#include "routing/RoutingUnits.h"

namespace {

constexpr int32_t kMaxTracers = 9;

double MaxOver(const double* row, int32_t T) {
  double largest = row[1];
  for (int32_t j = 2; j <= T; ++j) largest = std::max(largest, row[j]);
  return largest;
}

}  // namespace

void SetSteadyChannelState(WaterLevelDischargeTable& table, double inflow) {
  const int32_t T = table.timeSplitting;
  const int32_t span = SubChannelSpan(table);
  const int32_t delta = table.delta[static_cast<size_t>(table.RowFor(inflow))];
  for (int32_t s = 1; s <= table.SubChannelCount(); ++s) {
    for (int32_t j = 1; j <= T; ++j) table.StorageMemory(s, j) = inflow;
    table.previousFloodShare[static_cast<size_t>(s)] = 0.0;
    // where a steady inflow would have reached
    table.lastPosition[static_cast<size_t>(s)] = T + (s - 1) * span + delta;
  }
}

void RouteChannel(WaterLevelDischargeTable& table, double mainFactor, double floodFactor, FlowArray& flow,
                  double* const* rows, const double* halfTimes, int32_t tracerCount) {
  const int32_t T = table.timeSplitting;
  const int32_t span = SubChannelSpan(table);
  const double stepMinutes = table.stepMinutes;
  double* F[kMaxTracers + 1];
  double decay[kMaxTracers + 1];
  for (int32_t k = 0; k <= tracerCount; ++k) F[k] = flow.Tracer(k);
  double* in = rows[0];

  for (int32_t s = table.SubChannelCount(); s >= 1; --s) {
    const int32_t segment = (s - 1) * span;
    const int32_t d = table.delta[static_cast<size_t>(table.RowFor(MaxOver(in, T)))];
    for (int32_t k = 1; k <= tracerCount; ++k) {
      const double h = halfTimes[k];
      decay[k] = h > 0.0 ? std::exp(-((d * stepMinutes / T) / 60.0 / 24.0) / (h * 1.442695041111)) : 0.0;
    }
    const int32_t first = segment + 1 + T + d;
    int32_t& last = table.lastPosition[static_cast<size_t>(s)];

    // a longer delay than before leaves a gap behind the water in the line
    if (last + 1 < first) {
      const bool fromLine = F[0][last] < in[1];
      const double g = fromLine ? F[0][last] : in[1];
      for (int32_t pos = last + 1; pos < first; ++pos) {
        F[0][pos] = g;
        for (int32_t k = 1; k <= tracerCount; ++k) F[k][pos] = fromLine ? F[k][last] : rows[k][1];
      }
      table.TranslationBalance(0, s) -= g * (first - last - 1);
    }
    // a shorter delay puts the new water onto water still in the line
    for (int32_t e = 1; e <= T; ++e) {
      const int32_t pos = first + e - 1;
      const double c0 = in[e];
      if (pos <= last) {
        double& balance = table.TranslationBalance(0, s);
        if (c0 >= F[0][pos]) {
          for (int32_t k = 1; k <= tracerCount; ++k)
            table.TranslationBalance(k, s) = WeightedMean(table.TranslationBalance(k, s), F[k][pos], balance, F[0][pos]);
          balance += F[0][pos];
        } else {
          for (int32_t k = 1; k <= tracerCount; ++k)
            table.TranslationBalance(k, s) = WeightedMean(table.TranslationBalance(k, s), rows[k][e], balance, c0);
          balance += c0;
        }
      }
      F[0][pos] = c0;
      for (int32_t k = 1; k <= tracerCount; ++k) F[k][pos] = rows[k][e];
    }
    // the line moves on by one step
    for (int32_t k = 0; k <= tracerCount; ++k) {
      double* line = F[k] + segment + 1;
      std::copy(line + T, line + T + span, line);
      if (k >= 1)
        for (int32_t pos = 0; pos < span; ++pos) line[pos] *= decay[k];
    }
    last = first - 1;

    // linear storage of what leaves the line, blended by the flood share
    const double* out = F[0] + segment;
    double largest = out[1];
    for (int32_t e = 2; e <= T; ++e) largest = std::max(largest, out[e]);
    const double share = table.floodShare[static_cast<size_t>(table.RowFor(largest))];
    const double before = table.previousFloodShare[static_cast<size_t>(s)];
    for (int32_t e = 1; e <= T; ++e) {
      const double x = out[e];
      double& memory = table.StorageMemory(s, e);
      const double o = floodFactor * before * memory + (1.0 - floodFactor) * share * x +
                       mainFactor * (1.0 - before) * memory + (1.0 - mainFactor) * (1.0 - share) * x;
      in[e] = o;
      memory = o;
    }
    table.previousFloodShare[static_cast<size_t>(s)] = share;
  }
}
