#pragma once
// The stations of one file whose column holds the grid nodata value -9999 in
// every record of the run, while the section's N counts -9999 as a
// measurement (-N <= -9999 <= N): the interpolation then takes -9999 for a
// measured value, which a column of nothing else hardly ever is. The
// records are noted as they become known, up to the last one of the run.
#include <cstdint>
#include <vector>

#include "base/StepDate.h"

class NodataStationWatch {
 public:
  static constexpr double kGridNodata = -9999.0;

  // Stations 1..count, the first record of the run with its values (1-based);
  // with an N that leaves -9999 out nothing is watched.
  void Start(int32_t count, double nodata, const StepDate& date, const double* values);
  // The next record of the run.
  void Note(const StepDate& date, const double* values);
  // Some station is still -9999 in every record noted, and none is reported yet.
  bool Open() const { return !reported_ && left_ > 0; }
  // The date of the record noted last.
  const StepDate& Last() const { return last_; }
  // The stations -9999 in every record noted; the watch is over, so that
  // each is reported once.
  std::vector<int32_t> Report();

 private:
  std::vector<uint8_t> always_;  // 1-based: -9999 in every record so far
  int32_t left_ = 0;
  bool reported_ = false;
  StepDate last_;
};
