#pragma once
// Threads that wait for the next parallel region sleep instead of spinning:
// spinning ones take the cores that the working threads of this run, and
// every other program on the machine, need (on a busy machine a run on all
// cores was several times slower than on one). A wait policy or spin count
// the user chose is kept.
//
// The GNU runtime reads its settings when it is loaded, before main, and the
// C library hands the program the environment it started with only just
// before that; so the policy is set when this library is loaded, which the
// loader does before the runtime's own start because the program lists it
// after the runtime (tests/core/ProgramEntryTest.cpp checks what the runtime
// took). Runtimes that read their settings at their first use (LLVM's) see
// the call from main as well.
void PreferPassiveWaiting();
