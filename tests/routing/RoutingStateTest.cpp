// The routing section of the storage content file: a run read back goes on
// as if never stopped, to the last bit, and files that do not fit the
// network stop the run with their position.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "routing/RoutingRig.h"

using routing_test::ChannelValuesText;
using routing_test::RoutingHead;
using routing_test::RoutingRig;
using routing_test::Subbasins;

namespace routing_state_test {

namespace {

const Subbasins kSix = {{11, 10}, {12, 20}, {13, 30}, {14, 15}, {15, 25}, {16, 40}};

// short channels (no delay beyond the step) with slow storages
std::string Network(int32_t middleCode = 13) {
  const std::string values = ChannelValuesText(5, 12, 5, 40, 3, 30, 15, 0.001, 20, 10);
  return RoutingHead() + "TG " + std::to_string(middleCode) + " A=60 F=1\nOL 11" + values + "\nOL 12" + values +
         "\nTG 15 A=140 F=1\nOL 13" + values + "\nSUMTRIB 14&16" + values +
         "\nZL 1 mode = constant 1.5" + values + "\n";
}

double Runoff(int32_t i, int32_t t) { return 0.05 * i * (1.0 + 0.5 * std::sin(0.4 * t + i)); }

struct StateRun {
  RoutingRig rig{kSix, 1};
  TracerSubbasinTable runoff;
  std::vector<RiverExchangeRecord> river{7};
  std::vector<ZoneRecord> demand{7};  // no irrigation is asked for; the river offers what it has
  std::unique_ptr<abflussmodellklasse> model;
  int32_t code = -1;
  std::string name = "state.txt";
  bool rivers = true;  // the river records of a groundwater model

  // the storage file is written to and read from the scratch folder
  StateRun() { runoff.Resize(1, 6); }
  void Build(const std::string& control, int32_t readMode, int32_t firstStep) {
    rig.setup.storageReadMode = readMode;
    model = rig.Build(control, &code);
    ASSERT_EQ(code, 0) << rig.Console();
    SetRunoff(firstStep);
    model->SetTotalRunoff(&runoff);
    model->InitLakes(false);
    model->InitialiseNetwork();
    for (int32_t i = 1; i <= 6; ++i) demand[static_cast<size_t>(i)].areaShare = kSix[static_cast<size_t>(i - 1)].second / 140.0;
    model->SetIrrigationDemand(demand.data());
    if (rivers) model->SetRiverExchange(river.data());
  }
  // The water offered to the irrigation of the next step.
  std::vector<double> Supply() {
    std::vector<double> v;
    for (TracerSubbasinTable* t : {model->GetMaxIrrig(), model->GetMaxIrrigFromReservoirs()})
      for (int32_t k = 0; k <= 1; ++k)
        for (int32_t i = 1; i <= 6; ++i) v.push_back((*t)[k][i]);
    return v;
  }
  void SetRunoff(int32_t t) {
    for (int32_t i = 1; i <= 6; ++i) {
      runoff[0][i] = Runoff(i, t);
      runoff[1][i] = 2.0 + i;
    }
  }
  // The storage file of a cold start run for `steps` steps, as its end writes it.
  std::string StateAfter(int32_t steps) {
    Build(Network(), 0, 0);
    model->ReadStorageFile(&name, 0);
    model->SetInitialised(1);
    Steps(0, steps);
    model->Release();
    return kavro_test::ReadFile(rig.dir / name);
  }
  void Steps(int32_t from, int32_t to, std::vector<double>* outlet = nullptr) {
    for (int32_t t = from; t < to; ++t) {
      SetRunoff(t);
      model->RunStep(StepDate{2001, 1, 1 + t / 24, t % 24});
      if (outlet) outlet->push_back(model->Tables().Q(0)[5]);
    }
  }
};

}  // namespace

TEST(RoutingState, ARunReadBackGoesOnAsIfNeverStopped) {
  std::vector<double> straight, resumed;
  {
    StateRun run;
    run.Build(Network(), 0, 0);
    run.model->ReadStorageFile(&run.name, 0);
    run.Steps(0, 40, &straight);
  }
  StateRun run;
  run.Build(Network(), 0, 0);
  run.model->ReadStorageFile(&run.name, 0);  // mode 0: the name only
  run.model->SetInitialised(1);
  run.Steps(0, 20);
  const std::vector<double> supply = run.Supply();
  EXPECT_GT(supply[2], 0.0);
  run.model->Release();  // writes the routing section
  const std::string text = kavro_test::ReadFile(run.rig.dir / "state.txt");
  EXPECT_TRUE(text.starts_with("[routing_model]\n13 (routing subbasin with tributaries 11 12\n0 1 (tracer/flow index "
                               "and tributary subbasin)\n"));
  EXPECT_NE(text.find(" (wqtab[local tributary 2].Qaus[subchannel 1][1..4])\n"), std::string::npos);
  EXPECT_NE(text.find(" (riverflow_table[1].flow_mm[2])\n"), std::string::npos);
  EXPECT_NE(text.find("0 7 (tracer/flow index and external inflow)\n"), std::string::npos);
  // after the routing sub-basins, the water offered to the irrigation of the next step
  EXPECT_NE(text.find("0 (number of reservoirs)\n\n\n6 1 (irrigation supply of the next step: sub-basins and "
                      "tracers)\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(" (maxirrigFromReservoirs[1][1..6])\n\n"));

  StateRun next;
  std::filesystem::copy_file(run.rig.dir / "state.txt", next.rig.dir / "state.txt");
  next.Build(Network(), 1, 20);
  next.model->ReadStorageFile(&next.name, 1);
  EXPECT_EQ(next.Supply(), supply);
  EXPECT_EQ(next.rig.Console().find("WARNING"), std::string::npos) << next.rig.Console();
  next.Steps(20, 40, &resumed);
  for (size_t t = 0; t < resumed.size(); ++t)
    EXPECT_EQ(resumed[t], straight[t + 20]) << t;
}

// A run without the river records (no groundwater model, as under response
// units) goes on from a file that holds them as a run with them does.
TEST(RoutingState, ARunWithoutRiverRecordsReadsAFileThatHoldsThem) {
  std::vector<double> straight, resumed;
  StateRun run;
  ASSERT_NE(run.StateAfter(20).find("(riverflow_table["), std::string::npos);
  for (const bool rivers : {true, false}) {
    StateRun next;
    next.rivers = rivers;
    std::filesystem::copy_file(run.rig.dir / "state.txt", next.rig.dir / "state.txt");
    next.Build(Network(), 1, 20);
    ASSERT_EQ(kavro_test::CodeOf([&] { next.model->ReadStorageFile(&next.name, 1); }), 0) << next.rig.Console();
    next.Steps(20, 40, rivers ? &straight : &resumed);
  }
  ASSERT_EQ(resumed.size(), 20u);
  EXPECT_EQ(resumed, straight);
}

TEST(RoutingState, FilesThatDoNotFitStopTheRun) {
  const std::string good = StateRun().StateAfter(3);
  struct Case {
    std::string content;
    int32_t mode;
    int32_t code;
    const char* message;
  };
  const size_t firstValue = good.find("\n", good.find("tracer/flow index")) + 1;
  // a file of an older build ends after the routing sub-basins
  const std::string older = good.substr(0, good.find("6 1 (irrigation supply")) + "\n";
  const size_t supply = good.find("(irrigation supply");
  const Case cases[] = {
      {"[unsatzon_model]\n1 2 3\n", 1, 71, "error looking for the section routing_model in "},
      {"[routing_model]\n" + good.substr(good.find('\n') + 1).replace(0, 2, "14"), 3, 71,
       "error reading subbasin code in file "},
      {good.substr(0, good.size() / 2), 1, 71, "state.txt (position "},
      {good.substr(0, firstValue) + "nan " + good.substr(firstValue), 1, 71, "error reading a value in file "},
      {good.substr(0, good.find("0 1 (tracer")) + "1 1" + good.substr(good.find("0 1 (tracer") + 3), 1, 71,
       "error reading tracer code in file "},
      {good, 1, 0, ""},
      {older, 1, 0, "holds no irrigation supply after the routing state (a file of an older build)"},
      {good.substr(0, supply - 4) + "5 1 " + good.substr(supply), 1, 71,
       "error reading the irrigation supply in "},
      {good.substr(0, good.find("(maxirrig[1]") - 4), 1, 71, "error reading the irrigation supply in "},
      {"", 2, 0, ""},  // read modes 0, 2 and 4 read nothing
  };
  for (const Case& c : cases) {
    StateRun run;
    kavro_test::WriteFile(run.rig.dir / "state.txt", c.content);
    run.Build(Network(), c.mode, 0);
    EXPECT_EQ(kavro_test::CodeOf([&] { run.model->ReadStorageFile(&run.name, c.mode); }), c.code) << c.message;
    EXPECT_NE(run.rig.Console().find(c.message), std::string::npos) << run.rig.Console();
  }
  StateRun missing;
  missing.Build(Network(), 1, 0);
  EXPECT_EQ(kavro_test::CodeOf([&] { missing.model->ReadStorageFile(&missing.name, 1); }), 64);
  // a changed sub-basin code is found at the first position
  StateRun renamed;
  kavro_test::WriteFile(renamed.rig.dir / "state.txt", good);
  renamed.Build(Network(14), 1, 0);
  EXPECT_EQ(kavro_test::CodeOf([&] { renamed.model->ReadStorageFile(&renamed.name, 1); }), 71);
  EXPECT_NE(renamed.rig.Console().find("state.txt (position 1)"), std::string::npos);
}

TEST(RoutingState, WithoutAStorageNameTheStateGoesToTheDefaultFile) {
  StateRun run;
  run.Build(Network(), 0, 0);
  run.model->ReadStorageFile(nullptr, 1);  // nothing to read
  run.model->SetInitialised(1);
  run.model->Release();
  EXPECT_TRUE(std::filesystem::exists(run.rig.dir / "storage.ftz"));
  // not initialised: no state is written
  StateRun early;
  early.Build(Network(), 0, 0);
  early.model->Release();
  EXPECT_FALSE(std::filesystem::exists(early.rig.dir / "storage.ftz"));
}

}  // namespace routing_state_test
