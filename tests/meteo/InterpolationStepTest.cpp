// One step of an interpolation object: which cells are computed, the
// post-processing of every value, scenarios, response units, statistics, the
// grids of method 9, and cells or steps without any station value.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "MeteoFixture.h"
#include "base/FormatText.h"
#include "core/HydrologicResponseUnit.h"
#include "meteo/InterpolationCellsPool.h"

using kavro_test::MeteoFixture;
using kavro_test::OwnedGrid;
using kavro_test::SectionLines;
using kavro_test::TestInterpolator;

namespace {

// Three stations on the centres of cells (3, 1), (2, 3) and (1, 4); method 4.
SectionLines Nearest() {
  SectionLines lines;
  lines.method = "4";
  lines.statistics = "temperature.stat 2001";
  lines.limits = "-100000\n-100000\n100000\n100000";
  return lines;
}

int64_t Count(const std::string& text, const std::string& part) {
  int64_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The mean of the cells not holding nodata.
double MeanOfValues(const meteointerpol& t, int32_t rows, int32_t cols) {
  double sum = 0.0;
  int32_t n = 0;
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= cols; ++c)
      if (t.ResultGrid()[r][c] != -9999.0) {
        sum += t.ResultGrid()[r][c];
        ++n;
      }
  return sum / n;
}

}  // namespace

TEST(InterpolationStep, PostProcessingOfTheCellValues) {
  struct Case {
    const char* what;
    double value;
    const char* scaling;
    const char* limits;
    const char* scenarios;
    bool scalingGrid;
    double expected;
  };
  const char* add = "1   SzenUse\n1   SzenMeth\n1   SzenNum\n0 0 -3 -3 -3 -3 -3 -3 -3 -3 -3 -3 -3 -3";
  const char* times = "1   SzenUse\n0   SzenMeth\n1   SzenNum\n0 0 3 3 3 3 3 3 3 3 3 3 3 3";
  const std::vector<Case> cases = {
      {"below the first limit", -5.0, "1", "0\n0\n1000\n1000", "0", false, 0.0},
      {"above the third limit", 1200.0, "1", "0\n0\n1000\n1000", "0", false, 1000.0},
      {"replacements of their own", -5.0, "1", "-1\n0\n100\n100", "0", false, 0.0},
      {"upper replacement", 150.0, "1", "-1\n0\n100\n100", "0", false, 100.0},
      {"scaled before the limits", 30.0, "2", "0\n0\n50\n55", "0", false, 55.0},
      // the scenario comes after the limits, which are not applied again
      {"scenario added", -5.0, "1", "0\n0\n1000\n1000", add, false, -3.0},
      {"scenario multiplied", 400.0, "1", "0\n0\n1000\n1000", times, false, 1200.0},
      {"scaling grid last", 400.0, "1", "0\n0\n1000\n1000", times, true, 2400.0},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    const std::string v = std::to_string(c.value);
    f.WriteStations("2000 1 1 0 " + v + " " + v + " " + v + "\n");
    OwnedGrid scaling(3, 4, 2.0);
    if (c.scalingGrid) f.Register(6, "scale.asc", scaling.data(), "ScalingGrid_temperature");
    SectionLines lines = Nearest();
    lines.scaling = c.scaling;
    lines.limits = c.limits;
    lines.scenarios = c.scenarios;
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    EXPECT_DOUBLE_EQ(t->ResultGrid()[2][2], c.expected) << c.what;
    EXPECT_DOUBLE_EQ(t->ResultGrid()[3][4], c.expected) << c.what;
  }
}

TEST(InterpolationStep, ScenarioValueOfTheDay) {
  MeteoFixture f;
  f.SetStart(StepDate{2000, 1, 15, 0});
  // daily records from 15 January to 16 March
  std::string records;
  for (int day = 15; day <= 31 + 29 + 16; ++day) {
    const int month = day <= 31 ? 1 : day <= 60 ? 2 : 3;
    records += "2000 " + std::to_string(month) + " " + std::to_string(day - (month == 1 ? 0 : month == 2 ? 31 : 60)) +
               " 0 1 1 1\n";
  }
  f.WriteStations(records);
  SectionLines lines = Nearest();
  // January 10, February 20, December 40; the row far away never counts
  lines.scenarios =
      "1   SzenUse\n2   SzenMeth\n2   SzenNum\n"
      "0 0 10 20 0 0 0 0 0 0 0 0 0 40\n"
      "1e9 1e9 5 5 5 5 5 5 5 5 5 5 5 5";
  lines.idwWeight = "2";
  f.settings.logInterval = 1;
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  t->InterpolateStep(StepDate{2000, 1, 15, 0});
  // January 15: one day of December (31 days) and thirty of January
  EXPECT_DOUBLE_EQ(t->ResultGrid()[1][1], 40.0 * 1.0 / 31.0 + 10.0 * 30.0 / 31.0);
  EXPECT_DOUBLE_EQ(t->ScenarioTable()[1][15], 40.0 * 1.0 / 31.0 + 10.0 * 30.0 / 31.0);
  EXPECT_NE(f.Console().find("         temperature 15.1.2000 0. h using scenarios!\n"), std::string::npos)
      << f.Console();
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 16, 0});
  EXPECT_DOUBLE_EQ(t->ResultGrid()[1][1], 10.0 * 30.0 / 31.0 + 20.0 * 1.0 / 31.0);
  while (t->Date() != StepDate{2000, 3, 16, 0}) t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 3, 16, 0});
  EXPECT_DOUBLE_EQ(t->ResultGrid()[1][1], 0.0);
}

TEST(InterpolationStep, CellsOutsideTheDomainAreNotComputedNorCounted) {
  MeteoFixture f;
  f.zoneGrid.rows[1][1] = -9999.0;
  // cell (2, 2) belongs to another instance
  OwnedGrid regions(3, 4, 0.0);
  regions.rows[2][2] = 1.0;
  f.Register(6, "", regions.data(), "MPIRegions");
  f.WriteStations("2000 1 1 0 10 20 40\n");
  f.WriteSection("temperature", Nearest());
  auto t = f.Make();
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  EXPECT_EQ(t->ResultGrid()[1][1], -9999.0);
  EXPECT_EQ(t->ResultGrid()[2][2], -9999.0);
  EXPECT_EQ(t->ResultGrid()[1][4], 40.0);
  EXPECT_EQ(t->Cells().Count(), 10);
  t->FlushStatistics();
  const std::vector<double> row = f.LastStatistics("temperature.stat");
  ASSERT_EQ(row.size(), 2u);
  EXPECT_NEAR(row[0], MeanOfValues(*t, 3, 4), 5e-4);
  EXPECT_NEAR(row[1], MeanOfValues(*t, 3, 4), 5e-4);
}

TEST(InterpolationStep, InterpolationsOfARunShareOneCellList) {
  MeteoFixture f;
  f.zoneGrid.rows[1][1] = -9999.0;
  f.WriteStations("2000 1 1 0 10 20 40\n");
  f.WriteSection("temperature", Nearest());
  InterpolationCellsPool pool;
  auto own = f.Make();
  auto first = f.Make();
  auto second = f.Make();
  first->SetCellsPool(&pool);
  second->SetCellsPool(&pool);
  for (TestInterpolator* t : {own.get(), first.get(), second.get()}) t->InterpolateStep(StepDate{2000, 1, 1, 0});
  EXPECT_EQ(&first->Cells(), &second->Cells());
  EXPECT_NE(&own->Cells(), &first->Cells());
  EXPECT_EQ(second->Cells().Count(), 11);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) {
      EXPECT_EQ(first->ResultGrid()[r][c], own->ResultGrid()[r][c]) << r << " " << c;
      EXPECT_EQ(second->ResultGrid()[r][c], own->ResultGrid()[r][c]) << r << " " << c;
    }
}

TEST(InterpolationStep, MembersOfResponseUnitsShowTheirMasterCell) {
  // unit 1: columns 1 to 3, master (3, 1); unit 2: column 4, master (1, 4); the
  // master cells come from the list of the units, or without one from the master grid
  for (bool withList : {true, false}) {
    MeteoFixture f;
    OwnedGrid units(3, 4, 1.0), masters(3, 4, -9999.0);
    for (int32_t r = 1; r <= 3; ++r) units.rows[static_cast<size_t>(r)][4] = 2.0;
    masters.rows[3][1] = 1.0;
    masters.rows[1][4] = 2.0;
    f.Register(6, "All_HydrologicResponseUnits", units.data(), "HydrologicResponseUnits");
    f.Register(7, "Master_HydrologicResponseUnits", masters.data(), "MasterHydrologicResponseUnits");
    HydrologicResponseUnitList list;
    list.Add("0001'", 3, 1);
    list.Add("0002'", 1, 4);
    f.WriteStations("2000 1 1 0 10 20 40\n");
    f.WriteSection("temperature", Nearest());
    int32_t code = 0;
    TestInterpolator t(code, *f.log, f.statistics, 200, "temperature", f.settings, &f.store, 8, 1,
                       withList ? &list : nullptr);
    t.InterpolateStep(StepDate{2000, 1, 1, 0});
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(t.ResultGrid()[r][c], c == 4 ? 40.0 : 10.0) << r << " " << c;
    t.FlushStatistics();
    EXPECT_NEAR(f.LastStatistics("temperature.stat")[0], (9 * 10.0 + 3 * 40.0) / 12.0, 5e-4);
    t.Release();
  }

  // a unit without a master cell ends the run, rather than reading outside the list
  for (bool withList : {true, false}) {
    MeteoFixture g;
    OwnedGrid orphans(3, 4, 1.0), master(3, 4, -9999.0);
    orphans.rows[2][3] = 5.0;
    master.rows[1][1] = 1.0;
    g.Register(6, "All_HydrologicResponseUnits", orphans.data(), "HydrologicResponseUnits");
    g.Register(7, "Master_HydrologicResponseUnits", master.data(), "MasterHydrologicResponseUnits");
    HydrologicResponseUnitList list;
    list.Add("0001'", 1, 1);
    g.WriteStations("2000 1 1 0 10 20 40\n");
    g.WriteSection("temperature", Nearest());
    int32_t code = 0;
    TestInterpolator u(code, *g.log, g.statistics, 200, "temperature", g.settings, &g.store, 8, 1,
                       withList ? &list : nullptr);
    try {
      u.InterpolateStep(StepDate{2000, 1, 1, 0});
      ADD_FAILURE() << withList;
    } catch (const ModelError& error) {
      EXPECT_EQ(error.code(), 1030);
    }
    EXPECT_NE(g.Console().find("hydrologic response unit 5 at row=2 and col=3 has no master cell"), std::string::npos);
    u.Release();
  }
}

TEST(InterpolationStep, CellsWithoutAStationInReachStayMissing) {
  // only the cells of the three stations are within 600 m of one
  for (int32_t warning : {1, 0}) {
    MeteoFixture f;
    f.WriteStations("2000 1 1 0 10 20 40\n2000 1 1 1 10 20 40\n");
    SectionLines lines;
    lines.maxDistance = "600";
    lines.statistics = "temperature.stat 2001";
    // the limits would have turned the no-value result into 0
    lines.limits = "0\n0\n1000\n1000";
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    t->SetNoStationWarning(warning);
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    EXPECT_DOUBLE_EQ(t->ResultGrid()[3][1], 10.0);
    EXPECT_DOUBLE_EQ(t->ResultGrid()[1][4], 40.0);
    EXPECT_EQ(t->ResultGrid()[1][1], -9999.0);
    EXPECT_EQ(t->ResultGrid()[3][4], -9999.0);
    t->FlushStatistics();
    EXPECT_NEAR(f.LastStatistics("temperature.stat")[0], (10.0 + 20.0 + 40.0) / 3.0, 5e-4);
    t->ReadNextRecord();
    t->InterpolateStep(StepDate{2000, 1, 1, 1});
    // nothing is written while the run goes on: one entry when it ends, however often it is asked for
    EXPECT_EQ(Count(f.Console(), "no station within"), 0);
    EXPECT_EQ(Count(f.Console(), "got no value"), 0);
    t->ReportCellsWithoutStation();
    t->ReportCellsWithoutStation();
    const StationReachTally& reach = t->CellsWithoutStation();
    EXPECT_EQ(reach.Steps(), 2);
    EXPECT_EQ(reach.StepsWithout(), 2);
    EXPECT_EQ(reach.WholeSteps(), 0);
    EXPECT_EQ(reach.NoValueCells(), 18);
    const std::string diagnostics = f.Diagnostics();
    EXPECT_EQ(Count(diagnostics, "level=\"2\""), 1) << diagnostics;
    if (warning == 1) {
      EXPECT_EQ(Count(diagnostics, "level=\"2\" description= \" at x=500, y=2500 no station within the specified "
                                   "search radius! temperature: 18 cells in 2 of the 2 steps interpolated had no "
                                   "station within the maximum distance 600 ("),
                1)
          << diagnostics;
    } else {
      EXPECT_EQ(Count(diagnostics, "level=\"2\" description= \"18 cells of temperature got no value in 2 of the 2 "
                                   "steps interpolated, as no valid station lay within the maximum distance 600 ("),
                1)
          << diagnostics;
    }
    EXPECT_EQ(Count(diagnostics, "the first at row 1, column 1 (x=500, y=2500) at 1.1.2000 0. h: they hold the nodata "
                                 "value -9999 and are left out of the statistics; in 0 of these steps no cell"),
              warning == 0 ? 1 : 0);
    EXPECT_EQ(Count(diagnostics, "the first this one (row 1, column 1) at 1.1.2000 0. h; they got no value: they hold "
                                 "the nodata value -9999 and are left out of the statistics; in 0 of these steps no "
                                 "cell"),
              warning == 1 ? 1 : 0);
  }
}

// A variable the sub-models compute with: a cell of the catchment left
// without a value ends the run at that step (199), one FATAL naming the
// variable, the line of the maximum distance, the cells and the first of
// them; the statistics show no row of the step, no WARNING repeats the
// cells. Where such cells are allowed, a zone without any value shows the
// nodata value, not 0.
TEST(InterpolationStep, CellsWithoutAValueEndTheRunWhereTheyAreRefused) {
  {
    MeteoFixture f;
    f.WriteStations("2000 1 1 0 10 20 40\n");
    SectionLines lines;
    lines.maxDistance = "600";
    lines.statistics = "temperature.stat 1001";
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    t->SetCellsWithoutValueRefused(true);
    try {
      t->InterpolateStep(StepDate{2000, 1, 1, 0});
      ADD_FAILURE() << "no FATAL";
    } catch (const ModelError& error) {
      EXPECT_EQ(error.code(), 199);
    }
    t->ReportCellsWithoutStation();
    t->FlushStatistics();
    const std::string diagnostics = f.Diagnostics();
    EXPECT_EQ(Count(diagnostics, "9 cells of the catchment got no value of temperature at 1.1.2000 0. h, as no valid "
                                 "station lay within the maximum distance 600 ("),
              1)
        << diagnostics;
    EXPECT_EQ(Count(diagnostics, "the first at row 1, column 1 (x=500, y=2500): the sub-models would compute with the "
                                 "nodata value -9999 as temperature; the run ends here, without states"),
              1)
        << diagnostics;
    EXPECT_EQ(Count(diagnostics, "level=\"2\""), 0) << diagnostics;
    EXPECT_TRUE(f.LastStatistics("temperature.stat").empty());
  }
  MeteoFixture f;
  f.WriteStations("2000 1 1 0 10 20 40\n");
  SectionLines lines;
  lines.maxDistance = "0.5";
  lines.statistics = "irrigation_amounts.stat 1001";
  f.WriteSection("irrigation_amounts", lines);
  auto t = f.Make("irrigation_amounts");
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  t->FlushStatistics();
  for (const double zone : f.LastStatistics("irrigation_amounts.stat")) EXPECT_EQ(zone, -9999.0);
  EXPECT_FALSE(f.LastStatistics("irrigation_amounts.stat").empty());
}

TEST(InterpolationStep, ARecordWithoutAnyValidValueHoldsTheLastValidGrid) {
  // scaling by 1.1 would compound if the previous grid were passed on again
  MeteoFixture f;
  f.WriteStations(
      "2000 1 1 0 10 20 40\n2000 1 1 1 99999 99999 -99999\n2000 1 1 2 99999 99999 99999\n"
      "2000 1 1 3 10 20 40\n");
  SectionLines lines = Nearest();
  lines.scaling = "1.1";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  EXPECT_DOUBLE_EQ(t->ResultGrid()[1][4], 44.0);
  std::vector<double> made;
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) made.push_back(t->ResultGrid()[r][c]);
  for (int64_t hour = 1; hour <= 2; ++hour) {
    // another object corrects the grid in place after each step (as the precipitation correction does)
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) t->ResultGrid()[r][c] *= 2.0;
    t->ReadNextRecord();
    EXPECT_EQ(t->Station(0).uniform, 1);
    t->InterpolateStep(StepDate{2000, 1, 1, hour});
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c)
        EXPECT_EQ(t->ResultGrid()[r][c], made[static_cast<size_t>(4 * (r - 1) + c - 1)]) << hour;
    EXPECT_NE(
        f.Diagnostics().find("level=\"2\" description= \"no valid station value for temperature at 1.1.2000 " +
                             std::to_string(hour) + ". h: temperature holds its last valid grid, of 1.1.2000 0. h"),
        std::string::npos);
    t->FlushStatistics();
    EXPECT_NEAR(f.LastStatistics("temperature.stat")[0], MeanOfValues(*t, 3, 4), 5e-4) << hour;
  }
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 1, 3});
  EXPECT_DOUBLE_EQ(t->ResultGrid()[1][4], 44.0);
  EXPECT_DOUBLE_EQ(t->ResultGrid()[3][1], 11.0);
  t->FlushStatistics();
  EXPECT_NEAR(f.LastStatistics("temperature.stat")[0], MeanOfValues(*t, 3, 4), 5e-4);
  t->Release();

  // at the first step there is nothing to hold
  MeteoFixture g;
  g.WriteStations("2000 1 1 0 99999 -99999 99999\n");
  g.WriteSection("temperature", Nearest());
  auto u = g.Make();
  try {
    u->InterpolateStep(StepDate{2000, 1, 1, 0});
    ADD_FAILURE() << "the first step without any valid station value went on";
  } catch (const ModelError& error) {
    EXPECT_EQ(error.code(), 1050);
  }
  EXPECT_NE(g.Diagnostics().find("level=\"0\" description= \"no valid station value for temperature at 1.1.2000 0. h, "
                                 "the first step: there is no earlier valid grid of temperature to hold"),
            std::string::npos)
      << g.Diagnostics();
  u->Release();
}

namespace uniform_reach_test {

// Twelve stations on a mesh of 2000 m over 8 x 6 cells of 1000 m, from the
// south-west; elevations 300 to 740 m.
constexpr int32_t kRows = 6, kCols = 8, kStations = 12;
double StationX(int32_t k) { return 1000.0 + 2000.0 * (k % 4); }
double StationY(int32_t k) { return 1000.0 + 2000.0 * (k / 4); }

// A record of hour h: the listed stations hold their values, the others are missing.
std::string Record(int h, const std::vector<std::pair<int32_t, double>>& valid) {
  std::vector<double> values(kStations, -99999.0);
  for (const auto& [k, v] : valid) values[static_cast<size_t>(k)] = v;
  std::string line = "2000 1 1 " + std::to_string(h);
  for (double v : values) line += FormatText(" %g", v);
  return line + "\n";
}

}  // namespace uniform_reach_test

TEST(InterpolationStep, UniformValuesReachOnlyTheCellsTheirStationsReach) {
  using namespace uniform_reach_test;
  // four stations around the south-west mesh rectangle, two far apart
  // (station 1, missing, must not reach a cell as it stands for them all), every station
  std::vector<int32_t> every;
  for (int32_t k = 0; k < kStations; ++k) every.push_back(k);
  const std::vector<std::vector<int32_t>> sets = {{0, 1, 4, 5}, {1, 11}, every};
  const char* setNames[] = {"four stations around a mesh rectangle", "two stations far apart", "every station"};
  const int64_t pairs = static_cast<int64_t>(sets.size());
  const auto with = [](const std::vector<int32_t>& set, double first, double last) {
    std::vector<std::pair<int32_t, double>> valid;
    for (int32_t k : set) valid.emplace_back(k, k == set.back() ? last : first);
    return valid;
  };
  std::vector<std::pair<int32_t, double>> start;
  for (int32_t k = 0; k < kStations; ++k) start.emplace_back(k, 1.0 + k);
  // after the start record: each set uniform, then each set again, its last station disagreeing
  std::string records = Record(0, start), gradients, regression = "jr mo dy hr a1 b1 zl a2 b2 zu a3 b3 c0 cx cy\n";
  for (int64_t pair = 0; pair < 2 * pairs; ++pair)
    records += Record(static_cast<int>(pair + 1), with(sets[static_cast<size_t>(pair % pairs)], 5, pair < pairs ? 5 : 6));
  for (int h = 0; h <= 2 * pairs; ++h) {
    gradients += Record(h, with(every, 0.001, 0.001));
    regression += "2000 1 1 " + std::to_string(h) + " 50 0 0 50 0 5000 50 0 -99999 0 0\n";
  }
  std::vector<double> xs, ys, zs;
  for (int32_t k = 0; k < kStations; ++k) {
    xs.push_back(StationX(k));
    ys.push_back(StationY(k));
    zs.push_back(300.0 + 40.0 * k);
  }
  // every method that takes a maximum distance; method 1 with each form of the weights, and with a distance
  // that reaches every cell from any station
  struct Case {
    int method;
    const char* weight;
    const char* maxDistance;
  };
  const std::vector<Case> cases = {{1, "2", "2500"}, {1, "1", "2500"}, {1, "2.5", "2500"}, {1, "2", "10000"},
                                   {3, "2", "2500"}, {5, "2", "2500"}, {6, "2", "2500"},   {7, "2", "2500"},
                                   {8, "2", "2500"}, {11, "2", "2500"}};
  for (const auto& [method, weight, maxDistance] : cases) {
    SCOPED_TRACE("method " + std::to_string(method) + ", IDW weight " + weight + ", maximum distance " + maxDistance);
    const bool reachesAll = std::string(maxDistance) == "10000";
    MeteoFixture f(kRows, kCols, 1000.0);
    kavro_test::WriteFile(f.Path("stations.dat"), MeteoFixture::StationText(zs, xs, ys, records));
    kavro_test::WriteFile(f.Path("gradients.dat"), MeteoFixture::StationText(zs, xs, ys, gradients));
    kavro_test::WriteFile(f.Path("regression.txt"), regression);
    SectionLines lines;
    lines.method = std::to_string(method);
    if (method == 6 || method == 8) lines.stationLines = {f.Path("stations.dat"), f.Path("gradients.dat")};
    lines.methodLine = method == 3 ? f.Path("regression.txt") : method == 11 ? "1000 2000 100 0 0" : "none";
    lines.idwWeight = weight;
    lines.maxDistance = maxDistance;
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    const auto step = [&](int64_t hour) {
      if (hour > 0) t->ReadNextRecord();
      t->FitElevationRegression(0);
      t->InterpolateStep(StepDate{2000, 1, 1, hour});
      std::vector<double> grid;
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c) grid.push_back(t->ResultGrid()[r][c]);
      const StationReachTally& reach = t->CellsWithoutStation();
      return std::make_tuple(grid, reach.NoValueCells(), reach.RegressionCells());
    };
    const auto first = step(0);
    int64_t none = std::get<1>(first), alone = std::get<2>(first);
    // per step: the grid, the cells without a value and those that took the regression alone
    std::vector<std::vector<double>> grids;
    std::vector<int64_t> noValue, regressionAlone;
    for (int64_t hour = 1; hour <= 2 * pairs; ++hour) {
      const auto [next, noneSoFar, aloneSoFar] = step(hour);
      EXPECT_EQ(t->Station(0).uniform, hour <= pairs ? 1 : 0) << hour;
      grids.push_back(next);
      noValue.push_back(noneSoFar - none);
      regressionAlone.push_back(aloneSoFar - alone);
      none = noneSoFar;
      alone = aloneSoFar;
      // station 1, missing, took the value that stands for every station
      if (hour == 2) {
        EXPECT_EQ(t->Station(0).values[1], 5.0);
      }
    }
    for (size_t pair = 0; pair < sets.size(); ++pair) {
      SCOPED_TRACE(setNames[pair]);
      const std::vector<double>& uniform = grids[pair];
      const std::vector<double>& mixed = grids[pair + sets.size()];
      EXPECT_EQ(noValue[pair], noValue[pair + sets.size()]);
      EXPECT_EQ(regressionAlone[pair], regressionAlone[pair + sets.size()]);
      int64_t without = 0;
      for (size_t i = 0; i < uniform.size(); ++i) {
        // the same cells get a value whether or not the stations agree
        EXPECT_EQ(uniform[i] == -9999.0, mixed[i] == -9999.0) << "cell " << i;
        if (uniform[i] == -9999.0) {
          ++without;
          continue;
        }
        // the second file's gradient of 0.001 times 500 m; method 3 blends 50 half and half, or takes it alone
        const double expected = method == 6 || method == 8 ? 5.5 : 5.0;
        if (method == 3) {
          EXPECT_TRUE(uniform[i] == 27.5 || uniform[i] == 50.0) << uniform[i] << " cell " << i;
        } else {
          EXPECT_NEAR(uniform[i], expected, 1e-9) << "cell " << i;
        }
      }
      EXPECT_EQ(noValue[pair], without);
      const int64_t wanting = method == 3 || method == 11 ? regressionAlone[pair] : without;
      if (pair == 2 || reachesAll) {
        // every cell is within reach of a station
        EXPECT_EQ(wanting, 0);
      } else {
        EXPECT_GT(wanting, 0);
        EXPECT_LT(wanting, kRows * kCols);
      }
      // the blends take the regression alone where no station reaches, the others give no value
      if (method == 3 || method == 11) {
        EXPECT_EQ(without, 0);
      }
    }
  }
}

TEST(InterpolationStep, GridsOfMethod9) {
  MeteoFixture f;
  const std::string header = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
  kavro_test::WriteFile(f.Path("p1.asc"), header + "1 2 3 4\n5 -9999 7 8\n9 10 11 12\n");
  kavro_test::WriteFile(f.Path("p2.asc"), header + "2 2 2 2\n2 2 2 2\n2 2 2 2\n");
  kavro_test::WriteFile(f.Path("grids.lst"),
                        "grids\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nx\n"
                        "2000 1 1 0 " +
                            f.Path("p1.asc") +
                            "\n2000 1 1 1 -9999\n"
                            "2000 1 1 2 " +
                            f.Path("p2.asc") + "\n");
  SectionLines lines;
  lines.method = "9";
  lines.stationLines = {f.Path("grids.lst")};
  lines.methodLine = "8.9e-5 0.0767 127 6.0e-6 0.098";
  lines.scaling = "3";
  lines.statistics = "temperature.stat 2001";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  for (int64_t hour = 0; hour <= 1; ++hour) {
    if (hour > 0) t->ReadNextRecord();
    t->InterpolateStep(StepDate{2000, 1, 1, hour});
    // "-9999" reads the grid of the step before; the scaling applies once to what is read
    EXPECT_EQ(t->ResultGrid()[1][1], 3.0) << hour;
    EXPECT_EQ(t->ResultGrid()[3][4], 36.0) << hour;
    // a hole of the grid stays a hole and is not counted
    EXPECT_EQ(t->ResultGrid()[2][2], -9999.0) << hour;
    t->FlushStatistics();
    EXPECT_NEAR(f.LastStatistics("temperature.stat")[0], 3.0 * (78.0 - 6.0) / 11.0, 5e-4) << hour;
  }
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 1, 2});
  EXPECT_EQ(t->ResultGrid()[2][2], 6.0);

  // a list that starts with "-9999" has no grid to fall back on
  MeteoFixture g;
  kavro_test::WriteFile(g.Path("grids.lst"),
                        "grids\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nx\n2000 1 1 0 -9999\n");
  lines.stationLines = {g.Path("grids.lst")};
  g.WriteSection("temperature", lines);
  auto u = g.Make();
  try {
    u->InterpolateStep(StepDate{2000, 1, 1, 0});
    FAIL();
  } catch (const ModelError& error) {
    EXPECT_EQ(error.code(), 1050);
  }
  EXPECT_NE(g.Console().find("interpolation method 9 (read from grid) no valid grid name was found (-9999 as input)"),
            std::string::npos);
}

TEST(InterpolationStep, ProgressLineAtTheLogInterval) {
  MeteoFixture f;
  f.settings.logInterval = 6;
  f.WriteStations(kavro_test::HourlyRecords(2000, 1, 1, 0, 8));
  f.WriteSection("temperature", Nearest());
  auto t = f.Make();
  t->SetTimeStep(1.0);
  for (int64_t hour = 0; hour < 7; ++hour) {
    if (hour > 0) t->ReadNextRecord();
    t->InterpolateStep(StepDate{2000, 1, 1, hour});
  }
  // (hour + step) divisible by 6
  EXPECT_NE(f.Console().find("         temperature 1.1.2000 5. h \n"), std::string::npos) << f.Console();
  EXPECT_EQ(Count(f.Console(), "         temperature 1.1.2000"), 1);
}

TEST(InterpolationStep, ScenarioGridOfTheMonth) {
  // grids of month m hold m (added with SzenMeth 6)
  MeteoFixture f;
  f.SetStart(StepDate{2000, 1, 31, 23});
  f.WriteStations("2000 1 31 23 1 1 1\n2000 2 1 0 1 1 1\n");
  std::string names = "1   SzenUse\n6   SzenMeth\n";
  for (int m = 1; m <= 12; ++m) {
    const std::string name = f.Path("scen_" + std::to_string(m) + ".asc");
    std::string grid = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    for (int r = 0; r < 3; ++r) grid += std::to_string(m) + " " + std::to_string(m) + " 0 0\n";
    kavro_test::WriteFile(name, grid);
    names += name + "   month\n";
  }
  SectionLines lines = Nearest();
  lines.scenarios = names;
  f.WriteSection("temperature", lines, "", false);
  auto t = f.Make();
  const int32_t p = t->ScenarioPosition();
  t->InterpolateStep(StepDate{2000, 1, 31, 23});
  EXPECT_EQ(t->ResultGrid()[2][1], 2.0);
  EXPECT_EQ(t->ResultGrid()[2][3], 1.0);
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 2, 1, 0});
  EXPECT_EQ(t->ResultGrid()[2][1], 3.0);
  EXPECT_EQ(t->ScenarioPosition(), p);
  EXPECT_EQ(f.store[p].fileName, f.Path("scen_2.asc"));
  EXPECT_EQ(f.store[p].internalName, "scenariogrid_temperature");
}

TEST(InterpolationStep, ZoneStatisticsWeighTheCellsByTheirArea) {
  // 40 rows in blocks of 16; zone 2 in the even columns; some cells without an area weigh 1
  constexpr int32_t rows = 40, cols = 5;
  MeteoFixture f(rows, cols, 1000.0);
  f.zones.records.assign(3, ZoneRecord{});
  f.zones.records[1].zoneCode = 1.0;
  f.zones.records[2].zoneCode = 2.0;
  f.zones.records[1].areaShare = f.zones.records[2].areaShare = 0.5;
  f.zones.zoneCount = 2;
  f.zones.maxCode = 2;
  f.zones.codeToRow = {0, 1, 2};
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= cols; ++c) {
      f.zoneGrid.rows[static_cast<size_t>(r)][c] = c % 2 == 0 ? 2.0 : 1.0;
      f.relCellArea.rows[static_cast<size_t>(r)][c] = (r + c) % 7 == 0 ? -9999.0 : 0.5 + 0.01 * r;
    }
  // a station in the middle of every column
  f.WriteStationFile("stations.dat", {500, 1500, 2500, 3500, 4500}, {20000, 20000, 20000, 20000, 20000},
                     "2000 1 1 0 10 100 30 200 50\n");
  f.WriteSection("temperature", Nearest());
  auto t = f.Make();
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  t->FlushStatistics();
  double sum[3] = {}, weight[3] = {};
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= cols; ++c) {
      const double area = f.relCellArea.rows[static_cast<size_t>(r)][c];
      const double a = area > -9999.0 ? area : 1.0;
      const int zone = c % 2 == 0 ? 2 : 1;
      sum[zone] += t->ResultGrid()[r][c] * a;
      weight[zone] += a;
    }
  const std::vector<double> row = f.LastStatistics("temperature.stat");
  ASSERT_EQ(row.size(), 3u);
  EXPECT_NEAR(row[0], sum[1] / weight[1], 5e-4);
  EXPECT_NEAR(row[1], sum[2] / weight[2], 5e-4);
  EXPECT_NEAR(row[2], (sum[1] + sum[2]) / (weight[1] + weight[2]), 5e-4);
  EXPECT_NEAR(row[1] - row[0], 120.0, 1.0);
}
