// "[soil_table]" in the one-line and the key-block format with the hydraulic
// tables made from it. A first byte '1' selects model variant 1, anything
// else variant 2.
#include "fuzz/FuzzSupport.h"
#include "tables/SoilTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t variant = size > 0 && data[0] == '1' ? 1 : 2;
  kavro_fuzz::WriteScratch("control.ini", data, size);
  kavro_fuzz::ExpectCleanEnd([&] {
    kavro_fuzz::FuzzModel model;
    SoilTable table;
    table.Read(model, variant);
  });
  return 0;
}
