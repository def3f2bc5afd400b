// The interception model over a small catchment: water balance per cell and
// step, layers, glacier share, grids and their file names.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "EvapFixture.h"
#include "core/Parallel.h"
#include "core/WaterAccount.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "tables/MultilayerLanduseTable.h"

using kavro_test::EvapFixture;

namespace {

struct InterceptionCatchment : EvapFixture {
  MultilayerLanduseTable multilayer;
  int32_t layers;
  explicit InterceptionCatchment(int32_t n = 1, int32_t rows = 3, int32_t cols = 4)
      : EvapFixture(rows, cols), layers(n) {
    Add("precipitation", 0.0);
    if (n > 1) {
      multilayer.Add(3, std::vector<int32_t>(static_cast<size_t>(n), 1));
      Settings().multilayer = &multilayer;
    }
    for (int32_t l = 0; l <= n; ++l) {
      const std::string k = std::to_string(l);
      if (l >= 1) {
        Add("landuse" + k, 1.0);
        Add("leaf_area_index" + k, 3.0);
        Add("vegetation_coverage_degree" + k, 0.7);
      }
      Add("pot_transpiration" + k, 0.0);
      Add("potential_InterceptionEvap" + k, 0.0);
    }
  }
  // readStorage 1: the canopy starts from si.asc and si_Layer_<l>.asc
  std::unique_ptr<interzeptionsmodellklasse> Make(int32_t method, int32_t readStorage = 0) {
    Section("[interception_model]\n1\n60\n" + std::to_string(method) +
            "  method\ntf.asc\n0\ntf.stat 0\nei.asc\n0\nei.stat 0\nsi.asc\n0\nsi.stat 0\n0.2  thickness\n" +
            std::to_string(readStorage) + "\n");
    auto model = SubmodelRig::Make<interzeptionsmodellklasse>("interception_model");
    model->LinkWaterInput();
    return model;
  }
};

// input = storage change + evaporation + throughfall on every cell and step.
TEST(InterceptionModel, WaterBalanceOfEveryCellAndStep) {
  for (int32_t method : {1, 2, 11, 12, 0}) {
    InterceptionCatchment k;
    auto m = k.Make(method);
    EXPECT_EQ(m->GetMethod(), method);
    EXPECT_EQ(m->RunsBeforeSnow(), method > 10) << method;
    for (int32_t step = 0; step < 12; ++step) {
      std::vector<double> before;
      for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 4; ++c) {
          k.Grid("precipitation")[r][c] = std::fabs(std::sin(step * 0.7 + r + c)) * 2.0;
          k.Grid("pot_transpiration1")[r][c] = 0.1 * ((step + c) % 4);
          k.Grid("potential_InterceptionEvap1")[r][c] = 0.15 * ((step + r) % 3);
          before.push_back(m->Layer(1).storage[r][c]);
        }
      m->RunStep({2020, 5, 1, step});
      size_t i = 0;
      for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 4; ++c, ++i) {
          const auto& L = m->Layer(1);
          EXPECT_NEAR(k.Grid("precipitation")[r][c],
                      L.storage[r][c] - before[i] + L.evaporation[r][c] + L.throughfall[r][c], 1e-12)
              << "method " << method;
          EXPECT_LE(L.storage[r][c], 0.2 * 3.0 + 1e-12);
          EXPECT_EQ(m->Layer(0).throughfall[r][c], L.throughfall[r][c]);
          EXPECT_EQ(k.Grid("pot_transpiration0")[r][c], k.Grid("pot_transpiration1")[r][c]);
        }
    }
    m->Release();
  }
}

// Every method that comes after the snow takes what the snow gave out, those without evaporation from the
// leaves too: a method below 11 that took the precipitation would take the snow's water a second time.
TEST(InterceptionModel, AMethodAfterTheSnowTakesTheSnowsOutflow) {
  for (int32_t method : {1, 2, 0, 5, 10, 11, 12, 13}) {
    InterceptionCatchment k;
    k.Add("snowcover_outflow", 0.0);
    auto m = k.Make(method);
    EXPECT_EQ(m->RunsBeforeSnow(), !m->RunsAfterSnow()) << method;
    EXPECT_EQ(m->WaterInput(), m->RunsAfterSnow() ? k.Grid("snowcover_outflow") : k.Grid("precipitation")) << method;
    EXPECT_EQ(m->RunsAfterSnow(), method <= 10) << method;
    m->Release();
  }
}

// Three layers, the middle one empty at a cell: the lowest layer still gets
// water, layer-0 throughfall is what leaves the column, and the column
// balances.
TEST(InterceptionModel, EmptyMiddleLayerPassesTheWaterOn) {
  InterceptionCatchment k(3);
  k.Grid("landuse2")[2][2] = -9999.0;
  k.Grid("leaf_area_index2")[2][2] = -9999.0;
  auto m = k.Make(1);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) k.Grid("precipitation")[r][c] = 3.0;
  m->RunStep({2020, 5, 1, 12});
  EXPECT_EQ(m->Layer(2).storage[2][2], 0.0);
  EXPECT_EQ(m->Layer(2).throughfall[2][2], m->Layer(1).throughfall[2][2]);
  EXPECT_GT(m->Layer(3).storage[2][2], 0.0);
  EXPECT_EQ(m->Layer(0).throughfall[2][2], m->Layer(3).throughfall[2][2]);
  EXPECT_NEAR(3.0, m->Layer(0).storage[2][2] + m->Layer(0).evaporation[2][2] + m->Layer(0).throughfall[2][2], 1e-12);
  // the lower layer of a full column receives the upper layer's throughfall
  EXPECT_NEAR(m->Layer(1).throughfall[1][1], 3.0 - m->Layer(1).storage[1][1], 1e-12);
  m->Release();
}

TEST(InterceptionModel, GlacierShareAndFileNames) {
  InterceptionCatchment k(2);
  Matrix glacier = k.Add("GlacierizedCells", 0.0);
  glacier[1][1] = 1.0;
  glacier[1][2] = 0.4;
  auto m = k.Make(2);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) k.Grid("precipitation")[r][c] = 1.0;
  m->RunStep({2020, 5, 1, 12});
  EXPECT_EQ(m->Layer(0).storage[1][1], 0.0);
  EXPECT_EQ(m->Layer(1).storage[1][1], 0.0);
  EXPECT_EQ(m->Layer(0).throughfall[1][1], 0.0);
  EXPECT_GT(m->Layer(1).storage[1][2], 0.0);  // computed for its snow-free share
  for (const auto& [name, file] : {std::pair{"interception_storage0", "si.asc"},
                                   std::pair{"interception_storage1", "si_Layer_1.asc"},
                                   std::pair{"throughfall2", "tf_Layer_2.asc"}}) {
    int32_t found = 0;
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (k.Store()[p].internalName == name) {
        found = p;
        EXPECT_EQ(k.Store()[p].fileName, file);
      }
    EXPECT_GT(found, 0) << name;
  }
  m->Release();
}

// The glaciers' yearly update moves the open parts of the cells between two
// steps: a freed part brings no canopy water (the cell's spreads over the
// larger part), and the water on a part the ice grew over is the glacier's,
// booked as such; the account closes over the step.
TEST(InterceptionModel, CanopyWaterFollowsTheGlaciersYearlyUpdate) {
  InterceptionCatchment k(2);
  Matrix glacier = k.Add("GlacierizedCells", 0.0);
  glacier[1][1] = 0.4;
  glacier[1][2] = 0.4;
  glacier[1][4] = 1.0;
  auto m = k.Make(1);
  const WaterScale scale{nullptr, 12.0, 0.0, 3600.0};
  const auto volume = [&](int32_t r, int32_t c) { return (1.0 - glacier[r][c]) * m->Layer(0).storage[r][c]; };
  WaterAccount start;
  ASSERT_TRUE(m->AccountWater(scale, true, start));
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) k.Grid("precipitation")[r][c] = 1.0;
  m->RunStep({2020, 5, 1, 12});
  WaterAccount first;
  ASSERT_TRUE(m->AccountWater(scale, false, first));
  EXPECT_NEAR(first.Net() - (first.storage - start.storage), 0.0, 1e-12);
  // grown over, freed, wholly covered; the fourth cell's canopy held nothing under its ice
  const double grownOver = 0.5 * m->Layer(0).storage[1][1], covered = m->Layer(0).storage[1][3];
  const double freed = volume(1, 2);
  ASSERT_GT(grownOver, 0.0);
  glacier[1][1] = 0.9;
  glacier[1][2] = 0.0;
  glacier[1][3] = 1.0;
  glacier[1][4] = 0.5;
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) k.Grid("precipitation")[r][c] = 0.0;
  m->RunStep({2020, 5, 1, 13});
  WaterAccount second;
  ASSERT_TRUE(m->AccountWater(scale, false, second));
  EXPECT_NEAR(second.Net() - (second.storage - first.storage), 0.0, 1e-12);
  EXPECT_NEAR(second.flow[WaterAccount::kToGlaciers], (grownOver + covered) / 12.0, 1e-12);
  EXPECT_NEAR(volume(1, 2), freed, 1e-12);
  EXPECT_EQ(volume(1, 4), 0.0);
  m->Release();
}

}  // namespace

namespace {

// The catchment's cells one response unit, its master the cell at row 1, column 1.
void MakeOneUnit(InterceptionCatchment& k, HydrologicResponseUnitList& units) {
  units.Add("a", 1, 1);
  k.Add("HydrologicResponseUnits", 1.0);
  k.Add("MasterHydrologicResponseUnits", -9999.0)[1][1] = 1.0;
  k.Settings().hruMode = 1;
  k.Settings().hruList = &units;
}

// A response unit's member holds its master's canopy from the start, as after
// every step: its own state read would be water no step computed.
TEST(InterceptionModel, AResponseUnitMemberStartsWithTheCanopyItsMasterRead) {
  InterceptionCatchment k(1, 1, 2);
  HydrologicResponseUnitList units;
  MakeOneUnit(k, units);
  for (const char* name : {"si.asc", "si_Layer_1.asc"})
    kavro_test::WriteFile(k.Path(name), "ncols 2\nnrows 1\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\n"
                                        "NODATA_value -9999\n0.3 0.5\n");
  auto m = k.Make(1, 1);
  for (int32_t l = 0; l <= 1; ++l) EXPECT_EQ(m->Layer(l).storage[1][2], 0.3) << l;
  m->Release();
}

// Before the snow the canopy takes the whole cell's precipitation. A glacier
// cell of a response unit whose master is open holds its master's canopy and
// passes on its master's throughfall: the canopy's account closes with what
// that canopy took, on the master's open part.
TEST(InterceptionModel, AGlacierMemberOfAnOpenMasterKeepsTheCanopysWaterBeforeTheSnow) {
  for (const double master : {0.0, 0.3}) {
    InterceptionCatchment k(1, 1, 2);
    HydrologicResponseUnitList units;
    MakeOneUnit(k, units);
    Matrix glacier = k.Add("GlacierizedCells", 1.0);
    glacier[1][1] = master;
    auto m = k.Make(11);
    ASSERT_TRUE(m->RunsBeforeSnow());
    const WaterScale scale{nullptr, 2.0, 0.0, 3600.0};
    WaterAccount start, step;
    ASSERT_TRUE(m->AccountWater(scale, true, start));
    k.Grid("precipitation")[1][1] = k.Grid("precipitation")[1][2] = 1.5;
    k.Grid("potential_InterceptionEvap1")[1][1] = 0.1;
    m->RunStep({2020, 5, 1, 12});
    ASSERT_TRUE(m->AccountWater(scale, false, step));
    EXPECT_GT(m->Layer(0).storage[1][2], 0.0) << master;
    EXPECT_EQ(m->Layer(0).throughfall[1][2], m->Layer(0).throughfall[1][1]) << master;
    EXPECT_NEAR(step.Net() - (step.storage - start.storage), 0.0, 1e-12) << master;
    m->Release();
  }
}

// Grids and statistics files are the same at one and at eight threads.
TEST(InterceptionModel, SameResultsAtAnyThreadCount) {
  std::string files[2];
  std::vector<double> storage[2];
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 8);
    const ScopedParallelThreshold forkSmallGrids(1);
    InterceptionCatchment k(2, 40, 40);
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 40; ++c) {
        k.Grid("precipitation")[r][c] = 0.01 * ((r * 7 + c * 3) % 50);
        k.Grid("pot_transpiration1")[r][c] = 0.002 * ((r + c) % 40);
      }
    k.Section("[interception_model]\n1\n60\n1\ntf.asc\n0\ntf.stat 2001\nei.asc\n0\nei.stat 2001\nsi.asc\n0\n"
                   "si.stat 2001\n0.2\n0\n");
    auto m = k.SubmodelRig::Make<interzeptionsmodellklasse>("interception_model");
    m->LinkWaterInput();
    for (int64_t h = 1; h <= 3; ++h) m->RunStep({2020, 5, 1, h});
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 40; ++c) storage[run].push_back(m->Layer(0).storage[r][c]);
    m->FlushStatistics();
    m->Release();
    files[run] = kavro_test::ReadFile(k.Path("tf.stat")) + kavro_test::ReadFile(k.Path("si_Layer_2.stat"));
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(storage[0], storage[1]);
  EXPECT_FALSE(files[0].empty());
  EXPECT_EQ(files[0], files[1]);
}

}  // namespace

namespace {

// One layer with a non-evaporating tracer: the tracer amount held in the
// storage and the amount leaving with the throughfall add up to what was
// stored before plus what the water brought; an evaporating tracer leaves
// with the concentration it arrived with while the storage has room.
TEST(InterceptionModel, TracerAmountsBalance) {
  InterceptionCatchment k;
  Matrix concentration = k.Add("concflux_tracer_1_input", 2.0);
  k.Add("concflux_tracer_2_input", 5.0);
  (void)concentration;
  tracer_info_table tracers(3);
  tracers[1].tag = "cl_";
  tracers[1].max_conc = 1e9;
  tracers[2].tag = "o18";
  tracers[2].evaporating = 1;
  auto m = k.Make(1);
  m->InitTracers(2, &tracers, &k.statistics, StatisticsTable::kUsable);
  const Matrix stored = m->TracerRecords()[1].storage, outflow = m->TracerRecords()[1].flux;
  for (int32_t step = 0; step < 6; ++step) {
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) {
        k.Grid("precipitation")[r][c] = 0.3 * (step % 3) * c;
        k.Grid("pot_transpiration1")[r][c] = 0.05;
      }
    const double before = stored[2][3], water = k.Grid("precipitation")[2][3];
    m->RunStep({2020, 5, 1, step});
    const double throughfall = m->Layer(1).throughfall[2][3];
    EXPECT_NEAR(before + 2.0 * water, stored[2][3] + outflow[2][3] * throughfall, 1e-12) << step;
  }
  EXPECT_NEAR(m->TracerRecords()[2].flux[2][3], 5.0, 1e-12);
  EXPECT_NEAR(m->TracerRecords()[2].storage[2][3], 5.0, 1e-12);
  m->FinishTracers();
  m->Release();
}

}  // namespace

namespace {

// With the read flag the storage of every layer starts from its file.
TEST(InterceptionModel, StorageReadFromItsFiles) {
  InterceptionCatchment k;
  const GridGeometry& g = k.Settings().geometry;
  const std::string header = "ncols 4\nnrows 3\nxllcorner " + std::to_string(g.xll) + "\nyllcorner " +
                             std::to_string(g.yll) + "\ncellsize 100\nNODATA_value -9999\n";
  kavro_test::WriteFile(k.Path("si.asc"), header + "0.1 0.2 0.3 0.4\n0.5 0.6 0.7 0.8\n0.9 1.0 1.1 1.2\n");
  kavro_test::WriteFile(k.Path("si_Layer_1.asc"), header + "0.1 0.2 0.3 0.4\n0.5 0.6 0.7 0.8\n0.9 1.0 1.1 1.2\n");
  k.Section("[interception_model]\n1\n60\n1\ntf.asc\n0\ntf.stat 0\nei.asc\n0\nei.stat 0\nsi.asc\n0\nsi.stat 0\n"
                 "0.2\n1  read\n");
  auto m = k.SubmodelRig::Make<interzeptionsmodellklasse>("interception_model");
  m->LinkWaterInput();
  EXPECT_DOUBLE_EQ(m->Layer(1).storage[2][3], 0.7);
  EXPECT_DOUBLE_EQ(m->Layer(0).storage[3][4], 1.2);
  m->RunStep({2020, 5, 1, 1});  // no water, no potential: the storage stays up to the capacity 0.6
  EXPECT_DOUBLE_EQ(m->Layer(1).storage[1][2], 0.2);
  EXPECT_DOUBLE_EQ(m->Layer(1).storage[2][3], 0.6);
  EXPECT_NEAR(m->Layer(1).throughfall[2][3], 0.1, 1e-15);
  m->Release();
}

}  // namespace
