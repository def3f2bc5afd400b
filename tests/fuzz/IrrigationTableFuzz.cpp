// "[irrigation]" and the irrigation table with its schedule rules.
#include "fuzz/FuzzSupport.h"
#include "io/StatisticsTable.h"
#include "setup/defaultini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string control = kavro_fuzz::WriteScratch("control.ini", data, size);
  kavro_fuzz::ExpectCleanEnd([&] {
    GridStore store;
    StatisticsTable statistics;
    int32_t error = 0;
    defaultini setup(error, kavro_fuzz::Log(), control, &statistics, 200, 2, &store);
    struct ReleaseAtEnd {
      defaultini& s;
      ~ReleaseAtEnd() { s.Release(); }
    } release{setup};
    setup.ReadIrrigationTable(2);
  });
  return 0;
}
