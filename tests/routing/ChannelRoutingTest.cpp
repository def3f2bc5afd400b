// The channel kernel on hand-made tables: lag and linear storage against
// scipy (tools/routing_reference.py), mass of delay lines whose longest delay
// is not that of the smallest discharge, of delays that change with the flow
// (and of a line read back), and the flood share of a sub-channel.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "routing/ChannelRouting.h"
#include "routing/ChannelRoutingReference.h"

namespace {

// Rows 1..n+1 of specific discharges qMin * 100^(j-1) (l/s/km2, one hour
// steps): row 1 up to 100 qMin, row 2 up to 10^4 qMin, ...
WaterLevelDischargeTable HandTable(int32_t T, const std::vector<int32_t>& deltas,
                                   const std::vector<double>& floodShares, int32_t nsub, int32_t tracers) {
  WaterLevelDischargeTable t;
  const int32_t rows = static_cast<int32_t>(deltas.size());
  t.qMin = 1.0;
  t.logStep = std::log(100.0);
  t.lastRow = rows;
  t.stepMinutes = 60.0;
  t.timeSplitting = T;
  t.delta = {0};
  t.delta.insert(t.delta.end(), deltas.begin(), deltas.end());
  t.floodShare = {0.0};
  t.floodShare.insert(t.floodShare.end(), floodShares.begin(), floodShares.end());
  t.maxDelta = *std::max_element(deltas.begin(), deltas.end());
  t.subChannels = nsub;
  t.delayLength = (t.maxDelta + T) * nsub;
  const size_t slots = static_cast<size_t>(nsub) + 2;
  t.storageMemory.assign(slots * static_cast<size_t>(T + 2), 0.0);
  t.previousFloodShare.assign(slots, 0.0);
  t.lastPosition.assign(slots, 0);
  t.translationBalance.assign(static_cast<size_t>(tracers + 1) * slots, 0.0);
  t.FinishRows();
  return t;
}

// depth per hour step of a specific discharge
double Depth(double specific) { return specific * 0.0036; }

struct Channel {
  WaterLevelDischargeTable table;
  FlowArray flow;
  std::vector<std::vector<double>> rows;
  std::vector<double*> pointers;
  std::vector<double> halfTimes;
  std::vector<double> decay;

  Channel(WaterLevelDischargeTable t, double start, int32_t tracers = 0) : table(std::move(t)) {
    const int32_t T = table.timeSplitting;
    flow.Resize(tracers, T + table.delayLength);
    std::fill(flow.values.begin(), flow.values.end(), start);
    SetSteadyChannelState(table, start);
    rows.assign(static_cast<size_t>(tracers) + 1, std::vector<double>(static_cast<size_t>(T) + 1, 0.0));
    for (auto& row : rows) pointers.push_back(row.data());
    halfTimes.assign(static_cast<size_t>(tracers) + 1, 0.0);
  }
  double* Route(double mainFactor, double floodFactor = 0.5) {
    const int32_t tracers = static_cast<int32_t>(rows.size()) - 1;
    decay = DelayDecayFactors(table, halfTimes.data(), tracers);
    RouteChannel(table, mainFactor, floodFactor, flow, pointers.data(), decay.data(), tracers);
    return rows[0].data();
  }
};

}  // namespace

TEST(ChannelRouting, LagsAndStoragesAgreeWithScipy) {
  for (const ChannelRoutingReference& r : kChannelRoutingReferences) {
    SCOPED_TRACE(r.name);
    Channel channel(HandTable(r.T, {r.delay, r.delay}, {0.0, 0.0}, r.subChannels, 0), r.start);
    const double factor = std::exp(-1.0 / r.kh);
    for (int32_t step = 0; step < r.steps; ++step) {
      for (int32_t e = 1; e <= r.T; ++e) channel.rows[0][static_cast<size_t>(e)] = r.inflow[step * r.T + e - 1];
      const double* out = channel.Route(factor);
      for (int32_t e = 1; e <= r.T; ++e) {
        const double expected = r.outflow[step * r.T + e - 1];
        EXPECT_NEAR(out[e], expected, 1e-12 * std::max(1.0, std::fabs(expected))) << "step " << step << " e " << e;
      }
    }
  }
}

TEST(ChannelRouting, LongerDelaysAboveTheSmallestDischargeKeepTheWater) {
  // the largest discharges travel slowest (a wide flood plain): two
  // sub-channels whose lines must hold the delay of row 2, not of row 1
  Channel channel(HandTable(1, {1, 3}, {0.0, 0.0}, 2, 0), Depth(500.0));
  const double base = Depth(500.0);  // row 2
  double in = 0.0, out = 0.0;
  for (int32_t step = 0; step < 400; ++step) {
    const double x = step < 30 ? base * (1.0 + 0.5 * std::sin(step * 0.7)) : base;
    channel.rows[0][1] = x;
    in += x - base;
    out += channel.Route(std::exp(-1.0 / 2.0))[1] - base;
  }
  EXPECT_NEAR(out, in, 1e-12 * base);
  EXPECT_NE(in, 0.0);
}

TEST(ChannelRouting, FloodShareOfASubChannelComesFromItsOwnOutflow) {
  // water leaving now stays in the channel (row 1, no flood plain), the
  // water entering floods (row 2): the storage of this step sees no flood
  Channel channel(HandTable(1, {1, 1}, {0.0, 0.5}, 1, 0), Depth(50.0));
  const double small = Depth(50.0), large = Depth(5000.0);
  channel.rows[0][1] = large;
  const double mainFactor = std::exp(-1.0 / 3.0);
  const double out = channel.Route(mainFactor, std::exp(-1.0 / 20.0))[1];
  EXPECT_DOUBLE_EQ(out, mainFactor * small + (1.0 - mainFactor) * small);
  EXPECT_EQ(channel.table.previousFloodShare[1], 0.0);
  // next step the flood leaves and the blended storage takes over
  channel.rows[0][1] = large;
  channel.Route(mainFactor, std::exp(-1.0 / 20.0));
  EXPECT_EQ(channel.table.previousFloodShare[1], 0.5);
}

TEST(ChannelRouting, TracersPassWithTheirInflowAndDecayInTheLine) {
  Channel channel(HandTable(2, {2, 2}, {0.0, 0.0}, 1, 2), 1.0, 2);
  channel.halfTimes = {0.0, 1.0, -9999.0};
  for (int32_t step = 0; step < 3; ++step) {
    for (int32_t e = 1; e <= 2; ++e) {
      channel.rows[0][static_cast<size_t>(e)] = 2.0;
      channel.rows[1][static_cast<size_t>(e)] = 7.0;
      channel.rows[2][static_cast<size_t>(e)] = 3.0;
    }
    channel.Route(0.5);
    EXPECT_EQ(channel.rows[1][1], 7.0);
    EXPECT_EQ(channel.rows[2][2], 3.0);
  }
  // a delay of two half-hour sub-intervals with a half-life of one day
  const double perDelay = std::exp(-((2 * 60.0 / 2) / 60.0 / 24.0) / (1.0 * 1.442695041111));
  EXPECT_NEAR(channel.flow.At(1, 1), 7.0 * perDelay * perDelay, 1e-12);
  // no half-life: the line holds no concentration
  EXPECT_EQ(channel.flow.At(2, 1), 0.0);
}

// The delay shortens as the flow rises and lengthens as it falls: the new
// water then lands on water still in the line, or leaves empty positions
// behind it. Every drop that enters leaves.
TEST(ChannelRouting, ChangingDelaysNeitherMakeNorLoseWater) {
  struct Case {
    const char* name;
    int32_t T;
    std::vector<int32_t> deltas;
    int32_t subChannels;
  };
  for (const Case& c : {Case{"faster when high", 4, {3, 1, 0}, 3}, Case{"slower when high", 2, {0, 2, 5}, 2},
                        Case{"one sub-interval", 1, {4, 2, 1}, 4}}) {
    SCOPED_TRACE(c.name);
    const double base = Depth(5.0);  // row 1
    Channel channel(HandTable(c.T, c.deltas, {0.0, 0.0, 0.0}, c.subChannels, 0), base);
    double in = 0.0, out = 0.0;
    for (int32_t step = 0; step < 300; ++step) {
      for (int32_t e = 1; e <= c.T; ++e) {
        // floods into rows 2 and 3 and back, then the base flow again
        const double x = step < 40 ? base * std::pow(10.0, 3.0 * (1.0 + std::sin(step * 0.9 + e))) : base;
        channel.rows[0][static_cast<size_t>(e)] = x;
        in += x - base;
      }
      const double* o = channel.Route(std::exp(-1.0 / 2.0));
      for (int32_t e = 1; e <= c.T; ++e) out += o[e] - base;
    }
    EXPECT_GT(in, 1000.0 * base);
    EXPECT_NEAR(out, in, 1e-9 * in);
  }
}

// A line written to a storage file and read back continues as if never
// stopped: its last position with water comes from the line itself.
TEST(ChannelRouting, ALineReadBackContinuesAsTheWholeRun) {
  const std::vector<int32_t> deltas = {3, 1, 0};
  const double base = Depth(5.0);
  Channel whole(HandTable(2, deltas, {0.0, 0.0, 0.0}, 2, 0), base);
  const auto inflow = [&](int32_t step, int32_t e) { return base * std::pow(10.0, 2.5 * (1.0 + std::sin(step + e))); };
  const auto feed = [&](Channel& ch, int32_t step) {
    for (int32_t e = 1; e <= 2; ++e) ch.rows[0][static_cast<size_t>(e)] = inflow(step, e);
  };
  for (int32_t step = 0; step < 7; ++step) {
    feed(whole, step);
    whole.Route(0.6);
  }
  // low water at the end: the slowest delay, the line holds water far back
  whole.rows[0][1] = whole.rows[0][2] = base;
  whole.Route(0.6);
  // the state a storage file keeps: the line and the storages, not the
  // positions (a reading run starts from a flood without delay)
  Channel read(HandTable(2, deltas, {0.0, 0.0, 0.0}, 2, 0), Depth(1e5));
  read.flow.values = whole.flow.values;
  read.table.storageMemory = whole.table.storageMemory;
  read.table.previousFloodShare = whole.table.previousFloodShare;
  RestoreLinePositions(read.table, read.flow);
  for (int32_t step = 7; step < 30; ++step) {
    feed(whole, step);
    feed(read, step);
    const double* a = whole.Route(0.6);
    const double* b = read.Route(0.6);
    for (int32_t e = 1; e <= 2; ++e) ASSERT_EQ(a[e], b[e]) << "step " << step << " e " << e;
  }
}
