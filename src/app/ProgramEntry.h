#pragma once
// The process driver: options, diagnostics log, one run per control file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DiagnosticsLog;
class ModellApplication;

// waitPolicy: the entry on the OpenMP wait policy (TakeWaitPolicy), written
// after the banner.
int KavroMain(int argc, char** argv, const std::string& waitPolicy = {});

// Calls runs(); whatever it throws ends as the two top-level FATAL entries,
// then the failure (of a run that went to its end; set by runs() before it
// throws) when there is one. Either way the log is finished, and the result
// is the process's exit code. The end notes (filled while runs() goes: how
// the run of each of several control files ended, or the note of one run
// that ended before its end date) stand before the exit code, or before the
// FATAL entries of a failure.
int32_t RunAtTopLevel(DiagnosticsLog& log, const std::function<int32_t()>& runs,
                      const std::vector<std::string>& endNotes = {}, const std::string& failure = {});

// Clears the signal handlers' reference to the application, then deletes it.
void DeleteApplication(ModellApplication* application);
