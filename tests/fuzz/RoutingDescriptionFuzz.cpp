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

struct Setup {
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents{RowExtent{1, 0}, RowExtent{1, 1}};
  StatisticsTable statistics;
  SubmodelSettings settings;
  tracer_info_table tracers;
  RoutingSetup setup;

  Setup() {
    // the water level tables and statistics the model writes land in the scratch folder
    std::filesystem::current_path(kavro_fuzz::ScratchDir());
    routing_test::FillZones(zones, routing_test::kSixSubbasins);
    settings.controlFileName = kavro_fuzz::ScratchDir() + "control.ini";
    settings.geometry = {1, 1, 0.0, 0.0, 1000.0, -9999.0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.lastRow = 1;
    settings.logInterval = 0;
    settings.outputDir = kavro_fuzz::ScratchDir();
    settings.initialStateDir = kavro_fuzz::ScratchDir();
    settings.statisticsTable = &statistics;
    tracers.resize(2);
    tracers[1].tag = "tr1";
    tracers[1].statext = "txt";
    setup.start = StepDate{2001, 1, 1, 0};
    setup.tracerCount = 1;
    setup.tracers = &tracers;
    setup.zones = &zones;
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
    int32_t error = 0;
    abflussmodellklasse model(error, kavro_fuzz::Log(), "routing_model", setup->settings, setup->setup);
    model.Release();
    if (error != 0) throw ModelError(error);
  });
  return 0;
}
