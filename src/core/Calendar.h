#pragma once
// Date arithmetic of the model clock.
#include <cstdint>

// year*93000 + month*7750 + day*250 + hour: increases with the date for hours
// 0..24, so "hour 24" of a day still sorts before hour 0 of the next. Dates
// read from files may hold any number: beyond the range of the key it stays
// at its largest or smallest value instead of overflowing.
constexpr int64_t DateKey(int64_t year, int64_t month, int64_t day, int64_t hour) {
  const __int128 key = static_cast<__int128>(year) * 93000 + static_cast<__int128>(month) * 7750 +
                       static_cast<__int128>(day) * 250 + hour;
  constexpr __int128 kLargest = INT64_MAX, kSmallest = INT64_MIN;
  return static_cast<int64_t>(key > kLargest ? kLargest : key < kSmallest ? kSmallest : key);
}

constexpr bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Gregorian length of a month (1..12); 0 for a month outside 1..12.
constexpr int32_t DaysInMonth(int64_t year, int64_t month) {
  constexpr int32_t kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

// Day of the year, 1-based, leap-aware.
constexpr int32_t DayOfYear(int64_t year, int64_t month, int64_t day) {
  // months beyond December add nothing, however many a file gives
  __int128 total = day;
  for (int64_t m = 1; m < month && m <= 12; ++m) total += DaysInMonth(year, m);
  return static_cast<int32_t>(total < INT32_MIN ? INT32_MIN : total > INT32_MAX ? INT32_MAX : total);
}
