#pragma once
// The program starts itself once more, the wait policy and spin count of
// app/WaitPolicy.h in its environment, unless the user set either: before
// any library has started (the executable's pre-initialisers run before
// every shared library's initialiser), with the same arguments, working
// folder, standard streams and process (so its exit code is the program's),
// through /proc/self/exe. Linked into the program only.

// Why the second start was not made (waitpolicy::kStartedByLoader, or the
// system's error number), 0 when it was not needed.
int SecondStartFailure();
