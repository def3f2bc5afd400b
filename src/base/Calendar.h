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

// A day that the calendar of some year has (29 February included): month 1..12, day 1..its length.
constexpr bool IsDayOfTheCalendar(int64_t month, int64_t day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(2000, month);
}

// Day of the year, 1-based, leap-aware.
constexpr int32_t DayOfYear(int64_t year, int64_t month, int64_t day) {
  // months beyond December add nothing, however many a file gives
  __int128 total = day;
  for (int64_t m = 1; m < month && m <= 12; ++m) total += DaysInMonth(year, m);
  return static_cast<int32_t>(total < INT32_MIN ? INT32_MIN : total > INT32_MAX ? INT32_MAX : total);
}

// Days since 1970-01-01 of a Gregorian date; a day beyond its month's length
// runs on into the next month.
constexpr int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The Gregorian date {year, month, day} of the day with that number since
// 1970-01-01 (the inverse of DaysFromCivil).
struct CivilDate {
  int64_t year, month, day;
};
constexpr CivilDate CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// ISO week day of the day with that number since 1970-01-01: 1 Monday .. 7 Sunday.
constexpr int32_t IsoWeekday(int64_t daysSince1970) {
  const int64_t shifted = (daysSince1970 + 3) % 7;  // 1970-01-01 was a Thursday
  return static_cast<int32_t>(shifted < 0 ? shifted + 7 : shifted) + 1;
}
