#include "core/SignalHandling.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <istream>

#include "core/RunOutputs.h"

namespace {

std::atomic<SignalTarget*> g_application{nullptr};
static_assert(std::atomic<SignalTarget*>::is_always_lock_free);
std::atomic<int> g_termination{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kNoAnswer = 1;  // finish with outputs
constexpr int kAnswerPollMs = 200;

void WriteRaw(const char* text) {
  ssize_t ignored = ::write(STDOUT_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Slow system calls the signal interrupts go on where they were.
void SetHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

int32_t AnswerOf(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

}  // namespace

void SetCurrentApplication(SignalTarget* application) { g_application.store(application); }

SignalTarget* CurrentApplication() { return g_application.load(); }

extern "C" void HandleInterruptSignal(int) {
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

extern "C" void HandleTerminationSignal(int signalNumber) {
  int expected = 0;
  if (g_application.load() == nullptr || !g_termination.compare_exchange_strong(expected, signalNumber)) {
    // blocked while this handler runs, so it ends the process on return
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    return;
  }
  WriteRaw(signalNumber == SIGHUP ? "\nSIGHUP received: the run finishes with the next step, please wait...\n\n"
                                  : "\nSIGTERM received: the run finishes with the next step, please wait...\n\n");
}

extern "C" void HandleSetUpSignal(int signalNumber) {
  const int savedErrno = errno;
  // a commit under way raises the signal again once its files are in place
  if (!RunOutputs::RemovePendingFilesNow(signalNumber)) {
    errno = savedErrno;
    return;
  }
  DiagnosticsLog::NoteHeldFileNow();
  // blocked while this handler runs, so it ends the process on return
  std::signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void InstallInterruptHandler() { SetHandler(SIGINT, HandleInterruptSignal); }

void RemoveInterruptHandler() { std::signal(SIGINT, SIG_DFL); }

void IgnoreInterruptSignal() { std::signal(SIGINT, SIG_IGN); }

void InstallFloatingPointHandler() {
  struct sigaction action {};
  action.sa_sigaction = HandleFloatingPointSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}

void InstallTerminationHandlers() {
  SetHandler(SIGTERM, HandleTerminationSignal);
  SetHandler(SIGHUP, HandleTerminationSignal);
}

void RemoveTerminationHandlers() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
}

void InstallSetUpHandlers() {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN)
      continue;
    SetHandler(signalNumber, HandleSetUpSignal);
  }
}

int TerminationSignal() { return g_termination.load(); }

void ClearTerminationRequest() { g_termination.store(0); }

const char* TerminationSignalName(int signalNumber) { return signalNumber == SIGHUP ? "SIGHUP" : "SIGTERM"; }

int32_t ReadMenuAnswer(std::istream* input) {
  if (input != nullptr) {
    char c = 0;
    return *input >> c ? AnswerOf(c) : kNoAnswer;
  }
  for (;;) {
    if (TerminationSignal() != 0) return kNoAnswer;
    pollfd wait{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&wait, 1, kAnswerPollMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return kNoAnswer;
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return kNoAnswer;
    if (!std::isspace(static_cast<unsigned char>(c))) return AnswerOf(c);
  }
}

InterruptGuard::InterruptGuard() {
  sigaction(SIGINT, nullptr, &previous_);
  if ((previous_.sa_flags & SA_SIGINFO) == 0 && previous_.sa_handler == HandleInterruptSignal) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  changed_ = true;
}

InterruptGuard::~InterruptGuard() {
  if (changed_) sigaction(SIGINT, &previous_, nullptr);
}
