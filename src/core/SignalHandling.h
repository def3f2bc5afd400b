#pragma once
// Ctrl-C only records a cancel request that the time loop serves; the
// handlers touch nothing but lock-free atomics and write(2).
#include <csignal>

// What the handlers may ask of the application being run. Both calls must be
// async-signal-safe: they touch nothing but lock-free atomics.
class SignalTarget {
 public:
  // Sets the cancel request to "interrupt pending" when none is; true when it did.
  virtual bool RequestCancel() noexcept = 0;
  // Marks the floating-point error; true when the handler should say so.
  virtual bool FlagFloatingPointError() noexcept = 0;

 protected:
  ~SignalTarget() = default;
};

// The application being run, read by the handlers; null outside a run.
void SetCurrentApplication(SignalTarget* application);
SignalTarget* CurrentApplication();

extern "C" void HandleInterruptSignal(int signalNumber);
extern "C" void HandleFloatingPointSignal(int signalNumber, siginfo_t* info, void* context);

void InstallInterruptHandler();
void RemoveInterruptHandler();
void IgnoreInterruptSignal();
void InstallFloatingPointHandler();

// Exit status after an arithmetic trap: returning from the handler would
// re-run the faulting instruction for ever.
inline constexpr int kFloatingPointTrapExit = 136;

// Ignores SIGINT for the lifetime of a file operation, then installs the
// handler again (or restores the default action where the caller asks).
class InterruptGuard {
 public:
  enum class After { kInstallHandler, kDefaultAction };
  explicit InterruptGuard(After after = After::kInstallHandler) : after_(after) { IgnoreInterruptSignal(); }
  ~InterruptGuard() {
    if (after_ == After::kInstallHandler)
      InstallInterruptHandler();
    else
      RemoveInterruptHandler();
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  After after_;
};
