#pragma once
// The single message channel of the program: every piece is echoed to the
// console, and entries up to the configured level become lines of a PI Diag
// 1.2 XML file.
//
// The file stays well-formed while it is written: each finished line goes to
// the disk with the closing "</Diag>" after it, and the next one is written
// over that tag. A write that fails (a full disk) cuts the file back to its
// last whole line with the tag, and nothing more is written to it; the run
// asks FileFailed and ends with code 320. A console that fails (a pipe whose
// reader has gone; the program ignores SIGPIPE) stays failed and silent: the
// file and the run go on without it.
#include <sys/types.h>

#include <cstdint>
#include <iomanip>
#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>

#include "files/FileJournal.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"

enum DiagLevel : int32_t {
  kFatal = 0,
  kError = 1,
  kWarning = 2,
  kInfo = 3,
  kDebug = 4,
  kSkip = 5,
};

class DiagnosticsLog : public FileJournal {
 public:
  static constexpr const char* kDefaultFileName = "Kavro_Diag.xml";
  static constexpr const char* kEndMarker = "[end-entry]";

  // Fails with code 320 when neither the file nor the default can be created.
  DiagnosticsLog(const std::string& fileName, int32_t highestLevel);
  DiagnosticsLog(const std::string& fileName, int32_t highestLevel, std::ostream& console);
  DiagnosticsLog();
  DiagnosticsLog(const DiagnosticsLog&) = delete;
  DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;
  ~DiagnosticsLog();

  // One whole entry, for the run's files.
  void JournalEntry(const std::string& entry) override;

  DiagnosticsLog& operator<<(const char* text);
  DiagnosticsLog& operator<<(const std::string& text);
  DiagnosticsLog& operator<<(std::string_view text) { return *this << std::string(text); }
  DiagnosticsLog& operator<<(int value);
  DiagnosticsLog& operator<<(long value);
  DiagnosticsLog& operator<<(long long value);
  DiagnosticsLog& operator<<(unsigned int value);
  DiagnosticsLog& operator<<(unsigned long value);
  DiagnosticsLog& operator<<(char value);
  DiagnosticsLog& operator<<(float value);
  DiagnosticsLog& operator<<(double value);
  DiagnosticsLog& operator<<(const void* pointer);
  DiagnosticsLog& operator<<(decltype(std::setw(0)) width);
  DiagnosticsLog& operator<<(DiagnosticsLog& (*manipulator)(DiagnosticsLog&)) { return manipulator(*this); }

  void Finish();

  // A named file that holds something else than the diagnostics of an
  // earlier run (a station file, a table) may be one the runs read: the log
  // is then written beside it under a temporary name ("." name ".kavro-diag-"
  // process) and takes its place only once the set-up of the last run has
  // found it is none of the runs' files. Held() while it waits; PutInPlace
  // then. A log never put in place goes, when it finishes or a signal ends
  // the process, to the default file where that is free (absent, or holding
  // nothing to keep), else to its visible name (files::VisibleHeldName); an
  // entry, or the console's last line, says where.
  bool Held() const { return !heldName_.empty() && !placed_; }
  void PutInPlace();
  // The file the log is written to now.
  const std::string& WrittenName() const { return heldName_.empty() ? fileName_ : heldName_; }
  // For a signal handler ending the process: a held log goes where Finish
  // would put it, and the console's last line says where. Async-signal-safe.
  static void PlaceHeldFileNow() noexcept;
  // The log a signal handler writes its last entry to (the process's own).
  void ServeSignalHandlers();
  // For a signal handler ending the process: the description (plain text, no
  // markup) on the console and as a FATAL line after the last whole line of
  // the served log's file, with the closing tag after it; nothing in the file
  // while a line is being written or when it is no file of its own (a pipe).
  // Async-signal-safe.
  static void WriteFatalNow(const char* description) noexcept;
  // What the entry of a signal during a set-up says after the signal's name.
  static constexpr const char* kSignalEntryMark = RunFiles::kSignalEntryMark;

  // Drops the debug entries (those without a level word included) from the
  // console and the file for its lifetime: routine work done every day that
  // would bury the rest.
  class DebugMute {
   public:
    explicit DebugMute(DiagnosticsLog& log) : log_(log) { ++log_.debugMutes_; }
    ~DebugMute() { --log_.debugMutes_; }
    DebugMute(const DebugMute&) = delete;
    DebugMute& operator=(const DebugMute&) = delete;

   private:
    DiagnosticsLog& log_;
  };

  const std::string& FileName() const { return fileName_; }
  int32_t HighestLevel() const { return highestLevel_; }
  int32_t CurrentLevel() const { return currentLevel_; }
  // Entries begun with "FATAL: " so far, whatever the level of the file.
  int64_t FatalEntries() const { return fatalEntries_; }
  // Entries begun with "FATAL: " or "ERROR: " so far: a sub-model whose
  // failure text is an error entry stops the run with its code as well.
  int64_t SevereEntries() const { return severeEntries_; }

  // A write to the file failed: it ends with the lines written before.
  bool FileFailed() const { return fileError_ != 0; }
  // The system's reason of that failure.
  std::string FileFailure() const;
  // After a failed write: a FATAL entry (it reaches the console only) naming
  // the file and the reason, and code 320.
  void ThrowIfFileFailed();
  // After a failed write: the same text straight to the console, once; for
  // the end of the process, when no run is left to stop.
  void ShowFileFailure();

  // Level detection and escaping of one text piece; exposed for tests.
  static int32_t DetectLevel(std::string_view text, size_t* wordLength);
  static std::string EscapeForXml(std::string_view text);

 private:
  void Open(bool fallback);
  // Creates the file under an fcntl lock, emptied only once the lock is held:
  // two processes writing one file would leave it unreadable. False when
  // another process holds it.
  bool OpenLocked();
  // Where a log not put in place goes when it finishes, with its entry; the
  // caller has taken it from the handlers.
  void PlaceElsewhere();
  // Tells a signal handler where the held log is and may go (empty: the log
  // is where named).
  void NoteHeldName(const std::string& name);
  // The held log is the main thread's to move from now on; false when a
  // handler is moving it (the process is ending).
  static bool TakeHeldFromHandlers();
  // Why the file could not be opened, in the system's words.
  std::string OpenFailure() const;
  void WriteHead();
  void BeginEntry(int32_t level);
  void PrepareText(std::string_view text, bool isTextPiece);
  void PrepareValue();
  void EndEntry();
  // Writes the finished lines kept so far (with the closing tag after them
  // in a file of its own, or when final) and records a failure.
  void WriteOut(bool final = false);
  // Tells the signal handlers where the file's whole lines end (when served).
  void PublishForSignals();
  int WriteAt(std::string_view text, off_t offset);
  std::string FailureText() const;
  bool FileGood() const { return descriptor_ >= 0 && fileError_ == 0; }
  bool FileWritingAllowed() const { return instance_ == 0 && FileGood() && !skip_; }
  bool Echoes() const { return instance_ == 0 && !dropped_; }
  template <class T> DiagnosticsLog& InsertValue(const T& value);
  void WriteLineStart(int32_t level);
  static std::string TimeStamp();

  int32_t instance_ = 0;
  int descriptor_ = -1;
  bool positioned_ = false;     // a regular file, written at offsets
  off_t written_ = 0;           // bytes of whole lines in the file, the closing tag after them
  bool cutPending_ = false;     // what an earlier run left in the file goes after the first write
  std::ostringstream pending_;  // lines not yet in the file
  int fileError_ = 0;
  bool failureShown_ = false;
  std::ostream* console_;
  bool newEntry_ = true;
  bool skip_ = false;
  bool dropped_ = false;  // the current entry is a muted debug entry
  int debugMutes_ = 0;
  int32_t currentLevel_ = 0;
  int64_t fatalEntries_ = 0;
  int64_t severeEntries_ = 0;
  std::string prepared_;
  std::string fileName_;
  std::string heldName_;  // the temporary name of a held log, or where it went instead of its name
  int openError_ = 0;     // why the file could not be opened (0: another run holds it)
  std::string refusedName_, refusedReason_;  // the file named that could not take the diagnostics
  bool placed_ = false;
  int32_t highestLevel_ = kDebug;
  bool finished_ = false;
};
