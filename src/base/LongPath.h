#pragma once
// Paths of any length. The system refuses a name longer than PATH_MAX (4096
// bytes) as a whole, however deep the folder it names is; these helpers walk
// a path one component at a time from a folder's descriptor (openat), so
// that a folder nested deeper still serves.
#include <string>
#include <utility>

namespace longpath {

// An open descriptor, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  void Reset(int fd = -1);
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A descriptor (O_PATH, close-on-exec) of the folder at path, relative to
// the working folder unless it is absolute; the caller closes it. -1 with
// errno set when a component cannot be opened (ENOENT: it does not exist).
int OpenFolder(const std::string& path);

// The working folder, absolute; empty when the system cannot tell it.
// Throws std::bad_alloc when it lacks the memory to.
std::string WorkingFolder();

// The file a chain of symbolic links from path ends at, named from path's
// folder (a link's relative target is taken from the link's folder): a name
// that opens where path does. False with errno set when a link cannot be
// read or the chain does not end.
bool FollowLinks(const std::string& path, std::string& target);

// The file a path names: absolute, "." and ".." resolved, and the symbolic
// links of its existing part followed; what does not exist yet is kept as
// written. path itself when the working folder cannot be told. A lookup the
// system lacks the memory for throws std::bad_alloc: the name it would give
// could be another file's.
std::string Resolve(const std::string& path);

}  // namespace longpath
