#pragma once
// Lock-step with an external model through semaphore files: wait for its
// file and obey the command in it, signal it through our own file, written
// whole by a rename so it never sees a half-written one.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/DiagnosticsLog.h"

class CouplingSemaphores {
 public:
  static constexpr const char* kTemporaryName = "Kavro_Qix_temporary_semaphore.file";
  static constexpr const char* kFinishText = "Command=Finish;";
  static constexpr size_t kFirstLineLength = 1199;
  static constexpr int64_t kShortestWaitMs = 1;

  // cancelRequest is the application's, shared with the interrupt handler.
  CouplingSemaphores(DiagnosticsLog& log, std::atomic<int32_t>& cancelRequest)
      : log_(&log), cancelRequest_(&cancelRequest) {}

  // Where the waiting menu reads its choice (standard input when null).
  void SetMenuInput(std::istream* input) { menuInput_ = input; }
  // What the waiting menu's answer 3 does: write all buffers.
  void SetFlush(std::function<void()> flush) { flush_ = std::move(flush); }

  // Polls until the file can be opened, then sets the cancel request from
  // its command; returns 1. The file is left in place. Each interrupt shows
  // the waiting menu once: 0 waits on, 3 writes all buffers and waits on, 2
  // throws 98, and 1, or no answer possible (a batch job), ends the wait
  // with the request 1: 0, the run finishes with this step. A termination
  // signal ends the wait: 0.
  int32_t WaitForFile(const std::string& fileName, int64_t waitMilliseconds);
  // Writes text as the file (nothing without a name); failures are fatal,
  // as the external model would otherwise wait for ever.
  void WriteSemaphore(const std::string& fileName, std::string_view text);
  void WriteFinishSemaphore(const std::string& fileName) { WriteSemaphore(fileName, kFinishText); }
  // Reads the processor clock until it has advanced by ticks; the last reading.
  static std::clock_t BusyWait(std::clock_t ticks);

  // The request a semaphore's first line asks for; current when it asks none.
  static int32_t RequestFromLine(std::string_view firstLine, int32_t current);
  // The pause between two looks; never zero, so waiting costs no processor time.
  static timespec SleepInterval(int64_t waitMilliseconds);
  // Beside the target, so the rename never crosses file systems, and one per
  // process, so two models writing into one folder do not collide.
  static std::string TemporaryNameFor(const std::string& target);

 private:
  DiagnosticsLog* log_;
  std::atomic<int32_t>* cancelRequest_;
  std::istream* menuInput_ = nullptr;
  std::function<void()> flush_;
};
