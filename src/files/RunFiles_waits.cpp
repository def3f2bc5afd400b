// Waits on pipes, told once per file, and the run's log, which never holds
// the run.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "files/OutputFile.h"
#include "files/RunFiles.h"

namespace {

// A second of waiting for the log is more than a courtesy may cost.
constexpr int kLogPatiencePolls = 20;
constexpr int kLogPollMs = 50;

// Writes text into a device, a pipe or a socket without blocking for long:
// 0, or the error number (EAGAIN: it took nothing for a second).
int WriteWithoutHolding(int descriptor, std::string_view text) {
  int waited = 0;
  while (!text.empty()) {
    pollfd ready{descriptor, POLLOUT, 0};
    if (::poll(&ready, 1, kLogPollMs) <= 0 || (ready.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
      if (++waited >= kLogPatiencePolls || RunFiles::StopAsked()) return EAGAIN;
      continue;
    }
    // a pipe that polls writable takes PIPE_BUF bytes without blocking
    const ssize_t n = ::write(descriptor, text.data(), std::min<size_t>(text.size(), PIPE_BUF));
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0) {
      return EIO;
    } else if (errno != EINTR && errno != EAGAIN) {
      return errno;
    }
  }
  return 0;
}

std::string LogFailure(int error) {
  switch (error) {
    case ENXIO:
      return "a named pipe that no one has opened for reading";
    case EAGAIN:
      return "a named pipe or device that takes nothing";
    default:
      return std::error_code(error, std::generic_category()).message();
  }
}

}  // namespace

void RunFiles::NoteWait(const std::string& path, const std::string& entry) {
  if (!waitsNoted_.insert(FileKey(path)).second) return;
  log_->JournalEntry(entry);
}

void RunFiles::NoteWaitOn(int descriptor) {
  struct stat file {};
  if (::fstat(descriptor, &file) != 0) return;
  for (const auto& [key, kept] : kept_) {
    struct stat status {};
    if (::fstat(kept, &status) != 0 || status.st_dev != file.st_dev || status.st_ino != file.st_ino) continue;
    NoteWait(key, "INFO: waiting for the reader of " + key +
                      ", a named pipe, to take more: the run goes on once it does");
    return;
  }
}

void RunFiles::AppendToLog(const std::string& path, const std::string& use, std::string_view text) {
  if (logsGivenUp_.count(path) != 0 || HoldAppend(path, text)) return;
  int error = 0;
  if (IsKept(path)) {
    PermitWrite(path, use);
    const int descriptor = KeptDescriptor(path, false);
    error = descriptor < 0 ? errno : WriteWithoutHolding(descriptor, text);
  } else if (AppendToOutputFile(path, use, text, &error) == AppendResult::kWritten) {
    error = 0;
  } else if (error == 0) {
    error = EIO;
  }
  if (error == 0) return;
  logsGivenUp_.insert(path);
  log_->JournalEntry("WARNING: the run's log " + path + " cannot take its notes (" + LogFailure(error) +
                     "): it is given up, and the run goes on without it");
}
