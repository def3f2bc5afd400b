// Waits on the devices, pipes and sockets a run keeps open, told once per
// file and ended by a signal asking the run to stop, and the run's log, which
// never holds the run.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>
#include <utility>

#include "files/FileDoor.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "files/WholeFile.h"

namespace {

// A second of a file taking nothing: no reader that is only slow, and more
// than a courtesy may cost.
constexpr int kPatiencePolls = 20;
constexpr int kPollMs = 50;

std::atomic<int (*)()> g_stopQuery{nullptr};
std::atomic<int (*)()> g_lastStopSignal{nullptr};

std::string LogFailure(int error) {
  switch (error) {
    case ENXIO:
      return "a named pipe that no one has opened for reading";
    case EAGAIN:
      return "a named pipe or device that takes nothing";
    case ELOOP:
    case ESTALE:
      return "it is no longer the file this run writes: a link or another file stands under its name";
    default:
      return std::error_code(error, std::generic_category()).message();
  }
}

}  // namespace

void RunFiles::SetStopQuery(int (*signalsSoFar)(), int (*lastSignal)()) {
  g_stopQuery.store(signalsSoFar);
  g_lastStopSignal.store(lastSignal);
}

bool RunFiles::StopAsked() {
  int (*query)() = g_stopQuery.load();
  return query != nullptr && query() > 0;
}

std::string RunFiles::StopSignalName() {
  int (*query)() = g_lastStopSignal.load();
  switch (query != nullptr ? query() : 0) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return {};
  }
}

int RunFiles::KeptDescriptor(FileDoor& door, bool waitForReader) {
  const std::string& key = door.Key();
  if (const auto found = kept_.find(key); found != kept_.end()) return found->second.descriptor;
  // a pipe opens once its reader has; opened without waiting, a stop can end the wait
  int descriptor = -1;
  bool noted = false;
  while ((descriptor = door.OpenNode(O_WRONLY, false)) < 0) {
    if (errno != ENXIO || !door.IsPipe() || !waitForReader) return -1;
    if (!std::exchange(noted, true))
      NoteWait(door.Path(), "INFO: waiting for a reader of " + door.Path() +
                                ", a named pipe that no one has opened for reading: the run goes on once one does");
    if (StopAsked()) {
      errno = files::kReaderWaitEnded;
      return -1;
    }
    const timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
  }
  // written blocking (OpenNode), a little at a time once poll says it takes it (WriteKept); a stream of it (a
  // grid written once) writes as to any file
  kept_.emplace(key, Kept{descriptor, door.Path()});
  return descriptor;
}

void RunFiles::NoteWait(const std::string& path, const std::string& entry) {
  if (!waitsNoted_.insert(FileKey(path)).second) return;
  log_->JournalEntry(entry);
}

void RunFiles::NoteWaitOn(int descriptor) {
  struct stat file {};
  if (::fstat(descriptor, &file) != 0) return;
  for (const auto& [key, kept] : kept_) {
    struct stat status {};
    if (::fstat(kept.descriptor, &status) != 0 || status.st_dev != file.st_dev || status.st_ino != file.st_ino)
      continue;
    NoteWait(key, "INFO: waiting for the reader of " + kept.path +
                      ", a named pipe, to take more: the run goes on once it does");
    return;
  }
}

void RunFiles::AppendToLog(const std::string& path, const std::string& use, std::string_view text) {
  if (logsGivenUp_.count(path) != 0 || HoldAppend(path, text)) return;
  const OutputFile log = Open(path, use);
  // a courtesy: a name that is no longer the log's file is given up as one that takes nothing, and gets nothing
  if (log.door_) log.door_->Attach(nullptr);
  int error = 0;
  if (log.AppendWithoutWaiting(text, &error) == AppendResult::kWritten) return;
  logsGivenUp_.insert(path);
  log_->JournalEntry("WARNING: the run's log " + path + " cannot take its notes (" +
                     LogFailure(error != 0 ? error : EIO) + "): it is given up, and the run goes on without it");
}

namespace files {

int WriteKept(int descriptor, std::string_view text, bool wait) {
  // a reader that takes nothing holds the run only until a signal asks it to stop: a pipe that polls writable
  // takes PIPE_BUF bytes without blocking
  int waited = 0;  // polls that found the file taking nothing
  while (!text.empty()) {
    pollfd ready{descriptor, POLLOUT, 0};
    if (::poll(&ready, 1, kPollMs) <= 0 || (ready.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
      ++waited;
      if (!wait && (waited >= kPatiencePolls || RunFiles::StopAsked())) return EAGAIN;
      if (RunFiles::StopAsked()) return EINTR;
      if (waited == kPatiencePolls)
        if (RunFiles* files = CurrentRunFiles()) files->NoteWaitOn(descriptor);
      continue;
    }
    const ssize_t n = ::write(descriptor, text.data(), std::min<size_t>(text.size(), PIPE_BUF));
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n < 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace files
