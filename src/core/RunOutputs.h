#pragma once
// The files of one run. Every writer claims its file with what it writes
// there, every reader of a file the control file names claims it with what
// it reads there; two outputs on one file, or an output on a file the run
// reads, end the set-up with a FATAL entry naming the file and both uses. A
// folder that receives an output is locked for the run (an fcntl lock on a
// lock file in it, taken through the folder's descriptor, so that a folder
// of any depth can be), so that a second run started on it stops before it
// writes anything; a folder that cannot be locked ends the set-up too. The
// kernel drops the lock of a process that died. Files
// made during the set-up are written under a temporary name beside them and
// replace the files of an earlier run only once the set-up has succeeded
// (Commit): a start that fails leaves those as they were, and so does one
// ended by a signal (RemovePendingFilesNow). Temporary files that a process
// which no longer runs left in a folder are removed when the run first uses
// that folder. An output that is a device, a pipe or a socket is written
// into as it is: no temporary name, no lock beside it.
//
// Main thread only, but for RemovePendingFilesNow.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DatedFamily.h"
#include "core/DiagnosticsLog.h"
#include "core/FileState.h"
#include "core/OutputDescriptor.h"

class RunOutputs {
 public:
  static constexpr const char* kLockFileName = ".kavro.lock";

  using State = FileState;

  // Where outputs go: the folder before a relative name, what the format
  // puts after every name (".nc" for netCDF grids), the run's first and
  // last date.
  struct Place {
    std::string folder;
    std::string extension;
    StepDate first, last;
    // The file a name written there becomes.
    std::string FileOf(const std::string& name) const;
    // A family written (or read) there, as the run claims it: its stem a
    // file key, the run's dates.
    DatedFamily FamilyOf(const DatedFamily& family) const;
  };

  explicit RunOutputs(DiagnosticsLog& log);
  // Removes what is still under a temporary name, then releases the locks.
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Records that `use` writes the file at path (relative to the working
  // folder) and locks its folder. Code 26 when another use writes the same
  // file, when the run reads it (unless as the same state) or another run
  // holds the folder; the same use may claim a file again.
  void Claim(const std::string& path, const std::string& use, const State& state = {});
  // The same for a file the run keeps beside its control file or writes in
  // place (its log, diagnostics file, preprocessed control file, tables of
  // the channels, exchange files of a coupling): its folder is not locked.
  void ClaimRunFile(const std::string& path, const std::string& use);
  // Records that `use` reads the file at path: code 26 when an output of the
  // run is written to it, unless as the same state. Once the set-up is over
  // a read is only checked, not kept.
  void ClaimInput(const std::string& path, const std::string& use, const State& state = {});
  // Records that `use` writes the files of a dated family over the run and
  // locks its folder: code 26 when one of them is a file the run reads or
  // another output writes.
  void ClaimDated(const DatedFamily& family, const std::string& use);
  // Records that `use` reads files of a dated family: code 26 when an output
  // of the run is one of them.
  void ClaimDatedInput(const DatedFamily& family, const std::string& use);
  // Claims the file or the family the output describes, written at place,
  // for use (Claim, ClaimDated).
  void ClaimDescribed(const OutputDescriptor& output, const std::string& use, const Place& place);
  // The file at path is about to be written. The set-up has claimed every
  // output and checked it, so a write on a file the run reads cannot come
  // here; should one, it ends with code 26 before the file is touched.
  void CheckWrite(const std::string& path, const std::string& use) const;
  // Code 26 when the file at path (where it exists) is, by device and
  // inode, one the run claims under another name: a hard link of it. Where
  // the names differ only by their symbolic links the claims have met already.
  void CheckNoOtherName(const std::string& path, const std::string& use) const;
  // The name to create path under now: during the set-up a temporary one
  // beside it (the same for every call), afterwards path itself; a device, a
  // pipe or a socket is always written as it is.
  std::string CreateName(const std::string& path);
  // Puts the files made during the set-up in place; code 26 when one cannot
  // be. A signal arriving from here on waits for the time loop's handlers
  // (BeginSetUpHandOver).
  void Commit();
  bool Committed() const { return committed_; }

  // The file a path names, for comparing claims: absolute, with "." and ".."
  // and the symbolic links of its existing part resolved, at any length.
  static std::string FileKey(const std::string& path);
  // Whether two names are one file: the same key, or (both existing) the
  // same device and inode.
  static bool SameFile(const std::string& a, const std::string& b);
  // The key of a stem of names (a folder and the first part of the names in
  // it), as DatedFamily takes it: the folder's key, "/", the rest.
  static std::string StemKey(const std::string& path);

  // Whether path names an existing file that is no regular file nor a
  // folder (a device, a pipe, a socket): written into as it is, never
  // replaced.
  static bool IsWrittenInPlace(const std::string& path);

  // Removes the temporary files and the lock files of the set-up in
  // progress, if any, for a signal handler that then ends the process.
  // Async-signal-safe.
  static void RemovePendingFilesNow() noexcept;
  // The temporary name of a set-up file ("." name ".kavro-" process, with
  // ".part" while a writer fills it) or of a held diagnostics file ("." name
  // ".kavro-diag-" process): the process, 0 when the name is none. diagnostics,
  // when given, tells which of the two it is.
  static long TemporaryNameProcess(const std::string& fileName, bool* diagnostics = nullptr);

  // Code 26: an output (its use `output`) would replace the file at path,
  // which `read` reads.
  [[noreturn]] static void ThrowReplacesRead(DiagnosticsLog& log, const std::string& path, const std::string& read,
                                             const std::string& output);

  // For tests (KAVRO_RUN_FILES names a file): the commit writes every claim
  // there, one a line ("output", "input", "dated-output", "dated-input", a
  // tab, the file key or the family's text); a read or a write after it that
  // no claim covers adds a line "unclaimed-read" or "unclaimed-write".
  static constexpr const char* kRecordVariable = "KAVRO_RUN_FILES";

 private:
  struct Read {
    std::string use;
    State state;
  };
  struct Claims {
    std::string output;  // its use; empty while only read
    State outputState;
    std::vector<Read> inputs;
  };
  Claims& ClaimOutput(const std::string& path, const std::string& key, const std::string& use);
  // Locks the folder that receives fileName, unless that is a device or a
  // pipe; code 26 when another run holds it or it cannot be locked.
  void LockFolder(const std::string& folder, const std::string& fileName);
  [[noreturn]] void FolderNotLocked(const std::string& folder, int error) const;
  // Code 26 when the file's output replaces what the run reads there (the
  // reads claimed, and read when given).
  void CheckReadsKept(const std::string& path, const Claims& claims, const Read* read = nullptr) const;
  // Code 26 when a dated family holds the file of the key: as an output
  // (the file is read) or, reading, as an input (the file is written).
  void CheckFamilies(const std::string& path, const std::string& key, const std::string* output,
                     const std::string* input) const;
  [[noreturn]] void ThrowTwoOutputs(const std::string& path, const std::string& first,
                                    const std::string& second) const;
  void WriteRecord() const;
  void RecordUnclaimed(const char* kind, const std::string& key) const;
  // Temporary files of processes that no longer run, once per folder.
  void RemoveStaleFiles(const std::string& folder);

  DiagnosticsLog* log_;
  bool committed_ = false;
  bool handingOver_ = false;  // Commit has begun the hand-over to the time loop
  std::map<std::string, Claims> claims_;                      // by file key
  std::vector<std::pair<std::string, std::string>> pending_;  // final name, temporary name
  struct Lock {
    int folder;  // descriptor of the folder
    int file;    // and of its lock file
  };
  std::map<std::string, Lock> locks_;  // by folder
  std::set<std::string> cleaned_;                             // folders whose stale files are gone
  struct Family {
    DatedFamily names;
    std::string use;
  };
  std::vector<Family> datedOutputs_, datedInputs_;
  std::string recordName_;  // the test hook's file; empty: none
};

// The run being set up or run, null outside one; set by the application.
RunOutputs* CurrentRunOutputs();
void SetCurrentRunOutputs(RunOutputs* outputs);

// Claims path for use in the current run (nothing outside one) and opens it
// for writing under the name CreateName gives: null when it cannot be opened.
std::FILE* CreateOutputFile(const std::string& path, const std::string& use, const char* mode = "w");
// CreateName of the current run; path itself outside one.
std::string OutputCreateName(const std::string& path);
// ClaimRunFile and ClaimInput of the current run; nothing outside one.
void ClaimRunFile(const std::string& path, const std::string& use);
void ClaimInputFile(const std::string& path, const std::string& use, const RunOutputs::State& state = {});
// ClaimDatedInput of the current run; nothing outside one.
void ClaimDatedInputFiles(const DatedFamily& family, const std::string& use);

enum class AppendResult { kWritten, kOpenFailed, kWriteFailed };
// Appends text to the file (created when missing) in one write(2): a buffered
// stream writes block by block, and a process killed between two blocks
// leaves a cut row at the end of the file. A write that fails (a full disk)
// cuts the file back to its size before, so it keeps whole rows; *error then
// holds the system's error number.
AppendResult AppendToOutputFile(const std::string& path, std::string_view text, int* error = nullptr);
// The same; a file that cannot be opened ends with openCode after the FATAL
// entry openText and the path, one that cannot be written with code 18.
void AppendToOutputFile(DiagnosticsLog& log, const std::string& path, std::string_view text, int openCode,
                        const char* openText);
// Claims path for use and writes text as its whole content under the name
// CreateName gives; kWriteFailed (*error set) when it cannot be written or
// closed.
AppendResult WriteOutputFile(const std::string& path, const std::string& use, std::string_view text,
                             int* error = nullptr);
// The same; false when the file cannot be created (for the caller's own
// FATAL entry), code 18 when it cannot be written.
bool WriteOutputFile(DiagnosticsLog& log, const std::string& path, const std::string& use, std::string_view text);
// The FATAL entry of a file that could not be written, with the system's
// reason, and code 18.
[[noreturn]] void ThrowWriteError(DiagnosticsLog& log, const std::string& path, int error);
