#pragma once
// River water of one reach (one sub-basin index), filled by the channel
// routing each step and drawn on by the soil model (re-infiltration) and the
// irrigation model (withdrawals). The array runs over sub-basin indices 0..n;
// index 0 is not used.
#include <cstdint>

struct RiverExchangeRecord {
  static constexpr int32_t kValues = 10;
  double flow_mm[kValues] = {};  // 0: routed water of the step (mm); 1..9: tracer values
  double flowm3s = 0.0;          // discharge (m3/s); irrigation subtracts its withdrawals
  double speed = 0.0;            // flow velocity at the current discharge (m/s)
  double area = 0.0;             // catchment area of the reach (km2)
  double drawn = 0.0;            // re-infiltration drawn in the step (m3/s), reset by the routing
  double secondDraw = 0.0;       // reset by the routing each step
  // What the reach's channel holds beyond the step's inflow, as a rate over a step (m3/s): the most the
  // soil may draw in the next step, since the inflow of that step may be none
  double reserve = 0.0;
  int32_t routingSubbasin = 0;   // routing sub-basin that owns the reach (0: none)
  int32_t reach = 0;             // reach within that routing sub-basin
};
