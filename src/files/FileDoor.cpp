#include "files/FileDoor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/TestHooks.h"
#include "files/Checksum.h"
#include "files/FileJournal.h"
#include "files/FilePaths.h"
#include "files/HeldFolder.h"
#include "files/PendingNames.h"
#include "files/RunFiles.h"

namespace {

constexpr const char* kPartSuffix = ".part";
// What a refused name has become.
constexpr const char* kAnotherFile = "another file stands under its name (a hard link, a copy or a pipe put there)";
constexpr const char* kALink = "it has become a symbolic link";

// The name is looked up in the held folder and never through a link; a pipe
// put there instead is not waited on.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

int OpenAt(int folder, const std::string& name, int flags) {
  int descriptor;
  do {
    descriptor = ::openat(folder, name.c_str(), flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// A new file under name, exclusively: a file a stopped writer left there is removed first.
int CreateExclusively(int folder, const std::string& name, int flags) {
  int descriptor = OpenAt(folder, name, flags | O_CREAT | O_EXCL);
  if (descriptor < 0 && errno == EEXIST && ::unlinkat(folder, name.c_str(), 0) == 0)
    descriptor = OpenAt(folder, name, flags | O_CREAT | O_EXCL);
  return descriptor;
}

std::string SystemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

// A descriptor written on, closed: flushed to the disk first when durable,
// then read back for its content; its device and inode in status. False with
// errno set when one of these fails.
bool CloseWritten(int descriptor, bool durable, struct stat& status, FileDoor::Content& content) {
  bool done;
  try {
    done = (!durable || (::fsync(descriptor) == 0 && checksum::OfDescriptor(descriptor, content.crc, content.bytes))) &&
           ::fstat(descriptor, &status) == 0;
  } catch (...) {
    // the read-back may find the memory exhausted
    ::close(descriptor);
    throw;
  }
  int error = errno;
  if (::close(descriptor) != 0 && done) done = false, error = errno;
  errno = error;
  return done;
}

}  // namespace

FileDoor::FileDoor(RunFiles* run, std::string path, std::string use, std::string key,
                   std::shared_ptr<HeldFolder> folder, bool look)
    : run_(run), path_(std::move(path)), use_(std::move(use)), key_(std::move(key)), folder_(std::move(folder)) {
  const size_t slash = key_.rfind('/');
  leaf_ = key_.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t named = path_.rfind('/');
  namedFolder_ = named == std::string::npos ? std::string(".") : named == 0 ? std::string("/") : path_.substr(0, named);
  if (folder_ && folder_->Open()) namedFolderIdentity_ = {folder_->Device(), folder_->Inode()};
  if (!look) return;
  // the name may be a link into another folder: its own folder is the one to find again
  struct stat namedFolder {};
  if (::stat(namedFolder_.c_str(), &namedFolder) == 0) namedFolderIdentity_ = {namedFolder.st_dev, namedFolder.st_ino};
  if (RunFiles::IsWrittenInPlace(path_)) {
    found_ = Found::kInPlace;
    RecordNode();
    return;
  }
  struct stat status {};
  if (!folder_ || !folder_->Open()) return;
  if (::fstatat(folder_->get(), leaf_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) found_ = Found::kNothing;
    return;
  }
  if (S_ISREG(status.st_mode)) {
    found_ = Found::kFile;
    device_ = status.st_dev;
    inode_ = status.st_ino;
  } else if (S_ISDIR(status.st_mode)) {
    found_ = Found::kFolder;
  }
}

std::shared_ptr<FileDoor> FileDoor::Alone(const std::string& path, const std::string& use, bool followName) {
  const std::string key = followName ? RunFiles::FileKey(path) : RunFiles::StemKey(path);
  return std::make_shared<FileDoor>(nullptr, path, use, key, std::make_shared<HeldFolder>(filepath::FolderOf(key)),
                                    true);
}

void FileDoor::Detach() {
  run_ = nullptr;
  journal_ = nullptr;
  temporaryMade_ = false;
  temporary_.clear();
}

bool FileDoor::NamesAFolder() const {
  // "etr.tab/" names a folder: no file can be made there, as the system says of such a name
  if (path_.empty() || path_.back() != '/') return false;
  errno = EISDIR;
  return true;
}

bool FileDoor::SettingUp() const { return run_ != nullptr && !run_->Committed(); }

const std::string& FileDoor::WrittenLeaf() {
  if (!SettingUp()) return leaf_;
  if (temporary_.empty()) {
    temporary_ = "." + leaf_ + pending::kTemporaryMark + std::to_string(static_cast<long>(::getpid()));
    // a set-up ended by a signal leaves no file of its own
    pending::List(run_, temporary_, folder_->get(), true);
  }
  return temporary_;
}

std::string FileDoor::PartName() const {
  return (SettingUp() && !temporary_.empty() ? temporary_ : leaf_) + kPartSuffix;
}

int FileDoor::Refuse(const std::string& why, int error, const char* tail) {
  if (journal_ != nullptr)
    ThrowFileFatal(*journal_, errc::kOutputCreate, "the output file ", path_, " (", use_,
                   ") is no longer the file this run writes: ", why, ". ", tail);
  errno = error;
  return -1;
}

bool FileDoor::FolderStillNamed() {
  struct stat status {};
  if (::stat(namedFolder_.c_str(), &status) == 0) {
    if (status.st_dev == namedFolderIdentity_.first && status.st_ino == namedFolderIdentity_.second) return true;
    errno = 0;
  } else if (errno == ENAMETOOLONG && folder_->Names(namedFolder_)) {
    // a folder past PATH_MAX, walked: the folder of the file itself
    return true;
  }
  const int error = errno;
  Refuse("its folder " + namedFolder_ +
             (error == 0 ? " is another folder now (the one the run writes into was moved away)"
                         : " cannot be found as the run left it (" + SystemMessage(error) + ")"),
         ESTALE);
  return false;
}

void FileDoor::Record(dev_t device, ino_t inode) {
  found_ = Found::kFile;
  device_ = device;
  inode_ = inode;
  if (run_ != nullptr) run_->NoteOutputInode(device, inode, key_);
}

void FileDoor::RecordNode() {
  struct stat status {};
  nodeInFolder_ = folder_ && folder_->Open() &&
                  ::fstatat(folder_->get(), leaf_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                  !S_ISLNK(status.st_mode);
  if (!nodeInFolder_ && ::stat(path_.c_str(), &status) != 0) return;
  device_ = status.st_dev;
  inode_ = status.st_ino;
  pipe_ = S_ISFIFO(status.st_mode);
}

int FileDoor::OpenNode(int access, bool waitForReader) {
  if (nodeInFolder_ && !FolderStillNamed()) return -1;
  // looked at before the open too: a pipe put there would be waited on before it could be compared
  struct stat status {};
  if (nodeInFolder_ && ::fstatat(folder_->get(), leaf_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(status.st_mode)) return Refuse(kALink, ELOOP);
    if (status.st_dev != device_ || status.st_ino != inode_)
      return Refuse(kAnotherFile, ESTALE);
  }
  const int flags = access | O_CLOEXEC | (waitForReader ? 0 : O_NONBLOCK);
  int descriptor;
  do {
    // a name that opens no node in a folder (/dev/stdout) is known by what it opened at the claim alone
    descriptor = nodeInFolder_ ? OpenAt(folder_->get(), leaf_, flags | O_NOFOLLOW) : ::open(path_.c_str(), flags);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    if (errno == ELOOP) return Refuse(kALink, ELOOP);
    if (errno == ENOENT) return Refuse("it is gone (removed or moved away)", ESTALE);
    return -1;
  }
  if (::fstat(descriptor, &status) != 0 || status.st_dev != device_ || status.st_ino != inode_) {
    ::close(descriptor);
    return Refuse(kAnotherFile, ESTALE);
  }
  // written blocking: the writers wait on it as they choose (files::WriteKept)
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return descriptor;
}

bool FileDoor::SameAsRecorded(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return false;
  }
  const bool temporary = SettingUp() && temporaryMade_;
  const bool recorded = temporary || found_ == Found::kFile;
  const dev_t device = temporary ? temporaryDevice_ : device_;
  const ino_t inode = temporary ? temporaryInode_ : inode_;
  if (recorded && S_ISREG(status.st_mode) && status.st_dev == device && status.st_ino == inode) return true;
  if (recorded || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    Refuse(kAnotherFile, ESTALE);
    return false;
  }
  // a name that stood empty, or one of a family: a file no other claim of the run is
  if (run_ != nullptr) run_->CheckOpened(path_, descriptor, use_);
  if (found_ == Found::kNothing) Record(status.st_dev, status.st_ino);
  return true;
}

int FileDoor::OpenInPlace(Access access, bool waitForReader) {
  if (NamesAFolder()) return -1;
  // written on from here: what a durable write left is known again once it ends (EndInPlace)
  written_ = {};
  const int flags = kOpenFlags | (access == Access::kReadWrite ? O_RDWR : O_WRONLY) |
                    (access == Access::kAppend ? O_APPEND : 0);
  if (found_ == Found::kInPlace) {
    if (run_ == nullptr) {
      // the file alone: a pipe's reader is waited for unless asked not to
      const int access = flags & (O_ACCMODE | O_APPEND);
      const int descriptor = OpenNode(access, false);
      return descriptor < 0 && errno == ENXIO && pipe_ && waitForReader ? OpenNode(access, true) : descriptor;
    }
    const int kept = run_->KeptDescriptor(*this, waitForReader);
    return kept < 0 ? -1 : ::fcntl(kept, F_DUPFD_CLOEXEC, 0);
  }
  if (!folder_ || !folder_->Open()) {
    errno = folder_ ? folder_->OpenError() : ENOENT;
    return -1;
  }
  if (!FolderStillNamed()) return -1;
  const int folder = folder_->get();
  if (SettingUp()) {
    const std::string& name = WrittenLeaf();
    if (temporaryMade_) {
      const int descriptor = OpenAt(folder, name, flags);
      return descriptor >= 0 && SameAsRecorded(descriptor) ? descriptor : -1;
    }
    const int descriptor = CreateExclusively(folder, name, flags);
    struct stat status {};
    if (descriptor >= 0 && ::fstat(descriptor, &status) == 0) {
      temporaryMade_ = true;
      temporaryDevice_ = status.st_dev;
      temporaryInode_ = status.st_ino;
    }
    return descriptor;
  }
  // the file recorded must be there; one written whole may be made anew; a name that stood empty is made by
  // this open, never taken over from whoever put a file there since
  const bool mustExist = found_ == Found::kFile && access == Access::kAppend;
  const int create = found_ == Found::kFile ? 0 : found_ == Found::kNothing ? O_CREAT | O_EXCL : O_CREAT;
  int descriptor = OpenAt(folder, leaf_, flags | create);
  if (descriptor < 0 && errno == ENOENT && found_ == Found::kFile && !mustExist) {
    found_ = Found::kNothing;
    descriptor = OpenAt(folder, leaf_, flags | O_CREAT | O_EXCL);
  }
  if (descriptor < 0) {
    if (errno == EEXIST) {
      struct stat status {};
      const bool link = ::fstatat(folder, leaf_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
      return link ? Refuse(kALink, ELOOP) : Refuse(kAnotherFile, ESTALE);
    }
    if (errno == ELOOP) return Refuse(kALink, ELOOP);
    if (errno == ENXIO) return Refuse("a pipe stands under its name", ESTALE);
    if (errno == ENOENT && mustExist) return Refuse("it is gone (removed or moved away)", ESTALE);
    return -1;
  }
  return SameAsRecorded(descriptor) ? descriptor : -1;
}

int FileDoor::BeginReplace() {
  if (NamesAFolder()) return -1;
  if (!folder_ || !folder_->Open()) {
    errno = folder_ ? folder_->OpenError() : ENOENT;
    return -1;
  }
  // a folder under the name is not replaced: the file cannot be made
  if (found_ == Found::kFolder) {
    errno = EISDIR;
    return -1;
  }
  if (!FolderStillNamed()) return -1;
  // a name that is no longer the run's is refused before the part is written, not only at its rename
  if (SettingUp())
    WrittenLeaf();
  else if (!StandsAsRecorded())
    return -1;
  // named before it is made: giving it up allocates nothing, as when memory has run out
  part_ = PartName();
  // listed before it is made, so that a run ended at once takes it with it: a signal that came during the
  // create is served as soon as it returns
  pending::ListWriting(part_, folder_->get());
  // read too: a durable part is read back through it (EndReplace)
  const int descriptor = CreateExclusively(folder_->get(), part_, kOpenFlags | O_RDWR);
  if (descriptor < 0) {
    const int error = errno;
    pending::ForgetWriting(part_, folder_->get());
    errno = error;
    return descriptor;
  }
  PauseForTest("part-made");
  return descriptor;
}

void FileDoor::AbandonReplace() {
  if (part_.empty() || !folder_ || !folder_->Open()) return;
  ::unlinkat(folder_->get(), part_.c_str(), 0);
  pending::ForgetWriting(part_, folder_->get());
  part_.clear();
}

bool FileDoor::StandsAsRecorded(bool refuse) {
  struct stat status {};
  // a folder that cannot be looked in fails its writer with the system's reason
  if (!folder_ || !folder_->Open() || ::fstatat(folder_->get(), leaf_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return true;
  const bool link = S_ISLNK(status.st_mode);
  const bool same = status.st_dev == device_ && status.st_ino == inode_;
  if (!link && !(found_ == Found::kFile && !same) && found_ != Found::kNothing) return true;
  if (refuse) link ? Refuse(kALink, ELOOP) : Refuse(kAnotherFile, ESTALE);
  errno = link ? ELOOP : ESTALE;
  return false;
}

bool FileDoor::EndReplace(int descriptor, bool durable) {
  struct stat status {};
  Content content;
  bool closed;
  try {
    closed = CloseWritten(descriptor, durable, status, content);
  } catch (...) {
    // the part goes whatever ends the run
    AbandonReplace();
    throw;
  }
  if (!closed) {
    const int error = errno;
    AbandonReplace();
    errno = error;
    return false;
  }
  if (!PutPartInPlace(status.st_dev, status.st_ino)) return false;
  written_ = durable ? Written{true, status.st_dev, status.st_ino, content} : Written{};
  return true;
}

bool FileDoor::EndInPlace(int descriptor, bool durable) {
  struct stat status {};
  Content content;
  if (!CloseWritten(descriptor, durable, status, content)) return false;
  written_ = durable ? Written{true, status.st_dev, status.st_ino, content} : Written{};
  return true;
}

bool FileDoor::WrittenContent(Content& content) {
  if (!written_.known) {
    errno = ENODATA;
    return false;
  }
  if (!folder_ || !folder_->Open()) {
    errno = folder_ ? folder_->OpenError() : ENOENT;
    return false;
  }
  if (!FolderStillNamed()) return false;
  constexpr const char* kNotListed = "Nothing is written into it, and no state manifest vouches for it.";
  struct stat status {};
  if (::fstatat(folder_->get(), leaf_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return Refuse(errno == ENOENT ? std::string("it is gone (removed or moved away)") : SystemMessage(errno), ESTALE,
                  kNotListed) == 0;
  if (S_ISLNK(status.st_mode)) return Refuse(kALink, ELOOP, kNotListed) == 0;
  if (status.st_dev != written_.device || status.st_ino != written_.inode)
    return Refuse(kAnotherFile, ESTALE, kNotListed) == 0;
  content = written_.content;
  return true;
}

bool FileDoor::PutPartInPlace(dev_t device, ino_t inode) {
  const int folder = folder_->get();
  const std::string& part = part_;
  const auto given = [&](int error) {
    AbandonReplace();
    errno = error;
    return false;
  };
  if (SettingUp()) {
    if (::renameat(folder, part.c_str(), folder, temporary_.c_str()) != 0) return given(errno);
    pending::ForgetWriting(part, folder);
    part_.clear();
    temporaryMade_ = true;
    temporaryDevice_ = device;
    temporaryInode_ = inode;
    return true;
  }
  try {
    if (!FolderStillNamed() || !StandsAsRecorded()) return given(errno);
  } catch (...) {
    // the part goes before a refusal
    given(0);
    throw;
  }
  if (::renameat(folder, part.c_str(), folder, leaf_.c_str()) != 0) return given(errno);
  pending::ForgetWriting(part, folder);
  part_.clear();
  Record(device, inode);
  return true;
}

bool FileDoor::TakeFrom(FileDoor& other, bool keepOnFailure) {
  if (!folder_ || !folder_->Open() || !other.folder_ || !other.folder_->Open()) {
    const HeldFolder* closed = folder_ && !folder_->Open() ? folder_.get() : other.folder_.get();
    errno = closed && !closed->Open() ? closed->OpenError() : ENOENT;
    return false;
  }
  const std::string from = other.WrittenLeaf();
  const bool known = other.SettingUp() ? other.temporaryMade_ : other.found_ == Found::kFile;
  const dev_t device = other.SettingUp() ? other.temporaryDevice_ : other.device_;
  const ino_t inode = other.SettingUp() ? other.temporaryInode_ : other.inode_;
  // the other's name must still hold what it wrote: a link or a file put there is no part of it
  struct stat standing {};
  const bool otherKept =
      !known || (::fstatat(other.folder_->get(), from.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
                 !S_ISLNK(standing.st_mode) && standing.st_dev == device && standing.st_ino == inode);
  // what the other wrote is gone on any failure, unless kept; a name that is no longer the other's is left alone
  const auto given = [&](int error) {
    if (!keepOnFailure && otherKept) ::unlinkat(other.folder_->get(), from.c_str(), 0);
    errno = error;
    return false;
  };
  const bool settingUp = SettingUp();
  try {
    if (!otherKept) {
      other.Refuse(kAnotherFile, ESTALE);
      return given(ESTALE);
    }
    if (!other.FolderStillNamed() || !FolderStillNamed() || (!settingUp && !StandsAsRecorded())) return given(errno);
  } catch (...) {
    given(0);
    throw;
  }
  const std::string& to = WrittenLeaf();
  if (::renameat(other.folder_->get(), from.c_str(), folder_->get(), to.c_str()) != 0) return given(errno);
  written_ = {};
  // the name it stood under is empty now
  if (other.SettingUp())
    other.temporaryMade_ = false;
  else
    other.found_ = Found::kNothing;
  if (settingUp) {
    temporaryMade_ = true;
    temporaryDevice_ = device;
    temporaryInode_ = inode;
  } else if (known) {
    Record(device, inode);
  } else {
    found_ = Found::kUnknown;
  }
  return true;
}

void FileDoor::ListAsTemporary() {
  if (folder_ && folder_->Open()) pending::ListWriting(WrittenLeaf(), folder_->get());
}

void FileDoor::UnlistAsTemporary(bool remove) {
  if (!folder_ || !folder_->Open()) return;
  const std::string& name = WrittenLeaf();
  if (remove) ::unlinkat(folder_->get(), name.c_str(), 0);
  pending::ForgetWriting(name, folder_->get());
}

int FileDoor::CreateAnew() {
  if (NamesAFolder()) return -1;
  if (!folder_ || !folder_->Open()) {
    errno = folder_ ? folder_->OpenError() : ENOENT;
    return -1;
  }
  if (!FolderStillNamed()) return -1;
  const int descriptor = CreateExclusively(folder_->get(), leaf_, kOpenFlags | O_WRONLY);
  struct stat status {};
  if (descriptor >= 0 && ::fstat(descriptor, &status) == 0) Record(status.st_dev, status.st_ino);
  return descriptor;
}

bool FileDoor::PutTemporaryInPlace() {
  if (!temporaryMade_) return true;
  if (::renameat(folder_->get(), temporary_.c_str(), folder_->get(), leaf_.c_str()) != 0) return false;
  temporaryMade_ = false;
  Record(temporaryDevice_, temporaryInode_);
  return true;
}

void FileDoor::RemoveTemporary() {
  if (temporary_.empty() || !folder_ || !folder_->Open()) return;
  ::unlinkat(folder_->get(), temporary_.c_str(), 0);
  ::unlinkat(folder_->get(), (temporary_ + kPartSuffix).c_str(), 0);
  temporaryMade_ = false;
}

bool FileDoor::FlushFolder() const { return folder_ && folder_->Open() && folder_->FlushToDisk(); }
