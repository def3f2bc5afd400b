#include <unistd.h>

#include <cstdlib>

#include "core/ProgramEntry.h"

namespace {

// Threads that wait for the next parallel region sleep instead of spinning:
// spinning ones take the cores that the working threads of this run, and
// every other program on the machine, need (on a busy machine a run on all
// cores was several times slower than on one). The OpenMP runtime reads its
// settings from the environment before main, and the C library sets the
// environment back to the one the process started with before that, so the
// program starts itself once more with the policy set. A wait policy or spin
// count the user chose is kept; where the program cannot be started again,
// it runs as it is.
void PreferPassiveWaiting(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0) return;
  execv("/proc/self/exe", argv);
  unsetenv("OMP_WAIT_POLICY");
}

}  // namespace

int main(int argc, char** argv) {
  PreferPassiveWaiting(argv);
  return KavroMain(argc, argv);
}
