#pragma once
// One file a run writes, as the door knows it: the folder it stands in (held
// open), its name there, and what stood under that name when the run last saw
// it. Every handle of the file (OutputFile) opens, creates and renames
// through here, so that a name is written only while it is the file the run
// created or claimed: the file is opened against the folder's descriptor
// without following a link in its last component, compared by device and
// inode with what the run recorded, and the folder's own name checked to
// name that folder still. A name that has become a symbolic link, another
// file (a hard link, a copy moved there) or whose folder was replaced ends
// the run with code 26 naming the file, before anything is written into the
// other file. Outside a run the same checks hold for the file alone, and a
// refusal is an open that fails (ESTALE, ELOOP for a link).
//
// A file written whole goes under "<name>.part", created exclusively
// (O_EXCL), and is renamed onto its name once complete; a state is flushed to
// the disk before. During a run's set-up the file stands under a temporary
// name (".<name>.kavro-<process>") until the commit. Main thread only.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class HeldFolder;
class RunFiles;
class FileJournal;

class FileDoor {
 public:
  // What stands under the name, as far as the run knows.
  enum class Found { kUnknown, kNothing, kFile, kInPlace, kFolder };
  // How a file is opened where it stands.
  enum class Access { kAppend, kRewrite, kReadWrite };

  // A file of a run (run null: the file alone) at key (absolute, links of its
  // folder resolved) in the folder held, as its writer names it (path) for
  // use. look: what stands there now is recorded (a claim); else nothing is
  // known of it (a name of a dated family, written once).
  FileDoor(RunFiles* run, std::string path, std::string use, std::string key, std::shared_ptr<HeldFolder> folder,
           bool look);
  // The door of a file outside any run, what stands under its name looked
  // at now: its name's links followed as a run's claim follows them (those
  // of its folder only, when a link in its last component is none of the
  // file's: a temporary name), the rest checked the same way.
  static std::shared_ptr<FileDoor> Alone(const std::string& path, const std::string& use, bool followName = true);

  const std::string& Path() const { return path_; }
  const std::string& Use() const { return use_; }
  const std::string& Key() const { return key_; }
  // A device, a pipe or a socket: written into as it is, never replaced.
  bool InPlace() const { return found_ == Found::kInPlace; }
  // A named pipe, as the claim found it.
  bool IsPipe() const { return pipe_; }
  // Nothing stood under the name when the run last saw it.
  bool StoodEmpty() const { return found_ == Found::kNothing; }
  // One the run keeps open: its writes wait as files::WriteKept does.
  bool Kept() const { return InPlace() && run_ != nullptr; }
  // Refusals from now on are the run's: code 26 with a FATAL entry in journal.
  void Attach(FileJournal* journal) { journal_ = journal; }
  // The run has ended: the file is written on alone.
  void Detach();

  // The file opened where it stands (during the set-up: under its temporary
  // name), for appending, to be emptied by the caller, or read and written;
  // a name that stood empty is created. -1 with errno set when the system
  // refuses; a name that is no longer the run's file is refused (code 26 in
  // a run). A device, a pipe or a socket: a copy of the descriptor the run
  // keeps open, opened at the first call (waiting for a pipe's reader, with
  // one entry naming it; waitForReader false: ENXIO at once).
  int OpenInPlace(Access access, bool waitForReader = true);
  // A new file, empty, under "<name>.part" (during the set-up the temporary
  // name's), created exclusively: a name left there by a writer that was
  // stopped is removed first. -1 with errno set.
  int BeginReplace();
  // Closes the descriptor of BeginReplace (flushed to the disk first when
  // durable, and read back: WrittenContent) and renames the file onto the
  // name, which must still be the run's or nothing; false with errno set,
  // the part removed.
  bool EndReplace(int descriptor, bool durable);
  // Closes a descriptor of OpenInPlace that was written on, the same way
  // (the file stays where it stands); false with errno set.
  bool EndInPlace(int descriptor, bool durable);
  // What a durable write last left under the name (a state), read back
  // through the descriptor it was written through before it took the name:
  // a state set's manifest vouches for these bytes and no others.
  struct Content {
    long long bytes = 0;
    uint32_t crc = 0;
  };
  // That content, while the name still holds the file it was read from;
  // false with errno set when no durable write left one (ENODATA), or the
  // name is no longer that file (refused: code 26 in a run).
  bool WrittenContent(Content& content);
  // Removes the part of a BeginReplace given up.
  void AbandonReplace();
  // The device, pipe or socket the claim found, opened where it stands
  // (access: O_WRONLY, O_RDWR, with O_APPEND) without following a link and
  // compared with it; a pipe no one reads yet gives ENXIO at once unless
  // waitForReader. -1 with errno set; a name that has become a link or
  // another file is refused (code 26 in a run).
  int OpenNode(int access, bool waitForReader);
  // The file of another door (a temporary written in place) renamed onto
  // this name, checked as EndReplace checks it, and only while the other's
  // name is still the file it recorded; on failure it is removed unless
  // kept (the diagnostics, which then stay where they are).
  bool TakeFrom(FileDoor& other, bool keepOnFailure = false);
  // A temporary written where it stands and then renamed onto another
  // name (TakeFrom): listed for removal from before it is made, so that a
  // process ended at once (a second stop signal) takes it with it; unlisted
  // once it has its name, is removed (remove: by the writer, who gave it
  // up) or has become another file.
  void ListAsTemporary();
  void UnlistAsTemporary(bool remove);
  // A new file, empty, under the name itself, created exclusively: whatever
  // stood there (a file of a process of this number before, a link) is
  // removed first, never followed. -1 with errno set.
  int CreateAnew();

  // Whether the name still holds what the run recorded there (nothing, or
  // the file), a link in it not followed: one that has become a link or
  // another file is refused (code 26 in a run) when refuse, else false.
  bool StandsAsRecorded(bool refuse = true);
  // The set-up's temporary name, if a writer made it: renamed onto the name
  // (the commit); false with errno set.
  bool HasTemporary() const { return temporaryMade_; }
  bool PutTemporaryInPlace();
  // Removes the temporary name and its part (a set-up that failed).
  void RemoveTemporary();
  // Where the door writes: the name in the folder, or the temporary one.
  std::string PartName() const;
  // Flushes the folder to the disk (what was renamed into it).
  bool FlushFolder() const;

 private:
  bool SettingUp() const;
  // A name ending in "/" names a folder: true with errno set.
  bool NamesAFolder() const;
  const std::string& WrittenLeaf();
  // Whether the folder the writer names is still the one held; refuses when not.
  bool FolderStillNamed();
  // Compares a file just opened under the name with the record; refuses
  // (closing it) when it is another. True when it may be written.
  bool SameAsRecorded(int descriptor);
  void Record(dev_t device, ino_t inode);
  // What a device, a pipe or a socket under the name is, at the claim.
  void RecordNode();
  // The name is no longer the run's file: code 26 (in a run), else -1 with
  // errno; tail says what the run does not do with it.
  int Refuse(const std::string& why, int error, const char* tail = "Nothing is written into it.");
  // Renames the part, closed, onto the name (during the set-up, onto the
  // temporary name); false with errno set, the part removed.
  bool PutPartInPlace(dev_t device, ino_t inode);

  RunFiles* run_;
  FileJournal* journal_ = nullptr;
  std::string path_, use_, key_;
  std::shared_ptr<HeldFolder> folder_;
  std::string leaf_;
  std::string namedFolder_;  // the folder of path_, as its writer names it
  std::pair<dev_t, ino_t> namedFolderIdentity_{};  // and the folder it was
  Found found_ = Found::kUnknown;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool pipe_ = false;
  bool nodeInFolder_ = false;  // the node stands in the folder held (not only behind a name such as /dev/stdout)
  std::string temporary_;  // during the set-up: the name written under until the commit
  std::string part_;       // the part of a BeginReplace not yet renamed or given up
  bool temporaryMade_ = false;
  dev_t temporaryDevice_ = 0;
  ino_t temporaryInode_ = 0;
  struct Written {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    Content content;
  };
  Written written_;  // of the last durable write (WrittenContent)
};
