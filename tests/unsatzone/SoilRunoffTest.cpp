// Runoff concentration: flow-time zones, linear storages, sub-basin
// baseflow and total runoff, fed by a scripted column solver.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "SoilModelRig.h"
#include "support/OwnedGrid.h"

namespace kavro_test {
namespace {

// kelsqd and kelsqi of one sub-basin, in hours
SoilSection Recessions(double kelsqd, double kelsqi) {
  SoilSection s;
  std::ostringstream t;
  t << "1\n" << kelsqd << "\n" << kelsqi << "\n14\n0.4\n0.01\n0.1\n";
  s.table = t.str();
  return s;
}

// The value of the first zone column in the last row of a statistics file.
double LastValue(const std::string& file) {
  std::istringstream in(ReadFile(file));
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) last = line;
  std::istringstream row(last);
  std::string field;
  for (int i = 0; i < 5; ++i) std::getline(row, field, '\t');
  return std::stod(field);
}

TEST(SoilRunoff, LinearStorageReleasesAPulseExponentially) {
  SoilModelRig rig(1, 1);
  auto model = rig.Build<ScriptedSoilModel>(Recessions(1.0, 1.0));  // k = step = 60 min
  int call = 0;
  model->solve = [&](SoilGrids& g, const StepDate&) { g.directflow[1][1] = ++call == 1 ? 10.0 : 0.0; };
  model->Wire();
  std::vector<double> outflow;
  for (int h = 1; h <= 60; ++h) {
    model->Step(Hour(h));
    outflow.push_back((*model->DirectFlowStorage())[0][1]);
  }
  const double m = std::exp(-1.0);
  EXPECT_NEAR(outflow[0], 6.321, 1e-3);
  EXPECT_NEAR(outflow[1], 2.325, 1e-3);
  EXPECT_NEAR(outflow[2], 0.856, 1e-3);
  for (int j = 0; j < 10; ++j) EXPECT_NEAR(outflow[j], 10.0 * (1.0 - m) * std::pow(m, j), 1e-12) << j;
  EXPECT_NEAR(std::accumulate(outflow.begin(), outflow.end(), 0.0), 10.0, 1e-9);
  model->FinishRun(false);
}

TEST(SoilRunoff, SurfaceRoutingTakesTheFlowsUnstored) {
  SoilModelRig rig(1, 1);
  auto model = rig.Build<ScriptedSoilModel>(Recessions(5.0, 5.0));
  model->solve = [](SoilGrids& g, const StepDate& d) {
    g.directflow[1][1] = d.hour;
    g.interflow[1][1] = 2.0 * d.hour;
  };
  model->Wire();
  model->SetSurfaceRoutingActive(1);
  for (int h = 1; h <= 3; ++h) {
    model->Step(Hour(h));
    EXPECT_DOUBLE_EQ((*model->DirectFlowStorage())[0][1], h);
    EXPECT_DOUBLE_EQ((*model->InterflowStorage())[0][1], 2.0 * h);
  }
  model->FinishRun(false);
}

// Three cells of one sub-basin, one, two and three steps from the outlet.
struct ThreeZones : SoilModelRig {
  ThreeZones() : SoilModelRig(1, 3) {
    Add("flow_times", 3600.0);
    Grid("flow_times")[1][2] = 3601.0;
    Grid("flow_times")[1][3] = 10800.0;
  }
};

TEST(SoilRunoff, APulseLeavesFromTheZoneOfItsCellZoneMinusOneStepsLater) {
  ThreeZones rig;
  auto model = rig.Build<ScriptedSoilModel>(Recessions(0.0, 0.0));  // 0.06 min: no storage effect
  int call = 0;
  model->solve = [&](SoilGrids& g, const StepDate&) { g.directflow[1][3] = ++call == 1 ? 9.0 : 0.0; };
  model->Wire();
  EXPECT_EQ(rig.Grid("flow_times")[1][1], 1.0);
  EXPECT_EQ(rig.Grid("flow_times")[1][2], 2.0);  // 3601 s is more than one hourly step
  EXPECT_EQ(model->ZoneCounts()[1], 3.0);
  const FlowTimeZone* zones = model->FlowTimes().DirectFlow(0, 1);
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(zones[k].relativeShare, 1.0 / 3.0, 1e-15);
  std::vector<double> outflow;
  for (int h = 1; h <= 6; ++h) {
    model->Step(Hour(h));
    outflow.push_back((*model->DirectFlowStorage())[0][1]);
  }
  // the water of the third zone arrives two steps later, spread over the sub-basin's three cells
  EXPECT_NEAR(outflow[0], 0.0, 1e-12);
  EXPECT_NEAR(outflow[1], 0.0, 1e-12);
  EXPECT_NEAR(outflow[2], 3.0, 1e-12);
  EXPECT_NEAR(std::accumulate(outflow.begin(), outflow.end(), 0.0) * 3.0, 9.0, 1e-12);
  const std::string log = ReadFile(rig.dir / "modell_0.log");
  EXPECT_NE(log.find("flow time distribution:\nTG\t   1\t(  3\tZonen):\t0.333\t0.333\t0.333\n"), std::string::npos)
      << log;
  model->FinishRun(false);
}

TEST(SoilRunoff, TravelTimesBelowOneStepLeaveInTheFirstZone) {
  SoilModelRig rig(1, 4);
  rig.Add("flow_times", 0.0);
  rig.Grid("flow_times")[1][2] = -50.0;
  rig.Grid("flow_times")[1][3] = -9999.0;
  rig.Grid("flow_times")[1][4] = 7000.0;
  auto model = rig.Build<ScriptedSoilModel>(Recessions(0.0, 0.0));
  int call = 0;
  model->solve = [&](SoilGrids& g, const StepDate&) {
    ++call;
    for (int c = 1; c <= 3; ++c) g.directflow[1][c] = call == 1 ? 4.0 : 0.0;
  };
  model->Wire();
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(rig.Grid("flow_times")[1][c], 1.0) << c;
  EXPECT_NE(rig.Console().find("2 cells of unsatzon_model have no travel time"), std::string::npos)
      << rig.Console();
  double total = 0.0;
  for (int h = 1; h <= 4; ++h) {
    model->Step(Hour(h));
    total += (*model->DirectFlowStorage())[0][1];
  }
  EXPECT_NEAR(total * 4.0, 12.0, 1e-12);  // nothing is lost
  model->FinishRun(false);
}

TEST(SoilRunoff, ZonesWithoutCellsStopTheSetUp) {
  {
    SoilModelRig rig(1, 2);
    rig.Add("flow_times", 7200.0);  // every cell two steps away: zone 1 empty
    auto model = rig.Build<ScriptedSoilModel>(OneSubbasin());
    EXPECT_EQ(CodeOf([&] { model->Wire(); }), unsatzonmodellklasse::kFirstZoneEmpty);
    EXPECT_NE(rig.Console().find("in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"),
              std::string::npos);
  }
  {
    SoilModelRig rig(1, 2);
    rig.Add("flow_times", 3600.0);
    rig.Grid("zonegrid_soilmodel")[1][2] = 2.0;
    rig.Add("RelCellArea", 0.0);  // sub-basin 1 weighs nothing
    rig.Grid("RelCellArea")[1][2] = 1.0;
    SoilSection section;
    section.table = "1 2\n3 3\n8 8\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n";
    auto model = rig.Build<ScriptedSoilModel>(section);
    EXPECT_EQ(CodeOf([&] { model->Wire(); }), unsatzonmodellklasse::kNoZoneCells);
    EXPECT_NE(rig.Console().find(", subbasin 1 are NODATA!"), std::string::npos);
  }
}

TEST(SoilRunoff, BaseflowOfTheSubbasinDoesNotNeedItsStatisticsFile) {
  for (int code : {0, 2001}) {
    SCOPED_TRACE(code);
    SoilModelRig rig(1, 2);
    SoilSection section = Recessions(1.0, 1.0);
    section.statisticsCode = code;
    auto model = rig.Build<ScriptedSoilModel>(section);
    model->solve = [](SoilGrids& g, const StepDate&) {
      g.baseflow[1][1] = 1.0;
      g.baseflow[1][2] = 3.0;
      g.directflow[1][1] = 4.0;
      g.interflow[1][2] = 2.0;
    };
    model->Wire();
    model->Step(Hour(1));
    const double qdd = 4.0 / 2.0 * (1.0 - std::exp(-1.0)), qii = 2.0 / 2.0 * (1.0 - std::exp(-1.0));
    EXPECT_DOUBLE_EQ((*model->GetBaseflow())[0][1], 2.0);
    EXPECT_NEAR((*model->GetTotalRunoff())[0][1], qdd + qii + 2.0, 1e-15);
    model->FinishRun(false);
  }
}

// The water pumped from the groundwater leaves the columns when it is pumped (a run test of the groundwater
// keeps the balance); the baseflow the columns gave reaches the rivers whole.
TEST(SoilRunoff, GroundwaterPumpedForIrrigationIsNotTakenOffTheBaseflow) {
  SoilModelRig rig(1, 2);
  rig.Add("irrigation_codes", 1.0);
  rig.Grid("irrigation_codes")[1][2] = 2.0;
  rig.irrigation = std::make_unique<IrrigationTable>();
  rig.irrigation->entries.resize(3);
  rig.irrigation->entries[0].code = 2;
  rig.irrigation->entries[1].origin = 1;  // from groundwater
  rig.irrigation->entries[2].origin = 2;  // from rivers
  rig.substeps = 2;
  auto model = rig.Build<ScriptedSoilModel>(OneSubbasin());
  model->solve = [](SoilGrids& g, const StepDate&) {
    g.baseflow[1][1] = g.baseflow[1][2] = 1.5;      // mm per sub-step
    g.irrigationAmounts[1][1] = g.irrigationAmounts[1][2] = 1.0;  // mm per step
  };
  model->Wire();
  model->Step(Hour(1));
  // 3 mm of baseflow in the step from each cell, whether it pumps or not
  EXPECT_DOUBLE_EQ((*model->GetBaseflow())[0][1], 3.0);
  model->FinishRun(false);
}

TEST(SoilRunoff, StatisticsSumFluxesAndAverageStatesOverTheSubsteps) {
  SoilModelRig rig(1, 1);
  rig.substeps = 3;
  SoilSection section = OneSubbasin();
  section.statisticsCode = 2001;
  auto model = rig.Build<ScriptedSoilModel>(section);
  int call = 0;
  model->solve = [&](SoilGrids& g, const StepDate&) {
    g.groundwaterRecharge[1][1] = 2.0;
    g.groundwaterDistance[1][1] = -1.0 * ++call;
  };
  model->Wire();
  model->Step(Hour(1));
  model->FlushOutputs();
  EXPECT_NEAR(LastValue(rig.dir / "gwn.stat"), 6.0, 1e-9);
  EXPECT_NEAR(LastValue(rig.dir / "gwstand.stat"), -2.0, 1e-9);
  model->FinishRun(false);
}

TEST(SoilRunoff, GlacierSharesOfACell) {
  SoilModelRig rig(1, 2);
  rig.Grid("zonegrid_soilmodel")[1][2] = 2.0;
  rig.Add("ice_firn", 0.25);
  rig.Grid("ice_firn")[1][2] = 0.0;
  SoilSection section;
  section.table = "1 2\n1 1\n1 1\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n";
  auto model = rig.Build<ScriptedSoilModel>(section);
  model->solve = [](SoilGrids& g, const StepDate&) { g.directflow[1][1] = g.directflow[1][2] = 4.0; };
  model->Wire();
  // the snow model's glaciers, which write their runoff into Qg
  model->SetGlacierShares(&model->GlacierRecords());
  TracerSubbasinTable* qg = model->GetTotalRunoff();
  model->BeginStep(StepDate{2021, 7, 1, 1});
  model->RunStep(StepDate{2021, 7, 1, 1});
  const FlowTimeZone& zone = model->FlowTimes().DirectFlow(0, 1)[1];
  EXPECT_DOUBLE_EQ(zone.count, 0.75 + 0.25);  // the glacier part counts without water
  EXPECT_DOUBLE_EQ(zone.sum, 4.0 * 0.75);
  (*qg)[0][1] = 7.0;  // glacier runoff of the snow model
  (*qg)[0][2] = 7.0;
  model->FinishStep(StepDate{2021, 7, 1, 1});
  const double stored = 1.0 - std::exp(-1.0);
  const double base = 0.01 * std::exp(-1.0);  // the initial baseflow of the cells
  EXPECT_NEAR((*model->GetBaseflow())[0][1], 0.75 * base, 1e-15);
  EXPECT_NEAR((*qg)[0][1], 7.0 + 3.0 * stored + 0.75 * base, 1e-12);
  EXPECT_NEAR((*qg)[0][2], 4.0 * stored + base, 1e-12);  // replaced
  model->FinishRun(false);
}

TEST(SoilRunoff, GlacierIceWithoutTheSnowModelPassesItsWaterInTheStep) {
  // without the snow model nothing writes glacier runoff into Qg: what it holds is the last step's total
  // runoff, and adding it again made water; the water on the ice leaves in the step instead
  SoilModelRig rig(1, 2);
  rig.Grid("zonegrid_soilmodel")[1][2] = 2.0;
  rig.Add("ice_firn", 0.25);
  rig.Grid("ice_firn")[1][2] = 0.0;
  OwnedGrid rain(1, 2, 8.0);
  SoilSection section;
  section.table = "1 2\n1 1\n1 1\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n";
  auto model = rig.Build<ScriptedSoilModel>(section);
  model->solve = [](SoilGrids& g, const StepDate&) { g.directflow[1][1] = g.directflow[1][2] = 4.0; };
  model->Wire();
  model->SetGlacierWaterInput(rain.data());
  TracerSubbasinTable* qg = model->GetTotalRunoff();
  const double stored = 1.0 - std::exp(-1.0);
  const double base = 0.01 * std::exp(-1.0);
  for (const StepDate& date : {StepDate{2021, 7, 1, 1}, StepDate{2021, 7, 1, 2}}) {
    model->BeginStep(date);
    model->RunStep(date);
    (*qg)[0][1] = 7.0;  // what no one wrote
    model->FinishStep(date);
    EXPECT_NEAR((*model->GetGlacierRunoff())[1], 0.25 * 8.0, 1e-15);
    EXPECT_DOUBLE_EQ((*model->GetGlacierRunoff())[2], 0.0);
    if (date.hour == 1) {
      EXPECT_NEAR((*qg)[0][1], 0.25 * 8.0 + 3.0 * stored + 0.75 * base, 1e-12);
    }
  }
  model->FinishRun(false);
}

TEST(SoilRunoff, InitialBaseflowWithoutTheGroundwaterModel) {
  SoilModelRig rig(1, 1);
  auto model = rig.Build<ScriptedSoilModel>(OneSubbasin());  // max baseflow 0.01, kelsqlat 0.4
  model->Wire();
  // the cold start put the table 0.4 m below the surface
  const double expected = 0.01 * std::exp(-0.4 / 0.4);
  EXPECT_NEAR(model->Grids().baseflow[1][1], expected, 1e-15);
  EXPECT_NEAR((*model->GetTotalRunoff())[0][1], expected, 1e-15);
  EXPECT_EQ(model->GetRiverExchange(), nullptr);
  model->FinishRun(false);
}

}  // namespace
}  // namespace kavro_test
