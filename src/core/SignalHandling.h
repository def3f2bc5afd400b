#pragma once
// Ctrl-C only records a cancel request that the time loop serves; SIGTERM and
// SIGHUP (a scheduler's stop, a closed terminal) ask the run to finish as the
// cancel menu's option 1 does. The handlers touch nothing but lock-free
// atomics and write(2).
#include <csignal>
#include <cstdint>
#include <iosfwd>

#include "base/TestHooks.h"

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
extern "C" void HandleTerminationSignal(int signalNumber);
extern "C" void HandleSetUpSignal(int signalNumber);

// A signal the launcher set to be ignored (nohup, a script's "&") stays
// ignored for the whole process: none of the calls below installs a handler
// for it. Taken once, at the start of the process, before any handler.
void KeepLauncherIgnores();
// SIGINT, SIGTERM and SIGHUP that the launcher blocked are let through, so
// that a scheduler can stop the run; one already pending is served at once.
void UnblockStopSignals();
// The interrupt handler stays installed for the whole run: it records one
// request until the time loop has served it, and ignores nothing.
void InstallInterruptHandler();
void RemoveInterruptHandler();
void IgnoreInterruptSignal();
void InstallFloatingPointHandler();
// SIGTERM and SIGHUP: the first one asks the run to finish as the cancel
// menu's option 1 does (the next step is the last, with every end-of-run
// output and state); a second one, or one outside a run, ends the process at
// once by the signal's default action, after removing the run's lock files
// and the files it writes under temporary names, with a last FATAL entry.
void InstallTerminationHandlers();
void RemoveTerminationHandlers();
// During a set-up SIGINT, SIGTERM and SIGHUP end the process by their
// default action as before, but first remove the files the set-up has made
// under temporary names and its lock files (RunFiles) and end the
// diagnostics file with a FATAL entry naming the signal. A signal ignored
// stays ignored. Also what the process starts with, before any run.
void InstallSetUpHandlers();
// The hand-over from the set-up to the time loop, from the moment the
// set-up's files are put in place (RunFiles::Commit) until the time loop's
// handlers are installed: a signal then is recorded, not acted on, and raised
// again by EndSetUpHandOver, to the handlers installed by then. Lost it would
// be, or act on half of the files in place.
void BeginSetUpHandOver();
// timeLoop: the time loop's handlers are installed; false: a set-up that
// failed during the hand-over, whose handlers end the process. Nothing when
// no hand-over is under way.
void EndSetUpHandOver(bool timeLoop);
// Holds SIGINT, SIGTERM and SIGHUP back from the calling thread until
// ReleaseStopSignals: the diagnostics file is created and given its head in
// between, so that a signal never leaves it empty, and then finds it to
// write its entry into; each line of it is written whole the same way. A wait that only a signal may end (a named pipe without a reader)
// releases them first. Nothing when they are held already or not at all.
// True when this call took the hold.
bool HoldStopSignals();
void ReleaseStopSignals();
// The same for a scope of the main thread; one inside another's scope leaves
// the release to the outer.
class StopSignalsHeld {
 public:
  StopSignalsHeld() : took_(HoldStopSignals()) {}
  ~StopSignalsHeld() {
    if (took_) ReleaseStopSignals();
  }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  bool took_;
};
// PauseForTest (base/TestHooks.h) inside a signal handler: it reads the variable as it stands and
// writes with write(2), nothing that allocates or locks.
void PauseForTestInHandler(const char* point) noexcept;
// The process may end without passing through the program's own exits: a
// library calls exit() (the parallel runtime that cannot create its threads).
// From this call on such an end removes the run's lock files and the files
// under temporary names and writes a last FATAL entry where it can, unless
// MarkOwnEnd was called first by an exit of the program's own.
void WatchForEndsOutsideTheProgram();
void MarkOwnEnd();
// The last SIGINT, SIGTERM or SIGHUP received since the time loop (or a
// menu) last served them; 0 when none came since.
int UnservedStopSignal();
// The termination signal received (SIGTERM or SIGHUP), 0 when none was.
int TerminationSignal();
// The SIGINT, SIGTERM and SIGHUP received so far are being served (by the
// time loop or a menu): from now on only a later one ends a wait on a pipe
// output.
void MarkStopSignalsServed();
// The stop signals served so far were answered with "continue" (a menu).
void ContinueAfterStop();
// A stop signal is under way: a termination request, or a SIGINT no menu has
// answered with "continue" yet. The console then never holds the run for
// long (ConsoleOutput).
bool StopUnderWay();
// Forgets a termination request (for tests that send one to themselves).
void ClearTerminationRequest();
const char* TerminationSignalName(int signalNumber);

// Exit status after an arithmetic trap: returning from the handler would
// re-run the faulting instruction for ever.
inline constexpr int kFloatingPointTrapExit = 136;

// The answers of both cancel menus, the one at the start of a step and the
// one while the run waits for a coupled model's file; every answer they take.
inline constexpr const char* kCancelMenuAnswers =
    "0 = no (continue)\n1 = cancel with next interval (writing all grids and buffers)\n2 = cancel now without saving "
    "buffers!\n3 = write all buffers and continue\n";

// The answer to a cancel menu: the next character that is not white space, a
// digit giving 0 to 9 and anything else 0. When no answer can come (end of
// input, input that cannot be read) or a termination signal arrives while
// waiting, the answer is 1: the run finishes with all its outputs. input null:
// standard input, read without buffering so that a later menu sees the rest.
int32_t ReadMenuAnswer(std::istream* input);

// Keeps SIGINT from ending the process in the middle of a file operation: it
// is ignored for the operation's lifetime unless the interrupt handler is
// installed (which only records a request), and the disposition found before
// is restored afterwards.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previous_ {};
  bool changed_ = false;
};
