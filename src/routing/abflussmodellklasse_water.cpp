// The channel routing's water: channels and reservoirs hold it, the land's
// runoff and the inflows bring it, the outlets, abstractions, irrigation and
// the soil's re-infiltration take it, and so do inflows of a discharge below 0.
#include <algorithm>
#include <cmath>

#include "routing/abflussmodellklasse.h"

bool abflussmodellklasse::AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
  if (flowControl_ <= 0) return false;
  double held = 0.0, inflow = 0.0, outlet = 0.0, abstracted = 0.0, irrigated = 0.0, drawn = 0.0, lakes = 0.0;
  double withdrawn = 0.0;
  for (int32_t d = 1; d <= RoutingCount(); ++d) {
    const routingclass& routing = Routing(d);
    held += routing.WaterHeld();
    if (start) continue;
    const routingclass::StepWater& w = routing.WaterOfStep();
    inflow += w.inflow;
    abstracted += w.abstracted;
    irrigated += w.irrigated;
    drawn += w.drawn;
    lakes += w.fromLakeCells;
    withdrawn += w.withdrawn;
    const int32_t own = routing.OwnIndex();
    if (own >= 1 && static_cast<size_t>(own) < targets_.target.size() && targets_.target[static_cast<size_t>(own)] == 0)
      outlet += routing.RoutedWater();
  }
  held += WaterBetweenSteps();
  account.storage = scale.FromCubicMetres(held);
  if (start) return true;
  // a lake's water stands in the ponds of its cells, which the soil model fills and empties
  account.Add(WaterAccount::kReceived, runoffReceived_ + scale.FromCubicMetres(std::max(lakes, 0.0)));
  account.Add(WaterAccount::kGiven, scale.FromCubicMetres(std::max(-lakes, 0.0)));
  account.Add(WaterAccount::kInflow, scale.FromCubicMetres(inflow));
  account.Add(WaterAccount::kOutflow, scale.FromCubicMetres(outlet));
  account.Add(WaterAccount::kAbstraction, scale.FromCubicMetres(abstracted));
  account.Add(WaterAccount::kGiven, scale.FromCubicMetres(irrigated + drawn));
  // inflows of a discharge below 0: what they took out of the rivers
  account.Add(WaterAccount::kSink, scale.FromCubicMetres(withdrawn));
  return true;
}

double abflussmodellklasse::WaterBetweenSteps() const {
  // an abstraction computed after the routing sub-basin of its inflow leaves
  // its rate [m3/s] in the table, which that inflow takes in the next step
  double water = 0.0;
  if (tables_.Empty()) return water;
  for (const int32_t z : laggedInflows_) water += tables_.Q(0)[context_.subbasinCount + z] * 60.0 * context_.stepMinutes;
  return water;
}
