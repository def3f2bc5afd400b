#include <gtest/gtest.h>

#include <cmath>

#include "LanduseTestTables.h"
#include "tables/DynamicPhenology.h"

namespace {

using kavro_test::Block;
using kavro_test::BlockKeys;
using kavro_test::TableText;

const std::string kStartKeys = "  DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200;\n";

// One cell of one layer holding land use 1, with every phenology grid.
struct PhenologyCell {
  TableText t;
  modelobject& o;
  Matrix zone, landuse, forcing, start, chilling, critical, temperature, mean, leafFall, theta;
  Matrix3D fixDays, levels;
  LanduseDomain domain;
  PhenologyGrids grids;

  PhenologyCell(const std::string& block, int fixPoints, bool withTheta = false)
      : t({block}, 1, 1), o(*t.model.object) {
    for (Matrix* m : {&zone, &landuse, &forcing, &start, &chilling, &critical, &temperature, &mean, &leafFall, &theta})
      *m = o.matrix(1, 1, 1, 1, 1);
    fixDays = o.matrix_3d(1, 1, 1, 1, fixPoints, 1);
    levels = o.matrix_3d(1, 1, 1, 1, 7, 1);
    zone[1][1] = 1;
    landuse[1][1] = 1;
    start[1][1] = -1;
    domain.zone = zone;
    domain.firstRow = domain.lastRow = domain.nrows = domain.ncols = 1;
    domain.layers = {landuse, landuse};
    domain.layerCount = 1;
    domain.typeCount = 1;
    grids.forcingSum = {nullptr, forcing};
    grids.startDay = {nullptr, start};
    grids.chillingSum = {nullptr, chilling};
    grids.criticalForcing = {nullptr, critical};
    grids.fixDays = {nullptr, fixDays};
    grids.temperatureSum = temperature;
    grids.movingMean = mean;
    grids.movingLevels = levels;
    grids.leafFall = leafFall;
    grids.theta = withTheta ? theta : nullptr;
    const std::vector<int32_t>& days = e().FixPointDays();
    for (size_t m = 1; m < days.size(); ++m) q()[m] = days[m];
  }
  ~PhenologyCell() {
    for (Matrix m : {zone, landuse, forcing, start, chilling, critical, temperature, mean, leafFall, theta})
      o.free_matrix(m, 1, 1, 1, 1);
    o.free_matrix_3d(fixDays, 1, 1);
    o.free_matrix_3d(levels, 1, 1);
  }
  LanduseTableEntry& e() { return t[1]; }
  double* q() { return fixDays[1][1]; }
  // One model day ending with this daily mean and 7-day mean.
  void Day(int32_t d, double t7 = 20.0, double dayMean = 20.0) {
    temperature[1][1] = dayMean;
    mean[1][1] = t7;
    DynamicPhenology(*t.table, domain, grids).Update(d, 1);
  }
  double F() const { return forcing[1][1]; }
  double S() const { return start[1][1]; }
  double K() const { return chilling[1][1]; }
  double Fc() const { return critical[1][1]; }
  std::vector<double> FixDays(int n) { return std::vector<double>(q(), q() + n + 1); }
};

}  // namespace

TEST(Phenology, UnitsOfForcingChillingAndStress) {
  EXPECT_NEAR(DynamicPhenology::ForcingUnit(5.0 + 18.4, 5.0), 14.2, 1e-12);
  EXPECT_EQ(DynamicPhenology::ForcingUnit(5.0, 5.0), 0.0);
  EXPECT_EQ(DynamicPhenology::ForcingUnit(-3.0, 5.0), 0.0);
  struct Chill {
    double t, unit;
  } chills[] = {{5.0, 1.0}, {0.8, 0.5}, {12.0, 0.0}, {-3.4, 0.0}, {8.5, 0.5}, {-10.0, 0.0}, {20.0, 0.0}};
  for (const Chill& c : chills) EXPECT_NEAR(DynamicPhenology::ChillingUnit(c.t, -3.4, 5.0, 12.0), c.unit, 1e-12) << c.t;

  BlockKeys keys;
  keys.hReduDry = "100";
  keys.more = "  StressFactorDynPhen = 1;\n";
  BlockKeys unstressed = keys;
  unstressed.more = "  StressFactorDynPhen = 0;\n";
  TableText t({Block(1, "VariableDayCount", keys), Block(2, "VariableDayCount", unstressed)});
  ASSERT_EQ(t.code, 0) << t.Log();
  EXPECT_DOUBLE_EQ(DynamicPhenology::Stressed(3.0, t[1], 150.0, true), 6.0);  // doubled
  EXPECT_DOUBLE_EQ(DynamicPhenology::Stressed(3.0, t[1], 125.0, true), 4.5);
  EXPECT_DOUBLE_EQ(DynamicPhenology::Stressed(3.0, t[1], 150.0, false), 3.0);  // no soil moisture grid
  EXPECT_DOUBLE_EQ(DynamicPhenology::Stressed(3.0, t[1], 90.0, true), 3.0);    // below the dry limit
  EXPECT_DOUBLE_EQ(DynamicPhenology::Stressed(3.0, t[2], 150.0, true), 3.0);   // no stress factor
}

// Hand computation: R(20, 5) = 28.4 / (1 + e^0.629) = 9.875739869087598,
// R(23.4, 5) = 14.2.
TEST(Phenology, ForcingSumsSetTheStartAndResetOnTheirDay) {
  BlockKeys keys;
  keys.julDays = "1 100 -1 30 366";
  keys.lai = keys.rsc = keys.albedo = keys.z0 = keys.vcf = keys.rootDepth = "1 1 1 1 1";
  keys.altDep = "0 0 0 0 0";
  keys.more = "  F* = 20;\n" + kStartKeys;
  PhenologyCell cell(Block(1, "DynamicPhenology_1", keys), 5);
  cell.Day(29, 20, 20.0);
  EXPECT_EQ(cell.F(), 0.0);  // dormant before DP1_t1_dorm
  cell.Day(30, 20, 20.0);
  EXPECT_NEAR(cell.F(), 9.875739869087598, 1e-12);
  EXPECT_EQ(cell.S(), -1.0);
  cell.Day(31, 20, 23.4);
  EXPECT_NEAR(cell.F(), 24.0757398690876, 1e-12);
  EXPECT_EQ(cell.S(), 31.0);
  cell.Day(32, 20, 30.0);
  EXPECT_NEAR(cell.F(), 24.0757398690876, 1e-12);  // no sums once started
  cell.leafFall[1][1] = 77;
  cell.Day(300);
  EXPECT_EQ(cell.F(), 0.0);
  EXPECT_EQ(cell.S(), -1.0);
  EXPECT_EQ(cell.leafFall[1][1], 0.0);

  // with the root zone at 150 and a stress factor of 1 every unit counts twice
  keys.hReduDry = "100";
  keys.more += "  StressFactorDynPhen = 1;\n";
  PhenologyCell stressed(Block(1, "DynamicPhenology_1", keys), 5, true);
  stressed.theta[1][1] = 150;
  stressed.Day(30, 20, 20.0);
  EXPECT_NEAR(stressed.F(), 2 * 9.875739869087598, 1e-12);
  EXPECT_EQ(stressed.S(), -1.0);
  stressed.Day(31, 20, 23.4);
  EXPECT_EQ(stressed.S(), 31.0);
}

// Chilling units c(5) = 1, c(0.8) = 0.5, c(12) = 0; Fc = 10 e^(-0.05 K).
TEST(Phenology, ChillingSumSetsTheForcingThreshold) {
  BlockKeys keys;
  keys.julDays = "1 100 -1 30 366";
  keys.lai = keys.rsc = keys.albedo = keys.z0 = keys.vcf = keys.rootDepth = "1 1 1 1 1";
  keys.altDep = "0 0 0 0 0";
  keys.more = "  F* = 20;\n" + kStartKeys +
              "  DP2_t0_dorm = 280; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 5; DP2_Par_a = 10; DP2_Par_b = -0.05;\n";
  PhenologyCell cell(Block(1, "DynamicPhenology_2", keys), 5);
  ASSERT_FALSE(cell.e().GetPhenologyStartFlag());
  cell.chilling[1][1] = 7;
  cell.Day(279, 20, 5.0);
  EXPECT_EQ(cell.K(), 0.0);  // cleared the day before t0
  cell.Day(280, 20, 5.0);
  EXPECT_DOUBLE_EQ(cell.K(), 1.0);
  cell.Day(281, 20, 0.8);
  EXPECT_DOUBLE_EQ(cell.K(), 1.5);
  cell.Day(29, 20, 12.0);
  EXPECT_DOUBLE_EQ(cell.K(), 1.5);
  EXPECT_NEAR(cell.Fc(), 9.277434863285528, 1e-12);
  EXPECT_EQ(cell.F(), 0.0);
  cell.Day(30, 20, 30.0);
  EXPECT_NEAR(cell.F(), 21.931601316407388, 1e-12);
  EXPECT_EQ(cell.S(), 30.0);

  // while the start flag is set the type follows the forcing rule, until day t0
  cell.e().SetPhenologyStartFlag(true);
  cell.Day(280, 20, 5.0);
  EXPECT_FALSE(cell.e().GetPhenologyStartFlag());
}

// Degree days above DP1_T_Bf; fix point 2 is reached at a forcing sum of 50,
// or on its table day 100 at the latest.
TEST(Phenology, ThresholdsPlaceTheCellsFixDays) {
  BlockKeys keys;
  keys.julDays = "1 100 200 366";
  keys.more = kStartKeys + "  ForcingThreshold = -1 50 -1 -1;\n";
  PhenologyCell warm(Block(1, "DynamicPhenology_3", keys), 4);
  warm.Day(1, 20, 10.0);
  EXPECT_EQ(warm.F(), 0.0);  // day 1 starts the year afresh
  EXPECT_EQ(warm.FixDays(4), (std::vector<double>{0, 1, -1, 200, 366}));
  warm.Day(2, 20, 30.0);
  EXPECT_DOUBLE_EQ(warm.F(), 25.0);
  warm.Day(3, 20, 35.0);
  EXPECT_DOUBLE_EQ(warm.F(), 55.0);
  EXPECT_EQ(warm.FixDays(4), (std::vector<double>{50, 1, 3, 200, 366}));
  warm.Day(4, 20, 35.0);
  EXPECT_EQ(warm.FixDays(4), (std::vector<double>{50, 1, 3, 200, 366}));

  PhenologyCell cold(Block(1, "DynamicPhenology_3", keys), 4);
  cold.Day(1, 20, 0.0);
  for (int32_t d = 2; d < 100; ++d) cold.Day(d, 20, 5.2);
  EXPECT_NEAR(cold.F(), 98 * 0.2, 1e-9);
  EXPECT_EQ(cold.q()[2], -1.0);
  cold.Day(100, 20, 5.2);
  EXPECT_EQ(cold.FixDays(4), (std::vector<double>{50, 1, 100, 200, 366}));
}

// Chill days at or below DP4_T0 set Fc = 300 - 20 ln K; degree days above
// DP4_T1 start the vegetation; the leaf fall comes on the fifth cold day in
// a row after DP4_t_xs1 or on the table day of fix point DP4_SPSLF.
TEST(Phenology, ChillDaysStartTheVegetationAndColdDaysBringTheLeafFall) {
  BlockKeys keys;
  keys.julDays = "1 60 -1 30 250 366";
  keys.lai = keys.rsc = keys.albedo = keys.z0 = keys.vcf = keys.rootDepth = "1 1 1 1 1 1";
  keys.altDep = "0 0 0 0 0 0";
  keys.more = "  F* = 20;\n" + kStartKeys +
              "  DP4_t0_dorm = 280; DP4_t1_dorm = 20; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 300; DP4_Par_b = -20;\n"
              "  DP4_T_xylstop = 8; DP4_t_xs1 = 200; DP4_SPSLF = 5;\n";
  const std::string block = Block(1, "DynamicPhenology_4", keys);
  PhenologyCell cell(block, 6);
  cell.critical[1][1] = 1000;
  cell.Day(279, 20, 10.0);
  EXPECT_DOUBLE_EQ(cell.F(), 5.0);
  EXPECT_EQ(cell.K(), 0.0);
  EXPECT_EQ(cell.Fc(), 300.0);  // no chill day yet
  cell.Day(280, 20, 2.0);
  EXPECT_EQ(cell.K(), 1.0);
  EXPECT_EQ(cell.Fc(), 300.0);
  cell.Day(281, 20, 3.0);
  EXPECT_EQ(cell.K(), 2.0);
  EXPECT_NEAR(cell.Fc(), 286.1370563888011, 1e-9);
  cell.Day(120, 20, 300.0);
  EXPECT_DOUBLE_EQ(cell.F(), 300.0);
  EXPECT_EQ(cell.S(), 120.0);
  // the start lands on the dynamic fix point; the next follows 30 days later
  EXPECT_EQ(cell.FixDays(6), (std::vector<double>{0, 1, 60, 120, 150, 250, 366}));

  cell.Day(199, 5.0);  // before DP4_t_xs1 cold days do not count
  cell.Day(200, 5.0);
  cell.Day(201, 5.0);
  cell.Day(202, 9.0);  // a warm day breaks the row
  for (int32_t d = 203; d <= 206; ++d) cell.Day(d, 5.0);
  EXPECT_EQ(cell.levels[1][1][0], 4.0);
  EXPECT_EQ(cell.leafFall[1][1], 0.0);
  cell.Day(207, 5.0);
  EXPECT_EQ(cell.leafFall[1][1], 207.0);
  EXPECT_EQ(cell.FixDays(6), (std::vector<double>{0, 1, 60, 120, 150, 207, 323}));
  cell.Day(208, 5.0);  // once per season
  EXPECT_EQ(cell.leafFall[1][1], 207.0);
  cell.Day(300);
  EXPECT_EQ(cell.leafFall[1][1], 0.0);
  EXPECT_EQ(cell.S(), -1.0);
  EXPECT_EQ(cell.FixDays(6), (std::vector<double>{0, 1, 60, -1, 30, 250, 366}));

  // without cold days the table day of fix point 5 brings it; a fix day
  // after it falls on the day before
  PhenologyCell late(block, 6);
  late.start[1][1] = 120;
  const double days[] = {0, 1, 60, 120, 260, 250, 366};
  for (int m = 0; m <= 6; ++m) late.q()[m] = days[m];
  late.critical[1][1] = 1000;
  late.Day(249, 10.0);
  EXPECT_EQ(late.leafFall[1][1], 0.0);
  late.Day(250, 10.0);
  EXPECT_EQ(late.leafFall[1][1], 250.0);
  EXPECT_EQ(late.FixDays(6), (std::vector<double>{0, 1, 60, 120, 249, 250, 366}));
}
