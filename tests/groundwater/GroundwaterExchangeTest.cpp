// The exchange of the groundwater model with the soil and between its
// cells and layers: the top layer's start from the soil model's water table,
// transmissivity rules in the model, leakage, flows, "baseflow", balances
// and the conservation of water over a sub-step.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>

#include "GroundwaterRig.h"
#include "core/Parallel.h"

using kavro_test::GroundwaterRig;
using kavro_test::GroundwaterSection;
using kavro_test::kDate;
using kavro_test::kSoilDepth;
using kavro_test::OwnedGrid;

namespace {

constexpr double kNodata = -9999.0;

// Method 3 solves nothing: the heads stay where the start of the sub-step put them.
GroundwaterSection Unsolved(int layers = 1) {
  GroundwaterSection s;
  s.method = 3;
  s.layers = layers;
  return s;
}

// A solver of either method run to a tight error.
GroundwaterSection Converged(int method, double maxError) {
  GroundwaterSection s;
  s.method = method;
  s.maxIter = 10000;
  s.maxError = maxError;
  return s;
}

}  // namespace

TEST(GroundwaterExchange, TopLayerStartsFromTheSoilModelsWaterTable) {
  struct Case {
    double distance;
    const char* pondLine;
    double pond, silting;  // mm; silting < 0: no such grid
    bool siltingRunoff;    // "DirectRunoffSiltingUp" exists
    double head;
  };
  const Case cases[] = {
      {-2.5, "", 0.0, -1.0, false, 397.5},
      {0.0, "1", 30.0, -1.0, false, 400.03},
      {0.002, "1", 30.0, -1.0, false, 400.002},  // not at the surface
      {0.0005, "0", 0.0, 20.0, false, 400.0205},
      {0.0005, "0", 0.0, 0.0, false, 400.0005},
      {0.0005, "0", 0.0, 20.0, true, 400.0005},  // the silting-up runoff takes that water
      {0.0005, "1", 30.0, 20.0, false, 400.0305},  // ponds first
  };
  for (const Case& k : cases) {
    GroundwaterRig rig(2, 2, 1);
    rig.Fill(rig.dem, [](int, int) { return 400.0; });
    rig.Fill(rig.distance, [&](int, int) { return k.distance; });
    if (k.pond > 0.0) rig.Optional("ponding_storage", k.pond);
    if (k.silting >= 0.0) rig.Optional("SurfStorSiltingUp", k.silting);
    if (k.siltingRunoff) rig.Optional("DirectRunoffSiltingUp", 0.0);
    GroundwaterSection s = Unsolved();
    s.pondLine = k.pondLine;
    auto m = rig.Make(s);
    rig.distance[1][2] = -1.0;  // the soil model moves its table
    rig.Step(*m, kDate);
    EXPECT_NEAR(m->Head(1)[1][1], k.head, 1e-12) << k.distance << " " << k.pond << " " << k.silting;
    EXPECT_NEAR(m->HeadOld(1)[1][1], k.head, 1e-12);
    EXPECT_NEAR(m->Head(1)[1][2], 399.0, 1e-12);
    EXPECT_NEAR(m->HeadOldOld(1)[1][2], k.head, 1e-12);  // the start of the previous sub-step
  }
}

TEST(GroundwaterExchange, TransmissivityRulesOfTheTopLayer) {
  struct Case {
    const char* what;
    double frozen;  // < 0: no frozen-ground grids
    double thaw;    // < -9000: no permafrost grids
    double expected;
  };
  // head 0.2 m below the top of a 1.5 m soil column, k 1e-4
  const Case cases[] = {
      {"plain", -1.0, kNodata, 1.3e-4},
      {"frozen 0.5 m scaled by 2", 0.5, kNodata, 0.3e-4},
      {"frozen 2 m: nothing left", 2.0, kNodata, 0.0},
      {"thawed to 1 m", -1.0, -1.0, 0.8e-4},
  };
  for (const Case& k : cases) {
    GroundwaterRig rig(1, 3, 2);
    rig.Fill(rig.distance, [](int, int) { return -0.2; });
    if (k.frozen >= 0.0) {
      rig.Optional("ThawDepthTMod", -9999.0);
      rig.Optional("frozenSoilInGroundwater", k.frozen);
    }
    if (k.thaw > -9000.0) {
      rig.Optional("PermafrostThawDepth", k.thaw);
      rig.Optional("SnowFreeDaysGrid", 0.0);
      rig.Optional("ThawCoeffPermaFrost", 0.0);
    }
    // layer 2 unconfined: its head 97 m lies below its top at 98.5 m
    for (const char* name : {"h1.asc", "h1_old.asc"}) rig.WriteAscii(name, [](int, int) { return 99.8; });
    for (const char* name : {"h2.asc", "h2_old.asc"}) rig.WriteAscii(name, [](int, int) { return 97.0; });
    GroundwaterSection s = Unsolved(2);
    s.readGrids = 1;
    s.headNames = {"h1.asc", "h2.asc"};
    s.more = "[groundwater_tuning]\nfrozenDepthScaling = 2\n\n";
    auto m = rig.Make(s);
    rig.Step(*m, kDate);
    EXPECT_NEAR(m->TransmissivityX(1)[1][1], k.expected, 1e-16) << k.what;
    EXPECT_EQ(m->TransmissivityX(1)[1][3], 0.0) << k.what;  // last column
    // layers below the soil column are not affected: (h - u + K) k
    EXPECT_NEAR(m->TransmissivityX(2)[1][1], (97.0 - (100.0 - kSoilDepth) + 10.0) * 1e-4, 1e-16) << k.what;
  }
}

TEST(GroundwaterExchange, GlacierAndZoneBordersCloseFaces) {
  GroundwaterRig rig(3, 3, 1);
  OwnedGrid& glacier = rig.Optional("GlacierizedCells", 0.0);
  glacier[2][2] = 0.3;
  auto m = rig.Make(Unsolved());
  rig.Step(*m, kDate);
  const Matrix tx = m->TransmissivityX(1), ty = m->TransmissivityY(1);
  // all four faces of the partly glaciated cell are closed, the others open
  EXPECT_EQ(tx[2][1], 0.0);
  EXPECT_EQ(tx[2][2], 0.0);
  EXPECT_EQ(ty[1][2], 0.0);
  EXPECT_EQ(ty[2][2], 0.0);
  EXPECT_NEAR(tx[1][1], 1.0e-4, 1e-16);
  EXPECT_NEAR(ty[2][1], 1.0e-4, 1e-16);

  // flow control 3: no face joins two zones
  GroundwaterRig zones(2, 3, 1);
  zones.Fill(zones.zone, [](int, int c) { return c < 3 ? 4.0 : 5.0; });
  GroundwaterSection s = Unsolved();
  s.flowControl = 3;
  auto z = zones.Make(s);
  zones.Step(*z, kDate);
  EXPECT_NEAR(z->TransmissivityX(1)[1][1], 1.0e-4, 1e-16);
  EXPECT_EQ(z->TransmissivityX(1)[1][2], 0.0);
  EXPECT_NEAR(z->TransmissivityY(1)[1][3], 1.0e-4, 1e-16);
}

TEST(GroundwaterExchange, LeakageFromTheHeadsOfTheLastSubstep) {
  // heads of layer 1 and 2 and the top of layer 2 (elevation - 1.5) per cell
  GroundwaterRig rig(1, 4, 2);
  const double upper[] = {0.0, 5.0, 7.0, 7.0, 7.0}, lower[] = {0.0, 7.0, 5.0, 5.0, 6.9},
               top[] = {0.0, 0.0, 6.0, 8.0, 6.0};
  rig.Fill(rig.dem, [&](int, int c) { return top[c] + kSoilDepth; });
  rig.Fill(rig.kolmation[1], [](int, int c) { return 1e-6 * c; });
  rig.WriteAscii("h1.asc", [&](int, int c) { return upper[c]; });
  rig.WriteAscii("h1_old.asc", [&](int, int c) { return upper[c]; });
  rig.WriteAscii("h2.asc", [&](int, int c) { return lower[c]; });
  rig.WriteAscii("h2_old.asc", [&](int, int c) { return lower[c]; });
  GroundwaterSection s = Unsolved(2);
  s.readGrids = 1;
  s.headNames = {"h1.asc", "h2.asc"};
  auto m = rig.Make(s);
  rig.Step(*m, kDate);
  const double expected[] = {0.0, 1.0 * 1e-6, -1.0 * 2e-6, 0.0, -0.1 * 4e-6};
  for (int c = 1; c <= 4; ++c) EXPECT_NEAR(m->Leakage(1)[1][c], expected[c], 1e-18) << c;
  EXPECT_EQ(m->Leakage(2)[1][1], 0.0);  // the bottom layer has none
}

TEST(GroundwaterExchange, FlowsBaseflowAndBalanceAtSpecialCells) {
  // cells without conductivity: each keeps its own water; the top layer's
  // head falls by 0.1 m in a sub-step of 3600 s with a coefficient of 0.2
  GroundwaterRig rig(3, 4, 1);
  rig.Fill(rig.kx[1], [](int, int) { return 0.0; });
  rig.Fill(rig.ky[1], [](int, int) { return 0.0; });
  rig.Fill(rig.storage[1], [](int, int) { return 0.2; });
  rig.Fill(rig.fixedFlux[1], [](int, int) { return -0.1 * 0.2 / 3600.0; });
  rig.zone[1][3] = kNodata;
  OwnedGrid& glacier = rig.Optional("GlacierizedCells", 0.0);
  glacier[2][2] = 1.0;
  auto m = rig.Make(GroundwaterSection{});
  rig.Step(*m, kDate);
  EXPECT_NEAR(rig.baseflow[3][1], 0.1 * 0.2 / 3600.0, 1e-18);
  EXPECT_NEAR(m->Head(1)[3][1], 99.5 - 0.1, 1e-12);
  // a fully glaciated cell is not computed
  EXPECT_EQ(rig.baseflow[2][2], 0.0);
  EXPECT_EQ(m->Head(1)[2][2], 99.5);
  EXPECT_EQ(m->FlowX(1)[2][2], 0.0);
  EXPECT_EQ(m->FlowY(1)[2][2], 0.0);
  EXPECT_EQ(m->Balance(1)[2][2], 0.0);
  // last column, last row, and a neighbour outside the zone grid
  EXPECT_EQ(m->FlowX(1)[3][4], 0.0);
  EXPECT_EQ(m->FlowY(1)[3][3], 0.0);
  EXPECT_EQ(m->FlowX(1)[1][2], kNodata);
  EXPECT_EQ(m->Head(1)[1][3], kNodata);
  // the fixed flux does not enter the balance: the storage change remains
  EXPECT_NEAR(m->Balance(1)[1][2], -0.1 * 0.2 * 1000.0, 1e-9);

  // Darcy flux towards the next column and row from the final heads
  GroundwaterRig row(2, 2, 1, 20.0);
  row.Fill(row.distance, [](int r, int c) { return -0.1 * r - 0.3 * c; });
  auto n = row.Make(Unsolved());
  row.Step(*n, kDate);
  EXPECT_NEAR(n->FlowX(1)[1][1], 1e-4 * 0.3 / 20.0, 1e-18);
  EXPECT_NEAR(n->FlowY(1)[1][2], 1e-4 * 0.1 / 20.0, 1e-18);
}

TEST(GroundwaterExchange, WaterIsConservedOverASubstep) {
  // a closed aquifer of two layers with sources, sinks and leakage: storage
  // change of every cell equals the sources; "baseflow" hands the top layer's
  // change to the soil
  GroundwaterRig rig(12, 10, 2, 30.0);
  rig.Fill(rig.dem, [](int r, int c) { return 300.0 + 0.3 * r - 0.2 * c; });
  rig.Fill(rig.distance, [](int r, int c) { return -0.3 - 0.05 * ((r + c) % 6); });
  rig.Fill(rig.kx[1], [](int r, int c) { return 2e-4 * (1 + (r * c) % 3); });
  rig.Fill(rig.kx[2], [](int r, int c) { return 1e-3 * (1 + (r + c) % 2); });
  rig.Fill(rig.ky[2], [](int r, int c) { return 6e-4 * (1 + (2 * r + c) % 3); });
  rig.Fill(rig.storage[1], [](int, int) { return 0.15; });
  rig.Fill(rig.storage[2], [](int r, int) { return 1e-3 * (1 + r % 3); });
  rig.Fill(rig.kolmation[1], [](int, int) { return 2e-6; });
  rig.WriteAscii("h1.asc", [&](int r, int c) { return rig.dem[r][c] - 0.5; });
  rig.WriteAscii("h1_old.asc", [&](int r, int c) { return rig.dem[r][c] - 0.5; });
  rig.WriteAscii("h2.asc", [&](int r, int c) { return rig.dem[r][c] - 0.2 - 0.1 * (r % 4); });
  rig.WriteAscii("h2_old.asc", [&](int r, int c) { return rig.dem[r][c] - 0.2 - 0.1 * (r % 4); });
  rig.fixedFlux[2][4][4] = -3e-6;
  rig.fixedFlux[1][9][2] = 2e-7;
  GroundwaterSection s;
  s.layers = 2;
  s.readGrids = 1;
  s.headNames = {"h1.asc", "h2.asc"};
  s.sor = 1.7;
  s.maxIter = 100000;
  s.maxError = 1e-13;
  auto m = rig.Make(s);
  rig.Step(*m, kDate);
  const double area = 900.0, dt = 3600.0;
  double stored = 0.0, sources = 0.0, handed = 0.0, topChange = 0.0;
  for (int l = 1; l <= 2; ++l)
    for (int r = 1; r <= 12; ++r)
      for (int c = 1; c <= 10; ++c) {
        const double old = m->HeadOld(l)[r][c];
        const double coefficient = l == 2 && old >= m->AquiferUpperLimit(2)[r][c] ? rig.storage[2][r][c]
                                                                                   : rig.storage[1][r][c];
        stored += area * coefficient * (m->Head(l)[r][c] - old);
        if (rig.fixedFlux[l][r][c] != kNodata) sources += area * rig.fixedFlux[l][r][c] * dt;
        if (l == 1) {
          handed += rig.baseflow[r][c] * area * dt;
          topChange += area * rig.storage[1][r][c] * (m->Head(1)[r][c] - old);
        }
      }
  EXPECT_NEAR(stored, sources, 1e-9 * std::abs(sources));
  EXPECT_NEAR(handed, -topChange, 1e-12 * std::abs(topChange));
  EXPECT_GT(std::abs(topChange), 1.0);
}

TEST(GroundwaterExchange, CatchmentEdgesCarryNoWater) {
  // a ragged catchment: the cells north of row 2 and west of column 2 lie
  // outside the rows' valid columns, where the transmissivity grids hold
  // nodata; water only moves between the catchment's cells, for both solvers
  for (int method : {1, 2}) {
    GroundwaterRig rig(4, 5, 1, 100.0);
    rig.Fill(rig.dem, [](int r, int c) { return 400.0 + 20.0 * r + 5.0 * c; });
    rig.zone[1][1] = rig.zone[1][2] = rig.zone[2][1] = rig.zone[3][1] = kNodata;
    rig.extents[1] = RowExtent{3, 5};
    rig.extents[2] = rig.extents[3] = RowExtent{2, 5};
    auto m = rig.Make(Converged(method, 1e-12));
    rig.Step(*m, kDate);
    double handed = 0.0, lowest = 1e9, highest = -1e9;
    for (int r = 1; r <= 4; ++r)
      for (int c = rig.extents[static_cast<size_t>(r)].first; c <= 5; ++c) {
        handed += rig.baseflow[r][c];
        lowest = std::min(lowest, m->Head(1)[r][c]);
        highest = std::max(highest, m->Head(1)[r][c]);
      }
    // the heads stay between the lowest and highest start head (400 + 20 + 10 - 0.5 ...)
    EXPECT_GE(lowest, 400.0 + 20.0 + 5.0 - 0.5) << method;
    EXPECT_LE(highest, 400.0 + 80.0 + 25.0 - 0.5) << method;
    EXPECT_NEAR(handed, 0.0, 1e-12) << method;
    EXPECT_GT(std::abs(rig.baseflow[4][5]), 1e-8) << method;  // water does move
  }
}

TEST(GroundwaterExchange, NoColumnGivesMoreThanItsSoilHolds) {
  // a steep hillside of coarse gravel: within one sub-step the solver would
  // drain the upper columns far below what their soil holds above field
  // capacity ("drainable_groundwater"). Their outflows are cut to it, the
  // columns below receive that much less, and the exchange stays closed;
  // where the soil holds enough nothing changes, to the last bit.
  struct Run {
    std::vector<double> baseflow;
    double given = 0.0, handed = 0.0, cut = 0.0;
  };
  constexpr int rows = 5, cols = 7;
  const double area = 100.0 * 100.0, dt = 3600.0;
  const auto run = [&](int method, double drainable) {
    GroundwaterRig rig(rows, cols, 1, 100.0);
    rig.Fill(rig.dem, [](int r, int c) { return 500.0 - 8.0 * c - 0.5 * r; });
    rig.Fill(rig.distance, [&](int, int c) { return c == cols ? 0.0 : -0.4; });
    rig.Fill(rig.kx[1], [](int, int) { return 0.1; });
    rig.Fill(rig.ky[1], [](int, int) { return 0.1; });
    OwnedGrid* soil = drainable >= 0.0 ? &rig.Optional("drainable_groundwater", drainable) : nullptr;
    if (soil && drainable < 1e6) (*soil)[2][3] = 0.0;  // a column drained to field capacity
    auto m = rig.Make(Converged(method, 1e-11));
    rig.Step(*m, kDate);
    Run out;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        const double b = rig.baseflow[r][c];
        out.baseflow.push_back(b);
        out.handed += b * area * dt;
        if (b > 0.0) out.given += b * dt * 1000.0;
        if (soil) {
          EXPECT_LE(b * dt * 1000.0, (*soil)[r][c] * (1.0 + 1e-12) + 1e-12) << method << " row " << r << " column " << c;
          if (b > 0.0 && std::abs(b * dt * 1000.0 - (*soil)[r][c]) < 1e-9) out.cut += 1.0;
        }
      }
    return out;
  };
  for (const int method : {1, 2}) {
    const Run free = run(method, -1.0), holding = run(method, 1e9), scarce = run(method, 3.0);
    EXPECT_EQ(holding.baseflow, free.baseflow) << method;
    EXPECT_GT(free.given, 10.0 * rows * cols) << method;
    EXPECT_GT(scarce.cut, 10.0) << method;
    EXPECT_LE(scarce.given, 3.0 * rows * cols) << method;
    // what leaves a column enters another; the cut moves nothing out of the aquifer
    EXPECT_NEAR(scarce.handed, free.handed, 1e-9 * free.given * area / 1000.0) << method;
  }
}

TEST(GroundwaterExchange, CutColumnsAreTheSameAtOneAndEightThreads) {
  // a gravel ridge whose soil table follows the heads from sub-step to
  // sub-step, columns of uneven drainable water and a fixed head on one
  // flank: the cut engages in every sub-step, and every loop forks
  constexpr int rows = 18, cols = 23, substeps = 8;
  const double dt = 3600.0;
  const ScopedParallelThreshold forkEveryLoop(1);
  const int defaultThreads = omp_get_max_threads();
  struct Run {
    std::vector<double> baseflow, head;
    int engaged = 0;  // sub-steps in which a column gave all it holds
  };
  const auto run = [&](int method, int threads) {
    omp_set_num_threads(threads);
    GroundwaterRig rig(rows, cols, 1, 100.0);
    // a ridge down the middle: the water leaves to both sides
    rig.Fill(rig.dem, [](int r, int c) { return 500.0 - 8.0 * std::abs(c - 12) - 0.5 * r + 3.0 * std::sin(0.7 * r + 0.3 * c); });
    rig.Fill(rig.distance, [&](int, int c) { return c == 1 || c == cols ? 0.0 : -0.4; });
    rig.Fill(rig.kx[1], [](int, int) { return 0.1; });
    rig.Fill(rig.ky[1], [](int r, int) { return r % 3 == 0 ? 0.02 : 0.1; });
    rig.fixedHead[1][rows / 2][5] = rig.dem[rows / 2][5] - 0.4;
    OwnedGrid& soil = rig.Optional("drainable_groundwater", 0.0);
    rig.Fill(soil, [](int r, int c) { return 1.0 + (7 * r + 3 * c) % 11; });
    auto m = rig.Make(Converged(method, 1e-11));
    Run out;
    for (int j = 0; j < substeps; ++j) {
      rig.Step(*m, kDate, 1, true);
      bool engaged = false;
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
          const double b = rig.baseflow[r][c];
          out.baseflow.push_back(b);
          out.head.push_back(m->Head(1)[r][c]);
          // the fixed head gives what its neighbours take
          if (rig.fixedHead[1][r][c] == kNodata) {
            EXPECT_LE(b * dt * 1000.0, soil[r][c] * (1.0 + 1e-12) + 1e-12) << method << " row " << r << " column " << c;
          }
          engaged = engaged || (b > 0.0 && std::abs(b * dt * 1000.0 - soil[r][c]) < 1e-9);
        }
      out.engaged += engaged ? 1 : 0;
    }
    return out;
  };
  for (const int method : {1, 2}) {
    const Run one = run(method, 1), eight = run(method, 8);
    EXPECT_EQ(one.engaged, substeps) << method;
    EXPECT_EQ(one.baseflow, eight.baseflow) << method;
    EXPECT_EQ(one.head, eight.head) << method;
  }
  omp_set_num_threads(defaultThreads);
}

TEST(GroundwaterExchange, FlowsFollowTheHeadsTheCutChanged) {
  // the hillside of gravel with a patch of columns that hold 3 mm or nothing,
  // or every column holding 3 mm: the cut changes the heads of the patch and
  // the cells downhill (or of most cells), and the flows of every face, those
  // between a changed and an unchanged cell too, are those of the final heads
  constexpr int rows = 5, cols = 7;
  for (const int method : {1, 2})
    for (const bool patch : {true, false}) {
      GroundwaterRig rig(rows, cols, 1, 100.0);
      rig.Fill(rig.dem, [](int r, int c) { return 500.0 - 8.0 * c - 0.5 * r + (r == 3 ? 2.0 : 0.0); });
      rig.Fill(rig.distance, [&](int, int c) { return c == cols ? 0.0 : -0.4; });
      rig.Fill(rig.kx[1], [](int, int) { return 0.1; });
      rig.Fill(rig.ky[1], [](int r, int) { return r == 2 ? 0.03 : 0.1; });
      OwnedGrid& soil = rig.Optional("drainable_groundwater", 1e9);
      rig.Fill(soil, [&](int r, int c) {
        return !patch ? 3.0 : r >= 2 && r <= 3 && c >= 3 && c <= 4 ? 3.0 * (r - 2) : 1e9;
      });
      auto m = rig.Make(Converged(method, 1e-11));
      rig.Step(*m, kDate);
      const auto h = m->Head(1);
      int cut = 0;
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
          cut += std::abs(rig.baseflow[r][c] * 3600.0 * 1000.0 - soil[r][c]) < 1e-9 ? 1 : 0;
          const double east = c < cols ? rig.kx[1][r][c] * (h[r][c] - h[r][c + 1]) / 100.0 : 0.0;
          const double south = r < rows ? rig.ky[1][r][c] * (h[r][c] - h[r + 1][c]) / 100.0 : 0.0;
          EXPECT_EQ(m->FlowX(1)[r][c], east) << method << patch << " row " << r << " column " << c;
          EXPECT_EQ(m->FlowY(1)[r][c], south) << method << patch << " row " << r << " column " << c;
        }
      EXPECT_GE(cut, patch ? 2 : 10) << method;
    }
}
