// Reservoirs, lakes and abstractions inside the routing model: a network
// whose sub-basin codes differ from their indices, the pairing of internal
// inflows and abstractions, the routed discharge below a reservoir, lakes on
// grid cells with "PrecOnLakes" and the bypass below a connected lake, the
// result files, the release and the storage file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "routing/ReservoirRig.h"
#include "routing/RoutingRig.h"
#include "routing/RoutingUnits.h"

using routing_test::ChannelValuesText;
using routing_test::RoutingHead;
using routing_test::RoutingRig;

namespace reservoir_routing_test {

namespace {

const std::string kValues = ChannelValuesText();

std::string Network() {
  return RoutingHead() + "TG 103 (middle) A=60 F=1\n" + "OL 101" + kValues + "\nOL 102" + kValues +
         "\nAL 1 (mode = intern 0 0.3 100 mm)\n" + "SP 1 file = res1.txt V0 = 2e5 C0 = 1\n" +
         "TG 106 (outlet) A=140 F=1\n" + "OL 103" + kValues + "\nSUMTRIB 104&105" + kValues + "\nZL 1 mode = intern" +
         ChannelValuesText(2, 10, 3, 20, 1, 30, 15, 0.001, 3000, 12) +
         "\nAL 2 (mode = extern ext2.txt 0 0.1 100 mm)\n" + "\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 50\n";
}

struct NetworkRun {
  RoutingRig rig{routing_test::kSixSubbasins, 1};
  TracerSubbasinTable runoff;
  std::unique_ptr<abflussmodellklasse> model;
  int32_t code = -1;

  NetworkRun() {
    runoff.Resize(1, 6);
    for (int32_t i = 1; i <= 6; ++i) {
      runoff[0][i] = 0.1 * i;
      runoff[1][i] = 1.0;
    }
  }
  explicit NetworkRun(const std::string& control) : NetworkRun() { Build(control); }
  void Build(const std::string& control) { model = rig.Build(control, &code); }
  int32_t Start() {
    model->SetTotalRunoff(&runoff);
    model->InitLakes(false);
    return kavro_test::CodeOf([&] { model->InitialiseNetwork(); });
  }
  void Steps(int32_t from, int32_t to) {
    for (int32_t t = from; t < to; ++t) model->RunStep(StepDate{2001, 1, 1 + t / 24, t % 24});
  }
  double Q(int32_t index, int32_t k = 0) { return model->Tables().Q(k)[index]; }
};

size_t Lines(const std::string& path) {
  const std::string text = kavro_test::ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST(ReservoirRouting, ReservoirsAndAbstractionsTakePartInTheStep) {
  NetworkRun run(Network());
  ASSERT_EQ(run.code, 0) << run.rig.Console();
  ASSERT_EQ(run.Start(), 0) << run.rig.Console();
  routingclass& middle = run.model->Routing(1);
  routingclass& outlet = run.model->Routing(2);
  SP_class& reservoir = middle.Reservoir(1);
  AL_class& internal = middle.Abstraction(1);
  EXPECT_EQ(internal.InflowSubbasin(), 6);  // paired with ZL 1 of TG 106, by index
  EXPECT_TRUE(internal.Connected());
  EXPECT_EQ(run.model->Reservoirs().at(1), &reservoir);
  run.model->SetInitialised(1);

  for (int32_t t = 0; t < 30; ++t) {
    const double before = reservoir.State()[0];
    run.Steps(t, t + 1);
    const ReservoirBalance& b = reservoir.Balance();
    // below a reservoir the routing sub-basin delivers the reservoir's outflow
    ASSERT_NEAR(run.Q(3), RateToDepth(reservoir.Outflow(), 60.0, 60.0), 1e-12) << t;
    // the reservoir gives the abstraction its water, the abstraction the inflow of TG 106
    ASSERT_GT(b.Abstr.volume, 0.0) << t;
    ASSERT_NEAR(run.Q(7), RateToDepth(b.Abstr.volume / 3600.0, 12.0, 60.0), 1e-9 * run.Q(7)) << t;
    ASSERT_NEAR(reservoir.State()[0] - before, b.Qin.volume - b.Qout.volume - b.Abstr.volume, 1e-6) << t;
  }
  EXPECT_GT(outlet.GetAbstractedSum(), 0.0);  // the external abstraction of TG 106

  run.model->FlushOutputs();
  EXPECT_EQ(Lines(run.rig.dir / "res1.txt"), 3u + 30u);
  EXPECT_EQ(Lines(run.rig.dir / "ext2.txt"), 3u + 30u);
  run.model->Release();
  EXPECT_NE(run.rig.Console().find(", --> ALs... 1,"), std::string::npos);
  EXPECT_NE(run.rig.Console().find(", --> ALs... 2,"), std::string::npos);
  EXPECT_NE(run.rig.Console().find(", --> SPs... 1 "), std::string::npos);
  // the reservoir's state closes its routing sub-basin's part of the storage file
  const std::string state = kavro_test::ReadFile(run.rig.dir / "storage.ftz");
  EXPECT_NE(state.find("1 (number of reservoirs)\n"), std::string::npos);
  EXPECT_NE(state.find(" (reservoir 1)\n"), std::string::npos);
}

// A value the storage file would keep that is not finite ends the step it
// appears in (code 199, naming what holds it), even where the routed water
// of the sub-basins stays finite: a tracer's concentration on its way, the
// state of a reservoir.
// Irrigation's depths lie over the sub-basin's own cells: the reservoir of a
// routing sub-basin with tributaries offers its volume over them, and gives
// the volume the depth it was asked for makes there.
TEST(ReservoirRouting, TheReservoirGivesIrrigationTheVolumeItsSubbasinApplies) {
  NetworkRun run(RoutingHead() + "TG 103 (middle) A=60 F=1\nOL 101" + kValues + "\nOL 102" + kValues +
                 "\nSP 1 file = res1.txt V0 = 2e5 C0 = 1\nTG 106 (outlet) A=140 F=1\nOL 103" + kValues +
                 "\nSUMTRIB 104&105" + kValues + "\n\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 50\n");
  ASSERT_EQ(run.code, 0) << run.rig.Console();
  ASSERT_EQ(run.Start(), 0) << run.rig.Console();
  std::vector<ZoneRecord> demand(7);
  for (int32_t i = 1; i <= 6; ++i)
    demand[static_cast<size_t>(i)].areaShare = routing_test::kSixSubbasins[static_cast<size_t>(i - 1)].second / 140.0;
  run.model->SetIrrigationDemand(demand.data());
  TracerSubbasinTable& fromReservoirs = *run.model->GetMaxIrrigFromReservoirs();
  run.Steps(0, 1);
  const double zone = 30.0 * 1000.0;  // m3 per mm over sub-basin 103's own 30 km2 (its routing sub-basin: 60)
  const SP_class& reservoir = run.model->Routing(1).Reservoir(1);
  EXPECT_DOUBLE_EQ(fromReservoirs[0][3], reservoir.State()[0] / zone);
  // irrigation took 2 mm of it over sub-basin 103
  demand[3].cellCount = 2.0;
  demand[3].weightSum2 = 1.0;
  fromReservoirs[0][3] = 2.0;
  run.Steps(1, 2);
  EXPECT_DOUBLE_EQ(reservoir.Balance().Irrig.volume, 2.0 * zone);
  EXPECT_DOUBLE_EQ(run.model->Routing(1).WaterOfStep().irrigated, 2.0 * zone);
}

TEST(ReservoirRouting, AValueTheStorageFileWouldKeepEndsTheStep) {
  struct Case {
    const char* what;
    std::function<void(NetworkRun&)> spoil;
    std::string named;
  };
  const Case cases[] = {
      {"tracer", [](NetworkRun& r) { r.runoff[1][1] = std::nan(""); },
       "routing_model: the routing sub-basin 103: the water on its way in its channel 1 holds nan at the end of the "
       "step 1.1.2001 5 h"},
      {"reservoir", [](NetworkRun& r) { r.model->Routing(1).Reservoir(1).State().back() = HUGE_VAL; },
       "routing_model: the routing sub-basin 103: the state of its reservoir 1 holds inf at the end of the step "
       "1.1.2001 5 h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkRun run(Network());
    ASSERT_EQ(run.code, 0) << run.rig.Console();
    ASSERT_EQ(run.Start(), 0) << run.rig.Console();
    run.Steps(0, 5);
    c.spoil(run);
    EXPECT_EQ(kavro_test::CodeOf([&] { run.Steps(5, 6); }), 199);
    EXPECT_NE(run.rig.Console().find(c.named), std::string::npos) << run.rig.Console();
  }
}

TEST(ReservoirRouting, StoredReservoirStateIsReadBack) {
  double volume = 0.0, concentration = 0.0;
  std::string saved;
  {
    NetworkRun run(Network());
    ASSERT_EQ(run.code, 0);
    ASSERT_EQ(run.Start(), 0);
    run.model->SetInitialised(1);
    run.Steps(0, 5);
    volume = run.model->Routing(1).Reservoir(1).State()[0];
    concentration = run.model->Routing(1).Reservoir(1).State()[1];
    run.model->Release();
    saved = kavro_test::ReadFile(run.rig.dir / "storage.ftz");
  }
  NetworkRun next(Network());
  ASSERT_EQ(next.code, 0);
  ASSERT_EQ(next.Start(), 0);
  kavro_test::WriteFile(next.rig.dir / "state.txt", saved);
  const std::string name = "state.txt";
  next.model->ReadStorageFile(&name, 1);
  EXPECT_NEAR(next.model->Routing(1).Reservoir(1).State()[0], volume, 1e-5 * volume);
  EXPECT_NEAR(next.model->Routing(1).Reservoir(1).State()[1], concentration, 1e-5 * concentration);

  // a state with another number of reservoirs does not fit
  std::string other = saved;
  other.replace(other.find("1 (number of reservoirs)"), 1, "2");
  kavro_test::WriteFile(next.rig.dir / "state.txt", other);
  EXPECT_EQ(kavro_test::CodeOf([&] { next.model->ReadStorageFile(&name, 1); }), 71);
}

TEST(ReservoirRouting, InternalInflowsAndAbstractionsArePaired) {
  const std::string ol = kValues;
  struct Case {
    std::string descriptions;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"TG 103 A=60 F=1\nOL 101" + ol + "\nAL 1 mode = intern 0 1 1 mm\nTG 105 A=25 F=1\nOL 104" + ol +
           "\nAL 1 mode = intern_with_rule\nTG 106 A=140 F=1\nOL 103" + ol + "\nOL 105" + ol + "\nZL 1 mode = intern" +
           ol + "\n\n[abstraction_rule_abstraction_1]\n1\n0 0\n",
       300,
       "in routing description 2 for TG 105:\nInflow 1 is already connected to an internal abstraction.\nEach "
       "abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"},
      {"TG 103 A=60 F=1\nOL 101" + ol + "\nAL 1 mode = intern 0 1 1 mm\nZL 1 mode = intern" + ol + "\n", 301,
       "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same "
       "routing-subbasin TG 103.\nthis is not allowed\n"},
      {"TG 103 A=60 F=1\nOL 101" + ol + "\nZL 1 mode = intern" + ol + "\nTG 106 A=140 F=1\nOL 103" + ol +
           "\nAL 1 (mode = extern out.txt 0 1 1 mm)\n",
       302, "in routing description 1 for TG 103:\nInternal Inflow ZL 1 has no conenction to an internal abstraction."},
      {"TG 103 A=60 F=1\nOL 101" + ol +
           "\nAL 2 mode = intern_with_rule_from_reservoir\n"
           "\n[abstraction_rule_abstraction_2]\n1\n0 0\n",
       303, "in routing description 1 for TG 103:\nInternal abstraction AL 2 is not connected to any internal inflow."},
      {"TG 103 A=60 F=1\nOL 101" + ol + "\nTG 106 A=140 F=1\nOL 103" + ol + "\n", 0, ""},
  };
  for (const Case& c : cases) {
    NetworkRun run(RoutingHead() + c.descriptions);
    ASSERT_EQ(run.code, 0) << c.descriptions << run.rig.Console();
    EXPECT_EQ(run.Start(), c.code) << c.descriptions;
    EXPECT_NE(run.rig.Console().find(c.message), std::string::npos) << c.descriptions << "\n" << run.rig.Console();
    EXPECT_NE(run.rig.Console().find("checking connection of internal inflows and abstractions"), std::string::npos);
  }
}

namespace {

// The six sub-basins on a 4 x 5 grid of 100 m cells: lake 1 in sub-basin 105
// (columns 1-2 of rows 2-3, bottom 100 m), lake 2 in sub-basin 106 (columns
// 4-5, bottom 99 m), both with their tops at 103 m.
struct LakeRun {
  NetworkRun run;
  routing_test::LakeGridSet grids{4, 5, 106.0, 110.0, 1, 0.0, 7.0};

  static std::string Control(const std::string& extra = "") {
    const std::string ol = kValues;
    return RoutingHead() + "TG 105 A=25 F=1\nOL 104" + ol + "\nSP 1 file = lake1.txt V0 = 1e4 C0 = 0\n" +
           "TG 106 A=140 F=1\nOL 105" + ol + "\nOL 103" + ol + "\nSP 2 file = lake2.txt V0 = 5e3 C0 = 0\n" +
           "\n[lake_model]\n1 flow control\nx\nx\nx\n0 readgrids\n" +
           "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 3; "
           "ChannelBottom = 99; ChannelLength = 500; RoughnessCoeff = 25; }\n" +
           "[abstraction_rule_reservoir_2]\n1\n0 0.5\n" + extra;
  }

  explicit LakeRun(const std::string& control = Control(), bool withEvaporation = true) {
    Grids(withEvaporation);
    run.Build(control);
  }

  // Registers the grids before the routing model is built.
  void Grids(bool withEvaporation) {
    for (int32_t r = 1; r <= 4; ++r)
      for (int32_t c = 1; c <= 2; ++c) grids.zones(r, c) = 105.0;
    for (int32_t r = 2; r <= 3; ++r)
      for (int32_t c : {1, 2, 4, 5}) {
        const bool first = c <= 2;
        grids.codes(r, c) = first ? 1.0 : 2.0;
        grids.elevation(r, c) = first ? 100.0 : 99.0;
        grids.maxPonding(r, c) = first ? 3000.0 : 4000.0;
      }
    grids.Place(run.rig, 100.0, withEvaporation);
  }
};

}  // namespace

TEST(ReservoirRouting, LakesGetTheirPrecipitationAndBypassBelowAConnection) {
  LakeRun lake;
  NetworkRun& run = lake.run;
  ASSERT_EQ(run.code, 0) << run.rig.Console();
  ASSERT_EQ(run.model->LakeFlag(), 1);
  ASSERT_EQ(run.Start(), 0) << run.rig.Console();
  EXPECT_EQ(run.model->LakeCellCount(), 8);
  EXPECT_NE(run.rig.Console().find("lakeCellsPerMPIRank[0] 0"), std::string::npos);
  SP_class& upper = run.model->Routing(1).Reservoir(1);
  SP_class& lower = run.model->Routing(2).Reservoir(1);
  EXPECT_TRUE(upper.Connected());
  EXPECT_EQ(upper.LakeCellCount(), 4);
  EXPECT_NEAR(lake.grids.ponding(2, 1), 1e4 / 4e4 * 1000.0, 1e-9);  // 1e4 m3 on four cells of 1e4 m2
  EXPECT_EQ(kavro_test::ReadFile(run.rig.dir / "W_V_Table_02.dat").substr(0, 31), "waterlevel-volume-table lake 2\n");

  run.model->SetInitialised(1);
  run.Steps(0, 1);
  // the lake precipitation reaches "PrecOnLakes" on the lake cells only
  const Matrix prec = run.model->PrecOnLakes();
  EXPECT_EQ(prec[2][1], 7.0);
  EXPECT_EQ(prec[3][5], 7.0);
  EXPECT_EQ(prec[1][1], 0.0);
  EXPECT_EQ(prec[2][3], 0.0);
  EXPECT_GT(upper.Outflow(), 0.0);  // the upper lake drains into the lower one
  EXPECT_GT(lower.WetArea(), 0.0);
  // a sudden flood of sub-basin 103: a routed channel delays it, the bypass does not
  run.runoff[0][3] *= 5.0;
  run.Steps(1, 2);

  // TG 105 ends in a connected lake: its channel in TG 106 is passed unrouted
  const routingclass& outlet = run.model->Routing(2);
  const RoutingChannel& bypassed = outlet.Channel(1);
  const RoutingChannel& routed = outlet.Channel(2);
  ASSERT_EQ(bypassed.code, 105);
  const double* input = run.model->Tables().Sub(0, 5);
  const double* routedInput = run.model->Tables().Sub(0, 3);
  for (int32_t j = 1; j <= 4; ++j) EXPECT_EQ(bypassed.flows[0].At(0, j), input[j]) << j;
  bool moved = false;
  for (int32_t j = 1; j <= 4; ++j) moved = moved || routed.flows[0].At(0, j) != routedInput[j];
  EXPECT_TRUE(moved);
}

TEST(ReservoirRouting, LakeGridsMustBeThere) {
  LakeRun lake(LakeRun::Control(), false);
  EXPECT_EQ(lake.run.code, 33);
  EXPECT_NE(lake.run.rig.Console().find("real_transpiration0 not found in memory"), std::string::npos);
  // the model that was never made gives back the lake grid it had registered
  EXPECT_EQ(lake.run.model, nullptr);
  for (int32_t p = 1; p < GridStore::kFull; ++p)
    EXPECT_FALSE(lake.run.rig.store[p].InUse() && lake.run.rig.store[p].internalName == "PrecOnLakes") << p;
}

TEST(ReservoirRouting, LakePrecipitationFollowsTheOrderOfInterceptionAndSnow) {
  // "throughfall0" holds 7 mm; the other candidates get their own depths where present
  struct Case {
    bool interceptionFirst;
    bool snow, throughfall;
    double expected;
  };
  const Case cases[] = {
      {true, true, true, 3.0},  {false, true, true, 7.0},   {true, false, true, 7.0},
      {false, true, false, 3.0}, {false, false, false, 11.0}, {true, false, false, 11.0},
  };
  for (const Case& c : cases) {
    LakeRun lake;
    NetworkRun& run = lake.run;
    kavro_test::OwnedGrid snow(4, 5, 3.0), precipitation(4, 5, 11.0);
    int32_t free = 1;
    while (run.rig.store[free].InUse()) ++free;
    if (!c.throughfall)
      for (int32_t p = 1; p < free; ++p)
        if (run.rig.store[p].internalName == "throughfall0") run.rig.store[p].internalName = "unused";
    if (c.snow) {
      run.rig.store[free].internalName = "snowcover_outflow";
      run.rig.store[free++].data = snow.data();
    }
    run.rig.store[free].internalName = "precipitation";
    run.rig.store[free].data = precipitation.data();
    ASSERT_EQ(run.code, 0) << run.rig.Console();
    run.model->SetTotalRunoff(&run.runoff);
    run.model->InitLakes(c.interceptionFirst);
    run.model->InitialiseNetwork();
    run.Steps(0, 1);
    EXPECT_EQ(run.model->PrecOnLakes()[2][1], c.expected) << c.interceptionFirst << c.snow << c.throughfall;
    EXPECT_EQ(run.model->PrecOnLakes()[1][1], 0.0);
  }
}

TEST(ReservoirRouting, HydrologicResponseUnitsSwitchLakesOff) {
  LakeRun lake(LakeRun::Control(), true);
  ASSERT_EQ(lake.run.model->LakeFlag(), 1);
  // the same control with the run in HRU mode: storages without lake, so no connection
  std::string control = LakeRun::Control();
  const size_t connection = control.find("0\nHydraulicConnection");
  control.replace(connection, control.find('\n', control.find("RoughnessCoeff")) - connection, "1\n0 0.5");
  NetworkRun run;
  routing_test::LakeGridSet grids{4, 5, 106.0, 110.0, 1, 0.0, 7.0};
  grids.Place(run.rig, 100.0);
  run.rig.settings.hruMode = 1;
  run.rig.setup.storageReadMode = 1;
  run.Build(control);
  ASSERT_EQ(run.code, 0) << run.rig.Console();
  EXPECT_EQ(run.model->LakeFlag(), 0);
  EXPECT_EQ(run.model->ReadGridsFlag(), 0);
  EXPECT_FALSE(run.model->Routing(1).Reservoir(1).IsLake());
  EXPECT_NE(run.model->PrecOnLakes(), nullptr);  // registered all the same
  EXPECT_FALSE(std::filesystem::exists(run.rig.dir / "W_V_Table_01.dat"));
}

}  // namespace reservoir_routing_test
