// The surface routing's water: what the soil hands it, the water it leaves
// on the surface and the runoff on its way to the rivers.
#include "surface/surfaceroutingclass.h"

bool surfaceroutingclass::AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
  if (flowControl_ <= 0) return false;
  // the flow-time zones behind the first (it left in this step) and the linear storages
  double queued = 0.0, stored = 0.0;
  const double dt = timeInterval_;
  for (int32_t b = 1; b <= subbasinCount_; ++b) {
    if (zoneQueues_.Empty()) break;
    for (const FlowTimeZone* queue : {zoneQueues_.DirectFlow(0, b), zoneQueues_.Interflow(0, b)})
      for (int32_t k = 2; k <= zoneQueues_.ZoneCount(b); ++k) queued += queue[k].sum;
    const auto held = [&](const double* k, double outflow) {
      const double m = k ? FlowTimeQueues::Retention(dt, k[b]) : 0.0;
      return m < 1.0 ? m / (1.0 - m) * outflow : 0.0;
    };
    stored += zones_->records[static_cast<size_t>(b)].areaShare * (held(kelsqd_, QDd_[0][b]) + held(kelsqi_, QIi_[0][b]));
  }
  account.storage = scale.FromCells(queued) + stored;
  if (!start) {
    account.Add(WaterAccount::kReceived, scale.FromCells(waterReceived_) + baseflowReceived_);
    account.Add(WaterAccount::kGiven, scale.FromCells(waterLeft_) + waterToRivers_);
  }
  waterReceived_ = waterLeft_ = waterToRivers_ = baseflowReceived_ = 0.0;
  return true;
}
