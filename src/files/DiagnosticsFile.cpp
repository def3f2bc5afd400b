#include "files/DiagnosticsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "files/FileDoor.h"
#include "files/FilePaths.h"
#include "files/OutputFile.h"
#include "files/PendingNames.h"
#include "files/RunFiles.h"

namespace files {
namespace {

constexpr const char* kUse = "the diagnostics file";

// What each open diagnostics file was opened as, by its descriptor: the door
// of its name (what stood there at the open), and of the held name while it
// is written there.
struct Description {
  std::string name, held, fallback, visible;
  std::shared_ptr<FileDoor> named, holding;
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

// How every diagnostics file begins, up to the word that tells it.
constexpr std::string_view kHeadStart = "<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=";

// Whether a file opened for reading (at its start) holds nothing a user may
// want kept: the diagnostics of an earlier run, the start of their head, or
// nothing at all (a run ended before its head was written). Async-signal-safe.
bool HoldsNothingToKeep(int descriptor) noexcept {
  char head[512];
  const ssize_t n = ::pread(descriptor, head, sizeof head, 0);
  if (n < 0) return false;
  const std::string_view text(head, static_cast<size_t>(n));
  return kHeadStart.starts_with(text) || text.find("<Diag version=") != std::string_view::npos;
}

// Whether the diagnostics may take the name the door looked at: nothing, a
// device or a pipe stood there, or nothing to keep.
bool FreeForDiagnostics(FileDoor& door) {
  if (door.StoodEmpty() || door.InPlace()) return true;
  const int descriptor = door.OpenInPlace(FileDoor::Access::kReadWrite);
  if (descriptor < 0) return false;
  const bool free = HoldsNothingToKeep(descriptor);
  ::close(descriptor);
  return free;
}

// The name the diagnostics are held under beside the file name names: as
// the name is written, or where its link leads.
std::string HeldName(const std::string& name) {
  struct stat status {};
  const bool link = ::lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  const std::string file = link ? RunFiles::FileKey(name) : name;
  const std::string folder = filepath::FolderOf(file);
  const std::string leaf = "." + filepath::LeafOf(file) + pending::kTemporaryMark +
                           std::string(pending::kDiagnosticsMark) + std::to_string(static_cast<long>(::getpid()));
  return (file.find('/') == std::string::npos ? std::string() : folder == "/" ? folder : folder + "/") + leaf;
}

// Whether name may take the held diagnostics at once: nothing stands there
// (0), or a file of nothing to keep that no other process holds (1); -1 when
// not. Async-signal-safe.
int TakesHeldNow(const char* name) noexcept {
  const int descriptor = ::open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) return errno == ENOENT ? 0 : -1;
  struct stat status {};
  bool free = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  if (free) {
    // another run writing its diagnostics there holds a lock on them
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    free = ::fcntl(descriptor, F_GETLK, &lock) == 0 && lock.l_type == F_UNLCK && HoldsNothingToKeep(descriptor);
  }
  ::close(descriptor);
  return free ? 1 : -1;
}

// The held file renamed onto target, over it only where replace. Async-signal-safe.
bool MoveHeldNow(const char* held, const char* target, bool replace) noexcept {
  return ::renameat2(AT_FDCWD, held, AT_FDCWD, target, replace ? 0 : RENAME_NOREPLACE) == 0;
}

int Opened(int descriptor) {
  if (descriptor >= 0) ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return descriptor;
}

// The file itself, where the diagnostics may take it; -1 with errno set (EEXIST: it holds something else).
int OpenNamed(FileDoor& door, const std::function<void()>& waiting) {
  if (door.InPlace()) {
    int descriptor = door.OpenInPlace(FileDoor::Access::kRewrite, false);
    if (descriptor < 0 && errno == ENXIO && door.IsPipe()) {
      // a named pipe no one reads yet: the program waits for its reader, as a signal may end it
      if (waiting) waiting();
      descriptor = door.OpenInPlace(FileDoor::Access::kRewrite, true);
    }
    return Opened(descriptor);
  }
  const bool empty = door.StoodEmpty();
  const int descriptor = door.OpenInPlace(FileDoor::Access::kReadWrite);
  // the head of the very file opened tells: what the look found may have been replaced since
  if (descriptor >= 0 && !empty && !HoldsNothingToKeep(descriptor)) {
    ::close(descriptor);
    errno = EEXIST;
    return -1;
  }
  return Opened(descriptor);
}

}  // namespace

int OpenDiagnosticsFile(const std::string& name, const std::string& fallback, const std::function<void()>& waiting,
                        std::string& held) {
  held.clear();
  Description description{name, {}, fallback, {}, FileDoor::Alone(name, kUse), nullptr};
  // a file named as a run's lock file would go with the lock at the run's end, or be refused by it
  int descriptor = filepath::LeafOf(name) == RunFiles::kLockFileName ? (errno = EEXIST, -1)
                                                                      : OpenNamed(*description.named, waiting);
  if (descriptor < 0 && errno == EEXIST) {
    description.held = HeldName(name);
    description.visible = VisibleHeldName(description.held);
    description.holding = FileDoor::Alone(description.held, kUse, false);
    descriptor = Opened(description.holding->CreateAnew());
  }
  if (descriptor < 0) return -1;
  held = description.held;
  // the name's door serves only to put a held file in place
  if (held.empty()) description.named.reset();
  const std::lock_guard<std::mutex> lock(DescriptionsMutex());
  Descriptions()[descriptor] = std::move(description);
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
  std::shared_ptr<FileDoor> holding, target;
  Description* described = nullptr;
  {
    const std::lock_guard<std::mutex> lock(DescriptionsMutex());
    for (auto& [descriptor, file] : Descriptions())
      if (!held.empty() && file.held == held && (name == file.name || name == file.fallback || name == file.visible))
        described = &file;
    if (described == nullptr) {
      errno = EPERM;
      return false;
    }
    holding = described->holding;
    target = name == described->name ? described->named : nullptr;
  }
  if (!target) {
    // the fallback takes them only where it holds nothing to keep, their own visible name only where it is free
    const bool visible = name == described->visible;
    target = FileDoor::Alone(name, kUse, !visible);
    if (visible ? !target->StoodEmpty() : !FreeForDiagnostics(*target)) {
      errno = EEXIST;
      return false;
    }
  }
  if (!target->TakeFrom(*holding, true)) return false;
  const std::lock_guard<std::mutex> lock(DescriptionsMutex());
  for (auto& [descriptor, file] : Descriptions())
    if (file.held == held) {
      // placed: nothing is renamed any more
      file.held.clear();
      file.holding.reset();
      file.named.reset();
    }
  return true;
}

std::string VisibleHeldName(const std::string& held) {
  const size_t slash = held.rfind('/');
  const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  if (held.compare(leaf, 1, ".") != 0) return held;
  return held.substr(0, leaf) + held.substr(leaf + 1);
}

int PlaceHeldDiagnosticsNow(const char* held, const char* fallback, const char* visible) noexcept {
  if (fallback != nullptr && *fallback != '\0') {
    const int free = TakesHeldNow(fallback);
    if (free >= 0 && MoveHeldNow(held, fallback, free == 1)) return 1;
  }
  return visible != nullptr && *visible != '\0' && MoveHeldNow(held, visible, false) ? 2 : 0;
}

bool StandsUnderName(int descriptor, const std::string& name) {
  struct stat opened {}, named {};
  if (!Described(descriptor) || ::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) return true;
  return opened.st_nlink > 0 && ::lstat(name.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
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
