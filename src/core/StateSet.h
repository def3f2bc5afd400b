#pragma once
// The states one run leaves for the next (the storage content file, the
// state grids and stacks written at the end of the run) as one set: each file
// replaces its predecessor whole, and last a manifest ("state_manifest.txt"
// beside them) ties them to the step they belong to, the grid and the zones,
// with each file's size and CRC-32. A run that starts from states checks the
// manifest of its initial-state folder before it reads the first of them, and
// each file it lists as it reads it: one whole set is read, or none.
// One per grid store, so that every model object reaches it.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "files/OutputFile.h"

class DiagnosticsLog;
class StdioFile;

// What ties a state set to its run.
struct StateSetHead {
  StepDate date;             // of the step the states belong to
  int64_t stepMinutes = 0;   // the length of that step
  bool spinUp = false;       // states of a spin-up belong to no step
  // ncols, nrows, xllcorner, yllcorner, cellsize, nodata_value
  std::array<double, 6> geometry{};
  uint32_t zoneGridCrc = 0;  // of the zone grid's values
  std::vector<int32_t> subbasinCodes;
};

class StateSet {
 public:
  static constexpr const char* kManifestName = "state_manifest.txt";

  // --- writing
  // A state file written: name as the control file gives it (a later run
  // finds it under that name in its initial-state folder), file the handle
  // it was written through (durable: what it put in place is what the
  // manifest lists). A device or a pipe keeps no state: it is not noted.
  void Note(const std::string& name, const OutputFile& file);
  // One sub-model's section of a storage content file: append false starts
  // the file anew, otherwise the section follows those written before in
  // this run (or, the first time, what the file holds). The whole file is
  // replaced at once. False when it could not be written; the failure is
  // kept, and Finish reports it.
  bool WriteSection(const std::string& name, const std::string& path, bool append, const std::string& text,
                    const std::string& section);
  // From now on the sections are kept until WriteHeldStorageFiles: a storage
  // file replaces the one of the run before only with all its sections, not
  // with those written before a full disk stopped the next.
  void HoldStorageFiles() { holding_ = true; }
  // Writes each storage file held, whole; one that cannot be written ends the
  // run with its FATAL entry and code (26, 18 or 27), the file of the run
  // before left as it was.
  void WriteHeldStorageFiles(DiagnosticsLog& log);
  // Claims the manifest in the output folder (the set-up, when the run
  // leaves states): the one place its name is made.
  void ClaimManifest(const std::string& outputDir);
  // Ends the run's states: the storage files held are written; a storage
  // file that could not be written ends the run with its FATAL entry and
  // code; else the manifest of the noted files is written (nothing when none
  // was noted), each with the size and CRC-32 of the bytes its writer put in
  // place, and the folders of the states and the manifest are flushed to
  // the disk: each state went there before its rename, so a power cut
  // leaves either the earlier manifest or this whole set. A state whose name
  // no longer holds the file written (a link or another file put there)
  // ends the run with code 26, no manifest written.
  void Finish(DiagnosticsLog& log, const StateSetHead& head);

  // --- reading
  // The folder the run reads its states from (its initial-state folder),
  // known from the general settings on: a file the folder's manifest lists is
  // checked as it is read (Open, Read), also before the run is known.
  void ReadFrom(DiagnosticsLog& log, const std::string& initialStateDir);
  // What the states of this run's initial-state folder must agree with: the
  // run's grid, zones and first step. A check asked for before runs now.
  void ExpectForRestart(DiagnosticsLog& log, const std::string& initialStateDir, const StateSetHead& run);
  // Called before a state file is read (name as the control file gives it):
  // the first call checks the folder's set against its manifest, FATAL on any
  // disagreement, or warns once that a folder without one cannot be checked.
  // A state the manifest does not list is no state of that set: FATAL. A file
  // that may as well be an input (isState false) has the set checked only
  // when the manifest lists it.
  void BeforeReading(const std::string& name, bool isState);
  // Open a file of the initial-state folder for reading (path as the reader
  // completed it). A file the folder's manifest lists is read whole first,
  // into a copy of this process's own (Open) or into text (Read), and its
  // bytes must be those the manifest lists, else FATAL naming it: what the
  // reader parses is the state that was checked, whatever replaces the file
  // meanwhile. False when the file cannot be opened or read.
  bool Open(const std::string& path, StdioFile& file);
  bool Read(const std::string& path, std::string& text);
  // The states are read (the end of the set-up): files read from now on are
  // no states of the set.
  void EndReading() { ended_ = true; }

  // The manifest's text for a set of files (name, size, CRC-32 each).
  struct File {
    std::string name;
    long long bytes = 0;
    uint32_t crc = 0;
  };
  static std::string ManifestText(const StateSetHead& head, const std::vector<File>& files);
  // Minutes from 1 January 1970 00 h to a step's date (24 h is 00 h of the next day).
  static int64_t MinutesOf(const StepDate& date);

 private:
  struct Failure {
    int code = 0;
    std::string text;
  };
  static Failure StorageFailure(WriteStage stage, const std::string& path, const std::string& sections,
                                const std::string& why);
  // The storage file at path, for the whole of its content (asked once).
  const OutputFile& StorageFile(const std::string& path);
  void LoadManifest();
  // The manifest's entry of a path of the initial-state folder, or null.
  const File* Listed(const std::string& path);
  // A file read as the manifest lists it: its bytes checked, FATAL otherwise.
  void CheckRead(const std::string& path, const File& listed, uint32_t crc, long long bytes) const;
  void Check();
  void RefuseUnlisted(const std::string& name) const;
  std::string Folder() const { return initialStateDir_.empty() ? "./" : initialStateDir_; }

  // writing
  std::vector<std::pair<std::string, OutputFile>> written_;  // name, the file
  std::map<std::string, std::string> storageTexts_;           // path -> content so far
  std::map<std::string, OutputFile> storageFiles_;            // path -> its file
  OutputFile manifest_;
  bool holding_ = false;
  struct HeldStorage {
    std::string path;
    std::string sections;  // "[routing_model], [unsatzon_model]"
  };
  std::vector<HeldStorage> held_;  // in the order they were begun
  Failure failure_;
  // reading
  DiagnosticsLog* log_ = nullptr;
  std::string initialStateDir_;
  bool folderKnown_ = false;
  StateSetHead run_;
  bool prepared_ = false;
  bool checked_ = false;
  bool ended_ = false;
  std::vector<std::pair<std::string, bool>> pending_;  // name, isState
  // the manifest as read once: what every check and read goes by, whatever
  // replaces it meanwhile
  bool manifestRead_ = false;
  bool manifestFound_ = false;
  std::string manifestPath_;
  StateSetHead manifestHead_;
  std::vector<File> manifestFiles_;
  int manifestBadLine_ = 0;  // 0: read whole
  std::string manifestBadText_;
  std::map<std::string, File> listed_;  // by the path of each file, made plain
};
