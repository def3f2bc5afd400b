/*
 * Writes and checks the set of state files that one run leaves for the next, bound together by a
 * manifest of date, step, grid, zones and each file's size and CRC-32. While writing, Note and
 * WriteSection collect the files, and Finish completes them before it writes the manifest that
 * lists them. While reading, BeforeReading has the whole set checked once, ahead of the first
 * state, as soon as ExpectForRestart has told what the run needs. Open and Read then compare the
 * bytes they take with the same manifest, which catches a set replaced after the check.
 */
#include "base/TestHooks.h"
#include "core/StateSet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Calendar.h"
#include "core/DiagnosticsLog.h"
#include "core/ModelError.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/TextUtilities.h"
#include "files/Checksum.h"
#include "io/GridFileFormat.h"
#include "files/StdioFile.h"

namespace {

// ManifestText writes this line and ParseManifest demands it, so a change here makes the manifests
// already on disk unreadable.
constexpr char kFirstLine[] = "Kavro state set";
// The order is that of StateSetHead::geometry: a key's position is its index there, and also picks
// its bit in ParseManifest.
constexpr const char* kGeometryKeys[6] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"};
constexpr int kStateMismatch = 71;
// the manifest's problems shown in one entry; the rest are counted
constexpr size_t kShownProblems = 20;

std::string DateText(const StepDate& d) {
  return FormatText("%04lld-%02lld-%02lld %02lld h", static_cast<long long>(d.year), static_cast<long long>(d.month),
                    static_cast<long long>(d.day), static_cast<long long>(d.hour));
}

// The date of the step that many minutes after 00 h of 1 January 1970, with
// hour 24 for the end of a day (the model's own way).
StepDate DateOfMinutes(int64_t minutes) {
  int64_t days = minutes / 1440, rest = minutes % 1440;
  // C++ division rounds toward zero, so a time before 1970 needs the borrow: -60 minutes gives
  // rest 1380 and day -1, 23 h of 31 December 1969. In the same way 1440 minutes becomes 24 h of 1
  // January, not 0 h of the 2nd.
  if (rest < 0) rest += 1440, --days;
  if (rest == 0) rest = 1440, --days;
  const CivilDate civil = CivilFromDays(days);
  return StepDate{civil.year, civil.month, civil.day, rest / 60};
}

std::string CodesText(const std::vector<int32_t>& codes) {
  std::string text;
  for (const int32_t code : codes) text += (text.empty() ? "" : " ") + std::to_string(code);
  return text.empty() ? "none" : text;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a regular file counts as one; a missing file, a folder or a
  // pipe does not.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A manifest as read: its head and files, or the line it could not read.
struct Manifest {
  StateSetHead head;
  std::vector<StateSet::File> files;
  int badLine = 0;  // 0: read whole
  std::string badText;
};

// Throws nothing about a bad manifest itself: the first problem ends the reading and is returned
// as a line number and a reason, with whatever was read before it still in head and files. Check
// refuses such a manifest before it looks at the rest.
Manifest ParseManifest(const std::string& text) {
  Manifest m;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool ended = false;
  uint32_t seen = 0;  // one bit per required key
  const auto fail = [&](const std::string& why) {
    // At least 1, because 0 stands for a manifest read whole and an empty text has counted no line
    // yet.
    m.badLine = std::max(number, 1);
    m.badText = why;
    return m;
  };
  while (std::getline(in, line)) {
    ++number;
    // Lets a manifest with CR LF line ends be read like any other.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1) {
      if (line != kFirstLine) return fail("it does not begin with \"" + std::string(kFirstLine) + "\"");
      continue;
    }
    // Stands before the test for "end", so blank lines and comments may still follow that line
    // while anything else may not.
    if (line.empty() || line[0] == '#') continue;
    if (ended) return fail("text after \"end\"");
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    bool read = true;
    if (key == "end") {
      ended = true;
    } else if (key == "date") {
      read = static_cast<bool>(fields >> m.head.date.year >> m.head.date.month >> m.head.date.day >> m.head.date.hour);
      seen |= 1u;
    } else if (key == "step_minutes") {
      read = static_cast<bool>(fields >> m.head.stepMinutes) && m.head.stepMinutes > 0;
      seen |= 2u;
    } else if (key == "spin_up") {
      int flag = 0;
      read = static_cast<bool>(fields >> flag);
      m.head.spinUp = flag != 0;
      seen |= 4u;
    } else if (key == "zone_grid_crc32") {
      std::string hex;
      read = static_cast<bool>(fields >> hex) && checksum::FromHex(hex, m.head.zoneGridCrc);
      seen |= 8u;
    } else if (key == "subbasins") {
      int32_t count = -1;
      read = static_cast<bool>(fields >> count) && count >= 0;
      // Stops at the first code that cannot be read, so a count larger than the codes on the line
      // is refused.
      for (int32_t i = 0; read && i < count; ++i) {
        int32_t code = 0;
        read = static_cast<bool>(fields >> code);
        m.head.subbasinCodes.push_back(code);
      }
      seen |= 16u;
    } else if (key == "file") {
      StateSet::File f;
      std::string hex;
      read = static_cast<bool>(fields >> hex >> f.bytes) && checksum::FromHex(hex, f.crc) && f.bytes >= 0;
      // The name is the rest of the line after the blanks, so it may hold spaces; that is why it
      // comes last on its line.
      std::getline(fields >> std::ws, f.name);
      read = read && !f.name.empty();
      m.files.push_back(f);
    } else {
      const auto* at = std::find(std::begin(kGeometryKeys), std::end(kGeometryKeys), key);
      if (at == std::end(kGeometryKeys)) return fail("unknown key \"" + key + "\"");
      read = static_cast<bool>(fields >> m.head.geometry[static_cast<size_t>(at - std::begin(kGeometryKeys))]);
      // Bits 0 to 4 belong to the five keys above, and these six follow: cellsize at position 4
      // sets 32 << 4 = 512.
      seen |= 32u << (at - std::begin(kGeometryKeys));
    }
    // One test for the values of every key; each branch above only sets read.
    if (!read) return fail("its values cannot be read");
  }
  if (number == 0) return fail("it is empty");
  // The closing line shows that the text was not cut short: without it a manifest that lost its
  // last file lines would pass as a smaller set.
  if (!ended) return fail("it ends before its line \"end\"");
  // Eleven bits, 2047: five single keys and six of the geometry. File lines have no bit, so a
  // manifest without them is still read whole.
  if (seen != (1u << 11) - 1) return fail("a line of its head is missing");
  return m;
}

// A path as a key: "./a", "a" and "x/../a" are one file.
std::string PlainPath(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// Tests only: every file of the folder the variable names is moved into the
// initial-state folder once its set has been checked, as another run that
// replaces the set between the check and the reads would.
void ReplaceForTest(const std::string& initialStateDir) {
  const char* folder = testhook::Folder("KAVRO_TEST_REPLACE_STATES_AFTER_CHECK");
  if (folder == nullptr) return;
  MoveTestFiles(folder, initialStateDir);
}

std::string ReadWhole(const std::string& path) {
  // A file that cannot be opened gives an empty text, which ParseManifest reports as empty.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// 24 h of one day and 0 h of the next give the same number, so dates written either way compare
// equal.
int64_t StateSet::MinutesOf(const StepDate& d) { return DaysFromCivil(d.year, d.month, d.day) * 1440 + d.hour * 60; }

// ------------------------------------------------------------------ writing

void StateSet::Note(const std::string& name, const OutputFile& file) {
  // no state a later run finds there
  if (!file.IsSet() || file.InPlace()) return;
  // WriteSection notes its file again with each section; the first note stays, so the manifest
  // lists the file once.
  for (const auto& [known, knownFile] : written_)
    if (knownFile.Name() == file.Name()) return;
  written_.emplace_back(name, file);
}

bool StateSet::WriteSection(const std::string& name, const std::string& path, bool append, const std::string& text,
                            const std::string& section) {
  const auto known = storageTexts_.find(path);
  std::string content;
  // An append continues the text this run has already given the file, else what stands on the
  // disk, else nothing. The whole content is kept in storageTexts_ because each write replaces the
  // complete file: after section A, appending B writes A and B together.
  if (append) content = known != storageTexts_.end() ? known->second : IsRegularFile(path) ? ReadWhole(path) : "";
  content += text;
  storageTexts_[path] = content;
  // While storage files are held back nothing goes to the disk here: true then means that the
  // section was taken, and WriteHeldStorageFiles meets any write error later.
  if (holding_) {
    auto at = std::find_if(held_.begin(), held_.end(), [&](const HeldStorage& h) { return h.path == path; });
    if (at == held_.end()) at = held_.insert(held_.end(), HeldStorage{path, ""});
    // a file started anew holds this section alone
    at->sections = (append && !at->sections.empty() ? at->sections + ", " : "") + "[" + section + "]";
    // noted in the order the files were begun: the manifest lists them so
    Note(name, StorageFile(path));
    return true;
  }
  std::string why;
  const WriteStage stage = StorageFile(path).Replace(content, why);
  if (stage == WriteStage::kDone) {
    Note(name, StorageFile(path));
    return true;
  }
  // Only the first failure is kept. The caller just gets false and may go on; Finish turns the
  // failure into the fatal end, before any manifest is written.
  if (failure_.code == 0) failure_ = StorageFailure(stage, path, "section [" + section + "]", why);
  return false;
}

const OutputFile& StateSet::StorageFile(const std::string& path) {
  // The map makes an unset entry for a new path, which is opened once and then serves every later
  // section of that file.
  OutputFile& file = storageFiles_[path];
  if (!file.IsSet()) file = OutputFile::Open(path, "the storage file").Durable();
  return file;
}

void StateSet::ClaimManifest(const std::string& outputDir) {
  // Must have been called before Finish when the run leaves any states: Finish ends in an error if
  // it has files to list and no claimed manifest.
  manifest_ = OutputFile::Claim(gridfile::PrefixDirectory(outputDir, kManifestName), "the state manifest").Durable();
}

StateSet::Failure StateSet::StorageFailure(WriteStage stage, const std::string& path, const std::string& sections,
                                           const std::string& why) {
  const std::string what = " the storage content file " + path + " (" + sections + "): " + why;
  // Expects a stage that failed. Whatever is neither creating nor writing is reported as an error
  // in closing, so callers must sort out kDone first.
  switch (stage) {
    case WriteStage::kCreate:
      return {errc::kOutputCreate, "error creating" + what};
    case WriteStage::kWrite:
      return {errc::kWrite, "write error in" + what};
    default:
      return {errc::kOutputClose, "error closing" + what};
  }
}

void StateSet::WriteHeldStorageFiles(DiagnosticsLog& log) {
  // The list is taken out and the holding ended before the first write, so an error thrown halfway
  // leaves no held files behind and later sections are written directly.
  const std::vector<HeldStorage> held = std::move(held_);
  held_.clear();
  holding_ = false;
  for (const HeldStorage& file : held) {
    std::string why;
    // Each file is written once with all its sections, from the text WriteSection has built up.
    const WriteStage stage = StorageFile(file.path).Replace(storageTexts_[file.path], why);
    if (stage == WriteStage::kDone) continue;
    const Failure failure = StorageFailure(stage, file.path, file.sections.find(',') == std::string::npos
                                                                 ? "section " + file.sections
                                                                 : "sections " + file.sections,
                                           why);
    ThrowFatal(log, failure.code, failure.text);
  }
}

// The counterpart of ParseManifest: a key added or renamed here must be changed there too, along
// with its bit in seen.
std::string StateSet::ManifestText(const StateSetHead& head, const std::vector<File>& files) {
  std::string text = std::string(kFirstLine) + "\n";
  text += "# the states one run left for the next; a run that starts from them checks every line\n";
  text += FormatText("date %lld %lld %lld %lld\n", static_cast<long long>(head.date.year),
                     static_cast<long long>(head.date.month), static_cast<long long>(head.date.day),
                     static_cast<long long>(head.date.hour));
  text += FormatText("step_minutes %lld\n", static_cast<long long>(head.stepMinutes));
  text += FormatText("spin_up %d\n", head.spinUp ? 1 : 0);
  // 17 significant digits bring back exactly the same double, which Check relies on when it
  // compares the geometry with !=.
  for (size_t i = 0; i < 6; ++i) text += FormatText("%s %.17g\n", kGeometryKeys[i], head.geometry[i]);
  text += "zone_grid_crc32 " + checksum::Hex(head.zoneGridCrc) + "\n";
  text += "subbasins " + std::to_string(head.subbasinCodes.size());
  for (const int32_t code : head.subbasinCodes) text += " " + std::to_string(code);
  text += "\n# file, its CRC-32, its size in bytes and its name\n";
  for (const File& f : files) text += "file " + checksum::Hex(f.crc) + " " + std::to_string(f.bytes) + " " + f.name + "\n";
  return text + "end\n";
}

void StateSet::Finish(DiagnosticsLog& log, const StateSetHead& head) {
  // The order matters: the held files must have their final content before their sizes and
  // checksums are taken below, and a failure kept by WriteSection must end the run before a
  // manifest can vouch for the set.
  WriteHeldStorageFiles(log);
  if (failure_.code != 0) ThrowFatal(log, failure_.code, failure_.text);
  // A run that leaves no states writes no manifest and needs none claimed.
  if (written_.empty()) return;
  std::vector<File> files;
  std::vector<std::string> paths;
  for (const auto& [name, file] : written_) {
    // the bytes the run wrote, never what stands under the name by now
    File f{name, 0, 0};
    if (!file.WrittenContent(f.bytes, f.crc))
      ThrowFatal(log, errc::kOutputCreate, "the state file ", file.Name(),
                 " cannot be listed in the manifest of its state set (", FailureReason(errno), ")");
    files.push_back(f);
    paths.push_back(file.Name());
  }
  if (!manifest_.IsSet())
    ThrowFatal(log, errc::kOutputCreate, "the run leaves ", static_cast<long long>(files.size()),
               " state files, but its set-up claimed no ", kManifestName, " to list them in");
  const std::string& path = manifest_.Name();
  std::string why;
  switch (manifest_.Replace(ManifestText(head, files), why)) {
    case WriteStage::kDone:
      break;
    // The failing cases have no break: they rely on ThrowFatal not returning.
    case WriteStage::kCreate:
      ThrowFatal(log, errc::kOutputCreate, "error creating the state manifest ", path, ": ", why);
    case WriteStage::kWrite:
      ThrowFatal(log, errc::kWrite, "write error in the state manifest ", path, ": ", why);
    default:
      ThrowFatal(log, errc::kOutputClose, "error closing the state manifest ", path, ": ", why);
  }
  // the states' names, and the manifest's, through a power cut: the files went to the disk before their renames
  paths.push_back(path);
  if (!FlushFoldersToDisk(paths))
    ThrowFatal(log, errc::kOutputClose, "error closing the state manifest ", path, ": its folder cannot be flushed to "
               "the disk (", std::strerror(errno), ")");
  log << "INFO: the states of " << DateText(head.date) << " (" << static_cast<long long>(files.size())
      << " files) are listed in " << path << DiagnosticsLog::kEndMarker;
  // Reached after everything has succeeded. A second call without new states then does nothing,
  // and a later append starts from the file on the disk instead of the old text.
  written_.clear();
  storageTexts_.clear();
}

// ------------------------------------------------------------------ reading

void StateSet::ReadFrom(DiagnosticsLog& log, const std::string& initialStateDir) {
  // Only the address is kept, so the log must outlive the reading. This call alone lets Open and
  // Read compare listed files, while BeforeReading still queues until ExpectForRestart.
  log_ = &log;
  initialStateDir_ = initialStateDir;
  folderKnown_ = true;
}

void StateSet::ExpectForRestart(DiagnosticsLog& log, const std::string& initialStateDir, const StateSetHead& run) {
  ReadFrom(log, initialStateDir);
  run_ = run;
  prepared_ = true;
  // The names announced before the run's own head was known are replayed in their order. prepared_
  // is set before that, or BeforeReading would queue them again.
  const std::vector<std::pair<std::string, bool>> pending = std::move(pending_);
  pending_.clear();
  for (const auto& [name, isState] : pending) BeforeReading(name, isState);
}

void StateSet::LoadManifest() {
  if (manifestRead_) return;
  // Set even when no manifest is found, so every later decision rests on one reading of the
  // folder, whatever happens to the file in between.
  manifestRead_ = true;
  manifestPath_ = gridfile::PrefixDirectory(initialStateDir_, kManifestName);
  manifestFound_ = IsRegularFile(manifestPath_);
  if (!manifestFound_) return;
  Manifest m = ParseManifest(ReadWhole(manifestPath_));
  manifestHead_ = std::move(m.head);
  manifestFiles_ = std::move(m.files);
  manifestBadLine_ = m.badLine;
  manifestBadText_ = std::move(m.badText);
  // Keyed by the plain path, so a state opened under another spelling of its name is still found.
  // If a name is listed twice, the later line counts.
  for (const File& f : manifestFiles_) listed_[PlainPath(gridfile::PrefixDirectory(initialStateDir_, f.name))] = f;
}

const StateSet::File* StateSet::Listed(const std::string& path) {
  // Null means that nothing can be compared: no folder is known yet, the reading has ended, or the
  // manifest does not list the path. Open and Read then take the file as it is.
  if (!folderKnown_ || ended_) return nullptr;
  LoadManifest();
  const auto at = listed_.find(PlainPath(path));
  return at == listed_.end() ? nullptr : &at->second;
}

void StateSet::BeforeReading(const std::string& name, bool isState) {
  if (ended_) return;
  if (!prepared_) {
    // What the run expects is not known yet, so the check waits for ExpectForRestart.
    pending_.emplace_back(name, isState);
    return;
  }
  LoadManifest();
  if (!manifestFound_) {
    // Without a manifest the first state brings one warning and the run goes on; files that are no
    // states pass silently and leave the warning to come.
    if (!isState || checked_) return;
    checked_ = true;
    *log_ << "WARNING: the states are read from " << Folder() << ", which holds no " << kManifestName
          << " (written by hand or by an older build): they cannot be checked to be complete, of one run, of this "
             "grid and zones and of the step before this run's start"
          << DiagnosticsLog::kEndMarker;
    return;
  }
  const bool listed = !name.empty() && Listed(gridfile::PrefixDirectory(initialStateDir_, name)) != nullptr;
  // A file that is no state still sets off the check when the manifest lists it, because it then
  // belongs to the set.
  if (!isState && !listed) return;
  if (!checked_) {
    checked_ = true;
    Check();
  }
  // Comes after the check, so a set that is wrong as a whole is reported as such before a single
  // unlisted file is. An empty name stands for no particular file: it can start the check but is
  // not refused.
  if (isState && !listed && !name.empty()) RefuseUnlisted(name);
}

void StateSet::RefuseUnlisted(const std::string& name) const {
  ThrowFatal(*log_, kStateMismatch, "the state file ", gridfile::PrefixDirectory(initialStateDir_, name),
             " that this run reads is not listed in the state manifest ", manifestPath_,
             ": it is no state of the set that manifest describes (a file left from an older run?); the run that "
             "writes the set must write it too");
}

bool StateSet::Open(const std::string& path, StdioFile& file) {
  const File* listed = Listed(path);
  if (listed == nullptr) return file.Open(path, "rb");
  uint32_t crc = 0;
  long long bytes = 0;
  // The data come in pieces, so the checksum of those before is passed in again and the sizes are
  // added up; at the end both cover the whole file.
  const bool opened = file.OpenCopy(path, [&](const char* data, size_t n) {
    crc = checksum::Crc32(data, n, crc);
    bytes += static_cast<long long>(n);
  });
  // Compared before the caller gets the file, so no value of a replaced state reaches the run.
  if (opened) CheckRead(path, *listed, crc, bytes);
  return opened;
}

bool StateSet::Read(const std::string& path, std::string& text) {
  if (!IsRegularFile(path)) {
    // the reason a refusal names: the system's, or what stands there
    struct stat status {};
    // When stat succeeds it leaves no error behind, so errno is set here: a folder gives EISDIR, a
    // pipe EINVAL. When stat fails, its own error stays.
    if (::stat(path.c_str(), &status) == 0) errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream whole;
  whole << in.rdbuf();
  if (in.bad()) return false;
  // Assigned after the last failing return, so the caller's text is unchanged when the answer is
  // false.
  text = whole.str();
  // The checksum is taken from the text in memory, not from a second reading of the file, which
  // might find other bytes.
  if (const File* listed = Listed(path))
    CheckRead(path, *listed, checksum::Crc32(text.data(), text.size()), static_cast<long long>(text.size()));
  return true;
}

void StateSet::CheckRead(const std::string& path, const File& listed, uint32_t crc, long long bytes) const {
  if (crc == listed.crc && bytes == listed.bytes) return;
  ThrowFatal(*log_, kStateMismatch, "the state file ", path, " is not the one the state manifest ", manifestPath_,
             " lists: it has ", bytes, " bytes and CRC-32 ", checksum::Hex(crc), ", the manifest says ", listed.bytes,
             " and ", checksum::Hex(listed.crc),
             "; it changed while this run read the set (another run replacing it?), and the run takes no state of "
             "a mixed set");
}

void StateSet::Check() {
  DiagnosticsLog& log = *log_;
  const std::string& manifestPath = manifestPath_;
  // Ends at once, since the head and the files of a manifest that was not read whole cannot be
  // compared with anything.
  if (manifestBadLine_ != 0)
    ThrowFatal(log, kStateMismatch, "the state manifest ", manifestPath, " cannot be read (line ", manifestBadLine_,
               ": ", manifestBadText_, ")");
  // The differences are collected rather than refused one by one, so a single entry shows all that
  // is wrong with the set.
  std::vector<std::string> problems;
  const StateSetHead& s = manifestHead_;
  for (size_t i = 0; i < 6; ++i)
    if (s.geometry[i] != run_.geometry[i])
      problems.push_back(FormatText("%s is %.17g in the states, %.17g in this run", kGeometryKeys[i], s.geometry[i],
                                    run_.geometry[i]));
  if (s.zoneGridCrc != run_.zoneGridCrc)
    problems.push_back("the zone grid differs from the one the states were made with (CRC-32 " +
                       checksum::Hex(s.zoneGridCrc) + " in the states, " + checksum::Hex(run_.zoneGridCrc) +
                       " in this run)");
  // The order counts as well as the codes: 1 2 and 2 1 are different.
  if (s.subbasinCodes != run_.subbasinCodes)
    problems.push_back("the sub-basin codes are " + CodesText(s.subbasinCodes) + " in the states, " +
                       CodesText(run_.subbasinCodes) + " in this run");
  // The states must lie exactly one of their own steps before the start: with step_minutes 60,
  // states of 5 h fit a run starting at 6 h. States of a spin-up are exempt from this test.
  if (!s.spinUp && StateSet::MinutesOf(s.date) + s.stepMinutes != StateSet::MinutesOf(run_.date))
    problems.push_back("the states are those of " + DateText(s.date) + ", but this run starts at " +
                       DateText(run_.date) + " and needs those of " +
                       DateText(DateOfMinutes(StateSet::MinutesOf(run_.date) - s.stepMinutes)) + ", the step before");
  for (const File& f : manifestFiles_) {
    const std::string path = gridfile::PrefixDirectory(initialStateDir_, f.name);
    uint32_t crc = 0;
    long long bytes = 0;
    // Each file adds at most one problem, in the order missing, size, checksum. One that exists
    // but cannot be read counts as missing.
    if (!IsRegularFile(path) || !checksum::OfFile(path, crc, bytes))
      problems.push_back(path + " is missing");
    else if (bytes != f.bytes)
      problems.push_back(FormatText("%s has %lld bytes, the manifest says %lld", path.c_str(), bytes, f.bytes));
    else if (crc != f.crc)
      problems.push_back(path + " has changed since its run wrote it (CRC-32 " + checksum::Hex(crc) +
                         ", the manifest says " + checksum::Hex(f.crc) + ")");
  }
  if (!problems.empty()) {
    std::string lines;
    // With 25 problems, 20 are shown, followed by "and 5 more".
    for (size_t i = 0; i < std::min(problems.size(), kShownProblems); ++i) lines += "\n  " + problems[i];
    if (problems.size() > kShownProblems)
      lines += FormatText("\n  and %zu more", problems.size() - kShownProblems);
    ThrowFatal(log, kStateMismatch, "the states in ", Folder(), " are not the state set their manifest ",
               manifestPath, " describes:", lines);
  }
  log << "INFO: the states in " << Folder() << " are those of " << DateText(s.date) << " ("
      << static_cast<long long>(manifestFiles_.size()) << " files), as " << manifestPath << " lists them"
      << DiagnosticsLog::kEndMarker;
  ReplaceForTest(initialStateDir_);
}
