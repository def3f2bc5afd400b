// The application's side of the coupling with an external model.
#include "core/ModellApplication.h"
#include "meteo/meteointerpol.h"
#include "setup/defaultini.h"
#include "unsatzone/unsatzonmodellklasse.h"

// Built afresh for each call, so it works with the menu input as it stands now. It is tied to this
// run's cancel request, which a wait can change.
CouplingSemaphores ModellApplication::Semaphores() {
  CouplingSemaphores semaphores(*log_, cancelRequest_);
  semaphores.SetMenuInput(menuInput_);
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

// Waits for the partner and reads its grids, at most once per hour, day, month or year as the
// rhythm asks. With 'D', further steps on the day of the last exchange return before the wait.
void ModellApplication::InboundExchange() {
  bool due = true;  // 'I'
  switch (setup_->GetCouplingRhythm()) {
    case 'H': due = hour_ != lastExchangeHour_; break;
    case 'D': due = day_ != lastExchangeDay_; break;
    case 'M': due = month_ != lastExchangeMonth_; break;
    case 'Y': due = year_ != lastExchangeYear_; break;
    default: break;
  }
  if (!due) return;
  // the user's menu choice of this step and the partner's command: the
  // stronger wish wins, so a routine "Continue" never drops a stop or finish
  const auto strength = [](int32_t request) {
    // The request values are not ordered by urgency: kFlushAndContinue is 3 but ranks lowest of
    // the three, kStopNow is 2 and ranks highest.
    switch (request) {
      case kStopNow: return 3;
      case kInterruptPending: return 2;
      case kFlushAndContinue: return 1;
      default: return 0;
    }
  };
  // Saved before the wait, which may overwrite it. If the user chose kStopNow and the wait leaves
  // kContinue, 3 against 0 puts the stop back.
  const int32_t userChoice = cancelRequest_.load();
  WaitForFile(setup_->GetInboundSemaphoreFile(), setup_->GetWaitInterval());
  if (strength(userChoice) >= strength(cancelRequest_.load())) cancelRequest_.store(userChoice);
  // OutboundExchange compares with these same fields, so they also decide when results are next
  // written.
  lastExchangeHour_ = hour_, lastExchangeDay_ = day_, lastExchangeMonth_ = month_, lastExchangeYear_ = year_;
  setup_->ReadExternalGrids(year_, month_, day_, hour_);
  if (setup_->HasExternalGroundwaterTable()) unsatzone_->ApplyExternalGroundwaterTable(setup_->GetExternalTimeStep());
}

void ModellApplication::OutboundExchange(bool repetitionFollows) {
  // Refreshes the date first, since the comparisons below need the current one. With 'D' and the
  // last inbound exchange on day 5, a date of day 6 makes the export due.
  if (!meteo_.empty()) meteo_.front()->GetDate(hour_, day_, month_, year_);
  const char rhythm = setup_->GetCouplingRhythm();
  const bool hourChanged = hour_ != lastExchangeHour_, dayChanged = day_ != lastExchangeDay_,
             monthChanged = month_ != lastExchangeMonth_, yearChanged = year_ != lastExchangeYear_;
  const bool due = rhythm == 'I' || endOfData_ || (rhythm == 'H' && hourChanged) || (rhythm == 'D' && dayChanged) ||
                   (rhythm == 'M' && monthChanged) || (rhythm == 'Y' && yearChanged);
  if (!due) {
    setup_->AccumulateExportGrids();
    return;
  }
  // At the end of the data all four flags are true, so periods still open are closed too. The
  // grids are written before the semaphore, so the partner finds them there when it is signalled.
  setup_->WriteExportGrids(static_cast<int32_t>(hour_), static_cast<int32_t>(day_), static_cast<int32_t>(month_),
                           static_cast<int32_t>(year_), hourChanged || endOfData_, dayChanged || endOfData_,
                           monthChanged || endOfData_, yearChanged || endOfData_);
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
