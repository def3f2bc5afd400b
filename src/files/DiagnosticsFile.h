#pragma once
// The diagnostics file, the one file the program writes before any run and
// between runs. It is described when it is opened, when the program starts
// (each run's set-up claims it once more, RunFiles::ClaimRunFile, and checks
// it, CheckNoOtherName, before a held file takes its name): only a file so
// opened is written, cut, closed and put in place here, and only under the
// names described with it.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace files {

// Describes the diagnostics file: name, the file it stands for, written
// under held (empty: under name itself) until PlaceDiagnosticsFile, which
// may instead give it fallback. Opens (creating) it for writing, not
// emptied: -1 with errno set when it cannot be. A named pipe that no one
// reads yet calls waiting() once before the open waits for a reader.
int OpenDiagnosticsFile(const std::string& name, const std::string& held, const std::string& fallback,
                        const std::function<void()>& waiting);
// Writes text into the described file: at offset in a regular file, else
// as a stream (a pipe: a signal asking the run to stop ends a wait on a
// reader that takes nothing, EINTR). 0 or the error number.
int WriteDiagnostics(int descriptor, std::string_view text, off_t offset, bool positioned);
// Cuts the described file to length: false (errno set) when it cannot be.
bool CutDiagnostics(int descriptor, off_t length);
// Closes it: 0 or the error number of a close that failed.
int CloseDiagnosticsFile(int descriptor);
// Gives the held file the name it stands for, or the fallback; false
// (errno set) when the system refuses or the names are not the described
// ones.
bool PlaceDiagnosticsFile(const std::string& held, const std::string& name);
// For a signal handler ending the process: writes text at offset into the
// described file. Async-signal-safe.
void WriteDiagnosticsNow(int descriptor, const char* text, size_t length, off_t offset) noexcept;

// Opens the null device on standard input, output or error where the
// process was started with it closed: the first file opened would take its
// number, and the console echo would land in the diagnostics file.
void OpenClosedStandardDescriptors();

}  // namespace files
