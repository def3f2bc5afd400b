#include "files/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files/FilePaths.h"
#include "files/RunFiles.h"
#include "files/StdioFile.h"

namespace {

std::string SystemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

bool IsKept(const std::string& path) { return CurrentRunFiles() != nullptr && CurrentRunFiles()->IsKept(path); }

// Writes the whole text at the descriptor's position; 0, or the error number
// of the write that failed.
int WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(descriptor, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Writes text at the end of (or, truncating, as the whole of) an open file
// and closes it; on failure the file is cut back to its length before, so no
// part of the text stays. Shrinking needs no room, so the cut succeeds where
// the write failed; should it fail too, its reason is the one reported. A
// device or a pipe has nothing to cut.
AppendResult WriteAndClose(int descriptor, const std::string& name, std::string_view text, int* error) {
  struct stat before {};
  const off_t length = ::fstat(descriptor, &before) == 0 && S_ISREG(before.st_mode) ? before.st_size : -1;
  int failure = WriteAll(descriptor, text);
  if (failure != 0 && length >= 0 && ::ftruncate(descriptor, length) != 0) failure = errno;
  if (::close(descriptor) != 0 && failure == 0) {
    failure = errno;
    // the bytes may have reached the disk or not: take them back
    if (length >= 0 && ::truncate(name.c_str(), length) != 0) failure = errno;
  }
  if (error) *error = failure;
  return failure == 0 ? AppendResult::kWritten : AppendResult::kWriteFailed;
}

// A device, a pipe or a socket the run keeps open: the text goes to its descriptor.
AppendResult WriteToKept(const std::string& path, std::string_view text, int* error) {
  const int descriptor = CurrentRunFiles()->KeptDescriptor(path);
  if (descriptor < 0) {
    if (error) *error = errno;
    return AppendResult::kOpenFailed;
  }
  const int failure = files::WriteKept(descriptor, text);
  if (error) *error = failure;
  return failure == 0 ? AppendResult::kWritten : AppendResult::kWriteFailed;
}

// A stream into a device, a pipe or a socket the run keeps open, on a
// descriptor of its own: its writes wait as WriteKept does, so that a signal
// asking the run to stop ends a wait on a reader that takes nothing.
ssize_t WriteKeptStream(void* cookie, const char* data, size_t size) {
  const int error = files::WriteKept(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), {data, size});
  if (error == 0) return static_cast<ssize_t>(size);
  errno = error;
  return -1;
}

int CloseKeptStream(void* cookie) { return ::close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

std::FILE* OpenKeptStream(int descriptor, const char* mode) {
  const cookie_io_functions_t calls{nullptr, WriteKeptStream, nullptr, CloseKeptStream};
  return ::fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(descriptor)), mode, calls);
}

}  // namespace

std::string OutputCreateName(const std::string& path, const std::string& use) {
  RunFiles* files = CurrentRunFiles();
  return files ? files->CreateName(path, use) : path;
}

void ClaimOutputFile(const std::string& path, const std::string& use, WriteManner manner) {
  if (RunFiles* files = CurrentRunFiles()) files->Claim(path, use, {}, manner);
}

void ClaimRunFile(const std::string& path, const std::string& use, WriteManner manner) {
  if (RunFiles* files = CurrentRunFiles()) files->ClaimRunFile(path, use, manner);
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

int OpenForWriting(const std::string& path, const std::string& use, bool append) {
  RunFiles* files = CurrentRunFiles();
  if (files) files->PermitWrite(path, use);
  if (IsKept(path)) {
    const int kept = files->KeptDescriptor(path);
    return kept < 0 ? -1 : ::fcntl(kept, F_DUPFD_CLOEXEC, 0);
  }
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
  if (descriptor < 0) return -1;
  if (files) files->CheckOpened(path, descriptor, use);
  struct stat status {};
  if (!append && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(descriptor, 0) != 0) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

std::FILE* OpenStream(const std::string& path, const std::string& use, const char* mode) {
  const int descriptor = OpenForWriting(path, use, mode[0] == 'a');
  if (descriptor < 0) return nullptr;
  std::FILE* file = IsKept(path) ? OpenKeptStream(descriptor, mode) : ::fdopen(descriptor, mode);
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
  }
  return file;
}

std::FILE* CreateOutputFile(const std::string& path, const std::string& use, const char* mode) {
  return OpenStream(OutputCreateName(path, use), use, mode);
}

AppendResult AppendToOutputFile(const std::string& path, const std::string& use, std::string_view text, int* error) {
  if (IsKept(path)) {
    CurrentRunFiles()->PermitWrite(path, use);
    return WriteToKept(path, text, error);
  }
  const int descriptor = OpenForWriting(path, use, true);
  if (descriptor < 0) {
    if (error) *error = errno;
    return AppendResult::kOpenFailed;
  }
  return WriteAndClose(descriptor, path, text, error);
}

void AppendToOutputFile(FileJournal& log, const std::string& path, const std::string& use, std::string_view text,
                        int openCode, const char* openText) {
  int error = 0;
  switch (AppendToOutputFile(path, use, text, &error)) {
    case AppendResult::kOpenFailed:
      // a pipe without reader, given up at a signal
      if (error == EINTR) ThrowWriteError(log, path, error);
      ThrowFileFatal(log, openCode, openText, path);
    case AppendResult::kWriteFailed:
      ThrowWriteError(log, path, error);
    case AppendResult::kWritten:
      break;
  }
}

bool AppendToRunFile(const std::string& path, const std::string& use, std::string_view text) {
  if (RunFiles* files = CurrentRunFiles()) {
    files->AppendToLog(path, use, text);
    return true;
  }
  return AppendToOutputFile(path, use, text) == AppendResult::kWritten;
}

AppendResult WriteOutputFile(const std::string& path, const std::string& use, std::string_view text, int* error) {
  const std::string name = OutputCreateName(path, use);
  if (IsKept(name)) return WriteToKept(name, text, error);
  const int descriptor = OpenForWriting(name, use, false);
  if (descriptor < 0) {
    if (error) *error = errno;
    return AppendResult::kOpenFailed;
  }
  return WriteAndClose(descriptor, name, text, error);
}

bool WriteOutputFile(FileJournal& log, const std::string& path, const std::string& use, std::string_view text) {
  int error = 0;
  const AppendResult result = WriteOutputFile(path, use, text, &error);
  if (result == AppendResult::kWriteFailed) ThrowWriteError(log, path, error);
  return result == AppendResult::kWritten;
}

void ThrowWriteError(FileJournal& log, const std::string& path, int error) {
  if (error == EINTR)
    ThrowFileFatal(log, errc::kWrite, "write error ", path,
                   " ! (a signal asked the run to stop while the file, a pipe, took nothing: no reader reads it)");
  ThrowFileFatal(log, errc::kWrite, "write error ", path, " ! (", SystemMessage(error), ")");
}

WriteStage ReplaceByRename(const std::string& path, const std::string& use, std::string_view text,
                           const std::string& temporary, std::string& failure) {
  RunFiles* files = CurrentRunFiles();
  if (files) files->PermitWrite(path, use);
  const int descriptor = OpenForWriting(temporary, use, false);
  if (descriptor < 0) {
    failure = SystemMessage(errno);
    return WriteStage::kCreate;
  }
  int error = 0;
  if (WriteAndClose(descriptor, temporary, text, &error) != AppendResult::kWritten) {
    failure = SystemMessage(error);
    ::unlink(temporary.c_str());
    return WriteStage::kWrite;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = SystemMessage(errno);
    ::unlink(temporary.c_str());
    return WriteStage::kClose;
  }
  failure.clear();
  return WriteStage::kDone;
}

WriteStage ReplaceFileContent(const std::string& path, const std::string& use, std::string_view text,
                              std::string& failure) {
  StdioFile file;
  if (!file.OpenReplacing(path, "wb", use)) {
    failure = file.Failure();
    return WriteStage::kCreate;
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
    failure = errno != 0 ? SystemMessage(errno) : std::string("a write failed");
    return WriteStage::kWrite;
  }
  if (!file.Close()) {
    failure = file.Failure();
    return WriteStage::kClose;
  }
  failure.clear();
  return WriteStage::kDone;
}

bool RemoveRunFile(const std::string& path, const std::string& use) {
  if (RunFiles* files = CurrentRunFiles()) files->PermitRemove(path, use);
  return ::unlink(path.c_str()) == 0;
}

bool RenameRunFile(const std::string& from, const std::string& to, const std::string& use) {
  if (RunFiles* files = CurrentRunFiles()) files->PermitRename(from, to, use);
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void MoveTestFiles(const std::string& fromFolder, const std::string& intoFolder) {
  std::error_code error;
  for (const auto& file : std::filesystem::directory_iterator(fromFolder, error))
    if (file.is_regular_file())
      std::filesystem::rename(file.path(), filepath::PrefixDirectory(intoFolder, file.path().filename().string()),
                              error);
}

bool WriteTestRecord(const std::string& path, std::string_view text) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  return WriteAndClose(descriptor, path, text, nullptr) == AppendResult::kWritten;
}

void AppendTestRecord(const std::string& path, std::string_view text) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (descriptor < 0) return;
  WriteAll(descriptor, text);
  ::close(descriptor);
}
