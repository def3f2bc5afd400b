#include "base/TestHooks.h"
#include "files/RunFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/LongPath.h"
#include "files/FileDoor.h"
#include "files/FilePaths.h"
#include "files/HeldFolder.h"
#include "files/PendingNames.h"
#include "files/WholeFile.h"

namespace {

RunFiles* g_files = nullptr;

std::string SystemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

constexpr std::string_view kPartSuffix = ".part";

bool IsInPlace(const struct stat& status) { return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode); }

// Whether the file of key is still the inode recorded for it: a file
// deleted or replaced since gives its inode number to the next one made.
bool StillThatFile(const std::string& key, dev_t device, ino_t inode) {
  struct stat status {};
  return ::stat(key.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

bool SameState(const RunFiles::State& a, const RunFiles::State& b) {
  return !a.name.empty() && a.name == b.name && (a.keeper == b.keeper || a.keeper == nullptr || b.keeper == nullptr);
}

// The name a writer fills before it renames it onto name (StdioFile::OpenReplacing).
std::string PartOf(const std::string& name) { return name + std::string(kPartSuffix); }
// name without ".part", or empty when it has none.
std::string WithoutPart(const std::string& name) {
  return name.ends_with(kPartSuffix) ? name.substr(0, name.size() - kPartSuffix.size()) : std::string();
}

const char* MannerText(WriteManner manner) {
  switch (manner) {
    case WriteManner::kRewritten:
      return "writes the file anew at each of its dates";
    case WriteManner::kSeeking:
      return "goes back in the file while it writes";
    case WriteManner::kRenamed:
      return "puts the file in place by a rename";
    default:
      return "";
  }
}

}  // namespace

RunFiles* CurrentRunFiles() { return g_files; }

void SetCurrentRunFiles(RunFiles* files) { g_files = files; }

RunFiles::RunFiles(FileJournal& log) : log_(&log) {
  if (const char* record = testhook::RecordFile(kRecordVariable)) recordName_ = record;
}

RunFiles::~RunFiles() {
  if (!committed_)
    for (const auto& door : claimOrder_) door->RemoveTemporary();
  pending::Forget(this);
  files::ForgetPipeContents();
  for (const auto& [key, kept] : kept_) ::close(kept.descriptor);
  // a handle that outlives the run writes its file alone
  for (const auto& door : claimOrder_) door->Detach();
  for (const auto& [path, door] : opened_) door->Detach();
  // removed before they are forgotten: a signal meanwhile removes them itself (their folders stay open until
  // the members go)
  for (const auto& [folder, held] : folders_) held->Unlock(kLockFileName);
  pending::ForgetLasting(this);
}

bool RunFiles::IsWrittenInPlace(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && IsInPlace(status);
}

std::string RunFiles::FileKey(const std::string& path) { return longpath::Resolve(path); }

bool RunFiles::SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  return FileKey(a) == FileKey(b);
}

std::string RunFiles::StemKey(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string key = FileKey(folder);
  return (key.ends_with('/') ? key : key + "/") + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// ------------------------------------------------------------------ descriptions

OutputFile RunFiles::Claim(const std::string& path, const std::string& use, const State& state, Manner manner) {
  if (committed_) return Open(path, use);
  const std::string key = FileKey(path);
  CheckManner(path, use, manner);
  Claims& claims = ClaimOutput(path, key, use);
  if (claims.outputState.name.empty()) claims.outputState = state;
  if (manner != Manner::kOnce) claims.manner = manner;
  CheckReadsKept(path, claims);
  const std::filesystem::path file(key);
  LockFolder(file.parent_path().string(), file.filename().string());
  return DoorFor(path, key, use);
}

OutputFile RunFiles::ClaimRunFile(const std::string& path, const std::string& use, Manner manner) {
  if (committed_) return Open(path, use);
  const std::string key = FileKey(path);
  CheckManner(path, use, manner);
  Claims& claims = ClaimOutput(path, key, use);
  if (manner != Manner::kOnce) claims.manner = manner;
  CheckReadsKept(path, claims);
  return DoorFor(path, key, use);
}

std::shared_ptr<HeldFolder> RunFiles::HoldFolder(const std::string& folder) {
  std::shared_ptr<HeldFolder>& held = folders_[folder];
  // a folder missing at first is looked for again: its writer fails with its own message
  if (!held || !held->Open()) held = std::make_shared<HeldFolder>(folder);
  return held;
}

OutputFile RunFiles::DoorFor(const std::string& path, const std::string& key, const std::string& use) {
  std::shared_ptr<FileDoor>& door = doors_[key];
  if (!door) {
    door = std::make_shared<FileDoor>(this, path, use, key,
                                      HoldFolder(std::filesystem::path(key).parent_path().string()), true);
    door->Attach(log_);
    claimOrder_.push_back(door);
  }
  return OutputFile(door);
}

void RunFiles::CheckManner(const std::string& path, const std::string& use, Manner manner) const {
  if (manner == Manner::kOnce || manner == Manner::kAppended || !IsWrittenInPlace(path)) return;
  ThrowFileFatal(*log_, errc::kOutputCreate, "the output file ", path, " (", use,
                 ") is a device, a pipe or a socket, and its writer ", MannerText(manner),
                 ", which such a file cannot take. Give the output a regular file.");
}

RunFiles::Claims& RunFiles::ClaimOutput(const std::string& path, const std::string& key, const std::string& use) {
  // the lock file is removed at the end of the run, and with it what an output wrote there
  if (std::filesystem::path(key).filename() == kLockFileName)
    ThrowFileFatal(*log_, errc::kOutputCreate, "the output file ", path, " (", use,
                   ") has the name of the lock file ", kLockFileName,
                   " that a run keeps in each folder it writes to and removes at its end. Give the output "
                   "another name.");
  Claims& claims = claims_[key];
  if (claims.output.empty()) claims.output = use;
  if (claims.output != use) ThrowTwoOutputs(path, claims.output, use);
  if (!claims.consumed.empty()) ThrowReplacesRead(*log_, path, claims.consumed, use);
  CheckFamilies(path, key, &use, nullptr);
  CheckTemporaryNames(path, key);
  return claims;
}

void RunFiles::ThrowTwoOutputs(const std::string& path, const std::string& first, const std::string& second) const {
  ThrowFileFatal(*log_, errc::kOutputCreate, "two outputs of this run are written to one file, ", path, ": ", first,
                 " and ", second, ". Each would overwrite or mix with the other; give one of them another name.");
}

void RunFiles::ThrowReplacesRead(FileJournal& log, const std::string& path, const std::string& read,
                                 const std::string& output) {
  ThrowFileFatal(log, errc::kOutputCreate, "an output of this run would replace a file the run reads, ", path, ": ",
                 read, " and ", output, ". Give the output another name.");
}

void RunFiles::ThrowNotDescribed(const std::string& path, const std::string& use, const char* what) const {
  // a folder the run holds, found under another name: it was renamed or moved (the case folder with it)
  const std::string folder = filepath::FolderOf(path);
  struct stat now {};
  if (::stat(folder.c_str(), &now) == 0)
    for (const auto& [key, held] : folders_)
      if (held && held->Open() && held->Device() == now.st_dev && held->Inode() == now.st_ino &&
          key != FileKey(folder))
        ThrowFileFatal(*log_, errc::kOutputCreate, "the folder ", key, " of the output file ", path, " (", use,
                       ") was renamed or moved while the run wrote into it: it is now ", FileKey(folder),
                       ". The run writes only under the names its set-up claimed: nothing is written under the new "
                       "name; give the folder its name back, or start the run again.");
  ThrowFileFatal(*log_, errc::kOutputCreate, "no output of this run is described by the name ", path, ": ", use,
                 " would ", what, " it. Nothing is written under a name the set-up has not claimed.");
}

void RunFiles::CheckFamilies(const std::string& path, const std::string& key, const std::string* output,
                             const std::string* input) const {
  const std::string base = WithoutPart(key);
  for (const Family& f : datedOutputs_) {
    // a writer of the family fills "<name>.part" first
    const bool part = !base.empty() && f.names.Matches(base);
    if (!f.names.Matches(key) && !part) continue;
    if (input != nullptr) ThrowReplacesRead(*log_, path, *input, f.use);
    if (output != nullptr && (part || *output != f.use)) ThrowTwoOutputs(path, f.use, *output);
  }
  if (output != nullptr)
    for (const Family& f : datedInputs_)
      if (f.names.Matches(key)) ThrowReplacesRead(*log_, path, f.use, *output);
}

void RunFiles::CheckTemporaryNames(const std::string& path, const std::string& key) const {
  // a writer fills "<name>.part" before it renames it onto name
  if (const std::string base = WithoutPart(key); !base.empty())
    if (const auto written = claims_.find(base); written != claims_.end() && !written->second.output.empty()) {
      const auto own = claims_.find(key);
      const std::string other = own == claims_.end() ? std::string() : FirstUse(own->second);
      if (own != claims_.end() && !own->second.output.empty()) ThrowTwoOutputs(path, written->second.output, other);
      if (!other.empty()) ThrowReplacesRead(*log_, path, other, written->second.output);
    }
  if (const auto part = claims_.find(PartOf(key)); part != claims_.end()) {
    const Claims& own = claims_.at(key);
    if (own.output.empty()) return;
    if (!part->second.output.empty()) ThrowTwoOutputs(part->first, own.output, part->second.output);
    if (!part->second.inputs.empty()) ThrowReplacesRead(*log_, part->first, part->second.inputs.front().use, own.output);
  }
}

void RunFiles::ClaimDated(const DatedFamily& family, const std::string& use, bool lockFolder) {
  const std::string pattern = family.Pattern();
  if (committed_) return;
  // a second grid writing the same family
  ClaimOutput(pattern, pattern, use);
  for (const auto& [key, claims] : claims_) {
    const std::string base = WithoutPart(key);
    const bool part = !base.empty() && family.Matches(base);
    if (!family.Matches(key) && !part) continue;
    if (!claims.inputs.empty()) ThrowReplacesRead(*log_, key, claims.inputs.front().use, use);
    if (!claims.consumed.empty()) ThrowReplacesRead(*log_, key, claims.consumed, use);
    if (!claims.output.empty() && (part || claims.output != use)) ThrowTwoOutputs(key, claims.output, use);
  }
  for (const Family& f : datedInputs_)
    if (f.names.stem == family.stem && f.names.form == family.form && f.names.tail == family.tail)
      ThrowReplacesRead(*log_, pattern, f.use, use);
  datedOutputs_.push_back({family, use});
  if (!lockFolder) return;
  const std::filesystem::path stem(family.stem);
  LockFolder(stem.parent_path().string(), stem.filename().string());
}

std::string RunFiles::Place::FileOf(const std::string& name) const {
  return filepath::PrefixDirectory(folder, name) + extension;
}

DatedFamily RunFiles::Place::FamilyOf(const DatedFamily& family) const {
  DatedFamily placed = family;
  placed.stem = StemKey(filepath::PrefixDirectory(folder, family.stem));
  placed.tail += extension;
  placed.first = first;
  placed.last = last;
  return placed;
}

OutputFile RunFiles::ClaimDescribed(const OutputDescriptor& output, const std::string& use, const Place& place) {
  if (output.family) {
    ClaimDated(place.FamilyOf(*output.family), use);
    return {};
  }
  // netCDF goes back in its file; a grid of one name written at every date of its phase opens it anew each time
  const bool repeated = output.phase != OutputDescriptor::Phase::kSetUp &&
                        output.phase != OutputDescriptor::Phase::kRunEnd &&
                        output.phase != OutputDescriptor::Phase::kOnRequest;
  const Manner manner = !place.extension.empty() ? Manner::kSeeking
                        : output.manner != Manner::kOnce ? output.manner
                        : repeated                       ? Manner::kRewritten
                                                         : Manner::kOnce;
  return Claim(place.FileOf(output.name), use, output.state, manner);
}

void RunFiles::ClaimDatedInput(const DatedFamily& family, const std::string& use) {
  for (const auto& [key, claims] : claims_)
    if (!claims.output.empty() && family.Matches(key)) ThrowReplacesRead(*log_, key, use, claims.output);
  datedInputs_.push_back({family, use});
}

void RunFiles::ClaimInput(const std::string& path, const std::string& use, const State& state) {
  if (path.empty()) return;
  const std::string key = FileKey(path);
  const Read read{use, state};
  CheckFamilies(path, key, nullptr, &use);
  if (committed_) {
    // the set-up is over: reads during the run (the grids of a list, the replacements of a periodic grid) are
    // many and are only checked
    const auto found = claims_.find(key);
    if (found != claims_.end()) CheckReadsKept(path, found->second, &read);
    if (const std::string base = WithoutPart(key); !base.empty())
      if (const auto written = claims_.find(base); written != claims_.end() && !written->second.output.empty())
        ThrowReplacesRead(*log_, path, use, written->second.output);
    if (recordName_.empty() || (found != claims_.end() && !found->second.inputs.empty())) return;
    for (const Family& f : datedInputs_)
      if (f.names.Matches(key)) return;
    RecordUnclaimed("unclaimed-read", key);
    return;
  }
  Claims& claims = claims_[key];
  claims.inputs.push_back(read);
  CheckReadsKept(path, claims);
  CheckTemporaryNames(path, key);
  NoteInputInode(path, key);
}

void RunFiles::ClaimConsumedInput(const std::string& path, const std::string& use,
                                  const std::optional<DatedFamily>& renamedTo) {
  if (path.empty() || committed_) return;
  const std::string key = FileKey(path);
  Claims& claims = claims_[key];
  if (!claims.output.empty()) ThrowReplacesRead(*log_, path, use, claims.output);
  if (!claims.consumed.empty() && claims.consumed != use) ThrowReplacesRead(*log_, path, claims.consumed, use);
  for (const Read& read : claims.inputs)
    if (read.use != use) ThrowReplacesRead(*log_, path, read.use, use);
  for (const Family& f : datedInputs_)
    if (f.names.Matches(key)) ThrowReplacesRead(*log_, path, f.use, use);
  CheckFamilies(path, key, &use, nullptr);
  claims.consumed = use;
  NoteInputInode(path, key);
  if (renamedTo) ClaimDated(*renamedTo, use, false);
}

void RunFiles::NoteInputInode(const std::string& path, const std::string& key) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    inodes_.emplace(Inode{status.st_dev, status.st_ino}, key);
}

void RunFiles::CheckReadsKept(const std::string& path, const Claims& claims, const Read* read) const {
  if (!claims.consumed.empty())
    for (const Read& earlier : claims.inputs)
      if (earlier.use != claims.consumed) ThrowReplacesRead(*log_, path, earlier.use, claims.consumed);
  if (claims.output.empty() || (claims.inputs.empty() && read == nullptr)) return;
  if (read != nullptr && SameState(read->state, claims.outputState)) return;
  for (const Read& earlier : claims.inputs)
    if (SameState(earlier.state, claims.outputState)) return;
  ThrowReplacesRead(*log_, path, claims.inputs.empty() ? read->use : claims.inputs.front().use, claims.output);
}

// ------------------------------------------------------------------ the door

bool RunFiles::Covers(const std::string& key) const {
  const auto covered = [&](const std::string& k) {
    if (const auto found = claims_.find(k); found != claims_.end() && !found->second.output.empty()) return true;
    for (const Family& f : datedOutputs_)
      if (f.names.Matches(k)) return true;
    return false;
  };
  if (covered(key)) return true;
  const std::string base = WithoutPart(key);
  return !base.empty() && covered(base);
}

std::string RunFiles::WriteKey(const std::string& path) {
  // a long run writes many names into few folders: a folder is resolved once, a name that is a link each time
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  auto found = folderKeys_.find(folder);
  if (found == folderKeys_.end()) {
    std::string key = FileKey(folder);
    if (!key.ends_with('/')) key += '/';
    found = folderKeys_.emplace(folder, std::move(key)).first;
  }
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name == "." || name == "..") return FileKey(path);
  std::string key = found->second + name;
  struct stat status {};
  // a claimed name that has become a link is still that claim, which its door refuses; a link standing there
  // at the claim was claimed as the file it leads to
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && doors_.count(key) == 0) return FileKey(path);
  return key;
}

OutputFile RunFiles::Open(const std::string& path, const std::string& use) {
  if (!committed_) {
    // a file claimed already (a run file beside the control file) keeps its claim
    const std::string key = FileKey(path);
    const auto found = claims_.find(key);
    if (found == claims_.end() || found->second.output.empty()) return Claim(path, use);
    if (found->second.output != use) ThrowTwoOutputs(path, found->second.output, use);
    return DoorFor(path, key, use);
  }
  if (const auto known = opened_.find(path); known != opened_.end()) return OutputFile(known->second);
  const std::string key = WriteKey(path);
  CheckWrite(path, key, use);
  if (const auto claimed = doors_.find(key); claimed != doors_.end()) {
    opened_.emplace(path, claimed->second);
    return OutputFile(claimed->second);
  }
  // a name of a family: written once, nothing recorded of it
  auto door = std::make_shared<FileDoor>(this, path, use, key,
                                         HoldFolder(std::filesystem::path(key).parent_path().string()), false);
  door->Attach(log_);
  return OutputFile(std::move(door));
}

void RunFiles::CheckWrite(const std::string& path, const std::string& key, const std::string& use) {
  if (!Covers(key)) ThrowNotDescribed(path, use, "write");
  const auto found = claims_.find(key);
  if (found != claims_.end() && !found->second.inputs.empty()) CheckReadsKept(path, found->second);
  if (found != claims_.end() && !found->second.consumed.empty())
    ThrowReplacesRead(*log_, path, found->second.consumed, use);
  for (const Family& f : datedInputs_)
    if (f.names.Matches(key)) ThrowReplacesRead(*log_, path, f.use, use);
  // a writer's temporary name of a file the run reads
  if (const std::string base = WithoutPart(key); !base.empty())
    if (const auto read = claims_.find(base); read != claims_.end() && !read->second.inputs.empty() &&
                                               read->second.output.empty())
      ThrowReplacesRead(*log_, path, read->second.inputs.front().use, use);
}

void RunFiles::NoteOutputInode(dev_t device, ino_t inode, const std::string& key) { inodes_[{device, inode}] = key; }

void RunFiles::CheckOpened(const std::string& path, int descriptor, const std::string& use) {
  struct stat status {};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const Inode inode{status.st_dev, status.st_ino};
  const std::string key = WriteKey(path);
  auto found = inodes_.find(inode);
  if (found != inodes_.end() && found->second != key && !StillThatFile(found->second, inode.first, inode.second)) {
    inodes_.erase(found);
    found = inodes_.end();
  }
  if (found == inodes_.end() || found->second == key) return;
  ::close(descriptor);
  ThrowOtherName(path, found->second, use);
}

void RunFiles::ThrowOtherName(const std::string& path, const std::string& key, const std::string& use) const {
  const auto other = claims_.find(key);
  const std::string named = path + " (" + key + ")";
  if (other == claims_.end()) ThrowReplacesRead(*log_, named, "the run", use);
  if (!other->second.output.empty()) ThrowTwoOutputs(named, other->second.output, use);
  ThrowReplacesRead(*log_, named, FirstUse(other->second), use);
}

std::string RunFiles::FirstUse(const Claims& claims) {
  return !claims.output.empty() ? claims.output : !claims.inputs.empty() ? claims.inputs.front().use : claims.consumed;
}

void RunFiles::PermitRemove(const std::string& path, const std::string& use) {
  const std::string key = FileKey(path);
  const auto found = claims_.find(key);
  if (found == claims_.end() || found->second.consumed.empty()) ThrowNotDescribed(path, use, "delete");
}

void RunFiles::PermitRename(const std::string& path, const std::string& to, const std::string& use) {
  PermitRemove(path, use);
  if (!Covers(WriteKey(to))) ThrowNotDescribed(to, use, "rename a file to");
}

void RunFiles::CheckNoOtherName(const std::string& path, const std::string& use) const {
  CheckNoOtherNames({path}, use);
}

void RunFiles::CheckNoOtherNames(const std::vector<std::string>& paths, const std::string& use) const {
  std::vector<Named> names;
  for (const std::string& path : paths) {
    std::string key = FileKey(path);
    const auto own = claims_.find(key);
    // a name the run claims nothing under (by now) has no use of its own to name
    if (use.empty() && own == claims_.end()) continue;
    names.push_back({path, std::move(key), use.empty() ? FirstUse(own->second) : use});
  }
  CheckNoOtherNamesOf(names);
}

void RunFiles::CheckNoOtherNamesOf(const std::vector<Named>& names) const {
  // every claimed file that exists, once, by its inode: a file may stand under several claimed names
  std::multimap<Inode, std::string> claimed;
  for (const auto& [key, claims] : claims_) {
    struct stat status {};
    if (::stat(key.c_str(), &status) == 0) claimed.emplace(Inode{status.st_dev, status.st_ino}, key);
  }
  for (const Named& name : names) {
    struct stat file {};
    if (::stat(name.path.c_str(), &file) != 0) continue;
    const auto [from, to] = claimed.equal_range({file.st_dev, file.st_ino});
    for (auto other = from; other != to; ++other)
      if (other->second != name.key) ThrowOtherName(name.path, other->second, name.use);
  }
}

bool RunFiles::HoldAppend(const std::string& path, std::string_view text) {
  if (committed_) return false;
  heldAppends_.emplace_back(path, std::string(text));
  return true;
}

// ------------------------------------------------------------------ commit

void RunFiles::CheckNoHardLinks() const {
  std::map<Inode, const std::pair<const std::string, Claims>*> first;
  for (const auto& entry : claims_) {
    struct stat status {};
    // a claimed name that has become a symbolic link is no hard link: its door refuses it
    if (::lstat(entry.first.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const auto [found, fresh] = first.emplace(Inode{status.st_dev, status.st_ino}, &entry);
    if (fresh) continue;
    const auto writes = [](const Claims& c) { return !c.output.empty() || !c.consumed.empty(); };
    // two names of a file the run only reads harm nothing
    const bool laterWrites = writes(entry.second);
    if (!laterWrites && !writes(found->second->second)) continue;
    const auto& [key, claims] = laterWrites ? entry : *found->second;
    const auto& [otherKey, other] = laterWrites ? *found->second : entry;
    const std::string named = key + " (" + otherKey + ")";
    if (!claims.output.empty() && !other.output.empty()) ThrowTwoOutputs(named, other.output, claims.output);
    ThrowReplacesRead(*log_, named, FirstUse(other), claims.output.empty() ? claims.consumed : claims.output);
  }
}

void RunFiles::Commit(const CommitHooks& hooks) {
  // the files of the set-up take their names only over what the claims found there: a name that has become a
  // link or another file meanwhile ends the set-up before any is put in place
  std::vector<Named> named;
  for (const auto& door : claimOrder_)
    if (door->HasTemporary() && door->StandsAsRecorded()) named.push_back({door->Path(), door->Key(), door->Use()});
  // the log's held lines go to the file its claim found; one that is no longer that file is given up at its
  // first append (AppendToLog)
  for (const auto& [path, text] : heldAppends_)
    for (const auto& door : claimOrder_)
      if (door->Path() == path && door->StandsAsRecorded(false))
        named.push_back({door->Path(), door->Key(), door->Use()});
  // a name of the set-up that is a hard link of a file the run reads or of another output: replaced by the
  // rename, the two would part silently; the log would write into it
  CheckNoOtherNamesOf(named);
  // and any other name written in place during the run (a semaphore, an exchange file) or consumed
  CheckNoHardLinks();
  bool first = true;
  for (const auto& door : claimOrder_) {
    // a name asked for and never written stays as it was
    if (!door->HasTemporary()) continue;
    if (!door->PutTemporaryInPlace())
      ThrowFileFatal(*log_, errc::kOutputCreate, "cannot put ", door->Path(), " in place (", SystemMessage(errno),
                     ")");
    if (std::exchange(first, false) && hooks.firstInPlace) hooks.firstInPlace();
  }
  committed_ = true;
  WriteRecord();
  pending::Forget(this);
  RemoveLeftovers();
  WriteHeldAppends();
}

void RunFiles::RecordUnclaimed(const char* kind, const std::string& key) const {
  AppendTestRecord(recordName_, std::string(kind) + "\t" + key + "\n");
}

void RunFiles::WriteRecord() const {
  if (recordName_.empty()) return;
  std::ostringstream record;
  for (const auto& [key, claims] : claims_) {
    if (!claims.output.empty()) record << "output\t" << key << "\n";
    if (!claims.inputs.empty() || !claims.consumed.empty()) record << "input\t" << key << "\n";
  }
  for (const Family& f : datedOutputs_) record << "dated-output\t" << f.names.Text() << "\n";
  for (const Family& f : datedInputs_) record << "dated-input\t" << f.names.Text() << "\n";
  AppendTestRecord(recordName_, record.str());
}

void RunFiles::RemovePendingFilesNow() noexcept { pending::RemoveNow(); }
