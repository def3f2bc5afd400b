#pragma once
// Base of every physical sub-model: its section with flow control and time
// interval, the per-step entry with its progress line, sub-steps, the
// floating-point-error report, the zone table of its own zone grid and the
// per-tracer records.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "core/FiniteWatch.h"
#include "core/FlowTimeQueues.h"
#include "core/ModelDomain.h"
#include "core/SectionLines.h"
#include "core/SolarGeometry.h"
#include "core/SubmodelLinks.h"
#include "core/SubmodelSettings.h"
#include "core/TracerDefinition.h"
#include "core/TracerRecord.h"
#include "core/WaterAccount.h"
#include "core/ZoneStatisticFile.h"
#include "core/modelobject.h"

class teilmodellklasse : public modelobject {
 public:
  static constexpr int32_t kStepShiftTooLong = 63;

  // Reads "[section]" and its first two values; a missing section is fatal
  // (17) unless missingSectionFatal is false, which switches the module off.
  teilmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings,
                   int32_t substeps = 1, bool missingSectionFatal = true);

  virtual int32_t GetFlowControl() const { return flowControl_; }
  virtual int32_t GetTimeInterval() const { return static_cast<int32_t>(timeInterval_); }
  // Where the time interval stands: "valley.ini, line 312".
  const std::string& IntervalLine() const { return intervalPlace_.where; }
  virtual int32_t GetSubsteps() const { return substeps_; }
  virtual void SetSubsteps(int32_t n) { substeps_ = n; }
  virtual void ReportFloatingPointError(int32_t i1, int32_t i2, int32_t i3, int32_t i4, double a1, double a2,
                                        double a3, double a4, double a5);
  virtual double Multiply(double a, double b) const { return a * b; }
  // The sub-models' weighted mean (WeightedMean): (a·c + b·d)/(c + d), the
  // weights taken with their signs, 0 when they add up to 0. The routing
  // mixes by the weights' sizes instead (WeightedMeanByAbsoluteWeights).
  virtual double WeightedMeanBySignedWeights(double a, double b, double c, double d) const;
  virtual double ScaledRatio(double a, double b, double c) const;
  virtual void RunStep(const StepDate& date);

  // What the sub-model takes from the others, as its header declares it.
  virtual std::span<const HandOff> DeclaredInputs() const { return {}; }
  // The water of the sub-model (core/WaterBalance.h): with start, what it
  // holds before the first step; else its account of the step just made.
  // False when it keeps no water of its own (switched off, or a sub-model
  // that only computes rates).
  virtual bool AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
    (void)scale, (void)start, (void)account;
    return false;
  }
  enum class Need : uint8_t { kOptional, kRequired };
  enum class Access : uint8_t { kRead, kReadWrite };
  // The one way a sub-model reaches a grid another sub-model registered, or
  // changes a shared one: by its name, which DeclaredInputs() must list (as
  // written, for kReadWrite). A name they do not list is a programming error:
  // FATAL 67 naming the sub-model and the grid. The store position; 0 when an
  // optional grid is absent, FATAL 33 when a required one is.
  int32_t FindInput(const std::string& name, Need need = Need::kRequired, Access access = Access::kRead) const;
  // The first present of grids of other sub-models (a preference), each
  // looked up as an optional FindInput; 0 when none is.
  int32_t FindFirstInput(const std::vector<std::string>& names) const;
  // Its data matrix (null when an optional grid is absent).
  Matrix InputGrid(const std::string& name, Need need = Need::kRequired, Access access = Access::kRead) const;
  // A grid of another sub-model that this one needs for its time interval
  // (why: what a step of that length takes it for); the FATAL 33 of one
  // not found names the interval's line and value.
  int32_t FindIntervalInput(const std::string& name, std::string_view why) const;

  // Async-signal-safe: marks a floating-point error for the next report.
  void FlagFloatingPointError() noexcept { fpeFlag_.store(1); }
  int32_t FloatingPointErrorFlag() const noexcept { return fpeFlag_.load(); }

  // Ranks "zonegrid_soilmodel" into zone records weighted by RelCellArea.
  void BuildZoneTable(Matrix& zoneGrid, ZoneTable& table);

  // Solar geometry at the module's location and step.
  const SolarGeometry& Solar() const { return solar_; }
  virtual double Declination(int64_t day, int32_t month) const { return solar_.Declination(day, month); }
  virtual double EquationOfTime(int64_t day, int32_t month) const { return solar_.EquationOfTime(day, month); }
  virtual double SunElevation(int64_t day, int32_t month, double latitude, double longitude, double hour) const {
    return solar_.SunElevation(day, month, latitude, longitude, hour);
  }
  virtual double SunZenithAzimuth(int64_t day, int32_t month, double& azimuth, double& elevation, double latitude,
                                  double longitude, double hour) const {
    return solar_.SunZenithAzimuth(day, month, azimuth, elevation, latitude, longitude, hour);
  }
  virtual double IncidenceOnSlope(double a, double b, double c, double d) const {
    return SolarGeometry::IncidenceOnSlope(a, b, c, d);
  }
  virtual void SunriseSunset(int64_t day, int32_t month, double& sunrise, double& sunset, double latitude,
                             double longitude) const {
    solar_.SunriseSunset(day, month, sunrise, sunset, latitude, longitude);
  }
  // Daylight of the step at that date (the evapotranspiration's is shifted to
  // local time); the sub-models read the result from DaylightFields(). A date
  // without a month leaves the fields as they were.
  virtual void DaylightFraction(const StepDate& date);
  const SolarGeometry::Daylight& DaylightFields() const { return daylight_; }

  // Builds one record per tracer: statistics file, storage and flux grids.
  // A failure throws its code (103 for one that has none); records made
  // before it stay.
  virtual void InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                           int32_t statisticsSize);
  // Writes the remaining statistics rows and frees the records' grids.
  virtual void FinishTracers();
  // Zone rows (codes and shares of zones[0..zoneCount]) and the statistics
  // file of tracer k, weighted by weights when given.
  void MakeTracerStatistic(TracerRecord& record, int32_t k, const TracerDefinition& definition,
                           const ZoneRecord* zones, int32_t zoneCount, Matrix weights, StatisticsTable& statistics,
                           int32_t statisticsSize);
  int32_t TracerCount() const { return tracerCount_; }
  // Records 1..count; element 0 is not used.
  const std::vector<TracerRecord>& TracerRecords() const { return tracerRecords_; }

  double StepsPerDay() const { return stepsPerDay_; }
  double TimeIntervalMinutes() const { return timeInterval_; }
  double Latitude() const { return latitude_; }
  double Longitude() const { return longitude_; }

  // Exit code of a run ended by a value no catchment can have.
  static constexpr int32_t kImpossibleValue = errc::kImpossibleValue;
  // A grid whose cells a sub-model's FiniteWatch covers: a grid, or a stack
  // with its levels firstLevel..lastLevel; without a name, that of its entry
  // in the grid store.
  struct WatchedGrid {
    const char* name = "";
    Matrix grid = nullptr;
    Matrix3D stack = nullptr;
    int32_t firstLevel = 0, lastLevel = 0;
  };

 protected:
  // At the end of the step, before its outputs are written: when the watch
  // is marked, the first of the grids (in the order given) that holds a value
  // that is not finite on a valid cell of the domain ends the run (code 199),
  // naming this sub-model, the grid, its first such cell and the step. A mark
  // without such a cell (finite values whose sum passed the largest number)
  // is let go. The watch is cleared either way.
  void CheckWatchedGrids(const ModelDomain& domain, std::span<const WatchedGrid> grids);
  void CheckWatchedGrids(const ModelDomain& domain, std::initializer_list<WatchedGrid> grids) {
    CheckWatchedGrids(domain, std::span<const WatchedGrid>(grids.begin(), grids.size()));
  }
  // The same for a table of values per sub-basin or reach, first..last;
  // label(i) names entry i in the FATAL entry.
  template <class Label>
  void CheckWatchedValues(const char* table, const double* values, int32_t first, int32_t last,
                          Label&& label) const {
    double sum = 0.0;
    for (int32_t i = first; i <= last; ++i) sum += values[i];
    if (std::isfinite(sum)) return;
    for (int32_t i = first; i <= last; ++i)
      if (!std::isfinite(values[i])) ThrowImpossibleValue(std::string(table) + " of " + label(i), values[i], "");
  }
  // The same for values 1..zoneCount per sub-basin of a zone table.
  // (table: a text, so that the check allocates nothing)
  void CheckSubbasinValues(const char* table, const double* values, const ZoneTable& subbasins) const;
  // The flow-time zones of every sub-basin and the outflows of their linear
  // storages (direct flow, interflow; every tracer): what the storage file
  // keeps of them.
  void CheckFlowTimeQueues(const FlowTimeQueues& queues, const TracerSubbasinTable& directStorage,
                           const TracerSubbasinTable& interflowStorage, const ZoneTable& subbasins) const;
  // Ends the run (code 199): "<where>" holds value at the end of the step.
  [[noreturn]] void ThrowImpossibleValue(const std::string& where, double value, const std::string& why) const;
  std::string NameOf(const WatchedGrid& g) const;
  // The place of a cell in such an entry: the grid, its row and column (and level).
  static std::string CellPlace(const std::string& grid, int32_t row, int32_t column, int32_t level = -1);

  FiniteWatch finiteWatch_;

  // A sub-model without meaning on hydrologic response units switches off in
  // spin-up mode; true when it did.
  bool SwitchOffOnResponseUnits();
  // The switch or the time interval just read, held to its section's description.
  void CheckHeadLine(std::string_view field, double value) const;
  // What the object's statistics files share: its weights, zones, output
  // folder, listed zones and statistics table.
  StatisticContext StatisticsContext() const {
    return {log_, relCellArea_, geometry_.nrows, geometry_.ncols, zones_, &outputDir_, outputListCount_, outputList_,
            statisticsTable_};
  }
  // A control point given (on line `line` of the preprocessed control file)
  // at a cell outside the catchment writes nothing: a WARNING naming the
  // line of the user's file, the cell and what goes unwritten (`unwritten`).
  void WarnControlPointOutside(int64_t line, int32_t row, int32_t column, const std::string& unwritten) const;

  int32_t flowControl_ = 0;
  std::atomic<int32_t> fpeFlag_{0};
  double timeInterval_ = 0.0;  // minutes
  sectionlines::Place intervalPlace_;  // where the time interval stands
  std::string stepEndShiftPlace_;      // where min_to_int_end stands: "valley.ini, line 9"
  double stepsPerDay_ = 0.0;
  int32_t substeps_ = 1;
  double latitude_ = 0.0;
  double longitude_ = 0.0;
  double referenceMeridian_ = 0.0;
  double timeShift_ = 0.0;
  Matrix zoneGrid_ = nullptr;
  StatisticsTable* statisticsTable_ = nullptr;
  SolarGeometry solar_;
  SolarGeometry::Daylight daylight_;
  // tracers
  int32_t tracerCount_ = 0;
  const tracer_info_table* tracerTable_ = nullptr;
  std::vector<TracerRecord> tracerRecords_;
  int32_t readStartState_ = 0;  // 1: tracer storage grids are read from their files
};
