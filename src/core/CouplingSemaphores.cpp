/*
 * Keeps a run in step with an external partner through files. One path polls for the partner's
 * file, checking termination signals and interrupts between looks, and turns the command in its
 * first line into the shared cancel request. The other writes a semaphore under a temporary name
 * and renames it to the target. The cancel request is the state shared with the rest of the
 * application, so a wait can change how the run goes on.
 */
#include "core/CouplingSemaphores.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/ModelError.h"
#include "core/SignalHandling.h"
#include "files/OutputFile.h"

namespace {

// Any other character, such as the closing semicolon, ends the command word.
bool IsCommandCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}


}  // namespace

// The result is 0 continue, 1 finish, 2 stop without saving, 3 save and continue. For
// "Command=Finish;" the word spans positions 8 to 13, so "Finish" is cut out and gives 1. Matching
// is case-sensitive and by substring; an unknown word leaves the current request standing.
int32_t CouplingSemaphores::RequestFromLine(std::string_view line, int32_t current) {
  const size_t at = line.find("Command=");
  if (at == std::string_view::npos) return current;
  size_t end = at + 8;
  while (end < line.size() && IsCommandCharacter(line[end])) ++end;
  const std::string_view command = line.substr(at + 8, end - at - 8);
  // "SaveAndContinue" holds "Continue", so the order matters
  if (command.find("SaveAndContinue") != std::string_view::npos) return 3;
  if (command.find("Continue") != std::string_view::npos) return 0;
  if (command.find("Finish") != std::string_view::npos) return 1;
  if (command.find("StopWithoutSaving") != std::string_view::npos) return 2;
  return current;
}

timespec CouplingSemaphores::SleepInterval(int64_t ms) {
  if (ms < kShortestWaitMs) ms = kShortestWaitMs;
  timespec interval{};
  interval.tv_sec = static_cast<time_t>(ms / 1000);
  // nanosleep rejects nanoseconds of a full second or more, hence the split: 1500 ms becomes 1 s
  // and 500000000 ns.
  interval.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return interval;
}

std::string CouplingSemaphores::TemporaryNameFor(const std::string& target) {
  const size_t slash = target.rfind('/');
  // The slash stays in the directory part; a target without one gives a temporary name in the
  // working directory.
  const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  return directory + kTemporaryName + "." + std::to_string(static_cast<long>(::getpid()));
}

std::clock_t CouplingSemaphores::BusyWait(std::clock_t ticks) {
  const std::clock_t start = std::clock();
  std::clock_t now = start;
  while (now - start < ticks) now = std::clock();
  return now;
}

int32_t CouplingSemaphores::WaitForFile(const std::string& fileName, int64_t waitMilliseconds) {
  try {
    *log_ << "waiting for external synchronisation file " << fileName << "...";
    const timespec interval = SleepInterval(waitMilliseconds);
    std::FILE* file = nullptr;
    // A file that is already there skips the body, so neither signals nor interrupts are looked at
    // in that case.
    for (bool first = true; (file = std::fopen(fileName.c_str(), "r")) == nullptr; first = false) {
      if (first) PauseForTest("coupling-wait");
      // a partner stopped by the same scheduler would never answer
      if (const int signal = TerminationSignal(); signal != 0) {
        *log_ << " stopped waiting: " << TerminationSignalName(signal) << " received" << DiagnosticsLog::kEndMarker;
        return 0;
      }
      // an interrupt since the last look: asked once, its answer served here
      if (cancelRequest_->load() != 0) {
        MarkStopSignalsServed();
        // Cleared before the menu, so that after answer 0 or 3 the next pass does not ask again
        // for the same interrupt.
        cancelRequest_->store(0);
        *log_ << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName << "\nCancel the model? \n"
              << kCancelMenuAnswers << "\nchoose one of the above options: " << DiagnosticsLog::kEndMarker;
        int32_t choice = ReadMenuAnswer(menuInput_);
        if (choice > 3) choice = 0;
        if (choice == 2) {
          cancelRequest_->store(choice);
          throw ModelError(errc::kCancelNoSave);
        }
        // the partner may never come: the run finishes with the grids of the last exchange
        if (choice == 1) {
          cancelRequest_->store(choice);
          *log_ << "INFO: stopped waiting for " << fileName
                << ": the run finishes with this step as with cancel option 1, writing all grids, buffers and "
                   "states (exit code 99)"
                << DiagnosticsLog::kEndMarker;
          // The stored request 1 tells this end of the wait from a termination signal, which
          // returns 0 without touching the request.
          return 0;
        }
        if (choice == 3 && flush_) flush_();
        ContinueAfterStop();
        InstallInterruptHandler();
      }
      // an interrupted sleep only brings the next look forward
      ::nanosleep(&interval, nullptr);
      InstallInterruptHandler();
    }
    *log_ << "found it! " << DiagnosticsLog::kEndMarker;
    std::string line;
    line.reserve(kFirstLineLength);
    // The length is tested before fgetc, so reading stops at 1199 characters; an empty file gives
    // an empty line and leaves the request unchanged.
    for (int c; line.size() < kFirstLineLength && (c = std::fgetc(file)) != EOF && c != '\n';)
      line += static_cast<char>(c);
    std::fclose(file);
    cancelRequest_->store(RequestFromLine(line, cancelRequest_->load()));
    return 1;
  } catch (const ModelError&) {
    *log_ << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << DiagnosticsLog::kEndMarker;
    throw;
  }
}

void CouplingSemaphores::WriteSemaphore(const std::string& fileName, std::string_view text) {
  if (fileName.empty()) return;
  const std::string temporary = TemporaryNameFor(fileName);
  std::string reason;
  // The stage that failed picks the message and code, and reason carries the detail into it; only
  // kDone returns normally.
  switch (ReplaceByRename(OutputFile::Open(fileName, "the coupling's semaphore"),
                          OutputFile::Open(temporary, "the coupling's temporary semaphore"), text, reason)) {
    case WriteStage::kDone:
      return;
    case WriteStage::kCreate:
      ThrowFatal(*log_, errc::kOutputCreate, "error creating temporary semaphore file ", temporary, " (", reason,
                 ")");
    case WriteStage::kWrite:
      ThrowFatal(*log_, errc::kWrite, "write error ", temporary, " ! (", reason, ")");
    case WriteStage::kClose:
      ThrowFatal(*log_, errc::kOutputCreate, "error renaming semaphore file ", temporary, " to ", fileName, " (",
                 reason, ")");
  }
}
