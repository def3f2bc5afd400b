// Grid files of the model geometry (5 rows, 4 columns): ASCII, binary double
// and float, and GIF as recognised from the first bytes; read once for the
// whole grid with holes filled, once for rows 2 to 4 only.
#include "fuzz/FuzzSupport.h"

namespace {
void Read(int32_t fillCode, bool wholeGrid) {
  kavro_fuzz::ExpectCleanEnd([&] {
    kavro_fuzz::FuzzModel model;
    model.SetRowBand(2, 4);
    Matrix grid = nullptr;
    kavro_fuzz::FreeAtEnd free(model, grid);
    model.ReadGrid("grid.in", grid, fillCode, true, true, 1.0, true, wholeGrid, 0, false);
  });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::WriteScratch("grid.in", data, size);
  Read(1, true);
  Read(0, false);
  return 0;
}
