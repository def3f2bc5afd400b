/*
 * Turns the state of the environment after start-up into one log entry on the OpenMP wait policy,
 * and removes the program's own variables on the way. TakeWaitPolicy copies the values first,
 * makes the runtime read its settings, and only then unsets anything. It then tells three cases
 * apart: the second start's settings in force, a second start that failed, and values left to the
 * user or the runtime. The helpers above it work on names cut from the waitpolicy entries, so
 * names and values are spelled in one place only.
 */
#include "app/WaitPolicy.h"

#include <omp.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

// The variable of an entry ("NAME=value"), and its value there.
std::string NameOf(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }
// Without a '=' find gives npos, and npos + 1 wraps to 0: the whole entry would be its value as
// well as its name.
std::string ValueOf(std::string_view entry) { return std::string(entry.substr(entry.find('=') + 1)); }

// Keeps an unset variable (nullopt) apart from one set to an empty value, which counts as set but
// rejected.
std::optional<std::string> Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Whether the runtime takes the value of a variable of the wait policy.
bool Takes(const std::string& name, const std::string& value) {
  return name == NameOf(waitpolicy::kPolicyEntry) ? waitpolicy::TakesPolicy(value.c_str())
                                                  : waitpolicy::TakesSpinCount(value.c_str());
}

// What the runtime takes for a variable, for the entry that tells one it rejects.
std::string WhatItTakes(const std::string& name) {
  return name == NameOf(waitpolicy::kPolicyEntry) ? "ACTIVE or PASSIVE"
                                                  : "a whole number, a k, M, G or T after it, or INFINITE";
}

// "OMP_WAIT_POLICY=ACTIVE, set by the user" or "GOMP_SPINCOUNT not set, the runtime default".
std::string Told(const std::string& name, const std::optional<std::string>& value) {
  if (!value) return name + " not set, the runtime default";
  if (!Takes(name, *value))
    return name + "=" + *value + ", set by the user, rejected by the runtime (it takes " + WhatItTakes(name) +
           "), which runs its default";
  return name + "=" + *value + ", set by the user";
}

// The values of the user's that the runtime rejected: the second start put the program's own before them.
std::vector<std::string> LaterValues(const std::string& name) {
  std::vector<std::string> values;
  const std::string head = name + "=";
  bool first = true;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::string_view(*entry).starts_with(head)) {
      // The first match is the program's own entry, so it is skipped. With OMP_WAIT_POLICY=PASSIVE
      // before OMP_WAIT_POLICY=bogus, the result is "bogus" alone.
      if (!first) values.push_back(*entry + head.size());
      first = false;
    }
  return values;
}

}  // namespace

std::string TakeWaitPolicy(int startFailure) {
  const std::string policyName = NameOf(waitpolicy::kPolicyEntry), spinName = NameOf(waitpolicy::kSpinEntry),
                    markName = NameOf(waitpolicy::kMarkEntry);
  // Copies, since the entry still quotes these values after unsetenv has taken the variables away.
  const std::optional<std::string> policy = Variable(policyName), spin = Variable(spinName),
                                   mark = Variable(markName);
  // a runtime that reads its settings at its first use (LLVM's) reads them now, before they go
  omp_get_max_threads();
  if (mark) {
    ::unsetenv(markName.c_str());
    // The mark alone proves nothing, as it may have been inherited or set by hand. Unless all
    // three values match the program's own, policy and spin count stay in the environment and are
    // told as the user's below.
    if (policy == ValueOf(waitpolicy::kPolicyEntry) && spin == ValueOf(waitpolicy::kSpinEntry) &&
        mark == ValueOf(waitpolicy::kMarkEntry)) {
      std::string rejected;
      for (const std::string& name : {policyName, spinName})
        for (const std::string& value : LaterValues(name))
          rejected += (rejected.empty() ? "" : ", ") + name + "=" + value + " (it takes " + WhatItTakes(name) + ")";
      ::unsetenv(policyName.c_str());
      ::unsetenv(spinName.c_str());
      const std::string chosen = std::string(waitpolicy::kPolicyEntry) + " and " + waitpolicy::kSpinEntry;
      if (!rejected.empty())
        return "WARNING: OpenMP wait policy: the runtime rejects " + rejected + " of the environment; " + chosen +
               ", chosen by the program, are in force: waiting threads spin briefly, then sleep";
      return "INFO: OpenMP wait policy: " + chosen +
             ", chosen by the program, as the environment set neither: waiting threads spin briefly, then sleep";
    }
  }
  const bool policyTaken = policy && Takes(policyName, *policy), spinTaken = spin && Takes(spinName, *spin);
  // Set but not taken; an unset variable is not rejected. OMP_WAIT_POLICY=bogus beside
  // GOMP_SPINCOUNT=10k gives policyTaken false, spinTaken true and rejected true, hence a WARNING
  // from the last return.
  const bool rejected = (policy && !policyTaken) || (spin && !spinTaken);
  // One accepted value is a choice by the user, so a failed start matters only when there is none.
  if (!policyTaken && !spinTaken && startFailure != 0) {
    // The two negative codes are the program's own; other values are read as errno numbers, so 2
    // gives the system's text for ENOENT.
    const std::string why =
        startFailure == waitpolicy::kStartedByLoader ? "it was started through the dynamic loader by hand"
        : startFailure == waitpolicy::kLoadedByTool  ? "a tool that loads programs itself, such as valgrind, runs it"
                                                      : std::generic_category().message(startFailure);
    return "WARNING: OpenMP wait policy: the program could not start itself again with " +
           std::string(waitpolicy::kPolicyEntry) + " and " + waitpolicy::kSpinEntry + " (" + why +
           "): the run goes on with the runtime defaults of wait policy and spin count, under which waiting "
           "threads may take cores other work needs; set the two before the start to have them" +
           (rejected ? " (" + Told(policyName, policy) + "; " + Told(spinName, spin) + ")" : "");
  }
  return std::string(rejected ? "WARNING" : "INFO") + ": OpenMP wait policy: " + Told(policyName, policy) + "; " +
         Told(spinName, spin) + (policy || spin ? " (the program sets neither once either is set)" : "");
}
