#include "core/RunOutputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/ModelError.h"
#include "io/NetcdfGridWriter.h"

namespace {

RunOutputs* g_outputs = nullptr;

std::string SystemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

RunOutputs* CurrentRunOutputs() { return g_outputs; }

void SetCurrentRunOutputs(RunOutputs* outputs) { g_outputs = outputs; }

RunOutputs::RunOutputs(DiagnosticsLog& log) : log_(&log) {}

RunOutputs::~RunOutputs() {
  if (!committed_)
    for (const auto& [final, temporary] : pending_) ::unlink(temporary.c_str());
  for (const auto& [folder, descriptor] : locks_) {
    // gone before it is free: a run that opens it meanwhile finds another file standing there and tries again
    ::unlink((folder + "/" + kLockFileName).c_str());
    ::close(descriptor);
  }
}

std::string RunOutputs::FileKey(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  return (error ? absolute.lexically_normal() : resolved).string();
}

void RunOutputs::Claim(const std::string& path, const std::string& use) {
  const std::string key = FileKey(path);
  const auto [entry, added] = uses_.emplace(key, use);
  if (!added && entry->second != use)
    ThrowFatal(*log_, errc::kOutputCreate, "two outputs of this run are written to one file, ", path, ": ",
               entry->second, " and ", use, ". Each would overwrite or mix with the other; give one of them another "
               "name.");
  LockFolder(std::filesystem::path(key).parent_path().string());
}

void RunOutputs::LockFolder(const std::string& folder) {
  if (locks_.count(folder) != 0) return;
  const std::string lockName = folder + "/" + kLockFileName;
  // a run ending meanwhile removes the file it held: lock the one that stands
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int descriptor = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      // a missing folder fails with its writer's own message
      if (errno != ENOENT)
        *log_ << "WARNING: cannot lock the output folder " << folder << " (" << SystemMessage(errno)
              << "); a second run started on it would not be stopped" << DiagnosticsLog::kEndMarker;
      return;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_SETLK, &lock) != 0) {
      const int error = errno;
      if (error == EACCES || error == EAGAIN) {
        struct flock holder = lock;
        const long process = ::fcntl(descriptor, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : 0;
        ::close(descriptor);
        ThrowFatal(*log_, errc::kOutputCreate, "the output folder ", folder, " is in use by another run (process ",
                   process, "): two runs writing into one folder mix and overwrite each other's files. Wait for it to "
                   "end or give this run another output folder.");
      }
      ::close(descriptor);
      *log_ << "WARNING: cannot lock the output folder " << folder << " (" << SystemMessage(error)
            << "); a second run started on it would not be stopped" << DiagnosticsLog::kEndMarker;
      return;
    }
    struct stat held {}, named {};
    if (::fstat(descriptor, &held) == 0 && ::stat(lockName.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      locks_.emplace(folder, descriptor);
      return;
    }
    ::close(descriptor);
  }
}

std::string RunOutputs::CreateName(const std::string& path) {
  if (committed_) return path;
  for (const auto& [final, temporary] : pending_)
    if (final == path) return temporary;
  const std::filesystem::path name(path);
  std::string temporary = (name.parent_path() / ("." + name.filename().string() + ".kavro-" +
                                                 std::to_string(static_cast<long>(::getpid()))))
                              .string();
  pending_.emplace_back(path, temporary);
  return temporary;
}

void RunOutputs::Commit() {
  for (const auto& [final, temporary] : pending_) {
    struct stat made {};
    // a name asked for and never written
    if (::stat(temporary.c_str(), &made) != 0) continue;
    if (::rename(temporary.c_str(), final.c_str()) != 0)
      ThrowFatal(*log_, errc::kOutputCreate, "cannot put ", final, " in place (", SystemMessage(errno), ")");
    NetcdfGridWriter::FileRenamed(temporary, final);
  }
  pending_.clear();
  committed_ = true;
}

namespace {

// Claims path for use in the current run and gives the name to create it under.
std::string ClaimForCreating(const std::string& path, const std::string& use) {
  RunOutputs* outputs = CurrentRunOutputs();
  if (outputs == nullptr) return path;
  outputs->Claim(path, use);
  return outputs->CreateName(path);
}

}  // namespace

std::FILE* CreateOutputFile(const std::string& path, const std::string& use, const char* mode) {
  return std::fopen(ClaimForCreating(path, use).c_str(), mode);
}

std::string OutputCreateName(const std::string& path) {
  RunOutputs* outputs = CurrentRunOutputs();
  return outputs ? outputs->CreateName(path) : path;
}

namespace {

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
// the write failed; should it fail too, its reason is the one reported.
AppendResult WriteAndClose(int descriptor, const std::string& name, std::string_view text, int* error) {
  struct stat before {};
  const off_t length = ::fstat(descriptor, &before) == 0 ? before.st_size : -1;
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

}  // namespace

AppendResult AppendToOutputFile(const std::string& path, std::string_view text, int* error) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (error) *error = errno;
    return AppendResult::kOpenFailed;
  }
  return WriteAndClose(descriptor, path, text, error);
}

void AppendToOutputFile(DiagnosticsLog& log, const std::string& path, std::string_view text, int openCode,
                        const char* openText) {
  int error = 0;
  switch (AppendToOutputFile(path, text, &error)) {
    case AppendResult::kOpenFailed:
      ThrowFatal(log, openCode, openText, path);
    case AppendResult::kWriteFailed:
      ThrowWriteError(log, path, error);
    case AppendResult::kWritten:
      break;
  }
}

AppendResult WriteOutputFile(const std::string& path, const std::string& use, std::string_view text, int* error) {
  const std::string name = ClaimForCreating(path, use);
  const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (error) *error = errno;
    return AppendResult::kOpenFailed;
  }
  return WriteAndClose(descriptor, name, text, error);
}

bool WriteOutputFile(DiagnosticsLog& log, const std::string& path, const std::string& use, std::string_view text) {
  int error = 0;
  const AppendResult result = WriteOutputFile(path, use, text, &error);
  if (result == AppendResult::kWriteFailed) ThrowWriteError(log, path, error);
  return result == AppendResult::kWritten;
}

void ThrowWriteError(DiagnosticsLog& log, const std::string& path, int error) {
  ThrowFatal(log, errc::kWrite, "write error ", path, " ! (", SystemMessage(error), ")");
}
