#pragma once
// The dates of a dated input whose records follow each other at one fixed
// step (station data, grid lists, regression files, observed discharge): a
// record that repeats a date, goes back in time, leaves steps out or holds no
// calendar date is refused. The step is the model's time step where the run
// knows it before the records are read; otherwise the distance of the file's
// first two records, which may stand before the start record: where the
// start record is the first, that of the first two dates taken, and once a
// second distance has confirmed it, a refusal also knows the date that
// should have stood there. Hour 24 of a day is hour 0 of the next, so both
// ways of stamping the end of a day pass.
#include <cstdint>
#include <optional>
#include <string>

#include "base/StepDate.h"

class StepSequence {
 public:
  // The next date taken has to follow this one (a start record found by search).
  void Restart(const StepDate& date) {
    previous_ = date;
    hasPrevious_ = true;
  }
  // The next date taken is not checked (its input was rewound).
  void Forget() { hasPrevious_ = false; }
  // A record met on the search for the start record, the start record
  // included: the file's first two set the step unless the model gives one.
  void Lead(const StepDate& date);
  // The step every date has to follow, known before the records are read:
  // the model's time step in minutes. A step that is no whole number of hours
  // refuses every record after the first, as dates of whole hours cannot
  // follow it.
  void SetStep(int64_t minutes);
  bool StepGiven() const { return givenMinutes_ > 0; }

  // True when the date is the step after the previous one, or has none
  // before it; it then becomes the previous date. A refused date changes
  // nothing.
  bool Take(const StepDate& date);

  // The date taken last, which a refused date had to follow.
  const StepDate& Previous() const { return previous_; }
  // The date that has to follow Previous(); none while the step is not confirmed.
  std::optional<StepDate> Expected() const;
  int64_t StepHours() const { return step_; }
  // For the FATAL entry of a refused date: what was found and what was
  // expected after the record before it, which stands at `where` of the file
  // (its line).
  std::string Refusal(const StepDate& found, const std::string& where) const;

  // Hours since 1970-01-01 0:00 of a calendar date (month 1..12, day within
  // its month, hour 0..24, year 1..999999); none for anything else.
  static std::optional<int64_t> HoursOf(const StepDate& date);
  // "YYYY=2000, MM=1, DD=2, HH=24"
  static std::string Text(const StepDate& date);

 private:
  int64_t step_ = 0;
  bool confirmed_ = false;
  int64_t givenMinutes_ = 0;  // SetStep's; 0: the records set the step
  int32_t leading_ = 0;       // records met on the search, up to two
  StepDate first_, second_;   // the file's first two records
  bool stepOfLead_ = false;   // the step is that of the file's first two records
  StepDate previous_;
  bool hasPrevious_ = false;
};
