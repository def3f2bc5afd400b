#pragma once
// The diagnostics file, the one file the program writes before any run and
// between runs. It is described when it is opened, when the program starts
// (each run's set-up claims it once more, RunFiles::ClaimRunFile, and checks
// it, CheckNoOtherName, before a held file takes its name): only a file so
// opened is written, cut, closed and put in place here, and only under the
// names described with it. Its names go through doors of their own
// (FileDoor::Alone): looked at once in their folder, held open, and opened or
// renamed onto there without following a link, compared with what the look
// found.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace files {

// Describes and opens the diagnostics file name for writing, not emptied,
// with the default it may fall back to. Where the name holds nothing, a
// device, a pipe, the diagnostics of an earlier run (its head tells), the
// start of their head or an empty file, the file itself; where it holds anything else (a file the runs may read) or
// bears the name of a run's lock file, a held name beside the file it names
// (".<name>.kavro-diag-<process>", created exclusively: whatever stood there
// is removed, never followed), given back in held (empty: none), until
// PlaceDiagnosticsFile. -1 with errno set when it cannot be opened. A named
// pipe that no one reads yet calls waiting() once before the open waits for
// a reader.
int OpenDiagnosticsFile(const std::string& name, const std::string& fallback, const std::function<void()>& waiting,
                        std::string& held);
// Writes text into the described file: at offset in a regular file, else
// as a stream (a pipe: a signal asking the run to stop ends a wait on a
// reader that takes nothing, EINTR). 0 or the error number.
int WriteDiagnostics(int descriptor, std::string_view text, off_t offset, bool positioned);
// Cuts the described file to length: false (errno set) when it cannot be.
bool CutDiagnostics(int descriptor, off_t length);
// Closes it: 0 or the error number of a close that failed.
int CloseDiagnosticsFile(int descriptor);
// Gives the held file the name it stands for, the fallback or its visible
// name (VisibleHeldName), while the held name is still the file written and
// the target holds nothing or what its look found: the name, what stood
// there when the file was opened; the fallback, nothing or nothing to keep
// (the diagnostics of an earlier run, or an empty file), looked at now; the
// visible name, nothing.
// False (errno set) when the system refuses, the names are not the
// described ones or one of them has become another file or a link.
bool PlaceDiagnosticsFile(const std::string& held, const std::string& name);
// The name held diagnostics take where neither their own nor the fallback
// can: the held name without the dot that hides it, so that a user finds
// them and no later run takes them for a leftover.
std::string VisibleHeldName(const std::string& held);
// For a signal handler ending the process while the diagnostics are held:
// the held file renamed onto the fallback where that holds nothing to keep
// and no other run writes it (1), else onto the visible name where nothing
// stands (2); 0 when it stays held. Async-signal-safe.
int PlaceHeldDiagnosticsNow(const char* held, const char* fallback, const char* visible) noexcept;
// Whether the described file still stands under name (no link, not removed):
// a file moved away, replaced or removed during the run takes the entries
// all the same, where the user does not look for them.
bool StandsUnderName(int descriptor, const std::string& name);
// For a signal handler ending the process: writes text at offset into the
// described file. Async-signal-safe.
void WriteDiagnosticsNow(int descriptor, const char* text, size_t length, off_t offset) noexcept;

// Opens the null device on standard input, output or error where the
// process was started with it closed: the first file opened would take its
// number, and the console echo would land in the diagnostics file.
void OpenClosedStandardDescriptors();

}  // namespace files
