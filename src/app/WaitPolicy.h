#pragma once
// Threads that wait for the next parallel region spin for about 60 us, then
// sleep. Spinning ones take the cores that the working threads of this run,
// and every other program on the machine, need (on a busy machine a run on
// all cores was several times slower than on one); but a sleeping thread
// takes about 0.2 ms to wake on a virtual machine, and the groundwater and
// routing sub-steps start thousands of short loops a day, one right after
// the other: a short spin finds the threads of the next loop still awake.
// Longer spins gained little more on a quiet machine and cost time beside
// busy programs. The GNU runtime spins a count (GOMP_SPINCOUNT, some 80,000
// a millisecond here); others take the passive policy and sleep at once. A
// wait policy or spin count the user chose is kept.
//
// The GNU runtime reads its settings as it is loaded, before main, from the
// environment the process started with: the program starts itself once more
// with them in it, before any library has started (app/SecondStart.h).
// LLVM's runtime reads them at its first use. Once the runtime has read
// them, the variables the program added leave the environment again, so
// nothing the process starts inherits them.
#include <string>

namespace waitpolicy {

// The program's own settings, and the mark of its second start (which
// never starts a third), as environment entries.
inline constexpr char kPolicyEntry[] = "OMP_WAIT_POLICY=PASSIVE";
inline constexpr char kSpinEntry[] = "GOMP_SPINCOUNT=5000";
inline constexpr char kMarkEntry[] = "KAVRO_SECOND_START=1";
// Why there was no second start (SecondStartFailure): the program was
// started through the dynamic loader by hand, or a tool (valgrind) loaded
// it, which the second start would start instead of it; a positive number
// is the system's error of the start.
inline constexpr int kStartedByLoader = -1;
inline constexpr int kLoadedByTool = -2;

}  // namespace waitpolicy

// Has the OpenMP runtime read its settings, takes the program's own
// variables out of the environment again, and returns the entry (with its
// level word) that says which wait policy and spin count are in force and
// who chose them: the program, the user, or the runtime itself when the
// second start failed with startFailure (0: none failed).
std::string TakeWaitPolicy(int startFailure);
