// A channel line's A shapes the channel's table (and the discharge in m3/s
// that the soil sees), a TG line's F the depths of its routing sub-basin;
// neither changes how much water there is. The water a channel holds and
// what the soil draws from a reach are counted over the area whose water the
// channel carries, whatever A says: with every A ten times or a tenth of the
// sub-basins' area, and F of 0.5 and 2, every step keeps its water (also
// where irrigation takes from a tributary with a factor of its own and at the
// outlet, more than the step's water, so that the channels give the rest)
// and the river gives the soil what it drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/WaterAccount.h"
#include "routing/RoutingRig.h"

using routing_test::ChannelValuesText;
using routing_test::RoutingHead;
using routing_test::RoutingRig;

namespace channel_area_test {

namespace {

constexpr int32_t kSubbasins = 6;
constexpr double kTotalArea = 140.0;

// 101 and 102 into 103, 103 and the group 104&105 into 106; each channel's A
// is `scale` times the area whose water it carries.
std::string Network(double scale, double middleFactor, double outletFactor) {
  const auto channel = [&](double area) { return ChannelValuesText(2, 10, 5, 40, 1, 30, 15, 0.001, 5000, area * scale); };
  return RoutingHead() + "TG 103 A=60 F=" + std::to_string(middleFactor) + "\nOL 101" + channel(10) + "\nOL 102" +
         channel(20) + "\nTG 106 A=140 F=" + std::to_string(outletFactor) + "\nOL 103" + channel(60) +
         "\nSUMTRIB 104&105" + channel(40) + "\nZL 1 mode = constant 0.5" +
         ChannelValuesText(2, 10, 3, 20, 1, 30, 15, 0.001, 3000, 12) + "\n";
}

double Runoff(int32_t i, int32_t t) { return 0.05 * i * (1.0 + 0.9 * std::sin(0.4 * t + i)); }

}  // namespace

TEST(ChannelAreas, EveryAreaAndFactorKeepsTheWaterAndGivesTheSoilWhatItDrew) {
  struct Case {
    double scale, middleFactor, outletFactor;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{10, 1, 1}, Case{0.1, 1, 1}, Case{1, 0.5, 2}, Case{10, 2, 0.5}}) {
    SCOPED_TRACE(::testing::Message() << "A times " << c.scale << ", F " << c.middleFactor << " and " << c.outletFactor);
    RoutingRig rig(routing_test::kSixSubbasins);
    int32_t code = -1;
    auto model = rig.Build(Network(c.scale, c.middleFactor, c.outletFactor), &code);
    ASSERT_EQ(code, 0) << rig.Console();
    TracerSubbasinTable runoff;
    runoff.Resize(0, kSubbasins);
    for (int32_t i = 1; i <= kSubbasins; ++i) runoff[0][i] = Runoff(i, 0);
    model->SetTotalRunoff(&runoff);
    model->InitLakes(false);
    model->InitialiseNetwork();
    std::vector<RiverExchangeRecord> river(kSubbasins + 1);
    model->SetRiverExchange(river.data());
    std::vector<ZoneRecord> demand(kSubbasins + 1);
    for (int32_t i = 1; i <= kSubbasins; ++i)
      demand[static_cast<size_t>(i)].areaShare = routing_test::kSixSubbasins[static_cast<size_t>(i - 1)].second /
                                                 kTotalArea;
    model->SetIrrigationDemand(demand.data());
    model->SetInitialised(1);
    const WaterScale scale{nullptr, 0.0, kTotalArea * 1e6, 3600.0};
    WaterAccount previous;
    model->AccountWater(scale, true, previous);
    double worst = 0.0, drawnTotal = 0.0, irrigated = 0.0;
    for (int32_t t = 1; t <= 72; ++t) {
      for (int32_t i = 1; i <= kSubbasins; ++i) runoff[0][i] = Runoff(i, t);
      // the last day irrigation also takes from the river of 103, a tributary of 106 with its own factor, and
      // at the outlet; its last hours ask more than the step's water, which the channels then give
      const bool irrigating = t > 48;
      const double asked = t > 60 ? 2.0 : 0.05;
      for (const size_t i : {3u, 6u}) {
        demand[i].cellCount = irrigating ? asked : 0.0;
        demand[i].weightSum2 = 1.0;
      }
      // the soil draws all it may: the reach's discharge, at most what its channel holds
      double drawn = 0.0;
      for (RiverExchangeRecord& record : river) {
        if (record.reach == 0) continue;
        record.drawn = std::min(std::max(record.flowm3s, 0.0), std::max(record.reserve, 0.0));
        drawn += record.drawn;
      }
      drawnTotal += drawn;
      model->RunStep(StepDate{2001, 1, 1 + t / 24, t % 24});
      WaterAccount account;
      model->AccountWater(scale, false, account);
      const double given = account.flow[WaterAccount::kGiven] - scale.FromRate(drawn);
      if (irrigating)
        irrigated += given;
      else
        EXPECT_NEAR(given, 0.0, 1e-12) << "step " << t;
      worst = std::max(worst, std::fabs(account.Net() - (account.storage - previous.storage)));
      previous = account;
    }
    EXPECT_GT(scale.FromRate(drawnTotal), 0.1);  // mm: the draws are no small part of the water
    EXPECT_GT(irrigated, 0.1);
    EXPECT_LT(worst, 1e-12);
  }
}

}  // namespace channel_area_test
