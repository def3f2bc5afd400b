/*
 * Builds descriptors for a single name or a dated family, and tells from the phase whether a given
 * step writes them.
 */
#include "files/OutputDescriptor.h"

#include <utility>

OutputDescriptor OutputDescriptor::Single(std::string name, Phase phase, FileState state) {
  OutputDescriptor output;
  output.name = std::move(name);
  output.phase = phase;
  output.state = std::move(state);
  return output;
}

OutputDescriptor OutputDescriptor::Dated(DatedFamily family, Phase phase) {
  OutputDescriptor output;
  output.family = std::move(family);
  output.phase = phase;
  return output;
}

bool OutputDescriptor::WrittenAt(const StepEnds& ends) const {
  switch (phase) {
    case Phase::kEveryStep:
      return true;
    case Phase::kDayEnd:
      return ends.day;
    case Phase::kMonthEnd:
      return ends.month;
    case Phase::kYearEnd:
      return ends.year;
    case Phase::kRunEnd:
      return ends.run;
    // These phases are not tied to steps, so even the run's last step gives false.
    case Phase::kSetUp:
    case Phase::kOnRequest:
      return false;
  }
  // Reached only by a value that is none of the enumerators.
  return false;
}
