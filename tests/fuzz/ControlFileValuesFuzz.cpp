// Section and value reading of a model object. The first line of the input
// lists what is read after "[values]": i int32, l int64, d double, s word,
// t two doubles, p a pair of int32 and double; the rest is the control file.
#include <string>

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view kinds = input.substr(0, std::min<size_t>(newline, 64));
  kavro_fuzz::WriteScratch("control.ini", newline == std::string_view::npos ? "" : input.substr(newline + 1));
  kavro_fuzz::ExpectCleanEnd([&] {
    kavro_fuzz::FuzzModel model;
    if (!model.FindSection("[values]", false)) return;
    for (const char kind : kinds) {
      int32_t i = 0;
      int64_t l = 0;
      double d = 0.0, e = 0.0;
      std::string s;
      switch (kind) {
        case 'i': model.ReadValue(i, "int32"); break;
        case 'l': model.ReadValue(l, "int64"); break;
        case 'd': model.ReadValue(d, "double"); break;
        case 's': model.ReadValue(s, "word"); break;
        case 't': model.ReadTwoValues(d, e, "two doubles"); break;
        case 'p': model.ReadTwoValues(i, d, "pair"); break;
        default: break;
      }
    }
    model.FindSection("[values]", true);
  });
  return 0;
}
