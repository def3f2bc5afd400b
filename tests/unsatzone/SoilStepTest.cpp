// The soil model in the time loop: progress line, control-point rows,
// response units, initial soil temperatures, tracers and river coupling.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "SoilModelRig.h"
#include "core/HydrologicResponseUnit.h"

namespace kavro_test {
namespace {

// The search resumes one character after each hit, so overlapping occurrences count as well: "aa"
// is found twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(SoilStep, ProgressLineCarriesTheOptions) {
  SoilModelRig rig(1, 1);
  rig.Add("flow_times", 60.0);
  auto model = rig.Build<ScriptedSoilModel>(OneSubbasin());  // log interval 1
  model->Wire();
  model->Step(Hour(5));
  EXPECT_NE(rig.Console().find("      unsatzon_model 1.7.2021 5. h (time of meteo data)+ft,"), std::string::npos)
      << rig.Console();
  model->FinishRun(false);
}

TEST(SoilStep, SwitchedOffTheStepDoesNothing) {
  SoilModelRig rig(1, 1);
  SoilSection section = OneSubbasin();
  section.flowControl = "0";
  auto model = rig.Build<ScriptedSoilModel>(section);
  bool solved = false;
  model->solve = [&](SoilGrids&, const StepDate&) { solved = true; };
  model->Wire();
  model->Step(Hour(1));
  model->FlushOutputs();
  EXPECT_FALSE(solved);
  EXPECT_EQ(rig.Console().find("time of meteo data"), std::string::npos);
  model->FinishRun(false);
}

TEST(SoilStep, ControlPointRowsAreBufferedAndAppendedInBlocks) {
  SoilModelRig rig(2, 2);
  rig.substeps = 3;
  SoilSection section = OneSubbasin();
  section.controlPoint = "2 1";
  auto model = rig.Build<ScriptedSoilModel>(section);
  // The solver marks layer 3 of the control point's own cell, row 2 and column 1. In the
  // bottom-flow file the number must then stand third, after the zeros of layers 1 and 2.
  model->solve = [](SoilGrids& g, const StepDate&) { g.qDown[2][1][3] = -1.5e-7; };
  model->Wire();
  const std::string before = rig.Console();
  model->FlushOutputs();  // nothing buffered yet
  EXPECT_EQ(Count(rig.Console(), "write "), Count(before, "write "));
  // Three steps of three sub-steps each put 9 rows into the buffer; the fill count of 9 shows that
  // none was written out on the way.
  for (int h = 1; h <= 3; ++h) model->Step(Hour(h));
  EXPECT_EQ(model->ControlPoint().theta.FillCount(), 9);
  model->FlushOutputs();
  EXPECT_EQ(model->ControlPoint().theta.FillCount(), 0);
  std::istringstream lines(ReadFile(rig.dir / "qbottom.txt"));
  std::string header, row;
  std::getline(lines, header);
  int rows = 0;
  // Rows count from 1 in the check, so (rows + 2) / 3 in whole numbers gives hour 1 for rows 1 to
  // 3, hour 2 for 4 to 6 and hour 3 for 7 to 9. rfind with start 0 tries position 0 alone, which
  // makes it a test for the beginning of the row.
  while (std::getline(lines, row)) {
    ++rows;
    // three rows a step, all with the step's date
    EXPECT_EQ(row.rfind("2021\t7\t1\t" + std::to_string((rows + 2) / 3) + "\t0\t0\t-1.5e-07\t0", 0), 0u) << row;
  }
  EXPECT_EQ(rows, 9);
  EXPECT_NE(rig.Console().find("write " + rig.dir / "theta.txt"), std::string::npos);
  // 9 rows of a 10-layer file: (8 * 10 + 32) * 9 bytes
  EXPECT_NE(rig.Console().find("(1008 of 2097152 buffer-bytes)"), std::string::npos);
  model->FinishRun(false);
}

TEST(SoilStep, ControlPointFileThatCannotBeAppendedStopsTheRun) {
  SoilModelRig rig(1, 1);
  SoilSection section = OneSubbasin();
  section.controlPoint = "1 1";
  auto model = rig.Build<ScriptedSoilModel>(section);
  model->Wire();
  model->Step(Hour(1));
  std::filesystem::remove(rig.dir / "theta.txt");
  std::filesystem::create_directory(rig.dir / "theta.txt");  // a folder cannot be appended to
  EXPECT_EQ(CodeOf([&] { model->FlushOutputs(); }), unsatzonmodellklasse::kAppendFile);
  EXPECT_NE(rig.Console().find("\nerror opening file " + rig.dir / "theta.txt"), std::string::npos);
  EXPECT_EQ(model->ControlPoint().theta.FillCount(), 1);  // the rows stay for a later try
}

TEST(SoilStep, ResponseUnitsTakeTheStateOfTheirMasterCell) {
  SoilModelRig rig(1, 3);
  HydrologicResponseUnitList list;
  rig.OneResponseUnit(list, "wet", 1, 3);
  auto model = rig.Build<ScriptedSoilModel>(OneSubbasin());
  model->solve = [](SoilGrids& g, const StepDate&) {
    g.directflow[1][3] = 5.0;
    g.theta[1][3][4] = 0.25;
    g.groundwaterDistance[1][3] = -0.9;
  };
  model->Wire();
  model->Step(Hour(1));
  const SoilGrids& g = model->Grids();
  for (int c = 1; c <= 2; ++c) {
    EXPECT_EQ(g.directflow[1][c], 5.0);
    EXPECT_EQ(g.theta[1][c][4], 0.25);
    EXPECT_EQ(g.groundwaterDistance[1][c], -0.9);
  }
  // The first index 0 stands for water, the second is the sub-basin. With the state copied to all
  // three cells the mean is (5 + 5 + 5) / 3 = 5; the master cell alone would give about 1.67.
  EXPECT_NEAR((*model->GetDirectFlow())[0][1], 5.0, 1e-12);
  model->FinishRun(false);
}

TEST(SoilStep, FirstStepSetsTheSoilTemperatureProfile) {
  SoilModelRig rig(1, 2);
  rig.Add("temperature", 20.0);
  rig.Blank(1, 2);
  rig.extraSections = HeatSection();
  auto model = rig.Build<ScriptedSoilModel>(OneSubbasin());
  model->Wire();
  // ASSERT ends the test here if nothing is pending, because the check after the step would then
  // pass without the step having done anything.
  ASSERT_TRUE(model->InitialTemperaturesPending());
  model->Step(Hour(1));
  EXPECT_FALSE(model->InitialTemperaturesPending());
  const SoilGrids& g = model->Grids();
  const double bottom = 500.0 * -0.006 + 10.5;  // 7.5 deg C
  const double* z = g.geodeticHeads[1][1];
  const double* T = g.soilTemperature[1][1];
  EXPECT_EQ(T[0], bottom);
  for (int k = 1; k <= 10; ++k) {
    // The expected profile is linear in depth: w is the depth of the layer's middle, divided by
    // the 1.4 m of the column. At w = 0 the air temperature of 20 counts alone, at w = 0.5 the
    // layer gets 0.5 * 7.5 + 0.5 * 20 = 13.75, and at w = 1 the bottom value.
    const double w = (z[0] - (z[k - 1] + z[k]) / 2) / 1.4;
    EXPECT_NEAR(T[k], w * bottom + (1 - w) * 20.0, 1e-12) << k;
  }
  EXPECT_EQ(g.soilTemperature[1][2][5], -9999.0);
  model->FinishRun(false);
}

tracer_info_table OneTracer(int evaporating) {
  // Tracers count from 1, so one tracer needs a table of two entries; entry 0 stays as
  // constructed.
  tracer_info_table table(2);
  TracerDefinition& d = table[1];
  d.tag = "chl";
  d.evaporating = evaporating;
  d.radioactive = 1;
  d.half_time = 10.0;
  d.soilini = 2.0;
  d.gwini = 5.0;
  d.statext = "tst";
  d.gridext = "stk";
  return table;
}

TEST(SoilStep, TracerStoresStartWithSoilAndGroundwaterConcentrations) {
  for (int evaporating : {1, 0}) {
    SCOPED_TRACE(evaporating);
    SoilModelRig rig(1, 1);
    SoilSection section = OneSubbasin();
    section.controlPoint = "1 1";
    auto model = rig.Build<ScriptedSoilModel>(section);
    const tracer_info_table table = OneTracer(evaporating);
    model->Wire(1, &table, &rig.statistics);
    const SoilGrids& g = model->Grids();
    const double* store = g.tracers[1].store[1][1];
    const double* D = model->Profiles().Thickness(1);
    // the cold start's table lies in layer 6
    for (int k = 1; k <= 10; ++k) {
      // Layers 1 to 5 start with soilini, layers 6 to 10 with gwini. An evaporating tracer's store
      // is the concentration itself, the other kind's is an amount per area: with a water content
      // of 0.3 and a layer of 0.2 m, a concentration of 2 becomes 1000 * 0.3 * 0.2 * 2 = 120.
      const double c = k < 6 ? 2.0 : 5.0;
      EXPECT_NEAR(store[k], evaporating ? c : 1000.0 * g.theta[1][1][k] * D[k] * c, 1e-12) << k;
    }
    EXPECT_NEAR(g.tracers[1].groundwaterLayer[1][1], 5.0, 1e-12);
    EXPECT_NEAR((*model->GetTotalRunoff())[1][1], 5.0, 1e-12);  // the baseflow's concentration
    // The factor 1.4427 is 1 / ln 2 and turns the half-life of 10 days into a mean lifetime. One
    // step is 1/24 day, so after 240 steps the factors multiply to exp(-10 / 14.427) = 0.5.
    EXPECT_NEAR(model->TracerRecords()[1].decayFactor, std::exp(-1.0 / 24.0 / (1.442695041111 * 10.0)), 1e-15);
    EXPECT_GT(model->GridPosition("concstor_tracer_1_unsatzon_model"), 0);
    EXPECT_GT(model->GridPosition("_CONC_QD_1_"), 0);
    EXPECT_EQ(ReadFile(rig.dir / "chlpoint.tst").rfind(
                  "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (chl) [1][1][1]\t[2]\t", 0),
              0u);
    model->Step(Hour(1));
    model->FinishRun(false);
  }
}

TEST(SoilStep, RiverCouplingOnlyWithTheGroundwaterModel) {
  for (int interaction : {0, 2}) {
    SCOPED_TRACE(interaction);
    SoilModelRig rig(1, 2);
    for (const char* name : {"aquifer_thickness_1", "gw_storage_coeff_1", "river_depth", "river_width",
                             "river_links", "kolmation"})
      rig.Add(name, 1.0);
    SoilSection section = OneSubbasin();
    section.surfaceWater = interaction;
    section.statisticsCode = 2001;
    auto model = rig.Build<ScriptedSoilModel>(section);
    model->SetGroundwaterModelActive(true);
    // One of the two cells gets 3.0 and the other nothing, so the mean that the test expects as
    // the sub-basin's baseflow is (3 + 0) / 2 = 1.5.
    model->solve = [](SoilGrids& g, const StepDate&) { g.riverExfiltration[1][1] = 3.0; };
    model->Wire();
    ASSERT_NE(model->GetRiverExchange(), nullptr);
    EXPECT_EQ(model->GetRiverExchange()[1].drawn, 0.0);
    EXPECT_EQ(model->Grids().riverLinks != nullptr, interaction != 0);
    EXPECT_GT(model->GridPosition("river_infiltration"), 0);
    EXPECT_GT(model->GridPosition("river_exfiltration"), 0);
    EXPECT_NE(ReadFile(rig.dir / "gwin.stat").find("re-infiltration from rivers [mm per Zone]"), std::string::npos);
    model->Step(Hour(1));
    // with the groundwater model the sub-basin's baseflow is its exfiltration into the rivers
    EXPECT_NEAR((*model->GetBaseflow())[0][1], 1.5, 1e-12);
    model->FinishRun(false);
  }
}

// A whole step with the column solver on a grid large enough to fork: the
// runoff of every sub-basin and the statistics files do not depend on the
// number of threads.
TEST(SoilStep, SameRunoffAndStatisticsWithOneAndEightThreads) {
  const int side = 130;  // 16900 cells: the loops run in parallel
  const auto run = [&](int threads, std::vector<double>& runoff, std::string& statistics) {
    // The thread count outlives this function, so it is put back at the end of the run; otherwise
    // tests that follow in the same process would keep 8 threads.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    SoilModelRig rig(side, side);
    for (int r = 1; r <= side; ++r)
      for (int c = 1; c <= side; ++c) {
        // The codes 1 to 3 alternate along every row, so each sub-basin's sum draws cells from all
        // over the grid and hence from the parts of several threads.
        rig.Grid("zonegrid_soilmodel")[r][c] = 1 + (r + c) % 3;
        rig.Grid("root_depth1")[r][c] = 0.2 + 0.1 * (c % 4);
      }
    rig.Add("precipitation", 0.0);
    rig.Set("pot_transpiration0", 0.1);
    rig.Set("pot_transpiration1", 0.1);
    rig.Add("flow_times", 0.0);
    for (int r = 1; r <= side; ++r)
      for (int c = 1; c <= side; ++c) {
        rig.Grid("precipitation")[r][c] = 2.0 + (r * c) % 7;
        rig.Grid("flow_times")[r][c] = 3600.0 * (1 + (r + 2 * c) % 4);
      }
    SoilSection section;
    section.statisticsCode = 2001;
    section.table = "1 3\n3 3\n8 8\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n";
    auto model = rig.Build<ScriptedSoilModel>(section);
    model->realSolver = true;
    model->LinkWaterInput(false);
    model->Wire();
    for (int h = 1; h <= 2; ++h) model->Step(Hour(h));
    runoff.clear();
    for (int b = 1; b <= 3; ++b) runoff.push_back((*model->GetTotalRunoff())[0][b]);
    model->FlushOutputs();
    statistics = ReadFile(rig.dir / "qg.stat") + ReadFile(rig.dir / "sb1.stat") + ReadFile(rig.dir / "gwn.stat");
    model->FinishRun(false);
    omp_set_num_threads(saved);
  };
  std::vector<double> one, eight;
  std::string oneStatistics, eightStatistics;
  run(1, one, oneStatistics);
  run(8, eight, eightStatistics);
  // The comparison is exact, with no tolerance: floating-point sums depend on the order of their
  // terms, so a sum gathered per thread in changing order could show here as a difference in the
  // last digits.
  EXPECT_EQ(one, eight);
  EXPECT_EQ(oneStatistics, eightStatistics);
  // Two runs without runoff would also be equal; this makes sure there was some to compare.
  EXPECT_GT(one[0], 0.0);
}

}  // namespace
}  // namespace kavro_test
