/*
 * Decides how much water irrigation asks for and how much of it surface water can deliver. Amount
 * works on one cell and keeps no state: the caller hands back the previous amount, which carries
 * an irrigation over several steps. SurfaceWater balances whole sub-basins, taking from reservoirs
 * first and then from the river in the order given by UpstreamFirst. It changes its inputs as it
 * goes: the river amounts end as supply ratios, and the river records lose discharge and reserve.
 */
#include "evapotranspiration/IrrigationRules.h"

#include <algorithm>

#include "setup/IrrigationTable.h"

double IrrigationRules::Amount(const IrrigationTableEntry& type, double previous, const Soil& s, int64_t month,
                               int64_t day, double T) {
  // The water missing up to the target, as the step's part of a day. With upper 0.8, moisture 0.6
  // and a root depth of 0.5 m, 100 mm are missing; a step of 60 minutes gets 100 * 60 / 1440 =
  // 4.17 mm.
  const double refill = (s.upper - s.moisture) * s.rootDepth * 1000.0 * T / 1440.0;
  // sub-daily steps go on until the target is reached; daily ones only while the trigger holds
  const auto keepOrStop = [&] { return T < 1440.0 && s.moisture < s.upper ? previous : 0.0; };
  switch (type.method) {
    case 4:
      // The amount is computed once, when irrigation starts, and then kept. Recomputing it each
      // step would shrink it as the soil gets wetter.
      if (type.minEtrEtp > s.ratio) return previous == 0.0 ? refill : previous;
      return keepOrStop();
    case 3:
      if (s.moisture < s.lower) return previous == 0.0 ? refill : previous;
      return keepOrStop();
    case 1:
    case 2:
      // Schedule rows count from 1 and the first row matching the date wins. Its amount is for a
      // whole day: 24 mm become 1 mm in a step of 60 minutes.
      for (int32_t k = 1; k <= type.scheduleCount; ++k)
        if (type.scheduleMonths[static_cast<size_t>(k)] == month && type.scheduleDays[static_cast<size_t>(k)] == day)
          return type.scheduleAmounts[static_cast<size_t>(k)] * T / 1440.0;
      return 0.0;
    default:
      return previous;
  }
}

// Sorts by the number of reaches down to the outlet. Targets 0, 1, 2 for sub-basins 1, 2, 3 give
// depths 0, 1, 2 and the order 3, 2, 1. The stable sort keeps equal depths in index order.
std::vector<int32_t> IrrigationRules::UpstreamFirst(const std::vector<int32_t>& target) {
  const int32_t n = static_cast<int32_t>(target.size()) - 1;
  std::vector<int32_t> depth(static_cast<size_t>(std::max(n, 0)) + 1, 0), order;
  for (int32_t k = 1; k <= n; ++k) {
    int32_t d = 0;
    // The test d <= n ends the walk in a cycle, which would otherwise never leave the loop.
    for (int32_t i = target[static_cast<size_t>(k)]; i >= 1 && i <= n && d <= n; i = target[static_cast<size_t>(i)]) ++d;
    depth[static_cast<size_t>(k)] = d;
    order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return depth[static_cast<size_t>(a)] > depth[static_cast<size_t>(b)]; });
  return order;
}

IrrigationRules::Supply IrrigationRules::SurfaceWater(Basins& b, RiverExchangeRecord* records, double T) {
  const int32_t n = static_cast<int32_t>(b.demand.size()) - 1;
  Supply out;
  out.fromReservoir.assign(static_cast<size_t>(n) + 1, 0.0);
  out.fromRiver.assign(static_cast<size_t>(n) + 1, 0.0);
  out.share.assign(static_cast<size_t>(n) + 1, 1.0);
  const auto at = [](auto& v, int32_t i) -> auto& { return v[static_cast<size_t>(i)]; };
  for (int32_t k = 1; k <= n; ++k) {
    const double R = at(b.reservoir, k);
    at(out.fromReservoir, k) = R > 0.0 ? std::min(at(b.demand, k), R) : 0.0;
  }
  // With a step of 60 minutes this is 3.6: 3.6 mm over 1 km2 in an hour is 1 m3/s.
  const double toFlow = 0.06 * T;  // mm over a km2 per m3/s, divided by 1000
  // The amount mm refers to the area of sub-basin from, even when reach i further down is lowered.
  // Both forms of the discharge are kept in step and stop at 0 together.
  const auto lowerDischarge = [&](int32_t i, double mm, int32_t from) {
    if (records == nullptr || records[i].routingSubbasin == 0) return;
    RiverExchangeRecord& r = records[i];
    r.flowm3s -= b.totalArea * at(b.areaShare, from) * mm / toFlow;
    r.flow_mm[0] = r.area > 0.0 ? toFlow * r.flowm3s / r.area : 0.0;
    if (r.flow_mm[0] < 0.0) r.flow_mm[0] = r.flowm3s = 0.0;
  };
  // the reaches whose channels lie in sub-basin t's own routing sub-basin: first[t] .. first[t + 1] - 1 of inner
  std::vector<int32_t> first, inner;
  if (records != nullptr && !b.ownRouting.empty()) {
    first.assign(static_cast<size_t>(n) + 2, 0);
    for (int32_t i = 1; i <= n; ++i)
      if (const int32_t t = at(b.target, i); t >= 1 && t <= n) ++at(first, t + 1);
    // The running sum turns the counts into start positions. If sub-basins 1 and 2 of 3 drain to
    // 3, first[3] is 0, first[4] is 2 and inner holds 1, 2.
    for (int32_t t = 1; t <= n + 1; ++t) at(first, t) += at(first, t - 1);
    inner.assign(static_cast<size_t>(at(first, n + 1)), 0);
    std::vector<int32_t> next(first);
    for (int32_t i = 1; i <= n; ++i)
      if (const int32_t t = at(b.target, i); t >= 1 && t <= n) at(inner, at(next, t)++) = i;
  }
  // the soil may draw from a reach what its channel holds less what irrigation claims of it
  const auto claimChannels = [&](int32_t t, double mm) {
    if (first.empty()) return;
    double rate = b.totalArea * at(b.areaShare, t) * mm / toFlow;
    if (!(rate > 0.0)) return;
    if (at(b.ownRouting, t) == 0) {
      if (records[t].routingSubbasin != 0) records[t].reserve = std::max(0.0, records[t].reserve - rate);
      return;
    }
    double held = 0.0;
    for (int32_t p = at(first, t); p < at(first, t + 1); ++p)
      if (const RiverExchangeRecord& r = records[at(inner, p)]; r.routingSubbasin != 0) held += r.reserve;
    if (!(held > 0.0)) return;
    // All inner reaches give up the same fraction: a claim of 1 on a held total of 4 leaves each
    // with 0.75 of its reserve.
    const double keep = std::max(0.0, held - rate) / held;
    for (int32_t p = at(first, t); p < at(first, t + 1); ++p)
      if (RiverExchangeRecord& r = records[at(inner, p)]; r.routingSubbasin != 0) r.reserve *= keep;
  };
  // The order matters because each withdrawal lowers b.river further down, and a sub-basin must
  // see that before it takes its own share.
  for (int32_t t : UpstreamFirst(b.target)) {
    const double open = at(b.demand, t) - at(out.fromReservoir, t);
    if (!(open > 0.0)) continue;
    const double taken = std::max(0.0, std::min(at(b.river, t), open));
    at(out.fromRiver, t) = taken;
    lowerDischarge(t, taken, t);
    claimChannels(t, taken);
    // what was taken here is missing in every reach below
    for (int32_t i = at(b.target, t), hops = 0; i >= 1 && i <= n && hops < n; i = at(b.target, i), ++hops) {
      const double share = at(b.areaShare, i);
      // The amount is rescaled from one area to the other: 5 mm from a share of 0.1 are 2 mm over
      // a share of 0.25. The hops limit ends the walk in a cycle.
      if (share > 0.0) at(b.river, i) = std::max(0.0, at(b.river, i) - at(b.areaShare, t) * taken / share);
      lowerDischarge(i, taken, t);
    }
  }
  for (int32_t k = 1; k <= n; ++k) {
    const double D = at(b.demand, k), B = at(out.fromReservoir, k), G = at(out.fromRiver, k);
    const double open = D - B;
    // b.river has been lowered by upstream withdrawals but not by the sub-basin's own. With demand
    // 10, reservoir 4 and river 3, the ratio is 3 / 6 = 0.5 and the share (4 + 3) / 10 = 0.7. An
    // open demand of 1e-8 or less counts as met, which also avoids dividing by zero.
    const double ratio = D > 0.0 && open > 1e-8 ? std::min(1.0, at(b.river, k) / open) : 1.0;
    at(b.river, k) = ratio;
    at(out.share, k) = D > 0.0 ? std::min(1.0, (B + G) / D) : 1.0;
    if (ratio < 1.0 || at(out.share, k) < 1.0) out.shortage = true;
  }
  return out;
}
