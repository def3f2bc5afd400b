#pragma once
// The routing network as irrigation sees it; indices are sub-basin indices
// of the routing's zone table (1..n), 0 means none.
#include <cstdint>
#include <vector>

struct RoutingTargetTable {
  // 2n+1 entries from 1: tributaries as the routing computes them (upstream first), ended by 0
  std::vector<int32_t> order;
  std::vector<int32_t> target;       // n+1: the sub-basin each one flows into, 0 at an outlet
  std::vector<int32_t> description;  // n+1: 1-based routing description whose TG code it is, 0 if none
};
