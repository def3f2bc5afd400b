/*
 * Gathers the count, first date and largest errors of unconverged steps through Note, then writes
 * them as one log entry through Report.
 */
#include "core/UnconvergedSteps.h"

#include "core/TextUtilities.h"

void UnconvergedSteps::Note(const StepDate& date, double error, double other) {
  // Only the last date is compared, so solves of one step must be noted in succession to count
  // once.
  if (count_ == 0 || !(date == last_)) {
    if (count_ == 0) first_ = date;
    last_ = date;
    ++count_;
  }
  if (error > largest_) largest_ = error;
  if (other > largestOther_) largestOther_ = other;
}

void UnconvergedSteps::Report(DiagnosticsLog& log, const Solver& solver, const std::string& of,
                              const std::string& other) {
  // A call with nothing noted leaves reported_ unset, so a later one can still write.
  if (count_ == 0 || reported_) return;
  reported_ = true;
  log << "WARNING: " << solver.who << ": " << solver.what << " stopped at its most iterations (" << solver.most
      << ", " << static_cast<int>(solver.iterations) << ") above " << solver.bound << " of " << solver.error << " "
      << solver.unit << " in " << static_cast<long long>(count_) << (count_ == 1 ? " step" : " steps")
      << " of the run, the first " << ShownDate(first_) << "; the largest error left was ";
  const bool second = largestOther_ > 0.0;
  // The first error is left out only when the second alone is above 0.
  if (largest_ > 0.0 || !second) log << largest_ << " " << solver.unit << of << (second ? " and " : "");
  if (second) log << largestOther_ << other;
  log << " (" << solver.advice << ")" << DiagnosticsLog::kEndMarker;
}
