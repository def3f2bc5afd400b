// Stack files (grids with levels) of the model geometry: ASCII, binary
// double and float.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::WriteScratch("stack.in", data, size);
  for (const bool wholeGrid : {true, false}) {
    kavro_fuzz::ExpectCleanEnd([&] {
      kavro_fuzz::FuzzModel model;
      model.SetRowBand(2, 4);
      Matrix3D stack = nullptr;
      kavro_fuzz::FreeAtEnd free(model, stack);
      model.ReadStack("stack.in", stack, wholeGrid);
    });
  }
  return 0;
}
