/*
 * Opens a folder once and remembers its device and inode numbers, so that Names can later tell
 * whether a written name still leads to it. A failed constructor leaves the descriptor at -1 and
 * the reason in openError_. A lock descriptor handed in through HoldLock is closed by Unlock or
 * else by the destructor.
 */
#include "files/HeldFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/LongPath.h"

HeldFolder::HeldFolder(const std::string& path) {
  descriptor_ = longpath::OpenFolder(path);
  if (descriptor_ < 0) {
    // a lack of descriptors is no missing folder
    openError_ = errno != 0 ? errno : ENOENT;
    return;
  }
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) {
    const int error = errno;
    ::close(descriptor_);
    descriptor_ = -1;
    // The close may have changed errno, so the fstat error saved before it is put back.
    openError_ = errno = error;
    return;
  }
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

HeldFolder::~HeldFolder() {
  // Lets the lock go but leaves its file standing; only Unlock removes it.
  if (lockFile_ >= 0) ::close(lockFile_);
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool HeldFolder::Names(const std::string& folder) const {
  struct stat status {};
  const char* name = folder.empty() ? "." : folder.c_str();
  if (::stat(name, &status) != 0) {
    // a name past PATH_MAX is refused whole: walk it
    if (errno != ENAMETOOLONG) return false;
    const longpath::Descriptor walked(longpath::OpenFolder(folder));
    if (!walked.Open() || ::fstat(walked.get(), &status) != 0) return false;
  }
  // Cleared so that false from the comparison means another folder and not an error.
  errno = 0;
  return status.st_dev == device_ && status.st_ino == inode_;
}

bool HeldFolder::FlushToDisk() const {
  // an O_PATH descriptor cannot be flushed: the folder itself, opened for reading
  const int folder = ::openat(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool flushed = ::fsync(folder) == 0;
  const int error = errno;
  ::close(folder);
  errno = error;
  return flushed;
}

void HeldFolder::Unlock(const char* lockFileName) {
  if (lockFile_ < 0) return;
  ::unlinkat(descriptor_, lockFileName, 0);
  ::close(lockFile_);
  lockFile_ = -1;
}
