#include "core/SignalHandling.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<SignalTarget*> g_application{nullptr};
static_assert(std::atomic<SignalTarget*>::is_always_lock_free);

void WriteRaw(const char* text) {
  ssize_t ignored = ::write(STDOUT_FILENO, text, std::strlen(text));
  (void)ignored;
}

}  // namespace

void SetCurrentApplication(SignalTarget* application) { g_application.store(application); }

SignalTarget* CurrentApplication() { return g_application.load(); }

extern "C" void HandleInterruptSignal(int) {
  std::signal(SIGINT, SIG_IGN);
  SignalTarget* application = g_application.load();
  if (application != nullptr && application->RequestCancel())
    WriteRaw("\nCntr-C pressed! please wait...\n\n");
}

extern "C" void HandleFloatingPointSignal(int, siginfo_t* info, void*) {
  const bool sent = info == nullptr || info->si_code == SI_USER || info->si_code == SI_TKILL ||
                    info->si_code == SI_QUEUE;
  if (!sent) {
    WriteRaw("floating point error\nFATAL: arithmetic trap, run aborted\n");
    _exit(kFloatingPointTrapExit);
  }
  SignalTarget* application = g_application.load();
  if (application != nullptr && application->FlagFloatingPointError()) WriteRaw("floating point error\n");
}

void InstallInterruptHandler() { std::signal(SIGINT, HandleInterruptSignal); }

void RemoveInterruptHandler() { std::signal(SIGINT, SIG_DFL); }

void IgnoreInterruptSignal() { std::signal(SIGINT, SIG_IGN); }

void InstallFloatingPointHandler() {
  struct sigaction action {};
  action.sa_sigaction = HandleFloatingPointSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}
