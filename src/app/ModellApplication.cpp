#include "app/ModellApplication.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <optional>

#include "app/CommandLine.h"
#include "base/MemoryExhaustion.h"
#include "base/TestHooks.h"
#include "core/ControlFileReader.h"
#include "core/ModelError.h"
#include "core/Parallel.h"
#include "core/SignalHandling.h"
#include "core/StateSet.h"
#include "core/StorageFileName.h"
#include "core/StoredSpans.h"
#include "core/SubmodelSections.h"
#include "core/TextUtilities.h"
#include "evapotranspiration/expokorrklasse.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/irrigationclass.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "groundwater/gwflowclass.h"
#include "io/GridFileFormat.h"
#include "io/NetcdfGridWriter.h"
#include "io/SpecialOutputClass.h"
#include "meteo/InterpolationCellsPool.h"
#include "meteo/MeteoGridNames.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "routing/abflussmodellklasse.h"
#include "setup/ControlFilePreprocessor.h"
#include "setup/ReadSections.h"
#include "setup/defaultini.h"
#include "setup/tracer_ini_class.h"
#include "snow/schneemodellklasse.h"
#include "surface/siltingupclass.h"
#include "surface/surfaceroutingclass.h"
#include "unsatzone/DumpFile.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr int kInvalidDumpCount = 1061;
constexpr int kNoTemperature = 1035;

}  // namespace

ModellApplication::ModellApplication() = default;

ModellApplication::~ModellApplication() {
  if (outputs_ && CurrentRunFiles() == outputs_.get()) SetCurrentRunFiles(nullptr);
  // the next run in this process lays out its grids anew
  StoredSpans::Remove();
}

// ------------------------------------------------------------------ init

void ModellApplication::init(DiagnosticsLog* log, int argc, char** argv, int index) {
  log_ = log;
  name_ = "ModellApplication";
  *log_ << "file " << "modapuzr" << ", compiled at " << __DATE__ << " " << __TIME__ << DiagnosticsLog::kEndMarker;
  controlFileName_ = argv[index];
  outputs_ = std::make_unique<RunFiles>(*log_);
  SetCurrentRunFiles(outputs_.get());
  InstallSetUpHandlers();
  // a test holds the user's guide to the lines the section readers take
  if (const char* file = testhook::RecordFile("KAVRO_CONTROL_LINES")) ControlFileReader::RecordLinesTo(file);
  // a pause point no pause has is told now, not waited for
  testhook::PausePoint();
  try {
    SetUp(argc, argv);
  } catch (const ModelError&) {
    *log_ << "FATAL: exceptions in ModellApplication::init() caught!" << DiagnosticsLog::kEndMarker;
    throw;
  }
  initialised_ = 1;
}

void ModellApplication::SetUp(int argc, char** argv) {
  // memory exhausted anywhere in the set-up: what it was for and how much
  try {
    ClaimRunFiles(argc, argv);
    StartThreads();
    try {
      const AllocationStage stage("the grid store");
      store_ = std::make_unique<GridStore>();
    } catch (const std::bad_alloc&) {
      ThrowFatal(*log_, errc::kMatrix, "no free memory for creating grids ",
                 AskedForText(TakeRefusedAllocation(), "(", ")"));
    }
    {
      const AllocationStage stage("the statistics table");
      statistics_ = std::make_unique<StatisticsTable>();
    }
    // a test holds the sub-models' declarations to what they reach of each other's grids
    if (const char* file = testhook::RecordFile("KAVRO_GRID_USES")) store_->Uses().Start(file);

    int32_t error = 0;
    {
      const AllocationStage stage("the set-up of " + controlFileName_);
      setup_ = std::make_unique<defaultini>(error, *log_, controlFileName_, statistics_.get(),
                                            StatisticsTable::kUsable, 2, store_.get());
      if (error != 0) throw ModelError(error);
      for (int32_t done = 0; !done;) setup_->RunInitStep(done);
    }
    PauseForTest("statistics");
    {
      const AllocationStage stage("the statistics of the stored grids");
      setup_->CreateGridStatistics();
    }
    setup_->HandOverSettings(settings_);
    store_->Uses().SetColumns(settings_.geometry.ncols);
    setup_->SetInitialised(1);
    hruList_ = setup_->ReadSpinUpSettings(spinUp_, temperaturePreSpinUp_, repeatCount_);

    BuildInterpolations();
    {
      const AllocationStage stage("the model objects");
      BuildModelObjects(argc, argv);
    }
    // every reader has taken its sections: a header none took is a slip or a section of no use
    readsections::Check(*log_, settings_.controlFileName, settings_.meteoNames);
    const StatisticsClock clock = MakeStatisticsClock();
    statistics_->SetClock(clock);
    const int64_t recordStep = RecordStepMinutes(clock);
    for (auto& object : meteo_) object->SetModelStep(recordStep);
    if (recordStep == 0) WarnIntervalsOffTheRecords();
    setup_->ResolveCouplingEntities(*statistics_, StatisticsTable::kUsable);
    ClaimGridAndStateFiles();
    // a hard link of the diagnostics file is no file of the run's either; a named file that held something else
    // takes the diagnostics once it is known to be none
    outputs_->CheckNoOtherName(log_->FileName(), "the diagnostics file");
    outputs_->RemoveLeftovers();
    PauseForTest("before-commit");
    // half of the files in place, half removed would mix two runs: a signal now waits for the time loop
    BeginSetUpHandOver();
    handOver_.begun = true;
    outputs_->Commit({[] { PauseForTest("commit"); }});
    // the states are read; the run's own files may replace them from now on
    store_->States().EndReading();
    StartWaterBalance();
    *log_ << "end of initialization reached..." << DiagnosticsLog::kEndMarker;
  } catch (const std::bad_alloc&) {
    ThrowMemoryExhausted(*log_, "the set-up of " + controlFileName_);
  }
}

// The runtime ends the process when it cannot create the threads of a loop:
// found out here, before anything is written, a failure ends the set-up with
// its entry, and the files of the run before stay as they were.
void ModellApplication::StartThreads() {
  int threads = 0;
  if (const int error = StartParallelThreads(threads); error != 0)
    ThrowFatal(*log_, errc::kMemory, "cannot start the ", threads, " threads of the parallel runtime (",
               std::string(std::strerror(error)), "): give the run more memory or fewer threads (OMP_NUM_THREADS)");
}

// Rows of a day, a month or a year end with the calendar; the step is the
// time interval of the sub-models that are on. Where they disagree no one
// of them is the step (which one came first would decide the rows): rows
// then count their steps from the start of the run.
StatisticsClock ModellApplication::MakeStatisticsClock() const {
  StatisticsClock clock;
  clock.stepEndShiftHours = static_cast<int64_t>(settings_.stepEndShiftMinutes / 60.0);
  clock.stepMinutes =
      SharedInterval(true, "the rows of the statistics files count their steps from the start of the run");
  return clock;
}

// The step the records of the meteorological inputs have to follow: the one
// the sub-models compute. With every sub-model off their sections still give
// it (the second line, read with the switch), so that the records of an
// interpolation-only run cannot set a step that leaves days out. Where no
// step is known, the first two records of each input set it.
int64_t ModellApplication::RecordStepMinutes(const StatisticsClock& clock) const {
  for (const SubmodelEntry& entry : submodels_)
    if (entry.model != nullptr && entry.model->GetFlowControl() != 0) return static_cast<int64_t>(clock.stepMinutes);
  return static_cast<int64_t>(SharedInterval(
      false, "every sub-model is off, and the first two records of each meteorological input set the time step"));
}

// The time interval of the sub-models that are on, or of those that are off
// and whose section gives one; 0 when there is none or they differ, which
// one WARNING reports with its consequence.
double ModellApplication::SharedInterval(bool on, const char* consequence) const {
  const SubmodelEntry* first = nullptr;
  for (const SubmodelEntry& entry : submodels_) {
    if (entry.model == nullptr || (entry.model->GetFlowControl() != 0) != on) continue;
    if (!on && entry.model->GetTimeInterval() <= 0) continue;
    if (first == nullptr) {
      first = &entry;
    } else if (entry.model->GetTimeInterval() != first->model->GetTimeInterval()) {
      *log_ << "WARNING: the time intervals of the sub-models differ (" << first->section << " "
            << first->model->GetTimeInterval() << ", " << entry.section << " " << entry.model->GetTimeInterval()
            << " minutes): " << consequence << DiagnosticsLog::kEndMarker;
      return 0.0;
    }
  }
  return first != nullptr ? first->model->GetTimeInterval() : 0.0;
}

// Sub-models of another interval than the records' step take each step as
// one of their own interval: their rates act over that length in every step.
void ModellApplication::WarnIntervalsOffTheRecords() const {
  std::optional<meteointerpol::RecordStep> records;
  for (const auto& object : meteo_)
    if (!records) records = object->StepOfRecords();
  if (!records) return;
  std::string named;
  for (const SubmodelEntry& entry : submodels_) {
    if (entry.model == nullptr || entry.model->GetFlowControl() == 0) continue;
    const int64_t own = entry.model->GetTimeInterval();
    if (own == records->minutes) continue;
    named += std::string(named.empty() ? "" : "; ") + "[" + entry.section + "] (" + entry.model->IntervalLine() + ") " +
             std::to_string(own) + " minutes";
  }
  if (named.empty()) return;
  *log_ << "WARNING: the step of the meteorological records is " << records->minutes << " minutes (the records of "
        << records->fileName << "), but these sub-models have another time interval: " << named
        << ". Each computes every step of the run as a step of its own interval: its rates act over its own "
        << "interval in each step of the records (1440 minutes on a 60-minute step: 24 times the water of the "
        << "step). Give every sub-model the interval of the records" << DiagnosticsLog::kEndMarker;
}

DumpOptions ModellApplication::ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv) {
  DumpOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.find("-dumpmode") != std::string::npos) {
      options.dumpMode = true;
      const size_t colon = argument.find(':');
      if (colon == std::string::npos) continue;
      const std::string text = argument.substr(colon + 1, 1000);
      if (!text.empty()) {
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        const int error = errno;
        const bool noDigits = end == text.c_str();
        if (noDigits || error == ERANGE || (error != 0 && value == 0)) {
          ThrowFatal(log, kInvalidDumpCount, "Error (C-lib errno: ", error,
                     ") in argument list: invalid number of max dumpfiles given in argument ", argument,
                     ", stopped at ", std::string(end ? end : ""), " LONG_MAX is defined as",
                     static_cast<long long>(LLONG_MAX));
        }
        options.maxDumpFiles = value;
      }
      log << "INFO: max dumpfiles given in argument " << argument << " read as "
          << static_cast<long long>(options.maxDumpFiles) << " (64-bit count)" << DiagnosticsLog::kEndMarker;
    } else if (argument.find("-closeAfterDump") != std::string::npos) {
      options.closeAfterDump = true;
    } else if (argument.find("-repairAfterDump") != std::string::npos) {
      options.repairAfterDump = true;
    }
  }
  return options;
}

// ------------------------------------------------------------------ time loop

StateSetHead ModellApplication::StateHead(const StepDate& date) const {
  StateSetHead head = setup_->StateHeadOf(date);
  head.spinUp = spinUp_ > 0;
  // the length of the run's last step; a run of one step: the sub-models' interval
  const size_t n = stepDates_.size();
  if (n >= 2) head.stepMinutes = StateSet::MinutesOf(stepDates_[n - 1]) - StateSet::MinutesOf(stepDates_[n - 2]);
  if (head.stepMinutes <= 0)
    head.stepMinutes = evapotranspiration_ && evapotranspiration_->GetFlowControl() != 0
                           ? evapotranspiration_->GetTimeInterval()
                           : 1440;
  return head;
}

void ModellApplication::TakeStepDate() {
  date_ = meteo_.empty() ? StepDate{-9999, -9999, -9999, -9999} : meteo_.front()->Date();
}

void ModellApplication::ReportRunTallies() {
  for (auto& object : meteo_) object->ReportCellsWithoutStation();
  ReportUnconvergedSolvers();
}

void ModellApplication::ReportUnconvergedSolvers() {
  if (groundwater_) groundwater_->ReportUnconvergedSteps();
  if (surfaceRouting_) surfaceRouting_->ReportUnconvergedSteps();
}

// Tests only: with KAVRO_TEST_VALUE_AT=<grid>,<row>,<column>,<step>,<value>
// the cell of that grid of the store takes the value ("nan", "inf" or a
// number) at the start of the step of that number (from 1), as a sub-model
// gone wrong would leave it there. No run outside the tests sets it.
void ModellApplication::PlaceTestValue() {
  testhook::CellValue cell;
  if (!testhook::CellValueAt(cell) || cell.step != static_cast<long long>(stepDates_.size())) return;
  const auto ignore = [&](const std::string& why) { testhook::Ignore("KAVRO_TEST_VALUE_AT", cell.text, why); };
  const GridGeometry& g = settings_.geometry;
  for (int32_t p = 1; p < GridStore::kFull; ++p) {
    const GridStoreEntry& entry = (*store_)[p];
    if (entry.internalName != cell.grid || entry.data == nullptr) continue;
    // only a cell the grid holds memory for
    if (cell.row > g.nrows || cell.column > g.ncols)
      return ignore("the cell lies outside the grid's " + std::to_string(g.nrows) + " rows and " +
                    std::to_string(g.ncols) + " columns");
    const auto row = static_cast<int32_t>(cell.row), column = static_cast<int32_t>(cell.column);
    if (entry.data[row] == nullptr || !StoredSpans::Of(entry.data).Holds(row, column))
      return ignore("the grid holds no value at that cell (it lies beyond the catchment's cells)");
    entry.data[row][column] = cell.value;
    return;
  }
  ignore("the grid store holds no grid \"" + cell.grid + "\" at step " + std::to_string(cell.step));
}

int32_t ModellApplication::ShowCancelMenu() {
  *log_ << "SKIP: \n\nCtrl-C: cancel the model? \n" << kCancelMenuAnswers << DiagnosticsLog::kEndMarker;
  return ReadMenuAnswer(menuInput_);
}

void ModellApplication::TakeCancelRequest() {
  // what the signals so far asked for is decided here: only a later one gives up a wait on a pipe
  MarkStopSignalsServed();
  if (cancelRequest_.load() == kFinishing) return;
  // a termination signal has decided already: ServeCancelRequest finishes the run
  if (cancelRequest_.exchange(kContinue) == kInterruptPending && TerminationSignal() == 0) {
    cancelRequest_.store(ShowCancelMenu());
    if (cancelRequest_.load() == kInterruptPending) interruptStop_ = SIGINT;
    // the run goes on: a console that stalls from now on holds it as any run
    if (cancelRequest_.load() != kInterruptPending && cancelRequest_.load() != kStopNow) ContinueAfterStop();
  }
}

void ModellApplication::FlushAll() {
  for (auto& object : meteo_) object->FlushStatistics();
  for (const SubmodelEntry& entry : submodels_)
    if (entry.model && entry.flush) entry.flush(*entry.model);
  if (setup_) setup_->FlushGridStatistics();
  if (specialOutput_) specialOutput_->FlushFiles();
}

void ModellApplication::FlushAtDayEnd() {
  if (meteo_.empty()) return;
  const StepDate& next = meteo_.front()->Date();
  if (next.year == date_.year && next.month == date_.month && next.day == date_.day) return;
  const DiagnosticsLog::DebugMute quiet(*log_);
  FlushAll();
  PauseForTest("day-end");
}

void ModellApplication::ClaimRunFiles(int argc, char** argv) {
  outputs_->ClaimRunFile(log_->FileName(), "the diagnostics file");
  outputs_->ClaimRunFile(modelobject::ModelLogName(0), "the run's log");
  outputs_->ClaimInput(controlFileName_, "the control file");
  // the runs after this one read theirs, and an earlier one may be run again
  const std::vector<int> runs = ReadCommandLine(argc, argv).controlFiles;
  for (size_t run = 0; run < runs.size(); ++run)
    if (argv[runs[run]] != controlFileName_)
      outputs_->ClaimInput(argv[runs[run]], "the control file of run " + std::to_string(run + 1) +
                                                " of this command line");
  outputs_->ClaimRunFile(ControlFilePreprocessor::CopyName(controlFileName_), "the preprocessed control file");
}

void ModellApplication::ClaimGridAndStateFiles() {
  const std::string& directory = settings_.outputDir;
  const auto inOutput = [&](const std::string& name) { return gridfile::PrefixDirectory(directory, name); };
  // netCDF grids go into "<name>.nc" (PrepareNetcdfOutput); every date the run writes or reads lies in its time range
  const RunFiles::Place grids{directory, settings_.writeNetcdfGrids ? kNetcdfExtension : "", settings_.startDate,
                                settings_.endDate};
  const RunFiles::Place inputs{settings_.initialStateDir, "", settings_.startDate, settings_.endDate};
  const GridStore& store = *store_;
  for (int32_t p = 1; p < GridStore::kFull; ++p) {
    const GridStoreEntry& e = store[p];
    if (!e.InUse() || e.released) continue;
    for (const OutputDescriptor& output : e.Outputs()) outputs_->ClaimDescribed(output, e.OutputUse(), grids);
    if (const std::optional<DatedFamily> replacements = e.Replacements())
      outputs_->ClaimDatedInput(inputs.FamilyOf(*replacements),
                                "the standard grid \"" + e.internalName + "\" (its periodic replacements)");
  }
  if (spinUp_ > 0 && temperaturePreSpinUp_ > 0 && unsatzone_) unsatzone_->DescribePreSpinUpOutputs();
  // the storage file: started by the routing (its own name without the soil model's), continued by the others
  const std::string* state = unsatzone_ ? unsatzone_->GetStorageFileName() : nullptr;
  bool statesWritten = true;
  if (state != nullptr)
    outputs_->Claim(inOutput(storagefile::Written(state)), "the storage (state) file", {nullptr, *state});
  else if (routing_ && routing_->GetFlowControl() > 0)
    outputs_->Claim(inOutput(storagefile::Written(nullptr)), "the storage (state) file");
  else
    statesWritten = false;
  // the grids and stacks a write code leaves as states, and the phenology's state
  for (int32_t p = 1; p < GridStore::kFull && !statesWritten; ++p)
    if (store[p].InUse() && !store[p].released)
      for (const OutputDescriptor& output : store[p].Outputs()) statesWritten = statesWritten || output.LeavesState();
  if (setup_ && setup_->WritesPhenologyState()) statesWritten = true;
  if (statesWritten) store_->States().ClaimManifest(directory);
  ClaimDumpFiles();
}

void ModellApplication::ClaimDumpFiles() {
  // in the working folder, as the run's log: its folder is not locked
  const RunFiles::Place working{"", "", settings_.startDate, settings_.endDate};
  const auto claim = [&](const std::vector<DatedFamily>& families, const char* use) {
    for (const DatedFamily& family : families) {
      const DatedFamily placed = working.FamilyOf(family);
      outputs_->ClaimDated(placed, use, false);
      outputs_->CheckStandingNames(placed, use);
    }
  };
  if (unsatzone_) claim(unsatzone_->DumpFamilies(), DumpFile::kUse);
  if (snow_) claim(snow_->DumpFamilies(), schneemodellklasse::kDumpUse);
  if (surfaceRouting_) claim(surfaceRouting_->DumpFamilies(), surfaceroutingclass::kDumpUse);
}

void ModellApplication::EndRunWithThisStep() {
  for (const SubmodelEntry& entry : submodels_)
    if (entry.model) entry.model->SetEndDate(date_);
  if (setup_) setup_->SetEndDate(date_);
  if (specialOutput_) specialOutput_->SetEndDate(date_);
}

void ModellApplication::FinishWithOutputs() {
  for (auto& object : meteo_) object->SetEndToCurrentDate();
  if (!meteo_.empty()) date_ = meteo_.front()->Date();
  EndRunWithThisStep();
  cancelRequest_.store(kFinishing);
  InstallInterruptHandler();
}

// The end-of-run outputs are written at the step whose date is the end date,
// while the end of the data shows only after the last step. So the step
// whose records are the last of every input ends the run as the end date
// would: a spin-up keeps that end date for its repetitions, as it keeps an
// end date of [model_time]; a run already finishing is left to that.
void ModellApplication::EndWhereTheDataEnd() {
  if (meteo_.empty() || cancelRequest_.load() == kFinishing) return;
  for (auto& object : meteo_)
    if (object->HasNextRecord()) return;
  for (auto& object : meteo_) object->EndWithCurrentRecord();
  EndRunWithThisStep();
}

void ModellApplication::SayStopOnRequest(int signal) {
  const std::string name = signal == SIGINT ? "SIGINT (Ctrl-C)" : TerminationSignalName(signal);
  *log_ << "WARNING: " << name
        << " received: the run finishes with this step as with cancel option 1, writing all grids, buffers and "
           "states (exit code 99); the step of "
        << ShownDate(date_) << " is its last" << DiagnosticsLog::kEndMarker;
  // the last lines the user reads: the run above ended as asked, not at its end date
  endNote_ = "the run was stopped on request (" + name + ") after the step of " + ShownDate(date_) +
             ", before the end date " + ShownDate(settings_.endDate) +
             " of [model_time]; its outputs and states are those of that step (exit code 99)";
}

void ModellApplication::SayFinishedByPartner() {
  if (date_.Key() >= settings_.endDate.Key()) return;
  *log_ << "WARNING: the external model sent \"Command=Finish\": the run finishes with this step as with cancel "
           "option 1, writing all grids, buffers and states (exit code 99); the step of "
        << ShownDate(date_) << " is its last" << DiagnosticsLog::kEndMarker;
  endNote_ = "the run was finished by the external model (\"Command=Finish\") after the step of " + ShownDate(date_) +
             ", before the end date " + ShownDate(settings_.endDate) +
             " of [model_time]; its outputs and states are those of that step (exit code 99)";
}

void ModellApplication::ServeCancelRequest() {
  MarkStopSignalsServed();
  int32_t request = cancelRequest_.load();
  if (request == kFinishing) return;
  // a scheduler's stop outranks the menu and the external model's command
  const int signal = TerminationSignal();
  if (signal != 0 && request != kStopNow) request = kInterruptPending;
  if (request <= 0) return;
  switch (request) {
    case kInterruptPending:
      FinishWithOutputs();
      if (signal != 0 || interruptStop_ != 0)
        SayStopOnRequest(signal != 0 ? signal : interruptStop_);
      else if (partnerFinish_)
        SayFinishedByPartner();
      break;
    case kStopNow:
      *log_ << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!" << DiagnosticsLog::kEndMarker;
      ReportRunTallies();
      // the folders are free: no lock file stays, and the kept pipes are closed
      if (CurrentRunFiles() == outputs_.get()) SetCurrentRunFiles(nullptr);
      outputs_.reset();
      log_->Finish();
      MarkOwnEnd();
      std::exit(errc::kCancelNoSave);
    case kFlushAndContinue:
      FlushAll();
      cancelRequest_.store(0);
      InstallInterruptHandler();
      break;
    default:
      cancelRequest_.store(0);
      InstallInterruptHandler();
      break;
  }
}

namespace {
// Wall time spent in the phases of the time loop, for the run's summary entry.
struct PhaseClock {
  using Clock = std::chrono::steady_clock;
  // the sub-models' shares, in the order of the summary
  enum Model { kLanduse, kRadiation, kEvapotranspiration, kIrrigation, kSnow, kInterception, kSiltingUp, kSoil,
               kSurfaceRouting, kGroundwater, kRouting, kBalance, kModels };
  static constexpr const char* kNames[kModels] = {"land use",    "radiation correction", "evapotranspiration",
                                                  "irrigation",  "snow",                 "interception",
                                                  "silting-up",  "soil",                 "surface routing",
                                                  "groundwater", "routing",              "water balance"};
  // who ran the phase, as the grid store names the owners of grids ("": the set-up)
  static constexpr const char* kSections[kModels] = {
      "",           section::kRadiation, section::kEvapotranspiration, section::kIrrigation,
      section::kSnow, section::kInterception, section::kSiltingUp, section::kSoil,
      section::kSurfaceRouting, section::kGroundwater, section::kRouting, ""};
  double reading = 0.0, interpolation = 0.0, writing = 0.0, total = 0.0;
  double models[kModels] = {};
  Clock::time_point mark = Clock::now();
  GridStore* store = nullptr;  // whose uses note what each phase changed (when kept)
  double Lap() {
    Checkpoint("");
    return Seconds();
  }
  void Add(Model m) {
    Checkpoint(kSections[m]);
    models[m] += Seconds();
  }
  void Checkpoint(const char* runner) {
    if (store != nullptr && store->Uses().On()) store->Uses().Checkpoint(*store, runner);
  }
  double Seconds() {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return seconds;
  }
};
}  // namespace

int32_t ModellApplication::run() {
  PhaseClock clock;
  clock.store = store_.get();
  const PhaseClock::Clock::time_point start = PhaseClock::Clock::now();
  try {
    if (spinUp_ > 0 && temperaturePreSpinUp_ > 0) RunTemperaturePreSpinUp();
    if (spinUp_ > 0 && repeatCount_ <= 0) endOfData_ = true;
    int32_t repetition = 1;
    while (!endOfData_) {
      // a run whose messages no longer reach its diagnostics file stops
      log_->ThrowIfFileFailed();
      TakeCancelRequest();
      TakeStepDate();
      // memory exhausted in the step names its date, unless a writer names its file
      const AllocationStage step("the time step of " + ShownDate(date_));
      if (setup_->IsCouplingOn()) InboundExchange();
      ServeCancelRequest();
      EndWhereTheDataEnd();
      stepDates_.push_back(date_);
      PlaceTestValue();
      clock.Lap();

      for (auto& object : meteo_) object->FitElevationRegression(0);
      if (superposition_->GetFlowControl() == 0) precipitationCorrection_->CorrectStationValues();
      for (auto& object : meteo_) object->InterpolateStep(date_);
      superposition_->RunStep(date_);
      if (superposition_->GetFlowControl() != 0 || precipitationCorrection_->WorksOnGrids())
        precipitationCorrection_->CorrectGrid();
      TakePrecipitation();
      clock.interpolation += clock.Lap();

      const int32_t interval =
          evapotranspiration_->GetFlowControl() != 0 ? evapotranspiration_->GetTimeInterval() : 1440;
      setup_->UpdatePeriodicGrids(date_);
      setup_->UpdateLanduseParameters(date_, interval);
      clock.Add(PhaseClock::kLanduse);

      clock.Lap();
      for (auto& object : meteo_) object->WriteResultGrid();
      superposition_->WriteOutputs();
      clock.writing += clock.Lap();

      radiation_->RunStep(date_);
      clock.Add(PhaseClock::kRadiation);
      evapotranspiration_->ComputePotentialEvapotranspiration(date_);
      clock.Add(PhaseClock::kEvapotranspiration);
      irrigation_->RunStep(date_);
      unsatzone_->TakePumpedWater();
      routing_->TakeIrrigationFromLakes();
      clock.Add(PhaseClock::kIrrigation);
      evapotranspiration_->ComputeSnowEvaporation(date_);
      clock.Add(PhaseClock::kEvapotranspiration);
      if (interceptionFirst_) {
        interception_->RunStep(date_);
        clock.Add(PhaseClock::kInterception);
        snow_->RunSnowStep(date_);
        clock.Add(PhaseClock::kSnow);
      } else {
        snow_->RunSnowStep(date_);
        clock.Add(PhaseClock::kSnow);
        interception_->RunStep(date_);
        clock.Add(PhaseClock::kInterception);
      }
      siltingUp_->RunStep(date_);
      clock.Add(PhaseClock::kSiltingUp);

      unsatzone_->BeginStep(date_);
      clock.Add(PhaseClock::kSoil);
      surfaceRouting_->BeginStep(date_);
      clock.Add(PhaseClock::kSurfaceRouting);
      evapotranspiration_->BeginRealEvapotranspiration(date_);
      clock.Add(PhaseClock::kEvapotranspiration);
      groundwater_->BeginStep(date_);
      clock.Add(PhaseClock::kGroundwater);
      for (int32_t j = 1; j <= unsatzone_->GetSubsteps(); ++j) {
        unsatzone_->RunStep(date_);
        clock.Add(PhaseClock::kSoil);
        // the layered snow pack's outflow and storages reach the snow grids
        // here, before the other sub-models and the point output read them
        snow_->ApplyLayeredSnow();
        clock.Add(PhaseClock::kSnow);
        surfaceRouting_->RunStep(date_);
        clock.Add(PhaseClock::kSurfaceRouting);
        groundwater_->RunStep(date_);
        clock.Add(PhaseClock::kGroundwater);
        specialOutput_->SampleStep(date_, 1, j);
        clock.writing += clock.Lap();
      }
      snow_->FinishStep(date_);
      clock.Add(PhaseClock::kSnow);
      unsatzone_->UpdateMaxPumping();
      unsatzone_->FinishStep(date_);
      clock.Add(PhaseClock::kSoil);
      surfaceRouting_->FinishStep(date_);
      clock.Add(PhaseClock::kSurfaceRouting);
      evapotranspiration_->FinishRealEvapotranspiration(date_);
      clock.Add(PhaseClock::kEvapotranspiration);
      groundwater_->WriteStepOutputs(date_);
      clock.Add(PhaseClock::kGroundwater);
      routing_->RunStep(date_);
      clock.Add(PhaseClock::kRouting);
      AccountWaterOfStep();
      clock.Add(PhaseClock::kBalance);

      clock.Lap();
      setup_->WriteStandardGridOutputs(date_);
      setup_->WriteVariableGridOutputs(date_);
      setup_->BeginGridStatistics();
      setup_->AddGridStatistics();
      setup_->EndGridStatistics(date_);
      specialOutput_->SampleStep(date_, 0, 0);
      clock.writing += clock.Lap();

      for (auto& object : meteo_) object->ReadNextRecord();
      clock.reading += clock.Lap();
      endOfData_ = true;
      for (auto& object : meteo_)
        if (!object->IsAtEnd()) endOfData_ = false;
      CheckEndOfData();
      // a run the user or the partner asked to finish ends here, not after more repetitions
      const bool repeat =
          spinUp_ == 1 && endOfData_ && repetition < repeatCount_ && cancelRequest_.load() != kFinishing;
      if (setup_->IsCouplingOn()) OutboundExchange(repeat);

      if (repeat) {
        *log_ << "INFO: SpinUp reached end of defined time range for run #" << repetition
              << ", resetting inputs and starting again now (repetition " << repetition + 1 << " of "
              << repeatCount_ << ")" << DiagnosticsLog::kEndMarker;
        endOfData_ = false;
        for (auto& object : meteo_) {
          object->RewindInput();
          object->ReadNextRecord();
        }
        // the tables the routing reads step by step start again with the station data
        routing_->RewindInputs();
        // so do the land-use parameters: the end of the last day made them for the day after it
        if (!meteo_.empty()) setup_->ServeLanduseDay(meteo_.front()->Date());
        ++repetition;
      }
      // the end of the run writes everything itself
      clock.Lap();
      if (!endOfData_) FlushAtDayEnd();
      clock.writing += clock.Lap();
    }
    // most are named once their file's records of the run were read
    for (auto& object : meteo_) object->ReportNodataStations();
    ReportRunTallies();
    ReportWaterBalance();
  } catch (const ModelError&) {
    // what the solvers and the interpolation did until the failure may explain it
    ReportRunTallies();
    *log_ << "FATAL: Exception in Modellapplication::run() caught!" << DiagnosticsLog::kEndMarker;
    throw;
  }
  clock.total = std::chrono::duration<double>(PhaseClock::Clock::now() - start).count();
  const double cellSteps = static_cast<double>(stepDates_.size()) *
                           static_cast<double>(settings_.instanceCellCounts.empty() ? 0 : settings_.instanceCellCounts[0]);
  *log_ << "time loop: " << static_cast<long>(stepDates_.size()) << " steps in " << clock.total << " s, "
        << (clock.total > 0.0 ? cellSteps / clock.total : 0.0) << " cell-steps/s; station input " << clock.reading
        << " s, interpolation " << clock.interpolation << " s, grid and statistics output " << clock.writing << " s";
  // the sub-models that ran, with their share of the time loop
  *log_ << "; sub-models";
  const char* separator = ": ";
  for (int m = 0; m < PhaseClock::kModels; ++m) {
    if (clock.models[m] < 1e-4) continue;
    *log_ << separator << PhaseClock::kNames[m] << " " << clock.models[m] << " s ("
          << static_cast<int>(std::lround(100.0 * clock.models[m] / std::max(clock.total, 1e-9))) << " %)";
    separator = ", ";
  }
  *log_ << DiagnosticsLog::kEndMarker;
  // an interrupt still pending after the last step does not turn a normal end into a failure
  return cancelRequest_.load() == kFinishing ? kFinishing : 0;
}

// The run ends where the station data end; before the end date of
// [model_time] that is a shorter run than asked for, which the user is told
// of. Data of one variable that end before the others' would leave its last
// record standing for the steps after it.
void ModellApplication::CheckEndOfData() {
  const meteointerpol* ended = nullptr;
  std::optional<meteointerpol::InputEnd> end;
  for (const auto& object : meteo_)
    if ((end = object->EndBeforeEndDate())) {
      ended = object.get();
      break;
    }
  if (!end) return;
  const std::string last = "the last record of " + end->fileName + " (" + end->where + ") is " + ShownDate(end->date);
  if (!endOfData_) {
    const meteointerpol* going = nullptr;
    for (const auto& object : meteo_)
      if (!object->IsAtEnd()) going = going ? going : object.get();
    ThrowFatal(*log_, meteointerpol::kDateMismatch, "the station data of ", ended->Name(), " end before those of ",
               going->Name(), ": ", last, ", while ", going->Name(), " goes on to ", ShownDate(going->Date()),
               "; the inputs of every meteorological variable have to reach the same date");
  }
  if (!endNote_.empty()) return;
  *log_ << "WARNING: the station data end before the end date " << ShownDate(settings_.endDate)
        << " of [model_time]: " << last << "; the run ends with that record" << DiagnosticsLog::kEndMarker;
  endNote_ = "the run ended at " + ShownDate(end->date) + ", where the station data end (" + end->fileName + ", " +
             end->where + "), before the end date " + ShownDate(settings_.endDate) + " of [model_time]";
}

void ModellApplication::RunTemperaturePreSpinUp() {
  if (meteo_.empty() || meteo_.front()->Name() != gridname::kTemperature)
    ThrowFatal(*log_, kNoTemperature,
               "temperature interpolation not found. This is required for pre-SpinUp! (no regions should be used "
               "for pre-SpinUp)");
  meteointerpol& temperature = *meteo_.front();
  const double shiftHours = settings_.stepEndShiftMinutes / 60.0;
  while (!endOfData_) {
    log_->ThrowIfFileFailed();
    TakeCancelRequest();
    ServeCancelRequest();
    date_ = temperature.Date();
    const AllocationStage step("the temperature pre-spin-up step of " + ShownDate(date_));
    temperature.FitElevationRegression(0);
    if (static_cast<double>(date_.hour) + shiftHours == 24.0)
      *log_ << std::setw(20) << "temperature pre-SpinUp " << date_.day << "." << date_.month << "." << date_.year << " "
            << date_.hour << ". h " << DiagnosticsLog::kEndMarker;
    temperature.InterpolateStep(date_);
    temperature.WriteResultGrid();
    unsatzone_->PreSpinUpStep(date_);
    temperature.ReadNextRecord();
    if (temperature.IsAtEnd()) endOfData_ = true;
  }
  *log_ << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
        << DiagnosticsLog::kEndMarker;
  unsatzone_->FinishPreSpinUp();
  endOfData_ = false;
  temperature.RewindInput();
  temperature.ReadNextRecord();
}

// ------------------------------------------------------------------ shut-down

void ModellApplication::ClearMemory() {
  const AllocationStage stage("the end of the run (its last outputs and states)");
  try {
    // taken while the zone grid and table are still there
    const bool finishStates = initialised_ == 1 && store_ && setup_ && !stepDates_.empty();
    const StateSetHead stateHead = finishStates ? StateHead(stepDates_.back()) : StateSetHead{};
    if (store_ && !store_->Uses().WriteTo() && log_)
      *log_ << "WARNING: the grid uses could not be written to " << store_->Uses().File()
            << DiagnosticsLog::kEndMarker;
    if (log_) *log_ << "reached end of simulation sucessfully" << DiagnosticsLog::kEndMarker;
    // the storage file takes the place of the one before only with every sub-model's section
    if (store_) store_->States().HoldStorageFiles();
    if (initialised_ == 1)
      FlushAll();
    else if (groundwater_)
      groundwater_->SetInitialised(0);  // its control-point rows stay unwritten
    for (auto it = meteo_.rbegin(); it != meteo_.rend(); ++it) (*it)->Release();
    for (teilmodellklasse* model : std::initializer_list<teilmodellklasse*>{
             snow_.get(), interception_.get(), siltingUp_.get(), irrigation_.get(), groundwater_.get(),
             superposition_.get()})
      if (model) model->FinishTracers();
    PauseForTest("states");
    if (routing_) routing_->Release();
    // one rule for "active" (flow control above 0), so the storage file is started by whoever writes first
    const bool routingActive = routing_ && routing_->GetFlowControl() > 0;
    if (unsatzone_) unsatzone_->FinishRun(routingActive);
    if (siltingUp_) siltingUp_->Release();
    const bool storageStarted = routingActive || (unsatzone_ && unsatzone_->GetFlowControl() > 0);
    if (surfaceRouting_) surfaceRouting_->FinishRun(storageStarted);
    for (teilmodellklasse* model :
         std::initializer_list<teilmodellklasse*>{interception_.get(), irrigation_.get(), snow_.get(),
                                                  evapotranspiration_.get(), radiation_.get(), superposition_.get()})
      if (model) model->Release();
    if (precipitationCorrection_) precipitationCorrection_->Release();
    if (groundwater_) groundwater_->Release();
    if (tracers_) tracers_->Release();
    if (specialOutput_) specialOutput_->Release();
    if (setup_) setup_->Release();
    // the manifest last, once every state is in place; a state file that could not be written ends the run here
    if (finishStates)
      store_->States().Finish(*log_, stateHead);
    else if (store_)
      store_->States().WriteHeldStorageFiles(*log_);
    if (log_) {
      // a run whose balance failed is no success, whole as its outputs are
      if (balanceFailure_.empty()) *log_ << "o.k.\n" << DiagnosticsLog::kEndMarker;
      *log_ << "deleting modules..." << DiagnosticsLog::kEndMarker;
    }
    while (!meteo_.empty()) meteo_.pop_back();
    tracers_.reset();
    routing_.reset();
    groundwater_.reset();
    irrigation_.reset();
    siltingUp_.reset();
    surfaceRouting_.reset();
    unsatzone_.reset();
    interception_.reset();
    snow_.reset();
    evapotranspiration_.reset();
    radiation_.reset();
    superposition_.reset();
    precipitationCorrection_.reset();
    specialOutput_.reset();
    setup_.reset();
    store_.reset();
    statistics_.reset();
    hruList_.reset();
    // every file is written: the folders are free for the next run
    if (CurrentRunFiles() == outputs_.get()) SetCurrentRunFiles(nullptr);
    outputs_.reset();
  } catch (const ModelError&) {
    *log_ << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << DiagnosticsLog::kEndMarker;
    throw;
  }
}

// ------------------------------------------------------------------ signals

bool ModellApplication::RequestCancel() noexcept {
  int32_t expected = kContinue;
  return cancelRequest_.compare_exchange_strong(expected, kInterruptPending);
}

bool ModellApplication::FlagFloatingPointError() noexcept {
  teilmodellklasse* const unsat = unsatzone_.get();
  if (unsat && unsat->FloatingPointErrorFlag() != 0) return false;
  int32_t expected = 0;
  const bool first = floatingPointError_.compare_exchange_strong(expected, 1);
  for (const SubmodelEntry& entry : submodels_)
    if (entry.model && entry.floatingPointFlag) entry.model->FlagFloatingPointError();
  return first || unsat != nullptr;
}
