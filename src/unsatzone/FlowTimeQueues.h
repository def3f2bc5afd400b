#pragma once
// The flow-time zones of every sub-basin: per tracer (0 = water) and
// sub-basin one queue of direct flow and one of interflow, each holding the
// zones 0..maxzeit of the sub-basin (zone 0 exists but is never used). Water
// put into zone z leaves the sub-basin z - 1 moves later, from zone 1.
//
// Thread contract: used on the main thread only.
#include <cstdint>
#include <vector>

#include "core/FlowTimeZone.h"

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

  int32_t Tracers() const { return tracers_; }
  int32_t Subbasins() const { return zones_.empty() ? 0 : static_cast<int32_t>(zones_.size()) - 1; }
  int32_t ZoneCount(int32_t subbasin) const { return zones_[static_cast<size_t>(subbasin)]; }
  bool Empty() const { return qd_.empty(); }

  // zone 0 of the queue; zones 1..ZoneCount(b) follow
  FlowTimeZone* DirectFlow(int32_t tracer, int32_t subbasin) { return &qd_[Index(tracer, subbasin)]; }
  FlowTimeZone* Interflow(int32_t tracer, int32_t subbasin) { return &qi_[Index(tracer, subbasin)]; }
  const FlowTimeZone* DirectFlow(int32_t tracer, int32_t subbasin) const { return &qd_[Index(tracer, subbasin)]; }
  const FlowTimeZone* Interflow(int32_t tracer, int32_t subbasin) const { return &qi_[Index(tracer, subbasin)]; }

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
