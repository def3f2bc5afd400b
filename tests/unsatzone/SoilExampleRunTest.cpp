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

#include "support/TestSupport.h"

namespace kavro_test {
namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The example's control file with the soil model on, from day 1 to `lastDay`.
std::string SoilRunControl(const std::string& example, int firstDay, int lastDay, int readMode) {
  std::string s = example;
  s = Replaced(s, "[standard_grids]\n4\n",
               "[standard_grids]\n10\n"
               "pt0 pot_transpiration0 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
               "pt1 pot_transpiration1 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
               "rt0 real_transpiration0 fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
               "rt1 real_transpiration1 fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
               "pe potential_evaporation fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
               "re real_evaporation fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n");
  s = Replaced(s, "[unsatzon_model]\n0 ", "[unsatzon_model]\n1 ");
  s = Replaced(s, "1       start day\n", std::to_string(firstDay) + "       start day\n");
  s = Replaced(s, "31      end day\n", std::to_string(lastDay) + "      end day\n");
  s = Replaced(s, "0                           storage read mode",
               std::to_string(readMode) + "                           storage read mode");
  // the state a later run starts from, written at the end of the run
  for (const char* name : {"soil_theta.stk", "soil_hh.stk", "soil_hgeo.stk", "soil_gwstand.asc", "soil_gwlevel.asc",
                           "soil_gwtheta.asc", "soil_baseflow.asc"}) {
    const size_t at = s.find(std::string(name) + " ");
    EXPECT_NE(at, std::string::npos) << name;
    const size_t code = s.find("\n0 ", at);
    s.replace(code, 3, "\n3 ");
  }
  return s;
}

TEST(SoilExampleRun, StatisticsEqualTheExpectedFilesAndARestartContinues) {
  TempDir dir;
  const std::filesystem::path source = std::filesystem::path(KAVRO_SOURCE_DIR);
  std::filesystem::copy(source / "examples/valley", dir.path(), std::filesystem::copy_options::recursive);
  const std::string example = ReadFile(dir / "valley.ini");
  const std::string command = "OMP_NUM_THREADS=3 '" + KavroBinary() + "' soil.ini";

  WriteFile(dir / "soil.ini", SoilRunControl(example, 1, 3, 0));
  const CommandResult first = RunCommand(command, dir.path().string());
  ASSERT_EQ(first.exitCode, 0) << first.output.substr(first.output.size() > 3000 ? first.output.size() - 3000 : 0);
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
  for (const auto& file : std::filesystem::directory_iterator(dir.path() / "output"))
    if (file.path().filename().string().rfind("soil_", 0) == 0)
      std::filesystem::copy_file(file.path(), dir.path() / file.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  WriteFile(dir / "soil.ini", SoilRunControl(example, 4, 5, 1));
  const CommandResult second = RunCommand(command, dir.path().string());
  ASSERT_EQ(second.exitCode, 0) << second.output.substr(second.output.size() > 3000 ? second.output.size() - 3000 : 0);
  EXPECT_EQ(second.output.find("error in storage file content reading"), std::string::npos);
  EXPECT_NE(second.output.find("reading ./soil_theta.stk"), std::string::npos) << second.output.substr(0, 3000);
}

// The soil model's control file with one groundwater layer under it and its
// three sub-basins routed to the outlet (sub-basins 1 and 2 flow into 3).
std::string CoupledRunControl(const std::string& example) {
  std::string s = SoilRunControl(example, 1, 3, 0);
  s = Replaced(s, "[standard_grids]\n10\n",
               "[standard_grids]\n16\n"
               "at aquifer_thickness_1 fillcode = 0; readcode = 0; defaultValue = 10; writecode = 0;\n"
               "kx gw_k_x_1 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
               "ky gw_k_y_1 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
               "sc gw_storage_coeff_1 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
               "fh gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
               "fq gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n");
  s = Replaced(s, "[groundwater_flow]\n0\n$time\n",
               "[groundwater_flow]\n1\n$time\n1 method\n200 maxiter\n1e-6 maxerror\n1.0 alpha\n1.2 sor\n"
               "0 grid read parameter\n1 layers\n0 0 control point\ngw_point.txt\n"
               "gw_head_1.asc\n0\ngw_flow_x_1.asc\n0\ngw_flow_y_1.asc\n0\ngw_balance_1.asc\n0\n");
  const std::string channel = " kh=2 kv=10 bm=5 bf=40 dmax=1 Mm=30 Mf=15 I=0.001 L=3000";
  s = Replaced(s, "[routing_model]\n0\n$time\n",
               "[routing_model]\n1\n$time\n1 1000 20 4\nqstat.tab 2024\nnone.txt\n0\n0\n"
               "TG 3 (outlet) A=15.72 F=1\nOL 1" + channel + " A=4.9\nOL 2" + channel + " A=6.4\n");
  return s;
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
    WriteFile(dir / "coupled.ini", CoupledRunControl(ReadFile(dir / "valley.ini")));
    const CommandResult run = RunCommand(
        "OMP_NUM_THREADS=" + std::to_string(threads[t]) + " '" + KavroBinary() + "' coupled.ini", dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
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
