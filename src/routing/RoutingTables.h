#pragma once
// The routing model's tables per tracer (0 water, 1..nT tracers), indexed by
// sub-basin index 1..n and n + z for inflow number z: the discharge of the
// step (input before routing, routed discharge after it) and the same per
// sub-interval 1..T.
#include <array>
#include <cstdint>
#include <vector>

struct RoutingTables {
  // width: entries of the discharge table (n + inflows + abstractions + 3);
  // inputs: entries of the sub-interval table (n + inflows + 1).
  void Resize(int32_t tracerCount, int32_t width, int32_t inputs, int32_t timeSplitting) {
    tracers = tracerCount;
    dischargeWidth = width;
    inputCount = inputs;
    T = timeSplitting;
    discharge.assign(static_cast<size_t>(tracers + 1) * static_cast<size_t>(width), 0.0);
    subinterval.assign(static_cast<size_t>(tracers + 1) * static_cast<size_t>(inputs) * static_cast<size_t>(T + 1),
                       0.0);
  }
  bool Empty() const { return discharge.empty(); }

  // entries 0..width-1 of tracer k
  double* Q(int32_t k) { return discharge.data() + static_cast<size_t>(k) * static_cast<size_t>(dischargeWidth); }
  const double* Q(int32_t k) const {
    return discharge.data() + static_cast<size_t>(k) * static_cast<size_t>(dischargeWidth);
  }
  // sub-intervals 0..T of entry i and tracer k (0 unused)
  double* Sub(int32_t k, int32_t i) {
    return subinterval.data() +
           (static_cast<size_t>(k) * static_cast<size_t>(inputCount) + static_cast<size_t>(i)) * (T + 1);
  }
  const double* Sub(int32_t k, int32_t i) const {
    return subinterval.data() +
           (static_cast<size_t>(k) * static_cast<size_t>(inputCount) + static_cast<size_t>(i)) * (T + 1);
  }

  // Per sub-basin 0..n: irrigation has taken its water this step.
  std::vector<uint8_t> irrigationTaken;

  int32_t tracers = 0;
  int32_t dischargeWidth = 0;
  int32_t inputCount = 0;
  int32_t T = 1;
  std::vector<double> discharge;
  std::vector<double> subinterval;
};

// Observed discharge around the current step: row 10 the current record,
// rows 0..9 the ten before, 11..20 the ten after; each row indexed by the
// value column of the observed file from 1 (entry 0 stays 0).
struct ObservedWindow {
  static constexpr int32_t kRows = 21;
  static constexpr int32_t kCurrent = 10;

  bool Exists() const { return columns > 0; }
  double Value(int32_t row, int32_t column) const { return rows[static_cast<size_t>(row)][static_cast<size_t>(column)]; }

  int32_t columns = 0;
  std::array<std::vector<double>, kRows> rows;
};
