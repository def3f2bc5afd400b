#pragma once
// One output of a writer: a single file or a dated family of files, and the
// phase of the run that writes it. The writer takes the names it writes from
// its descriptors and the set-up claims the same descriptors, so each name
// is made in one place.
#include <optional>
#include <string>

#include "files/DatedFamily.h"
#include "files/FileState.h"

// How a writer writes its file, which decides what a device, a pipe or a
// socket given as its name can take.
enum class WriteManner {
  kOnce,       // opened once over the run
  kAppended,   // rows appended over the run: a pipe is kept open
  kRewritten,  // written whole again at each of its dates
  kSeeking,    // its writer goes back in the file (netCDF)
  kRenamed,    // put in place by a rename (a coupling's semaphore)
};

struct OutputDescriptor {
  enum class Phase {
    kSetUp,      // while the run is set up
    kEveryStep,  // every step (and, for a grid filled at registration, then too)
    kDayEnd,
    kMonthEnd,
    kYearEnd,
    kRunEnd,
    kOnRequest,  // only when an operation asks for it
  };
  // Which periods the step ends.
  struct StepEnds {
    bool day = false, month = false, year = false, run = false;
  };

  // One file, as its writer names it (a relative name goes into the output folder).
  std::string name;
  // Or a family of files, its stem as the writer names it.
  std::optional<DatedFamily> family;
  Phase phase = Phase::kEveryStep;
  // The file is a state a later run may read (keeper null: none).
  FileState state;
  // How its writer writes it, where the phase does not tell (kOnce: as the phase says).
  WriteManner manner = WriteManner::kOnce;

  static OutputDescriptor Single(std::string name, Phase phase, FileState state = {});
  static OutputDescriptor Dated(DatedFamily family, Phase phase);

  // Whether the phase writes at a step that ends these periods.
  bool WrittenAt(const StepEnds& ends) const;
  // Whether what the writer leaves under the name at the end of the run is a
  // state a later run starts from (a file of each day's end may miss the
  // last steps).
  bool LeavesState() const { return !state.name.empty() && phase != Phase::kDayEnd; }
  // The same file or family.
  bool SameNames(const OutputDescriptor& other) const { return name == other.name && family == other.family; }
};
