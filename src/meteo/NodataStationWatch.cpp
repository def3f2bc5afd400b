/*
 * Narrows a set of station flags record by record: Start raises the flags and passes the first
 * record to Note, which clears a flag at the first value other than -9999. Report lists the flags
 * still up and ends the watch.
 */
#include "meteo/NodataStationWatch.h"

#include <cstddef>

void NodataStationWatch::Start(int32_t count, double nodata, const StepDate& date, const double* values) {
  reported_ = false;
  left_ = 0;
  always_.assign(static_cast<std::size_t>(count > 0 ? count : 0) + 1, 0);
  // valid values lie in -N..N
  if (!(-nodata <= kGridNodata && kGridNodata <= nodata)) return;
  // left_ must equal the number of raised flags, as Open() relies on it.
  for (int32_t k = 1; k <= count; ++k) always_[static_cast<std::size_t>(k)] = 1;
  left_ = count > 0 ? count : 0;
  Note(date, values);
}

void NodataStationWatch::Note(const StepDate& date, const double* values) {
  last_ = date;
  if (!Open()) return;
  for (std::size_t k = 1; k < always_.size(); ++k)
    if (always_[k] != 0 && values[k] != kGridNodata) {
      always_[k] = 0;
      --left_;
    }
}

std::vector<int32_t> NodataStationWatch::Report() {
  std::vector<int32_t> stations;
  if (Open())
    for (std::size_t k = 1; k < always_.size(); ++k)
      if (always_[k] != 0) stations.push_back(static_cast<int32_t>(k));
  reported_ = true;
  return stations;
}
