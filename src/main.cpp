#include <cstdlib>

#include "core/ProgramEntry.h"

namespace {

// Threads that wait for the next parallel region sleep instead of spinning:
// spinning ones take the cores that the working threads of this run, and
// every other program on the machine, need (on a busy machine a run on all
// cores was several times slower than on one). The OpenMP runtime reads its
// settings before main, so this runs from the program's pre-initialisers,
// before any library is initialised. A wait policy or spin count the user
// chose is kept.
void PreferPassiveWaiting(int, char**, char**) {
  if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr)
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const preinitWaitPolicy)(int, char**, char**) =
    PreferPassiveWaiting;

}  // namespace

int main(int argc, char** argv) { return KavroMain(argc, argv); }
