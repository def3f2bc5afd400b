#include "base/LongPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <new>
#include <utility>
#include <vector>

namespace longpath {

void Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Symbolic links followed in one path before the rest is kept as written,
// as the system gives up on a loop (ELOOP).
constexpr int kMostLinks = 40;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The components of a path in order, empty ones and "." left out.
std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin && path.compare(begin, end - begin, ".") != 0) parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// A lookup the system could not make for lack of memory: what it would
// name instead (a name kept as written) may be another file.
void ThrowIfOutOfMemory() {
  if (errno == ENOMEM) throw std::bad_alloc();
}

// A descriptor just opened; a lookup out of memory throws.
int Looked(int descriptor) {
  if (descriptor < 0) ThrowIfOutOfMemory();
  return descriptor;
}

// The target of the link name in folder; false when it cannot be read.
bool ReadLink(int folder, const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

int OpenFolder(const std::string& path) {
  Descriptor folder(::open(!path.empty() && path[0] == '/' ? "/" : ".", kFolderFlags));
  if (!folder.Open()) return -1;
  for (const std::string& name : Components(path)) {
    const int next = ::openat(folder.get(), name.c_str(), kFolderFlags);
    if (next < 0) return -1;
    folder.Reset(next);
  }
  return folder.Release();
}

std::string WorkingFolder() {
  // the system's own name, however long (glibc walks up for one past PATH_MAX)
  char* name = ::getcwd(nullptr, 0);
  if (name == nullptr) {
    ThrowIfOutOfMemory();
    return {};
  }
  std::string folder = name;
  std::free(name);
  return folder;
}

bool FollowLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) return false;
    if (!S_ISLNK(status.st_mode)) return true;
    std::string next;
    if (!ReadLink(AT_FDCWD, target, next)) return false;
    if (next.empty() || next[0] != '/') {
      const size_t slash = target.rfind('/');
      if (slash != std::string::npos) next = target.substr(0, slash + 1) + next;
    }
    target = std::move(next);
  }
  errno = ELOOP;
  return false;
}

std::string Resolve(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    const std::string working = WorkingFolder();
    if (working.empty()) return path;
    absolute = working + "/" + path;
  }
  std::deque<std::string> rest = Components(absolute);
  std::vector<std::string> resolved;
  // the folder resolved so far; closed once past the part that exists
  Descriptor folder(Looked(::open("/", kFolderFlags)));
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "..") {
      if (!resolved.empty()) resolved.pop_back();
      if (folder.Open()) folder.Reset(Looked(::openat(folder.get(), "..", kFolderFlags)));
      continue;
    }
    struct stat status {};
    if (!folder.Open() || ::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (folder.Open()) ThrowIfOutOfMemory();
      folder.Reset();
      resolved.push_back(std::move(name));
      continue;
    }
    std::string target;
    if (S_ISLNK(status.st_mode) && ++links <= kMostLinks) {
      if (ReadLink(folder.get(), name, target)) {
        std::deque<std::string> parts = Components(target);
        rest.insert(rest.begin(), parts.begin(), parts.end());
        if (!target.empty() && target[0] == '/') {
          resolved.clear();
          folder.Reset(Looked(::open("/", kFolderFlags)));
        }
        continue;
      }
      ThrowIfOutOfMemory();
    }
    // a file (or a link not followed): what follows it is kept as written
    folder.Reset(S_ISDIR(status.st_mode) ? Looked(::openat(folder.get(), name.c_str(), kFolderFlags | O_NOFOLLOW))
                                         : -1);
    resolved.push_back(std::move(name));
  }
  std::string result;
  for (const std::string& name : resolved) result += "/" + name;
  return result.empty() ? "/" : result;
}

}  // namespace longpath
