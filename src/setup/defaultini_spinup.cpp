// Spin-up settings and hydrologic response units.
#include "setup/defaultini.h"

namespace {
constexpr const char* kNotYet = " is not available in this version of Kavro";
}

void defaultini::ReadSpinUpSettings(int32_t& spinUp, int32_t& temperaturePreSpinUp, int32_t& repeatCount) {
  spinUp = temperaturePreSpinUp = repeatCount = 0;
  control_.Close();
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "Error opening ", controlFileName_);
  if (FindSection("[SpinUp]", false)) {
    if (!control_.Scan(spinUp)) ControlFileError("SpinUp-switch not found", "");
    control_.RestOfLine();
    if (spinUp != 0) ThrowFatal(*log_, errc::kValueMissing, "[SpinUp]: spin-up runs", kNotYet);
  }
  control_.Close();
}
