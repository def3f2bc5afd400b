// The folders of a run's files: their locks, the leftovers of dead runs, and
// the names standing in them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/LongPath.h"
#include "base/TestHooks.h"
#include "files/DiagnosticsFile.h"
#include "files/HeldFolder.h"
#include "files/OutputFile.h"
#include "files/PendingNames.h"
#include "files/RunFiles.h"

namespace {

std::string SystemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

// a file a writer fills before it takes its temporary name (StdioFile::OpenReplacing)
constexpr std::string_view kPartSuffix = ".part";


// The entries of a folder of any depth; null when it cannot be read.
DIR* OpenListing(const std::string& folder) {
  const longpath::Descriptor path(longpath::OpenFolder(folder));
  const int listing = path.Open() ? ::openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (entries == nullptr && listing >= 0) ::close(listing);
  return entries;
}

bool ProcessIsGone(long process) { return ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH; }

bool IsInPlace(const struct stat& status) { return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode); }

// Whether a held diagnostics file of a process that is gone ended as its run
// announced it (finished, or ended by a signal with a last entry saying where
// it stays): those are the run's diagnostics, not a leftover.
bool HeldDiagnosticsAnnounced(int folder, const char* name) {
  const int descriptor = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return true;
  struct stat status {};
  char tail[1024];
  ssize_t n = -1;
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    const off_t from = std::max<off_t>(status.st_size - static_cast<off_t>(sizeof tail), 0);
    n = ::pread(descriptor, tail, sizeof tail, from);
  }
  ::close(descriptor);
  if (n < 0) return true;
  const std::string_view text(tail, static_cast<size_t>(n));
  return text.find("Kavro finished at ") != std::string_view::npos ||
         text.find(RunFiles::kSignalEntryMark) != std::string_view::npos;
}

}  // namespace

void RunFiles::LockFolder(const std::string& folder, const std::string& fileName) {
  // by descriptor, component by component: an absolute name past PATH_MAX is
  // refused as a whole, the folder it names is not
  const std::shared_ptr<HeldFolder> held = HoldFolder(folder);
  if (held->Locked()) return;
  if (!held->Open()) {
    // a missing folder fails with its writer's own message
    if (errno == ENOENT) return;
    FolderNotLocked(folder, errno);
  }
  const int descriptor = held->get();
  // a device or a pipe mixes nothing of two runs: its folder needs no lock
  struct stat output {};
  if (::fstatat(descriptor, fileName.c_str(), &output, 0) == 0 && IsInPlace(output)) return;
  // listed before it is made: a run ended by a signal or by a library leaves no lock file, whatever the moment
  // (one another run holds stays)
  pending::ListLasting(this, kLockFileName, descriptor);
  // a run ending meanwhile removes the file it held: lock the one that stands
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int file = ::openat(descriptor, kLockFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (file < 0) FolderNotLocked(folder, errno);
    PauseForTest("lock-made");
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(file, F_SETLK, &lock) != 0) {
      const int error = errno;
      if (error == EACCES || error == EAGAIN) {
        struct flock holder = lock;
        const long process = ::fcntl(file, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : 0;
        ::close(file);
        ThrowFileFatal(*log_, errc::kOutputCreate, "the output folder ", folder, " is in use by another run (process ",
                       process, "): two runs writing into one folder mix and overwrite each other's files. Wait "
                       "for it to end or give this run another output folder.");
      }
      ::close(file);
      FolderNotLocked(folder, error);
    }
    struct stat locked {}, named {};
    if (::fstat(file, &locked) == 0 && ::fstatat(descriptor, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
      held->HoldLock(file);
      return;
    }
    ::close(file);
  }
  FolderNotLocked(folder, EAGAIN);
}

void RunFiles::FolderNotLocked(const std::string& folder, int error) const {
  ThrowFileFatal(*log_, errc::kOutputCreate, "cannot lock the output folder ", folder, " (", SystemMessage(error),
                 "): a second run started on it could not be stopped. Give this run an output folder it can "
                 "create files in.");
}

long RunFiles::TemporaryNameProcess(const std::string& fileName, bool* diagnostics, std::string* name) {
  std::string_view text = fileName;
  if (text.ends_with(kPartSuffix)) text.remove_suffix(kPartSuffix.size());
  const size_t mark = text.rfind(pending::kTemporaryMark);
  if (text.size() < 2 || text[0] != '.' || mark == std::string_view::npos || mark < 2) return 0;
  std::string_view digits = text.substr(mark + std::strlen(pending::kTemporaryMark));
  const bool held = digits.starts_with(pending::kDiagnosticsMark);
  // a held diagnostics file is written in place, never through ".part"
  if (held && text.size() != fileName.size()) return 0;
  if (held) digits.remove_prefix(pending::kDiagnosticsMark.size());
  if (digits.empty() || digits.size() > 18) return 0;
  for (const char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  if (diagnostics) *diagnostics = held;
  if (name) *name = std::string(text.substr(1, mark - 1));
  return std::stol(std::string(digits));
}

void RunFiles::RemoveLeftovers() {
  if (std::exchange(leftoversRemoved_, true)) return;
  // the names this run's outputs take in each folder: only their leftovers are the run's to remove
  std::map<std::string, std::set<std::string>> names;
  for (const auto& [key, claims] : claims_) {
    if (claims.output.empty()) continue;
    const std::filesystem::path file(key);
    names[file.parent_path().string()].insert(file.filename().string());
  }
  const long own = static_cast<long>(::getpid());
  for (const auto& [folder, outputs] : names) {
    DIR* entries = OpenListing(folder);
    if (entries == nullptr) continue;
    const int descriptor = ::dirfd(entries);
    std::vector<std::string> removed, shown;
    while (const dirent* entry = ::readdir(entries)) {
      bool diagnostics = false;
      std::string name;
      const long process = TemporaryNameProcess(entry->d_name, &diagnostics, &name);
      if (process <= 0 || process == own || outputs.count(name) == 0 || !ProcessIsGone(process)) continue;
      struct stat status {};
      if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        continue;
      // diagnostics a run said were there are the user's: taken out of hiding, never removed
      if (diagnostics && HeldDiagnosticsAnnounced(descriptor, entry->d_name)) {
        if (::renameat2(descriptor, entry->d_name, descriptor, files::VisibleHeldName(entry->d_name).c_str(),
                        RENAME_NOREPLACE) == 0)
          shown.emplace_back(entry->d_name);
        continue;
      }
      if (::unlinkat(descriptor, entry->d_name, 0) == 0) removed.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    std::sort(removed.begin(), removed.end());
    std::sort(shown.begin(), shown.end());
    for (const std::string& file : removed)
      log_->JournalEntry("INFO: removed " + (std::filesystem::path(folder) / file).string() +
                         ", a temporary file of this run's outputs that a run which no longer runs left behind");
    for (const std::string& file : shown)
      log_->JournalEntry("INFO: the diagnostics that a run which no longer runs left under the hidden name " +
                         (std::filesystem::path(folder) / file).string() + " are now " +
                         (std::filesystem::path(folder) / files::VisibleHeldName(file)).string());
  }
}

void RunFiles::CheckStandingNames(const DatedFamily& family, const std::string& use) {
  if (committed_) return;
  const std::string folder = std::filesystem::path(family.stem).parent_path().string();
  DIR* entries = OpenListing(folder);
  if (entries == nullptr) return;
  std::vector<std::string> linked;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = (folder.ends_with('/') ? folder : folder + "/") + entry->d_name;
    struct stat status {};
    if (!family.Matches(name) || ::fstatat(::dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    // a file of this name alone is the family's
    if (S_ISLNK(status.st_mode) || status.st_nlink > 1) linked.push_back(name);
  }
  ::closedir(entries);
  for (const std::string& name : linked) {
    const std::string key = FileKey(name);
    if (key != name) {
      const std::string named = name + " (" + key + ")";
      CheckReadsKept(named, ClaimOutput(named, key, use));
    }
    CheckNoOtherName(name, use);
  }
}

void RunFiles::WriteHeldAppends() {
  std::vector<std::pair<std::string, std::string>> held;
  held.swap(heldAppends_);
  // the log is a courtesy: a run never fails nor waits on it
  for (const auto& [path, text] : held) AppendToLog(path, "the run's log", text);
}
