#include "files/DiagnosticsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "files/OutputFile.h"
#include "files/WholeFile.h"

namespace files {
namespace {

// What each open diagnostics file was opened as, by its descriptor.
struct Description {
  std::string name, held, fallback;
};

std::mutex& DescriptionsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<int, Description>& Descriptions() {
  static std::map<int, Description> descriptions;
  return descriptions;
}

bool Described(int descriptor) {
  const std::lock_guard<std::mutex> lock(DescriptionsMutex());
  return Descriptions().count(descriptor) != 0;
}

}  // namespace

int OpenDiagnosticsFile(const std::string& name, const std::string& held, const std::string& fallback,
                        const std::function<void()>& waiting) {
  const std::string& path = held.empty() ? name : held;
  int descriptor = -1;
  if (!held.empty()) {
    // a temporary name, made anew exclusively: a file or link standing there (a process of this number
    // before) is removed, never followed
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    descriptor = ::open(held.c_str(), kFlags, 0666);
    if (descriptor < 0 && errno == EEXIST && ::unlink(held.c_str()) == 0)
      descriptor = ::open(held.c_str(), kFlags, 0666);
  } else {
    descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  }
  if (descriptor < 0 && errno == ENXIO && IsNamedPipe(path)) {
    // a named pipe no one reads yet: the program waits for its reader, as a signal may end it
    if (waiting) waiting();
    while ((descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
  }
  if (descriptor < 0) return -1;
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  const std::lock_guard<std::mutex> lock(DescriptionsMutex());
  Descriptions()[descriptor] = {name, held, fallback};
  return descriptor;
}

int WriteDiagnostics(int descriptor, std::string_view text, off_t offset, bool positioned) {
  if (!Described(descriptor)) return EBADF;
  if (!positioned) return WriteKept(descriptor, text);
  while (!text.empty()) {
    const ssize_t n = ::pwrite(descriptor, text.data(), text.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return 0;
}

bool CutDiagnostics(int descriptor, off_t length) {
  if (!Described(descriptor)) {
    errno = EBADF;
    return false;
  }
  return CutBack(descriptor, length);
}

int CloseDiagnosticsFile(int descriptor) {
  {
    const std::lock_guard<std::mutex> lock(DescriptionsMutex());
    if (Descriptions().erase(descriptor) == 0) return EBADF;
  }
  return ::close(descriptor) == 0 ? 0 : errno;
}

bool PlaceDiagnosticsFile(const std::string& held, const std::string& name) {
  {
    const std::lock_guard<std::mutex> lock(DescriptionsMutex());
    bool described = false;
    for (const auto& [descriptor, file] : Descriptions())
      described = described || (!held.empty() && file.held == held && (name == file.name || name == file.fallback));
    if (!described) {
      errno = EPERM;
      return false;
    }
  }
  return std::rename(held.c_str(), name.c_str()) == 0;
}

void WriteDiagnosticsNow(int descriptor, const char* text, size_t length, off_t offset) noexcept {
  ssize_t ignored = ::pwrite(descriptor, text, length, offset);
  (void)ignored;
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
