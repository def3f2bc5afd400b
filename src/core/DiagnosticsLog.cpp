#include "core/DiagnosticsLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/ConsoleOutput.h"
#include "core/ModelError.h"
#include "core/SignalHandling.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "files/DiagnosticsFile.h"

namespace {

constexpr const char* kLevelWords[] = {"FATAL: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ", "SKIP: "};
constexpr std::string_view kLineEnd = "\"/>";
constexpr std::string_view kClosingTag = "</Diag>\n";
constexpr size_t kMarkerLength = 11;

const char* const kPiNamespace = "http://www.wldelft.nl/fews/PI";
const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kPiDiagSchema = "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";

// Length of the well-formed UTF-8 sequence at text[i], 0 when it is not one.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t length;
  unsigned char lowest = 0x80, highest = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lowest = 0xA0;
    if (c == 0xED) highest = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lowest = 0x90;
    if (c == 0xF4) highest = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < lowest || byte(i + 1) > highest) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  // U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters
  if (c == 0xEF && byte(i + 1) == 0xBF && byte(i + 2) >= 0xBE) return 0;
  return length;
}

}  // namespace

DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int32_t highestLevel)
    : DiagnosticsLog(fileName, highestLevel, std::cout) {}

DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int32_t highestLevel, std::ostream& console)
    : console_(&console), fileName_(fileName), highestLevel_(highestLevel) {
  if (fileName_.empty()) fileName_ = kDefaultFileName;
  Open(true);
  PauseForTest("diagnostics-file");
  WriteHead();
  // the file the user named says nothing; the one the diagnostics went to does
  if (!refusedName_.empty())
    *this << "WARNING: the diagnostics file " << refusedName_ << " cannot be created or is in use by another run ("
          << refusedReason_ << "); the diagnostics are in " << fileName_ << kEndMarker;
}

DiagnosticsLog::DiagnosticsLog() : console_(&std::cout), fileName_(kDefaultFileName), highestLevel_(kDebug) {
  Open(false);
  WriteHead();
}

namespace {

// The held log's names for a signal handler: where it is written, where it
// may go (the default file, unless that is the file named) and its visible
// name. Written while g_heldState is 0; 1: a handler may move the file; 2:
// the main thread or a handler is moving it.
char g_heldName[4200];
char g_heldFallback[4200];
char g_heldVisible[4200];
std::atomic<int> g_heldState{0};
static_assert(std::atomic<int>::is_always_lock_free);

void CopyForHandlers(char (&to)[4200], const std::string& from) {
  to[0] = '\0';
  if (from.size() < sizeof to) std::memcpy(to, from.c_str(), from.size() + 1);
}

// The served log's file for a signal handler: its descriptor (-1: none) and
// where its whole lines end; busy while the main thread or a handler writes.
std::atomic<const DiagnosticsLog*> g_served{nullptr};
std::atomic<int> g_servedDescriptor{-1};
std::atomic<off_t> g_servedWritten{0};
std::atomic<bool> g_servedBusy{false};
// An entry of the served file has begun and its line is not yet written: a
// signal's last entry says that it cut one short.
std::atomic<bool> g_servedEntryOpen{false};
static_assert(std::atomic<off_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Holds the served file for the main thread; a handler that finds it held
// writes nothing there.
class ServedFileHold {
 public:
  explicit ServedFileHold(const DiagnosticsLog* log) : held_(g_served.load() == log) {
    if (!held_) return;
    // a handler on another thread holds it for one write before the process ends
    while (g_servedBusy.exchange(true)) std::this_thread::yield();
  }
  ~ServedFileHold() {
    if (held_) g_servedBusy.store(false);
  }
  ServedFileHold(const ServedFileHold&) = delete;
  ServedFileHold& operator=(const ServedFileHold&) = delete;

 private:
  bool held_;
};

size_t Append(char* out, size_t at, size_t room, const char* text) {
  while (*text != '\0' && at + 1 < room) out[at++] = *text++;
  return at;
}

}  // namespace

bool DiagnosticsLog::OpenLocked() {
  // a named file that holds something else is written under a held name until the runs have checked it
  const int descriptor = files::OpenDiagnosticsFile(
      fileName_, kDefaultFileName,
      [this] {
        // only a signal ends the wait
        ReleaseStopSignals();
        *console_ << "waiting for a reader of the diagnostics file " << fileName_
                  << ", a named pipe: the program goes on once one opens it" << std::endl;
      },
      heldName_);
  if (descriptor < 0) {
    openError_ = errno;
    return true;
  }
  // only a file of its own is a run's: /dev/null or a pipe may serve many runs at once
  struct stat status {};
  positioned_ = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  if (positioned_) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_SETLK, &lock) != 0 && (errno == EACCES || errno == EAGAIN)) {
      struct flock holder = lock;
      const long process = ::fcntl(descriptor, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : 0;
      files::CloseDiagnosticsFile(descriptor);
      *console_ << "(mpi-rank " << std::setw(2) << instance_ << ") "
                << "FATAL: the diagnostics output file " << fileName_ << " is in use by another run (process "
                << process << "); a second run in one folder would mix its files with those of the first\n";
      return false;
    }
  }
  if (descriptor_ >= 0) files::CloseDiagnosticsFile(descriptor_);
  descriptor_ = descriptor;
  written_ = 0;
  // a file system without locks is written as before; cut back only once held, and once its head stands at
  // its start: a process ended in between leaves the earlier diagnostics or its own. A file it made stays
  // empty until the head is in it, while the program holds the stop signals back; only a kill leaves it
  // empty, and a later run takes an empty file as one with nothing to keep
  cutPending_ = positioned_;
  NoteHeldName(heldName_);
  return true;
}

void DiagnosticsLog::NoteHeldName(const std::string& name) {
  g_heldState.store(0);
  CopyForHandlers(g_heldName, name);
  const bool defaultNamed = RunFiles::SameFile(fileName_, kDefaultFileName);
  CopyForHandlers(g_heldFallback, name.empty() || defaultNamed ? std::string() : std::string(kDefaultFileName));
  CopyForHandlers(g_heldVisible, name.empty() ? std::string() : files::VisibleHeldName(name));
  if (!name.empty()) g_heldState.store(1);
}

bool DiagnosticsLog::TakeHeldFromHandlers() {
  int expected = 1;
  // a handler that has it is ending the process
  return g_heldState.compare_exchange_strong(expected, 2);
}

void DiagnosticsLog::PutInPlace() {
  if (!Held()) return;
  // taken from the handlers, the file is the main thread's to move: a signal
  // that ended the process meanwhile would leave it under its hidden name,
  // with no word of where it is
  const StopSignalsHeld held;
  if (!TakeHeldFromHandlers()) return;
  PauseForTest("diagnostics-place");
  if (!files::PlaceDiagnosticsFile(heldName_, fileName_)) {
    PlaceElsewhere();
    return;
  }
  placed_ = true;
  heldName_.clear();
  NoteHeldName({});
}

void DiagnosticsLog::PlaceElsewhere() {
  // the default takes them where it holds nothing to keep, else their visible name where that is free
  const std::string target = kDefaultFileName;
  const std::string visible = files::VisibleHeldName(heldName_);
  if (!RunFiles::SameFile(fileName_, target) && files::PlaceDiagnosticsFile(heldName_, target))
    heldName_ = target;
  else if (files::PlaceDiagnosticsFile(heldName_, visible))
    heldName_ = visible;
  placed_ = true;
  NoteHeldName({});
  *this << "WARNING: the diagnostics file " << fileName_ << " is left as it was (it may be a file the run reads); "
        << "the diagnostics are in " << heldName_ << kEndMarker;
}

void DiagnosticsLog::PlaceHeldFileNow() noexcept {
  int expected = 1;
  if (!g_heldState.compare_exchange_strong(expected, 2)) return;
  const int placed = files::PlaceHeldDiagnosticsNow(g_heldName, g_heldFallback, g_heldVisible);
  const char* where = placed == 1 ? g_heldFallback : placed == 2 ? g_heldVisible : g_heldName;
  constexpr char kText[] = "\nthe diagnostics of this run are in ";
  ConsoleOutput::WriteNow(STDERR_FILENO, kText, sizeof kText - 1);
  ConsoleOutput::WriteNow(STDERR_FILENO, where, std::strlen(where));
  ConsoleOutput::WriteNow(STDERR_FILENO, "\n", 1);
}

void DiagnosticsLog::JournalEntry(const std::string& entry) { *this << entry << kEndMarker; }

DiagnosticsLog::~DiagnosticsLog() {
  if (!finished_) Finish();
  if (g_served.load() == this) {
    const ServedFileHold hold(this);
    g_servedDescriptor.store(-1);
    g_servedEntryOpen.store(false);
    g_served.store(nullptr);
  }
}

void DiagnosticsLog::ServeSignalHandlers() {
  g_served.store(this);
  const ServedFileHold hold(this);
  PublishForSignals();
}

void DiagnosticsLog::PublishForSignals() {
  if (g_served.load() != this) return;
  g_servedWritten.store(written_);
  g_servedDescriptor.store(positioned_ && FileGood() && !finished_ ? descriptor_ : -1);
}

void DiagnosticsLog::WriteFatalNow(const char* description) noexcept {
  // the pieces of an entry go to the console as they come, its line to the file once it ends
  constexpr const char* kCutShort =
      " (the entry the signal came in the middle of, on the console above in part or not at all, is not in the "
      "diagnostics file)";
  const char* cut = g_servedEntryOpen.load() ? kCutShort : "";
  // a console nobody reads gets nothing: the process ends all the same, its entry in the file
  ConsoleOutput::WriteNow(STDOUT_FILENO, "\n", 1);
  ConsoleOutput::WriteNow(STDOUT_FILENO, description, std::strlen(description));
  ConsoleOutput::WriteNow(STDOUT_FILENO, cut, std::strlen(cut));
  ConsoleOutput::WriteNow(STDOUT_FILENO, "\n", 1);
  // claimed before it is read: a descriptor read unclaimed may be closed, even reused, before the write
  if (g_servedBusy.exchange(true)) return;
  const int descriptor = g_servedDescriptor.load();
  if (descriptor < 0) {
    g_servedBusy.store(false);
    return;
  }
  PauseForTestInHandler("signal-entry");
  char line[1024];
  size_t length = Append(line, 0, sizeof line, "\t<line level=\"0\" description= \"");
  length = Append(line, length, sizeof line, description);
  length = Append(line, length, sizeof line, cut);
  length = Append(line, length, sizeof line, "\"/>\n</Diag>\n");
  files::WriteDiagnosticsNow(descriptor, line, length, g_servedWritten.load());
  g_servedBusy.store(false);
}

void DiagnosticsLog::Open(bool fallback) {
  if (instance_ != 0) return;
  if (OpenLocked() && descriptor_ >= 0) return;
  std::ostream& out = *console_;
  if (fallback) {
    refusedName_ = fileName_;
    refusedReason_ = OpenFailure();
    out << "(mpi-rank " << std::setw(2) << instance_ << ") "
        << "\n ----- Warning -----\n error opening diagnostics output file " << fileName_ << "\n";
    out << "(mpi-rank " << std::setw(2) << instance_ << ") "
        << "\nusing default name Kavro_Diag.xml in actual working directory\n -------------------\n\n"
        << "\n";
    out.flush();
    fileName_ = kDefaultFileName;
    if (OpenLocked() && descriptor_ >= 0) return;
  }
  out << "(mpi-rank " << std::setw(2) << instance_ << ") "
      << "Error opening diagnostics output file " << fileName_ << " (" << OpenFailure() << ")" << std::endl;
  throw ModelError(errc::kDiagnosticsFile);
}

std::string DiagnosticsLog::OpenFailure() const {
  return openError_ != 0 ? std::error_code(openError_, std::generic_category()).message()
                         : std::string("another run holds it");
}

void DiagnosticsLog::WriteHead() {
  if (instance_ != 0) return;
  pending_ << "<?xml version='1.0' encoding='UTF-8'?>\n";
  pending_ << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n";
  pending_ << "xmlns:xsi=\"" << kXsiNamespace << "\" \n";
  pending_ << "xsi:schemaLocation=\"" << kPiNamespace << " " << kPiDiagSchema << "\">\n";
  WriteLineStart(kInfo);
  pending_ << "Kavro start at " << TimeStamp() << kLineEnd << "\n";
  WriteOut();
}

int DiagnosticsLog::WriteAt(std::string_view text, off_t offset) {
  return files::WriteDiagnostics(descriptor_, text, offset, positioned_);
}

void DiagnosticsLog::WriteOut(bool final) {
  std::string text = std::move(pending_).str();
  pending_.str("");
  if (!FileGood() || (text.empty() && !final)) return;
  // a file of its own takes each line whole before a signal's last entry goes after it; a wait on a pipe is
  // left to the signals, as only they end it
  std::optional<StopSignalsHeld> whole;
  if (positioned_) whole.emplace();
  const ServedFileHold hold(this);
  struct Published {
    DiagnosticsLog* log;
    ~Published() { log->PublishForSignals(); }
  } published{this};
  if (positioned_ || final) text += kClosingTag;
  const int error = WriteAt(text, written_);
  if (error == 0) {
    written_ += static_cast<off_t>(text.size() - (positioned_ ? kClosingTag.size() : 0));
    // what an earlier run left past the head goes now
    if (std::exchange(cutPending_, false) &&
        !files::CutDiagnostics(descriptor_, written_ + static_cast<off_t>(kClosingTag.size())))
      fileError_ = errno;
    return;
  }
  fileError_ = error;
  if (!positioned_) return;
  // back to the last whole line and its closing tag: the tag's bytes had
  // their room before, so writing them again needs none
  if (files::CutDiagnostics(descriptor_, written_ + static_cast<off_t>(kClosingTag.size())) &&
      WriteAt(kClosingTag, written_) == 0)
    return;
  // failing that, at least no cut line
  files::CutDiagnostics(descriptor_, written_);
}

std::string DiagnosticsLog::FileFailure() const {
  return fileError_ == 0 ? std::string() : std::error_code(fileError_, std::generic_category()).message();
}

std::string DiagnosticsLog::FailureText() const {
  const std::string reason = fileError_ == EINTR
                                 ? "a signal asked the run to stop while the file, a pipe, took nothing"
                                 : FileFailure();
  return "cannot write the diagnostics file " + fileName_ + " (" + reason + "); it ends with the entries written before";
}

void DiagnosticsLog::ThrowIfFileFailed() {
  if (!FileFailed()) return;
  failureShown_ = true;
  ThrowFatal(*this, errc::kDiagnosticsFile, FailureText(), ", and the run stops, as its messages would be lost");
}

void DiagnosticsLog::ShowFileFailure() {
  if (!FileFailed() || failureShown_ || instance_ != 0) return;
  failureShown_ = true;
  *console_ << FailureText() << std::endl;
}

void DiagnosticsLog::WriteLineStart(int32_t level) {
  pending_ << "\t<line level=\"" << level << "\" description= \"";
}

std::string DiagnosticsLog::TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return buffer;
}

int32_t DiagnosticsLog::DetectLevel(std::string_view text, size_t* wordLength) {
  for (int32_t level = kFatal; level <= kSkip; ++level) {
    std::string_view word = kLevelWords[level];
    if (text.substr(0, word.size()) == word) {
      *wordLength = word.size();
      return level;
    }
    // some entries put their text on the next line ("ERROR:\n...")
    const std::string_view bare = word.substr(0, word.size() - 1);
    if (text.size() > bare.size() && text.substr(0, bare.size()) == bare && text[bare.size()] == '\n') {
      *wordLength = bare.size();
      return level;
    }
  }
  *wordLength = 0;
  return -1;
}

std::string DiagnosticsLog::EscapeForXml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t dashes = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '-') {
      // every run of three or more dashes ends as exactly two
      if (++dashes <= 2) out += c;
      ++i;
      continue;
    }
    dashes = 0;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\n': out += ';'; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\r') {
          out += '?';  // not allowed in XML 1.0
          break;
        }
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
          out += '?';
          break;
        }
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    ++i;
  }
  return out;
}

void DiagnosticsLog::BeginEntry(int32_t level) {
  currentLevel_ = level;
  if (level == kFatal) ++fatalEntries_;
  if (level <= kError) ++severeEntries_;
  dropped_ = debugMutes_ > 0 && level == kDebug;
  skip_ = highestLevel_ < level || dropped_;
  const bool written = FileWritingAllowed();
  if (written) WriteLineStart(level);
  if (g_served.load() == this) g_servedEntryOpen.store(written);
  newEntry_ = false;
}

void DiagnosticsLog::PrepareText(std::string_view text, bool isTextPiece) {
  size_t wordLength = 0;
  const int32_t level = DetectLevel(text, &wordLength);
  if (level >= 0) {
    text.remove_prefix(wordLength);
    if (!newEntry_ && !skip_ && instance_ == 0 && FileGood()) {
      pending_ << kLineEnd << "\n";
      WriteOut();
    }
    BeginEntry(level);
  } else if (newEntry_) {
    BeginEntry(kDebug);
  } else {
    skip_ = highestLevel_ < currentLevel_ || dropped_;
  }
  prepared_ = EscapeForXml(text);
  if (isTextPiece) {
    const size_t marker = prepared_.find(kEndMarker);
    if (marker != std::string::npos) {
      prepared_.resize(prepared_.size() >= kMarkerLength ? prepared_.size() - kMarkerLength : 0);
      prepared_ += kLineEnd;
    }
  }
}

void DiagnosticsLog::PrepareValue() {
  if (newEntry_)
    BeginEntry(kDebug);
  else
    skip_ = highestLevel_ < currentLevel_ || dropped_;
  prepared_.clear();
}

void DiagnosticsLog::EndEntry() {
  // the file before the console: an entry the console shows before a signal ends the process is in the file
  if (!skip_ && instance_ == 0 && FileGood()) {
    pending_ << "\n";
    WriteOut();
  }
  if (g_served.load() == this) g_servedEntryOpen.store(false);
  if (!dropped_) {
    *console_ << "\n";
    console_->flush();
  }
  newEntry_ = true;
  skip_ = false;
  dropped_ = false;
  if (ConsoleOutput::TakeGivenUpNote())
    *this << "WARNING: the console (standard output) took nothing for "
          << static_cast<long>(ConsoleOutput::kStopWait.count() / 1000)
          << " s after a stop signal: it is given up, the run's further entries are in this file only" << kEndMarker;
}

DiagnosticsLog& DiagnosticsLog::operator<<(const char* text) {
  std::string_view piece = text ? text : "";
  const bool hasMarker = piece.find(kEndMarker) != std::string_view::npos;
  PrepareText(piece, true);
  if (Echoes()) {
    size_t wordLength = 0;
    DetectLevel(piece, &wordLength);
    std::string_view shown = piece.substr(wordLength);
    if (hasMarker) shown = shown.substr(0, shown.size() >= kMarkerLength ? shown.size() - kMarkerLength : 0);
    if (!shown.empty()) *console_ << shown;
  }
  if (FileWritingAllowed()) pending_ << prepared_;
  if (hasMarker) EndEntry();
  return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(const std::string& text) {
  PrepareText(text, false);
  if (Echoes()) *console_ << text;
  if (FileWritingAllowed()) pending_ << prepared_;
  return *this;
}

template <class T>
DiagnosticsLog& DiagnosticsLog::InsertValue(const T& value) {
  PrepareValue();
  if (Echoes()) *console_ << value;
  if (FileWritingAllowed()) pending_ << value;
  return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(int value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(long value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(long long value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned int value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(float value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(double value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(const void* pointer) { return InsertValue(pointer); }

DiagnosticsLog& DiagnosticsLog::operator<<(char value) {
  // a character piece is text for XML purposes
  PrepareValue();
  if (Echoes()) *console_ << value;
  if (FileWritingAllowed()) pending_ << EscapeForXml(std::string_view(&value, 1));
  return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setw(0)) width) {
  PrepareValue();
  if (Echoes()) *console_ << width;
  if (FileWritingAllowed()) pending_ << width;
  return *this;
}

void DiagnosticsLog::Finish() {
  if (finished_) return;
  if (Held()) {
    // as in PutInPlace: a signal waits for the entry that says where the file went
    const StopSignalsHeld held;
    if (TakeHeldFromHandlers()) {
      PauseForTest("diagnostics-place");
      PlaceElsewhere();
    }
  }
  {
    const ServedFileHold hold(this);
    finished_ = true;
    PublishForSignals();
  }
  // entries that went into a file no longer under its name are lost to the user unless the console says so
  if (positioned_ && FileGood() && !files::StandsUnderName(descriptor_, WrittenName())) {
    *this << "WARNING: the diagnostics file " << WrittenName()
          << " was moved away, replaced or removed during the run: the entries of this run went on into the file "
             "it was, which no longer stands under that name, and what stands there now is left as it is"
          << kEndMarker;
  }
  if (FileGood()) {
    if (!newEntry_ && !skip_) pending_ << kLineEnd << "\n";
    WriteLineStart(kInfo);
    pending_ << "Kavro finished at " << TimeStamp() << kLineEnd << "\n";
    WriteOut(true);
  }
  if (g_served.load() == this) g_servedEntryOpen.store(false);
  if (descriptor_ >= 0)
    if (const int error = files::CloseDiagnosticsFile(descriptor_); error != 0 && fileError_ == 0) fileError_ = error;
  descriptor_ = -1;
  pending_.str("");
  prepared_.clear();
  prepared_.shrink_to_fit();
}
