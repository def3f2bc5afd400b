#include "routing/ChannelRouting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "routing/RoutingUnits.h"

namespace {

double MaxOver(const double* row, int32_t T) {
  double largest = row[1];
  for (int32_t j = 2; j <= T; ++j) largest = std::max(largest, row[j]);
  return largest;
}

}  // namespace

std::vector<double> DelayDecayFactors(const WaterLevelDischargeTable& table, const double* halfTimes,
                                      int32_t tracerCount) {
  const int32_t width = tracerCount + 1;
  std::vector<double> decay(static_cast<size_t>(table.MaxDelta() + 1) * static_cast<size_t>(width), 0.0);
  const double subinterval = table.stepMinutes / table.timeSplitting;
  for (int32_t d = 0; d <= table.MaxDelta(); ++d)
    for (int32_t k = 1; k <= tracerCount; ++k) {
      const double h = halfTimes[k];
      decay[static_cast<size_t>(d * width + k)] =
          h > 0.0 ? std::exp(-((d * subinterval) / 60.0 / 24.0) / (h * 1.442695041111)) : 0.0;
    }
  return decay;
}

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

void PlaceRestoredDelayLines(WaterLevelDischargeTable& table, const FlowArray& flow) {
  const int32_t T = table.timeSplitting;
  const int32_t span = SubChannelSpan(table);
  const int32_t n = table.SubChannelCount();
  const auto delayFor = [&](double largest) {
    return table.constantDelta >= 0 ? table.constantDelta : table.delta[static_cast<size_t>(table.RowFor(largest))];
  };
  for (int32_t s = 1; s <= n; ++s) {
    const int32_t segment = (s - 1) * span;
    int32_t d = -1;
    if (s < n) {
      double largest = table.StorageMemory(s + 1, 1);
      for (int32_t j = 2; j <= T; ++j) largest = std::max(largest, table.StorageMemory(s + 1, j));
      d = delayFor(largest);
    } else {
      for (int32_t c = 0; c <= table.MaxDelta(); ++c) {
        if (segment + c + T > flow.length) break;
        double largest = flow.At(0, segment + 1 + c);
        for (int32_t j = 2; j <= T; ++j) largest = std::max(largest, flow.At(0, segment + c + j));
        if (delayFor(largest) != c) continue;
        if (d >= 0) {  // two delays fit: leave the steady position
          d = -1;
          break;
        }
        d = c;
      }
    }
    if (d >= 0) table.lastPosition[static_cast<size_t>(s)] = segment + T + d;
  }
}

void RouteChannel(WaterLevelDischargeTable& table, double mainFactor, double floodFactor, FlowArray& flow,
                  double* const* rows, const double* decayByDelay, int32_t tracerCount) {
  const int32_t T = table.timeSplitting;
  const int32_t span = SubChannelSpan(table);
  const size_t W = static_cast<size_t>(flow.stride);
  double* const F = flow.values.data();
  double* in = rows[0];

  for (int32_t s = table.SubChannelCount(); s >= 1; --s) {
    const int32_t segment = (s - 1) * span;
    const int32_t d = table.constantDelta >= 0 ? table.constantDelta
                                               : table.delta[static_cast<size_t>(table.RowFor(MaxOver(in, T)))];
    const double* decay = decayByDelay + static_cast<size_t>(d) * W;
    const int32_t first = segment + 1 + T + d;
    int32_t& last = table.lastPosition[static_cast<size_t>(s)];

    // a longer delay than before leaves a gap behind the water in the line
    if (last + 1 < first) {
      const double* behind = F + static_cast<size_t>(last) * W;
      const bool fromLine = behind[0] < in[1];
      const double g = fromLine ? behind[0] : in[1];
      for (int32_t pos = last + 1; pos < first; ++pos) {
        double* cell = F + static_cast<size_t>(pos) * W;
        cell[0] = g;
        for (int32_t k = 1; k <= tracerCount; ++k) cell[k] = fromLine ? behind[k] : rows[k][1];
      }
      table.TranslationBalance(0, s) -= g * (first - last - 1);
    }
    // a shorter delay puts the new water onto water still in the line
    for (int32_t e = 1; e <= T; ++e) {
      const int32_t pos = first + e - 1;
      double* cell = F + static_cast<size_t>(pos) * W;
      const double c0 = in[e];
      if (pos <= last) {
        double& balance = table.TranslationBalance(0, s);
        if (c0 >= cell[0]) {
          for (int32_t k = 1; k <= tracerCount; ++k)
            table.TranslationBalance(k, s) = WeightedMean(table.TranslationBalance(k, s), cell[k], balance, cell[0]);
          balance += cell[0];
        } else {
          for (int32_t k = 1; k <= tracerCount; ++k)
            table.TranslationBalance(k, s) = WeightedMean(table.TranslationBalance(k, s), rows[k][e], balance, c0);
          balance += c0;
        }
      }
      cell[0] = c0;
      for (int32_t k = 1; k <= tracerCount; ++k) cell[k] = rows[k][e];
    }
    // the line moves on by one step, all tracers in one copy
    double* line = F + static_cast<size_t>(segment + 1) * W;
    std::memmove(line, line + static_cast<size_t>(T) * W, static_cast<size_t>(span) * W * sizeof(double));
    if (tracerCount > 0)
      for (int32_t pos = 0; pos < span; ++pos)
        for (int32_t k = 1; k <= tracerCount; ++k) line[static_cast<size_t>(pos) * W + k] *= decay[k];
    last = first - 1;

    // linear storage of what leaves the line, blended by the flood share
    const double* out = F + static_cast<size_t>(segment) * W;  // positions 1..T: out[e * W]
    double share = 0.0;
    if (table.floods) {
      double largest = out[W];
      for (int32_t e = 2; e <= T; ++e) largest = std::max(largest, out[static_cast<size_t>(e) * W]);
      share = table.floodShare[static_cast<size_t>(table.RowFor(largest))];
    }
    const double before = table.previousFloodShare[static_cast<size_t>(s)];
    for (int32_t e = 1; e <= T; ++e) {
      const double x = out[static_cast<size_t>(e) * W];
      double& memory = table.StorageMemory(s, e);
      const double o = floodFactor * before * memory + (1.0 - floodFactor) * share * x +
                       mainFactor * (1.0 - before) * memory + (1.0 - mainFactor) * (1.0 - share) * x;
      in[e] = o;
      memory = o;
    }
    table.previousFloodShare[static_cast<size_t>(s)] = share;
  }
}
