// The irrigation table.
#include "setup/defaultini.h"

namespace {
constexpr const char* kNotYet = " is not available in this version of Kavro";
}

void defaultini::ReadIrrigationTable(int32_t modelVariant) {
  if (modelVariant <= 1) return;
  FindSection("[irrigation]", true);
  ReadValue(irrigationSwitch_, "irrigation switch");
  if (irrigationSwitch_ != 0) ThrowFatal(*log_, errc::kValueMissing, "[irrigation]: irrigation", kNotYet);
}

void defaultini::check_irrig_Codes(int32_t) {}
