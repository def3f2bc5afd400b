// The soil model in the time loop.
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::BeginStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  if (flowControl_ == 0) return;
  SetDate(hour, day, month, year);
}

void unsatzonmodellklasse::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  if (flowControl_ == 0) return;
  SetDate(hour, day, month, year);
  SolveCellColumns(StepDate{year, month, day, hour});
}

void unsatzonmodellklasse::FinishStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  (void)hour;
  (void)day;
  (void)month;
  (void)year;
}

void unsatzonmodellklasse::UpdateMaxPumping() {}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(double externalStepMinutes) { (void)externalStepMinutes; }

void unsatzonmodellklasse::InitLakes(const std::string& section) { (void)section; }

void unsatzonmodellklasse::PreSpinUpStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  (void)hour;
  (void)day;
  (void)month;
  (void)year;
  // without heat transfer there is no soil temperature to prepare
  ThrowFatal(*log_, 1040, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
}

void unsatzonmodellklasse::FinishPreSpinUp() {}

void unsatzonmodellklasse::FlushOutputs() {}
