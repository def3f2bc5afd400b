/*
 * Builds and tears down one model run and reads its dump options from the command line. init makes
 * the grid store and the statistics table first, because the set-up object is handed raw pointers
 * to both, then repeats the set-up step until it reports completion and copies the settings out.
 * ClearMemory takes the three apart in reverse order. Two atomic flags, each changed by a single
 * compare-and-swap, carry cancel requests and floating-point errors into the run.
 */
#include "core/ModellApplication.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/ModelError.h"
#include "setup/defaultini.h"

namespace {
constexpr int kInvalidDumpCount = 1061;
}

void ModellApplication::init(DiagnosticsLog* log, int argc, char** argv, int index) {
  log_ = log;
  name_ = "ModellApplication";
  *log_ << "file " << "modapuzr" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
  controlFileName_ = argv[index];
  try {
    try {
      store_ = std::make_unique<GridStore>();
    } catch (const std::bad_alloc&) {
      // Exhausted memory becomes a ModelError here, so the outer handler adds its line; a
      // bad_alloc from a later step passes that handler by.
      ThrowFatal(*log_, errc::kMatrix, "no free memory for creating grids ");
    }
    statistics_ = std::make_unique<StatisticsTable>();

    // The constructor reports failure through this out parameter, so the code has to be thrown
    // before a step runs on the object.
    int32_t error = 0;
    setup_ = std::make_unique<defaultini>(error, *log_, controlFileName_, statistics_.get(), StatisticsTable::kUsable,
                                          2, store_.get());
    if (error != 0) throw ModelError(error);
    for (int32_t done = 0; !done;) setup_->RunInitStep(done);
    setup_->CreateGridStatistics();
    setup_->HandOverSettings(settings_);
    setup_->SetInitialised(1);
    setup_->ReadSpinUpSettings(spinUp_, temperaturePreSpinUp_, repeatCount_);
    dump_ = ReadDumpOptions(*log_, argc, argv);
  } catch (const ModelError&) {
    *log_ << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
    throw;
  }
  initialised_ = 1;
}

ModellApplication::ModellApplication() = default;
// Defined here because unique_ptr needs the complete defaultini to delete it. Members go in
// reverse order of declaration, so setup_ is destroyed before the table and store it points to.
ModellApplication::~ModellApplication() = default;

DumpOptions ModellApplication::ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv) {
  DumpOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.find("-dumpmode") != std::string::npos) {
      options.dumpMode = true;
      const size_t colon = argument.find(':');
      // "-dumpmode" alone leaves the count at 0, while "-dumpmode:25" gives 25.
      if (colon == std::string::npos) continue;
      const std::string text = argument.substr(colon + 1, 1000);
      if (!text.empty()) {
        // strtoll leaves errno alone on success, so an old value would look like a failure.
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
          << static_cast<long long>(options.maxDumpFiles) << " (64-bit count)" << "[end-entry]";
    } else if (argument.find("-closeAfterDump") != std::string::npos) {
      options.closeAfterDump = true;
    } else if (argument.find("-repairAfterDump") != std::string::npos) {
      options.repairAfterDump = true;
    }
  }
  return options;
}

int32_t ModellApplication::run() { return cancelRequest_.load() == kFinishing ? kFinishing : 0; }

void ModellApplication::ClearMemory() {
  if (setup_) {
    setup_->Release();
    setup_.reset();
  }
  statistics_.reset();
  store_.reset();
}

bool ModellApplication::RequestCancel() noexcept {
  // The swap succeeds only from kContinue, so a stronger request already set, such as kStopNow, is
  // not weakened to a pending interrupt.
  int32_t expected = kContinue;
  return cancelRequest_.compare_exchange_strong(expected, kInterruptPending);
}

bool ModellApplication::FlagFloatingPointError() noexcept {
  int32_t expected = 0;
  return floatingPointError_.compare_exchange_strong(expected, 1);
}
