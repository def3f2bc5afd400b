#pragma once
// The process driver: options, diagnostics log, one run per control file.
#include <cstdint>
#include <functional>

class DiagnosticsLog;
class ModellApplication;

int KavroMain(int argc, char** argv);

// Calls runs(); whatever it throws ends as the two top-level FATAL entries.
// Either way the log is finished, and the result is the process's exit code.
int32_t RunAtTopLevel(DiagnosticsLog& log, const std::function<int32_t()>& runs);

// Clears the signal handlers' reference to the application, then deletes it.
void DeleteApplication(ModellApplication* application);
