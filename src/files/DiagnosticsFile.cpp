#include "files/DiagnosticsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>

namespace files {

int OpenDiagnosticsFile(const std::string& name) { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }

bool PlaceDiagnosticsFile(const std::string& held, const std::string& name) {
  return std::rename(held.c_str(), name.c_str()) == 0;
}

void OpenClosedStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // the lowest free descriptor: this one, as the lower ones are open by now
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
}

}  // namespace files
