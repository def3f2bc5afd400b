/*
 * Adds up, step by step, the interpolated cells that lacked a station within reach and turns the
 * totals into one log entry. Note gathers the counts together with the date and cell of the first
 * occurrence, kept separately for cells that got no value; Report reads these totals, so it
 * belongs after the last Note. CountStep has to be called for an interpolated step as well,
 * because Note does not touch steps_, the total quoted in the entry.
 */
#include "meteo/StationReachTally.h"

namespace {

void WriteDate(DiagnosticsLog& log, const StepDate& d) {
  log << d.day << "." << d.month << "." << d.year << " " << d.hour << ". h";
}

}  // namespace

void StationReachTally::Note(const StepDate& date, int64_t none, int64_t alone, int64_t cells,
                             const std::function<Cell(bool noValue)>& first) {
  if (none + alone <= 0) return;
  if (stepsWithout_ == 0) {
    first_ = date;
    firstCell_ = first(false);
  }
  // Both first-occurrence tests read the counters as they stood before this step, so the
  // increments must stay below them; moved up, neither first_ nor firstNone_ would be set.
  if (none > 0 && noneSteps_ == 0) {
    firstNone_ = date;
    // the first cell of the first step is one without a value when the step has no other
    firstNoneCell_ = alone == 0 && stepsWithout_ == 0 ? firstCell_ : first(true);
  }
  ++stepsWithout_;
  if (none > 0) ++noneSteps_;
  // With 10 cells, none = 4 and alone = 6 count the step in wholeSteps_ but not in
  // wholeNoneSteps_, which needs none = 10.
  if (none + alone >= cells) ++wholeSteps_;
  if (none >= cells) ++wholeNoneSteps_;
  none_ += none;
  alone_ += alone;
}

void StationReachTally::Report(DiagnosticsLog& log, const Subject& subject) {
  if (reported_) return;
  // Returning before reported_ is set leaves a later call free to report when there is nothing to
  // tell yet.
  if (subject.warn ? stepsWithout_ == 0 : none_ == 0) return;
  reported_ = true;
  const std::string within =
      subject.distance.empty() ? std::string("within reach") : "within the maximum distance " + subject.distance;
  if (!subject.warn) {
    log << "WARNING: " << none_ << " cells of " << subject.name << " got no value in " << noneSteps_
        << " of the " << steps_ << " steps interpolated, as no valid station lay " << within << "; the first at row "
        << firstNoneCell_.row << ", column " << firstNoneCell_.column << " (x=" << firstNoneCell_.x
        << ", y=" << firstNoneCell_.y << ") at ";
    WriteDate(log, firstNone_);
    log << ": they hold the nodata value " << subject.nodata << " and are left out of the statistics; in "
        << wholeNoneSteps_ << " of these steps no cell of the catchment had a station within reach"
        << DiagnosticsLog::kEndMarker;
    return;
  }
  log << (subject.oneBlank ? "WARNING: at x=" : "WARNING:  at x=") << firstCell_.x << ", y=" << firstCell_.y << " "
      << "no station within the specified search radius! " << subject.name << ": " << none_ + alone_
      << " cells in " << stepsWithout_ << " of the " << steps_ << " steps interpolated had no station " << within
      << ", the first this one (row " << firstCell_.row << ", column " << firstCell_.column << ") at ";
  WriteDate(log, first_);
  if (alone_ == 0) {
    log << "; they got no value: they hold the nodata value " << subject.nodata
        << " and are left out of the statistics";
  } else if (none_ == 0) {
    log << "; they took the elevation regression alone";
  } else {
    log << "; " << none_ << " of them got no value (they hold the nodata value " << subject.nodata
        << " and are left out of the statistics), " << alone_ << " took the elevation regression alone";
  }
  log << "; in " << wholeSteps_ << " of these steps no cell of the catchment had a station within reach"
      << DiagnosticsLog::kEndMarker;
}
