#include "app/ProgramEntry.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/ModellApplication.h"
#include "core/ConsoleOutput.h"
#include "core/DiagnosticsLog.h"
#include "core/ModelError.h"
#include "core/Parallel.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/SignalHandling.h"
#include "files/DiagnosticsFile.h"

namespace {

// The file then takes every entry, which the user who asked for fewer does not expect unless told.
void WarnUnknownLevel(DiagnosticsLog& log, const std::string& option) {
  log << "WARNING: " << option << " names no diagnostics level; the levels are FATAL, ERROR, WARNING, INFO and "
      << "DEBUG, and the diagnostics file takes every level up to DEBUG" << DiagnosticsLog::kEndMarker;
}

void WriteBanner(DiagnosticsLog& log) {
  log << std::string(76, '-').c_str() << DiagnosticsLog::kEndMarker;
  log << "Kavro-Qix (OpenMP) " << DiagnosticsLog::kEndMarker;
  log << "64-bit Version on Linux " << DiagnosticsLog::kEndMarker;
  log << "Version: " << "Richards 1.0.0, compiled at " << __DATE__ << " " << __TIME__ << DiagnosticsLog::kEndMarker;
  log << "Kavro - distributed hydrological model of river catchments\n"
      << "grid-based water balance, soil water by the Richards equation, channel routing\n"
      << "This program comes with no warranty; check every result before use.\n"
      << std::string(75, '-').c_str() << DiagnosticsLog::kEndMarker;
}

void WriteUsage(DiagnosticsLog& log) {
  log << "FATAL: \nusage: kavrovz[o]<32|64>|videzido64 <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
         "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
         "[-closeAfterDump|-repairAfterDump]]\n"
      << DiagnosticsLog::kEndMarker;
  log << "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Richards approach only) "
         "leave the expected range, a dumpfile is written containing the actual internal registers (can be used for "
         "debugging) "
      << "\n-closeAfterDump: Kavro stops the program execution immediately (usefull to prevent the hard disk from "
         "being filled up with dumpfiles)"
      << "\n-repairAfterDump: let Kavro try to repair the unexpected results, e.g. a soil temperature that is higher "
         "or lower than that of both neighboring soil layers will be set to the maxumum/minimum of the neighboring "
         "layers etc. Although the error is repaired it may well happen that the hard disk is flooded with other "
         "dump files."
      << DiagnosticsLog::kEndMarker;
}

int AbortAtTopLevel(DiagnosticsLog& log, int code, const std::string& lastWords = {},
                    const std::vector<std::string>& runLines = {}) {
  // how the runs of the control files before the failing one ended
  for (const std::string& line : runLines) log << line << DiagnosticsLog::kEndMarker;
  log << "FATAL: Exception " << code << " caught at top level!" << DiagnosticsLog::kEndMarker;
  log << "FATAL: Program aborted with exit code " << code << DiagnosticsLog::kEndMarker;
  // what the user reads last: the failure of a run that went to its end
  if (!lastWords.empty()) log << "FATAL: " << lastWords << DiagnosticsLog::kEndMarker;
  log.Finish();
  // the code of the first failure stays: it names the cause
  log.ShowFileFailure();
  return code;
}

// A stop signal that came after the run's last step had no step left to stop
// at: the run ended as it would have, and says that it took the signal.
void SayStopAfterTheLastStep(DiagnosticsLog& log, int signal, bool laterRuns) {
  const bool termination = signal != SIGINT;
  log << "WARNING: " << (termination ? TerminationSignalName(signal) : "SIGINT (Ctrl-C)")
      << " received after the last step of the run: no step was left to finish with, its outputs and states are "
         "those of its end date, written whole; "
      << (!laterRuns      ? "the run ends as it would have (exit code 0)"
          : termination ? "the later control files are left unrun (exit code 99)"
                        : "the next control file runs")
      << DiagnosticsLog::kEndMarker;
}

// The last lines of a process of several control files: how the run of each
// ended, in order, so that a run stopped early is not hidden by the code of
// the ones after it. One control file has only the note of a run that ended
// before its end date.
class RunOutcomes {
 public:
  RunOutcomes(char** argv, const std::vector<int>& controlFiles) : argv_(argv), files_(controlFiles) {}
  // A run that went to its shut-down: its note (a stop, an end of the data) or its end date reached.
  void Ended(size_t run, const std::string& note, int32_t code) {
    if (files_.size() < 2) {
      if (!note.empty()) lines_.push_back(note);
      return;
    }
    Add(run, note.empty() ? "the run reached its end date (exit code " + std::to_string(code) + ")" : note);
  }
  // A run whose set-up or time loop failed: the runs after it are not made. A failure of the first says
  // all there is to say itself.
  void Failed(size_t run, const std::string& why) {
    if (run == 0) return;
    Add(run, "the run failed (" + why + ")");
    LeftUnrun(run + 1, "after the failure");
  }
  // The control files from `run` on, left unrun.
  void LeftUnrun(size_t run, const std::string& why) {
    for (; run < files_.size(); ++run) Add(run, "not run, " + why);
  }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  void Add(size_t run, const std::string& how) {
    if (lines_.empty())
      lines_.push_back("the runs of the " + std::to_string(files_.size()) +
                       " control files, in order (the process ends with the exit code of the last run):");
    lines_.push_back("control file " + std::to_string(run + 1) + " of " + std::to_string(files_.size()) + ", " +
                     argv_[files_[run]] + ": " + how);
  }
  char** argv_;
  const std::vector<int>& files_;
  std::vector<std::string> lines_;
};

struct ApplicationDeleter {
  void operator()(ModellApplication* application) const { DeleteApplication(application); }
};

// The cell loops run with the runtime schedule; the runtime's own default
// (dynamic, one row at a time) makes cheap loops slower on more threads, and
// fixed equal shares (static) wait for the slowest thread, which on a busy
// machine is one the system holds back. Unless a schedule was chosen, rows
// are dealt out in shrinking blocks (guided): large ones first, single rows
// at the end, so a thread held back delays a loop by a few rows at most.
void DefaultToGuidedSchedule() {
  omp_sched_t kind;
  int chunk = 0;
  omp_get_schedule(&kind, &chunk);
  if (kind == omp_sched_dynamic && chunk <= 1) omp_set_schedule(omp_sched_guided, 0);
}

int RunProgram(int argc, char** argv, const std::string& waitPolicy) {
  files::OpenClosedStandardDescriptors();
  // a file-size limit (ulimit -f) makes a write fail as a full disk does, with
  // its FATAL entry, instead of ending the process in the middle of a row
  std::signal(SIGXFSZ, SIG_IGN);
  // a console piped into a reader that has gone (head, a closed viewer) ends
  // no run: its writes fail, and the console stays silent from then on
  std::signal(SIGPIPE, SIG_IGN);
  // a console nobody reads holds off no stop signal
  ConsoleOutput::Install();
  // nohup, a script's "&": what the launcher ignores stays ignored
  KeepLauncherIgnores();
  // a signal before the first run ends the process as one during a set-up does
  InstallSetUpHandlers();
  DefaultToGuidedSchedule();
  SetParallelThresholdFromEnvironment();
  const CommandLine line = ReadCommandLine(argc, argv);

  std::unique_ptr<DiagnosticsLog> log;
  // a signal finds the diagnostics file with its head, never empty, and ends it with its entry
  HoldStopSignals();
  try {
    log = std::make_unique<DiagnosticsLog>(line.diagFile, line.diagLevel);
  } catch (const ModelError& error) {
    ReleaseStopSignals();
    return error.code();
  }
  log->ServeSignalHandlers();
  ReleaseStopSignals();
  // a scheduler's stop that the launcher held back reaches the run, its entry in the diagnostics file
  UnblockStopSignals();

  SetCurrentApplication(nullptr);
  RunOutcomes outcomes(argv, line.controlFiles);
  std::string failure;
  return RunAtTopLevel(*log, [&]() -> int32_t {
    WriteBanner(*log);
    if (!waitPolicy.empty()) *log << waitPolicy << DiagnosticsLog::kEndMarker;
    if (!line.unknownLevel.empty()) WarnUnknownLevel(*log, line.unknownLevel);
    if (argc < 2) {
      WriteUsage(*log);
      throw ModelError(errc::kNoControlFile);
    }
    // the diagnostics take the place of a named file only once the runs are known not to read it
    for (const int i : line.controlFiles)
      if (RunFiles::SameFile(log->FileName(), argv[i]))
        RunFiles::ThrowReplacesRead(*log, argv[i], "the control file", "the diagnostics file");
    int32_t exitCode = 0;
    for (size_t run = 0; run < line.controlFiles.size(); ++run) try {
      const int i = line.controlFiles[run];
      std::unique_ptr<ModellApplication, ApplicationDeleter> application(new ModellApplication);
      application->init(log.get(), argc, argv, i);
      // a later run's set-up may find the file it holds one it reads
      if (run + 1 == line.controlFiles.size()) log->PutInPlace();
      PauseForTest("hand-over");
      SetCurrentApplication(application.get());
      exitCode = 0;
      InstallInterruptHandler();
      InstallFloatingPointHandler();
      InstallTerminationHandlers();
      // a signal that came while the set-up's files were put in place reaches the time loop now
      EndSetUpHandOver(true);
      exitCode = application->run();
      application->ClearMemory();
      const bool laterRuns = run + 1 < line.controlFiles.size();
      const bool balanceFailed = !application->BalanceFailure().empty();
      // a run stopped on request has said so; one that reached its end date has not
      if (const int late = UnservedStopSignal(); late != 0 && exitCode == 0 && !balanceFailed)
        SayStopAfterTheLastStep(*log, late, laterRuns);
      MarkStopSignalsServed();
      // its outputs and states are whole, but the water they hold is not: the run fails as any failure does,
      // the later control files left unrun
      if (balanceFailed) {
        failure = application->BalanceFailure();
        ThrowFatal(*log, errc::kBalanceFails, "the water balance of the run of ", application->ControlFileName(),
                   " does not close within its bound: the run fails; its outputs and states are written whole, as at "
                   "a normal end");
      }
      outcomes.Ended(run, application->EndNote(), exitCode);
      // a stop asked for by signal ends the process once the run is finished; a later control file left out
      // makes the process end as a finished run does
      if (TerminationSignal() != 0) {
        if (laterRuns) {
          exitCode = errc::kCancelSaved;
          outcomes.LeftUnrun(run + 1, "as the stop signal ends the process (exit code 99)");
        }
        break;
      }
    } catch (const ModelError& error) {
      outcomes.Failed(run, "exit code " + std::to_string(error.code()));
      throw;
    } catch (...) {
      outcomes.Failed(run, "see the FATAL entries");
      throw;
    }
    return exitCode;
  }, outcomes.Lines(), failure);
}

}  // namespace

int KavroMain(int argc, char** argv, const std::string& waitPolicy) {
  // a library that ends the process leaves neither lock files nor temporary names
  WatchForEndsOutsideTheProgram();
  const int code = RunProgram(argc, argv, waitPolicy);
  MarkOwnEnd();
  return code;
}

void DeleteApplication(ModellApplication* application) {
  // a signal arriving during the deletion must not find the application
  if (CurrentApplication() == application) SetCurrentApplication(nullptr);
  delete application;
}

int32_t RunAtTopLevel(DiagnosticsLog& log, const std::function<int32_t()>& runs,
                      const std::vector<std::string>& endNotes, const std::string& failure) {
  int32_t exitCode = 0;
  try {
    exitCode = runs();
    log.ThrowIfFileFailed();
  } catch (const ModelError& error) {
    return AbortAtTopLevel(log, error.code(), failure, endNotes);
  } catch (const std::bad_alloc&) {
    WriteMemoryExhausted(log);
    return AbortAtTopLevel(log, errc::kMemory, {}, endNotes);
  } catch (const std::exception& error) {
    log << "FATAL: unexpected failure: " << std::string(error.what()) << DiagnosticsLog::kEndMarker;
    return AbortAtTopLevel(log, errc::kConstructor, {}, endNotes);
  } catch (...) {
    log << "FATAL: unexpected failure of unknown kind" << DiagnosticsLog::kEndMarker;
    return AbortAtTopLevel(log, errc::kConstructor, {}, endNotes);
  }
  // how the runs ended, a run that ended short of its end date among them, right above the exit code
  for (const std::string& note : endNotes) log << note << DiagnosticsLog::kEndMarker;
  log << "exitcode " << exitCode << DiagnosticsLog::kEndMarker;
  log << "o.k.\n\nthe end." << DiagnosticsLog::kEndMarker;
  log.Finish();
  // the last lines themselves may find the disk full
  if (log.FileFailed()) {
    log.ShowFileFailure();
    return errc::kDiagnosticsFile;
  }
  return exitCode;
}
