// Irrigation rules: the amounts of the types and the surface-water supply of
// sub-basins along the routing network.
#include <gtest/gtest.h>

#include <numeric>

#include "evapotranspiration/IrrigationRules.h"
#include "setup/IrrigationTable.h"

namespace {

IrrigationTableEntry Type(int32_t method, int32_t origin, double minRatio = 0.0) {
  IrrigationTableEntry e;
  e.method = method;
  e.origin = origin;
  e.minEtrEtp = minRatio;
  e.scheduleMonths = {0, 6, 7};
  e.scheduleDays = {0, 15, 1};
  e.scheduleAmounts = {0, 24.0, 12.0};
  e.scheduleCount = 2;
  return e;
}

TEST(IrrigationRules, ScheduleGivesTheDayAmountSpreadOverItsSteps) {
  const IrrigationTableEntry t = Type(1, 1);
  const IrrigationRules::Soil soil;
  EXPECT_DOUBLE_EQ(IrrigationRules::Amount(t, 5.0, soil, 6, 15, 60.0), 1.0);
  EXPECT_DOUBLE_EQ(IrrigationRules::Amount(t, 5.0, soil, 6, 16, 60.0), 0.0);
  EXPECT_DOUBLE_EQ(IrrigationRules::Amount(t, 0.0, soil, 7, 1, 1440.0), 12.0);
}

// Soil moisture (method 3) and the ratio of real to potential
// evapotranspiration (method 4): start with the refill to SBHIGH; daily
// steps stop as soon as the trigger no longer holds, sub-daily steps go on
// until SBHIGH is reached.
TEST(IrrigationRules, TriggersStartContinueAndStop) {
  IrrigationRules::Soil s;
  s.lower = 0.4;
  s.upper = 0.8;
  s.rootDepth = 0.5;
  struct Case {
    int method;
    double moisture, ratio, previous, minutes, expected;
  };
  const double refillDay = (0.8 - 0.3) * 0.5 * 1000.0;
  const Case cases[] = {
      {3, 0.3, 1.0, 0.0, 1440.0, refillDay},          // starts
      {3, 0.3, 1.0, refillDay, 1440.0, refillDay},    // repeated while below
      {3, 0.45, 1.0, refillDay, 1440.0, 0.0},         // daily: trigger gone
      {3, 0.3, 1.0, 0.0, 60.0, refillDay / 24.0},     // hourly start
      {3, 0.6, 1.0, 7.0, 60.0, 7.0},                  // hourly: on above SBLOW
      {3, 0.8, 1.0, 7.0, 60.0, 0.0},                  // until SBHIGH
      {4, 0.3, 0.5, 0.0, 1440.0, refillDay},          // ratio below the minimum
      {4, 0.3, 0.9, 3.0, 1440.0, 0.0},
      {4, 0.3, 0.9, 3.0, 60.0, 3.0},
      {9, 0.3, 0.9, 3.0, 60.0, 3.0},                  // a method without rule keeps the amount
  };
  for (const Case& c : cases) {
    s.moisture = c.moisture;
    s.ratio = c.ratio;
    EXPECT_NEAR(IrrigationRules::Amount(Type(c.method, 1, 0.7), c.previous, s, 1, 1, c.minutes), c.expected, 1e-9)
        << "method " << c.method << ", SB " << c.moisture << ", T " << c.minutes;
  }
}

IrrigationRules::Basins Network(std::vector<double> demand, std::vector<double> reservoir, std::vector<double> river,
                                std::vector<int32_t> target, std::vector<double> share) {
  IrrigationRules::Basins b;
  b.demand = std::move(demand);
  b.reservoir = std::move(reservoir);
  b.river = std::move(river);
  b.target = std::move(target);
  b.areaShare = std::move(share);
  b.totalArea = 100.0;
  return b;
}

TEST(IrrigationRules, SupplyRatioAndReservoirs) {
  // no reservoir, 3 mm of river water against 6 mm of demand: half is delivered
  IrrigationRules::Basins b = Network({0, 6.0}, {0, 0.0}, {0, 3.0}, {0, 0}, {0, 1.0});
  IrrigationRules::Supply s = IrrigationRules::SurfaceWater(b, nullptr, 60.0);
  EXPECT_DOUBLE_EQ(b.river[1], 0.5);
  EXPECT_DOUBLE_EQ(s.share[1], 0.5);
  EXPECT_DOUBLE_EQ(s.fromRiver[1], 3.0);
  EXPECT_TRUE(s.shortage);
  // reservoirs first, the river for the rest: fully met
  b = Network({0, 6.0}, {0, 4.0}, {0, 3.0}, {0, 0}, {0, 1.0});
  s = IrrigationRules::SurfaceWater(b, nullptr, 60.0);
  EXPECT_DOUBLE_EQ(s.fromReservoir[1], 4.0);
  EXPECT_DOUBLE_EQ(s.fromRiver[1], 2.0);
  EXPECT_DOUBLE_EQ(s.share[1], 1.0);
  EXPECT_FALSE(s.shortage);
}

// Sub-basins 1 and 2 flow into 3, 3 into 4 (the outlet). Every sub-basin
// with a demand withdraws once, headwaters included, upstream first; what is
// taken is missing downstream, in the water available there and in the
// discharge of every reach below, so the discharge at the outlet falls by
// exactly the water taken in the whole network. The routing gives a
// headwater's water out of the channel its water enters (the reach of its
// record) and that of a routing sub-basin (3, 4) out of its channels (the
// reaches of its tributaries): the soil may draw that much less from them.
TEST(IrrigationRules, WithdrawalsOnceUpstreamFirstAndConserved) {
  const std::vector<int32_t> target = {0, 3, 3, 4, 0};
  EXPECT_EQ(IrrigationRules::UpstreamFirst(target), (std::vector<int32_t>{1, 2, 3, 4}));
  IrrigationRules::Basins b =
      Network({0, 2.0, 1.0, 4.0, 0.5}, {0, 0, 0, 0, 0}, {0, 5.0, 0.5, 3.0, 10.0}, target, {0, 0.2, 0.2, 0.3, 0.3});
  b.ownRouting = {0, 0, 0, 1, 1};
  std::vector<RiverExchangeRecord> records(5);
  const double reserves[] = {0.0, 30.0, 1.0, 8.0, 5.0};
  for (int k = 1; k <= 4; ++k) {
    records[static_cast<size_t>(k)].routingSubbasin = k;
    records[static_cast<size_t>(k)].flowm3s = 50.0;
    records[static_cast<size_t>(k)].area = 100.0;
    records[static_cast<size_t>(k)].reserve = reserves[k];
  }
  const IrrigationRules::Supply s = IrrigationRules::SurfaceWater(b, records.data(), 60.0);
  EXPECT_DOUBLE_EQ(s.fromRiver[1], 2.0);  // a headwater withdraws
  EXPECT_DOUBLE_EQ(s.fromRiver[2], 0.5);  // only what its river holds
  // sub-basin 3 had 3 mm, less what 1 and 2 took, over its own area
  const double left3 = 3.0 - (0.2 * 2.0 + 0.2 * 0.5) / 0.3;
  EXPECT_DOUBLE_EQ(s.fromRiver[3], left3);
  EXPECT_DOUBLE_EQ(b.river[3], left3 / 4.0);
  EXPECT_DOUBLE_EQ(s.fromRiver[4], 0.5);
  double taken = 0.0;  // m3/s
  for (int k = 1; k <= 4; ++k) taken += 100.0 * b.areaShare[static_cast<size_t>(k)] * s.fromRiver[static_cast<size_t>(k)] / 3.6;
  EXPECT_NEAR(50.0 - records[4].flowm3s, taken, 1e-12);
  EXPECT_NEAR(records[4].flow_mm[0], 3.6 * records[4].flowm3s / 100.0, 1e-12);
  // the reach of sub-basin 1 loses only its own withdrawal
  EXPECT_NEAR(50.0 - records[1].flowm3s, 100.0 * 0.2 * 2.0 / 3.6, 1e-12);
  // reserves [m3/s]: 1 and 2 give their withdrawals (2 all it holds), 3 its own out of what 1 and 2 still hold
  // (all of it in the reach of 1), 4 its own out of the reach of 3; the outlet's reach feeds no channel
  const auto rate = [&](int k) { return 100.0 * b.areaShare[static_cast<size_t>(k)] * s.fromRiver[static_cast<size_t>(k)] / 3.6; };
  EXPECT_NEAR(records[1].reserve, 30.0 - rate(1) - rate(3), 1e-12);
  EXPECT_EQ(records[2].reserve, 0.0);
  EXPECT_NEAR(records[3].reserve, 8.0 - rate(4), 1e-12);
  EXPECT_EQ(records[4].reserve, 5.0);
}

}  // namespace
