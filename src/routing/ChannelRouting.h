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

// The delay lines of one channel input: tracers 0..nT, positions
// 1..T + delayLength each (position 0 unused).
struct FlowArray {
  void Resize(int32_t tracerCount, int32_t positions) {
    length = positions;
    values.assign(static_cast<size_t>(tracerCount + 1) * static_cast<size_t>(positions + 1), 0.0);
  }
  double* Tracer(int32_t k) { return values.data() + static_cast<size_t>(k) * static_cast<size_t>(length + 1); }
  const double* Tracer(int32_t k) const {
    return values.data() + static_cast<size_t>(k) * static_cast<size_t>(length + 1);
  }

  int32_t length = 0;
  std::vector<double> values;
};

// Positions of one sub-channel's delay line: T plus the longest delay of
// any table row, so that no inflow reaches the next sub-channel's line.
inline int32_t SubChannelSpan(const WaterLevelDischargeTable& table) {
  return table.timeSplitting + table.MaxDelta();
}

// Routes rows[0][1..T] (water, mm per step) with the concentrations
// rows[k][1..T] through the sub-channels nsub..1; rows[0] ends as the
// channel's outflow, the tracer rows stay as they came in. halfTimes[k]
// (days, k = 1..nT) set the decay of the tracer values held in the delay
// lines; not above 0 clears them.
void RouteChannel(WaterLevelDischargeTable& table, double mainStorageFactor, double floodStorageFactor,
                  FlowArray& flow, double* const* rows, const double* halfTimes, int32_t tracerCount);

// Sub-channel state of a channel carrying the steady inflow depth b.
void SetSteadyChannelState(WaterLevelDischargeTable& table, double inflow);
