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
#include <vector>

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

// A scratch copy of the example catchment in dir; returns its control text.
std::string CopyExample(const TempDir& dir) {
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                        std::filesystem::copy_options::recursive);
  return ReadFile(dir / "valley.ini");
}

// Runs the program on control file `ini` of dir with that many threads.
CommandResult RunExample(const TempDir& dir, const std::string& ini, int threads) {
  return RunCommand("OMP_NUM_THREADS=" + std::to_string(threads) + " '" + KavroBinary() + "' " + ini,
                    dir.path().string());
}

// The end of a run's output, where its failure stands.
std::string Tail(const std::string& output) { return output.substr(output.size() > 3000 ? output.size() - 3000 : 0); }

// Puts the soil model's state files of a run where the next run reads them.
void KeepSoilState(const TempDir& dir) {
  for (const auto& file : std::filesystem::directory_iterator(dir.path() / "output"))
    if (file.path().filename().string().rfind("soil_", 0) == 0)
      std::filesystem::copy_file(file.path(), dir.path() / file.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
}

TEST(SoilExampleRun, StatisticsEqualTheExpectedFilesAndARestartContinues) {
  TempDir dir;
  const std::string example = CopyExample(dir);
  WriteFile(dir / "soil.ini", SoilRunControl(example, 1, 3, 0));
  const CommandResult first = RunExample(dir, "soil.ini", 3);
  ASSERT_EQ(first.exitCode, 0) << Tail(first.output);
  size_t compared = 0;
  const std::filesystem::path expected = std::filesystem::path(KAVRO_SOURCE_DIR) / "tests/unsatzone/data/valley_soil";
  for (const auto& file : std::filesystem::directory_iterator(expected)) {
    const std::string name = file.path().filename().string();
    EXPECT_EQ(ReadFile(dir / ("output/" + name)), ReadFile(file.path().string())) << name;
    ++compared;
  }
  EXPECT_GE(compared, 4u);
  const std::string state = ReadFile(dir / "output/soil_state.txt_0");
  EXPECT_EQ(state.rfind("[unsatzon_model]\n3 (number of subasins)\n", 0), 0u) << state.substr(0, 100);

  // the next run starts from the state files of the first
  KeepSoilState(dir);
  WriteFile(dir / "soil.ini", SoilRunControl(example, 4, 5, 1));
  const CommandResult second = RunExample(dir, "soil.ini", 3);
  ASSERT_EQ(second.exitCode, 0) << Tail(second.output);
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
  std::string outputs[2][3];
  const int threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    TempDir dir;
    WriteFile(dir / "coupled.ini", CoupledRunControl(CopyExample(dir)));
    const CommandResult run = RunExample(dir, "coupled.ini", threads[t]);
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

// The coupled run with a river on every cell, each linked to the reach of
// its own sub-basin, its bed 2 cm below the surface: mostly above the
// groundwater table, so the cells draw river water (kolmation in 1/s; 0: no
// exchange).
std::string RiverRunControl(const std::string& example, double kolmation) {
  std::string s = CoupledRunControl(example);
  s = Replaced(s, "[standard_grids]\n16\n",
               "[standard_grids]\n20\n"
               "$grids//zones.asc river_links fillcode = 0; readcode = 1; writecode = 0;\n"
               "rd river_depth fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
               "rw river_width fillcode = 0; readcode = 0; defaultValue = 20; writecode = 0;\n"
               "kl kolmation fillcode = 0; readcode = 0; defaultValue = " + std::to_string(kolmation) +
               "; writecode = 0;\n");
  s = Replaced(s, "0       surface water interaction", "2       surface water interaction");
  s = Replaced(s, "soil_gwin.tab 0 ", "soil_gwin.tab 2024 ");
  return s;
}

// The values of the last row of a statistics file, its date columns left out.
std::vector<double> LastRow(const std::string& table) {
  const size_t end = table.find_last_not_of('\n');
  const size_t start = table.rfind('\n', end);
  std::istringstream row(table.substr(start == std::string::npos ? 0 : start + 1));
  std::vector<double> values;
  double v = 0.0;
  for (int i = 0; i < 4; ++i) row >> v;
  while (row >> v) values.push_back(v);
  return values;
}

// The river water the soil model draws in a step reaches the routing as a
// rate over the step; the routing takes it from the reaches' water and resets
// it. With the exchange the soil gives more runoff (the table rises), yet
// less reaches the outlet; the same at one and four threads.
TEST(SoilExampleRun, RiverWaterTheCellsDrawLeavesTheRoutedDischarge) {
  struct Run {
    double kolmation;
    int threads;
    std::string routed, runoff, drawn;
  };
  Run runs[] = {{0.0, 1, {}, {}, {}}, {1e-4, 1, {}, {}, {}}, {1e-4, 4, {}, {}, {}}};
  for (Run& r : runs) {
    TempDir dir;
    WriteFile(dir / "rivers.ini", RiverRunControl(CopyExample(dir), r.kolmation));
    const CommandResult run = RunExample(dir, "rivers.ini", r.threads);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    r.routed = ReadFile(dir / "output/qstat.tab");
    r.runoff = ReadFile(dir / "output/soil_qg.tab");
    r.drawn = ReadFile(dir / "output/soil_gwin.tab");
  }
  // last day: sub-basins 1, 2, 3 (and the mean of the soil's rows); the outlet is routing column 3
  const std::vector<double> drawn = LastRow(runs[1].drawn);
  ASSERT_GE(drawn.size(), 3u) << runs[1].drawn;
  EXPECT_GT(drawn[0], 0.0) << runs[1].drawn;
  EXPECT_GT(drawn[1], 0.0) << runs[1].drawn;
  EXPECT_EQ(LastRow(runs[0].drawn), std::vector<double>(drawn.size(), 0.0)) << runs[0].drawn;
  const std::vector<double> runoffWithout = LastRow(runs[0].runoff), runoffWith = LastRow(runs[1].runoff);
  ASSERT_EQ(runoffWith.size(), runoffWithout.size());
  for (size_t i = 0; i < runoffWith.size(); ++i) EXPECT_GT(runoffWith[i], runoffWithout[i]) << runs[1].runoff;
  const std::vector<double> routedWithout = LastRow(runs[0].routed), routedWith = LastRow(runs[1].routed);
  ASSERT_EQ(routedWithout.size(), 3u) << runs[0].routed;
  ASSERT_EQ(routedWith.size(), 3u) << runs[1].routed;
  EXPECT_LT(routedWith[2], routedWithout[2]) << runs[0].routed << runs[1].routed;
  EXPECT_EQ(runs[1].routed, runs[2].routed);
  EXPECT_EQ(runs[1].drawn, runs[2].drawn);
}

// [heat_transfer] for the example's soil: implicit (method 12), a control-
// point file, thaw-depth statistics, the temperature stack and the thaw-depth
// grid written at the end.
const char kHeatSection[] =
    "\n[heat_transfer]\n1 switch\n12 method of heat transfer modelling\n7 discarded\n8 discarded\n"
    "10.5 dTModLowBoundBase\n-0.006 dTModLapseRate\n810 dTModCDrySoil\n1510 dTModRhoDrySoil\n"
    "0.6 dTModLamDrySoil\n2e-10 dTModKmin\n0.56 dTModLamWat\n2.3 dTModLamIce\n4180 dTModCWater\n"
    "1950 dTModCIce20\n2100 dTModCIce0\n333000 dTModLatHeat\n999 dTModRhoWater\n1.3 dTModFactor\n"
    "0.4 dTModSEForStat\n60 dTModShortestStep\n1800 dTModLongestStep\n0.8 dTModNFactorFreezing\n"
    "1.2 dTModNFactorThawing\ntemperature.txt control-point file\nsoil_thaw.tab 2024 statistics\n"
    "soil_temper.stk stack\n3 write code\nsoil_thaw.asc grid\n3 write code\n";

// Heat transfer in the time loop: the soil model takes each step's air
// temperature; its temperatures and thaw depths are the same at one and four
// threads, and a run started from the stored state reads the temperature stack.
TEST(SoilExampleRun, HeatTransferRunsInTheTimeLoopAndRestarts) {
  std::string outputs[2][2];
  const int threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    TempDir dir;
    const std::string example = CopyExample(dir);
    WriteFile(dir / "heat.ini", SoilRunControl(example, 1, 3, 0) + kHeatSection);
    const CommandResult run = RunExample(dir, "heat.ini", threads[t]);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    EXPECT_EQ(run.output.find("FATAL"), std::string::npos);
    outputs[t][0] = ReadFile(dir / "output/soil_thaw.tab");
    outputs[t][1] = ReadFile(dir / "output/soil_temper.stk");
    if (t > 0) continue;

    KeepSoilState(dir);
    WriteFile(dir / "heat.ini", SoilRunControl(example, 4, 5, 1) + kHeatSection);
    const CommandResult next = RunExample(dir, "heat.ini", threads[t]);
    ASSERT_EQ(next.exitCode, 0) << Tail(next.output);
    EXPECT_NE(next.output.find("reading ./soil_temper.stk"), std::string::npos) << next.output.substr(0, 3000);
    EXPECT_EQ(next.output.find("FATAL"), std::string::npos);
  }
  EXPECT_NE(outputs[0][0].find("2021\t 7\t 3\t24"), std::string::npos) << outputs[0][0];
  EXPECT_FALSE(outputs[0][1].empty());
  EXPECT_EQ(outputs[0][0], outputs[1][0]);
  EXPECT_EQ(outputs[0][1], outputs[1][1]);
}

}  // namespace
}  // namespace kavro_test
