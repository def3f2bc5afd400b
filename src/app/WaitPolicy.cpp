#include "app/WaitPolicy.h"

#include <omp.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

namespace {

// The variable of an entry ("NAME=value"), and its value there.
std::string NameOf(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }
std::string ValueOf(std::string_view entry) { return std::string(entry.substr(entry.find('=') + 1)); }

std::optional<std::string> Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// "OMP_WAIT_POLICY=ACTIVE, set by the user" or "GOMP_SPINCOUNT not set, the runtime default".
std::string Told(const std::string& name, const std::optional<std::string>& value) {
  return value ? name + "=" + *value + ", set by the user" : name + " not set, the runtime default";
}

}  // namespace

std::string TakeWaitPolicy(int startFailure) {
  const std::string policyName = NameOf(waitpolicy::kPolicyEntry), spinName = NameOf(waitpolicy::kSpinEntry),
                    markName = NameOf(waitpolicy::kMarkEntry);
  const std::optional<std::string> policy = Variable(policyName), spin = Variable(spinName),
                                   mark = Variable(markName);
  // a runtime that reads its settings at its first use (LLVM's) reads them now, before they go
  omp_get_max_threads();
  if (mark) {
    ::unsetenv(markName.c_str());
    if (policy == ValueOf(waitpolicy::kPolicyEntry) && spin == ValueOf(waitpolicy::kSpinEntry) &&
        mark == ValueOf(waitpolicy::kMarkEntry)) {
      ::unsetenv(policyName.c_str());
      ::unsetenv(spinName.c_str());
      return "INFO: OpenMP wait policy: " + std::string(waitpolicy::kPolicyEntry) + " and " + waitpolicy::kSpinEntry +
             ", chosen by the program, as the environment set neither: waiting threads spin briefly, then sleep";
    }
  }
  if (!policy && !spin && startFailure != 0) {
    const std::string why =
        startFailure == waitpolicy::kStartedByLoader ? "it was started through the dynamic loader by hand"
        : startFailure == waitpolicy::kLoadedByTool  ? "a tool that loads programs itself, such as valgrind, runs it"
                                                      : std::generic_category().message(startFailure);
    return "WARNING: OpenMP wait policy: the program could not start itself again with " +
           std::string(waitpolicy::kPolicyEntry) + " and " + waitpolicy::kSpinEntry + " (" + why +
           "): the run goes on with the runtime defaults of wait policy and spin count, under which waiting "
           "threads may take cores other work needs; set the two before the start to have them";
  }
  return "INFO: OpenMP wait policy: " + Told(policyName, policy) + "; " + Told(spinName, spin) +
         (policy || spin ? " (the program sets neither once either is set)" : "");
}
