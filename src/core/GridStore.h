#pragma once
// The table of named grids through which model objects exchange grids.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/DatedFamily.h"
#include "core/GridUses.h"
#include "files/OutputDescriptor.h"
#include "core/StackSource.h"
#include "core/StateSet.h"
#include "base/StepDate.h"
#include "core/memory_handling.h"

class zonalstatistic;
struct ZoneRecord;

// The outputs a write code can ask of a stored grid.
enum class GridOutput {
  kGrid,          // the grid under its output name
  kStack,         // its stack under its file name
  kFilled,        // the grid under its output name and ".filled"
  kStamped,       // the grid under date-stamped output names
  kStackStamped,  // its stack under date-stamped file names
  kPeriod,        // its period sums or means
  kMinimum,
  kMaximum,
  kVegetation,    // its vegetation-period sums or means
};

struct GridStoreEntry {
  Matrix data = nullptr;          // belongs to the registering module
  Matrix periodSum = nullptr;     // owned; tens digit != 0
  Matrix minimum = nullptr;       // owned; minimum flag
  Matrix maximum = nullptr;       // owned; maximum flag
  Matrix3D stack = nullptr;       // belongs to the registering module
  // in place of a held stack: its levels made on demand (belongs to the registering module)
  const StackSource* stackSource = nullptr;
  int32_t levelCount = 1;
  std::string fileName;
  std::string periodSumFileName;
  std::string minimumFileName;
  std::string maximumFileName;
  std::string internalName;
  // the model object that registered it (none, "": the set-up, which fills
  // its entries itself); by identity, a state it reads from its file and
  // writes there again stays its own; by name, whose grid another reaches
  const void* keeper = nullptr;
  std::string owner;
  int32_t writeCode = 0;  // as given in the control file
  int32_t units = 0;
  int32_t tens = 0;
  int32_t minimumFlag = 0;
  int32_t maximumFlag = 0;
  int32_t minMaxStarted = 0;
  int32_t fillCode = 0;
  int32_t levelOneCopyOff = 0;
  double summedSteps = 1.0;
  int32_t thousands = 0;
  int32_t hundreds = 0;
  Matrix vegetationSum = nullptr;  // owned; thousands digit != 0
  std::string vegetationFileName;
  int32_t vegetationWrite = 0;
  int32_t vegetationReset = 0;
  Matrix vegetationStart = nullptr;
  Matrix vegetationStop = nullptr;
  Matrix vegetationDuration = nullptr;
  // periodic replacement from date-stamped files
  int32_t periodicityCount = -1;
  int32_t periodCounter = -1;
  int32_t periodicityStep = 0;
  int32_t stepCounter = 0;
  int32_t lastTimeValue = 0;
  int32_t secondTimeWord = 0;
  std::string periodicityUnit;
  std::string datedFileName;
  uint8_t persistent = 1;
  uint8_t temporaryReplacement = 0;
  Matrix persistentCopy = nullptr;
  int32_t persistenceDuration = 0;
  int32_t stepsSinceReplacement = 0;
  double defaultValue = 0.0;
  std::string outputName;
  int32_t statisticsCode = 0;
  std::string statisticsFileName;
  ZoneRecord* zoneRecordCopy = nullptr;
  zonalstatistic* statistic = nullptr;
  Matrix statisticsZoneGrid = nullptr;
  int32_t* statisticsCodeMap = nullptr;
  int32_t readCode = 1;
  int32_t ownsOutputName = 0;
  int64_t dateCounter = 0;
  StepDate lastDate;  // of the last date-stamped write
  int64_t firstRow = 0;
  int64_t lastRow = 0;
  // position 1 only
  uint8_t latitudeFlag = 0;
  int32_t latitudeGrid = 0;
  uint8_t longitudeFlag = 0;
  int32_t longitudeGrid = 0;
  // set by a release so lookups walk past the gap
  bool released = false;
  // raised by whoever rewrites the values during a run (MarkRewritten), so
  // readers that keep terms derived from the grid know to make them again
  uint64_t revision = 0;

  bool InUse() const { return !internalName.empty(); }
  // how the claims of the run's files name its outputs
  std::string OutputUse() const { return "the grid \"" + internalName + "\""; }
  bool HasStack() const { return stack != nullptr || stackSource != nullptr; }

  // What the write code asks the entry to write as `which`: its file or
  // dated family and the phase that writes it; none when it asks nothing
  // of it (or the entry has no name to make one from). The writers take
  // their names from here and nowhere else.
  std::optional<OutputDescriptor> Output(GridOutput which) const;
  // Every output the write code asks for, each file or family once: what
  // the set-up claims.
  std::vector<OutputDescriptor> Outputs() const;
  // The files a periodic grid is replaced from during the run ("<file>_YYYYMMDDHH").
  std::optional<DatedFamily> Replacements() const;
};

class GridStore {
 public:
  static constexpr int32_t kPositions = 1001;
  static constexpr int32_t kFull = 1000;  // position that means "no room"
  static constexpr int32_t kZoneGrid = 1;
  static constexpr int32_t kElevation = 2;

  GridStore() : entries_(kPositions) {}
  // Frees the matrices the entries own (period sums, minima, maxima) that a
  // model deleted unfinished never released.
  ~GridStore();
  GridStore(const GridStore&) = delete;
  GridStore& operator=(const GridStore&) = delete;
  GridStoreEntry& operator[](int32_t position) { return entries_[static_cast<size_t>(position)]; }
  const GridStoreEntry& operator[](int32_t position) const { return entries_[static_cast<size_t>(position)]; }

  // First position from 1 without an internal name; kFull when none.
  int32_t FirstFree() const;
  // Raises the revision of the entries holding data.
  void MarkRewritten(Matrix data);
  // The state files the run reads and writes, kept with the grids they come from.
  StateSet& States() { return states_; }
  // What the model objects reached of each other's grids (kept when asked).
  GridUses& Uses() { return uses_; }

 private:
  std::vector<GridStoreEntry> entries_;
  StateSet states_;
  GridUses uses_;
};
