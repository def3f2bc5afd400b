#pragma once
// Per-tracer values of every sub-basin: row 0 water, rows 1..tracers the
// tracers; columns are sub-basin indices from 1 (column 0 unused). The form
// in which runoff, baseflow and the water offered to irrigation pass between
// the sub-models.
#include <cstdint>
#include <vector>

struct TracerSubbasinTable {
  // rows 0..tracers, columns 0..subbasins, all zero
  void Resize(int32_t tracers, int32_t subbasins) {
    tracerCount_ = tracers;
    subbasinCount_ = subbasins;
    values_.assign(static_cast<size_t>(tracers + 1) * static_cast<size_t>(subbasins + 1), 0.0);
  }
  void Clear() { values_.assign(values_.size(), 0.0); }

  double* operator[](int32_t tracer) { return values_.data() + Offset(tracer); }
  const double* operator[](int32_t tracer) const { return values_.data() + Offset(tracer); }

  int32_t TracerCount() const { return tracerCount_; }
  int32_t SubbasinCount() const { return subbasinCount_; }
  bool Empty() const { return values_.empty(); }

 private:
  size_t Offset(int32_t tracer) const { return static_cast<size_t>(tracer) * static_cast<size_t>(subbasinCount_ + 1); }
  int32_t tracerCount_ = 0;
  int32_t subbasinCount_ = 0;
  std::vector<double> values_;
};
