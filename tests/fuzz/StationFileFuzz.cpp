// Station data files: header lines, start record, buffered records. A first
// byte '4' interpolates by Thiessen polygons, anything else by inverse
// distances with "AdditionalColumns=1" when it is 'A'.
#include "fuzz/MeteoFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_test::MeteoFixture& f = kavro_fuzz::MeteoDomain();
  kavro_test::WriteFile(f.Path("stations.dat"), std::string(reinterpret_cast<const char*>(data), size));
  kavro_test::SectionLines lines;
  const char first = size > 0 ? static_cast<char>(data[0]) : ' ';
  lines.method = first == '4' ? "4" : "1";
  lines.stationLines = {f.Path("stations.dat") + (first == 'A' ? "   AdditionalColumns=1" : "")};
  kavro_fuzz::WalkInterpolation(lines, 3);
  return 0;
}
