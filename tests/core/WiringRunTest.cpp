// The hand-offs between sub-models as a user meets them: a consumer switched
// on without what it takes from others ends the set-up with one FATAL naming
// consumer and input, before any step; the table of hand-offs stands in the
// diagnostics file at DEBUG and only there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

CommandResult RunWithDiagnostics(const TempDir& dir, const std::string& ini, const std::string& level) {
  return RunCommand("OMP_NUM_THREADS=1 '" + KavroBinary() + "' -diagfile:diag.xml -diaglevel:" + level + " " + ini,
                    dir.path().string());
}

TEST(WiringRun, AConsumerWithoutItsInputEndsTheSetUpNamingBoth) {
  TempDir dir;
  // only the temperature is interpolated: no grid holds the water the silting-up takes
  std::string control = CopyExample(dir);
  control = Replaced(control, "[meteo_data_count]\n2\n", "[meteo_data_count]\n1\n");
  control = Replaced(control, "[meteo_names]\ntemperature\nprecipitation\n", "[meteo_names]\ntemperature\n");
  control = Replaced(control, "[precipitation_correction]\n1 ", "[precipitation_correction]\n0 ");
  WriteFile(dir / "dry.ini", control);
  const CommandResult run = RunWithDiagnostics(dir, "dry.ini", "INFO");
  EXPECT_EQ(run.exitCode, 33) << Tail(run.output);
  const std::string message =
      "the sub-model SiltingUpModel is on but gets no water reaching the ground grid [mm] (from none of throughfall0 "
      "or snowcover_outflow or precipitation)";
  EXPECT_NE(run.output.find(message), std::string::npos) << Tail(run.output);
  EXPECT_EQ(run.output.find("time loop:"), std::string::npos) << Tail(run.output);  // no step ran
  const std::string diagnostics = ReadFile(dir / "diag.xml");
  const size_t at = diagnostics.find(message);
  ASSERT_NE(at, std::string::npos) << diagnostics.substr(0, 3000);
  const size_t line = diagnostics.rfind('\n', at);
  EXPECT_NE(diagnostics.substr(line, at - line).find("level=\"0\""), std::string::npos);  // a FATAL entry
}

// With surface routing on, the runoff passes from the soil model's
// sub-basins to the zones of the zone grid and back to the channel routing's
// sub-basins: where the two grids count differently the set-up ends with one
// FATAL naming both counts, before any step (no read past either table).
TEST(WiringRun, SurfaceRoutingBetweenSubbasinsAndZonesOfAnotherCountEndsTheSetUp) {
  struct Case {
    const char* grid;  // the line of the grid that gets four codes
    const char* codes;  // the line of the section that lists them
    const char* message;
  };
  const Case cases[] = {
      {"$grids//zones.asc zonegrid_soilmodel", "1 3                         sub-basin codes",
       "the total runoff handed to the channel routing (routing_model) holds 3 sub-basins, but the channel routing "
       "counts 4 sub-basins of zonegrid_soilmodel"},
      {"$grids//zones.asc   sub-basin codes", "1 3      sub-basin codes of the minimum rain pause",
       "the baseflow handed to the surface routing (SurfaceRoutingModel) holds 3 sub-basins of zonegrid_soilmodel "
       "(unsatzon_model), but the surface routing counts 4 zones of the zone grid"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeCatchment(dir.path().string(), 8, 6, 1, true);
    // the southern row of sub-basin 3 becomes sub-basin 4
    std::string zones = ReadFile(dir / "grids/zones.asc");
    zones.replace(zones.rfind("3 3 3 3"), 7, "4 4 4 4");
    WriteFile(dir / "grids/zones4.asc", zones);
    std::string control = ReadFile(dir / "valley.ini");
    control = Replaced(control, c.grid, Replaced(c.grid, "zones.asc", "zones4.asc"));
    control = Replaced(control, c.codes, Replaced(c.codes, "1 3", "1 4"));
    WriteFile(dir / "four.ini", control);
    const CommandResult run = RunWithDiagnostics(dir, "four.ini", "INFO");
    EXPECT_EQ(run.exitCode, 43) << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, c.message), 1u) << Tail(run.output);
    EXPECT_EQ(run.output.find("time loop:"), std::string::npos) << Tail(run.output);
    const std::string diagnostics = ReadFile(dir / "diag.xml");
    const size_t at = diagnostics.find(c.message);
    ASSERT_NE(at, std::string::npos) << diagnostics.substr(0, 3000);
    const size_t line = diagnostics.rfind('\n', at);
    EXPECT_NE(diagnostics.substr(line, at - line).find("level=\"0\""), std::string::npos);  // a FATAL entry
  }
}

// Without the soil model the channel routing has no runoff to route (43),
// but the sub-models that read the soil model's grids are built before it
// and end the set-up first, each naming the grid it misses (33).
TEST(WiringRun, WithoutTheSoilModelTheSubmodelsItFeedsEndTheSetUpBeforeTheChannelRouting) {
  struct Case {
    std::vector<const char*> off;  // the sections switched off
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{"[unsatzon_model]"}, 33, "directflow not found in memory,\nThese data are needed within SurfaceRoutingModel"},
      {{"[unsatzon_model]", "[SurfaceRoutingModel]"}, 33,
       "Max_Pumping not found in memory,\nThese data are needed within irrigation"},
      {{"[unsatzon_model]", "[SurfaceRoutingModel]", "[irrigation]"}, 33,
       "groundwater_recharge not found in memory,\nThese data are needed within groundwater_flow"},
      {{"[unsatzon_model]", "[SurfaceRoutingModel]", "[irrigation]", "[groundwater_flow]"}, 43,
       "No valid discharges for discharge routing!"},
  };
  TempDir valley;
  MakeCatchment(valley.path().string(), 8, 6, 1, true);
  const std::string example = ReadFile(valley / "valley.ini");
  for (const Case& c : cases) {
    std::string control = example, off;
    for (const char* section : c.off) {
      control = Replaced(control, std::string(section) + "\n1 ", std::string(section) + "\n0 ");
      off += std::string(section) + " ";
    }
    WriteFile(valley / "without.ini", control);
    const CommandResult run = RunWithDiagnostics(valley, "without.ini", "INFO");
    EXPECT_EQ(run.exitCode, c.code) << off << "\n" << Tail(run.output);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << off << "\n" << Tail(run.output);
    EXPECT_EQ(run.output.find("time loop:"), std::string::npos) << off << "\n" << Tail(run.output);
  }
}

TEST(WiringRun, TheTableOfHandOffsStandsInTheDiagnosticsFileAtDebugOnly) {
  TempDir dir;
  WriteFile(dir / "valley.ini", CopyExample(dir));
  for (const std::string level : {"DEBUG", "INFO"}) {
    const CommandResult run = RunWithDiagnostics(dir, "valley.ini", level);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    const std::string diagnostics = ReadFile(dir / "diag.xml");
    // without interception and snow the precipitation itself reaches the ground
    const bool shown =
        diagnostics.find("wiring of the sub-models") != std::string::npos &&
        diagnostics.find("precipitation: water reaching the ground grid [mm] -&gt; SiltingUpModel;") !=
            std::string::npos &&
        diagnostics.find("unsatzon_model: total runoff (record) [m3/s] -&gt; groundwater_flow (off) -") !=
            std::string::npos;
    EXPECT_EQ(shown, level == "DEBUG") << level << "\n" << diagnostics.substr(0, 6000);
  }
}

}  // namespace
}  // namespace kavro_test
