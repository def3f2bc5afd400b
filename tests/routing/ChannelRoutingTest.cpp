// The channel kernel on hand-made tables: lag and linear storage against
// scipy (tools/routing_reference.py), also with delays that change with the
// flow; mass and wet sub-intervals of delay lines whose delays change (and
// of a line read back, and of lines whose longest delay is not that of the
// smallest discharge); and the flood share of a sub-channel.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "routing/ChangingDelayReference.h"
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
  // Water in the delay lines (from past the sub-intervals that left to the
  // last position with water), and in the storages of a storage factor a
  // without flood plain: a discrete linear reservoir that gave o holds
  // o * a / (1 - a).
  double Water(double a) const {
    const int32_t T = table.timeSplitting, span = SubChannelSpan(table);
    double water = 0.0;
    for (int32_t s = 1; s <= table.SubChannelCount(); ++s) {
      for (int32_t pos = (s - 1) * span + T + 1; pos <= table.lastPosition[static_cast<size_t>(s)]; ++pos)
        water += flow.At(0, pos);
      for (int32_t e = 1; e <= T; ++e) water += table.StorageMemory(s, e) * a / (1.0 - a);
    }
    return water;
  }
};

// A flood of `floodSteps` steps into rows 2 and 3 and back over a base flow
// in row 1, then the base flow until the channel is level again: the water
// above the base flow that entered and that left.
std::pair<double, double> FloodThrough(Channel& channel, double base, int32_t floodSteps, int32_t steps, double pace,
                                       double mainFactor, double floodFactor) {
  const int32_t T = channel.table.timeSplitting;
  double in = 0.0, out = 0.0;
  for (int32_t step = 0; step < steps; ++step) {
    for (int32_t e = 1; e <= T; ++e) {
      const double x = step < floodSteps ? base * std::pow(10.0, 3.0 * (1.0 + std::sin(step * pace + e))) : base;
      channel.rows[0][static_cast<size_t>(e)] = x;
      in += x - base;
    }
    const double* o = channel.Route(mainFactor, floodFactor);
    for (int32_t e = 1; e <= T; ++e) out += o[e] - base;
  }
  return {in, out};
}

}  // namespace

// A channel started steady from lines filled with its inflow (as the routing links them) holds water only as
// far as that inflow's delay reaches: all it holds, counted over the whole lines as the run's balance counts it,
// leaves it, and no more. A start without the passes that route the first runoff (a storage read mode above 0)
// counted water past the reach that the first step dropped.
TEST(ChannelRouting, ASteadyStartHoldsWhatLeavesIt) {
  const double start = Depth(10.0), a = 0.6;  // row 1: a delay of 1 of the longest 4
  Channel channel(HandTable(2, {1, 4}, {0.0, 0.0}, 3, 0), start);
  std::fill(channel.flow.values.begin(), channel.flow.values.end(), start);
  SetSteadyChannelState(channel.table, start, channel.flow);
  const int32_t T = channel.table.timeSplitting, span = SubChannelSpan(channel.table);
  double held = 0.0;
  for (int32_t s = 1; s <= channel.table.SubChannelCount(); ++s) {
    for (int32_t pos = (s - 1) * span + T + 1; pos <= s * span; ++pos) held += channel.flow.At(0, pos);
    for (int32_t e = 1; e <= T; ++e) held += channel.table.StorageMemory(s, e) * a / (1.0 - a);
  }
  EXPECT_NEAR(held, channel.Water(a), 1e-15);
  double out = 0.0;
  for (int32_t step = 0; step < 400; ++step) {
    std::fill(channel.rows[0].begin(), channel.rows[0].end(), 0.0);  // no inflow
    const double* o = channel.Route(a);
    for (int32_t e = 1; e <= T; ++e) out += o[e];
  }
  EXPECT_NEAR(out, held, 1e-12 * held);
}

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

// Lags that follow the table row of each step's largest inflow, against a
// transcription in time rather than in line positions.
TEST(ChannelRouting, ChangingDelaysAgreeWithTheReference) {
  for (const ChangingDelayReference& r : kChangingDelayReferences) {
    SCOPED_TRACE(r.name);
    const std::vector<int32_t> delays(r.delays, r.delays + r.rows);
    Channel channel(HandTable(r.T, delays, std::vector<double>(static_cast<size_t>(r.rows), 0.0), r.subChannels, 0),
                    r.start);
    for (int32_t step = 0; step < r.steps; ++step) {
      for (int32_t e = 1; e <= r.T; ++e) channel.rows[0][static_cast<size_t>(e)] = r.inflow[step * r.T + e - 1];
      const double* out = channel.Route(r.factor);
      for (int32_t e = 1; e <= r.T; ++e) {
        const double expected = r.outflow[step * r.T + e - 1];
        EXPECT_NEAR(out[e], expected, 1e-12 * std::max(1.0, std::fabs(expected))) << "step " << step << " e " << e;
      }
    }
  }
}

// A flood passes a channel whose delay is three sub-intervals at low water
// and one at high water. When the flow falls back, the water of that step
// needs two sub-intervals longer than the last flood water ahead of it: it
// leaves spread over those and its own, the river never falls dry, and the
// flood leaves as it came.
TEST(ChannelRouting, AGrowingDelaySpreadsTheStepOverTheSubIntervalsItOpens) {
  const double u = Depth(20.0);  // row 1; 10 u is row 2
  Channel channel(HandTable(1, {3, 1}, {0.0, 0.0}, 1, 0), u);
  const std::vector<double> inflow = {1, 1, 1, 1, 10, 10, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::vector<double> expected = {1, 1, 1, 1, 1, 11, 11, 10, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1, 1, 1, 1, 1, 1, 1};
  double in = 0.0, out = 0.0;
  for (size_t step = 0; step < inflow.size(); ++step) {
    channel.rows[0][1] = inflow[step] * u;
    const double o = channel.Route(0.0)[1];
    EXPECT_NEAR(o / u, expected[step], 1e-12) << "step " << step;
    in += inflow[step] * u - u;
    out += o - u;
  }
  EXPECT_NEAR(out, in, 1e-12 * in);
}

// Rising, falling and alternating floods through tables whose delay shrinks
// or grows with the flow, at several sub-interval and sub-channel counts,
// with and without storage: every step the water that entered is the water
// that left plus what the channel gained, no sub-interval runs dry while
// water flows in, and a steady inflow leaves as it came.
TEST(ChannelRouting, ChangingDelaysKeepTheWaterAndTheRiverFlowing) {
  struct Shape {
    const char* name;
    double (*log10Specific)(double t);  // over the flood, t from 0 to 1
  };
  const Shape shapes[] = {
      {"rising", [](double t) { return 0.3 + 5.4 * t; }},
      {"falling", [](double t) { return 5.7 - 5.4 * t; }},
      {"alternating", [](double t) { return std::fmod(std::floor(t * 40.0), 2.0) == 0.0 ? 5.0 : 0.5; }},
  };
  const std::vector<std::vector<int32_t>> tables = {{3, 1, 0}, {0, 2, 5}};
  for (const std::vector<int32_t>& deltas : tables)
    for (const int32_t T : {1, 2, 4})
      for (const int32_t subChannels : {1, 2, 5})
        for (const Shape& shape : shapes)
          for (const double a : {0.0, std::exp(-1.0 / 2.0)}) {
            SCOPED_TRACE(::testing::Message() << shape.name << " T " << T << " sub-channels " << subChannels
                                              << " delays " << deltas[0] << deltas[1] << deltas[2] << " storage " << a);
            const int32_t floodSteps = 40;
            const auto depth = [&](int32_t step, int32_t e) {
              const double t = std::min(1.0, (step * T + e - 1.0) / (floodSteps * T - 1.0));
              return Depth(std::pow(10.0, shape.log10Specific(t)));
            };
            Channel channel(HandTable(T, deltas, {0.0, 0.0, 0.0}, subChannels, 0), depth(0, 1));
            double water = channel.Water(a);
            int32_t dry = 0;
            for (int32_t step = 0; step < floodSteps + 150; ++step) {
              double in = 0.0, out = 0.0;
              for (int32_t e = 1; e <= T; ++e) {
                channel.rows[0][static_cast<size_t>(e)] = depth(step, e);
                in += depth(step, e);
              }
              const double* o = channel.Route(a);
              for (int32_t e = 1; e <= T; ++e) {
                out += o[e];
                if (!(o[e] > 0.0)) ++dry;
              }
              const double now = channel.Water(a);
              ASSERT_NEAR(in - out, now - water, 1e-12 * (in + out + now + water)) << "step " << step;
              water = now;
              if (step >= floodSteps + 140) {
                for (int32_t e = 1; e <= T; ++e)
                  EXPECT_NEAR(o[e], depth(step, e), 1e-12 * depth(step, e)) << "steady, step " << step;
              }
            }
            EXPECT_EQ(dry, 0);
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

// Each sub-channel of a longer line takes its flood share from what leaves
// its own line in the step, not from positions of the line below it, nor
// from water still on its way: one step of flood water through two
// sub-channels floods each of them exactly when it leaves it.
TEST(ChannelRouting, EverySubChannelFloodsWhenTheFloodLeavesIt) {
  const double small = Depth(50.0), large = Depth(5000.0);
  Channel channel(HandTable(1, {2, 2}, {0.0, 0.5}, 2, 0), small);
  for (int32_t step = 0; step < 8; ++step) {
    SCOPED_TRACE(step);
    channel.rows[0][1] = step == 0 ? large : small;
    // without storage each sub-channel passes what leaves its line
    const double out = channel.Route(0.0, 0.0)[1];
    EXPECT_EQ(channel.table.previousFloodShare[2], step == 2 ? 0.5 : 0.0);
    EXPECT_EQ(channel.table.previousFloodShare[1], step == 4 ? 0.5 : 0.0);
    EXPECT_DOUBLE_EQ(out, step == 4 ? large : small);
  }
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
    const auto [in, out] = FloodThrough(channel, base, 40, 300, 0.9, std::exp(-1.0 / 2.0), 0.5);
    EXPECT_GT(in, 1000.0 * base);
    EXPECT_NEAR(out, in, 1e-9 * in);
  }
}

// A flood rises over the bank into rows whose flood plain carries more and
// more of the flow, and falls back: the blended storage changes its factor
// from step to step. Whatever the two storage constants (the flood plain
// slower, faster or as fast as the main channel), every drop that enters
// leaves once the base flow is back.
TEST(ChannelRouting, AChangingFloodShareNeitherMakesNorLosesWater) {
  struct Case {
    const char* name;
    int32_t T;
    int32_t subChannels;
    double mainFactor, floodFactor;
  };
  const double slow = std::exp(-1.0 / 10.0), fast = std::exp(-1.0 / 1.0);
  for (const Case& c : {Case{"flood plain slower", 1, 1, fast, slow}, Case{"flood plain faster", 3, 2, slow, fast},
                        Case{"as fast", 2, 2, fast, fast}, Case{"kh 1 kv 2 in daily steps", 1, 1, fast,
                                                                 std::exp(-1.0 / 2.0)}}) {
    SCOPED_TRACE(c.name);
    const double base = Depth(5.0);  // row 1: no flood plain
    Channel channel(HandTable(c.T, {2, 1, 1}, {0.0, 0.4, 0.9}, c.subChannels, 0), base);
    const auto [in, out] = FloodThrough(channel, base, 30, 600, 0.7, c.mainFactor, c.floodFactor);
    EXPECT_GT(in, 1000.0 * base);
    EXPECT_NEAR(out, in, 1e-10 * in);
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
