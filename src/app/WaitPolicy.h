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

// Whether the runtime takes a value of OMP_WAIT_POLICY (ACTIVE or PASSIVE,
// case aside) or of GOMP_SPINCOUNT (a whole number, a k, M, G or T after it
// multiplying it, or INFINITE): one it rejects (empty, "bogus") leaves it at
// its own default, so it is no choice of the user's. Blanks around the value
// count as nothing. Used before the C library has started (SecondStart.cpp):
// they call nothing, and each file that uses them has its own copy.
namespace {
constexpr bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr const char* SkipBlanks(const char* s) {
  while (IsBlank(*s)) ++s;
  return s;
}
// The text after word (lower case) at the start of s, case aside; nullptr when s does not begin with it.
constexpr const char* AfterWord(const char* s, const char* word) {
  for (; *word != '\0'; ++s, ++word)
    if (Lower(*s) != *word) return nullptr;
  return s;
}
[[maybe_unused]] constexpr bool TakesPolicy(const char* value) {
  value = SkipBlanks(value);
  const char* end = AfterWord(value, "active");
  if (end == nullptr) end = AfterWord(value, "passive");
  return end != nullptr && *SkipBlanks(end) == '\0';
}
[[maybe_unused]] constexpr bool TakesSpinCount(const char* value) {
  value = SkipBlanks(value);
  const char* end = AfterWord(value, "infinite");
  if (end == nullptr) end = AfterWord(value, "infinity");
  if (end != nullptr) return *SkipBlanks(end) == '\0';
  if (*value == '+') ++value;
  unsigned long long number = 0;
  const char* digit = value;
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    // beyond what a signed 64-bit count holds the runtime refuses it
    if (number > (9223372036854775807ULL - static_cast<unsigned>(*digit - '0')) / 10) return false;
    number = number * 10 + static_cast<unsigned>(*digit - '0');
  }
  if (digit == value) return false;
  end = SkipBlanks(digit);
  if (*end != '\0') {
    const char unit = Lower(*end);
    if (unit != 'k' && unit != 'm' && unit != 'g' && unit != 't') return false;
    end = SkipBlanks(end + 1);
  }
  return *end == '\0';
}
}  // namespace

}  // namespace waitpolicy

// Has the OpenMP runtime read its settings, takes the program's own
// variables out of the environment again, and returns the entry (with its
// level word) that says which wait policy and spin count are in force and
// who chose them: the program, the user, or the runtime itself when the
// second start failed with startFailure (0: none failed).
std::string TakeWaitPolicy(int startFailure);
