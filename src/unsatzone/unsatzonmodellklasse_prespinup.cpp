// Stand-in until the permafrost pre-spin-up arrives.
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::PreSpinUpStep(const StepDate&) {
  // without heat transfer there is no soil temperature to prepare
  ThrowFatal(*log_, 1040, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
}

void unsatzonmodellklasse::FinishPreSpinUp() {}
