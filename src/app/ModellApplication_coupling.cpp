// The application's side of the coupling with an external model.
#include "app/ModellApplication.h"
#include "meteo/meteointerpol.h"
#include "setup/defaultini.h"
#include "unsatzone/unsatzonmodellklasse.h"

CouplingSemaphores ModellApplication::Semaphores() {
  CouplingSemaphores semaphores(*log_, cancelRequest_);
  semaphores.SetMenuInput(menuInput_);
  semaphores.SetFlush([this] { FlushAll(); });
  return semaphores;
}

int32_t ModellApplication::WaitForFile(const std::string& fileName, int64_t waitMilliseconds) {
  return Semaphores().WaitForFile(fileName, waitMilliseconds);
}

void ModellApplication::WriteSemaphore(const std::string& fileName, std::string_view text) {
  Semaphores().WriteSemaphore(fileName, text);
}

void ModellApplication::WriteFinishSemaphore(const std::string& fileName) {
  Semaphores().WriteFinishSemaphore(fileName);
}

void ModellApplication::InboundExchange() {
  bool due = true;  // 'I'
  switch (setup_->GetCouplingRhythm()) {
    case 'H': due = date_.hour != lastExchange_.hour; break;
    case 'D': due = date_.day != lastExchange_.day; break;
    case 'M': due = date_.month != lastExchange_.month; break;
    case 'Y': due = date_.year != lastExchange_.year; break;
    default: break;
  }
  if (!due) return;
  // the user's menu choice of this step and the partner's command: the
  // stronger wish wins, so a routine "Continue" never drops a stop or finish
  const auto strength = [](int32_t request) {
    switch (request) {
      case kStopNow: return 3;
      case kInterruptPending: return 2;
      case kFlushAndContinue: return 1;
      default: return 0;
    }
  };
  // taken out of the request, so that only an interrupt during the wait brings the waiting menu
  const int32_t userChoice = cancelRequest_.exchange(kContinue);
  // stopping at once waits for no one
  if (userChoice == kStopNow) {
    cancelRequest_.store(userChoice);
    return;
  }
  const bool found = WaitForFile(setup_->GetInboundSemaphoreFile(), setup_->GetWaitInterval()) != 0;
  // the waiting menu's answer 1 (an interrupt while waiting) is a stop on request as the step's menu is
  if (!found && userChoice != kInterruptPending && cancelRequest_.load() == kInterruptPending &&
      TerminationSignal() == 0)
    interruptStop_ = SIGINT;
  // the partner's "Finish" ends the run with this step, before its end date: said as a stop is
  if (found && cancelRequest_.load() == kInterruptPending && userChoice != kInterruptPending) partnerFinish_ = true;
  if (strength(userChoice) >= strength(cancelRequest_.load())) cancelRequest_.store(userChoice);
  // stopped by a termination signal or the waiting menu: the run finishes with the grids of the last exchange
  if (!found) return;
  lastExchange_ = date_;
  setup_->ReadExternalGrids(date_);
  if (setup_->HasExternalGroundwaterTable()) unsatzone_->ApplyExternalGroundwaterTable(setup_->GetExternalTimeStep());
}

void ModellApplication::OutboundExchange(bool repetitionFollows) {
  // the date of the next input record (that of this step at the end of the data)
  const StepDate next = meteo_.empty() ? date_ : meteo_.front()->Date();
  const char rhythm = setup_->GetCouplingRhythm();
  const bool hourChanged = next.hour != lastExchange_.hour, dayChanged = next.day != lastExchange_.day,
             monthChanged = next.month != lastExchange_.month, yearChanged = next.year != lastExchange_.year;
  const bool due = rhythm == 'I' || endOfData_ || (rhythm == 'H' && hourChanged) || (rhythm == 'D' && dayChanged) ||
                   (rhythm == 'M' && monthChanged) || (rhythm == 'Y' && yearChanged);
  if (!due) {
    setup_->AccumulateExportGrids();
    return;
  }
  setup_->WriteExportGrids(next, hourChanged || endOfData_, dayChanged || endOfData_, monthChanged || endOfData_,
                           yearChanged || endOfData_);
  const std::string& outbound = setup_->GetOutboundSemaphoreFile();
  if (outbound.empty()) return;
  // after a spin-up repetition the time range runs again: the partner must go on
  if (endOfData_ && !repetitionFollows) {
    WriteFinishSemaphore(outbound);
    WriteFinishSemaphore(outbound + "_Done");
  } else {
    WriteSemaphore(outbound, setup_->GetSemaphoreContent());
  }
}
