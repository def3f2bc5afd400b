#include "core/SignalHandling.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <istream>
#include <thread>
#include <utility>

#include "base/TestHooks.h"
#include "core/ConsoleOutput.h"
#include "core/DiagnosticsLog.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"

namespace {

std::atomic<SignalTarget*> g_application{nullptr};
static_assert(std::atomic<SignalTarget*>::is_always_lock_free);
std::atomic<int> g_termination{0};
static_assert(std::atomic<int>::is_always_lock_free);
// SIGINT, SIGTERM and SIGHUP taken by the time loop's handlers, and those of
// them the time loop has served: a wait on a pipe output ends while any is
// not served, also one that came just before the wait began
std::atomic<int> g_stopSignals{0};
std::atomic<int> g_servedStopSignals{0};
std::atomic<int> g_lastStopSignal{0};  // its number, for the entry of a wait it ended
// the stop signals a menu answered with "continue": the console may stall again after them
std::atomic<int> g_continuedStopSignals{0};
// SIGINT, SIGTERM and SIGHUP that the launcher had set to be ignored (nohup, a script's "&"): bit per signal
std::atomic<unsigned> g_inheritedIgnores{0};

bool IgnoredByLauncher(int signalNumber) { return (g_inheritedIgnores.load() & (1u << signalNumber)) != 0; }

int UnservedStopSignals() { return g_stopSignals.load() - g_servedStopSignals.load(); }
int LastStopSignal() { return g_lastStopSignal.load(); }

void CountStopSignal(int signalNumber) {
  g_lastStopSignal.store(signalNumber);
  g_stopSignals.fetch_add(1);
}

// What the set-up's handler does with a signal: end the process (set-up),
// record it for the end of the hand-over, or pass it on to the time loop's
// handler (a signal that found the set-up's handler as the time loop's were
// being installed).
enum SetUpPhase : int { kSetUpPhase, kHandOverPhase, kTimeLoopPhase };
std::atomic<int> g_phase{kSetUpPhase};
std::atomic<int> g_setUpHandlersInside{0};
std::atomic<unsigned> g_recordedSignals{0};  // bit per signal number
static_assert(std::atomic<unsigned>::is_always_lock_free);

void WaitForSetUpHandlers() {
  while (g_setUpHandlersInside.load() != 0) std::this_thread::yield();
}

// A last FATAL entry made of pieces, built without the allocator.
void WriteLastEntry(std::initializer_list<const char*> pieces) {
  char text[512];
  size_t length = 0;
  for (const char* piece : pieces)
    for (const char* c = piece; *c != '\0' && length + 1 < sizeof text; ++c) text[length++] = *c;
  text[length] = '\0';
  DiagnosticsLog::WriteFatalNow(text);
}

// When a signal ends the process at once: during a set-up, as a second stop
// signal of a run, or between runs.
enum class SignalEnd { kSetUp, kSecond, kOutsideRun };

// "FATAL: SIGINT received during the set-up ...", or a second SIGTERM or
// SIGHUP that ends the run at once.
void WriteSignalEntry(int signalNumber, SignalEnd end) {
  const char* name = signalNumber == SIGINT ? "SIGINT" : signalNumber == SIGHUP ? "SIGHUP" : "SIGTERM";
  char code[4] = {};
  const int exitCode = 128 + signalNumber;
  code[0] = static_cast<char>('0' + exitCode / 100);
  code[1] = static_cast<char>('0' + exitCode / 10 % 10);
  code[2] = static_cast<char>('0' + exitCode % 10);
  if (end == SignalEnd::kSetUp)
    WriteLastEntry({name, DiagnosticsLog::kSignalEntryMark, ": the run ends before its first step (exit code ", code,
                    "); the files it made under temporary names and its lock files are removed, the files of an "
                    "earlier run are left as they were"});
  else
    WriteLastEntry({name, end == SignalEnd::kSecond ? " received, a second stop signal" : " received between runs",
                    ": the process ends at once (exit code ", code,
                    "); the run's lock files and the files it was writing under temporary names are removed, its "
                    "outputs end where it stopped"});
}

// The process ends at a signal's default action: nothing of the run's own
// stays behind but its outputs.
void EndAtSignal(int signalNumber, SignalEnd end) {
  RunFiles::RemovePendingFilesNow();
  WriteSignalEntry(signalNumber, end);
  DiagnosticsLog::PlaceHeldFileNow();
  // blocked while the handler runs, so it ends the process on return
  std::signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Whether the process ends through the program's own exits.
std::atomic<bool> g_ownEnd{false};

// Called by exit(): a library that ends the process (the parallel runtime
// that cannot create its threads) passes none of the program's own exits.
void EndedOutsideTheProgram() {
  if (g_ownEnd.load()) return;
  RunFiles::RemovePendingFilesNow();
  WriteLastEntry({"the process ends outside the program's own exits (a library it uses, such as the parallel "
                  "runtime, ended it; its message is on the console): the run stops where it was, its lock files "
                  "and the files it was writing under temporary names are removed"});
  DiagnosticsLog::PlaceHeldFileNow();
}

constexpr int kNoAnswer = 1;  // finish with outputs
constexpr int kAnswerPollMs = 200;

// never waits: a console nobody reads must not hold a handler
void WriteRaw(const char* text) { ConsoleOutput::WriteNow(STDOUT_FILENO, text, std::strlen(text)); }

// Slow system calls the signal interrupts go on where they were. A signal
// the launcher set to be ignored stays so.
void SetHandler(int signalNumber, void (*handler)(int)) {
  if (IgnoredByLauncher(signalNumber)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

int32_t AnswerOf(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

// A handler's failed write (a console whose reader has gone) must not change
// the reason the interrupted code is about to read.
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;

 private:
  int saved_;
};

}  // namespace

void SetCurrentApplication(SignalTarget* application) { g_application.store(application); }

SignalTarget* CurrentApplication() { return g_application.load(); }

extern "C" void HandleInterruptSignal(int) {
  const ErrnoKept kept;
  CountStopSignal(SIGINT);
  SignalTarget* application = g_application.load();
  if (application != nullptr && application->RequestCancel())
    WriteRaw("\nCntr-C pressed! please wait...\n\n");
}

extern "C" void HandleFloatingPointSignal(int, siginfo_t* info, void*) {
  const ErrnoKept kept;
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
  const ErrnoKept kept;
  CountStopSignal(signalNumber);
  int expected = 0;
  if (g_application.load() == nullptr || !g_termination.compare_exchange_strong(expected, signalNumber)) {
    EndAtSignal(signalNumber, g_application.load() == nullptr ? SignalEnd::kOutsideRun : SignalEnd::kSecond);
    return;
  }
  WriteRaw(signalNumber == SIGHUP ? "\nSIGHUP received: the run finishes with the next step, please wait...\n\n"
                                  : "\nSIGTERM received: the run finishes with the next step, please wait...\n\n");
}

extern "C" void HandleSetUpSignal(int signalNumber) {
  const ErrnoKept kept;
  g_setUpHandlersInside.fetch_add(1);
  const int phase = g_phase.load();
  if (phase != kSetUpPhase) {
    // recorded for the time loop; a wait on a pipe meanwhile ends at it all the same
    if (phase == kHandOverPhase) {
      g_recordedSignals.fetch_or(1u << signalNumber);
      CountStopSignal(signalNumber);
    }
    g_setUpHandlersInside.fetch_sub(1);
    if (phase == kTimeLoopPhase) {
      if (signalNumber == SIGINT)
        HandleInterruptSignal(signalNumber);
      else
        HandleTerminationSignal(signalNumber);
    }
    return;
  }
  // left counted: a hand-over that begins meanwhile waits for the end of the process
  EndAtSignal(signalNumber, SignalEnd::kSetUp);
}

void InstallInterruptHandler() { SetHandler(SIGINT, HandleInterruptSignal); }

void RemoveInterruptHandler() { std::signal(SIGINT, IgnoredByLauncher(SIGINT) ? SIG_IGN : SIG_DFL); }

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
  for (const int signalNumber : {SIGTERM, SIGHUP})
    std::signal(signalNumber, IgnoredByLauncher(signalNumber) ? SIG_IGN : SIG_DFL);
}

void KeepLauncherIgnores() {
  unsigned ignored = 0;
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN)
      ignored |= 1u << signalNumber;
  }
  g_inheritedIgnores.store(ignored);
}

void UnblockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, signalNumber);
  // one the launcher held back is delivered now
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
}

void InstallSetUpHandlers() {
  RunFiles::SetStopQuery(UnservedStopSignals, LastStopSignal);
  g_phase.store(kSetUpPhase);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN)
      continue;
    SetHandler(signalNumber, HandleSetUpSignal);
  }
}

void BeginSetUpHandOver() {
  g_phase.store(kHandOverPhase);
  // a handler that saw the set-up removes its files before any is put in place
  WaitForSetUpHandlers();
}

void EndSetUpHandOver(bool timeLoop) {
  int expected = kHandOverPhase;
  if (!g_phase.compare_exchange_strong(expected, timeLoop ? kTimeLoopPhase : kSetUpPhase)) return;
  WaitForSetUpHandlers();
  const unsigned recorded = g_recordedSignals.exchange(0);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    if ((recorded & (1u << signalNumber)) != 0) raise(signalNumber);
}

namespace {

// each thread's own, as its signal mask is
thread_local bool g_stopSignalsHeld = false;
thread_local sigset_t g_maskBeforeHold;

}  // namespace

bool HoldStopSignals() {
  if (g_stopSignalsHeld) return false;
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, signalNumber);
  g_stopSignalsHeld = pthread_sigmask(SIG_BLOCK, &stop, &g_maskBeforeHold) == 0;
  return g_stopSignalsHeld;
}

void ReleaseStopSignals() {
  if (!std::exchange(g_stopSignalsHeld, false)) return;
  // one that came meanwhile is delivered now
  pthread_sigmask(SIG_SETMASK, &g_maskBeforeHold, nullptr);
}

void PauseForTestInHandler(const char* point) noexcept {
  // the hook's own reading may allocate: only the variable's value as it stands
  const char* wanted = std::getenv("KAVRO_TEST_PAUSE_AT");
  if (wanted == nullptr || !testhook::ListsPoint(wanted, point)) return;
  WriteRaw("\ntest pause at ");
  WriteRaw(point);
  WriteRaw("\n");
  raise(SIGSTOP);
}

void WatchForEndsOutsideTheProgram() {
  static const bool registered = std::atexit(EndedOutsideTheProgram) == 0;
  (void)registered;
  g_ownEnd.store(false);
}

void MarkOwnEnd() { g_ownEnd.store(true); }

int UnservedStopSignal() { return UnservedStopSignals() > 0 ? LastStopSignal() : 0; }

int TerminationSignal() { return g_termination.load(); }

void MarkStopSignalsServed() { g_servedStopSignals.store(g_stopSignals.load()); }

void ContinueAfterStop() { g_continuedStopSignals.store(g_servedStopSignals.load()); }

bool StopUnderWay() { return g_termination.load() != 0 || g_stopSignals.load() > g_continuedStopSignals.load(); }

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
  // the set-up's handler removes what the set-up made: a file half written there goes with it
  if ((previous_.sa_flags & SA_SIGINFO) == 0 &&
      (previous_.sa_handler == HandleInterruptSignal || previous_.sa_handler == HandleSetUpSignal))
    return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  changed_ = true;
}

InterruptGuard::~InterruptGuard() {
  if (changed_) sigaction(SIGINT, &previous_, nullptr);
}
