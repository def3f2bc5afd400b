// The general settings, the model time and the sub-step count of the set-up.
#include "fuzz/SetupFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string control = kavro_fuzz::WriteScratch("control.ini", data, size);
  kavro_fuzz::ReadSetup(control, [&](defaultini& setup) {
    setup.ReadGeneralSettings(control);
    setup.OpenControlFile();
    setup.ReadModelTime();
    setup.ReadSubstepCount();
  });
  return 0;
}
