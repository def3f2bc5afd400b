#pragma once
// The ways a writer makes, fills, renames or deletes a file: each asks the
// current run's door (RunFiles) when it opens, renames or deletes, and
// nothing outside this room does any of those. Outside a run (a tool, a
// test of a writer alone) they act on the name as it is.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "files/FileJournal.h"
#include "files/FileState.h"
#include "files/OutputDescriptor.h"

// Claims path for use in the current run and opens it for writing under the
// name the door gives: null (errno set) when it cannot be opened.
std::FILE* CreateOutputFile(const std::string& path, const std::string& use, const char* mode = "w");
// The name to create path under for use: the door's CreateName; path itself outside a run.
std::string OutputCreateName(const std::string& path, const std::string& use);
// Claims of the current run (RunFiles); nothing outside one.
void ClaimOutputFile(const std::string& path, const std::string& use, WriteManner manner = WriteManner::kOnce);
void ClaimRunFile(const std::string& path, const std::string& use, WriteManner manner = WriteManner::kOnce);
void ClaimInputFile(const std::string& path, const std::string& use, const FileState& state = {});
void ClaimDatedInputFiles(const DatedFamily& family, const std::string& use);
void ClaimConsumedFile(const std::string& path, const std::string& use,
                       const std::optional<DatedFamily>& renamedTo = std::nullopt);

// Opens path for writing by use, through the door: appending, or emptied
// once the door has seen the file it is (a file the run reads is refused
// before a byte of it is lost). A device, a pipe or a socket of a run comes
// as a copy of the descriptor the run keeps open. -1 with errno set when it
// cannot be opened; a refusal throws code 26.
int OpenForWriting(const std::string& path, const std::string& use, bool append);
// The same as a C stream of the fopen mode ("w", "wb", "a", ...).
std::FILE* OpenStream(const std::string& path, const std::string& use, const char* mode);

enum class AppendResult { kWritten, kOpenFailed, kWriteFailed };
// Appends text to the file (created when missing) in one write(2): a buffered
// stream writes block by block, and a process killed between two blocks
// leaves a cut row at the end of the file. A write that fails (a full disk)
// cuts the file back to its size before, so it keeps whole rows; *error then
// holds the system's error number. During the set-up the text waits for the
// commit when the file is one the run keeps beside its control file (its log).
AppendResult AppendToOutputFile(const std::string& path, const std::string& use, std::string_view text,
                                int* error = nullptr);
// The same; a file that cannot be opened ends with openCode after the FATAL
// entry openText and the path, one that cannot be written with code 18.
void AppendToOutputFile(FileJournal& log, const std::string& path, const std::string& use, std::string_view text,
                        int openCode, const char* openText);
// Appends text to a file the run keeps beside its control file (its log),
// held until the set-up's commit (RunFiles::AppendToLog: a file that cannot
// take it is given up with a WARNING, never waited on); outside a run false
// when it cannot be written.
bool AppendToRunFile(const std::string& path, const std::string& use, std::string_view text);
// Claims path for use and writes text as its whole content under the name
// the door gives; kWriteFailed (*error set) when it cannot be written or
// closed.
AppendResult WriteOutputFile(const std::string& path, const std::string& use, std::string_view text,
                             int* error = nullptr);
// The same; false when the file cannot be created (for the caller's own
// FATAL entry), code 18 when it cannot be written.
bool WriteOutputFile(FileJournal& log, const std::string& path, const std::string& use, std::string_view text);
// The FATAL entry of a file that could not be written, with the system's
// reason, and code 18.
[[noreturn]] void ThrowWriteError(FileJournal& log, const std::string& path, int error);

// Where writing a whole file stopped.
enum class WriteStage { kDone, kCreate, kWrite, kClose };
// The whole of text as the content of path, written under `temporary` (in
// path's folder, so that the rename does not cross file systems) and renamed
// onto path: a reader never sees half of it. The stage that failed (the
// reason in failure), or kDone.
WriteStage ReplaceByRename(const std::string& path, const std::string& use, std::string_view text,
                           const std::string& temporary, std::string& failure);
// The whole of text as the content of path, through "<path>.part".
WriteStage ReplaceFileContent(const std::string& path, const std::string& use, std::string_view text,
                              std::string& failure);

// Deletes a file the run consumes (a coupling's grid or semaphore), or
// renames it into a name the run writes; false (errno set) when the system
// refuses.
bool RemoveRunFile(const std::string& path, const std::string& use);
bool RenameRunFile(const std::string& from, const std::string& to, const std::string& use);

// For the hooks of the tests only (files named by the environment): appends
// text, outside every claim; moves the files of a folder into another.
void AppendTestRecord(const std::string& path, std::string_view text);
bool WriteTestRecord(const std::string& path, std::string_view text);
void MoveTestFiles(const std::string& fromFolder, const std::string& intoFolder);

namespace files {
// Writes text to a descriptor the run keeps open for a device, a pipe or a
// socket: 0, or the error number (EINTR when a signal asked the run to stop
// while the file took nothing).
int WriteKept(int descriptor, std::string_view text);
}  // namespace files
