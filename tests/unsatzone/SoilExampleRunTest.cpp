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

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// The example's control file with the soil model on and stand-ins for the
// evapotranspiration grids, from day `firstDay` to `lastDay`.
std::string SoilRunControl(const std::string& example, int firstDay, int lastDay, int readMode) {
  return WithSoilModel(WithEvapotranspirationStandIns(example), firstDay, lastDay, readMode);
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
// three sub-basins routed to the outlet.
std::string CoupledRunControl(const std::string& example) {
  return WithGroundwaterAndRouting(SoilRunControl(example, 1, 3, 0));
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
  s = WithStandardGrids(s,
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

// Heat transfer in the time loop: the soil model takes each step's air
// temperature; its temperatures and thaw depths are the same at one and four
// threads, and a run started from the stored state reads the temperature stack
// and warns that the water fluxes between the layers were not kept.
TEST(SoilExampleRun, HeatTransferRunsInTheTimeLoopAndRestarts) {
  std::string outputs[2][2];
  const int threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    TempDir dir;
    const std::string example = CopyExample(dir);
    WriteFile(dir / "heat.ini", SoilRunControl(example, 1, 3, 0) + kHeatTransferSection);
    const CommandResult run = RunExample(dir, "heat.ini", threads[t]);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    EXPECT_EQ(run.output.find("FATAL"), std::string::npos);
    outputs[t][0] = ReadFile(dir / "output/soil_thaw.tab");
    outputs[t][1] = ReadFile(dir / "output/soil_temper.stk");
    if (t > 0) continue;

    KeepSoilState(dir);
    WriteFile(dir / "heat.ini", SoilRunControl(example, 4, 5, 1) + kHeatTransferSection);
    const CommandResult next = RunExample(dir, "heat.ini", threads[t]);
    ASSERT_EQ(next.exitCode, 0) << Tail(next.output);
    EXPECT_NE(next.output.find("reading ./soil_temper.stk"), std::string::npos) << next.output.substr(0, 3000);
    // the state kept no q_down stack: the restart says its first step's heat differs
    EXPECT_NE(next.output.find("Warning! There was no stored q_down stack ./soil_qdown.stk"), std::string::npos)
        << next.output.substr(0, 3000);
    EXPECT_EQ(next.output.find("FATAL"), std::string::npos);
  }
  EXPECT_NE(outputs[0][0].find("2021\t 7\t 3\t24"), std::string::npos) << outputs[0][0];
  EXPECT_FALSE(outputs[0][1].empty());
  EXPECT_EQ(outputs[0][0], outputs[1][0]);
  EXPECT_EQ(outputs[0][1], outputs[1][1]);
}

}  // namespace
}  // namespace kavro_test
