// The example catchment with every sub-model of the water path switched on:
// potential and real evapotranspiration, interception, snow, silting-up, the
// soil model, surface routing, groundwater and channel routing, wired by the
// application. The run gives the same files at one and four threads, its
// storage file carries the sections of the routing, the soil model, the
// surface routing and the snow model in this order, and a later run starts
// from it without a report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// The last value of a statistics file's last row.
double LastValue(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  const size_t tab = text.rfind('\t', end);
  return tab == std::string::npos ? 0.0 : std::stod(text.substr(tab + 1, end - tab));
}

TEST(CatchmentChainRun, EverySubmodelOfTheWaterPathJoinsInAndARestartContinues) {
  const std::vector<std::string> files = {"qstat.tab", "qgsr.tab", "soil_qg.tab", "soil_gwstand.tab", "etr.tab",
                                          "ei.tab",    "p_snow.tab", "storage.tab", "siltingup_runoff.tab"};
  std::vector<std::string> outputs[2];
  const int threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    TempDir dir;
    const std::string example = CopyExample(dir);
    WriteValleyFloorRivers(dir.path());
    WriteFile(dir / "chain.ini", WithEveryWaterPathSubmodel(example, 1, 2, 0));
    const CommandResult run = RunExample(dir, "chain.ini", threads[t]);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << Tail(run.output);
    // the routing counts by the soil model's sub-basins and ranks no zone grid of its own
    EXPECT_EQ(run.output.find("ranking zones from grids/zones.asc for routing_model"), std::string::npos);
    for (const std::string& name : files) outputs[t].push_back(ReadFile(dir / ("output/" + name)));

    const std::string& routed = outputs[t][0];
    EXPECT_GT(LastValue(routed), 0.0) << routed;                // the outlet gets water
    EXPECT_GT(LastValue(outputs[t][1]), 0.0) << outputs[t][1];  // by the surface routing's total runoff
    EXPECT_GT(LastValue(outputs[t][4]), 0.0) << outputs[t][4];  // real evapotranspiration
    EXPECT_GT(LastValue(outputs[t][6]), 0.0) << outputs[t][6];  // snowfall
    if (t == 1) continue;

    // the storage file: routing first, then the soil model, surface routing and snow appended
    const std::string state = ReadFile(dir / "output/soil_state.txt_0");
    size_t at = 0;
    for (const char* section : {"[routing_model]", "[unsatzon_model]", "[SurfaceRoutingModel]", "[snow_model]"}) {
      const size_t found = state.find(section, at);
      ASSERT_NE(found, std::string::npos) << section;
      at = found;
    }
    // the next run starts from the state of the first
    KeepSoilState(dir);
    WriteFile(dir / "chain.ini", WithEveryWaterPathSubmodel(example, 3, 3, 1));
    const CommandResult second = RunExample(dir, "chain.ini", threads[t]);
    ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
    EXPECT_EQ(second.output.find("error in storage file content reading"), std::string::npos) << Tail(second.output);
    EXPECT_EQ(second.output.find("FATAL"), std::string::npos) << Tail(second.output);
  }
  for (size_t f = 0; f < files.size(); ++f) EXPECT_EQ(outputs[0][f], outputs[1][f]) << files[f];
}

}  // namespace
}  // namespace kavro_test
