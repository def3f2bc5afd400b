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
// The GNU runtime reads its settings when it is loaded, before main, and the
// C library hands the program the environment it started with only just
// before that; so the policy is set when this library is loaded, which the
// loader does before the runtime's own start because the program lists it
// after the runtime (tests/core/ProgramEntryTest.cpp checks what the runtime
// took). Runtimes that read their settings at their first use (LLVM's) see
// the call from main as well.
void PreferPassiveWaiting();
