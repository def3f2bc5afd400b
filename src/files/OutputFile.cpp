/*
 * Writes the run's files as whole texts, appended rows, replacements or C streams. The functions
 * that take a path go through the current RunFiles when there is one; without it, outputs get a
 * door of their own and claims of inputs do nothing. An OutputFile asks its door for a descriptor,
 * writes to it and then closes it or hands it on, to EndReplace or to a stream. A handle without a
 * door fails its openings with EBADF. Errors travel as errno values until a message is made of
 * them.
 */
#include "files/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "base/LongPath.h"
#include "base/TestHooks.h"
#include "files/FileDoor.h"
#include "files/FilePaths.h"
#include "files/HeldFolder.h"
#include "files/RunFiles.h"

namespace {

std::string SystemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes the whole text at the descriptor's position; 0, or the error number
// of the write that failed.
int WriteAll(int descriptor, std::string_view text) {
  // One write may take only part of the text: if 4 of 10 bytes are taken, the next pass offers the
  // other 6.
  while (!text.empty()) {
    const ssize_t n = ::write(descriptor, text.data(), text.size());
    // A signal came before anything was written, so the same text is offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that takes nothing sets no errno; without this line the loop could go round for
    // ever.
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The length of a regular file open at the descriptor; -1 for a device or a
// pipe, which has nothing to cut back.
off_t LengthOf(int descriptor) {
  struct stat status {};
  // A failed fstat gives -1 as well, and AppendText then leaves the file uncut.
  return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
}

// A stream into a device, a pipe or a socket the run keeps open, on a
// descriptor of its own: its writes wait as WriteKept does, so that a signal
// asking the run to stop ends a wait on a reader that takes nothing. The C
// library keeps only a flag of a write that failed: the stream's close gives
// its reason again.
struct KeptStream {
  int descriptor;
  int error = 0;  // of the first write that failed
};

ssize_t WriteKeptStream(void* cookie, const char* data, size_t size) {
  auto* stream = static_cast<KeptStream*>(cookie);
  const int error = files::WriteKept(stream->descriptor, {data, size});
  if (error == 0) return static_cast<ssize_t>(size);
  // Only the first error is kept, so that CloseKeptStream reports where the trouble began and not
  // what followed from it.
  if (stream->error == 0) stream->error = error;
  errno = error;
  return -1;
}

int CloseKeptStream(void* cookie) {
  // Takes back the record that OpenKeptStream released, so that it is freed on both returns.
  const std::unique_ptr<KeptStream> stream(static_cast<KeptStream*>(cookie));
  const int closed = ::close(stream->descriptor);
  // An earlier failed write outranks the result of the close: the caller of fclose gets that
  // write's errno even if the close went well.
  if (stream->error == 0) return closed;
  errno = stream->error;
  return -1;
}

std::FILE* OpenKeptStream(int descriptor, const char* mode) {
  // The null entries are read and seek: the stream can only be written, front to back.
  const cookie_io_functions_t calls{nullptr, WriteKeptStream, nullptr, CloseKeptStream};
  auto stream = std::make_unique<KeptStream>(KeptStream{descriptor});
  std::FILE* file = ::fopencookie(stream.get(), mode, calls);
  // The stream owns the record, and with it the descriptor, only once it exists. On failure the
  // record is freed here and the descriptor stays with OpenStream, which closes it.
  if (file != nullptr) stream.release();
  return file;
}

// The stage of writing a whole file that the result of a write in place stands for.
WriteStage StageOf(AppendResult result, int error, std::string& failure) {
  failure = result == AppendResult::kWritten ? std::string() : FailureReason(error);
  // A close that failed inside Write arrives as kWriteFailed and so counts as kWrite; kClose never
  // comes from here.
  return result == AppendResult::kOpenFailed    ? WriteStage::kCreate
         : result == AppendResult::kWriteFailed ? WriteStage::kWrite
                                                : WriteStage::kDone;
}

}  // namespace

// ------------------------------------------------------------------ handles

OutputFile OutputFile::Claim(const std::string& path, const std::string& use, WriteManner manner,
                             const FileState& state) {
  // The manner and the state matter only to a RunFiles; without one the claim is a plain Open.
  if (RunFiles* files = CurrentRunFiles()) return files->Claim(path, use, state, manner);
  return Open(path, use);
}

OutputFile OutputFile::ClaimRunFile(const std::string& path, const std::string& use, WriteManner manner) {
  if (RunFiles* files = CurrentRunFiles()) return files->ClaimRunFile(path, use, manner);
  return Open(path, use);
}

OutputFile OutputFile::Open(const std::string& path, const std::string& use) {
  if (RunFiles* files = CurrentRunFiles()) return files->Open(path, use);
  return OutputFile(FileDoor::Alone(path, use));
}

const std::string& OutputFile::Name() const {
  // Static because a reference is returned, which must outlive the call.
  static const std::string kNone;
  return door_ ? door_->Path() : kNone;
}

const std::string& OutputFile::Use() const {
  static const std::string kNone;
  return door_ ? door_->Use() : kNone;
}

bool OutputFile::InPlace() const { return door_ && door_->InPlace(); }

int OutputFile::OpenWhereItStands(bool readToo) const {
  if (!door_) {
    errno = EBADF;
    return -1;
  }
  // Nothing is cut here, whichever access is asked for: the caller gets the file with its content
  // and decides itself what to write over.
  return door_->OpenInPlace(readToo ? FileDoor::Access::kReadWrite : FileDoor::Access::kRewrite);
}

int OutputFile::BeginReplace() const {
  if (!door_) {
    errno = EBADF;
    return -1;
  }
  return door_->BeginReplace();
}

// To be called only after BeginReplace gave a descriptor, which proves that there is a door; door_
// is not tested again. The same holds for EndInPlace after OpenWhereItStands.
bool OutputFile::EndReplace(int descriptor) const { return door_->EndReplace(descriptor, durable_); }

bool OutputFile::EndInPlace(int descriptor) const { return door_->EndInPlace(descriptor, durable_); }

bool OutputFile::WrittenContent(long long& bytes, uint32_t& crc) const {
  FileDoor::Content content;
  if (!door_) {
    errno = EBADF;
    return false;
  }
  // On failure bytes and crc keep the values the caller gave them.
  if (!door_->WrittenContent(content)) return false;
  bytes = content.bytes;
  crc = content.crc;
  return true;
}

void OutputFile::AbandonReplace() const {
  if (door_) door_->AbandonReplace();
}

bool OutputFile::TakeFrom(const OutputFile& temporary) const {
  if (!door_ || !temporary.door_) {
    errno = EBADF;
    return false;
  }
  return door_->TakeFrom(*temporary.door_);
}

bool OutputFile::FlushFolder() const { return door_ && door_->FlushFolder(); }

void OutputFile::ListAsTemporary() const {
  if (door_) door_->ListAsTemporary();
}

void OutputFile::UnlistAsTemporary(bool remove) const {
  if (door_) door_->UnlistAsTemporary(remove);
}

AppendResult OutputFile::Append(std::string_view text, int* error) const { return AppendText(text, error, true); }

AppendResult OutputFile::AppendWithoutWaiting(std::string_view text, int* error) const {
  return AppendText(text, error, false);
}

AppendResult OutputFile::AppendText(std::string_view text, int* error, bool wait) const {
  // Without a door the comma expression sets EBADF and yields -1, so one test below serves both
  // kinds of failure.
  const int descriptor = door_ ? door_->OpenInPlace(FileDoor::Access::kAppend, wait) : (errno = EBADF, -1);
  int failure = descriptor < 0 ? errno : 0;
  if (descriptor < 0) {
    if (error) *error = failure;
    return AppendResult::kOpenFailed;
  }
  // No length is taken on this branch and nothing is cut back after a failure.
  if (door_->InPlace()) {
    failure = files::WriteKept(descriptor, text, wait);
    ::close(descriptor);
  } else {
    // on failure the file is cut back to its length before, so no part of the text stays: shrinking needs no
    // room, so the cut succeeds where the write failed; should it fail too, its reason is the one reported
    const off_t length = LengthOf(descriptor);
    failure = WriteAll(descriptor, text);
    // For example, a file of 100 bytes that took 30 of 50 new ones stands at 130 and is cut back
    // to 100.
    if (failure != 0 && length >= 0 && !CutBack(descriptor, length)) failure = errno;
    // Looked at only when the write went well; after a failed write the file has been cut already
    // and the first reason stands.
    if (::close(descriptor) != 0 && failure == 0) {
      failure = errno;
      // the bytes may have reached the disk or not: take them back
      const int again = door_->OpenInPlace(FileDoor::Access::kRewrite);
      // The failed close has used up the old descriptor, hence the second opening. If that fails
      // too, the error of the close is reported and the file stays as it is.
      if (again >= 0) {
        if (length >= 0 && !CutBack(again, length)) failure = errno;
        ::close(again);
      }
    }
  }
  // Set on success too, to 0, so the caller need not clear it beforehand.
  if (error) *error = failure;
  return failure == 0 ? AppendResult::kWritten : AppendResult::kWriteFailed;
}

// Returns only when the whole text was written. openCode and openText serve a file that could not
// be opened; a failed write, or a wait for a reader that a signal ended, throws errc::kWrite
// instead.
void OutputFile::Append(FileJournal& log, std::string_view text, int openCode, const char* openText) const {
  int error = 0;
  switch (Append(text, &error)) {
    case AppendResult::kOpenFailed:
      // a pipe without reader, given up at a signal
      if (error == EINTR || error == files::kReaderWaitEnded) ThrowWriteError(log, Name(), error);
      ThrowFileFatal(log, openCode, openText, Name(), " (", FailureReason(error), ")");
    case AppendResult::kWriteFailed:
      ThrowWriteError(log, Name(), error);
    case AppendResult::kWritten:
      break;
  }
}

// The former content is given up before the new text is written, so a failure can cost both;
// Replace is the way to keep the old content until the new is complete.
AppendResult OutputFile::Write(std::string_view text, int* error) const {
  const int descriptor = door_ ? door_->OpenInPlace(FileDoor::Access::kRewrite) : (errno = EBADF, -1);
  if (descriptor < 0) {
    if (error) *error = errno;
    return AppendResult::kOpenFailed;
  }
  int failure = 0;
  if (door_->InPlace()) {
    failure = files::WriteKept(descriptor, text);
  } else {
    // emptied only now that the door has seen the file it is
    failure = CutBack(descriptor, 0) ? WriteAll(descriptor, text) : errno;
    // Leaves an empty file and not a part of the text. The result of this cut is not looked at, so
    // the reason reported is that of the write.
    if (failure != 0) CutBack(descriptor, 0);
  }
  // A failed close is reported as a failed write, but the text is not taken back here as it is in
  // AppendText.
  if (::close(descriptor) != 0 && failure == 0) failure = errno;
  if (error) *error = failure;
  return failure == 0 ? AppendResult::kWritten : AppendResult::kWriteFailed;
}

// False means only that the file could not be opened, with the reason in createError; a failed
// write throws. On success createError is set to 0.
bool OutputFile::Write(FileJournal& log, std::string_view text, int* createError) const {
  int error = 0;
  const AppendResult result = Write(text, &error);
  if (result == AppendResult::kWriteFailed) ThrowWriteError(log, Name(), error);
  if (createError) *createError = error;
  return result == AppendResult::kWritten;
}

WriteStage OutputFile::Replace(std::string_view text, std::string& failure) const {
  // a device or a pipe is written as it is: renamed over, it would become a file
  if (InPlace()) {
    int error = 0;
    const AppendResult result = Write(text, &error);
    return StageOf(result, error, failure);
  }
  // From here the text goes to a file of its own, and the name keeps its old content until
  // EndReplace puts the new one there.
  const int descriptor = BeginReplace();
  if (descriptor < 0) {
    failure = SystemMessage(errno);
    return WriteStage::kCreate;
  }
  // The error is held in a variable because the close and AbandonReplace may change errno before
  // the message is made.
  if (const int error = WriteAll(descriptor, text); error != 0) {
    ::close(descriptor);
    AbandonReplace();
    failure = SystemMessage(error);
    return WriteStage::kWrite;
  }
  // The descriptor is handed over with this call, whatever the result: no close follows on either
  // path.
  if (!EndReplace(descriptor)) {
    failure = SystemMessage(errno);
    return WriteStage::kClose;
  }
  failure.clear();
  return WriteStage::kDone;
}

std::FILE* OutputFile::OpenStream(const char* mode) const {
  // Only the first letter of the mode counts. With anything but 'a' a regular file is emptied
  // below, so a mode for reading would lose its content.
  const bool append = mode[0] == 'a';
  const int descriptor =
      door_ ? door_->OpenInPlace(append ? FileDoor::Access::kAppend : FileDoor::Access::kRewrite) : (errno = EBADF, -1);
  if (descriptor < 0) return nullptr;
  // fdopen does not empty a file for mode "w" as fopen does, so it is done here, before the stream
  // exists.
  if (!append && !door_->InPlace() && !CutBack(descriptor, 0)) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return nullptr;
  }
  // A kept device or pipe gets the stream whose writes go through WriteKept; any other file gets
  // an ordinary one. In both cases fclose closes the descriptor.
  std::FILE* file = door_->Kept() ? OpenKeptStream(descriptor, mode) : ::fdopen(descriptor, mode);
  // No stream took the descriptor over, so it is closed here, and errno is kept for the caller
  // across the close.
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
  }
  return file;
}

// ------------------------------------------------------------------ by name

OutputFile ClaimOutputFile(const std::string& path, const std::string& use, WriteManner manner) {
  return OutputFile::Claim(path, use, manner);
}

OutputFile ClaimRunFile(const std::string& path, const std::string& use, WriteManner manner) {
  return OutputFile::ClaimRunFile(path, use, manner);
}

void ClaimInputFile(const std::string& path, const std::string& use, const FileState& state) {
  if (RunFiles* files = CurrentRunFiles()) files->ClaimInput(path, use, state);
}

void ClaimDatedInputFiles(const DatedFamily& family, const std::string& use) {
  if (RunFiles* files = CurrentRunFiles()) files->ClaimDatedInput(family, use);
}

void ClaimConsumedFile(const std::string& path, const std::string& use, const std::optional<DatedFamily>& renamedTo) {
  if (RunFiles* files = CurrentRunFiles()) files->ClaimConsumedInput(path, use, renamedTo);
}

AppendResult WriteOutputFile(const std::string& path, const std::string& use, std::string_view text, int* error) {
  return OutputFile::Open(path, use).Write(text, error);
}

bool WriteOutputFile(FileJournal& log, const std::string& path, const std::string& use, std::string_view text) {
  return OutputFile::Open(path, use).Write(log, text);
}

bool AppendToRunFile(const std::string& path, const std::string& use, std::string_view text) {
  if (RunFiles* files = CurrentRunFiles()) {
    // The result of the write is not passed on: true then means only that the text was handed to
    // the run's log. Without a RunFiles it means that the text was written.
    files->AppendToLog(path, use, text);
    return true;
  }
  return OutputFile::Open(path, use).Append(text) == AppendResult::kWritten;
}

void ThrowWriteError(FileJournal& log, const std::string& path, int error) {
  ThrowFileFatal(log, errc::kWrite, "write error ", path, " ! (", FailureReason(error), ")");
}

std::string FailureReason(int error) {
  // An error of 0 is read as EIO, so that a failure is never explained with the system's text for
  // success.
  if (error != EINTR && error != files::kReaderWaitEnded) return SystemMessage(error != 0 ? error : EIO);
  const std::string name = RunFiles::StopSignalName();
  // Without a known name the message says just "a signal".
  const std::string signal = name.empty() ? "a signal" : "a signal (" + name + ")";
  if (error == EINTR) return signal + " asked the run to stop while the file, a pipe, took nothing: no reader reads it";
  return signal + " ended the wait for a reader of the file, a named pipe that no one has opened for reading";
}

WriteStage ReplaceByRename(const OutputFile& target, const OutputFile& temporary, std::string_view text,
                           std::string& failure) {
  // no moment between its making and its rename leaves it to a process ended at once
  temporary.ListAsTemporary();
  bool removed = false;
  // The guard unlists the temporary file on each way out, exceptions included. It holds removed by
  // reference, so it acts on the value at that moment and not on the false it began with.
  struct Unlist {
    const OutputFile& file;
    const bool& remove;
    ~Unlist() { file.UnlistAsTemporary(remove); }
  } unlist{temporary, removed};
  int error = 0;
  const AppendResult written = temporary.Write(text, &error);
  // A file that could not even be opened is not marked for removal, since what stands under the
  // name may not be this call's work.
  if (const WriteStage stage = StageOf(written, error, failure); stage != WriteStage::kDone) {
    // a file it made and could not fill is given up
    removed = written == AppendResult::kWriteFailed;
    return stage;
  }
  PauseForTest("semaphore-written");
  // a rename that fails removes it, unless its name holds another file by then
  if (!target.TakeFrom(temporary)) {
    // Taken before the guard runs, as its calls may change errno.
    failure = SystemMessage(errno);
    return WriteStage::kClose;
  }
  failure.clear();
  return WriteStage::kDone;
}

bool RemoveRunFile(const std::string& path, const std::string& use) {
  if (RunFiles* files = CurrentRunFiles()) files->PermitRemove(path, use);
  const HeldFolder folder(filepath::FolderOf(path));
  // unlinkat looks up the last component in the held folder and removes a link itself, not the
  // file it points to. With flag 0 it refuses a directory.
  return folder.Open() && ::unlinkat(folder.get(), filepath::LeafOf(path).c_str(), 0) == 0;
}

bool RenameRunFile(const std::string& from, const std::string& to, const std::string& use) {
  if (RunFiles* files = CurrentRunFiles()) files->PermitRename(from, to, use);
  // Both folders are held open over the rename, so the names are looked up in just these two. A
  // file already standing under the new name is replaced; a rename from one file system to another
  // fails and gives false.
  const HeldFolder source(filepath::FolderOf(from)), target(filepath::FolderOf(to));
  return source.Open() && target.Open() &&
         ::renameat(source.get(), filepath::LeafOf(from).c_str(), target.get(), filepath::LeafOf(to).c_str()) == 0;
}

// On false errno holds the reason, which callers report. The descriptor's position does not move,
// so Write cuts to 0 before its first byte and not after.
bool CutBack(int descriptor, off_t length) {
  while (::ftruncate(descriptor, length) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool FlushFoldersToDisk(const std::vector<std::string>& files) {
  std::set<std::string> folders;
  // The set has each folder flushed once: "a/x", "a/y" and "b" give "a" and ".".
  for (const std::string& file : files) folders.insert(filepath::FolderOf(file));
  bool flushed = true;
  for (const std::string& folder : folders) {
    const HeldFolder held(folder);
    // flushed stands last so that the remaining folders are still flushed after one has failed;
    // put first, it would make && skip them.
    flushed = held.Open() && held.FlushToDisk() && flushed;
  }
  return flushed;
}

// ------------------------------------------------------------------ test hooks

void MoveTestFiles(const std::string& fromFolder, const std::string& intoFolder) {
  // Errors gathered here are dropped. intoFolder must end in "/", because PrefixDirectory inserts
  // no separator: "out" and "a.txt" would give "outa.txt".
  std::error_code error;
  for (const auto& file : std::filesystem::directory_iterator(fromFolder, error))
    if (file.is_regular_file())
      std::filesystem::rename(file.path(), filepath::PrefixDirectory(intoFolder, file.path().filename().string()),
                              error);
}

bool WriteTestRecord(const std::string& path, std::string_view text) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  const int error = WriteAll(descriptor, text);
  // The close stands first so that it happens even when the write failed.
  return ::close(descriptor) == 0 && error == 0;
}

// The file is made if it is missing, and a failure goes unreported.
void AppendTestRecord(const std::string& path, std::string_view text) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (descriptor < 0) return;
  WriteAll(descriptor, text);
  ::close(descriptor);
}
