#pragma once
// The diagnostics file opens when the program starts, before any run: the
// first run's set-up claims it and checks it (RunFiles::ClaimRunFile,
// CheckNoOtherName) before a held file takes its name.
#include <string>

namespace files {

// Opens (creating) the diagnostics file for writing, not emptied: -1 with
// errno set when it cannot be.
int OpenDiagnosticsFile(const std::string& name);
// Gives a held diagnostics file the name it stands for; false (errno set)
// when the system refuses.
bool PlaceDiagnosticsFile(const std::string& held, const std::string& name);

// Opens the null device on standard input, output or error where the
// process was started with it closed: the first file opened would take its
// number, and the console echo would land in the diagnostics file.
void OpenClosedStandardDescriptors();

}  // namespace files
