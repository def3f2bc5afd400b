#pragma once
// The date of one model time step: handed down to every sub-model, never
// written back into its owner.
#include <compare>
#include <cstdint>

#include "base/Calendar.h"

struct StepDate {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t hour = 0;

  // ordering key; hour 24 of a day still sorts before hour 0 of the next
  constexpr int64_t Key() const { return DateKey(year, month, day, hour); }
  constexpr int32_t DayOfYear() const { return ::DayOfYear(year, month, day); }
  // steps without a date (network initialisation of the routing) have month 0
  constexpr bool HasDate() const { return month >= 1; }

  // the same four numbers (also for dates outside the calendar)
  friend constexpr bool operator==(const StepDate& a, const StepDate& b) = default;
  friend constexpr auto operator<=>(const StepDate& a, const StepDate& b) { return a.Key() <=> b.Key(); }

  // The calendar moments of a step whose record hour lies shiftHours before
  // the end of the step: the last step of a day ends at hour 24.
  constexpr bool EndsDay(int64_t shiftHours) const { return hour + shiftHours == 24; }
  // February ends on the 29th in leap years
  constexpr bool EndsMonth(int64_t shiftHours) const { return EndsDay(shiftHours) && day == DaysInMonth(year, month); }
  constexpr bool EndsYear(int64_t shiftHours) const { return EndsDay(shiftHours) && day == 31 && month == 12; }
};
