#pragma once
// The routing of one channel through its sub-channels for one time step:
// each sub-channel delays its inflow by the translation delay of its table
// row (a delay line), then passes it through a linear storage that blends
// the main-channel and flood-plain storage factors by the flood-plain share.
//
// Thread contract: Route changes only the table's sub-channel state, the
// flow array and the rows it is given; no allocation, no files.
#include <cstdint>
#include <vector>

#include "routing/WaterLevelDischargeTable.h"

// The delay lines of one channel input: positions 1..T + delayLength
// (position 0 unused), each holding the water and the tracer values 1..nT
// side by side, so that a line moves on by one copy for all tracers.
struct FlowArray {
  void Resize(int32_t tracerCount, int32_t positions) {
    length = positions;
    stride = tracerCount + 1;
    values.assign(static_cast<size_t>(stride) * static_cast<size_t>(positions + 1), 0.0);
  }
  double& At(int32_t k, int32_t position) { return values[static_cast<size_t>(position) * stride + k]; }
  double At(int32_t k, int32_t position) const { return values[static_cast<size_t>(position) * stride + k]; }

  int32_t length = 0;
  int32_t stride = 1;
  std::vector<double> values;
};

// Positions of one sub-channel's delay line: T plus the longest delay of
// any table row, so that no inflow reaches the next sub-channel's line.
inline int32_t SubChannelSpan(const WaterLevelDischargeTable& table) {
  return table.timeSplitting + table.MaxDelta();
}

// Remaining share of tracer k = 1..nT after a delay of d sub-intervals, for
// d = 0..the table's longest delay: element d * (nT + 1) + k. halfTimes[k]
// in days; a tracer without a positive half-life keeps nothing in a line.
std::vector<double> DelayDecayFactors(const WaterLevelDischargeTable& table, const double* halfTimes,
                                      int32_t tracerCount);

// The last position of each sub-channel's line that holds water, from the
// line itself (a line read from a storage file; past it the line is empty).
void RestoreLinePositions(WaterLevelDischargeTable& table, const FlowArray& flow);

// Routes rows[0][1..T] (water, mm per step) with the concentrations
// rows[k][1..T] through the sub-channels nsub..1; rows[0] ends as the
// channel's outflow, the tracer rows stay as they came in. decay from
// DelayDecayFactors acts on the tracer values held in the delay lines.
// A delay shorter than the last one puts the step's water onto the water
// still in the line; a longer one stretches it back to the end of that
// water. Either way every drop leaves, and no sub-interval behind water
// in the line is left empty. A storage that lets out e of its last outflow
// holds e / (1 - e) of it, e blended from the two factors by the flood
// share; when the share changes, the storage keeps that water and lets out
// by the new share's factor, so no water is made or lost whatever the two
// factors are.
void RouteChannel(WaterLevelDischargeTable& table, double mainStorageFactor, double floodStorageFactor,
                  FlowArray& flow, double* const* rows, const double* decay, int32_t tracerCount);

// Sub-channel state of a channel carrying the steady inflow depth b.
void SetSteadyChannelState(WaterLevelDischargeTable& table, double inflow);
// ... with its delay lines, filled with b, holding it only as far as b's delay reaches: water past it would
// leave by no sub-interval (the first step drops it), though a start counts it.
void SetSteadyChannelState(WaterLevelDischargeTable& table, double inflow, FlowArray& flow);
