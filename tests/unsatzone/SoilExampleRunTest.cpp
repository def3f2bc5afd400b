// The example catchment with the soil model switched on (evapotranspiration
// grids given as constant stand-ins): the run ends normally, its soil
// statistics equal the expected files kept beside this test, and a second
// run started from its state continues without a report. After an intended
// change of the soil model, copy the soil_*.tab files of the first run into
// tests/unsatzone/data/valley_soil.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// The example's control file with the soil model on and stand-ins for the
// evapotranspiration grids, from day `firstDay` to `lastDay`.
std::string SoilRunControl(const std::string& example, int firstDay, int lastDay, int readMode) {
  std::string s = example;
  s = WithStandardGrids(s,
                        "pt0 pot_transpiration0 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
                        "pt1 pot_transpiration1 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
                        "rt0 real_transpiration0 fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
                        "rt1 real_transpiration1 fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
                        "pe potential_evaporation fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
                        "re real_evaporation fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n");
  return WithSoilModel(s, firstDay, lastDay, readMode);
}

TEST(SoilExampleRun, StatisticsEqualTheExpectedFilesAndARestartContinues) {
  TempDir dir;
  const std::filesystem::path source = std::filesystem::path(KAVRO_SOURCE_DIR);
  std::filesystem::copy(source / "examples/valley", dir.path(), std::filesystem::copy_options::recursive);
  const std::string example = ReadFile(dir / "valley.ini");
  const std::string command = "OMP_NUM_THREADS=3 '" + KavroBinary() + "' soil.ini";

  WriteFile(dir / "soil.ini", SoilRunControl(example, 1, 3, 0));
  const CommandResult first = RunCommand(command, dir.path().string());
  ASSERT_EQ(first.exitCode, 0) << Tail(first.output);
  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(source / "tests/unsatzone/data/valley_soil")) {
    const std::string name = file.path().filename().string();
    EXPECT_EQ(ReadFile(dir / ("output/" + name)), ReadFile(file.path().string())) << name;
    ++compared;
  }
  EXPECT_GE(compared, 4u);
  const std::string state = ReadFile(dir / "output/soil_state.txt_0");
  EXPECT_EQ(state.rfind("[unsatzon_model]\n3 (number of subasins)\n", 0), 0u) << state.substr(0, 100);

  // the next run starts from the state files of the first
  StartFromSoilState(dir.path());
  WriteFile(dir / "soil.ini", SoilRunControl(example, 4, 5, 1));
  const CommandResult second = RunCommand(command, dir.path().string());
  ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
  EXPECT_EQ(second.output.find("error in storage file content reading"), std::string::npos);
  EXPECT_NE(second.output.find("reading ./soil_theta.stk"), std::string::npos) << second.output.substr(0, 3000);
}

// The application wires the three together: the groundwater model starts
// from the soil model's grids, the routing counts by the soil model's
// sub-basins (it ranks no zone grid of its own) and routes its runoff; the
// whole run gives the same files at one and four threads.
TEST(SoilExampleRun, GroundwaterAndRoutingJoinTheSoilModel) {
  const std::filesystem::path source = std::filesystem::path(KAVRO_SOURCE_DIR);
  std::string outputs[2][3];
  const int threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    TempDir dir;
    std::filesystem::copy(source / "examples/valley", dir.path(), std::filesystem::copy_options::recursive);
    WriteFile(dir / "coupled.ini", WithGroundwaterAndRouting(SoilRunControl(ReadFile(dir / "valley.ini"), 1, 3, 0)));
    const CommandResult run = RunCommand(
        "OMP_NUM_THREADS=" + std::to_string(threads[t]) + " '" + KavroBinary() + "' coupled.ini", dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    EXPECT_EQ(run.output.find("FATAL"), std::string::npos);
    EXPECT_NE(run.output.find("ranking zones from grids/zones.asc for unsatzon_model"), std::string::npos);
    EXPECT_EQ(run.output.find("ranking zones from grids/zones.asc for routing_model"), std::string::npos);
    EXPECT_NE(run.output.find("GWlevel 1, MPI-rank 0, Steps"), std::string::npos) << "no groundwater sub-step";
    const char* files[3] = {"qstat.tab", "soil_gwstand.tab", "soil_qg.tab"};
    for (int f = 0; f < 3; ++f) outputs[t][f] = ReadFile(dir / (std::string("output/") + files[f]));

    // the outlet's routed discharge on the last day: the runoff of all three sub-basins reaches it
    const std::string& routed = outputs[t][0];
    const size_t last = routed.rfind("2021\t 7\t 3\t24");
    ASSERT_NE(last, std::string::npos) << routed;
    std::istringstream row(routed.substr(last));
    double year = 0, month = 0, day = 0, hour = 0, first = 0, second = 0, outlet = 0;
    row >> year >> month >> day >> hour >> first >> second >> outlet;
    EXPECT_GT(outlet, 0.0) << routed;
  }
  for (int f = 0; f < 3; ++f) EXPECT_EQ(outputs[0][f], outputs[1][f]) << f;
}

}  // namespace
}  // namespace kavro_test
