#pragma once
// A file a run writes, as its writer holds it. The set-up's claim of an
// output returns its handle (RunFiles::Claim, or OutputFile::Claim for the
// current run), and the writer opens, writes and puts the file in place
// through it for the rest of the run: the name is made once and the door
// asked once. A writer that names its file only when it writes (a grid of a
// dated family, a dump) asks with OutputFile::Open. Every handle goes
// through its FileDoor: opened against the folder's descriptor without
// following a link, compared with the file the run recorded (code 26 when
// the name has become another file), a file written whole under an
// exclusively created "<name>.part" renamed into place. Outside a run (a
// tool, a test of a writer alone) the handle checks the file alone, the same
// way. Nothing outside this room opens a file for writing, truncates,
// renames or deletes one.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileJournal.h"
#include "files/FileState.h"
#include "files/OutputDescriptor.h"

class FileDoor;
class RunFiles;

enum class AppendResult { kWritten, kOpenFailed, kWriteFailed };
// Where writing a whole file stopped.
enum class WriteStage { kDone, kCreate, kWrite, kClose };

class OutputFile {
 public:
  // No file: writes fail (kOpenFailed, errno EBADF).
  OutputFile() = default;

  // Claims path for use in the current run (RunFiles::Claim, ClaimRunFile:
  // during the set-up; once it is over the name must be one the set-up
  // described) and returns its handle; outside a run, the file alone.
  static OutputFile Claim(const std::string& path, const std::string& use, WriteManner manner = WriteManner::kOnce,
                          const FileState& state = {});
  static OutputFile ClaimRunFile(const std::string& path, const std::string& use,
                                 WriteManner manner = WriteManner::kOnce);
  // The handle of a name written now by use: claimed during the set-up, a
  // name the set-up described after it (code 26 otherwise); outside a run,
  // the file alone.
  static OutputFile Open(const std::string& path, const std::string& use);

  bool IsSet() const { return door_ != nullptr; }
  // The name as its writer gives it, and what writes it.
  const std::string& Name() const;
  const std::string& Use() const;
  // A state a later run starts from: flushed to the disk before it takes
  // its name (Replace, StdioFile::OpenReplacing, netCDF).
  OutputFile& Durable(bool durable = true) {
    durable_ = durable;
    return *this;
  }
  bool IsDurable() const { return durable_; }
  // A device, a pipe or a socket: written into as it is.
  bool InPlace() const;

  // Appends text (the file created when the run's record has none) in one
  // write(2): a process killed between two blocks of a buffered stream
  // leaves a cut row. A write that fails (a full disk) cuts the file back to
  // its size before, so it keeps whole rows; *error then holds the system's
  // error number. A device, a pipe or a socket takes it on the descriptor
  // the run keeps open.
  AppendResult Append(std::string_view text, int* error = nullptr) const;
  // The same for a courtesy (the run's log) that never holds the run: a
  // pipe no one reads fails at once (ENXIO), one or a device that takes
  // nothing for a second fails with EAGAIN, as at a signal asking the run
  // to stop.
  AppendResult AppendWithoutWaiting(std::string_view text, int* error = nullptr) const;
  // The same; a file that cannot be opened ends with openCode after the
  // FATAL entry openText and the name, one that cannot be written with 18.
  void Append(FileJournal& log, std::string_view text, int openCode, const char* openText) const;
  // Writes text as the whole content, in place (emptied once the door has
  // seen the file it is); kWriteFailed (*error set) when it cannot be
  // written or closed.
  AppendResult Write(std::string_view text, int* error = nullptr) const;
  // The same; false when the file cannot be created (for the caller's own
  // FATAL entry: *createError, when given, takes the system's error number),
  // code 18 when it cannot be written.
  bool Write(FileJournal& log, std::string_view text, int* createError = nullptr) const;
  // Writes text as the whole content under "<name>.part" and renames it onto
  // the name: a reader never sees half of it. The stage that failed (the
  // reason in failure), or kDone.
  WriteStage Replace(std::string_view text, std::string& failure) const;
  // A C stream of the fopen mode on the file where it stands ("w": emptied,
  // "a": appended); null with errno set when it cannot be opened.
  std::FILE* OpenStream(const char* mode) const;

  // For the writers of the room (StdioFile, NetcdfFile): the descriptor of
  // the file where it stands (see FileDoor::OpenInPlace), of a new file
  // under its part name, and putting that in place (closing it); the
  // descriptor of a file written where it stands closed (flushed to the
  // disk first when durable).
  int OpenWhereItStands(bool readToo) const;
  int BeginReplace() const;
  bool EndReplace(int descriptor) const;
  bool EndInPlace(int descriptor) const;
  void AbandonReplace() const;
  // The size and CRC-32 of what a durable handle last put in place, read
  // back through the descriptor it was written through, while the name
  // still holds that file: what a state set's manifest lists. False with
  // errno set otherwise (in a run, a name that has become another file is
  // refused with code 26).
  bool WrittenContent(long long& bytes, uint32_t& crc) const;
  // The file that temporary (written in place) holds renamed onto this
  // name; false with errno set.
  bool TakeFrom(const OutputFile& temporary) const;
  // Flushes the folder the file stands in to the disk.
  bool FlushFolder() const;
  // A temporary written in place and then taken by another name (TakeFrom,
  // ReplaceByRename): see FileDoor::ListAsTemporary.
  void ListAsTemporary() const;
  void UnlistAsTemporary(bool remove) const;

 private:
  friend class RunFiles;
  explicit OutputFile(std::shared_ptr<FileDoor> door) : door_(std::move(door)) {}
  AppendResult AppendText(std::string_view text, int* error, bool wait) const;

  std::shared_ptr<FileDoor> door_;
  bool durable_ = false;
};

// Claims of the current run (RunFiles); nothing outside one.
OutputFile ClaimOutputFile(const std::string& path, const std::string& use, WriteManner manner = WriteManner::kOnce);
OutputFile ClaimRunFile(const std::string& path, const std::string& use, WriteManner manner = WriteManner::kOnce);
void ClaimInputFile(const std::string& path, const std::string& use, const FileState& state = {});
void ClaimDatedInputFiles(const DatedFamily& family, const std::string& use);
void ClaimConsumedFile(const std::string& path, const std::string& use,
                       const std::optional<DatedFamily>& renamedTo = std::nullopt);

// A file written once under a name of the run (a dump, the preprocessed
// control file, a coupling's export): OutputFile::Open(path, use).Write.
AppendResult WriteOutputFile(const std::string& path, const std::string& use, std::string_view text,
                             int* error = nullptr);
bool WriteOutputFile(FileJournal& log, const std::string& path, const std::string& use, std::string_view text);
// Appends text to a file the run keeps beside its control file (its log),
// held until the set-up's commit (RunFiles::AppendToLog: a file that cannot
// take it is given up with a WARNING, never waited on); outside a run false
// when it cannot be written.
bool AppendToRunFile(const std::string& path, const std::string& use, std::string_view text);
// The FATAL entry of a file that could not be written, with the system's
// reason, and code 18.
[[noreturn]] void ThrowWriteError(FileJournal& log, const std::string& path, int error);
// The system's reason for an error number, as the FATAL entry of a file
// gives it after the file's name ("No space left on device"); a wait on a
// pipe that a signal ended says so, naming the signal.
std::string FailureReason(int error);

// The whole of text as temporary's content, renamed onto target: one step
// for a reader that waits for the name (a coupling's semaphore). The stage
// that failed (the reason in failure), or kDone.
WriteStage ReplaceByRename(const OutputFile& target, const OutputFile& temporary, std::string_view text,
                           std::string& failure);

// Deletes a file the run consumes (a coupling's grid or semaphore), or
// renames it into a name the run writes; false (errno set) when the system
// refuses.
bool RemoveRunFile(const std::string& path, const std::string& use);
bool RenameRunFile(const std::string& from, const std::string& to, const std::string& use);

// Cuts an open file back to length (a write that failed takes back what it
// wrote): false with errno set.
bool CutBack(int descriptor, off_t length);
// Flushes the folders the files stand in to the disk (what was renamed into
// them), each once; false when one could not be.
bool FlushFoldersToDisk(const std::vector<std::string>& files);

// For the hooks of the tests only (files named by the environment): appends
// text, outside every claim; moves the files of a folder into another.
void AppendTestRecord(const std::string& path, std::string_view text);
bool WriteTestRecord(const std::string& path, std::string_view text);
void MoveTestFiles(const std::string& fromFolder, const std::string& intoFolder);

namespace files {
// The error number of an open of a pipe output whose wait for a reader a
// signal asking the run to stop ended (a wait at a write that ends so gives
// EINTR): FailureReason tells the two apart.
constexpr int kReaderWaitEnded = ECANCELED;
// Writes text to a descriptor the run keeps open for a device, a pipe or a
// socket: 0, or the error number (EINTR when a signal asked the run to stop
// while the file took nothing; a wait of a second is told once in the run's
// diagnostics). wait false: a file that takes nothing for a second, or a
// signal asking the run to stop, gives EAGAIN.
int WriteKept(int descriptor, std::string_view text, bool wait = true);
}  // namespace files
