#include "core/StepSequence.h"

#include "base/Calendar.h"

namespace {

constexpr int64_t kLastYear = 999999;

// The calendar date of an hour count; hour 0 becomes hour 24 of the day
// before when the input stamps the end of a day so.
StepDate DateOfHours(int64_t hours, bool endOfDay) {
  int64_t days = hours / 24, hour = hours % 24;
  if (hour < 0) hour += 24, --days;
  if (endOfDay && hour == 0) hour = 24, --days;
  const CivilDate civil = CivilFromDays(days);
  return StepDate{civil.year, civil.month, civil.day, hour};
}

}  // namespace

std::optional<int64_t> StepSequence::HoursOf(const StepDate& date) {
  if (date.year < 1 || date.year > kLastYear || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > DaysInMonth(date.year, date.month) || date.hour < 0 || date.hour > 24)
    return std::nullopt;
  return DaysFromCivil(date.year, date.month, date.day) * 24 + date.hour;
}

void StepSequence::SetStep(int64_t minutes) {
  if (minutes <= 0) return;
  givenMinutes_ = minutes;
  step_ = minutes % 60 == 0 ? minutes / 60 : 0;
  confirmed_ = step_ > 0;
  stepOfLead_ = false;
}

void StepSequence::Lead(const StepDate& date) {
  if (leading_ >= 2) return;
  if (++leading_ == 1) {
    first_ = date;
    return;
  }
  if (givenMinutes_ > 0) return;
  const std::optional<int64_t> before = HoursOf(first_), hours = HoursOf(date);
  // dates out of order are refused by the search itself; outside the
  // calendar the records after the start set the step
  if (!before || !hours || *hours <= *before) return;
  second_ = date;
  step_ = *hours - *before;
  confirmed_ = true;
  stepOfLead_ = true;
}

bool StepSequence::Take(const StepDate& date) {
  const std::optional<int64_t> hours = HoursOf(date);
  if (!hours) return false;
  if (hasPrevious_) {
    const std::optional<int64_t> before = HoursOf(previous_);
    if (!before) return false;
    if (givenMinutes_ > 0 && step_ == 0) return false;
    if (step_ == 0) {
      if (*hours <= *before) return false;
      step_ = *hours - *before;
    } else if (*hours == *before + step_) {
      confirmed_ = true;
    } else {
      return false;
    }
  }
  previous_ = date;
  hasPrevious_ = true;
  return true;
}

std::optional<StepDate> StepSequence::Expected() const {
  const std::optional<int64_t> before = HoursOf(previous_);
  if (!confirmed_ || !before) return std::nullopt;
  return DateOfHours(*before + step_, previous_.hour == 24);
}

std::string StepSequence::Text(const StepDate& date) {
  return "YYYY=" + std::to_string(date.year) + ", MM=" + std::to_string(date.month) + ", DD=" +
         std::to_string(date.day) + ", HH=" + std::to_string(date.hour);
}

std::string StepSequence::Refusal(const StepDate& found, const std::string& where) const {
  const std::string before = Text(previous_) + " in " + where;
  const std::optional<int64_t> hours = HoursOf(found), previousHours = HoursOf(previous_);
  if (givenMinutes_ > 0 && step_ == 0)
    return "found " + Text(found) + " after " + before + ", but the model's time step of " +
           std::to_string(givenMinutes_) + " minutes is no whole number of hours, which records dated in whole "
           "hours cannot follow";
  if (const std::optional<StepDate> expected = Expected())
    return "found " + Text(found) + (hours ? "" : " (no calendar date)") + ", expected " + Text(*expected) +
           (givenMinutes_ > 0 ? " (the model's time step of " : " (the step of ") + std::to_string(step_) + " h" +
           (stepOfLead_ ? " of the file's first two records " + Text(first_) + " and " + Text(second_) + "," : "") +
           " after " + before + "); the records have to follow each other at " +
           (givenMinutes_ > 0 ? "the model's time step" : "one time step");
  if (!hours || !previousHours)
    return "found " + Text(found) + " after " + before + ", one of them no calendar date";
  if (step_ == 0)
    return "found " + Text(found) + ", which does not follow " + before + "; the records have to be in time order";
  // Only one step is known so far, that of the record before to the one
  // before it. The shortest step of the three records is taken as the file's,
  // so that a record out of place right after the start is named with the
  // date that should have stood there.
  const bool endOfDay = previous_.hour == 24;
  const int64_t first = *previousHours - step_;
  int64_t step = step_;
  for (const int64_t d : {*hours - *previousHours, *hours - first})
    if (d > 0 && d < step) step = d;
  const std::string rule = "; the records have to follow each other at one time step";
  if (first + step != *previousHours)
    return "found " + Text(found) + " after " + before + ", which should have been " +
           Text(DateOfHours(first + step, endOfDay)) + " (the step of " + std::to_string(step) + " h after " +
           Text(DateOfHours(first, endOfDay)) + ")" + rule;
  return "found " + Text(found) + ", expected " + Text(DateOfHours(*previousHours + step, endOfDay)) +
         " (the step of " + std::to_string(step) + " h after " + before + ")" + rule;
}
