// "[routing_model]" from its control values on: the routing descriptions (TG
// blocks with their channels, inflows, abstractions and reservoirs), the
// sections they name ("[lake_model]", the rule sections of reservoirs and
// abstractions) and the water level-discharge tables built from them, read
// as the model reads them over six sub-basins with the codes 101 to 106; the
// zones are given directly, so no grid is read.
#include <filesystem>

#include "core/ModelError.h"
#include "core/SubmodelSettings.h"
#include "fuzz/FuzzSupport.h"
#include "routing/RoutingRig.h"

namespace {

struct Setup : routing_test::RoutingDomain {
  Setup() {
    // the water level tables and statistics the model writes land in the scratch folder
    std::filesystem::current_path(kavro_fuzz::ScratchDir());
    Place(routing_test::kSixSubbasins, 1, kavro_fuzz::ScratchDir());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // the descriptions name files the model writes and reads
  if (kavro_fuzz::NamesFilesOutside(data, size)) return 0;
  static Setup* setup = new Setup;
  kavro_fuzz::WriteScratch("control.ini", "[output_interval]\n24\n1\n0    discharge unit mm\n0\n\n[routing_model]\n" +
                                              std::string(reinterpret_cast<const char*>(data), size) + "\n");
  kavro_fuzz::ExpectCleanEnd([&] {
    abflussmodellklasse model(kavro_fuzz::Log(), "routing_model", setup->settings, setup->setup);
    model.Release();
  });
  return 0;
}
