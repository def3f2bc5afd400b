// "[RegionalSuperposition]": the entity count and the entity blocks, then
// one step and the outputs. The domain has one region (code 3) and two
// input grids, "gridA" and "gridB".
#include "fuzz/MeteoFuzzSupport.h"
#include "meteo/RegionalSuperposition.h"
#include "setup/RegionTable.h"

namespace {

struct Regions {
  kavro_test::OwnedGrid regions{3, 4, 3.0}, weights{3, 4, 1.0}, instances{3, 4, 0.0}, a{3, 4, 2.0}, b{3, 4, 5.0};
  RegionTable table;
  Regions() {
    kavro_test::MeteoFixture& f = kavro_fuzz::MeteoDomain();
    table.regionCount = 1;
    table.largestCode = 3;
    table.codeMap.assign(4, 0);
    table.codeMap[3] = 1;
    for (const auto& [grid, name] : std::initializer_list<std::pair<kavro_test::OwnedGrid*, const char*>>{
             {&regions, "regression_regions"}, {&weights, "regression_weights1"}, {&instances, "MPIRegions"},
             {&a, "gridA"}, {&b, "gridB"}})
      f.Register(f.store.FirstFree(), name, grid->data(), name);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // the section names files it writes; absolute names ("/...") and names
  // taken as they stand ("~...") would write outside the scratch folders
  if (kavro_fuzz::NamesFilesOutside(data, size)) return 0;
  static Regions* regions = new Regions();
  kavro_test::MeteoFixture& f = kavro_fuzz::MeteoDomain();
  kavro_test::WriteFile(f.Path("control.ini"), "[RegionalSuperposition]\n1   flow control\n60  minutes\n" +
                                                   std::string(reinterpret_cast<const char*>(data), size) +
                                                   "\n[next_section]\n1\n");
  kavro_fuzz::ExpectCleanEnd([&] {
    StatisticsTable statistics;
    RegionalSuperposition s(kavro_fuzz::Log(), "RegionalSuperposition", f.settings.ForSubmodels(&f.store, &statistics),
                            &regions->table);
    kavro_fuzz::ReleaseAtEnd release(s);
    s.RunStep(StepDate{2000, 1, 1, 0});
    s.WriteOutputs();
  });
  return 0;
}
