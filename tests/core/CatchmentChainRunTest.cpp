// The example catchment with every sub-model of the water path switched on:
// potential and real evapotranspiration, interception, snow, silting-up, the
// soil model, surface routing, groundwater and channel routing, wired by the
// application. The run gives the same files at one and four threads, its
// storage file carries the sections of the routing, the soil model, the
// surface routing and the snow model in this order, and a later run starts
// from it without a report.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// A grid like the zone grid with a river in columns 25 and 26 (the valley
// floor): value(zone code) on the river's cells, nodata elsewhere.
void WriteRiverGrid(const std::filesystem::path& folder, const std::string& name,
                    const std::function<std::string(const std::string&)>& value) {
  std::istringstream in(ReadFile(folder / "grids/zones.asc"));
  std::string out, line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) out += line + "\n";
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::string cell;
    for (int c = 1; cells >> cell; ++c) {
      const bool river = (c == 25 || c == 26) && cell != "-9999";
      out += (c > 1 ? " " : "") + (river ? value(cell) : std::string("-9999"));
    }
    out += "\n";
  }
  WriteFile(folder / ("grids/" + name + ".asc"), out);
}

std::string ChainControl(const std::string& example, int firstDay, int lastDay, int readMode) {
  std::string s = example;
  s = WithStandardGrids(s,
                        "ws wind_speed fillcode = 0; readcode = 0; defaultValue = 2; writecode = 0;\n"
                        "rh air_humidity fillcode = 0; readcode = 0; defaultValue = 0.7; writecode = 0;\n"
                        "gr global_radiation fillcode = 0; readcode = 0; defaultValue = 150; writecode = 0;\n"
                        "$grids//river_depth.asc river_depth fillcode = 0; readcode = 1; writecode = 0;\n"
                        "$grids//river_width.asc river_width fillcode = 0; readcode = 1; writecode = 0;\n"
                        "$grids//river_links.asc river_links fillcode = 0; readcode = 1; writecode = 0;\n");
  std::string et = "[evapotranspiration]\n1\n$time\n1 Penman-Monteith\n1 1 1 1 1 1 1 1 1 1 1 1\n"
                   "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n1.0\n";
  for (const char* name : {"etp", "etr", "evap", "evar", "snowevap", "eip"})
    et += std::string(name) + ".asc\n0\n" + name + ".tab 2024\n";
  et += "rgex.tab 0\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.6 0.0\n"
        "cloud.tab 0\n";
  s = Replaced(s, "[evapotranspiration]\n0\n$time\n", et);
  s = Replaced(s, "[interception_model]\n0\n$time\n",
               "[interception_model]\n1\n$time\n1\ntf.asc\n0\ntf.tab 2024\nei.asc\n0\nei.tab 2024\nsi.asc\n0\n"
               "si.tab 2024\n0.2\n0\n");
  // a July cold enough for snow: rain and snow part at 17 degC, melt from 14 degC on
  std::string snow = "[snow_model]\n1\n$time\n1\n1.0\n17.0\n14.0\n0.1\n0.5\n4.0\n2.0\n0.5\n0.01\n1.0\n3.0\n0.45\n0.85\n";
  for (const char* name : {"rain", "snow", "snowdays", "snowage"})
    snow += std::string(name) + ".asc\n0\np_" + name + ".tab 2024\n";
  snow += "albedo.tab 2024\noutflow.asc\n0\noutflow.tab 2024\nmeltonly.asc\n0\nmeltonly.tab 2024\nsolid.asc\n0\n"
          "liquid.asc\n0\nstorage.tab 2024\ntotal.asc\n0\n0\n";
  s = Replaced(s, "[snow_model]\n0\n$time\n", snow);
  s = Replaced(s, "[SurfaceRoutingModel]\n0\n$time\n",
               "[SurfaceRoutingModel]\n1\n$time\n2\nqdsr.tab 2024\nqisr.tab 2024\nqbsr.tab 2024\nqgsr.tab 2024\n"
               "velocity.stk\n0\nflux.stk\n0\n0.001\n20\n1e-9\n100\n60\n600\n0.01\n1\n0\n");
  return WithSoilModel(WithGroundwaterAndRouting(s), firstDay, lastDay, readMode);
}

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
    WriteRiverGrid(dir.path(), "river_depth", [](const std::string&) { return "1"; });
    WriteRiverGrid(dir.path(), "river_width", [](const std::string&) { return "2"; });
    WriteRiverGrid(dir.path(), "river_links", [](const std::string& zone) { return zone; });
    WriteFile(dir / "chain.ini", ChainControl(example, 1, 2, 0));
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
    WriteFile(dir / "chain.ini", ChainControl(example, 3, 3, 1));
    const CommandResult second = RunExample(dir, "chain.ini", threads[t]);
    ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
    EXPECT_EQ(second.output.find("error in storage file content reading"), std::string::npos) << Tail(second.output);
    EXPECT_EQ(second.output.find("FATAL"), std::string::npos) << Tail(second.output);
  }
  for (size_t f = 0; f < files.size(); ++f) EXPECT_EQ(outputs[0][f], outputs[1][f]) << files[f];
}

}  // namespace
}  // namespace kavro_test
