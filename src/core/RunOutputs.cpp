#include "core/RunOutputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/LongPath.h"
#include "core/ModelError.h"
#include "core/SignalHandling.h"
#include "io/GridFileFormat.h"
#include "io/NetcdfGridWriter.h"

namespace {

RunOutputs* g_outputs = nullptr;

std::string SystemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

constexpr const char* kTemporaryMark = ".kavro-";
// a held diagnostics file (DiagnosticsLog) and a file a writer fills before it
// takes its temporary name (StdioFile::OpenReplacing)
constexpr std::string_view kDiagnosticsMark = "diag-";
constexpr std::string_view kPartSuffix = ".part";

// The files of the set-up in progress (temporary names, lock files), for a
// signal handler: the list only grows until the set-up ends, nodes are never
// changed once published, and it is taken down only when no handler walks it.
// A path is relative to its folder's descriptor (AT_FDCWD: the working
// folder), which stays open as long as the node is listed.
struct PendingName {
  PendingName* next = nullptr;
  int folder = AT_FDCWD;
  std::unique_ptr<char[]> path;
  std::unique_ptr<char[]> part;  // "<path>.part", for a temporary name; else null
};
std::atomic<PendingName*> g_pendingNames{nullptr};
const RunOutputs* g_pendingOwner = nullptr;  // main thread only
std::atomic<int> g_handlersInside{0};
static_assert(std::atomic<PendingName*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

std::unique_ptr<char[]> CopyOf(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

void WaitForHandlers() {
  while (g_handlersInside.load() != 0) std::this_thread::yield();
}

// withPart: a temporary name, which a writer fills as "<name>.part" first
void ListPendingName(const RunOutputs* owner, const std::string& path, int folder, bool withPart) {
  if (g_pendingOwner != nullptr && g_pendingOwner != owner) return;
  g_pendingOwner = owner;
  auto node = new PendingName;
  node->folder = folder;
  node->path = CopyOf(path);
  if (withPart) node->part = CopyOf(path + std::string(kPartSuffix));
  node->next = g_pendingNames.load();
  g_pendingNames.store(node);
}

void ForgetPendingNames(const RunOutputs* owner) {
  if (g_pendingOwner != owner) return;
  PendingName* node = g_pendingNames.exchange(nullptr);
  WaitForHandlers();
  while (node != nullptr) {
    PendingName* next = node->next;
    delete node;
    node = next;
  }
  g_pendingOwner = nullptr;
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
         text.find(DiagnosticsLog::kSignalEntryMark) != std::string_view::npos;
}

}  // namespace

RunOutputs* CurrentRunOutputs() { return g_outputs; }

void SetCurrentRunOutputs(RunOutputs* outputs) { g_outputs = outputs; }

RunOutputs::RunOutputs(DiagnosticsLog& log) : log_(&log) {
  if (const char* record = std::getenv(kRecordVariable); record != nullptr) recordName_ = record;
}

RunOutputs::~RunOutputs() {
  if (!committed_)
    for (const auto& [final, temporary] : pending_) {
      ::unlink(temporary.c_str());
      ::unlink((temporary + std::string(kPartSuffix)).c_str());
    }
  ForgetPendingNames(this);
  for (const auto& [folder, lock] : locks_) {
    // gone before it is free: a run that opens it meanwhile finds another file standing there and tries again
    ::unlinkat(lock.folder, kLockFileName, 0);
    ::close(lock.file);
    ::close(lock.folder);
  }
  // a set-up that failed after its commit had begun: a signal that waited for the time loop ends the process now
  if (handingOver_) EndSetUpHandOver(false);
}

bool RunOutputs::IsWrittenInPlace(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && IsInPlace(status);
}

std::string RunOutputs::FileKey(const std::string& path) { return longpath::Resolve(path); }

bool RunOutputs::SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  return FileKey(a) == FileKey(b);
}

std::string RunOutputs::StemKey(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string key = FileKey(folder);
  return (key.ends_with('/') ? key : key + "/") + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

namespace {
bool SameState(const RunOutputs::State& a, const RunOutputs::State& b) {
  return !a.name.empty() && a.name == b.name && (a.keeper == b.keeper || a.keeper == nullptr || b.keeper == nullptr);
}
}  // namespace

void RunOutputs::Claim(const std::string& path, const std::string& use, const State& state) {
  const std::string key = FileKey(path);
  Claims& claims = ClaimOutput(path, key, use);
  if (claims.outputState.name.empty()) claims.outputState = state;
  CheckReadsKept(path, claims);
  const std::filesystem::path file(key);
  LockFolder(file.parent_path().string(), file.filename().string());
}

void RunOutputs::ClaimRunFile(const std::string& path, const std::string& use) {
  const std::string key = FileKey(path);
  CheckReadsKept(path, ClaimOutput(path, key, use));
  // a folder no output is written to, where a run killed outright may have left its diagnostics held
  if (!IsWrittenInPlace(path)) RemoveStaleFiles(std::filesystem::path(key).parent_path().string());
}

RunOutputs::Claims& RunOutputs::ClaimOutput(const std::string& path, const std::string& key, const std::string& use) {
  // the lock file is removed at the end of the run, and with it what an output wrote there
  if (std::filesystem::path(key).filename() == kLockFileName)
    ThrowFatal(*log_, errc::kOutputCreate, "the output file ", path, " (", use, ") has the name of the lock file ",
               kLockFileName, " that a run keeps in each folder it writes to and removes at its end. Give the output "
               "another name.");
  Claims& claims = claims_[key];
  if (claims.output.empty()) claims.output = use;
  if (claims.output != use) ThrowTwoOutputs(path, claims.output, use);
  CheckFamilies(path, key, &use, nullptr);
  return claims;
}

void RunOutputs::ThrowTwoOutputs(const std::string& path, const std::string& first, const std::string& second) const {
  ThrowFatal(*log_, errc::kOutputCreate, "two outputs of this run are written to one file, ", path, ": ", first,
             " and ", second, ". Each would overwrite or mix with the other; give one of them another name.");
}

void RunOutputs::ThrowReplacesRead(DiagnosticsLog& log, const std::string& path, const std::string& read,
                                   const std::string& output) {
  ThrowFatal(log, errc::kOutputCreate, "an output of this run would replace a file the run reads, ", path, ": ",
             read, " and ", output, ". Give the output another name.");
}

void RunOutputs::CheckFamilies(const std::string& path, const std::string& key, const std::string* output,
                               const std::string* input) const {
  for (const Family& f : datedOutputs_) {
    if (!f.names.Matches(key)) continue;
    if (input != nullptr) ThrowReplacesRead(*log_, path, *input, f.use);
    if (output != nullptr && *output != f.use) ThrowTwoOutputs(path, f.use, *output);
  }
  if (output != nullptr)
    for (const Family& f : datedInputs_)
      if (f.names.Matches(key)) ThrowReplacesRead(*log_, path, f.use, *output);
}

void RunOutputs::ClaimDated(const DatedFamily& family, const std::string& use) {
  const std::string pattern = family.Pattern();
  // a second grid writing the same family
  ClaimOutput(pattern, pattern, use);
  for (const auto& [key, claims] : claims_) {
    if (!family.Matches(key)) continue;
    if (!claims.inputs.empty()) ThrowReplacesRead(*log_, key, claims.inputs.front().use, use);
    if (!claims.output.empty() && claims.output != use) ThrowTwoOutputs(key, claims.output, use);
  }
  for (const Family& f : datedInputs_)
    if (f.names.stem == family.stem && f.names.form == family.form && f.names.tail == family.tail)
      ThrowReplacesRead(*log_, pattern, f.use, use);
  datedOutputs_.push_back({family, use});
  const std::filesystem::path stem(family.stem);
  LockFolder(stem.parent_path().string(), stem.filename().string());
}

std::string RunOutputs::Place::FileOf(const std::string& name) const {
  return gridfile::PrefixDirectory(folder, name) + extension;
}

DatedFamily RunOutputs::Place::FamilyOf(const DatedFamily& family) const {
  DatedFamily placed = family;
  placed.stem = StemKey(gridfile::PrefixDirectory(folder, family.stem));
  placed.tail += extension;
  placed.first = first;
  placed.last = last;
  return placed;
}

void RunOutputs::ClaimDescribed(const OutputDescriptor& output, const std::string& use, const Place& place) {
  if (output.family)
    ClaimDated(place.FamilyOf(*output.family), use);
  else
    Claim(place.FileOf(output.name), use, output.state);
}

void RunOutputs::ClaimDatedInput(const DatedFamily& family, const std::string& use) {
  for (const auto& [key, claims] : claims_)
    if (!claims.output.empty() && family.Matches(key)) ThrowReplacesRead(*log_, key, use, claims.output);
  datedInputs_.push_back({family, use});
}

void RunOutputs::CheckWrite(const std::string& path, const std::string& use) const {
  const std::string key = FileKey(path);
  const auto found = claims_.find(key);
  if (found != claims_.end() && !found->second.inputs.empty()) CheckReadsKept(path, found->second);
  for (const Family& f : datedInputs_)
    if (f.names.Matches(key)) ThrowReplacesRead(*log_, path, f.use, use);
  if (recordName_.empty() || (found != claims_.end() && !found->second.output.empty())) return;
  for (const Family& f : datedOutputs_)
    if (f.names.Matches(key)) return;
  RecordUnclaimed("unclaimed-write", key);
}

void RunOutputs::CheckNoOtherName(const std::string& path, const std::string& use) const {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return;
  const std::string own = FileKey(path);
  for (const auto& [key, claims] : claims_) {
    if (key == own || !SameFile(key, path)) continue;
    if (!claims.inputs.empty()) ThrowReplacesRead(*log_, path + " (" + key + ")", claims.inputs.front().use, use);
    ThrowTwoOutputs(path + " (" + key + ")", claims.output, use);
  }
}

void RunOutputs::RecordUnclaimed(const char* kind, const std::string& key) const {
  std::ofstream(recordName_, std::ios::app) << kind << "\t" << key << "\n";
}

void RunOutputs::WriteRecord() const {
  if (recordName_.empty()) return;
  std::ofstream record(recordName_, std::ios::app);
  for (const auto& [key, claims] : claims_) {
    if (!claims.output.empty()) record << "output\t" << key << "\n";
    if (!claims.inputs.empty()) record << "input\t" << key << "\n";
  }
  for (const Family& f : datedOutputs_) record << "dated-output\t" << f.names.Text() << "\n";
  for (const Family& f : datedInputs_) record << "dated-input\t" << f.names.Text() << "\n";
}

void RunOutputs::ClaimInput(const std::string& path, const std::string& use, const State& state) {
  if (path.empty()) return;
  const std::string key = FileKey(path);
  const Read read{use, state};
  CheckFamilies(path, key, nullptr, &use);
  // a writer puts its file in place from "<name>.part", which it first empties
  if (constexpr std::string_view kPart = ".part"; key.ends_with(kPart))
    if (const auto written = claims_.find(key.substr(0, key.size() - kPart.size()));
        written != claims_.end() && !written->second.output.empty())
      ThrowReplacesRead(*log_, path, use, written->second.output);
  if (committed_) {
    // the set-up is over: reads during the run (the grids of a list, the replacements of a periodic grid) are
    // many and are only checked
    const auto found = claims_.find(key);
    if (found != claims_.end()) CheckReadsKept(path, found->second, &read);
    if (recordName_.empty() || (found != claims_.end() && !found->second.inputs.empty())) return;
    for (const Family& f : datedInputs_)
      if (f.names.Matches(key)) return;
    RecordUnclaimed("unclaimed-read", key);
    return;
  }
  Claims& claims = claims_[key];
  claims.inputs.push_back(read);
  CheckReadsKept(path, claims);
}

void RunOutputs::CheckReadsKept(const std::string& path, const Claims& claims, const Read* read) const {
  if (claims.output.empty() || (claims.inputs.empty() && read == nullptr)) return;
  if (read != nullptr && SameState(read->state, claims.outputState)) return;
  for (const Read& earlier : claims.inputs)
    if (SameState(earlier.state, claims.outputState)) return;
  ThrowReplacesRead(*log_, path, claims.inputs.empty() ? read->use : claims.inputs.front().use, claims.output);
}

void RunOutputs::LockFolder(const std::string& folder, const std::string& fileName) {
  if (locks_.count(folder) != 0) return;
  // by descriptor, component by component: an absolute name past PATH_MAX is
  // refused as a whole, the folder it names is not
  longpath::Descriptor held(longpath::OpenFolder(folder));
  if (!held.Open()) {
    // a missing folder fails with its writer's own message
    if (errno == ENOENT) return;
    FolderNotLocked(folder, errno);
  }
  const int descriptor = held.get();
  // a device or a pipe (/dev/null) mixes nothing of two runs: its folder needs no lock
  struct stat output {};
  if (::fstatat(descriptor, fileName.c_str(), &output, 0) == 0 && IsInPlace(output)) return;
  // a run ending meanwhile removes the file it held: lock the one that stands
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int file = ::openat(descriptor, kLockFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) FolderNotLocked(folder, errno);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(file, F_SETLK, &lock) != 0) {
      const int error = errno;
      if (error == EACCES || error == EAGAIN) {
        struct flock holder = lock;
        const long process = ::fcntl(file, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : 0;
        ::close(file);
        ThrowFatal(*log_, errc::kOutputCreate, "the output folder ", folder, " is in use by another run (process ",
                   process, "): two runs writing into one folder mix and overwrite each other's files. Wait for it to "
                   "end or give this run another output folder.");
      }
      ::close(file);
      FolderNotLocked(folder, error);
    }
    struct stat locked {}, named {};
    if (::fstat(file, &locked) == 0 && ::fstatat(descriptor, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
      locks_.emplace(folder, Lock{held.Release(), file});
      // a set-up ended by a signal leaves no lock file either
      ListPendingName(this, kLockFileName, descriptor, false);
      RemoveStaleFiles(folder);
      return;
    }
    ::close(file);
  }
  FolderNotLocked(folder, EAGAIN);
}

void RunOutputs::FolderNotLocked(const std::string& folder, int error) const {
  ThrowFatal(*log_, errc::kOutputCreate, "cannot lock the output folder ", folder, " (", SystemMessage(error),
             "): a second run started on it could not be stopped. Give this run an output folder it can create "
             "files in.");
}

long RunOutputs::TemporaryNameProcess(const std::string& fileName, bool* diagnostics) {
  std::string_view name = fileName;
  if (name.ends_with(kPartSuffix)) name.remove_suffix(kPartSuffix.size());
  const size_t mark = name.rfind(kTemporaryMark);
  if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) return 0;
  std::string_view digits = name.substr(mark + std::strlen(kTemporaryMark));
  const bool held = digits.starts_with(kDiagnosticsMark);
  // a held diagnostics file is written in place, never through ".part"
  if (held && name.size() != fileName.size()) return 0;
  if (held) digits.remove_prefix(kDiagnosticsMark.size());
  if (diagnostics) *diagnostics = held;
  if (digits.empty() || digits.size() > 18) return 0;
  for (const char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  return std::stol(std::string(digits));
}

void RunOutputs::RemoveStaleFiles(const std::string& folder) {
  if (!cleaned_.insert(folder).second) return;
  const long own = static_cast<long>(::getpid());
  const longpath::Descriptor path(longpath::OpenFolder(folder));
  const int listing = path.Open() ? ::openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  const int descriptor = ::dirfd(entries);
  while (const dirent* entry = ::readdir(entries)) {
    bool diagnostics = false;
    const long process = TemporaryNameProcess(entry->d_name, &diagnostics);
    // a live process may be a run still setting up, before it locks the folder
    if (process <= 0 || process == own || !ProcessIsGone(process)) continue;
    struct stat status {};
    if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    if (diagnostics && HeldDiagnosticsAnnounced(descriptor, entry->d_name)) continue;
    ::unlinkat(descriptor, entry->d_name, 0);
  }
  ::closedir(entries);
}

std::string RunOutputs::CreateName(const std::string& path) {
  // a device or a pipe (/dev/null) is written as it is: renamed over, it would become a file
  if (committed_ || IsWrittenInPlace(path)) return path;
  for (const auto& [final, temporary] : pending_)
    if (final == path) return temporary;
  const std::filesystem::path name(path);
  std::string temporary = (name.parent_path() / ("." + name.filename().string() + kTemporaryMark +
                                                 std::to_string(static_cast<long>(::getpid()))))
                              .string();
  RemoveStaleFiles(name.parent_path().string());
  ListPendingName(this, temporary, AT_FDCWD, true);
  pending_.emplace_back(path, temporary);
  return temporary;
}

void RunOutputs::Commit() {
  // half of the files in place, half removed would mix two runs: a signal now waits for the time loop
  BeginSetUpHandOver();
  handingOver_ = true;
  bool first = true;
  for (const auto& [final, temporary] : pending_) {
    struct stat made {};
    // a name asked for and never written
    if (::stat(temporary.c_str(), &made) != 0) continue;
    if (::rename(temporary.c_str(), final.c_str()) != 0)
      ThrowFatal(*log_, errc::kOutputCreate, "cannot put ", final, " in place (", SystemMessage(errno), ")");
    NetcdfGridWriter::FileRenamed(temporary, final);
    if (std::exchange(first, false)) PauseForTest("commit");
  }
  pending_.clear();
  committed_ = true;
  WriteRecord();
  ForgetPendingNames(this);
}

void RunOutputs::RemovePendingFilesNow() noexcept {
  g_handlersInside.fetch_add(1);
  for (const PendingName* node = g_pendingNames.load(); node != nullptr; node = node->next) {
    ::unlinkat(node->folder, node->path.get(), 0);
    if (node->part) ::unlinkat(node->folder, node->part.get(), 0);
  }
  g_handlersInside.fetch_sub(1);
}

namespace {

// Claims path for use in the current run and gives the name to create it under.
std::string ClaimForCreating(const std::string& path, const std::string& use) {
  RunOutputs* outputs = CurrentRunOutputs();
  if (outputs == nullptr) return path;
  outputs->Claim(path, use);
  return outputs->CreateName(path);
}

}  // namespace

std::FILE* CreateOutputFile(const std::string& path, const std::string& use, const char* mode) {
  return std::fopen(ClaimForCreating(path, use).c_str(), mode);
}

std::string OutputCreateName(const std::string& path) {
  RunOutputs* outputs = CurrentRunOutputs();
  return outputs ? outputs->CreateName(path) : path;
}

void ClaimRunFile(const std::string& path, const std::string& use) {
  if (RunOutputs* outputs = CurrentRunOutputs()) outputs->ClaimRunFile(path, use);
}

void ClaimInputFile(const std::string& path, const std::string& use, const RunOutputs::State& state) {
  if (RunOutputs* outputs = CurrentRunOutputs()) outputs->ClaimInput(path, use, state);
}

void ClaimDatedInputFiles(const DatedFamily& family, const std::string& use) {
  if (RunOutputs* outputs = CurrentRunOutputs()) outputs->ClaimDatedInput(family, use);
}

namespace {

// Writes the whole text at the descriptor's position; 0, or the error number
// of the write that failed.
int WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(descriptor, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Writes text at the end of (or, truncating, as the whole of) an open file
// and closes it; on failure the file is cut back to its length before, so no
// part of the text stays. Shrinking needs no room, so the cut succeeds where
// the write failed; should it fail too, its reason is the one reported. A
// device or a pipe has nothing to cut.
AppendResult WriteAndClose(int descriptor, const std::string& name, std::string_view text, int* error) {
  struct stat before {};
  const off_t length = ::fstat(descriptor, &before) == 0 && S_ISREG(before.st_mode) ? before.st_size : -1;
  int failure = WriteAll(descriptor, text);
  if (failure != 0 && length >= 0 && ::ftruncate(descriptor, length) != 0) failure = errno;
  if (::close(descriptor) != 0 && failure == 0) {
    failure = errno;
    // the bytes may have reached the disk or not: take them back
    if (length >= 0 && ::truncate(name.c_str(), length) != 0) failure = errno;
  }
  if (error) *error = failure;
  return failure == 0 ? AppendResult::kWritten : AppendResult::kWriteFailed;
}

}  // namespace

AppendResult AppendToOutputFile(const std::string& path, std::string_view text, int* error) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (error) *error = errno;
    return AppendResult::kOpenFailed;
  }
  return WriteAndClose(descriptor, path, text, error);
}

void AppendToOutputFile(DiagnosticsLog& log, const std::string& path, std::string_view text, int openCode,
                        const char* openText) {
  int error = 0;
  switch (AppendToOutputFile(path, text, &error)) {
    case AppendResult::kOpenFailed:
      ThrowFatal(log, openCode, openText, path);
    case AppendResult::kWriteFailed:
      ThrowWriteError(log, path, error);
    case AppendResult::kWritten:
      break;
  }
}

AppendResult WriteOutputFile(const std::string& path, const std::string& use, std::string_view text, int* error) {
  const std::string name = ClaimForCreating(path, use);
  const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (error) *error = errno;
    return AppendResult::kOpenFailed;
  }
  return WriteAndClose(descriptor, name, text, error);
}

bool WriteOutputFile(DiagnosticsLog& log, const std::string& path, const std::string& use, std::string_view text) {
  int error = 0;
  const AppendResult result = WriteOutputFile(path, use, text, &error);
  if (result == AppendResult::kWriteFailed) ThrowWriteError(log, path, error);
  return result == AppendResult::kWritten;
}

void ThrowWriteError(DiagnosticsLog& log, const std::string& path, int error) {
  ThrowFatal(log, errc::kWrite, "write error ", path, " ! (", SystemMessage(error), ")");
}
