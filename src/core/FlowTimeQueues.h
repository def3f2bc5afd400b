#pragma once
// The flow-time zones of every sub-basin, kept by the soil model and the
// surface routing: per tracer (0 = water) and sub-basin one queue of direct
// flow (queue 0) and one of interflow (queue 1), each holding the zones
// 0..ZoneCount(b) of the sub-basin (zone 0 exists but is never used). Water
// put into zone z leaves the sub-basin z - 1 moves later, from zone 1,
// through a linear storage.
//
// Thread contract: used on the main thread only.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/FlowTimeZone.h"
#include "core/TracerSubbasinTable.h"

class FlowTimeQueues {
 public:
  // zones[b] for sub-basins 1..n (element 0 unused); every zone zeroed
  void Build(int32_t tracers, const std::vector<int32_t>& zones) {
    tracers_ = tracers;
    zones_ = zones;
    offset_.assign(zones.size(), 0);
    size_t total = 0;
    for (size_t b = 1; b < zones.size(); ++b) {
      offset_[b] = total;
      total += static_cast<size_t>(zones[b]) + 1;
    }
    perTracer_ = total;
    qd_.assign(static_cast<size_t>(tracers + 1) * total, FlowTimeZone{});
    qi_.assign(qd_.size(), FlowTimeZone{});
  }

  // A value the queues hold that is not finite, the first in tracer,
  // sub-basin, queue and zone order: false when there is none (one pass over
  // the values when every one is finite).
  struct NonFinite {
    int32_t tracer = 0, subbasin = 0, queue = 0, zone = 0;
    double value = 0.0;
  };
  bool FindNonFinite(NonFinite& found) const {
    const auto fields = [](const FlowTimeZone& z) {
      return z.count + z.sum + z.zoneValue + z.relativeShare + z.relCellSum;
    };
    double all = 0.0;
    for (const std::vector<FlowTimeZone>* queues : {&qd_, &qi_})
      for (const FlowTimeZone& z : *queues) all += fields(z);
    if (std::isfinite(all)) return false;
    for (int32_t t = 0; t <= tracers_; ++t)
      for (int32_t b = 1; b <= Subbasins(); ++b)
        for (int32_t q = 0; q <= 1; ++q)
          for (int32_t k = 1; k <= ZoneCount(b); ++k) {
            const FlowTimeZone& z = Queue(q, t, b)[k];
            for (const double v : {z.count, z.sum, z.zoneValue, z.relativeShare, z.relCellSum})
              if (!std::isfinite(v)) {
                found = {t, b, q, k, v};
                return true;
              }
          }
    return false;
  }

  int32_t Tracers() const { return tracers_; }
  int32_t Subbasins() const { return zones_.empty() ? 0 : static_cast<int32_t>(zones_.size()) - 1; }
  int32_t ZoneCount(int32_t subbasin) const { return zones_[static_cast<size_t>(subbasin)]; }
  bool Empty() const { return qd_.empty(); }

  // zone 0 of the queue; zones 1..ZoneCount(b) follow
  FlowTimeZone* DirectFlow(int32_t tracer, int32_t subbasin) { return &qd_[Index(tracer, subbasin)]; }
  FlowTimeZone* Interflow(int32_t tracer, int32_t subbasin) { return &qi_[Index(tracer, subbasin)]; }
  const FlowTimeZone* DirectFlow(int32_t tracer, int32_t subbasin) const { return &qd_[Index(tracer, subbasin)]; }
  const FlowTimeZone* Interflow(int32_t tracer, int32_t subbasin) const { return &qi_[Index(tracer, subbasin)]; }
  // queue 0 direct flow, 1 interflow
  FlowTimeZone* Queue(int32_t queue, int32_t tracer, int32_t subbasin) {
    return queue == 0 ? DirectFlow(tracer, subbasin) : Interflow(tracer, subbasin);
  }
  const FlowTimeZone* Queue(int32_t queue, int32_t tracer, int32_t subbasin) const {
    return queue == 0 ? DirectFlow(tracer, subbasin) : Interflow(tracer, subbasin);
  }

  // Once the cells of sub-basin b are counted into its water queues (count
  // and relCellSum of tracer 0): the share of each zone in the sub-basin's
  // cells and the zone number go to the zones of every queue, and the counts
  // of the direct-flow water queue are cleared. False when no cell was
  // counted (or the sub-basin has no zone).
  bool SetShares(int32_t b) {
    const int32_t last = ZoneCount(b);
    FlowTimeZone* water = DirectFlow(0, b);
    double total = 0.0;
    for (int32_t k = 1; k <= last; ++k) total += water[k].count;
    if (last < 1 || total == 0.0) return false;
    for (int32_t k = 1; k <= last; ++k) {
      const double share = water[k].count / total;
      for (int32_t t = 0; t <= tracers_; ++t)
        for (FlowTimeZone* queue : {DirectFlow(t, b), Interflow(t, b)}) {
          queue[k].relativeShare = share;
          queue[k].zoneValue = k;
        }
    }
    for (int32_t k = 1; k <= last; ++k) water[k].count = 0.0;
    return true;
  }
  // The cells of the zones behind count into the divisors of the first
  // steps, in both water queues.
  void AccumulateCellCounts() {
    for (int32_t b = 1; b <= Subbasins(); ++b)
      for (FlowTimeZone* queue : {DirectFlow(0, b), Interflow(0, b)})
        for (int32_t k = ZoneCount(b) - 1; k >= 1; --k) {
          queue[k].count += queue[k + 1].count;
          queue[k].relCellSum += queue[k + 1].relCellSum;
        }
  }

  // One time step on: every zone takes count, sum and cell sum of the zone
  // behind it; the last zone is emptied. Zone value and share stay.
  void Move() {
    for (std::vector<FlowTimeZone>* queues : {&qd_, &qi_})
      for (int32_t t = 0; t <= tracers_; ++t)
        for (int32_t b = 1; b <= Subbasins(); ++b) {
          FlowTimeZone* z = queues->data() + Index(t, b);
          const int32_t last = ZoneCount(b);
          for (int32_t k = 2; k <= last; ++k) {
            z[k - 1].count = z[k].count;
            z[k - 1].sum = z[k].sum;
            z[k - 1].relCellSum = z[k].relCellSum;
          }
          if (last >= 1) z[last].count = z[last].sum = z[last].relCellSum = 0.0;
        }
  }

  // Zone 1 of a queue of sub-basin b, for every tracer, into inflow (a zone
  // without cells carries nothing); then the sub-basin's linear storage,
  // which keeps m of its last outflow and passes 1 - m of the inflow, into
  // outflow: water, and the tracers weighted by the flows.
  void ReleaseFirstZone(int32_t queue, int32_t b, double m, TracerSubbasinTable& inflow,
                        TracerSubbasinTable& outflow) const {
    for (int32_t t = 0; t <= tracers_; ++t) {
      const FlowTimeZone& z = Queue(queue, t, b)[1];
      inflow[t][b] = z.relCellSum > 0.0 ? z.sum / z.relCellSum : 0.0;
    }
    const double c = 1.0 - m;
    const double previous = outflow[0][b];
    outflow[0][b] = m * previous + c * inflow[0][b];
    for (int32_t t = 1; t <= tracers_; ++t)
      outflow[t][b] =
          outflow[0][b] > 0.0 ? (inflow[0][b] * inflow[t][b] * c + previous * outflow[t][b] * m) / outflow[0][b] : 0.0;
  }
  // m of a linear storage of recession constant k over a step (same unit);
  // without a storage the water passes in the step it arrives (m = 0).
  static double Retention(double step, double k) { return std::exp(-step / k); }

  void Release() {
    std::vector<FlowTimeZone>().swap(qd_);
    std::vector<FlowTimeZone>().swap(qi_);
    zones_.clear();
    offset_.clear();
  }

 private:
  size_t Index(int32_t tracer, int32_t subbasin) const {
    return static_cast<size_t>(tracer) * perTracer_ + offset_[static_cast<size_t>(subbasin)];
  }

  int32_t tracers_ = 0;
  std::vector<int32_t> zones_;
  std::vector<size_t> offset_;
  size_t perTracer_ = 0;
  std::vector<FlowTimeZone> qd_, qi_;
};
