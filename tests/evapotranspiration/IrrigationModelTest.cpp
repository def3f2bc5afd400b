// The irrigation model over a small catchment of two sub-basins: the water
// applied equals what groundwater, reservoirs and river give, the shortage
// cut touches only surface-water cells, and every cell gets its water.
#include <gtest/gtest.h>
#include <omp.h>

#include "EvapFixture.h"
#include "core/Parallel.h"
#include "evapotranspiration/irrigationclass.h"
#include "setup/IrrigationTable.h"

using kavro_test::CodeOf;
using kavro_test::EvapFixture;

namespace {

// 4 x 5 cells of 100 m; columns 1..3 sub-basin 1 (zone code 1), 4..5
// sub-basin 2 (zone code 0), which sub-basin 1 flows into. Row 1: surface
// water, row 2: groundwater, rows 3-4: no irrigation.
struct IrrigationCatchment : EvapFixture {
  IrrigationTable table;
  TracerSubbasinTable rivers, reservoirs;
  RoutingTargetTable targets;
  SubbasinAreaShares shares;
  explicit IrrigationCatchment(int32_t rows = 4, int32_t cols = 5) : EvapFixture(rows, cols) {
    Zoning([cols](int32_t, int32_t c) { return c >= cols - 1 ? 0.0 : 1.0; });
    Add("precipitation", 1.0);
    Matrix codes = Add("irrigation_codes", 0.0);
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) codes[r][c] = r % 4 == 1 ? 1 : r % 4 == 2 ? 2 : 0;
    Add("Max_Pumping", 0.5);
    Add("irrigation_amounts", 0.0);
    Add("SB_1_grid", 0.5);
    Add("SBLOW_grid", 0.4);
    Add("SBHIGH_grid", 0.8);
    Add("ETR2ETP", 1.0);
    Add("root_depth1", 0.5);
    table.entries.resize(3);
    table.entries[0].code = 2;
    for (int32_t origin : {2, 1}) {
      IrrigationTableEntry& e = table.entries[static_cast<size_t>(origin == 2 ? 1 : 2)];
      e.method = 1;
      e.origin = origin;
      e.scheduleCount = 1;
      e.scheduleMonths = {0, 6};
      e.scheduleDays = {0, 15};
      e.scheduleAmounts = {0, 48.0};  // 2 mm per hour
    }
    rivers.Resize(0, 2);
    reservoirs.Resize(0, 2);
    targets.target = {0, 2, 0};
    shares.share = {0.2, 0.6, 0.4};
  }
  std::unique_ptr<irrigationclass> Make(int32_t hru = 0, const std::string& codes = "0") {
    Settings().hruMode = hru;
    Section("[irrigation]\n1\n60\ngw.stat " + codes + "\nsw.stat " + codes + "\n");
    auto m = SubmodelRig::Make<irrigationclass>("irrigation", &table);
    m->SetMaxIrrig(&rivers, &reservoirs);
    m->SetRoutingTarget(&targets);
    m->SetAreaShares(&shares);
    return m;
  }
};

TEST(IrrigationModel, AppliedWaterEqualsTheWithdrawals) {
  struct Case {
    double river1, river2, reservoir1, reservoir2;
  };
  // demand: 2 mm on the surface-water row = 2 * 3/12 mm over sub-basin 1 and 2 * 2/8 over 2
  for (const Case& k : {Case{10, 10, 0, 0}, Case{0.2, 0.1, 0, 0}, Case{0.1, 5, 0.2, 0}, Case{0, 0, 0, 0}}) {
    IrrigationCatchment f;
    f.rivers[0][1] = k.river1;
    f.rivers[0][2] = k.river2;
    f.reservoirs[0][1] = k.reservoir1;
    f.reservoirs[0][2] = k.reservoir2;
    auto m = f.Make();
    m->RunStep({2020, 6, 15, 10});
    const Matrix a = m->Amounts();
    double surface = 0.0, ground = 0.0;
    for (int32_t c = 1; c <= 5; ++c) {
      surface += a[1][c] * 0.01;  // mm km2
      ground += a[2][c] * 0.01;
      EXPECT_EQ(a[2][c], 0.5) << "groundwater cells keep their capped amount";
      EXPECT_EQ(a[3][c], 0.0);
      EXPECT_DOUBLE_EQ(f.Grid("precipitation")[1][c], 1.0 + a[1][c]) << "zone code 0 included";
      EXPECT_DOUBLE_EQ(f.Grid("precipitation")[2][c], 1.5);
    }
    const IrrigationRules::Supply& s = m->LastSupply();
    double withdrawn = 0.0;
    for (int32_t b = 1; b <= 2; ++b)
      withdrawn += (s.fromReservoir[static_cast<size_t>(b)] + s.fromRiver[static_cast<size_t>(b)]) *
                   f.ZoneTableOfGrid().records[0].areaShare *
                   f.ZoneTableOfGrid().records[static_cast<size_t>(b)].areaShare;
    EXPECT_NEAR(surface, withdrawn, 1e-12) << k.river1 << " " << k.river2;
    EXPECT_NEAR(ground, 5 * 0.5 * 0.01, 1e-15);
    // the routing reads back what the reservoirs gave
    EXPECT_EQ(f.reservoirs[0][1], s.fromReservoir[1]);
    m->Release();
  }
}

TEST(IrrigationModel, RoutingArraysAndResponseUnitMode) {
  {
    IrrigationCatchment f;
    f.Section("[irrigation]\n1\n60\ngw.stat 0\nsw.stat 0\n");
    auto m = f.SubmodelRig::Make<irrigationclass>("irrigation", &f.table);
    EXPECT_EQ(CodeOf([&] { m->SetMaxIrrig(nullptr, &f.reservoirs); }), 60);
    EXPECT_EQ(CodeOf([&] { m->SetRoutingTarget(nullptr); }), 60);
    EXPECT_EQ(CodeOf([&] { m->SetAreaShares(nullptr); }), 60);
    EXPECT_NE(m->GetIrrigationDemand(), nullptr);
    m->Release();
  }
  IrrigationCatchment f;
  auto m = f.Make(1);
  EXPECT_FALSE(m->IsSetUp());
  EXPECT_EQ(m->GetIrrigationDemand(), nullptr);
  f.Grid("irrigation_amounts")[1][1] = 3.0;  // the soil model's value stays
  m->RunStep({2020, 6, 15, 10});
  EXPECT_EQ(f.Grid("irrigation_amounts")[1][1], 3.0);
  EXPECT_EQ(f.Grid("precipitation")[1][1], 1.0);
  m->Release();
}

}  // namespace

namespace {

// The tracer value of the water input mixes the precipitation's with that of
// the source: the soil water for groundwater, the river for surface water.
TEST(IrrigationModel, TracerOfTheWaterInputMixesItsSources) {
  IrrigationCatchment f;
  f.rivers.Resize(1, 2);
  f.rivers[0][1] = f.rivers[0][2] = 10.0;
  f.rivers[1][1] = f.rivers[1][2] = 7.0;
  f.Add("concflux_tracer_1_input", 1.0);
  f.Add("concstor_tracer_1_unsatzon_model", 3.0);
  tracer_info_table tracers(2);
  tracers[1].tag = "cl_";
  auto m = f.Make();
  m->InitTracers(1, &tracers, &f.statistics, StatisticsTable::kUsable);
  m->LinkSoilTracerStorage();
  m->RunStep({2020, 6, 15, 10});
  const Matrix out = m->TracerRecords()[1].flux;
  EXPECT_DOUBLE_EQ(out[2][1], (1.0 * 1.0 + 3.0 * 0.5) / 1.5);  // groundwater: soil water
  EXPECT_DOUBLE_EQ(out[1][1], (1.0 * 1.0 + 7.0 * 2.0) / 3.0);  // surface water: river
  EXPECT_DOUBLE_EQ(out[3][1], 1.0);                            // no irrigation: the precipitation's
  m->FinishTracers();
  m->Release();
}

}  // namespace

namespace {

// Amounts and statistics files are the same at one and at eight threads.
TEST(IrrigationModel, SameResultsAtAnyThreadCount) {
  std::string files[2];
  std::vector<double> amounts[2];
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 8);
    const ScopedParallelThreshold forkSmallGrids(1);
    IrrigationCatchment f(40, 40);
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 40; ++c) f.Grid("Max_Pumping")[r][c] = 0.01 * ((r * 3 + c) % 90);
    f.rivers[0][1] = 0.3;
    f.rivers[0][2] = 0.2;
    auto m = f.Make(0, "2001");
    for (int64_t h = 1; h <= 2; ++h) m->RunStep({2020, 6, 15, h});
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 40; ++c) amounts[run].push_back(m->Amounts()[r][c]);
    m->FlushStatistics();
    m->Release();
    files[run] = kavro_test::ReadFile(f.Path("gw.stat")) + kavro_test::ReadFile(f.Path("sw.stat"));
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(amounts[0], amounts[1]);
  EXPECT_FALSE(files[0].empty());
  EXPECT_EQ(files[0], files[1]);
}

}  // namespace
