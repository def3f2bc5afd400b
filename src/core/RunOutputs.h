#pragma once
// The output files of one run. Every writer claims its file with what it
// writes there, and two uses of one file end the set-up with a FATAL entry
// naming both. A folder that receives an output is locked for the run (an
// fcntl lock on a lock file in it), so that a second run started on it stops
// before it writes anything; the kernel drops the lock of a process that
// died. Files made during the set-up are written under a temporary name
// beside them and replace the files of an earlier run only once the set-up
// has succeeded (Commit): a start that fails leaves those as they were.
//
// Main thread only.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DiagnosticsLog.h"

class RunOutputs {
 public:
  static constexpr const char* kLockFileName = ".kavro.lock";

  explicit RunOutputs(DiagnosticsLog& log);
  // Removes what is still under a temporary name, then releases the locks.
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Records that `use` writes the file at path (relative to the working
  // folder) and locks its folder. Code 26 when another use writes the same
  // file or another run holds the folder; the same use may claim a file again.
  void Claim(const std::string& path, const std::string& use);
  // The name to create path under now: during the set-up a temporary one
  // beside it (the same for every call), afterwards path itself.
  std::string CreateName(const std::string& path);
  // Puts the files made during the set-up in place; code 26 when one cannot be.
  void Commit();
  bool Committed() const { return committed_; }

  // The file a path names, for comparing claims: absolute, with "." and ".."
  // and the symbolic links of its existing part resolved.
  static std::string FileKey(const std::string& path);

 private:
  void LockFolder(const std::string& folder);

  DiagnosticsLog* log_;
  bool committed_ = false;
  std::map<std::string, std::string> uses_;                   // file key: its use
  std::vector<std::pair<std::string, std::string>> pending_;  // final name, temporary name
  std::map<std::string, int> locks_;                          // folder: descriptor of its lock file
};

// The run being set up or run, null outside one; set by the application.
RunOutputs* CurrentRunOutputs();
void SetCurrentRunOutputs(RunOutputs* outputs);

// Claims path for use in the current run (nothing outside one) and opens it
// for writing under the name CreateName gives: null when it cannot be opened.
std::FILE* CreateOutputFile(const std::string& path, const std::string& use, const char* mode = "w");
// CreateName of the current run; path itself outside one.
std::string OutputCreateName(const std::string& path);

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
