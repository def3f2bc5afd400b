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

void SetSteadyChannelState(WaterLevelDischargeTable& table, double inflow, FlowArray& flow) {
  SetSteadyChannelState(table, inflow);
  const int32_t span = SubChannelSpan(table);
  for (int32_t s = 1; s <= table.SubChannelCount(); ++s)
    for (int32_t pos = table.lastPosition[static_cast<size_t>(s)] + 1; pos <= std::min(s * span, flow.length); ++pos)
      for (int32_t k = 0; k < flow.stride; ++k) flow.At(k, pos) = 0.0;
}

void RestoreLinePositions(WaterLevelDischargeTable& table, const FlowArray& flow) {
  const int32_t T = table.timeSplitting;
  const int32_t span = SubChannelSpan(table);
  for (int32_t s = 1; s <= table.SubChannelCount(); ++s) {
    const int32_t segment = (s - 1) * span;
    int32_t last = segment + T;
    for (int32_t pos = segment + T + 1; pos <= segment + span; ++pos)
      if (flow.At(0, pos) != 0.0) last = pos;
    table.lastPosition[static_cast<size_t>(s)] = last;
  }
}

void RouteChannel(WaterLevelDischargeTable& table, double mainFactor, double floodFactor, FlowArray& flow,
                  double* const* rows, const double* decayByDelay, int32_t tracerCount) {
  // what a storage lets out of its last outflow, with the flood share's blend of the two factors
  const auto factorOf = [&](double share) { return share * floodFactor + (1.0 - share) * mainFactor; };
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

    const int32_t behind = std::max(last, segment + T) + 1;  // first position past the water in the line
    if (behind < first) {
      // a longer delay than before: the step's water leaves over the whole
      // stretch from the end of the water ahead of it to where its delay
      // puts it, its sub-intervals in their order. A delay that grows over
      // the step stretches the water it carries, as a slowing river does;
      // left empty, the stretch would run a flowing river dry for a while,
      // and filled from nowhere it would make water.
      const int32_t stretched = first + T - behind;
      for (int32_t pos = behind; pos < first + T; ++pos)
        for (int32_t k = 0; k <= tracerCount; ++k) F[static_cast<size_t>(pos) * W + k] = 0.0;
      // sub-interval e covers (e-1)·stretched..e·stretched and position j
      // (from behind) (j-1)·T..j·T of the same T·stretched parts
      int32_t e = 1, j = 1, at = 0;
      while (at < T * stretched) {
        const int32_t next = std::min(e * stretched, j * T);
        const double part = in[e] * (next - at) / stretched;
        double* cell = F + static_cast<size_t>(behind + j - 1) * W;
        for (int32_t k = 1; k <= tracerCount; ++k)
          cell[k] = WeightedMeanByAbsoluteWeights(cell[k], rows[k][e], cell[0], part);
        cell[0] += part;
        at = next;
        if (at == e * stretched) ++e;
        if (at == j * T) ++j;
      }
    } else {
      // a shorter delay puts the new water onto water still in the line: both
      // leave together (overwriting the older water would lose it)
      for (int32_t e = 1; e <= T; ++e) {
        const int32_t pos = first + e - 1;
        double* cell = F + static_cast<size_t>(pos) * W;
        const double c0 = in[e];
        if (pos <= last) {
          for (int32_t k = 1; k <= tracerCount; ++k)
            cell[k] = WeightedMeanByAbsoluteWeights(cell[k], rows[k][e], cell[0], c0);
          cell[0] += c0;
        } else {
          cell[0] = c0;
          for (int32_t k = 1; k <= tracerCount; ++k) cell[k] = rows[k][e];
        }
      }
    }
    // the line moves on by one step, all tracers in one copy
    double* line = F + static_cast<size_t>(segment + 1) * W;
    std::memmove(line, line + static_cast<size_t>(T) * W, static_cast<size_t>(span) * W * sizeof(double));
    if (tracerCount > 0)
      for (int32_t pos = 0; pos < span; ++pos)
        for (int32_t k = 1; k <= tracerCount; ++k) line[static_cast<size_t>(pos) * W + k] *= decay[k];
    // water that a much shorter delay passed stays in the line behind the new
    last = std::max(last, first + T - 1) - T;
    // what the move brought behind the water is no water: the line holds
    // nothing past its last position, also in the storage file
    for (int32_t pos = last + 1; pos <= segment + span; ++pos)
      for (int32_t k = 0; k <= tracerCount; ++k) F[static_cast<size_t>(pos) * W + k] = 0.0;

    // linear storage of what leaves the line, blended by the flood share
    const double* out = F + static_cast<size_t>(segment) * W;  // positions 1..T: out[e * W]
    double share = 0.0;
    if (table.floods) {
      double largest = out[W];
      for (int32_t e = 2; e <= T; ++e) largest = std::max(largest, out[static_cast<size_t>(e) * W]);
      share = table.floodShare[static_cast<size_t>(table.RowFor(largest))];
    }
    const double before = table.previousFloodShare[static_cast<size_t>(s)];
    // A storage that lets out e of its last outflow o and (1 - e) of what
    // comes in holds e / (1 - e) of o. While the share stays, the blend
    // below keeps that; when it changes with kh != kv, the blend would take
    // the old share's factor for the water held and the new one's for the
    // water coming in, and lose (or make) the difference. The storage keeps
    // what it held and takes the inflow; the new factor then says how much
    // of that leaves: o = (1 - e1) (e0 / (1 - e0) M + x).
    const double e0 = factorOf(before), e1 = factorOf(share);
    const bool blendKeepsWater = share == before || floodFactor == mainFactor || e0 >= 1.0 || e1 >= 1.0;
    const double heldPerOutflow = blendKeepsWater ? 0.0 : e0 / (1.0 - e0);
    for (int32_t e = 1; e <= T; ++e) {
      const double x = out[static_cast<size_t>(e) * W];
      double& memory = table.StorageMemory(s, e);
      const double o = blendKeepsWater
                           ? floodFactor * before * memory + (1.0 - floodFactor) * share * x +
                                 mainFactor * (1.0 - before) * memory + (1.0 - mainFactor) * (1.0 - share) * x
                           : (1.0 - e1) * (heldPerOutflow * memory + x);
      in[e] = o;
      memory = o;
    }
    table.previousFloodShare[static_cast<size_t>(s)] = share;
  }
}
