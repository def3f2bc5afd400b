#pragma once
// The door of one run's files. Every file the run creates, writes, appends,
// renames or deletes passes here (files/OutputFile.h, StdioFile, NetcdfFile):
// the set-up describes each name the run will write, read or consume, and
// the claim of an output returns the handle (OutputFile) its writer writes
// through; an open for writing, a rename or a delete of a name that no
// description covers is refused with a FATAL entry (code 26) before anything
// is written. Names are compared as the files they are (absolute, links
// followed) and, when opened, by device and inode, so that a hard link of a
// file the run reads is no way round.
//
// Two outputs on one file, or an output on a file the run reads, end the
// set-up with a FATAL entry naming the file and both uses. A folder that
// receives an output is held open for the run and locked (an fcntl lock on a
// lock file in it, taken through the folder's descriptor, so that a folder
// of any depth can be), so that a second run started on it stops before it
// writes anything; a folder that cannot be locked ends the set-up too. The
// kernel drops the lock of a process that died.
//
// A described name is written only while it is the file the run created or
// claimed (FileDoor): each open goes against the held folder without
// following a link, compares the file with the one recorded, and checks
// that the folder's name still names that folder; a name that has become a
// link or another file, or whose folder was replaced, ends the run with
// code 26 naming the file.
//
// Files written during the set-up stand under a temporary name beside them
// and replace the files of an earlier run only once every description is
// known and checked (Commit): a start that fails leaves those as they were,
// and so does one ended by a signal (RemovePendingFilesNow). Text appended
// to a file during the set-up (the run's log) is held until then. The
// temporary files of this run's outputs that a process which no longer runs
// left behind are removed at the commit, each with an INFO entry.
//
// An output that is a device, a pipe or a socket is written into as it is:
// no temporary name, no lock beside it; one whose rows are appended is
// opened once and kept open for the run, and one whose writer must open it
// again, seek or rename onto it is refused at the set-up. A wait on such a
// file (a pipe without reader, or full) ends when a signal asks the run to
// stop (SetStopQuery).
//
// Main thread only, but for RemovePendingFilesNow.
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/DatedFamily.h"
#include "files/FileJournal.h"
#include "files/FileState.h"
#include "files/OutputDescriptor.h"
#include "files/OutputFile.h"

class FileDoor;
class HeldFolder;

class RunFiles {
 public:
  static constexpr const char* kLockFileName = ".kavro.lock";
  // What the last entry of a diagnostics file ended by a signal during a
  // set-up says after the signal's name.
  static constexpr const char* kSignalEntryMark = " received during the set-up";

  using State = FileState;
  using Manner = WriteManner;

  // Where outputs go: the folder before a relative name, what the format
  // puts after every name (".nc" for netCDF grids), the run's first and
  // last date.
  struct Place {
    std::string folder;
    std::string extension;
    StepDate first, last;
    // The file a name written there becomes.
    std::string FileOf(const std::string& name) const;
    // A family written (or read) there, as the run claims it: its stem a
    // file key, the run's dates.
    DatedFamily FamilyOf(const DatedFamily& family) const;
  };

  explicit RunFiles(FileJournal& log);
  // Removes what is still under a temporary name, closes the outputs kept
  // open, then releases the locks.
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // ---- descriptions, made at the set-up

  // Records that `use` writes the file at path (relative to the working
  // folder), holds and locks its folder, and returns the handle the writer
  // writes through. Code 26 when another use writes the same file, when the
  // run reads it (unless as the same state), when it is a device, a pipe or
  // a socket the manner cannot write, or another run holds the folder; the
  // same use may claim a file again (the same handle). Once the set-up is
  // over a claim is only checked (Open): a name no description covers is
  // refused.
  OutputFile Claim(const std::string& path, const std::string& use, const State& state = {},
                   Manner manner = Manner::kOnce);
  // The same for a file the run keeps beside its control file or writes in
  // place (its log, diagnostics file, preprocessed control file, tables of
  // the channels, exchange files of a coupling): its folder is not locked.
  OutputFile ClaimRunFile(const std::string& path, const std::string& use, Manner manner = Manner::kOnce);
  // Records that `use` reads the file at path: code 26 when an output of the
  // run is written to it, unless as the same state. Once the set-up is over
  // a read is only checked, not kept.
  void ClaimInput(const std::string& path, const std::string& use, const State& state = {});
  // Records that `use` reads the file at path and then deletes it (or renames
  // it into the family renamedTo, which it claims as written): code 26 when
  // the run reads it otherwise or writes it.
  void ClaimConsumedInput(const std::string& path, const std::string& use,
                          const std::optional<DatedFamily>& renamedTo = std::nullopt);
  // Records that `use` writes the files of a dated family over the run and
  // locks its folder (unless inPlace: beside the control file, unlocked):
  // code 26 when one of them is a file the run reads or another output
  // writes.
  void ClaimDated(const DatedFamily& family, const std::string& use, bool lockFolder = true);
  // Code 26 when a file that stands already in the folder of a family claimed
  // by `use` under one of its names is a symbolic or a hard link of a file
  // the run reads or another output writes: the family's writer would write
  // into it. A name that links to a file the run does not claim otherwise
  // claims that file for `use`.
  void CheckStandingNames(const DatedFamily& family, const std::string& use);
  // Records that `use` reads files of a dated family: code 26 when an output
  // of the run is one of them.
  void ClaimDatedInput(const DatedFamily& family, const std::string& use);
  // Claims the file or the family the output describes, written at place,
  // for use (Claim, ClaimDated); the manner follows from its phase and place.
  // The handle of a single file (none for a family).
  OutputFile ClaimDescribed(const OutputDescriptor& output, const std::string& use, const Place& place);

  // ---- the door: every writer's open, rename and delete asks here

  // The handle of path written now by `use`: during the set-up path is
  // claimed (a file claimed already keeps its claim; another use of it is
  // refused) and written under a temporary name until the commit; afterwards
  // the handle of its claim, or of a name of a dated family claimed, refused
  // with code 26 when no description covers it or the run reads it. A
  // device, a pipe or a socket is always written as it is.
  OutputFile Open(const std::string& path, const std::string& use);
  // The file at path is about to be deleted, or renamed to `to`, by `use`:
  // code 26 unless it is one the run consumes and `to` a name it writes.
  void PermitRemove(const std::string& path, const std::string& use);
  void PermitRename(const std::string& path, const std::string& to, const std::string& use);

  // One entry (its level word first) the first time the run waits on the
  // file at path: a pipe without reader or writer, or one whose reader takes
  // nothing, holds the run without a word otherwise.
  void NoteWait(const std::string& path, const std::string& entry);
  // The same for an output kept open under this descriptor (or a copy of it).
  void NoteWaitOn(int descriptor);
  // Whether a signal asks the run to stop (SetStopQuery): a wait on a pipe ends.
  static bool StopAsked();
  // The name of the last signal that asked it ("SIGTERM"), empty when not known.
  static std::string StopSignalName();

  // Appends text to the run's log, a courtesy that never holds the run:
  // held until the commit during the set-up; afterwards a file that cannot
  // take it (a pipe without reader or whose reader takes nothing, a device
  // that fails, a folder) is given up with one WARNING naming it and the
  // reason, and the run goes on without it.
  void AppendToLog(const std::string& path, const std::string& use, std::string_view text);

  // Code 26 when the file at path (where it exists) is, by device and
  // inode, one the run claims under another name: a hard link of it. Where
  // the names differ only by their symbolic links the claims have met already.
  void CheckNoOtherName(const std::string& path, const std::string& use) const;
  // The same for several names at once (use empty: each name's own claim).
  void CheckNoOtherNames(const std::vector<std::string>& paths, const std::string& use = {}) const;

  // Text appended to a run file during the set-up waits here for the
  // commit; true when it was held (the set-up is not over).
  bool HoldAppend(const std::string& path, std::string_view text);

  // Once every name is described: removes the temporary files of this run's
  // outputs that processes which no longer run left, each with an INFO entry
  // (done by Commit where not before).
  void RemoveLeftovers();
  // Puts the files made during the set-up in place, after checking that
  // none of their names is a link to a file the run reads; code 26 when one
  // cannot be. firstInPlace hears of the first. Then writes the appends
  // held.
  struct CommitHooks {
    std::function<void()> firstInPlace;
  };
  void Commit(const CommitHooks& hooks = {});
  bool Committed() const { return committed_; }

  // ---- names

  // The file a path names, for comparing claims: absolute, with "." and ".."
  // and the symbolic links of its existing part resolved, at any length.
  static std::string FileKey(const std::string& path);
  // Whether two names are one file: the same key, or (both existing) the
  // same device and inode.
  static bool SameFile(const std::string& a, const std::string& b);
  // The key of a stem of names (a folder and the first part of the names in
  // it), as DatedFamily takes it: the folder's key, "/", the rest.
  static std::string StemKey(const std::string& path);

  // Whether path names an existing file that is no regular file nor a
  // folder (a device, a pipe, a socket): written into as it is, never
  // replaced.
  static bool IsWrittenInPlace(const std::string& path);

  // Removes the temporary files of the set-up in progress, the lock files
  // of the run and the files its writers fill under "<name>.part", if any,
  // for a signal handler (or a process ended by a library) that then ends
  // the process. Async-signal-safe.
  static void RemovePendingFilesNow() noexcept;
  // The temporary name of a set-up file ("." name ".kavro-" process, with
  // ".part" while a writer fills it) or of a held diagnostics file ("." name
  // ".kavro-diag-" process): the process, 0 when the name is none. diagnostics,
  // when given, tells which of the two it is; name, the file it stands for.
  static long TemporaryNameProcess(const std::string& fileName, bool* diagnostics = nullptr,
                                   std::string* name = nullptr);

  // How a wait on a pipe learns that a signal asks the run to stop: the
  // count of such signals the run has not served yet, and the number of the
  // last of them (set by the program; none: never).
  static void SetStopQuery(int (*signalsSoFar)(), int (*lastSignal)() = nullptr);

  // Code 26: an output (its use `output`) would replace the file at path,
  // which `read` reads.
  [[noreturn]] static void ThrowReplacesRead(FileJournal& log, const std::string& path, const std::string& read,
                                             const std::string& output);

  // For tests (KAVRO_RUN_FILES names a file): the commit writes every claim
  // there, one a line ("output", "input", "dated-output", "dated-input", a
  // tab, the file key or the family's text); a read after it that no claim
  // covers adds a line "unclaimed-read".
  static constexpr const char* kRecordVariable = "KAVRO_RUN_FILES";

 private:
  friend class FileDoor;

  struct Read {
    std::string use;
    State state;
  };
  struct Claims {
    std::string output;  // its use; empty while only read
    State outputState;
    Manner manner = Manner::kOnce;
    std::vector<Read> inputs;
    std::string consumed;  // the use that deletes or renames it; empty: none
  };
  using Inode = std::pair<dev_t, ino_t>;

  Claims& ClaimOutput(const std::string& path, const std::string& key, const std::string& use);
  // Code 26 when an output file that is a device, a pipe or a socket cannot
  // be written in the manner given.
  void CheckManner(const std::string& path, const std::string& use, Manner manner) const;
  // The folder (a file key) held for the run: opened at the first call.
  std::shared_ptr<HeldFolder> HoldFolder(const std::string& folder);
  // The handle of the file of key claimed by use (its door made at the
  // first call).
  OutputFile DoorFor(const std::string& path, const std::string& key, const std::string& use);
  // Locks the folder that receives fileName, unless that is a device or a
  // pipe; code 26 when another run holds it or it cannot be locked.
  void LockFolder(const std::string& folder, const std::string& fileName);
  [[noreturn]] void FolderNotLocked(const std::string& folder, int error) const;
  // Code 26 when the file's output replaces what the run reads there (the
  // reads claimed, and read when given), or the run consumes what it reads.
  void CheckReadsKept(const std::string& path, const Claims& claims, const Read* read = nullptr) const;
  // Code 26 when a dated family holds the file of the key: as an output
  // (the file is read) or, reading, as an input (the file is written).
  void CheckFamilies(const std::string& path, const std::string& key, const std::string* output,
                     const std::string* input) const;
  // Code 26 when a writer's temporary name ("<name>.part") of one claim is
  // the file of another.
  void CheckTemporaryNames(const std::string& path, const std::string& key) const;
  [[noreturn]] void ThrowTwoOutputs(const std::string& path, const std::string& first,
                                    const std::string& second) const;
  // A name checked as CheckNoOtherNames checks it: its claim's key and use.
  struct Named {
    std::string path, key, use;
  };
  void CheckNoOtherNamesOf(const std::vector<Named>& names) const;
  // Code 26 when two names claimed are one file by device and inode and one
  // of them is written or consumed: a hard link the names do not show.
  void CheckNoHardLinks() const;
  // Code 26: path is by its inode the file of key, a file the run reads or another output.
  [[noreturn]] void ThrowOtherName(const std::string& path, const std::string& key, const std::string& use) const;
  // The use that claimed a file first: its output, else its first read, else its consumer.
  static std::string FirstUse(const Claims& claims);
  [[noreturn]] void ThrowNotDescribed(const std::string& path, const std::string& use, const char* what) const;
  // Whether a description covers the key as written by the run: an output,
  // a dated output or a writer's temporary name of one.
  bool Covers(const std::string& key) const;
  // The key of a path written during the run, its folder's resolution kept.
  std::string WriteKey(const std::string& path);
  // Code 26 when the key (of path, written by use after the set-up) is no
  // name the descriptions cover as written, or one the run reads.
  void CheckWrite(const std::string& path, const std::string& key, const std::string& use);
  // The file a door just opened, which the run recorded nothing of (a name
  // of a family, one that stood empty): code 26 when it is, by device and
  // inode, a file the run reads or another output (a hard link).
  void CheckOpened(const std::string& path, int descriptor, const std::string& use);
  // An output's file as the run made it, for CheckOpened.
  void NoteOutputInode(dev_t device, ino_t inode, const std::string& key);
  // The descriptor an output that is a device, a pipe or a socket is kept
  // open under, opened at the first call (waiting for a pipe's reader, with
  // one entry naming it); -1 with errno set when it cannot be opened.
  // waitForReader false: a pipe no reader has opened gives -1 (ENXIO) at once.
  int KeptDescriptor(FileDoor& door, bool waitForReader = true);
  void NoteInputInode(const std::string& path, const std::string& key);
  void WriteRecord() const;
  void RecordUnclaimed(const char* kind, const std::string& key) const;

  void WriteHeldAppends();

  FileJournal* log_;
  bool committed_ = false;
  bool leftoversRemoved_ = false;
  std::map<std::string, Claims> claims_;  // by file key
  std::map<std::string, std::shared_ptr<HeldFolder>> folders_;  // by folder key
  std::map<std::string, std::shared_ptr<FileDoor>> doors_;      // of the files claimed, by file key
  std::vector<std::shared_ptr<FileDoor>> claimOrder_;           // the same, in the order of their claims
  struct Family {
    DatedFamily names;
    std::string use;
  };
  std::vector<Family> datedOutputs_, datedInputs_;
  std::map<Inode, std::string> inodes_;       // of the files read, and of the outputs opened: their keys
  std::map<std::string, std::string> folderKeys_;  // the keys of the folders written during the run
  std::map<std::string, std::shared_ptr<FileDoor>> opened_;  // a claimed file by a name written during the run
  struct Kept {
    int descriptor;
    std::string path;  // as its writer names it
  };
  std::map<std::string, Kept> kept_;  // devices, pipes and sockets kept open, by key
  std::vector<std::pair<std::string, std::string>> heldAppends_;  // path, text
  std::set<std::string> waitsNoted_;  // keys of the files a wait was noted for
  std::set<std::string> logsGivenUp_;  // paths of the logs that could not take their text
  std::string recordName_;  // the test hook's file; empty: none
};

// The run being set up or run, null outside one; set by the application.
RunFiles* CurrentRunFiles();
void SetCurrentRunFiles(RunFiles* files);
