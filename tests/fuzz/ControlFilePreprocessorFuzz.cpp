// The control-file preprocessor: "$set" symbols, joins, comments, limits.
#include "fuzz/FuzzSupport.h"
#include "setup/ControlFilePreprocessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source = kavro_fuzz::WriteScratch("control.ini", data, size);
  kavro_fuzz::ExpectCleanEnd([&] { ControlFilePreprocessor(kavro_fuzz::Log()).PreprocessControlFile(source); });
  return 0;
}
