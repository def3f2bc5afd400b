// The permafrost pre-spin-up of the soil model.
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::PreSpinUpStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  (void)hour;
  (void)day;
  (void)month;
  (void)year;
  // without heat transfer there is no soil temperature to prepare
  ThrowFatal(*log_, 1040, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
}

void unsatzonmodellklasse::FinishPreSpinUp() {}
