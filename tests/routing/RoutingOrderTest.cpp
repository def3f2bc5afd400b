// The blocks of the routing descriptions may stand in any order: the OL and
// SUMTRIB lines say which water reaches which routing sub-basin, and the
// routing computes them upstream first. One network (a tributary with a
// tributary of its own, a group, a reservoir, inflows fed by abstractions
// downstream and upstream, irrigation) is routed with its blocks in every
// order: the water, the records for irrigation, the result files and the
// storage file are the same to the bit, every step keeps its water, and a
// storage file whose parts stand in another order is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/WaterAccount.h"
#include "routing/RoutingOrder.h"
#include "routing/RoutingRig.h"

using routing_test::ChannelValuesText;
using routing_test::RoutingHead;
using routing_test::RoutingRig;

namespace routing_order_test {

namespace {

// a channel's A is the area whose water it carries
std::string Channel(double area) { return ChannelValuesText(2, 10, 5, 40, 1, 30, 15, 0.001, 5000, area); }
const std::string kInflowValues = ChannelValuesText(2, 10, 3, 20, 1, 30, 15, 0.001, 3000, 12);

// 101 -> 102 -> 103 -> 106 <- (104, 105); AL 2 of 103 feeds ZL 2 of 106
// downstream, AL 3 of 106 feeds ZL 3 of 102 upstream (a step later).
const std::array<std::string, 4> kBlocks = {
    "TG 102 (a tributary with a tributary of its own) A=30 F=1\nOL 101" + Channel(10) + "\nZL 3 mode = intern" +
        kInflowValues + "\n",
    "TG 103 (middle) A=60 F=1\nOL 102" + Channel(30) + "\nZL 1 mode = constant 0.8" + kInflowValues +
        "\nAL 2 (mode = intern 0 0.3 100 mm)\n",
    "TG 105 (reservoir) A=25 F=1\nSP 1 file = res1.txt V0 = 2e5 C0 = 1\n",
    "TG 106 (outlet) A=140 F=1\nOL 103" + Channel(60) + "\nSUMTRIB 104&105" + Channel(40) + "\nZL 2 mode = intern" +
        kInflowValues + "\nAL 3 (mode = intern 0 0.05 100 mm)\nAL 4 (mode = extern ext4.txt 0 0.1 100 mm)\n"};
constexpr int32_t kSubbasins = 6;
constexpr double kTotalArea = 140.0;

std::string Network(const std::array<int, 4>& order) {
  std::string text = RoutingHead(1, "1 1000 20 4", 60, "0", 0, 2001);
  for (const int b : order) text += kBlocks[static_cast<size_t>(b)];
  return text + "\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 50\n";
}

double Runoff(int32_t i, int32_t t) { return 0.06 * i * (1.0 + 0.7 * std::sin(0.35 * t + i)); }

// A routing model over the six sub-basins with one tracer, irrigation asking
// water of a head sub-basin, a routing sub-basin and the reservoir's.
struct OrderRun {
  RoutingRig rig{routing_test::kSixSubbasins, 1};
  TracerSubbasinTable runoff;
  std::vector<ZoneRecord> demand{kSubbasins + 1};
  std::vector<RiverExchangeRecord> river{kSubbasins + 1};
  std::unique_ptr<abflussmodellklasse> model;
  std::string name = "state.txt";
  // per step: every value the other sub-models and the next step read
  std::vector<double> values;
  WaterScale scale{nullptr, 0.0, kTotalArea * 1e6, 3600.0};
  WaterAccount previous;
  double worstError = 0.0;

  // state: the storage file to start from (read mode 1), "" none
  OrderRun(const std::string& control, int32_t firstStep, const std::string& state = "") {
    const int32_t readMode = state.empty() ? 0 : 1;
    if (!state.empty()) kavro_test::WriteFile(rig.dir / name, state);
    runoff.Resize(1, kSubbasins);
    rig.setup.storageReadMode = readMode;
    int32_t code = -1;
    model = rig.Build(control, &code);
    EXPECT_EQ(code, 0) << rig.Console();
    if (model == nullptr) return;
    SetRunoff(firstStep);
    model->SetTotalRunoff(&runoff);
    model->InitLakes(false);
    model->InitialiseNetwork();
    for (int32_t i = 1; i <= kSubbasins; ++i)
      demand[static_cast<size_t>(i)].areaShare = routing_test::kSixSubbasins[static_cast<size_t>(i - 1)].second /
                                                 kTotalArea;
    model->SetIrrigationDemand(demand.data());
    model->SetRiverExchange(river.data());
    model->ReadStorageFile(&name, readMode);
    model->SetInitialised(1);
    model->AccountWater(scale, true, previous);
  }
  void SetRunoff(int32_t t) {
    for (int32_t i = 1; i <= kSubbasins; ++i) {
      runoff[0][i] = Runoff(i, t);
      runoff[1][i] = 2.0 + i;
    }
  }
  void Steps(int32_t from, int32_t to) {
    for (int32_t t = from; t < to; ++t) {
      SetRunoff(t);
      for (const int32_t i : {1, 3, 5}) {
        demand[static_cast<size_t>(i)].cellCount = 0.02 * i;
        demand[static_cast<size_t>(i)].weightSum2 = 1.0;
      }
      model->RunStep(StepDate{2001, 1, 1 + t / 24, t % 24});
      const RoutingTables& tables = model->Tables();
      values.insert(values.end(), tables.discharge.begin(), tables.discharge.end());
      for (TracerSubbasinTable* offered : {model->GetMaxIrrig(), model->GetMaxIrrigFromReservoirs()})
        for (int32_t k = 0; k <= 1; ++k)
          for (int32_t i = 1; i <= kSubbasins; ++i) values.push_back((*offered)[k][i]);
      for (const RiverExchangeRecord& record : river) values.insert(values.end(), {record.flow_mm[0], record.flowm3s});
      // water in less water out is what the routing's storages gained
      WaterAccount account;
      model->AccountWater(scale, false, account);
      worstError = std::max(worstError, std::fabs(account.Net() - (account.storage - previous.storage)));
      previous = account;
    }
  }
  // The files the run wrote; the storage file after the release.
  std::vector<std::string> Files() {
    model->Release();
    std::vector<std::string> files;
    for (const char* file : {"qstat.txt", "res1.txt", "ext4.txt", "state.txt", "wq_table.003", "wq_tabZL.002"})
      files.push_back(kavro_test::ReadFile(rig.dir / file));
    return files;
  }
};

}  // namespace

TEST(RoutingOrder, ANetworkRoutesTheSameWaterInEveryOrderOfItsBlocks) {
  std::array<int, 4> order = {0, 1, 2, 3};  // upstream first
  std::vector<double> first;
  std::vector<std::string> firstFiles;
  RoutingTargetTable firstTargets;
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    OrderRun run(Network(order), 0);
    ASSERT_NE(run.model, nullptr);
    run.Steps(0, 60);
    // every step keeps its water: to round-off, and to 3e-9 mm by the reservoir's sub-steps
    EXPECT_LT(run.worstError, 1e-8);
    EXPECT_EQ(run.model->Routing(1).Code(), 102);  // upstream first
    const RoutingTargetTable targets = *run.model->GetRoutingTarget();
    std::vector<std::string> files = run.Files();
    if (first.empty()) {
      first = run.values;
      firstFiles = files;
      firstTargets = targets;
      EXPECT_EQ(targets.target, (std::vector<int32_t>{0, 2, 3, 6, 6, 6, 0}));
      continue;
    }
    ASSERT_EQ(run.values.size(), first.size());
    // to the bit: the same value at the same place of every step
    EXPECT_EQ(std::memcmp(run.values.data(), first.data(), first.size() * sizeof(double)), 0);
    EXPECT_EQ(files, firstFiles);
    EXPECT_EQ(targets.order, firstTargets.order);
    EXPECT_EQ(targets.target, firstTargets.target);
  } while (std::next_permutation(order.begin(), order.end()));
}

// The storage file of an older build holds the routing sub-basins in the
// order of their descriptions: read with the blocks in another order, the
// run goes on as if never stopped.
TEST(RoutingOrder, AStorageFileOfAnotherOrderIsRead) {
  const std::string network = Network({3, 2, 1, 0});
  std::vector<double> straight;
  {
    OrderRun run(network, 0);
    run.Steps(0, 30);
    straight = run.values;
  }
  OrderRun first(network, 0);
  first.Steps(0, 15);
  first.model->Release();
  // its parts turned round, each whole as written
  const std::string text = kavro_test::ReadFile(first.rig.dir / "state.txt");
  const std::regex head("\n[0-9]+ \\(routing subbasin with tributaries");
  std::vector<size_t> starts;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), head); it != std::sregex_iterator(); ++it)
    starts.push_back(static_cast<size_t>(it->position()) + 1);
  ASSERT_EQ(starts.size(), 4u);
  const size_t end = text.find("6 1 (irrigation supply");
  ASSERT_NE(end, std::string::npos);
  std::string turned = text.substr(0, starts[0]);
  for (size_t p = starts.size(); p-- > 0;)
    turned += text.substr(starts[p], (p + 1 < starts.size() ? starts[p + 1] : end) - starts[p]);
  turned += text.substr(end);
  ASSERT_NE(turned, text);

  OrderRun next(Network({0, 1, 2, 3}), 15, turned);
  next.Steps(15, 30);
  ASSERT_EQ(next.values.size() * 2, straight.size());
  EXPECT_EQ(std::memcmp(next.values.data(), straight.data() + next.values.size(), next.values.size() * sizeof(double)),
            0);
}

// Tributaries that lead back to where they start, a sub-basin with two
// blocks, a tributary of no sub-basin, and a sub-basin named as a tributary
// twice (its water reached both channels: the example's sub-basin 1 also
// named in the outlet's block ended 0 with 94.01 mm of outflow for 70.91 and
// an error of -23.9 mm) end the set-up with the lines.
TEST(RoutingOrder, CirclesAndSecondBlocksAreRefusedWithTheirLines) {
  struct Case {
    std::string descriptions;
    const char* message;
  };
  const std::string ol = Channel(10);
  // the descriptions start at line 15 of the control file
  const Case cases[] = {
      // a circle that the last block's OL 101 closes, though 103 also flows into 106
      {"TG 101 A=10 F=1\nOL 102" + ol + "\nTG 106 A=140 F=1\nOL 103" + ol + "\nTG 102 A=20 F=1\nOL 101" +
           ol + "\n",
       "control.ini, line 20: the routing descriptions route subbasins in a circle: 101 -> 102 -> 101 (101 into "
       "102: "},
      {"TG 103 A=60 F=1\nOL 102" + ol + "\nTG 102 A=30 F=1\nSUMTRIB 101&103" + ol + "\n",
       "line 16: the routing descriptions route subbasins in a circle: 102 -> 103 -> 102 (102 into 103: "},
      {"TG 103 A=60 F=1\nOL 102" + ol + "\nTG 103 A=60 F=1\nOL 101" + ol + "\n",
       "line 17: subbasin 103 has a routing description already ("},
      {"TG 103 A=60 F=1\nOL 102" + ol + "\nOL 107" + ol + "\n",
       "line 17: there cant be a tributary with code 107 for no subbasin"},
      {"TG 103 A=60 F=1\nOL 102" + ol + "\nTG 106 A=140 F=0.5\nOL 103" + ol + "\nOL 102" + ol + "\n",
       "control.ini, line 19: subbasin 102 is a tributary of subbasin 106 here, and of subbasin 103 already "
       "(control.ini, line 16): its water would reach both, twice the water it has; name each subbasin as a "
       "tributary once"},
      {"TG 106 A=140 F=1\nOL 105" + ol + "\nSUMTRIB 104&105" + ol + "\n",
       "line 17: subbasin 105 is a tributary of subbasin 106 here, and of subbasin 106 already (control.ini, line "
       "16)"},
      {"TG 106 A=140 F=1\nSUMTRIB 104&105&104" + ol + "\n",
       "line 16: subbasin 104 is a tributary of subbasin 106 here, and of subbasin 106 already (control.ini, line "
       "16)"},
  };
  for (const Case& c : cases) {
    RoutingRig rig(routing_test::kSixSubbasins);
    int32_t code = -1;
    rig.Build(RoutingHead() + c.descriptions, &code);
    EXPECT_EQ(code, 41) << c.descriptions;
    // the control file by its name alone
    std::string console = rig.Console();
    const std::string folder = rig.dir.path().string() + "/";
    for (size_t at; (at = console.find(folder)) != std::string::npos;) console.erase(at, folder.size());
    EXPECT_NE(console.find(c.message), std::string::npos) << c.message << "\n" << console;
  }
}

// The order itself: upstream first, the smallest index among those ready;
// an inflow fed from downstream waits a step rather than close a circle.
TEST(RoutingOrder, UpstreamFirstAndTheSmallestIndexAmongTheReady) {
  // by sub-basin index: 4 -> 2 -> 5 and 3 -> 1; inflow 7 of 4 is fed by 5 downstream, inflow 8 of 2 by 3
  const std::vector<RoutingLinks> blocks = {
      {5, {2}, {7}, {}}, {2, {4}, {}, {8}}, {4, {}, {}, {7}}, {3, {}, {8}, {}}, {1, {3}, {}, {}}};
  const RoutingOrder order = OrderRoutings(blocks);
  // 3 and 4 ready: 3, then 1 (ready now), 4, 2 (after 4 and 3), 5
  EXPECT_EQ(order.order, (std::vector<int32_t>{3, 4, 2, 1, 0}));
  EXPECT_EQ(order.lagged, std::vector<int32_t>{7});
  EXPECT_TRUE(order.circle.empty());
  const RoutingOrder circle = OrderRoutings({{5, {2}, {}, {}}, {2, {4}, {}, {}}, {4, {5}, {}, {}}, {1, {}, {}, {}}});
  EXPECT_TRUE(circle.order.empty());
  EXPECT_EQ(circle.circle, (std::vector<int32_t>{1, 0, 2}));  // 2 -> 5 -> 4 -> 2
}

}  // namespace routing_order_test
