// Settings of the coupling with an external model.
#include "setup/defaultini.h"

namespace {
constexpr const char* kNotYet = " is not available in this version of Kavro";
}

void defaultini::GetCouplingParameters() {
  control_.Close();
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, 14, "error opening ", controlFileName_);
  if (!FindSection("[ExternalCoupling]", false)) return;
  ReadValue(couplingMode_, "coupling mode");
  if (couplingMode_ != 0) ThrowFatal(*log_, errc::kValueMissing, "[ExternalCoupling]: external coupling", kNotYet);
}
