#pragma once
// The run's table of registered statistics, searched by name by the
// external coupling.
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/StepDate.h"

struct StatisticsTableEntry {
  StepDate date;  // copied at registration, hence 0
  int64_t columnCount = 0;
  double* rowValues = nullptr;       // last completed row, from index 1
  double* columnAccumulator = nullptr;
  double* areaFractions = nullptr;
  const char* name = nullptr;        // "<description>_submodel:<module>"
  uint64_t* zoneCodes = nullptr;

  bool InUse() const { return rowValues != nullptr; }
};

// The run's clock, by which a row that spans a calendar day, month or year
// (or an even part of a day) ends where that period ends, whatever step a
// run starts at: a run started again from the states of another one gives
// the same rows from its first whole period on, and its first row covers
// only the steps it computed. Without a step length rows count the steps
// of their interval from the start of the run.
struct StatisticsClock {
  double stepMinutes = 0.0;  // 0: not known
  int64_t stepEndShiftHours = 0;

  enum class Period { kSteps, kPartOfDay, kDay, kMonth, kYear };
  // The period a row of `interval` steps spans: a day; an even part of a
  // day; a month (28 to 31 days); a year (365 or 366 days); otherwise steps.
  Period PeriodOf(int32_t interval) const {
    if (interval <= 1 || !(stepMinutes > 0.0)) return Period::kSteps;
    const double span = interval * stepMinutes;
    if (span == 1440.0) return Period::kDay;
    if (span < 1440.0) return std::fmod(1440.0, span) == 0.0 ? Period::kPartOfDay : Period::kSteps;
    if (std::fmod(1440.0, stepMinutes) != 0.0) return Period::kSteps;
    const double days = span / 1440.0;
    if (days >= 28.0 && days <= 31.0) return Period::kMonth;
    if (days == 365.0 || days == 366.0) return Period::kYear;
    return Period::kSteps;
  }
  // Whether the row ends with the step of `date`, `counted` its steps so far.
  bool RowEnds(int32_t interval, int32_t counted, const StepDate& date) const {
    switch (PeriodOf(interval)) {
      case Period::kSteps:
        return counted == interval;
      case Period::kPartOfDay: {
        const double minutes = static_cast<double>(date.hour + stepEndShiftHours) * 60.0;
        return std::fmod(minutes, interval * stepMinutes) == 0.0;
      }
      case Period::kDay:
        return date.EndsDay(stepEndShiftHours);
      case Period::kMonth:
        return date.EndsMonth(stepEndShiftHours);
      case Period::kYear:
        return date.EndsYear(stepEndShiftHours);
    }
    return false;
  }
};

class StatisticsTable {
 public:
  static constexpr int32_t kUsable = 200;
  StatisticsTable() : entries_(kUsable + 1) {}
  StatisticsTableEntry& operator[](int32_t i) { return entries_[static_cast<size_t>(i)]; }
  const StatisticsTableEntry& operator[](int32_t i) const { return entries_[static_cast<size_t>(i)]; }
  int32_t Size() const { return kUsable; }
  // Set once the run's step is known; the statistics that registered here
  // end their rows by it.
  void SetClock(const StatisticsClock& clock) { clock_ = clock; }
  const StatisticsClock& Clock() const { return clock_; }

 private:
  std::vector<StatisticsTableEntry> entries_;
  StatisticsClock clock_;
};
