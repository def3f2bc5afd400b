#include "app/PassiveWaiting.h"

#include <cstdlib>

void PreferPassiveWaiting() {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
  // the GNU runtime's spin before it sleeps, read in place of the policy's none
  setenv("GOMP_SPINCOUNT", "5000", 0);
}

namespace {
// a failed setenv (no memory) leaves the runtime's default: the run goes on
[[maybe_unused]] const bool kChosenAtLoad = (PreferPassiveWaiting(), true);
}  // namespace
