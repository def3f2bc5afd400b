#include "app/SecondStart.h"

#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <initializer_list>

#include "app/WaitPolicy.h"

namespace {

int g_failure = 0;
constexpr const char* kImage = "/proc/self/exe";

// Whether entry ("NAME=value") sets the variable of setting ("NAME=...").
bool SetsTheSame(const char* entry, const char* setting) {
  for (; *setting != '='; ++entry, ++setting)
    if (*entry != *setting) return false;
  return *entry == '=';
}

// The second start runs /proc/self/exe, whose name the system gives the
// process ("exe"): it takes the program file's name back, so that ps -C,
// pgrep and a scheduler that looks for it by name find it.
void KeepProgramName() {
  char name[PATH_MAX];
  const ssize_t length = ::readlink(kImage, name, sizeof name - 1);
  if (length <= 0) return;
  name[length] = '\0';
  // a program file removed since it started
  constexpr char kDeleted[] = " (deleted)";
  constexpr size_t kDeletedLength = sizeof kDeleted - 1;
  size_t end = static_cast<size_t>(length);
  if (end > kDeletedLength) {
    size_t i = 0;
    while (i < kDeletedLength && name[end - kDeletedLength + i] == kDeleted[i]) ++i;
    if (i == kDeletedLength) end -= kDeletedLength;
  }
  name[end] = '\0';
  size_t start = end;
  while (start > 0 && name[start - 1] != '/') --start;
  if (start < end) ::prctl(PR_SET_NAME, name + start, 0, 0, 0);
}

// Runs before the C library's own start and every other library's: it
// allocates nothing, and of the C library it calls only system calls and
// getauxval (what the loader kept).
void StartAgainWithWaitPolicy(int, char** argv, char** environment) {
  if (argv == nullptr || environment == nullptr) return;
  size_t count = 0;
  bool chosen = false;
  for (; environment[count] != nullptr; ++count) {
    const char* entry = environment[count];
    // the second start starts no third
    if (SetsTheSame(entry, waitpolicy::kMarkEntry)) {
      KeepProgramName();
      return;
    }
    // the user's choice is kept; a value the runtime rejects is none
    const bool policy = SetsTheSame(entry, waitpolicy::kPolicyEntry);
    if (!policy && !SetsTheSame(entry, waitpolicy::kSpinEntry)) continue;
    const char* value = entry;
    while (*value != '=') ++value;
    ++value;
    if (policy ? waitpolicy::TakesPolicy(value) : waitpolicy::TakesSpinCount(value)) chosen = true;
  }
  if (chosen) return;
  // started as "ld.so kavro ...", the process's image is the loader's, not the program's
  if (getauxval(AT_BASE) == 0) {
    g_failure = waitpolicy::kStartedByLoader;
    return;
  }
  // under a tool that loads the program itself (valgrind), the image is the tool's, while its name is the
  // program's; a program file removed or replaced since has no name that could differ
  struct stat image {}, named {};
  if (::stat(kImage, &image) != 0) {
    g_failure = errno;
    return;
  }
  char name[PATH_MAX];
  const ssize_t length = ::readlink(kImage, name, sizeof name - 1);
  if (length > 0) {
    name[length] = '\0';
    if (::stat(name, &named) == 0 && (named.st_dev != image.st_dev || named.st_ino != image.st_ino)) {
      g_failure = waitpolicy::kLoadedByTool;
      return;
    }
  }
  // the program's own first: the runtime takes the first of a name, and a value it rejected stays behind them
  // for the second start to tell
  char** extended = static_cast<char**>(__builtin_alloca((count + 4) * sizeof(char*)));
  extended[0] = const_cast<char*>(waitpolicy::kPolicyEntry);
  extended[1] = const_cast<char*>(waitpolicy::kSpinEntry);
  extended[2] = const_cast<char*>(waitpolicy::kMarkEntry);
  for (size_t i = 0; i < count; ++i) extended[i + 3] = environment[i];
  extended[count + 3] = nullptr;
  // the very file this process runs, even when its name has since been removed or replaced
  ::execve(kImage, argv, extended);
  // the run goes on as it is, with the runtime's own settings
  g_failure = errno != 0 ? errno : ENOEXEC;
}

// An executable's pre-initialisers run before the initialiser of any shared
// library, whatever their order: the OpenMP runtime has read nothing yet.
[[gnu::used, gnu::section(".preinit_array")]] void (*g_startAgain)(int, char**, char**) = StartAgainWithWaitPolicy;

}  // namespace

int SecondStartFailure() { return g_failure; }
