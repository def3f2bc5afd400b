// Channel tables against the exact Manning-Strickler solutions of scipy
// (tools/routing_reference.py) and the closed forms of the table layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "routing/ChannelTableReference.h"
#include "routing/WaterLevelDischargeTable.h"

namespace {

// FromLine takes the values in a fixed order: two storage constants, main and flood width, depth,
// main and flood roughness, slope, length, area. The default length of 5000 has to match the
// 5000.0 in the travel time check below.
ChannelValues ReferenceChannel(const ChannelReference& r, double length = 5000.0) {
  return ChannelValues::FromLine({2.0, 10.0, r.bm, r.bf, r.dmax, r.Mm, r.Mf, r.I, length, r.A});
}

}  // namespace

TEST(WaterLevelDischargeTable, RowsAgreeWithTheExactManningSolution) {
  for (const ChannelReference& r : kChannelReferences) {
    ChannelValues c = ReferenceChannel(r);
    WaterLevelDischargeTable table;
    ASSERT_EQ(table.Build(c, {r.qMin, r.qMax, static_cast<double>(r.n)}, 4, 60.0, 0),
              WaterLevelDischargeTable::BuildStatus::kOk);
    // The third range value counts intervals, so n intervals have n + 1 bounding rows.
    ASSERT_EQ(table.RowCount(), r.n + 1);
    int32_t flooded = 0;
    // Table rows count from 1, the reference rows from 0.
    for (int32_t j = 1; j <= r.n + 1; ++j) {
      const ChannelReferenceRow& x = r.rows[j - 1];
      const size_t row = static_cast<size_t>(j);
      SCOPED_TRACE(std::string(r.name) + " row " + std::to_string(j));
      EXPECT_NEAR(table.qSpecific[row], x.q, 1e-13 * x.q);
      EXPECT_NEAR(table.Q[row], x.Q, 1e-13 * x.Q);
      // 1 l/s/km2 is 3600 l per hour spread over 1,000,000 m2, which is 0.0036 mm in the 60-minute
      // interval given to Build.
      EXPECT_NEAR(table.qDepth[row], x.q * 0.0036, 1e-13 * x.q);
      // Below bankfull the flood plain columns must be exactly zero and the mean velocity must
      // equal that of the main channel. A row whose flag is neither 0 nor 1 is checked only for
      // its discharges and travel time.
      if (x.flooded == 0) {
        EXPECT_EQ(table.floodShare[row], 0.0);
        EXPECT_EQ(table.df[row], 0.0);
        EXPECT_EQ(table.vf[row], 0.0);
        EXPECT_EQ(table.v[row], table.vm[row]);
        EXPECT_NEAR(table.vm[row], x.velocity, 0.01);
        EXPECT_NEAR(table.dm[row], x.depth, 0.02);
      } else if (x.flooded == 1) {
        ++flooded;
        EXPECT_NEAR(table.dm[row], x.depth, 0.02);
        EXPECT_NEAR(table.floodShare[row], x.floodShare, 0.02);
        EXPECT_GT(table.df[row], 0.0);
      }
      // Travel time in hours is length over mean velocity: 5000 m at 1 m/s take 5000 / 3600 = 1.39
      // h.
      EXPECT_NEAR(table.t[row], 5000.0 / table.v[row] / 3600.0, 1e-12 * table.t[row]);
    }
    EXPECT_GT(flooded, 0) << r.name;  // every reference channel floods at its largest discharges
  }
}

TEST(WaterLevelDischargeTable, ManningIterationStopsAtItsTolerance) {
  // Q = 1 m3/s, b = 5 m, M = 30, I = 0.001: exact 0.4784 m/s; from 1 m/s the
  // iteration stops after ten evaluations at 0.4798 m/s
  double depth = 0.0, radius = 0.0, velocity = 1.0;
  // The incoming velocity is the starting value of the iteration. Depth, radius and velocity are
  // all written back, and the result is the same number as the updated velocity.
  const double v = FlowDepth(1.0, 5.0, depth, radius, velocity, 30.0, std::sqrt(0.001), 0.005, 50);
  EXPECT_EQ(v, velocity);
  EXPECT_NEAR(v, 0.4798, 5e-5);
  EXPECT_NEAR(v, 0.4784, 0.005);
  // Continuity gives the depth: 1 / (5 * 0.4784) = 0.418 m.
  EXPECT_NEAR(depth, 0.418, 0.005);
  // Hydraulic radius of a rectangular section, area over wetted perimeter. It must belong to the
  // depth returned with it, hence the tight bound.
  EXPECT_NEAR(radius, depth * 5.0 / (5.0 + 2.0 * depth), 1e-15);
}

TEST(WaterLevelDischargeTable, DefaultsReplaceValuesNotAboveZero) {
  // Zeros cover nine values and -1 the flood roughness, so both zero and negative input must lead
  // to a default.
  const ChannelValues c = ChannelValues::FromLine({0, 0, 0, 0, 0, 0, -1, 0, 0, 0});
  EXPECT_EQ(c.mainStorageFactor, 0.01);
  EXPECT_EQ(c.floodStorageFactor, 0.01);
  EXPECT_EQ(c.mainWidth, 0.1);
  EXPECT_EQ(c.floodWidth, 0.1);
  EXPECT_EQ(c.mainDepth, 0.1);
  EXPECT_EQ(c.mainRoughness, 1.0);
  EXPECT_EQ(c.floodRoughness, 1.0);
  // The default is the literal 0.0316, not the computed root of 0.001 (0.031623), and the
  // comparison is exact.
  EXPECT_EQ(c.sqrtSlope, 0.0316);
  EXPECT_EQ(c.channelLength, 1.0);
  EXPECT_EQ(c.catchmentArea, 0.000001);
  EXPECT_EQ(ChannelValues::FromLine({1, 1, 1, 1, 1, 1, 1, 0.0004, 1, 1}).sqrtSlope, 0.02);
}

TEST(WaterLevelDischargeTable, RowLookupCoversTheWholeRange) {
  ChannelValues c = ChannelValues::FromLine({2, 10, 5, 40, 1, 30, 15, 0.001, 5000, 10});
  WaterLevelDischargeTable table;
  ASSERT_EQ(table.Build(c, {1.0, 100.0, 2.0}, 4, 60.0, 0), WaterLevelDischargeTable::BuildStatus::kOk);
  // qMax = 100 qMin in two intervals: qMin, 10 qMin, 100 qMin
  EXPECT_DOUBLE_EQ(table.qSpecific[1], 1.0);
  EXPECT_NEAR(table.qSpecific[2], 10.0, 1e-13);
  EXPECT_DOUBLE_EQ(table.qSpecific[3], 100.0);
  struct Case {
    double specific;  // l/s/km2
    int32_t row;
  };
  // the last row whose discharge lies below the given one, row 1 at or below qMin
  // (numpy.searchsorted on the table discharges)
  for (const Case& x : {Case{0.0, 1}, Case{-5.0, 1}, Case{0.5, 1}, Case{1.5, 1}, Case{9.0, 1}, Case{11.0, 2},
                        Case{99.0, 2}, Case{101.0, 3}, Case{1e9, 3}}) {
    // RowFor expects a depth per interval, here 60 minutes, not a specific discharge. For 11
    // l/s/km2 that is 0.0396 mm, between the rows of 10 and 100, so row 2.
    const double depth = x.specific * 0.0036;  // mm per hour
    EXPECT_EQ(table.RowFor(depth), x.row) << x.specific;
  }
  // Not-a-number compares false with every bound, yet the result must still be a valid row.
  EXPECT_EQ(table.RowFor(std::nan("")), 1);
}

TEST(WaterLevelDischargeTable, SubChannelsAndDelaysFollowTheTravelTimes) {
  struct Case {
    double length;
    int32_t T;
    double minutes;
  };
  // Lengths from 500 m to 80 km and intervals from 15 minutes to a day make the travel time both
  // shorter and longer than one interval.
  for (const Case& x : {Case{500, 1, 60}, Case{20000, 4, 60}, Case{80000, 2, 1440}, Case{60000, 6, 15}}) {
    ChannelValues c = ChannelValues::FromLine({2, 10, 5, 40, 1, 30, 15, 0.001, x.length, 50});
    WaterLevelDischargeTable table;
    ASSERT_EQ(table.Build(c, {0.5, 2000.0, 24.0}, x.T, x.minutes, 2), WaterLevelDischargeTable::BuildStatus::kOk);
    const double hours = x.minutes / 60.0;
    // Row 1 has the smallest discharge and the longest travel time, row 25 the largest discharge;
    // 24 intervals give 25 rows.
    const double spread = table.t[1] - table.t[25];
    // the fewest sub-channels that spread the travel time by at most one step
    const int32_t nsub = std::max(1, static_cast<int32_t>(std::ceil(spread / hours)));
    EXPECT_EQ(table.SubChannelCount(), nsub) << x.length;
    int32_t largest = 0;
    for (int32_t j = 1; j <= 25; ++j) {
      // The delay of one sub-channel, counted in T-ths of an interval and rounded down. With T =
      // 4, hourly intervals and 1.6 h per sub-channel it is floor(6.4) = 6.
      const int32_t delta = static_cast<int32_t>(std::floor(x.T * table.t[static_cast<size_t>(j)] / nsub * 60.0 / x.minutes));
      EXPECT_EQ(table.delta[static_cast<size_t>(j)], delta);
      largest = std::max(largest, delta);
    }
    // Each sub-channel needs room for the largest delay plus one interval of T parts: with a
    // largest delay of 6, T = 4 and two sub-channels, (6 + 4) * 2 = 20.
    EXPECT_EQ(table.delayLength, (largest + x.T) * nsub);
    EXPECT_EQ(table.lastPosition.size(), static_cast<size_t>(nsub) + 2);
    EXPECT_EQ(table.translationBalance.size(), 3 * (static_cast<size_t>(nsub) + 2));
    // the storage constants became their factors
    EXPECT_DOUBLE_EQ(c.mainStorageFactor, std::exp(-1.0 / 2.0));
    EXPECT_DOUBLE_EQ(c.floodStorageFactor, std::exp(-1.0 / 10.0));
  }
}

TEST(WaterLevelDischargeTable, ChannelWithoutVelocityIsReported) {
  // a channel too flat to carry water
  ChannelValues c = ChannelValues::FromLine({2, 10, 5, 40, 1, 30, 15, 1e-300, 5000, 10});
  // Set after FromLine, which would replace a slope of zero by its default.
  c.sqrtSlope = 0.0;
  WaterLevelDischargeTable table;
  int32_t row = 0;
  EXPECT_EQ(table.Build(c, {1.0, 100.0, 4.0}, 1, 60.0, 0, &row), WaterLevelDischargeTable::BuildStatus::kNoVelocity);
  // Four intervals make five rows, and the row reported is the last of them.
  EXPECT_EQ(row, 5);
}

// RowFor and RowByLogarithm must agree on every depth, since a difference at a bound would pick
// another row of the table.
TEST(WaterLevelDischargeTable, RowBoundsGiveTheRowOfTheLogarithm) {
  struct Bounds {
    double qMin, qMax, n, minutes;
  };
  // The fixed seed repeats the same depths in each run.
  std::mt19937_64 random(7);
  // The ranges include one with qMin equal to qMax, where the logarithmic spacing has zero width.
  for (const Bounds& b : {Bounds{1, 2000, 20, 60}, Bounds{0.5, 1500, 16, 1440}, Bounds{1e-9, 1e-3, 7, 15},
                          Bounds{3, 3, 1, 60}, Bounds{2, 800, 120, 5}}) {
    ChannelValues c = ChannelValues::FromLine({2, 10, 5, 40, 1, 30, 15, 0.001, 5000, 10});
    WaterLevelDischargeTable table;
    ASSERT_EQ(table.Build(c, {b.qMin, b.qMax, b.n}, 4, b.minutes, 0), WaterLevelDischargeTable::BuildStatus::kOk);
    std::vector<double> depths = {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-300, 1e300};
    // both sides of every row's first depth
    for (const double start : table.rowStart) {
      depths.push_back(start);
      // The neighbouring doubles on either side of a bound are where rounding could shift the row
      // by one.
      depths.push_back(std::nextafter(start, -1.0));
      depths.push_back(std::nextafter(start, 1e300));
    }
    // depths over the whole range of the table and beyond
    std::uniform_real_distribution<double> exponent(std::log(b.qMin * 1e-3), std::log(b.qMax * 1e3));
    // Drawing the exponent evenly spreads the depths over all magnitudes. The factor 0.06 *
    // minutes / 1000 turns l/s/km2 into mm per interval, 0.0036 for 60 minutes.
    for (int32_t i = 0; i < 20000; ++i) depths.push_back(std::exp(exponent(random)) * 0.06 * b.minutes / 1000.0);
    for (const double x : depths) ASSERT_EQ(table.RowFor(x), table.RowByLogarithm(x)) << x << " " << b.qMin;
  }
}
