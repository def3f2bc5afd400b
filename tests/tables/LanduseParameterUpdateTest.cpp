// The parameter grids of the land use: found or created and filled for the
// start date, then brought to the date at the end of every model day.
#include <gtest/gtest.h>

#include <functional>

#include "LanduseTestTables.h"
#include "tables/LanduseParameterGrids.h"

namespace landuse_parameter_update_test {

namespace {

using kavro_test::Block;
using kavro_test::BlockKeys;
using kavro_test::kOldFormatLine;
using kavro_test::TableText;

constexpr double kNodata = -9999.0;

const std::string kStartKeys =
    "  F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200;\n";

std::string Typed(int code, const std::string& more) {
  BlockKeys k;
  k.more = more;
  return Block(code, "VariableDayCount", k);
}

std::string DynamicType(int code) {
  BlockKeys k;
  k.julDays = "1 100 -1 30 366";
  k.lai = k.rsc = k.albedo = k.z0 = k.vcf = k.rootDepth = "1 1 1 1 1";
  k.altDep = "0 0 0 0 0";
  k.more = kStartKeys;
  return Block(code, "DynamicPhenology_1", k);
}

std::string ThresholdType(int code) {
  BlockKeys k;
  k.julDays = "1 100 200 366";
  k.more = kStartKeys + "  ForcingThreshold = -1 50 -1 -1;\n";
  return Block(code, "DynamicPhenology_3", k);
}

// A tiny domain: zone grid, elevation model, "albedo" and one land-use grid
// per layer, every cell valid and holding land use 1 unless changed.
struct GridModel {
  TableText t;
  modelobject& o;
  GridStore& store;
  int rows, cols, layers;
  std::vector<Matrix> landuse;
  std::unique_ptr<LanduseParameterGrids> grids;
  int created = 0;

  GridModel(const std::vector<std::string>& types, int nrows, int ncols, int nlayers = 1, bool albedo = true)
      : t(types, nrows, ncols), o(*t.model.object), store(t.model.store), rows(nrows), cols(ncols), layers(nlayers) {
    Add("[zone_grid]", 1.0);
    Add("[elevation_model]", 400.0);
    if (albedo) Add("albedo", 0.0);
    landuse.push_back(nullptr);
    for (int k = 1; k <= layers; ++k) landuse.push_back(Add("landuse" + std::to_string(k), 1.0));
    landuse[0] = landuse[1];
    grids = std::make_unique<LanduseParameterGrids>(o, *t.table);
  }
  ~GridModel() {
    grids->Release(true, false, false);
    for (int p = 1; p < GridStore::kFull && store[p].InUse(); ++p)
      if (store[p].data) o.free_matrix(store[p].data, store[p].firstRow, store[p].lastRow, 1, cols);
  }
  Matrix Add(const std::string& name, double value) {
    const int p = store.FirstFree();
    Matrix m = o.matrix(1, rows, 1, cols, rows);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) m[r][c] = value;
    o.RegisterGrid(p, name, m, nullptr, 1, name, 0, 1, rows);
    return m;
  }
  Matrix Grid(const std::string& name) {
    const int p = o.FindGrid(name, true);
    return p > 0 ? store[p].data : nullptr;
  }
  double At(const std::string& name, int r, int c) { return Grid(name)[r][c]; }
  int Call(const std::function<void()>& f) {
    try {
      f();
    } catch (const ModelError& e) {
      return e.code();
    }
    return 0;
  }
  int Generate(const StepDate& start) {
    return Call([&] { created = grids->Generate(landuse, layers, start); });
  }
  // the owner holds the step's date before the grids update, as the set-up does
  int Update(const StepDate& date, int32_t minutes = 1440) {
    o.SetDate(date);
    return Call([&] { grids->Update(date, minutes); });
  }
  std::string Log() const { return t.Log(); }
  size_t Count(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

const char* const kLayerGrids[] = {"root_depth",
                                   "vegetation_coverage_degree",
                                   "leaf_area_index",
                                   "SurfaceCanopyResistance",
                                   "SurfaceIntercepResistance",
                                   "RoughnessLength",
                                   "VegetationStart",
                                   "VegetationStop",
                                   "VegetationDuration"};
const char* const kPhenologyGrids[] = {"SumOfForcingUnits", "Pheno_start", "SumOfChillingUnits",
                                       "FStar_ForcingThreshold"};

}  // namespace

TEST(LanduseParameterGrids, ThreeLayersFindOrCreateTheirGrids) {
  struct Case {
    std::vector<std::string> types;
    int created;
    bool dynamic, perCell;
  } cases[] = {
      {{Typed(1, "")}, 1 + 27, false, false},
      {{Typed(1, ""), DynamicType(2)}, 1 + 27 + 3 + 12, true, false},
      {{Typed(1, ""), DynamicType(2), ThresholdType(3)}, 1 + 27 + 3 + 12 + 3, true, true},
  };
  for (const Case& c : cases) {
    GridModel m(c.types, 2, 2, 3);
    ASSERT_EQ(m.t.code, 0) << m.Log();
    ASSERT_EQ(m.Generate(StepDate{2001, 4, 30, 0}), 0) << m.Log();
    EXPECT_EQ(m.created, c.created);
    for (int k = 1; k <= 3; ++k) {
      for (const char* name : kLayerGrids) EXPECT_NE(m.Grid(name + std::to_string(k)), nullptr) << name << k;
      for (const char* name : kPhenologyGrids)
        EXPECT_EQ(m.Grid(name + std::to_string(k)) != nullptr, c.dynamic) << name << k;
      EXPECT_EQ(m.o.FindGrid("MultipleStartTimes" + std::to_string(k), true) > 0, c.perCell);
    }
    EXPECT_NE(m.Grid("SurfaceEvaporationResistance"), nullptr);
    for (const char* name : {"TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7"})
      EXPECT_EQ(m.Grid(name) != nullptr, c.dynamic) << name;
    // only the dynamic types carry the cells' state
    EXPECT_EQ(m.t[1].GetCellStartDay(), nullptr);
    if (c.dynamic) {
      EXPECT_NE(m.t[2].GetCellStartDay(), nullptr);
    }
    if (c.perCell) {
      EXPECT_EQ(m.t[3].GetCellFixDayCount(), 5);  // the most fix points of any type
      const int p = m.o.FindGrid("MultipleStartTimes2", true);
      EXPECT_EQ(m.store[p].levelCount, 5);
      EXPECT_EQ(m.store[p].units, 3);
    }
    if (c.dynamic) {
      const int p = m.o.FindGrid("TemperatureMOVAVG7", true);
      EXPECT_EQ(m.store[p].levelCount, 7);
      EXPECT_EQ(m.grids->PhenologyStatePosition(), p);
    }
  }
}

// Start 30 April 2001, day 120: fix point 2 of the default type.
TEST(LanduseParameterGrids, StartDateFillsTheValidCells) {
  GridModel m({Typed(1, "")}, 2, 3);
  m.Grid("[zone_grid]")[1][1] = kNodata;
  m.landuse[1][1][2] = kNodata;
  ASSERT_EQ(m.Generate(StepDate{2001, 4, 30, 0}), 0) << m.Log();
  struct Expect {
    const char* grid;
    double value;
  } valid[] = {{"leaf_area_index1", 5},
               {"vegetation_coverage_degree1", 0.9},
               {"root_depth1", 1},
               {"SurfaceCanopyResistance1", 60},
               {"SurfaceIntercepResistance1", 20},
               {"RoughnessLength1", 0.1},
               {"SurfaceEvaporationResistance", 200},
               {"albedo", 0.2},
               {"VegetationStart1", 0},
               {"VegetationStop1", -1},
               {"VegetationDuration1", 0}};
  for (const Expect& e : valid) EXPECT_DOUBLE_EQ(m.At(e.grid, 2, 2), e.value) << e.grid;
  for (const char* name : kLayerGrids) {
    EXPECT_EQ(m.At(name + std::string("1"), 1, 1), kNodata) << name;  // outside the zone grid
    EXPECT_EQ(m.At(name + std::string("1"), 1, 2), kNodata) << name;  // no land use
  }
  EXPECT_EQ(m.At("SurfaceEvaporationResistance", 1, 1), kNodata);
  EXPECT_EQ(m.At("albedo", 1, 1), 0.0);
  EXPECT_EQ(m.At("albedo", 1, 2), kNodata);
}

// Start 15 March 2001, day 74; cell rows hold land uses 1, 2 and 3.
TEST(LanduseParameterGrids, MaskBitsDecideWhichGridsTheTableFills) {
  GridModel m({Typed(1, "  useInternalParameters = 00000000;\n"), Typed(2, "  useInternalParameters = 10111111;\n"),
               kOldFormatLine},
              3, 1);
  ASSERT_EQ(m.t.code, 0) << m.Log();
  for (int r = 1; r <= 3; ++r) m.landuse[1][r][1] = r;
  m.Add("root_depth1", 7.0);  // read as a standard grid
  ASSERT_EQ(m.Generate(StepDate{2001, 3, 15, 0}), 0) << m.Log();
  // mask 0: found grids keep their values, created ones hold the limits
  EXPECT_EQ(m.At("root_depth1", 1, 1), 7.0);
  EXPECT_EQ(m.At("RoughnessLength1", 1, 1), 0.01);
  EXPECT_EQ(m.At("leaf_area_index1", 1, 1), 0.0);
  EXPECT_EQ(m.At("albedo", 1, 1), 0.0);
  EXPECT_EQ(m.At("VegetationStop1", 1, 1), -1.0);
  // bit 64 clear: the root depth read stays, the rest follows the table
  EXPECT_EQ(m.At("root_depth1", 2, 1), 7.0);
  EXPECT_NEAR(m.At("leaf_area_index1", 2, 1), 266.0 / 90, 1e-12);
  // old format: the March value exactly on the 15th, the root depth from the table
  EXPECT_EQ(m.At("SurfaceCanopyResistance1", 3, 1), 83.0);
  EXPECT_NEAR(m.At("root_depth1", 3, 1), 19.2 / 119, 1e-12);
}

TEST(LanduseParameterGrids, AlbedoGridIsRequired) {
  GridModel m({Typed(1, "")}, 2, 2, 1, false);
  EXPECT_EQ(m.Generate(StepDate{2001, 1, 1, 0}), 12);
  EXPECT_NE(m.Log().find("Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
                         "standard or variable grid (there, it can be created automatically)"),
            std::string::npos)
      << m.Log();
}

// Fix point 4 moves beyond day 366 above 1100 m: the first such cell in row
// order is reported, once, with the failure's code, whichever thread met it;
// at set-up, and at the end of a day when the cells rose after the set-up.
TEST(LanduseParameterGrids, FailureInTheCellLoopNamesTheFirstCell) {
  for (const bool atSetUp : {true, false}) {
    BlockKeys k;
    k.julDays = "5 100 200 360";
    k.altDep = "0 0 0 0.01";
    GridModel m({Block(4, "VariableDayCount", k)}, 140, 130);
    const auto rise = [&] {
      for (auto [r, c] : {std::pair{120, 7}, std::pair{3, 1}, std::pair{2, 3}}) m.Grid("[elevation_model]")[r][c] = 1200;
    };
    if (atSetUp) {
      rise();
      EXPECT_EQ(m.Generate(StepDate{2001, 6, 1, 0}), 152);
    } else {
      ASSERT_EQ(m.Generate(StepDate{2001, 6, 1, 0}), 0) << m.Log();
      rise();
      EXPECT_EQ(m.Update(StepDate{2001, 6, 1, 24}), 152);
    }
    EXPECT_EQ(m.Count("altitude correction resulted in a Julian day of 368 for fix point 4"), 1u) << m.Log();
    // the daily update evaluates the albedo first, whose entry names no cell
    EXPECT_EQ(m.Count("Coordinates: i=2, j=3\nLayer=1\nAltitude=1200"), atSetUp ? 1u : 0u) << m.Log();
    EXPECT_EQ(m.Count("Coordinates:"), atSetUp ? 1u : 0u);
  }
}

// Records stamped with the hour at the end of their step (shift 0) or at
// its start (shift = step); a day ends once per calendar day.
TEST(LanduseParameterGrids, EachModelDayEndsOnce) {
  struct Step {
    int64_t hour, day;
  };
  const auto hours = [](int first, int last, int step, int days) {
    std::vector<Step> steps;
    for (int d = 1; d <= days; ++d)
      for (int h = first; h <= last; h += step) steps.push_back({h, d});
    return steps;
  };
  struct Case {
    const char* name;
    double shiftMinutes;
    std::vector<Step> steps;
    size_t ends;
  } cases[] = {
      {"hourly 1..24", 0, hours(1, 24, 1, 2), 2},
      {"hourly 0..23, hour marks the start", 60, hours(0, 23, 1, 2), 2},
      {"hourly 0..23, hour marks the end", 0, hours(0, 23, 1, 2), 2},
      {"daily at hour 24", 0, hours(24, 24, 1, 3), 3},
      {"daily at hour 24, shift of one day", 1440, hours(24, 24, 1, 3), 3},
      {"daily at hour 0", 0, hours(0, 0, 1, 3), 3},
      {"steps of 5 hours",
       0,
       {{0, 1}, {5, 1}, {10, 1}, {15, 1}, {20, 1}, {1, 2}, {6, 2}, {11, 2}, {16, 2}, {21, 2}, {2, 3}, {7, 3}},
       3},
  };
  for (const Case& c : cases) {
    GridModel m({Typed(1, "")}, 2, 2);
    ASSERT_EQ(m.Generate(StepDate{2001, 1, 1, 0}), 0) << m.Log();
    m.o.SetStepEndShift(c.shiftMinutes);
    m.o.SetLogInterval(1);
    for (const Step& s : c.steps) ASSERT_EQ(m.Update(StepDate{2001, 1, s.day, s.hour}), 0) << c.name;
    EXPECT_EQ(m.Count("actual parameters"), c.ends) << c.name;
  }
}

// At the end of a day the parameters take the values of the next day, whose
// steps they serve; the balance period follows the day that ends.
TEST(LanduseParameterGrids, EndOfDayGivesTheNextDaysValues) {
  GridModel m({Typed(1, "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;\n")}, 2, 2);
  ASSERT_EQ(m.Generate(StepDate{2001, 4, 29, 0}), 0) << m.Log();
  m.o.SetLogInterval(1);
  EXPECT_EQ(m.At("VegetationStart1", 1, 1), -1.0);
  const Matrix lai = m.Grid("leaf_area_index1");
  // readers keeping terms of the parameters learn of each day's rewrite by the revision
  const uint64_t& revision = m.store[m.o.FindGrid("leaf_area_index1", true)].revision;
  const uint64_t generated = revision;
  lai[1][1] = -3;
  for (int h = 1; h <= 23; ++h) ASSERT_EQ(m.Update(StepDate{2001, 4, 30, h}, 60), 0);
  EXPECT_EQ(lai[1][1], -3.0);  // not before the day is complete
  EXPECT_EQ(revision, generated);
  ASSERT_EQ(m.Update(StepDate{2001, 4, 30, 24}, 60), 0);
  EXPECT_DOUBLE_EQ(lai[1][1], 5.0 - 1.0 / 60);  // 1 May, between fix points 120 (5) and 180 (4)
  EXPECT_EQ(revision, generated + 1);
  EXPECT_EQ(m.At("VegetationStart1", 1, 1), 120.0);  // the period starts on fix point 2
  EXPECT_EQ(m.At("VegetationStop1", 1, 1), -1.0);
  EXPECT_EQ(m.At("VegetationDuration1", 1, 1), 1.0);
  for (int h = 1; h <= 24; ++h) ASSERT_EQ(m.Update(StepDate{2001, 5, 1, h}, 60), 0);
  EXPECT_EQ(m.At("VegetationDuration1", 1, 1), 25.0);  // time steps, not days
  EXPECT_NE(m.Log().find("actual parameters 30.4.2001 24. h"), std::string::npos) << m.Log();
}

// A run that starts on a day takes the values a run through the day before
// gives that day: the set-up of the start date and the end of the day before
// fill the same grids.
TEST(LanduseParameterGrids, RunStartedOnADayHasTheValuesOfARunThroughIt) {
  BlockKeys k;
  k.julDays = "1 90 200 366";
  k.lai = "1 4 6 2";
  k.rsc = "80 60 40 90";
  k.z0 = "0.1 0.3 0.5 0.2";
  k.more = "  rs_evaporation = 100 200 300 150;\n";
  for (const StepDate& start : {StepDate{2001, 3, 21, 1}, StepDate{2001, 1, 1, 1}, StepDate{2004, 3, 1, 1}}) {
    GridModel started({Block(1, "VariableDayCount", k)}, 1, 1);
    ASSERT_EQ(started.Generate(start), 0) << started.Log();
    GridModel through({Block(1, "VariableDayCount", k)}, 1, 1);
    ASSERT_EQ(through.Generate(StepDate{2000, 12, 1, 1}), 0) << through.Log();
    StepDate before = start;
    if (--before.day < 1) {
      if (--before.month < 1) before.month = 12, --before.year;
      before.day = DaysInMonth(before.year, before.month);
    }
    before.hour = 24;
    ASSERT_EQ(through.Update(before), 0) << through.Log();
    for (const char* name : {"leaf_area_index1", "SurfaceCanopyResistance1", "RoughnessLength1",
                             "SurfaceEvaporationResistance", "root_depth1", "vegetation_coverage_degree1"})
      EXPECT_EQ(started.At(name, 1, 1), through.At(name, 1, 1)) << name << " " << start.month << "/" << start.day;
  }
}

// The set-up sets a negative resistance from the series to 0; the daily
// update does the same.
TEST(LanduseParameterGrids, NegativeResistancesBecomeZeroEveryDay) {
  BlockKeys k;
  k.rsc = "-10 60 80 90";
  k.more = "  rs_evaporation = -5 -5 -5 -5;\n";
  GridModel m({Block(1, "VariableDayCount", k)}, 1, 2);
  ASSERT_EQ(m.Generate(StepDate{2001, 1, 30, 0}), 0) << m.Log();
  EXPECT_EQ(m.At("SurfaceCanopyResistance1", 1, 1), 0.0);
  EXPECT_EQ(m.At("SurfaceEvaporationResistance", 1, 1), 0.0);
  m.Grid("SurfaceCanopyResistance1")[1][1] = 33;
  ASSERT_EQ(m.Update(StepDate{2001, 1, 30, 24}), 0);
  EXPECT_EQ(m.At("SurfaceCanopyResistance1", 1, 1), 0.0);
  EXPECT_EQ(m.At("SurfaceEvaporationResistance", 1, 1), 0.0);
}

TEST(LanduseParameterGrids, ClearBitKeepsTheGridThroughTheYear) {
  GridModel m({Typed(1, "  useInternalParameters = 11111011;\n")}, 1, 1);
  m.Add("SurfaceCanopyResistance1", 55.0);
  ASSERT_EQ(m.Generate(StepDate{2001, 1, 1, 0}), 0) << m.Log();
  ASSERT_EQ(m.Update(StepDate{2001, 4, 29, 24}), 0);
  EXPECT_EQ(m.At("SurfaceCanopyResistance1", 1, 1), 55.0);
  EXPECT_EQ(m.At("leaf_area_index1", 1, 1), 5.0);
}

// On the reset day the period is asked again at once, so a period that
// starts that day is recorded that day.
TEST(LanduseParameterGrids, BalancePeriodsResetAndAreWrittenOnTheirDays) {
  GridModel m({Typed(1,
                     "  JDVegetationResetForBalance = 120; StartVegetationPeriodForBalance = 2;\n"
                     "  StopVegetationPeriodForBalance = 3;\n")},
              1, 1);
  ASSERT_EQ(m.Generate(StepDate{2001, 1, 1, 0}), 0) << m.Log();
  m.Grid("VegetationStart1")[1][1] = 50;
  m.Grid("VegetationStop1")[1][1] = 60;
  m.Grid("VegetationDuration1")[1][1] = 9;
  ASSERT_EQ(m.Update(StepDate{2001, 4, 30, 24}), 0);
  EXPECT_EQ(m.At("VegetationStart1", 1, 1), 120.0);
  EXPECT_EQ(m.At("VegetationStop1", 1, 1), -1.0);
  EXPECT_EQ(m.At("VegetationDuration1", 1, 1), 1.0);
  // the table's reset day (the first type's) asks every grid for a reset
  for (int p = 1; m.store[p].InUse(); ++p) {
    EXPECT_EQ(m.store[p].vegetationReset, 1) << m.store[p].internalName;
    EXPECT_EQ(m.store[p].vegetationWrite, 0);
  }
  ASSERT_EQ(m.Update(StepDate{2001, 12, 31, 24}), 0);  // day 365: written
  for (int p = 1; m.store[p].InUse(); ++p) EXPECT_EQ(m.store[p].vegetationWrite, 1) << m.store[p].internalName;
}

// Daily means of 10, 20, 30 ... degrees: the 7-day mean divides by the
// days it has, up to 7.
TEST(LanduseParameterGrids, DailyMeanTemperatureAndItsSevenDayMean) {
  GridModel m({Typed(1, ""), DynamicType(2)}, 1, 2);
  const Matrix temperature = m.Add("temperature", 0.0);
  ASSERT_EQ(m.Generate(StepDate{2001, 1, 1, 0}), 0) << m.Log();
  const Matrix sum = m.Grid("TemperatureAVG"), mean = m.Grid("TemperatureMOVAVG7");
  const double expected[] = {10, 15, 20, 25, 30, 35, 40, 50, 60};
  for (int d = 1; d <= 9; ++d) {
    temperature[1][1] = 10.0 * d;
    for (int h = 1; h <= 23; ++h) ASSERT_EQ(m.Update(StepDate{2001, 1, d, h}, 60), 0);
    EXPECT_NEAR(sum[1][1], 10.0 * d * 23 / 24, 1e-9);
    ASSERT_EQ(m.Update(StepDate{2001, 1, d, 24}, 60), 0);
    EXPECT_NEAR(mean[1][1], expected[d - 1], 1e-9) << "day " << d;
    EXPECT_EQ(sum[1][1], 0.0);
  }
  EXPECT_EQ(m.grids->MovingMeanDays(), 7);
  const int p = m.grids->PhenologyStatePosition();
  EXPECT_NEAR(m.store[p].stack[1][1][1], 90.0, 1e-9);  // the latest day first
  EXPECT_NEAR(m.store[p].stack[1][1][7], 30.0, 1e-9);
}

TEST(LanduseParameterGrids, DynamicPhenologyNeedsTheTemperatureGrid) {
  GridModel m({DynamicType(1)}, 1, 1);
  ASSERT_EQ(m.Generate(StepDate{2001, 1, 1, 0}), 0) << m.Log();
  EXPECT_EQ(m.Update(StepDate{2001, 1, 1, 24}), 33);
  EXPECT_NE(m.Log().find("could not find grid with label \"temperature\". \nThis grid must be present (either by "
                         "interpolating or by reading or as standard grid) for using dynamic phenology"),
            std::string::npos)
      << m.Log();
}

// A warm 30 January starts the vegetation of a "DynamicPhenology_1" cell
// (R(30, 5) = 21.93 > F* = 20); the next day its series runs from the start.
TEST(LanduseParameterGrids, EndOfDayRunsThePhenologyBeforeTheParameters) {
  BlockKeys k;
  k.julDays = "1 20 -1 30 366";
  k.lai = "1 2 3 4 5";
  k.rsc = k.albedo = k.z0 = k.vcf = k.rootDepth = "1 1 1 1 1";
  k.altDep = "0 0 0 0 0";
  k.more = kStartKeys;
  GridModel m({Typed(1, ""), Block(2, "DynamicPhenology_1", k)}, 1, 2);
  m.landuse[1][1][2] = 2;
  m.Add("temperature", 30.0);
  ASSERT_EQ(m.Generate(StepDate{2001, 1, 29, 0}), 0) << m.Log();
  const Matrix start = m.Grid("Pheno_start1"), lai = m.Grid("leaf_area_index1");
  EXPECT_EQ(start[1][1], 0.0);  // land use 1 has no phenology: left as created
  start[1][2] = -1;             // not started, as a state grid read in would say
  ASSERT_EQ(m.Update(StepDate{2001, 1, 29, 24}), 0);
  EXPECT_EQ(start[1][2], -1.0);
  EXPECT_EQ(lai[1][2], 2.0);  // held on the start day, the next one
  ASSERT_EQ(m.Update(StepDate{2001, 1, 30, 24}), 0);
  EXPECT_EQ(start[1][2], 30.0);
  EXPECT_NEAR(m.At("SumOfForcingUnits1", 1, 2), 21.931601316407388, 1e-12);
  EXPECT_NEAR(lai[1][2], 3.0 + 1.0 / 30, 1e-12);  // 31 January, one day after the start
  EXPECT_EQ(m.At("TemperatureAVG", 1, 2), 0.0);
}

// The phenology counts the days of each year by that year's own February:
// 1 March is day 61 in 1996 and 2000, day 60 in 1900 and 2100, so forcing
// from day 61 on has begun on that date only in the first two.
TEST(LanduseParameterGrids, PhenologyDayFollowsTheFebruaryOfItsYear) {
  BlockKeys k;
  k.julDays = "1 20 -1 30 366";
  k.lai = k.rsc = k.albedo = k.z0 = k.vcf = k.rootDepth = "1 1 1 1 1";
  k.altDep = "0 0 0 0 0";
  k.more = "  F* = 1000; DP1_t1_dorm = 61; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200;\n";
  const struct {
    int64_t year;
    bool forcing;
  } cases[] = {{1996, true}, {2000, true}, {1900, false}, {2100, false}};
  for (const auto& c : cases) {
    GridModel m({Block(1, "DynamicPhenology_1", k)}, 1, 1);
    m.Add("temperature", 30.0);
    ASSERT_EQ(m.Generate(StepDate{c.year, 1, 1, 0}), 0) << m.Log();
    m.Grid("Pheno_start1")[1][1] = -1;
    ASSERT_EQ(m.Update(StepDate{c.year, 3, 1, 24}), 0) << c.year;
    EXPECT_EQ(m.At("SumOfForcingUnits1", 1, 1) > 0.0, c.forcing) << c.year;
  }
}

}  // namespace landuse_parameter_update_test
