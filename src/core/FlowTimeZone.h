#pragma once
// One flow-time zone of a sub-basin's runoff queue, kept by the soil model
// and the surface routing and saved in the storage file (same layout in both).
struct FlowTimeZone {
  double count = 0.0;          // weight sum of the cells whose water is in the zone
  double sum = 0.0;            // values carried
  double zoneValue = 0.0;      // zone number; 0 without a flow_times grid
  double relativeShare = 0.0;  // share of the sub-basin's cells in the zone
  double relCellSum = 0.0;     // RelCellArea-weighted count, the divisor of sum
};
