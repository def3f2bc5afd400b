// Grid-list files of method 9: the header with the image raster and one grid
// file name per record. The records are walked, the grids not read.
#include "fuzz/MeteoFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_test::MeteoFixture& f = kavro_fuzz::MeteoDomain();
  kavro_test::WriteFile(f.Path("grids.lst"), std::string(reinterpret_cast<const char*>(data), size));
  kavro_test::SectionLines lines;
  lines.method = "9";
  lines.stationLines = {f.Path("grids.lst")};
  lines.methodLine = "8.916787e-5 0.0767528404 127 6.0e-6 0.098   mapping";
  kavro_fuzz::WalkInterpolation(lines, 0);
  return 0;
}
