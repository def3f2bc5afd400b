#pragma once
// Interpolation of one meteorological variable: its control-file section,
// its station data files (or the grid list of method 9), the result grid in
// the grid store with its zonal statistics, and the date of the current
// input record. The first object's date is the date of every time step, and
// the run ends when every object has reached the end of its data.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "core/StepSequence.h"
#include "core/ZoneTable.h"
#include "core/SectionLines.h"
#include "core/modelobject.h"
#include "files/StdioFile.h"
#include "meteo/ElevationRegression.h"
#include "meteo/InterpolationCells.h"
#include "meteo/InterpolationCellsPool.h"
#include "meteo/InverseDistanceWeighting.h"
#include "meteo/NearestStationLapse.h"
#include "meteo/NodataStationWatch.h"
#include "meteo/StationMesh.h"
#include "meteo/StationReachTally.h"
#include "meteo/TSplines.h"
#include "meteo/ThiessenPolygons.h"

struct ModelSettings;
struct RegionTable;
class StatisticsTable;
class StationLineReader;
class zonalstatistic;

// One buffered input record: the date and the values of one time step.
struct DatedRecord {
  StepDate date;
  double* values = nullptr;  // 1-based, into the owner's value block
  int64_t line = 0;          // line of the file (record of a binary file)
};

// A station data file (or the grid list of method 9) with its record buffer.
struct StationInput {
  std::string fileName;  // first token of the file's line in the section
  std::string line;      // the whole line
  int32_t additionalColumns = 0;
  int32_t stationCount = 0;
  // date of the record delivered last
  StepDate date;
  // offsets: next record not yet buffered, start record, start record found;
  // and the numbers of their lines
  int64_t readPosition = 0, startPosition = 0, foundPosition = 0;
  int64_t readLine = 0, startLine = 0, foundLine = 0;
  // line of the record delivered last
  int64_t recordLine = 0;
  // records 1..capacity; those above filled are not valid; next index above
  // filled means the buffer is refilled before the next delivery
  int64_t capacity = 0, filled = 0, nextIndex = 0;
  std::vector<DatedRecord> records;
  std::vector<double> recordValues;
  // per station, 1-based; fourth: distance from the lower-left corner (rotation)
  std::vector<double> values, elevation, x, y, fourth;
  // coordinates in the rotated frame of anisotropy (the plain ones without it)
  std::vector<double> xRotated, yRotated;
  int16_t uniform = 0;
  // the records before the start date have to be in time order
  bool orderKnown = false;
  // from the start record on, each one has to be the step after the one before
  StepSequence steps;
  // stations whose every record of the run is -9999 while N counts it as a value
  NodataStationWatch nodata;
};

// The regression file of methods 2 and 3 with its record buffer; a record
// holds the eleven parameters of a three-band elevation regression.
struct RegressionInput {
  static constexpr int64_t kCapacity = 16384;
  static constexpr int32_t kParameters = 11;
  std::string fileName;
  int32_t textForm = 0;
  StepDate date;
  int64_t readPosition = 0, startPosition = 0, positionedRecord = 0;
  // line (record of a binary file) of the next record not yet buffered, of
  // the start record, and of the record delivered last
  int64_t readLine = 0, startLine = 0, recordLine = 0;
  int64_t capacity = 0, filled = 0, nextIndex = 0;
  std::vector<DatedRecord> records;
  std::vector<double> recordValues;
  // from the start record on, each one has to be the step after the one before
  StepSequence steps;
};

// The values of the section, in the order of its lines.
struct InterpolationSection {
  int32_t method = 0;
  std::string regressionFileName;
  std::string resultFileName;
  int32_t writeCode = 0;
  double scalingFactor = 1.0;
  std::string statisticsFileName;
  int32_t statisticsCode = 0;
  double nodata = 0.0;  // N: station values are valid in -N..N
  int32_t integerNodata = 0;
  double idwWeight = 0.0;
  double idwFraction = 0.0;
  double maxDistance = 0.0;  // squared for the exponent code 2000
  double axisSlope = 0.0;    // degrees as read, radians after the set-up of the methods
  double anisotropy = 1.0;   // b/a
  double lowerLimit = 0.0, upperLimit = 0.0, lowerReplacement = 0.0, upperReplacement = 0.0;  // L1..L4
  // A result scaled, then replaced where it leaves the limits: below L1 by
  // L2, above L3 by L4 (the names follow the order of the section's lines).
  double ScaledWithinLimits(double value) const {
    value *= scalingFactor;
    if (value < lowerLimit) return upperLimit;
    if (value > lowerReplacement) return upperReplacement;
    return value;
  }
  // methods 10 to 12
  double lowerInversion = 0.0, upperInversion = 0.0, tolerance = 0.0, clusterRange = 0.0;
  int32_t overlap = 0;
  double lapseRate = -9999.0;
  double fixedUpperLapseRate = -9999.0;
  std::string method12Option;
  int32_t precipitationType = 0;
  // scenarios
  int32_t szenUse = 0, szenMeth = 0, szenNum = 0;
  std::array<std::string, 13> scenarioFiles;  // months 1..12
};

class meteointerpol : public modelobject {
 public:
  static constexpr int32_t kMaxStationFiles = 2;
  static constexpr int64_t kBufferBytes = 2097152;
  static constexpr size_t kMaxLine = 1200;

  static constexpr int32_t kScenarioRowError = 48;
  static constexpr int32_t kInputOpen = 49;
  static constexpr int32_t kInputClose = 50;
  static constexpr int32_t kStartDateMissing = 51;
  static constexpr int32_t kDateMismatch = 52;
  static constexpr int32_t kBadMethod = 53;
  static constexpr int32_t kAnisotropy = 54;
  static constexpr int32_t kStationDates = 73;
  static constexpr int32_t kNoRelCellArea = 74;
  static constexpr int32_t kNoPreviousGrid = 1050;
  static constexpr int32_t kNoMasterCell = 1030;

  // Reads the section "[name]", opens and positions the inputs at the start
  // date of the settings and registers the result grid at resultPosition.
  // hruMode 1 (a spin-up with response units): only the units' master cells
  // are interpolated. A failure writes its code into errorCode and throws it.
  meteointerpol(int32_t& errorCode, DiagnosticsLog& log, StatisticsTable& statistics, int32_t statisticsSize,
                const std::string& name, const ModelSettings& settings, GridStore* store, int32_t resultPosition,
                int32_t hruMode = 0, HydrologicResponseUnitList* hruList = nullptr);
  ~meteointerpol() override;

  void Release() override;

  // --- what the application calls
  virtual void SetNoStationWarning(int32_t on) { noStationWarning_ = on; }
  // Whether a cell of the catchment left without a value ends the run (code
  // 199) at its step: the application switches it on for every variable the
  // sub-models compute with (temperature, rain, radiation and the others), not
  // where the nodata value is allowed (irrigation amounts, which the
  // irrigation model writes). Off, such cells are counted (StationReachTally).
  void SetCellsWithoutValueRefused(bool refused) { refuseCellsWithoutValue_ = refused; }
  virtual void SetTimeStep(double hours) { timeStepHours_ = hours; }
  // the date of the record delivered last is Date()
  virtual void InterpolateStep(const StepDate& date);
  virtual void ReadNextRecord();
  virtual bool IsAtEnd() const { return endFlag_ != 0; }
  virtual void SetEndToCurrentDate();
  virtual void FlushStatistics();
  virtual void RewindInput();
  // The model's time step in minutes, known once the sub-models are set up:
  // from the start record on every record of the inputs has to be that step
  // after the one before.
  void SetModelStep(int64_t minutes);
  // The step of the records from the start record on where the model gives
  // none: the distance of the first two records of the first file, or of the
  // start record and the one after it; none where the records cannot tell.
  struct RecordStep {
    int64_t minutes = 0;
    std::string fileName;
  };
  std::optional<RecordStep> StepOfRecords() const;
  // The input file that ended the data before the end date of the run, with
  // the date and line of its last record.
  struct InputEnd {
    std::string fileName;
    StepDate date;
    std::string where;  // "line 270" (a binary regression file: "record 12")
  };
  // Once the object is at its end: where its data ended, when that was before
  // the end date (not when the end date or a cancel ended it).
  std::optional<InputEnd> EndBeforeEndDate() const;
  // Whether the inputs that decide the end hold a record after the current
  // one. Looked at, not read: a record that cannot be read counts, and its
  // reading reports it. Opens a file only where its buffer is used up.
  bool HasNextRecord();
  // The data end with the current record: the end date becomes its date, so
  // that the step writes the end-of-run outputs, and the next read ends the
  // data as their end (EndBeforeEndDate) without reading.
  void EndWithCurrentRecord();
  // At the end of the run: the stations -9999 in every record that no
  // WARNING has named yet (one whose data were not all read, or a run that
  // ended early).
  void ReportNodataStations();
  // The one WARNING of the run on the cells without a station within the
  // maximum distance (StationReachTally); written once, when the run ends.
  void ReportCellsWithoutStation();
  const StationReachTally& CellsWithoutStation() const { return reach_; }
  // fits the elevation regression to a station set where the method fits one
  // each step (10 and 11); nothing for the other methods
  virtual void FitElevationRegression(int32_t stationSet);
  virtual void WriteResultGrid();

  // --- input files
  virtual void FillStationBuffer(int32_t file);
  virtual void ReadNextStationRecord(int32_t file);
  virtual void ReadNextGridListRecord();
  virtual void ReadSection();
  virtual void ReadStationHeader(int32_t file);
  virtual void PositionStationFile(int32_t file);
  virtual void PositionGridList();
  // Reads past the header to the record of the start date and hands its columns after the date to `takeRecord`.
  void PositionAtStartDate(StationInput& input,
                           const std::function<void(std::string_view, std::string_view)>& takeRecord);
  virtual void FillRegressionBuffer(int32_t file);
  virtual void ReadNextRegressionRecord(int32_t file);
  virtual void PositionRegressionFile(int32_t file);

  // The regression of one region (0 or 1): band limits, intercepts and
  // gradients 0..3. Methods without a regression give -N - 1 everywhere.
  void GetRegressionParameters(int32_t region, double& lowerLimit, double& upperLimit, double* intercepts,
                               double* gradients) const;
  void SetRegressionParameters(int32_t region, const double* intercepts, const double* gradients,
                               double upperLimit);
  // The trend plane of one region: base value and x and y gradients.
  void SetRegressionTrend(int32_t region, double base, double xGradient, double yGradient);

  // --- set-up of the methods (at construction)
  virtual void ComputeStationSpacing();
  virtual void ChooseLookupStations(int32_t stationFileCount);
  virtual void DetectMeshOrientation();
  virtual void MakeRotatedCoordinates();
  virtual void PrepareAnisotropy();
  virtual int32_t FindStationInBox(double x, double y, double x1, double x2, double y1, double y2) const;
  virtual int32_t AnyNonZero(const int32_t* entries, int32_t count) const;

  virtual double GetScenarioValue(int32_t row, int32_t col, double x, double y) const;

  // --- values of the methods at a point; the buffers (1..n) receive the
  // weights or squared distances of the stations
  virtual double InverseDistanceValue(int32_t file, double* weights, double x, double y) const;
  virtual double AnisotropicInverseDistanceValue(int32_t file, double* weights, double x, double y) const;
  virtual double ThiessenValue(int32_t file, double* distances, double x, double y) const;
  // The bilinear value between the mesh stations around cell (row, col) at
  // (x, y) of the rotated frame, or the inverse-distance value where the mesh gives none.
  virtual double BilinearValue(int32_t file, int32_t row, int32_t col, double* weights, double x, double y) const;

  // interpolation at a point
  // The object's method at (x, y, z) for the current record, post-processed
  // like a cell value but without the scaling grid; -N - 1 when there is no
  // value. x = y = grid nodata evaluates the elevation dependence alone.
  // weights: scratch of at least station count + 1 doubles, one per thread.
  double InterpolateAtPoint(double* weights, double x, double y, double z);
  // The current values of a station file, for corrections in place; the
  // uniform-values shortcut has to be decided again afterwards.
  double* StationValues(int32_t file) { return stations_[static_cast<size_t>(file)].values.data(); }
  void RefreshUniformFlag(int32_t file) { UpdateUniformFlag(stations_[static_cast<size_t>(file)]); }
  // end of interpolation at a point

  // --- read access
  const InterpolationSection& Section() const { return section_; }
  int32_t Method() const { return section_.method; }
  int32_t StationFileCount() const { return stationFileCount_; }
  const StationInput& Station(int32_t file) const { return stations_[static_cast<size_t>(file)]; }
  const RegressionInput& Regression() const { return regression_; }
  double TrendBase(int32_t region) const { return trendBase_[static_cast<size_t>(region)]; }
  double TrendX(int32_t region) const { return trendX_[static_cast<size_t>(region)]; }
  double TrendY(int32_t region) const { return trendY_[static_cast<size_t>(region)]; }
  int32_t ResultPosition() const { return resultPosition_; }
  Matrix ResultGrid() const { return result_; }
  int32_t ScenarioPosition() const { return scenarioPosition_; }
  Matrix ScenarioGrid() const { return scenarioGrid_; }
  const std::vector<std::array<double, 16>>& ScenarioTable() const { return scenarioTable_; }
  const std::string& CurrentGridFile() const { return currentGridFile_; }
  const std::string& Description() const { return description_; }
  Matrix ScalingGrid() const { return scalingGrid_; }
  Matrix XGrid() const { return xGrid_; }
  Matrix YGrid() const { return yGrid_; }
  int32_t RotatedXPosition() const { return rotatedXPosition_; }
  int32_t RotatedYPosition() const { return rotatedYPosition_; }
  int32_t ExponentCode() const { return exponentCode_; }
  double HorizontalSpacing() const { return horizontalSpacing_; }
  double VerticalSpacing() const { return verticalSpacing_; }
  // the cells it computes (after the first step)
  const InterpolationCells& Cells() const { return *cells_; }
  // The run's shared cell lists (null: this object keeps its own).
  void SetCellsPool(InterpolationCellsPool* pool) { cellsPool_ = pool; }
  const StationMesh& Mesh() const { return mesh_; }
  const InverseDistanceWeighting& Idw(int32_t file) const { return idw_[static_cast<size_t>(file)]; }
  const ThiessenPolygons& Thiessen() const { return thiessen_; }
  int32_t NoStationWarning() const { return noStationWarning_; }
  double TimeStepHours() const { return timeStepHours_; }
  // The image mapping parameters of method 9.
  void GetGifMapping(double& f1, double& x1, int32_t& threshold, double& f2, double& x2) const {
    f1 = f1_;
    x1 = x1_;
    threshold = threshold_;
    f2 = f2_;
    x2 = x2_;
  }

 protected:
  bool IsStationMethod() const;
  // Whether the method weighs stations by their distance, alone or where a
  // mesh gives no value (1, 3, 5 to 8, 11): its stations reach only so far.
  bool WeighsByDistance() const;
  double MissingValue() const { return -section_.nodata - 1.0; }
  // A value read from a station file: outside -N..N it becomes -N - 1.
  double Checked(double value) const {
    return value >= -section_.nodata && value <= section_.nodata ? value : MissingValue();
  }

  // section helpers
  // A negative scaling factor: a WARNING saying what the limit lines make of it.
  void CheckScalingFactor(const sectionlines::Place& place) const;
  void ReadStationFileLine(int32_t file);
  void ReadMethodParameterLine();
  void ReadScenarios();
  std::string Label(const std::string& text) const { return text + name_; }
  void BuildDescription();

  // construction steps
  void RegisterResultGrid();
  void LoadScenarioGrid(int32_t month);
  // Claims the scenario grids of the months the run passes, read when the month changes.
  void ClaimScenarioGrids() const;
  void OpenStationInputs();
  void CompareStationHeaders();
  // Gives a record buffer (StationInput or RegressionInput) records
  // 1..capacity of width values each, none filled.
  template <class Input>
  static void AllocateBuffer(Input& input, int64_t capacity, int64_t width);
  void OpenGridList();
  // Claims every grid the list names from its start record to the end date:
  // they are read during the time loop, and an output of the run must not
  // replace one of them before its step. The first of them that cannot be
  // opened ends the set-up (21), rather than the run at its step.
  void ClaimListedGrids();
  void OpenRegressionFile();
  bool HasRegressionFile() const { return section_.method == 2 || section_.method == 3; }
  void TakeRegressionRecord(const DatedRecord& record);

  // set-up of the methods once the station headers are known
  void PrepareMethods();
  void ConfigureKernels();
  // the cell values of one step
  void ComputeStep(const StepDate& date);

  // --- the step
  // What every computed cell of a step gets.
  enum class StepMode {
    kMissing,              // no valid station at all
    kConstant,             // every valid station holds the same value
    kConstantWithinReach,  // the same, where the stations do not reach every cell
    kIdw,
    kThiessen,
    kBilinear,
    kBilinearCombined,     // method 6
    kConstantPlusBilinear, // method 6 with a uniform first file
    kGrid,                 // method 9
    // elevation regression and splines
    kNoRegression,         // methods 2 and 10 without a valid regression
    kRegression,           // methods 2 and 10
    kRegressionIdw,        // methods 3 and 11
    kConstantRegression,   // methods 3 and 11 with a uniform station file
    kSpline,               // method 7
    kSplineCombined,       // method 8
    kConstantPlusSpline,   // method 8 with a uniform first file
    kGradient,             // method 12
  };

 public:
  static constexpr int32_t kMeshColumns = 70;
  static constexpr int32_t kSplineNodes = 82;
  // Sorts the stations of a file into the mesh of the splines (methods 7 and 8).
  virtual void BuildStationMesh(int32_t file);
  // Method 12 at a point: the nearest valid station of the first file moved
  // to elevation z; inversion height and upper lapse rate -9999 for one rate.
  virtual double GradientStationValue(double x, double y, double z, double lapseRate, double inversionHeight,
                                      double upperLapseRate) const;
  // The regression of region 1 at a point, -N - 1 when it is invalid.
  virtual double RegressionValue(int32_t row, int32_t col, double x, double y, double z) const;
  virtual double Determinant3(const double* p, const double* q, const double* r) const;
  const SplineMesh& SplineNodes() const { return splineMesh_; }
  const TSplines* Splines() const { return splines_.get(); }
  const NearestStationLapse& Lapse() const { return lapse_; }

 protected:
  ElevationRegression::Parameters RegressionOf(int32_t region) const;
  void SetRegression(int32_t region, const ElevationRegression::Parameters& p);
  ElevationRegression::Settings RegressionSettings() const;
  NearestStationLapse::Settings LapseSettings() const;
  // Both spline passes over the values of a station file into its window.
  void InterpolateSplines(int32_t file);
  // The spline value of a computed cell, or the inverse-distance value where the mesh gives none.
  double SplineCell(int32_t file, int64_t slot, int32_t row, int32_t col) const;
  SplineMesh splineMesh_;
  std::unique_ptr<TSplines> splines_;
  std::vector<double> meshValues_, meshSecond_;
  std::array<std::vector<double>, kMaxStationFiles> splineWindow_;
  std::vector<int32_t> splineCell_;  // per computed cell: its internal spline cell, -1 none
  NearestStationLapse lapse_;
  ElevationRegression::Parameters stepRegression_;  // region 1 as the step found it
  int64_t unreached_ = 0;  // cells of the step whose blend had no station within reach
  // end of elevation regression and splines
  void EnsureCells();
  void AttachKernels();
  void WriteProgressLine(const StepDate& date);
  void UpdateScenarios(int64_t day, int64_t month);
  void ReadStepGrid();
  // Updates the kernels for the record; constant: the value of every cell where the mode says so.
  StepMode ChooseStepMode(double& constant);
  // Where the valid stations of a uniform first file give a value, for a
  // method that weighs by distance: per computed cell 1 or 0, or null where
  // they reach every cell. Built again when its valid stations change.
  const uint8_t* UniformReach();
  void BuildUniformReach();
  template <StepMode Mode>
  int64_t ComputeCells(double constant);
  double BilinearCell(int32_t file, int64_t slot, int32_t row, int32_t col) const {
    double value;
    if (mesh_.CellValue(slot, stations_[static_cast<size_t>(file)].values.data(), -section_.nodata, value))
      return value;
    return idw_[static_cast<size_t>(file)].CellValue(slot, row, col, xGrid_[row][col], yGrid_[row][col]);
  }
  // Scaling, limits, scenario and scaling grid of a cell value.
  double PostProcess(double value, int32_t row, int32_t col, int64_t slot) const;
  // Counts the cells of the step without a station within reach.
  void NoteMissingCells(StepMode mode, int64_t missing, const StepDate& date);
  // The first computed cell of the step holding `kind` (1: no value, 2: the regression alone).
  StationReachTally::Cell FirstMissingCell(bool noValue) const;
  // Where the step's cells without a value came from: the maximum distance and its line, or the grid read.
  std::string WithinReach() const;
  // Ends the run (199) when the step left `missing` cells of the catchment without a value and they are refused.
  void RefuseCellsWithoutValue(int64_t missing, const StepDate& date);
  // The cell values of a mode; the number of cells without a value.
  int64_t ComputeMode(StepMode mode, double constant);
  // The station values and regression of a step with valid input, kept for
  // steps without any; swapped with the current ones to compute such a step.
  void KeepInput(const StepDate& date);
  void SwapHeldInput();
  void AddStatistics();
  // Whether the zone sums are formed at all, and whether they can be formed
  // block by block right after the block's cells are computed (no member of
  // a response unit shows a cell of another block).
  bool StatisticsWanted() const;
  bool StatisticsWithCells() const { return StatisticsWanted() && !(cells_ && cells_->HasMembers()); }
  // The zone sums of one block of rows (zoneSums_ sized for every block).
  void SumStatisticsOfBlock(int32_t block);

  // input helpers
  StdioFile OpenInput(const std::string& fileName, const char* failureText);
  void CloseInput(StdioFile& file, const std::string& fileName);
  // Opens the file for reading at offset, quietly: false where that fails.
  static bool OpenAt(StdioFile& file, const std::string& fileName, int64_t offset);
  // Ends the refill of a record buffer (StationInput or RegressionInput)
  // after count records: none ends the data; when the file ended before the
  // buffer was full, an undated record marks its end. The file is closed.
  // offset and nextLine: where the next refill begins.
  template <class Input>
  void EndRefill(Input& input, int64_t count, bool fileEnded, int64_t offset, int64_t nextLine, StdioFile& file);
  [[noreturn]] void ThrowUnreadable(const std::string& fileName, const std::string& what, std::string_view line);
  [[noreturn]] void RefuseNonFinite(const std::string& fileName, const std::string& what, size_t station,
                                    std::string_view token, std::string_view line);
  // The records a file holds before its data end, for the entry of a start
  // date it does not hold: the first and the last with their lines.
  struct RecordSpan {
    int64_t count = 0;
    StepDate first, last;
    int64_t firstLine = 0, lastLine = 0;
    void Note(const StepDate& date, int64_t line) {
      if (count++ == 0) first = date, firstLine = line;
      last = date, lastLine = line;
    }
  };
  // Where the records run and where the start date stands in the control
  // file: what the entry of a start date not found adds to its text.
  std::string StartDateContext(const std::string& fileName, const RecordSpan& records, const char* lineWord) const;
  [[noreturn]] void ThrowStartDateMissing(const std::string& fileName, const RecordSpan& records);
  // The grid file name of a grid-list record, rest after its date; a record
  // without one, or with words after it, ends the run naming the line.
  std::string_view GridNameOf(std::string_view rest, std::string_view line, int64_t lineNumber);
  // A station file or grid list shorter than its header (lines read so far).
  [[noreturn]] void ThrowHeaderEnds(const std::string& fileName, int64_t lines);
  // The date columns at the start of rest (rest moves past them); none when unreadable.
  std::optional<StepDate> ParseRecordDate(std::string_view& rest) const;
  // The values of a record after its date; lineNumber: where it stands in the file. A record with fewer or
  // more values than the header has stations (after the additional columns) ends the run with code 19.
  void ParseRecordValues(std::string_view rest, double* values, const StationInput& input, std::string_view line,
                         int64_t lineNumber);
  // Takes the date of a record before the start date after checking that it
  // follows the last one in time.
  void CheckRecordOrder(StationInput& input, const StepDate& date, int64_t line);
  // Takes the date of a delivered record after checking that it is the step
  // after the record delivered before (code 73).
  void TakeRecordDate(StationInput& input, const StepDate& date, int64_t line);
  // The FATAL entry of a record that is not the step after the one before:
  // intro, the file and its line (or binary record), the found and the
  // expected date.
  [[noreturn]] void ThrowNotNextStep(int32_t code, const std::string& intro, const std::string& fileName,
                                     const char* lineWord, int64_t line, int64_t previousLine, const StepDate& found,
                                     const StepSequence& steps);
  void UpdateUniformFlag(StationInput& input);
  // The records of a refill that belong to the run, for the -9999 watch; once
  // the last of them is known, its WARNING.
  void WatchBufferedRecords(StationInput& input, int64_t count, bool dataEnd);
  void ReportNodataStations(StationInput& input);
  // A record's date as delivered: two-digit years and year 0 in the 1900s.
  static StepDate DeliveredDate(StepDate date);
  // The input ran out of records (file end or end marker): the data end.
  void EndOfData() {
    endFlag_ = 1;
    dataEnded_ = true;
  }
  static bool IsEndMarker(const StepDate& date) { return date.year == 0 && date.month == 0 && date.day == 0; }
  bool StationHasNextRecord(const StationInput& input);
  bool GridListHasNextRecord();
  bool RegressionHasNextRecord();
  void CloseGridList();
  void CloseGridListQuietly();
  void FreeGrid(Matrix& grid);
  // Frees every matrix and grid-store entry of the object, without messages.
  void FreeAll();

  InterpolationSection section_;
  sectionlines::Place methodPlace_;  // the method is held to its range once the result grid is registered
  sectionlines::Place distancePlace_;  // the maximum distance as written and its line
  StationReachTally reach_;
  StatisticsTable* statisticsTable_ = nullptr;
  int32_t statisticsSize_ = 0;
  int32_t resultPosition_ = 0;
  int32_t stationFileCount_ = 1;
  std::array<StationInput, kMaxStationFiles> stations_;
  RegressionInput regression_;
  std::string description_;
  std::vector<ZoneRecord> statisticRecords_;  // the statistic's own copy
  std::unique_ptr<zonalstatistic> statistic_;
  const RegionTable* regions_ = nullptr;
  StepDate startDate_;
  int32_t noStationWarning_ = 0;
  bool refuseCellsWithoutValue_ = false;
  double timeStepHours_ = 0.0;
  int16_t endFlag_ = 0;
  // the end came from the data, not from the end date; which station file ended them
  bool dataEnded_ = false;
  int32_t endedFile_ = 0;
  StepDate askedEnd_;  // the end date of the run as set up
  bool released_ = false;

  // grids
  Matrix result_ = nullptr;
  int32_t resultFirstRow_ = 0, resultLastRow_ = 0;
  Matrix elevation_ = nullptr;
  Matrix zoneGrid_ = nullptr;
  Matrix coordX_ = nullptr, coordY_ = nullptr;
  Matrix xGrid_ = nullptr, yGrid_ = nullptr;  // coordX_/coordY_, or the rotated grids of anisotropy
  int32_t rotatedXPosition_ = -1, rotatedYPosition_ = -1;
  Matrix hruGrid_ = nullptr, masterHruGrid_ = nullptr;
  Matrix scalingGrid_ = nullptr;

  // scenarios
  std::vector<std::array<double, 16>> scenarioTable_;  // rows 1..SzenNum, columns 0..15
  Matrix scenarioGrid_ = nullptr;
  std::string scenarioGridName_;
  int32_t scenarioMonth_ = 0;
  int32_t scenarioPosition_ = 0;

  // regression parameters of regions 0 and 1
  std::array<double, 2> trendBase_{}, trendX_{}, trendY_{}, lowerBandLimit_{}, upperBandLimit_{};
  std::array<std::array<double, 5>, 2> bandIntercepts_{}, bandGradients_{};

  // methods
  int32_t exponentCode_ = 0;
  double horizontalSpacing_ = StationMesh::kNoSpacing, verticalSpacing_ = StationMesh::kNoSpacing;
  // built on the first step, or taken from the pool when another variable built it
  std::shared_ptr<const InterpolationCells> cells_;
  InterpolationCellsPool* cellsPool_ = nullptr;
  std::array<InverseDistanceWeighting, kMaxStationFiles> idw_;
  ThiessenPolygons thiessen_;
  StationMesh mesh_;
  bool kernelsAttached_ = false;
  std::vector<uint8_t> missing_;       // per computed cell: no value in this step
  // the cells a uniform first file reaches (UniformReach), for the valid stations (1-based) of uniformReachFor_
  std::vector<uint8_t> uniformReach_, uniformReachFor_;
  int64_t uniformUnreached_ = 0;
  const uint8_t* stepReach_ = nullptr;  // the step's constant reaches only these cells; null: every cell
  // the input of the last step with valid input
  std::array<std::vector<double>, kMaxStationFiles> heldValues_;
  std::array<int16_t, kMaxStationFiles> heldUniform_{};
  ElevationRegression::Parameters heldRegression_;
  bool holding_ = false;  // there was such a step
  StepDate heldDate_;
  std::vector<int32_t> scenarioRow_;   // per computed cell: the nearest scenario row, 0 none
  std::vector<double> zoneSums_;       // per zone entry of a block of rows: weight, value and area sums
  bool sumsOfStep_ = false;            // zoneSums_ already hold the sums of this step's cells

  // method 9
  std::string currentGridFile_, previousGridFile_;
  StdioFile gridListFile_;
  std::unique_ptr<StationLineReader> gridListReader_;
};
