// Regression files of method 2 in text form (first line "jr mo ...") and in
// binary form (anything else).
#include "fuzz/MeteoFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_test::MeteoFixture& f = kavro_fuzz::MeteoDomain();
  kavro_test::WriteFile(f.Path("regression.dat"), std::string(reinterpret_cast<const char*>(data), size));
  kavro_test::SectionLines lines;
  lines.method = "2";
  lines.methodLine = f.Path("regression.dat");
  kavro_fuzz::WalkInterpolation(lines, 3);
  return 0;
}
