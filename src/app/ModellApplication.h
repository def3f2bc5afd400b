#pragma once
// One model run: one control file, one time range, one set of model objects.
#include <array>
#include <atomic>
#include <iosfwd>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CouplingSemaphores.h"
#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/HydrologicResponseUnit.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/SignalHandling.h"
#include "core/TracerDefinition.h"
#include "core/WaterBalance.h"
#include "core/WaterPath.h"
#include "core/DumpOptions.h"
#include "core/SubmodelLinks.h"
#include "core/memory_handling.h"
#include "io/StatisticsTable.h"
#include "setup/ModelSettings.h"

class defaultini;
class tracer_ini_class;
class meteointerpol;
class InterpolationCellsPool;
class RegionalSuperposition;
class precicorrclass;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;
class teilmodellklasse;

class ModellApplication : public memory_handling, public SignalTarget {
 public:
  // Cancel request values.
  static constexpr int32_t kContinue = 0;
  static constexpr int32_t kInterruptPending = 1;
  static constexpr int32_t kStopNow = 2;
  static constexpr int32_t kFlushAndContinue = 3;
  static constexpr int32_t kFinishing = 99;

  ModellApplication();
  ~ModellApplication() override;
  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  void init(DiagnosticsLog* log, int argc, char** argv, int index);
  virtual int32_t run();
  virtual void ClearMemory();
  void RunTemperaturePreSpinUp();

  // Async-signal-safe: sets the request to "interrupt pending" when none is;
  // true when it did.
  bool RequestCancel() noexcept override;
  // Async-signal-safe: marks the floating-point error in every sub-model;
  // true when it was not marked yet.
  bool FlagFloatingPointError() noexcept override;

  int32_t CancelRequest() const noexcept { return cancelRequest_.load(); }
  void SetCancelRequest(int32_t value) noexcept { cancelRequest_.store(value); }
  int32_t FloatingPointError() const noexcept { return floatingPointError_.load(); }
  const DumpOptions& Dump() const { return dump_; }
  const std::string& ControlFileName() const { return controlFileName_; }
  const ModelSettings& Settings() const { return settings_; }
  GridStore* Store() const { return store_.get(); }
  defaultini* Setup() const { return setup_.get(); }
  int32_t InterpolationCount() const { return static_cast<int32_t>(meteo_.size()); }
  bool InterceptionFirst() const { return interceptionFirst_; }
  // The dates of the steps run so far.
  const std::vector<StepDate>& StepDates() const { return stepDates_; }
  // Why the run ended before the end date of [model_time] (its station data
  // ended there); empty when it did not.
  const std::string& EndNote() const { return endNote_; }
  // A run whose water balance went beyond its bound is no success, though it
  // wrote every output and state: the balance's failure, its error and its
  // cause (WaterBalance::Failure); empty when it closed.
  const std::string& BalanceFailure() const { return balanceFailure_; }

  // The hand-offs of the wiring table, made or not, named as the diagnostics
  // file names them (the water path's rows with the producer "").
  struct WiringLink {
    std::string producer, output, consumer;
    std::string stage;         // when in the set-up the row is made
    int32_t requiredCode = 0;  // of the FATAL when an active consumer goes without; 0: optional
    bool check = false;        // the row checks a condition of the consumer and hands nothing
  };
  std::vector<WiringLink> WiringLinks();

  // Scans every argument for the dump options; fails with 1061.
  static DumpOptions ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv);

  // Where the cancel menu reads its choice (standard input by default).
  void SetMenuInput(std::istream* input) { menuInput_ = input; }

  // --- coupling with an external model
  virtual int32_t WaitForFile(const std::string& fileName, int64_t waitMilliseconds);
  void WriteSemaphore(const std::string& fileName, std::string_view text);
  void WriteFinishSemaphore(const std::string& fileName);
  static std::clock_t BusyWait(std::clock_t ticks) { return CouplingSemaphores::BusyWait(ticks); }

 private:
  // --- the wiring (ModellApplication_wiring.cpp)
  // The points of the set-up at which hand-offs can be made: a setter only
  // once both sides exist, in the order the later set-up relies on.
  enum class WiringStage {
    kEvapotranspiration, kSnow, kInterception, kSiltingUp, kSoil, kLayeredSnow, kGroundwater, kRunoffToSurface,
    kRunoffToRouting, kLakes, kRiver, kIrrigationFromSoil, kIrrigationFromRouting, kGroundwaterRunoff, kSnowRunoff
  };
  // The grid one part of the water path takes: the first present candidate.
  struct WaterChoice {
    int32_t position = 0;  // in the grid store; 0: none present
    waterpath::Candidates candidates;
  };
  // One hand-off from a producer's output to a consumer's input.
  struct WiringRow {
    WiringStage stage;
    const char* producer;                   // its section ("" for the water path: the grid chosen)
    const char* output;                     // what it hands: grid, record, flag or value, and the unit
    const char* consumer;                   // its section
    std::function<bool()> applies;          // the row's condition
    std::function<bool()> consumerActive;
    int32_t requiredCode;                   // of the FATAL when an active consumer goes without; 0: optional
    std::function<const void*()> hand;      // makes the hand-off; what it handed (null: nothing)
    const WaterChoice* water = nullptr;     // for the water path's rows
    bool check = false;                     // hands nothing: checks the consumer's condition
    bool made = false;
    bool handed = false;
    const void* handedGrid = nullptr;  // what the row handed, when a grid of the store
  };
  // One sub-model; the list is in the order of set-up.
  struct SubmodelEntry {
    teilmodellklasse* model = nullptr;
    const char* section = "";
    void (*flush)(teilmodellklasse&) = nullptr;  // writes the statistics rows kept so far
    bool tracers = false;                        // keeps records per tracer
    bool floatingPointFlag = false;              // marked by the floating-point signal
    bool keepsWater = false;                     // has its place in the water balance (its class's kWater)
  };
  static constexpr size_t kSubmodelCount = 11;
  // init without its last line; exhausted memory ends with code 81 naming
  // what was being set up.
  void SetUp(int argc, char** argv);
  void BuildModelObjects(int argc, char** argv);
  void ListSubmodels();
  void MakeWiringTable();
  void Wire(WiringStage stage);
  static const char* StageName(WiringStage stage);
  void ChooseWaterPath();
  std::string WaterName(const WaterChoice& choice) const;
  std::string ProducerName(const WiringRow& row) const;
  void WriteWiringTable();
  // One FATAL, naming consumer and input, for an active consumer without a required input.
  void CheckRequiredInputs();
  // When the store keeps the uses: the grids the rows handed, noted for their
  // consumers, and from now on watched for changes.
  void NoteHandedGrids();
  // 1 when the model objects compute only the master cells of response units:
  // a spin-up that built some.
  int32_t ResponseUnitMode() const;
  void BuildInterpolations();
  StatisticsClock MakeStatisticsClock() const;
  int64_t RecordStepMinutes(const StatisticsClock& clock) const;
  void WarnIntervalsOffTheRecords() const;
  double SharedInterval(bool on, const char* consequence) const;
  // After the records of a step are read: one WARNING when the station data
  // ended before the end date, FATAL 52 when one variable's ended before another's.
  void CheckEndOfData();
  int32_t ShowCancelMenu();
  // Top of a pass: a pending interrupt becomes the menu's answer.
  void TakeCancelRequest();
  void ServeCancelRequest();
  // One WARNING naming the signal and the step, and the end note the console ends with.
  void SayStopOnRequest(int signal);
  // The external model's "Command=Finish" that ends the run before its end date.
  void SayFinishedByPartner();
  void FinishWithOutputs();
  // Every model object's end date becomes the step's date: the step writes
  // the end-of-run outputs.
  void EndRunWithThisStep();
  // Top of a step: where the records of this step are the last of every
  // input, the run ends with this step.
  void EndWhereTheDataEnd();
  void FlushAll();
  // Writes the buffered rows when the next record begins another day, so
  // that a killed run loses at most the day it was in.
  void FlushAtDayEnd();
  // The files of the run itself: the control file it reads (and those of
  // the other runs of the command line, which a later run reads or an
  // earlier one read), and its diagnostics file, log and preprocessed
  // control file, which no output may replace.
  void ClaimRunFiles(int argc, char** argv);
  // Starts the parallel runtime's threads: code 81 naming them when they cannot be made.
  void StartThreads();
  // The grids the write codes will write and the storage file, for the
  // check that no two outputs share a file and none replaces an input.
  void ClaimGridAndStateFiles();
  // The dump files the sub-models may write in dump mode.
  void ClaimDumpFiles();
  // The date of the step about to run: that of the first meteorological input.
  void TakeStepDate();
  // The WARNING of each iterative solver that stopped unconverged in some
  // steps, once, whichever way the run ends.
  // The WARNINGs counted over the run (solvers at their most iterations,
  // cells without a station within reach), told however it ends.
  void ReportRunTallies();
  void ReportUnconvergedSolvers();
  // Tests only: the value that KAVRO_TEST_VALUE_AT puts into a grid at the
  // start of a step; a grid or cell the run does not hold is ignored with a
  // line on the console.
  void PlaceTestValue();
  // What ties the run's states to it: the date of a step, the grid and zones.
  StateSetHead StateHead(const StepDate& date) const;
  CouplingSemaphores Semaphores();
  void InboundExchange();
  // repetitionFollows: the time range runs again, so the run has not finished.
  void OutboundExchange(bool repetitionFollows);
  StepDate lastExchange_{-1, -1, -1, -1};

  // A set-up that failed after its commit had begun: a signal that waited
  // for the time loop ends the process once the run's files are gone.
  struct HandOverEnd {
    bool begun = false;
    ~HandOverEnd() {
      if (begun) EndSetUpHandOver(false);
    }
  };
  HandOverEnd handOver_;
  // first after it, so that it is the last to go but that: the files of a failed set-up are
  // removed and the folders unlocked only after every object is gone
  std::unique_ptr<RunFiles> outputs_;
  int32_t initialised_ = 0;
  std::atomic<int32_t> cancelRequest_{0};
  std::atomic<int32_t> floatingPointError_{0};
  static_assert(std::atomic<int32_t>::is_always_lock_free);
  std::string controlFileName_;
  DumpOptions dump_;
  std::unique_ptr<GridStore> store_;
  std::unique_ptr<StatisticsTable> statistics_;
  std::unique_ptr<defaultini> setup_;
  std::unique_ptr<tracer_ini_class> tracers_;
  int32_t tracerCount_ = 0;
  const tracer_info_table* tracerTable_ = nullptr;
  std::shared_ptr<HydrologicResponseUnitList> hruList_;
  ModelSettings settings_;
  int32_t spinUp_ = 0;
  int32_t temperaturePreSpinUp_ = 0;
  int32_t repeatCount_ = 0;
  bool endOfData_ = false;
  bool interceptionFirst_ = false;
  StepDate date_;  // of the current step, handed to every model object
  std::istream* menuInput_ = nullptr;
  std::vector<StepDate> stepDates_;
  // --- the water of the run (ModellApplication_balance.cpp)
  WaterBalance balance_;
  WaterScale waterScale_;
  std::vector<double> waterBlocks_;
  double precipitation_ = 0.0;  // of the step, before irrigation adds to it [mm over the catchment]
  // The sub-models of the list that keep water (their classes declare it), in its order.
  std::vector<teilmodellklasse*> WaterKeepers() const;
  // without the soil model or the channel routing, what reaches the ground or the rivers leaves the model
  bool ChainEndsEarly() const;
  // The catchment's weights and the storages of every sub-model before the first step.
  void StartWaterBalance();
  // The precipitation of the step, once it is interpolated and corrected;
  // a part below 0 is an impossible inflow, named with where it came from.
  void TakePrecipitation();
  std::string PrecipitationSource(Matrix grid) const;
  // Every sub-model's account of the step; water given out beyond everything
  // that came in or was held ends the run (code 199).
  void AccountWaterOfStep();
  // The balance's INFO entry and, beyond its bound, its WARNING.
  void ReportWaterBalance();
  std::string endNote_;
  std::string balanceFailure_;
  // SIGINT when the cancel menu (at the step or in a coupling wait) chose to finish
  int interruptStop_ = 0;
  bool partnerFinish_ = false;  // the external model's "Command=Finish" ends the run
  std::vector<WiringRow> wiring_;
  std::array<SubmodelEntry, kSubmodelCount> submodels_{};
  struct {
    WaterChoice ground, snow, canopy;
  } water_;

  // the cell lists the interpolations share
  std::unique_ptr<InterpolationCellsPool> interpolationCells_;
  std::vector<std::unique_ptr<meteointerpol>> meteo_;
  std::unique_ptr<RegionalSuperposition> superposition_;
  std::unique_ptr<precicorrclass> precipitationCorrection_;
  std::unique_ptr<expokorrklasse> radiation_;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration_;
  std::unique_ptr<schneemodellklasse> snow_;
  std::unique_ptr<interzeptionsmodellklasse> interception_;
  std::unique_ptr<siltingupclass> siltingUp_;
  std::unique_ptr<unsatzonmodellklasse> unsatzone_;
  std::unique_ptr<surfaceroutingclass> surfaceRouting_;
  std::unique_ptr<irrigationclass> irrigation_;
  std::unique_ptr<gwflowclass> groundwater_;
  std::unique_ptr<abflussmodellklasse> routing_;
  std::unique_ptr<SpecialOutputClass> specialOutput_;
};
