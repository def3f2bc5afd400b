#pragma once
// A folder a run writes into, held open for the run: its files are opened,
// created, renamed and removed against this descriptor without following a
// link in their last component, so that a name is always looked up in the
// folder the run claimed, and the name the folder was found under can be
// checked to be it still (a folder moved away and made anew under that name
// is another folder). It may carry the run's lock on the folder.
#include <sys/types.h>

#include <string>

class HeldFolder {
 public:
  // Opens the folder at path (any depth); Open() false with errno set when
  // it cannot be.
  explicit HeldFolder(const std::string& path);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  bool Open() const { return descriptor_ >= 0; }
  // Why it could not be opened (an errno value; ENOENT when not known).
  int OpenError() const { return openError_; }
  // The descriptor for the *at calls (O_PATH); -1 when not open.
  int get() const { return descriptor_; }
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }

  // Whether the folder a name (as a writer gives it, relative to the working
  // folder) stands in is this one; false with errno set when it cannot be
  // told, 0 when it is another folder.
  bool Names(const std::string& folder) const;
  // Makes what was renamed or created in the folder last through a power
  // cut; false with errno set when the system refuses.
  bool FlushToDisk() const;

  // The run's lock on the folder: an fcntl lock held on `lockFile` (a
  // descriptor of the lock file in it), removed with its file by Unlock.
  void HoldLock(int lockFile) { lockFile_ = lockFile; }
  bool Locked() const { return lockFile_ >= 0; }
  // Removes the lock file, then lets the lock go: a run that opens it
  // meanwhile finds another file standing there and tries again.
  void Unlock(const char* lockFileName);

 private:
  int descriptor_ = -1;
  int openError_ = 0;
  int lockFile_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
