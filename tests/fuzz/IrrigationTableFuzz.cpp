// "[irrigation]" and the irrigation table with its schedule rules.
#include "fuzz/SetupFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string control = kavro_fuzz::WriteScratch("control.ini", data, size);
  kavro_fuzz::ReadSetup(control, [](defaultini& setup) { setup.ReadIrrigationTable(2); });
  return 0;
}
