#pragma once
// What the command line holds: the two diagnostics options and the control
// files, one run each. The program entry and every run read it alike.
#include <cstdint>
#include <string>
#include <vector>

struct CommandLine {
  std::string diagFile;         // the last "-diagfile:", empty: the default
  int32_t diagLevel = 4;        // the last "-diaglevel:" (DEBUG also for a word that names no level)
  std::string unknownLevel;     // that option, when its word names no level
  std::vector<int> controlFiles;  // the positions of the control files, in order
};

// argv[1..argc-1]: the last of each diagnostics option counts (an earlier one
// is a control file), an argument containing a dump option is none.
CommandLine ReadCommandLine(int argc, char** argv);
