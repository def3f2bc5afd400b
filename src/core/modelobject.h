#pragma once
// Base of every object taking part in a run: calendar, grid geometry, row
// band, grid store, control-file reading, running statistics and the text log.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Calendar.h"
#include "core/ControlFileReader.h"
#include "core/GridStore.h"
#include "core/ModelDomain.h"
#include "core/ModelError.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "base/StepDate.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"

struct HydrologicResponseUnitList;
class StdioFile;
class NetcdfGridWriter;
class NetcdfGridReader;
class LanduseTable;
class MultilayerLanduseTable;
class SoilTable;

// Geometry of the model grid (header values of every grid file).
struct GridGeometry {
  int32_t ncols = 0;
  int32_t nrows = 0;
  double xll = 0.0;
  double yll = 0.0;
  double cellSize = 0.0;
  double nodata = -9999.0;
};

class modelobject : public memory_handling {
 public:
  static constexpr double kNodata = -9999.0;

  modelobject(DiagnosticsLog& log, const std::string& controlFileName, bool writeAsciiGrids = true,
              bool writeDoubleGrids = false, bool writeNetcdfGrids = false, std::string initialStateDir = {},
              std::string outputDir = {}, int32_t hruMode = 0, HydrologicResponseUnitList* hruList = nullptr);
  ~modelobject() override;

  // --- text log, calendar, settings
  virtual void WriteModelLog(int32_t unused, const std::string& message);
  // Appends text as it is to "modell_<instance>.log"; false when the file
  // cannot be opened for appending.
  bool AppendModelLog(const std::string& text) const;
  std::string ModelLogName() const { return ModelLogName(instance_); }
  static std::string ModelLogName(int32_t instance) { return "modell_" + std::to_string(instance) + ".log"; }
  virtual void SetEndDate(const StepDate& date);
  virtual void SetLogInterval(int32_t n) { logInterval_ = n; }
  virtual int32_t GetLogInterval() const { return logInterval_; }
  virtual double GetTimeStep() const { return stepEndShiftHours_; }
  virtual void SetInitialised(int32_t value) { state_ = value; }
  virtual void Release();

  // --- grid store
  virtual int32_t FindGrid(const std::string& name, bool includeWithoutData) const;
  virtual int32_t RequireGrid(const std::string& name) const;
  virtual int32_t RequireAnyGrid3(const std::string& n1, const std::string& n2, const std::string& n3) const;
  virtual int32_t RequireAnyGrid4(const std::string& n1, const std::string& n2, const std::string& n3,
                                  const std::string& n4) const;
  // The first present of any number of names; none is FATAL 33 naming them all.
  int32_t RequireAnyGrid(const std::vector<std::string>& names) const;
  virtual void RegisterGrid(int32_t position, const std::string& fileName, Matrix data, Matrix3D stack,
                            int32_t levelCount, const std::string& internalName, int32_t writeCode,
                            int32_t firstRow, int32_t lastRow);
  virtual void ReleaseGrid(int32_t position);
  // The first free store position at or after from, so a hole left by another
  // module is taken and no entry overwritten; a full store is FATAL 12 with
  // the pieces of the caller's text.
  template <class... Pieces>
  int32_t FreePosition(int32_t from, const Pieces&... fullText) const {
    int32_t p = std::max(from, 1);
    while (p < GridStore::kFull && (*store_)[p].InUse()) ++p;
    if (p >= GridStore::kFull) ThrowFatal(*log_, errc::kGridStoreFull, fullText...);
    return p;
  }
  // Called at the end of RegisterGrid: write code 8 writes the grid at once.
  virtual void OnGridRegistered(int32_t position);

  // --- grid files
  // Reads an ASCII, binary double, binary float, netCDF ("file<variable>record")
  // or GIF grid of the model's geometry into grid (allocated first with
  // allocate), filling holes by fillCode: 0 none, 1 from neighbouring cells,
  // 2 with defaultValue.
  virtual void ReadGrid(const std::string& fileName, Matrix& grid, int32_t fillCode, bool allocate, bool verbose,
                        double defaultValue, bool reportHoles, bool wholeGrid, int32_t unused, bool halo);
  // Writes rows 1..nrows unchanged; a null row is written as nodata.
  virtual void WriteGrid(const std::string& fileName, Matrix rows, bool ascii, bool doubles, bool netcdf);
  // The same after setting the cells outside each row's valid columns to nodata.
  virtual void WriteGridRows(const std::string& fileName, Matrix rows, bool ascii, bool doubles, bool netcdf);
  // Levels 0..lastLevel of every cell; netCDF: one record per level.
  virtual void WriteStack(const std::string& fileName, Matrix3D stack, int32_t lastLevel, bool ascii, bool doubles,
                          bool netcdf);
  // The same for a stack made on demand, a few rows at a time.
  void WriteStack(const std::string& fileName, const StackSource& source, int32_t lastLevel, bool ascii, bool doubles,
                  bool netcdf);
  // the buffer the last stack made on demand was written through [bytes]
  size_t LastStackBufferBytes() const { return lastStackBufferBytes_; }
  // the rows of a stack made on demand that go to its writer at a time
  static constexpr size_t kStackBlockBytes = size_t{1} << 20;
  // An ASCII, binary double or binary float stack of the model's geometry
  // into a new stack; returns its highest level index.
  virtual int32_t ReadStack(const std::string& fileName, Matrix3D& stack, bool wholeGrid);
  // directory + name unless the name is absolute or starts with "~".
  void PrefixDirectory(const std::string& directory, std::string& name) const;
  // Claims the file a grid read under fileName comes from (the initial-state
  // folder before a relative name; of "file<variable>record" the file) as
  // read by this object: grids read during the time loop are claimed so at
  // set-up.
  void ClaimGridInput(const std::string& fileName) const;
  // Where this object's grids and stacks go: the output folder before a
  // relative name, ".nc" after it when grids are netCDF (no dates: a family
  // claimed there takes the run's first and last date first).
  RunFiles::Place GridPlace() const;
  // The file a grid or stack written under fileName becomes.
  std::string WrittenGridFile(const std::string& fileName) const;
  // An output this object writes besides its stored grids' (a copy made at
  // set-up, a state left at the end), one file named as the object writes
  // it: kept with the object and claimed for `use` in the run being set up.
  void DescribeOutput(const OutputDescriptor& output, const std::string& use);
  // Writes a state the run leaves under fileName (write: the grid or stack
  // write of the store entry held), flushed to the disk before it takes its
  // name, and notes it with the handle it was written through: the manifest
  // of the run's state set lists it. A value in it that is not finite ends
  // the run instead (code 199), nothing written.
  void WriteStateFile(const std::string& fileName, const std::function<void()>& write, const GridStoreEntry& held);
  // Called before a state file is read from the initial-state folder: the
  // state set there is checked first (GridStore::States).
  void BeforeReadingState(const std::string& fileName) const;
  // The whole text of a state file (path completed with the initial-state
  // folder), as its set's manifest lists it (StateSet::Read); false when it
  // cannot be opened.
  bool ReadStateText(const std::string& path, std::string& text) const;
  // What ties states to a run of this grid and zone table at a date (the
  // zone grid and its codes must be there); step length and spin-up are the
  // caller's.
  StateSetHead StateHeadOf(const StepDate& date) const;
  // One section of the storage content file fileName (output folder): append
  // false starts the file anew. The file is replaced whole; a failure ends the
  // run at its end (StateSet::Finish). False when it could not be written. A
  // number in the text that is not finite ends the run (code 199), the
  // section kept from the file.
  bool WriteStorageSection(const std::string& fileName, bool append, const std::string& text,
                           const std::string& section) const;
  // A state value no run can leave ends the restart: FATAL 22 naming the file
  // (as read from the initial-state folder), row, column, level and value.
  [[noreturn]] void RefuseStateValue(const std::string& fileName, int32_t row, int32_t column, int32_t level,
                                     double value, const std::string& allowed) const;
  // The same for the first valid cell of the object's domain (in row order)
  // whose value lies outside lowest..highest; nodata is no value and passes.
  void CheckStateRange(const std::string& fileName, Matrix grid, double lowest, double highest) const;
  // Levels firstLevel..lastLevel of a stack.
  void CheckStateRange(const std::string& fileName, Matrix3D stack, int32_t firstLevel, int32_t lastLevel,
                       double lowest, double highest) const;
  // No run leaves more water than this in a storage [mm]: ten kilometres of
  // it are far beyond any snow pack or pond a run can build, even in spin-ups.
  static constexpr double kLargestStorage = 1e7;

  // --- write codes: once per step for each stored grid of the object
  virtual void WritePeriodOutputs(int32_t position, int32_t ownCellsOnly, bool periodFilesOff);
  virtual void WriteStoredStack(int32_t position, int32_t unused);

  // --- errors
  // Both name first a number the last scan of the control file refused for
  // not being finite, with its line: ControlFileError in its own entry,
  // ReportRefusedNumber as an entry of its own.
  // place: where the value stands, when the caller knows it (ValuePlace).
  [[noreturn]] void ControlFileError(const std::string& key, const std::string& section,
                                     const std::string& place = {}) const;
  void ReportRefusedNumber(const ControlFileReader& file) const;
  // The text of that entry; "" when the last scan of file refused nothing.
  std::string RefusedNumberText(const ControlFileReader& file) const;
  // The entry for a number of the control file whose text runs on ("47,8"
  // where a number was expected), with the file the user edits, the line
  // (of the preprocessed copy, mapped back), the text found and the line.
  void WriteRefusedNumber(int64_t line, std::string_view found, std::string_view expected,
                          std::string_view lineText) const;
  // That entry, then code 17.
  [[noreturn]] void RefuseNumber(int64_t line, std::string_view found, std::string_view expected,
                                 std::string_view lineText) const;
  // An optional value that was not read may still have been refused: the
  // refusal ends the run like a missing value (description, module).
  void RefuseMalformed(const ControlFileReader& file, const std::string& description) const;
  // A value of file that could not be read: one entry, the number it
  // refused first, if any (its file and line), else the reader's text with
  // the file and line where the value belongs (the reader's position), with
  // code 17 where the number ran on ("47,8").
  template <class... Pieces>
  [[noreturn]] void RefuseValue(const ControlFileReader& file, int code, const Pieces&... pieces) const {
    const std::string refused = RefusedNumberText(file);
    // without a number refused (which names its line) the line where the value belongs
    if (refused.empty()) ThrowFatal(*log_, file.FailureCode(code), pieces..., ValuePlace(file));
    ThrowFatal(*log_, file.FailureCode(code), refused, "\n", pieces...);
  }
  // "write error <file> ! (<the system's reason for error>)", code 18.
  [[noreturn]] void WriteError(const std::string& fileName, int error) const;
  [[noreturn]] void ReadError(const std::string& fileName, int32_t number) const;

  // --- control file (the preprocessed copy)
  bool OpenControlFile();
  ControlFileReader& ControlFile() { return control_; }
  virtual int32_t FindSection(const std::string& header, bool fatal);
  // One value; anything after it on its line is free text. Code 17 when the
  // value cannot be read.
  template <class T>
  int32_t ReadValue(T& target, const std::string& description) {
    return ReadValue(control_, target, description);
  }
  template <class T>
  int32_t ReadValue(ControlFileReader& file, T& target, const std::string& description) {
    if (!file.Scan(target)) ReportUnreadableValue(file, description);
    file.RestOfLine();
    return 1;
  }
  template <class T1, class T2>
  int32_t ReadTwoValues(T1& first, T2& second, const std::string& description) {
    return ReadTwoValues(control_, first, second, description);
  }
  template <class T1, class T2>
  int32_t ReadTwoValues(ControlFileReader& file, T1& first, T2& second, const std::string& description) {
    if (!file.Scan(first) || !file.Scan(second))
      RefuseValue(file, errc::kValueMissing, "error in control file, ", description, "; ", name_, "not found!");
    file.RestOfLine();
    return 2;
  }

  // The number the last scan of file read, held to the values its line can
  // take (core/SectionLines.h): field names it in the section file found
  // last (as the guide heads its table: rangeSection_ where set). Outside
  // them the set-up ends, outside the advice a WARNING.
  void CheckLine(const ControlFileReader& file, std::string_view field, double value,
                 size_t at = std::string_view::npos) const;
  // ReadValue from the control file, then that check; a number the line
  // cannot take (nan, inf, 1e400) is refused as any value outside its range.
  template <class T>
  void ReadChecked(T& target, const std::string& description, std::string_view field) {
    ReadChecked(control_, target, description, field);
  }
  template <class T>
  void ReadChecked(ControlFileReader& file, T& target, const std::string& description, std::string_view field) {
    if (!ScanLine(file, target, field)) ReportUnreadableValue(file, description);
    file.RestOfLine();
    CheckLine(file, field, static_cast<double>(target));
  }

  // --- running statistics accumulator
  virtual void ResetStatistics(double threshold);
  virtual void AddToStatistics(double value, double weight);
  virtual void GetStatistics(double& weightSum, double& minimum, double& maximum, double& sum, double& mean,
                             double& standardDeviation) const;

  virtual double Interpolate(double x0, double y0, double x1, double y1, double x) const;

  // --- instance hooks: one instance, nothing to exchange
  void DistributeGrid(int32_t, Matrix) {}
  void GatherGrid(int32_t, Matrix) {}
  Matrix GatherGridCopy(int32_t, Matrix) { return nullptr; }
  void GatherStack(int32_t) {}
  void DistributeStack(int32_t) {}
  void ExchangeGridBorders(int32_t, Matrix) {}
  void ExchangeStackBorders(int32_t, int32_t) {}
  void SumOverInstances(double*, int32_t) {}
  void BroadcastArray(double*, int32_t) {}
  void ExchangeLakeCells(int32_t, int32_t, const int32_t*) {}
  void CopyLakeCells(int32_t source, int32_t lakeCodes, const int32_t* counts, Matrix target) const;

  void SetImageGeoreference(Matrix mask, double xll, double yll, double cellSize);
  // The two exponential laws that map image classes to values.
  void SetImageClassLaws(double x1, double f1, double x2, double f2, int32_t threshold) {
    x1_ = x1, f1_ = f1, x2_ = x2, f2_ = f2, threshold_ = threshold;
  }

  // --- wiring used by derived constructors and tests
  void SetName(const std::string& name) { name_ = name; }
  void SetGeometry(const GridGeometry& geometry);
  void SetRowBand(int32_t firstRow, int32_t lastRow) { firstRow_ = firstRow; lastRow_ = lastRow; }
  void SetGridStore(GridStore* store) { store_ = store; }
  void SetZoneTable(ZoneTable* zones, const RowExtent* rowExtents);
  void SetStepEndShift(double minutes);
  void SetDate(const StepDate& date) { date_ = date; }

  const GridGeometry& Geometry() const { return geometry_; }
  int32_t FirstRow() const { return firstRow_; }
  int32_t LastRow() const { return lastRow_; }
  const RowExtent* RowExtents() const { return rowExtents_; }
  // The cells the object computes: its row band, the row extents and the
  // model's zone grid (every cell valid before a zone grid is registered).
  ModelDomain Domain() const;
  GridStore* Store() const { return store_; }
  // the date of the step being computed, as handed down last
  const StepDate& Date() const { return date_; }
  const StepDate& EndDate() const { return endDate_; }
  int64_t EndDateKey() const { return endDate_.Key(); }
  int32_t InstanceNumber() const { return instance_; }
  const std::string& ControlFileName() const { return controlFileName_; }

 protected:
  // The guide's name of the sections this object reads ("[<variable>]" for a
  // meteorological variable's, whatever its name); "" the section's own.
  std::string rangeSection_;
  // The refused number, the next item of file, then code 17 naming the
  // value and the section (this object's name when none is given).
  [[noreturn]] void ReportUnreadableValue(ControlFileReader& file, const std::string& description,
                                          const std::string& section = "");
  // After a scan of a number of the line `field` of file's section failed:
  // a word there that writes a number outside the values the line takes
  // (nan, inf, 1e400, a fraction outside a count's range) is refused with
  // the range, in one entry; nothing otherwise. at: where the word stands
  // (else the next item of file).
  void RefuseNumberOutside(const ControlFileReader& file, std::string_view field,
                           size_t at = std::string_view::npos) const;
  // Scans a number of the line `field`: false when none could be read, after
  // refusing a word there that writes a number outside the line's values.
  template <class T>
  bool ScanLine(ControlFileReader& file, T& target, std::string_view field) const {
    if (file.Scan(target)) return true;
    RefuseNumberOutside(file, field);
    return false;
  }
  // Where the next value of file was looked for, for the entry of a value
  // that could not be read: " (control file <as the user wrote it>, line
  // <n>: "<the line>")", or that the file ends there.
  static std::string ValuePlace(const ControlFileReader& file);
  // The same for the line that holds a position of the file.
  static std::string LinePlace(const ControlFileReader& file, size_t at);
  // The same for the item `item` of a counted section that is not there:
  // " (control file valley.ini, line 22: "[coordinates]" stands where
  // sub-basin code 4 belongs, which its count on line 17 asks for)".
  static std::string CountPlace(const ControlFileReader& file, int64_t item, std::string_view what,
                                int64_t countLine, std::string_view owner = "its count");
  // For a grid not found: the grid of the store closest to it in spelling and
  // the line that names it, as "(the closest grid of the run is ...)\n"; "" when none is close.
  std::string NearMissGrid(const std::string& name) const;
  // p, noted as reached by this object when the store keeps the uses (GridStore::Uses)
  int32_t Reached(int32_t p, GridUses::Kind kind) const;
  // The lookups of FindGrid and RequireGrid, noted as reached so: no lookup
  // of a grid another object registered goes unrecorded.
  int32_t FindPosition(const std::string& name, bool includeWithoutData,
                       GridUses::Kind kind = GridUses::Kind::kLookedUp) const;
  // why: what asks for the grid, added after the entry of a grid not found.
  int32_t RequiredPosition(const std::string& name, GridUses::Kind kind = GridUses::Kind::kLookedUp,
                           const std::string& why = {}) const;

  void WriteGridFile(const std::string& fileName, Matrix rows, bool ascii, bool doubles, bool netcdf,
                     bool blankOutside);
  // What a stack writer takes: level k of a cell (netCDF), and rows begin..begin+count-1 as the grid
  // writers take them (levels of a row side by side from [1]; null: absent) with the held values of
  // each (null: all), blockRows at a time.
  struct StackRows {
    std::function<double(int32_t r, int32_t c, int32_t k)> cell;
    std::function<const RowExtent*(int32_t begin, int32_t count, const double** rows, std::vector<RowExtent>& held)>
        fill;
    int32_t blockRows = 1;
  };
  void WriteStackRows(const std::string& fileName, const StackRows& rows, int32_t lastLevel, bool ascii, bool doubles,
                      bool netcdf);
  // The grid or stack file a write goes to: during the set-up the file is
  // claimed (as the grid of the store it is, else as this object's),
  // afterwards the write is checked against the files the run reads. A
  // state (WriteStateFile) is flushed to the disk before it takes its name.
  OutputFile CreateGridOutput(const std::string& file) const;
  // output, kept as the state's while a state is written (WriteStateFile).
  OutputFile KeepStateOutput(OutputFile output) const;
  // The name with its directory (PrefixDirectory); a FATAL with code when it
  // is longer than a grid file name may be.
  std::string GridFilePath(const std::string& directory, std::string name, int code) const;
  // While it lives, memory exhausted is charged to writing that output file.
  AllocationFor WritingOutput(const std::string& fileName);
  void ReadGifGrid(const std::string& name, Matrix grid, bool verbose);
  // ReadGrid into a rectangle of whole rows
  void ReadWholeRows(const std::string& fileName, Matrix& grid, int32_t fillCode, bool allocate, bool verbose,
                     double defaultValue, bool reportHoles, bool wholeGrid, bool halo);
  // Code 22 for the first cell of rows first..last that holds no finite number.
  void RefuseNonFiniteCells(const std::string& name, Matrix grid, int32_t first, int32_t last) const;
  void RefuseNonFiniteCell(const std::string& name, const FirstFailure& failure) const;
  // Header positions 1 to 6 from the model domain, for files without a header.
  void HeaderFromModel();
  // The netCDF record that name ("file<variable>record") selects into rows
  // first..last; name is cut to its file part.
  // content: the file's bytes, read in its place, or null.
  void ReadNetcdfGrid(std::string& name, Matrix grid, int32_t first, int32_t last, std::string* content);
  // Georeference and latitude/longitude for a netCDF output; gives the file
  // and variable names of the grid file name.
  NetcdfGridWriter& PrepareNetcdfOutput(const std::string& name, std::string& file, std::string& variable);
  NetcdfGridWriter& NetcdfWriter();
  NetcdfGridReader& NetcdfReader();
  void CheckGridGeometry(const std::string& name, StdioFile& file);
  // The FATAL entry of a file of another geometry: name, module, the zone
  // grid's and the file's names, then model and file values line by line.
  void ReportGeometryMismatch(const std::string& name, const char* afterModule) const;
  void FillHoles(const std::string& name, Matrix grid, int32_t fillCode, bool verbose, double defaultValue,
                 bool reportHoles);
  // The name of the entry's dated family at the current date; a second
  // write at one date is counted (for grid and stack alike).
  std::string DateStampedName(GridStoreEntry& entry, const DatedFamily& family);
  // Which periods the current step ends.
  OutputDescriptor::StepEnds StepEnds() const;
  // Keeps a copy of the run's output list (codes, element 0 the count; {0}
  // when empty) behind outputList_ and outputListCount_.
  void TakeOutputList(const std::vector<int32_t>& list);

  int32_t outputListCount_ = 0;
  const int32_t* outputList_ = nullptr;
  std::vector<int32_t> outputListStorage_;
  double stepEndShiftMinutes_ = 0.0;  // min_to_int_end
  double stepEndShiftHours_ = 0.0;
  std::array<int32_t, 13> monthLengths_{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::string sectionHeader_;
  std::string controlFileName_;
  ControlFileReader control_;
  // statistics accumulator
  double statWeightSum_ = 0.0, statMinimum_ = 0.0, statMaximum_ = 0.0, statSum_ = 0.0, statSumSquares_ = 0.0,
         statThreshold_ = 0.0;
  GridGeometry geometry_;
  int32_t firstRow_ = 0;
  int32_t lastRow_ = 0;
  Matrix relCellArea_ = nullptr;
  // image georeference for raster images
  double imageXll_ = 0.0, imageYll_ = 0.0, imageCellSize_ = 0.0;
  Matrix imageMask_ = nullptr;
  // grey-value mapping of images
  double x1_ = 0.0, f1_ = 0.0, x2_ = 0.0, f2_ = 0.0;
  int32_t threshold_ = 0;
  std::array<double, 12> header_{};  // grid header of the last grid read or written
  size_t lastStackBufferBytes_ = 0;
  ZoneTable* zones_ = nullptr;
  const RowExtent* rowExtents_ = nullptr;
  StepDate date_;
  StepDate endDate_;
  const LanduseTable* landuse_ = nullptr;
  const MultilayerLanduseTable* multilayer_ = nullptr;
  const SoilTable* soil_ = nullptr;
  uint8_t writeAsciiGrids_ = 0, writeDoubleGrids_ = 0, writeNetcdfGrids_ = 0;
  std::string outputDir_;
  std::string initialStateDir_;
  GridStore* store_ = nullptr;
  Matrix mpiRegions_ = nullptr;
  Matrix mpiHelper_ = nullptr;
  int32_t instance_ = 0;
  int32_t instanceCount_ = 1;
  int32_t hruMode_ = 0;
  HydrologicResponseUnitList* hruList_ = nullptr;
  int32_t logInterval_ = 0;
  std::unique_ptr<NetcdfGridWriter> netcdfWriter_;
  std::unique_ptr<NetcdfGridReader> netcdfReader_;
  struct DescribedOutput {
    OutputDescriptor output;
    std::string use;
  };
  std::vector<DescribedOutput> describedOutputs_;
  bool writingStates_ = false;  // the grids written now are states (WriteStateFile)
  mutable OutputFile stateOutput_;  // the handle the state being written goes through
};
