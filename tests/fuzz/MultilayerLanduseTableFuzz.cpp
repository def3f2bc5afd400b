// "[multilayer_landuse]".
#include "fuzz/FuzzSupport.h"
#include "tables/MultilayerLanduseTable.h"

// Gives the whole input as control file to one table read on a freshly built model.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::WriteScratch("control.ini", data, size);
  kavro_fuzz::ExpectCleanEnd([&] {
    kavro_fuzz::FuzzModel model;
    MultilayerLanduseTable::Read(model);
  });
  return 0;
}
