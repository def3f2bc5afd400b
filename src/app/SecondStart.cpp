#include "app/SecondStart.h"

#include <sys/auxv.h>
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

// Runs before the C library's own start and every other library's: it
// allocates nothing, and of the C library it calls only system calls and
// getauxval (what the loader kept).
void StartAgainWithWaitPolicy(int, char** argv, char** environment) {
  if (argv == nullptr || environment == nullptr) return;
  size_t count = 0;
  // the user's choice is kept, and the second start starts no third
  for (; environment[count] != nullptr; ++count)
    for (const char* own : {waitpolicy::kPolicyEntry, waitpolicy::kSpinEntry, waitpolicy::kMarkEntry})
      if (SetsTheSame(environment[count], own)) return;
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
  char** extended = static_cast<char**>(__builtin_alloca((count + 4) * sizeof(char*)));
  for (size_t i = 0; i < count; ++i) extended[i] = environment[i];
  extended[count] = const_cast<char*>(waitpolicy::kPolicyEntry);
  extended[count + 1] = const_cast<char*>(waitpolicy::kSpinEntry);
  extended[count + 2] = const_cast<char*>(waitpolicy::kMarkEntry);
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
