// The sub-step solvers against independent solutions: scipy's spsolve of the
// same discrete system, solve_banded for every run of the line solver, a
// linear head between fixed heads, the erfc step response, Theis drawdown
// and the Dupuit profile; then the iteration rules and thread independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "GroundwaterReference.h"
#include "GroundwaterRig.h"

using kavro_test::Contains;
using kavro_test::GroundwaterRig;
using kavro_test::GroundwaterSection;
using kavro_test::kDate;
using kavro_test::kSoilDepth;
using kavro_test::OwnedGrid;
namespace ref = groundwater_reference;

namespace {

// The two-layer aquifer of tools/groundwater_reference.py (two_layer_case).
std::unique_ptr<gwflowclass> TwoLayerCase(GroundwaterRig& rig, double alpha) {
  rig.Fill(rig.dem, [](int r, int c) { return 100.0 + 0.5 * r + 0.3 * c; });
  rig.Fill(rig.distance, [](int r, int c) { return -0.5 - 0.1 * ((r + 2 * c) % 4); });
  rig.Fill(rig.kx[1], [](int r, int c) { return 1e-4 * (1 + ((3 * r + c) % 4) / 2.0); });
  rig.Fill(rig.ky[1], [](int r, int c) { return 1e-4 * (1 + ((r + 2 * c) % 3) / 2.0); });
  rig.Fill(rig.kx[2], [](int r, int c) { return 5e-4 * (1 + ((r + c) % 3) / 3.0); });
  rig.Fill(rig.ky[2], [](int r, int c) { return 4e-4 * (1 + ((2 * r + c) % 5) / 4.0); });
  rig.Fill(rig.storage[1], [](int, int) { return 0.15; });
  rig.Fill(rig.storage[2], [](int r, int) { return 1e-3 * (1 + (r % 2)); });
  rig.Fill(rig.kolmation[1], [](int, int c) { return 1e-7 * (1 + (c % 2)); });
  rig.Fill(rig.thickness[2], [](int, int) { return 15.0; });
  rig.fixedHead[1][6][2] = rig.dem[6][2] - 0.3;
  rig.fixedHead[2][3][7] = 101.0;
  rig.fixedFlux[1][2][5] = 1e-8;
  rig.fixedFlux[2][4][3] = -2e-7;
  const GroundwaterRig::Value h1 = [&](int r, int c) { return rig.dem[r][c] + rig.distance[r][c] - 0.05 * (c % 2); };
  const GroundwaterRig::Value h2 = [&](int r, int c) { return rig.dem[r][c] - 0.4 + 0.02 * r; };
  rig.WriteAscii("h1.asc", h1);
  rig.WriteAscii("h1_old.asc", h1);
  rig.WriteAscii("h2.asc", h2);
  rig.WriteAscii("h2_old.asc", h2);
  GroundwaterSection s;
  s.layers = 2;
  s.readGrids = 1;
  s.headNames = {"h1.asc", "h2.asc"};
  s.alpha = alpha;
  s.sor = 1.5;
  s.maxIter = 20000;
  s.maxError = 1e-13;
  return rig.Make(s);
}

// A strip of one row: layer 2 confined below a decoupled layer 1.
struct Strip {
  GroundwaterRig rig;
  Strip(int32_t ncols, double cellSize, double transmissivity, double storage, double head)
      : rig(1, ncols, 2, cellSize) {
    rig.Fill(rig.dem, [](int, int) { return 0.0; });
    rig.Fill(rig.distance, [&](int, int) { return head; });
    rig.Fill(rig.thickness[2], [](int, int) { return 10.0; });
    rig.Fill(rig.kx[2], [&](int, int) { return transmissivity / 10.0; });
    rig.Fill(rig.storage[2], [&](int, int) { return storage; });
  }
};

}  // namespace

TEST(GroundwaterSolver, ConvergedHeadsMatchSpsolveOfTheSameSystem) {
  struct Case {
    double alpha;
    const double *head1, *head2;
  };
  const Case cases[] = {{0.5, ref::kTwoLayerHalfHead1, ref::kTwoLayerHalfHead2},
                        {1.0, ref::kTwoLayerImplicitHead1, ref::kTwoLayerImplicitHead2}};
  for (const Case& k : cases) {
    GroundwaterRig rig(6, 7, 2);
    auto m = TwoLayerCase(rig, k.alpha);
    rig.Step(*m, kDate);
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 7; ++c) {
        const int i = (r - 1) * 7 + (c - 1);
        EXPECT_NEAR(m->Head(1)[r][c], k.head1[i], 1e-9) << k.alpha << " " << r << " " << c;
        EXPECT_NEAR(m->Head(2)[r][c], k.head2[i], 1e-9) << k.alpha << " " << r << " " << c;
        if (k.alpha == 0.5) {
          EXPECT_NEAR(m->Leakage(1)[r][c], ref::kTwoLayerLeakage1[i], 1e-22);
        }
      }
    // the fixed heads hold in all three head grids
    EXPECT_EQ(m->Head(2)[3][7], 101.0);
    EXPECT_EQ(m->HeadOld(2)[3][7], 101.0);
    EXPECT_EQ(m->HeadOldOld(2)[3][7], 101.0);
    if (k.alpha != 1.0) continue;
    // implicit and converged: storage change equals net inflow in every
    // cell that uses its own layer's coefficient and has no fixed flux
    for (int l = 1; l <= 2; ++l)
      for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 7; ++c) {
          if (rig.fixedHead[l][r][c] != -9999.0 || rig.fixedFlux[l][r][c] != -9999.0) continue;
          EXPECT_NEAR(m->Balance(l)[r][c], 0.0, 1e-6) << l << " " << r << " " << c;
        }
  }
}

TEST(GroundwaterSolver, LineSolverRunsMatchSolveBanded) {
  GroundwaterRig rig(5, 8, 1, 20.0);
  rig.Fill(rig.dem, [](int r, int c) { return 50.0 + 0.2 * r - 0.1 * c; });
  rig.Fill(rig.distance, [](int r, int c) { return -0.4 - 0.05 * ((r * c) % 5); });
  rig.Fill(rig.kx[1], [](int r, int c) { return 2e-4 * (1 + ((r + 3 * c) % 4) / 3.0); });
  rig.Fill(rig.ky[1], [](int r, int c) { return 3e-4 * (1 + ((2 * r + c) % 3) / 2.0); });
  rig.Fill(rig.storage[1], [](int, int c) { return 0.1 + 0.02 * (c % 3); });
  rig.zone[4][6] = -9999.0;
  OwnedGrid& glacier = rig.Optional("GlacierizedCells", 0.0);
  glacier[2][4] = 1.0;
  glacier[4][2] = 0.5;
  rig.fixedHead[1][3][5] = 49.0;
  rig.fixedFlux[1][4][2] = 1e-6;
  rig.fixedFlux[1][1][3] = 5e-7;
  GroundwaterSection s;
  s.method = 2;
  s.interval = 30;
  auto m = rig.Make(s);
  rig.Step(*m, kDate);
  EXPECT_EQ(m->IterationCount(), 1);
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 8; ++c) {
      const double expected = ref::kLineHeads[(r - 1) * 8 + (c - 1)];
      EXPECT_NEAR(m->Head(1)[r][c], expected, 1e-12 * std::abs(expected)) << r << " " << c;
    }
  EXPECT_EQ(m->Head(1)[3][5], 49.0);

  // an isolated cell with a fixed flux: 1e-6 m/s over 3600 s with S 0.1
  GroundwaterRig alone(1, 1, 1);
  alone.fixedFlux[1][1][1] = 1e-6;
  s.interval = 60;
  auto one = alone.Make(s);
  alone.Step(*one, kDate);
  EXPECT_NEAR(one->Head(1)[1][1], 99.5 + 0.036, 1e-12);
}

TEST(GroundwaterSolver, SteadyLinearHeadBetweenTwoFixedHeads) {
  struct Case {
    int method;
    double sor;
  };
  const Case cases[] = {{1, 1.0}, {1, 1.9}, {1, 0.0}, {2, 1.0}};
  int sweeps[3] = {};
  for (int k = 0; k < 4; ++k) {
    Strip strip(50, 50.0, 1e-3, 1e-6, 7.5);
    strip.rig.fixedHead[2][1][1] = 10.0;
    strip.rig.fixedHead[2][1][50] = 5.0;
    GroundwaterSection s;
    s.layers = 2;
    s.interval = 1440;
    s.method = cases[k].method;
    s.sor = cases[k].sor;
    s.maxIter = 100000;
    s.maxError = 1e-11;
    auto m = strip.rig.Make(s);
    // the line solver meets the east fixed head only from its second pass on
    for (int step = 0; step < 6; ++step) {
      strip.rig.Step(*m, kDate);
      if (step == 0 && k < 3) sweeps[k] = m->IterationCount();
    }
    for (int c = 1; c <= 50; ++c)
      EXPECT_NEAR(m->Head(2)[1][c], 10.0 - 5.0 * (c - 1) / 49.0, 1e-8) << k << " " << c;
  }
  // over-relaxation needs fewer sweeps than plain Gauss-Seidel
  EXPECT_LT(sweeps[1], sweeps[0] / 4);
  EXPECT_LT(sweeps[2], sweeps[0]);
}

TEST(GroundwaterSolver, StepResponseFollowsErfc) {
  // T 1e-2 m2/s, S 0.1, dx 10 m, ten implicit sub-steps of an hour, head step of 1 m
  Strip strip(200, 10.0, 1e-2, 0.1, 5.0);
  strip.rig.fixedHead[2][1][1] = 6.0;
  GroundwaterSection s;
  s.layers = 2;
  s.sor = 1.5;
  s.maxIter = 100000;
  s.maxError = 1e-12;
  auto m = strip.rig.Make(s);
  for (int step = 0; step < 10; ++step) strip.rig.Step(*m, kDate);
  for (int c = 1; c <= 30; ++c) EXPECT_NEAR(m->Head(2)[1][c] - 5.0, ref::kStepResponse[c - 1], 0.02) << c;
}

TEST(GroundwaterSolver, TheisDrawdownAroundAPumpedCell) {
  // T 1e-3 m2/s, S 1e-4, dx 10 m, pumping 1e-4 m/s over one cell, six sub-steps of 600 s
  GroundwaterRig rig(81, 81, 2, 10.0);
  rig.Fill(rig.dem, [](int, int) { return 0.0; });
  rig.Fill(rig.distance, [](int, int) { return 10.0; });
  rig.Fill(rig.thickness[2], [](int, int) { return 10.0; });
  rig.Fill(rig.kx[2], [](int, int) { return 1e-4; });
  rig.Fill(rig.ky[2], [](int, int) { return 1e-4; });
  rig.Fill(rig.storage[2], [](int, int) { return 1e-4; });
  rig.fixedFlux[2][41][41] = -1e-4;
  GroundwaterSection s;
  s.layers = 2;
  s.interval = 10;
  s.sor = 1.92;
  s.maxIter = 100000;
  s.maxError = 1e-10;
  auto m = rig.Make(s);
  for (int step = 0; step < 6; ++step) rig.Step(*m, kDate);
  for (size_t k = 0; k < std::size(ref::kTheisRadius); ++k) {
    const int radius = static_cast<int>(ref::kTheisRadius[k]);
    const double drawdown = 10.0 - m->Head(2)[41][41 + radius];
    EXPECT_NEAR(drawdown, ref::kTheisDrawdown[k], 0.05 * ref::kTheisDrawdown[k]) << radius;
    // radial symmetry of the grid
    EXPECT_NEAR(10.0 - m->Head(2)[41 - radius][41], drawdown, 1e-6) << radius;
  }
}

TEST(GroundwaterSolver, DupuitProfileOfUnconfinedFlow) {
  // layer 2 (bottom at 48.5 m) unconfined between saturated thicknesses of 20 m and 10 m
  GroundwaterRig rig(1, 100, 2, 10.0);
  rig.Fill(rig.distance, [](int, int) { return -39.5; });
  rig.Fill(rig.thickness[2], [](int, int) { return 50.0; });
  rig.Fill(rig.kx[2], [](int, int) { return 1e-3; });
  rig.Fill(rig.storage[1], [](int, int) { return 0.2; });
  rig.Fill(rig.storage[2], [](int, int) { return 0.2; });
  const double bottom = 100.0 - kSoilDepth - 50.0;
  rig.fixedHead[2][1][1] = bottom + 20.0;
  rig.fixedHead[2][1][100] = bottom + 10.0;
  GroundwaterSection s;
  s.layers = 2;
  s.method = 2;
  s.interval = 525600;
  auto m = rig.Make(s);
  for (int step = 0; step < 30; ++step) rig.Step(*m, kDate);
  for (int c = 1; c <= 100; ++c) {
    const double expected = ref::kDupuitThickness[c - 1];
    EXPECT_NEAR(m->Head(2)[1][c] - bottom, expected, 0.01 * expected) << c;
  }
}

TEST(GroundwaterSolver, IterationLimitsAndMethods) {
  struct Case {
    int method, maxIter;
    int sweeps;
  };
  const Case cases[] = {{1, 0, 1}, {1, 1, 1}, {1, 2, 2}, {2, 50, 1}, {3, 50, 1}};
  for (const Case& k : cases) {
    GroundwaterRig again(6, 7, 2);
    GroundwaterSection t;
    t.layers = 2;
    t.method = k.method;
    t.maxIter = k.maxIter;
    t.maxError = 1e-14;
    again.Fill(again.distance, [](int r, int c) { return -0.5 - 0.01 * r * c; });
    again.fixedFlux[2][3][3] = -1e-6;
    auto n = again.Make(t);
    const double start = n->Head(2)[3][3];
    again.Step(*n, kDate);
    EXPECT_EQ(n->IterationCount(), k.sweeps) << k.method << " " << k.maxIter;
    if (k.method == 3) {
      // nothing is solved: the heads stay where the start of the sub-step put them
      EXPECT_EQ(n->Head(2)[3][3], start);
      EXPECT_EQ(n->Head(1)[2][2], again.dem[2][2] + again.distance[2][2]);
      EXPECT_EQ(n->LastError(), 0.0);
    } else {
      EXPECT_LT(n->Head(2)[3][3], start);
      EXPECT_GT(n->LastError(), 1e-14);  // the limit ends the iteration, not the error bound
    }
  }
}

TEST(GroundwaterSolver, RelaxationStorageAndErrorOfOneCell) {
  // one isolated cell: the Gauss-Seidel value is h_old + q dt / S
  struct Case {
    double distance;  // layer 1 head above (confined) or below its top
    int layer;
    double sor;
    double expectedChange, expectedError;
  };
  const double q = 1e-6, dt = 3600.0;
  const Case cases[] = {
      {-0.5, 1, 1.0, q * dt / 0.2, q * dt / 0.2},              // unconfined: the whole change counts
      {0.5, 1, 1.0, q * dt / 0.2, q * dt / 0.2 / 5},           // confined: one fifth counts
      // over-relaxation takes the sweep past the cell's equation, the head keeps the water the source brought
      {-0.5, 1, 1.5, q * dt / 0.2, q * dt / 0.2},
      {-0.5, 1, 0.0, q * dt / 0.2, q * dt / 0.2},              // adaptive: the first sweep has factor 1
      {-5.0, 2, 1.0, q * dt / 0.2, q * dt / 0.2},              // layer 2 below its top: layer 1's coefficient
      {0.5, 2, 1.0, q * dt / 0.01, q * dt / 0.01 / 5},         // layer 2 full: its own
  };
  for (const Case& k : cases) {
    GroundwaterRig rig(1, 1, 2);
    rig.distance[1][1] = k.distance;
    rig.storage[1][1][1] = 0.2;
    rig.storage[2][1][1] = 0.01;
    rig.fixedFlux[k.layer][1][1] = q;
    GroundwaterSection s;
    s.layers = k.layer;  // the layer solved last gives the error
    s.sor = k.sor;
    s.maxIter = 1;
    auto m = rig.Make(s);
    const double start = 100.0 + k.distance;
    rig.Step(*m, kDate);
    EXPECT_NEAR(m->Head(k.layer)[1][1] - start, k.expectedChange, 1e-12) << k.distance << " " << k.sor;
    EXPECT_NEAR(m->LastError(), k.expectedError, 1e-12) << k.distance << " " << k.sor;
  }
}

// The heads the point iteration leaves hold the water the sub-step brought, however few its sweeps, whatever
// its relaxation and time weight; the soil columns (the open parts of the cells, with a glacier share that may
// change between two steps) make over their own sub-step exactly the exchange the groundwater model books,
// also when its time interval is not theirs. Over a few steps of a two-layer aquifer with gradients, leakage,
// a fixed head and fluxes in both layers (the soil's table following the top layer) the model's own account
// and the hand-over close to round-off.
TEST(GroundwaterSolver, EverySubstepKeepsItsWaterAndHandsTheColumnsWhatTheyMake) {
  struct Case {
    const char* what;
    int method, maxIter, flowControl;
    double maxError, sor, alpha;
    int interval = 60;  // of the groundwater model; the soil's is 60 minutes
    bool glaciers = false;
  };
  const Case cases[] = {
      {"one sweep", 1, 1, 1, 1e-6, 1.0, 1.0},
      {"one sweep over-relaxed by 1.5", 1, 1, 1, 1e-6, 1.5, 1.0},
      {"one adaptive sweep of the mean of old and new heads", 1, 1, 1, 1e-6, 0.0, 0.5},
      {"two sweeps, no flow between the sub-basins", 1, 2, 3, 1e-6, 1.2, 1.0},
      {"sweeps to a maximum error of 1e-6 m", 1, 500, 1, 1e-6, 1.2, 1.0},
      {"the line solver", 2, 1, 1, 1e-6, 1.0, 1.0},
      {"groundwater steps of 2 h beside hourly soil steps", 1, 500, 1, 1e-9, 1.0, 1.0, 120},
      {"groundwater steps of 30 min, the line solver", 2, 1, 1, 1e-9, 1.0, 1.0, 30},
      {"glacier shares that change between two steps", 1, 500, 1, 1e-9, 1.0, 1.0, 60, true},
  };
  constexpr int kRows = 5, kColumns = 6;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GroundwaterRig rig(kRows, kColumns, 2);
    rig.Fill(rig.zone, [](int, int c) { return c <= 3 ? 1.0 : 2.0; });
    rig.Fill(rig.dem, [](int r, int c) { return 100.0 + 0.8 * r + 0.5 * c; });
    rig.Fill(rig.distance, [](int r, int c) { return -0.3 - 0.2 * ((r + 2 * c) % 4); });
    rig.Fill(rig.kx[1], [](int r, int c) { return 2e-3 * (1 + (3 * r + c) % 3); });
    rig.Fill(rig.ky[1], [](int r, int c) { return 1e-3 * (1 + (r + 2 * c) % 4); });
    rig.Fill(rig.kx[2], [](int, int) { return 5e-3; });
    rig.Fill(rig.ky[2], [](int, int) { return 4e-3; });
    rig.Fill(rig.storage[2], [](int r, int) { return 0.02 * (1 + r % 2); });
    rig.Fill(rig.kolmation[1], [](int, int c) { return 1e-6 * (1 + c % 2); });
    rig.fixedHead[2][3][5] = 95.0;
    rig.fixedFlux[1][2][2] = 1e-6;
    rig.fixedFlux[2][4][3] = -2e-6;
    // shares of a glacier around the fixed head of layer 2, where layer 1 leaks most: a cell nearly covered,
    // one half covered, one covered whole and about to be freed, and the column above the fixed head
    OwnedGrid* glacier = k.glaciers ? &rig.Optional("GlacierizedCells", 0.0) : nullptr;
    if (glacier) {
      (*glacier)[3][4] = 0.999;
      (*glacier)[3][6] = 0.5;
      (*glacier)[2][5] = 1.0;
      (*glacier)[3][5] = 0.7;
    }
    GroundwaterSection s;
    s.layers = 2;
    s.method = k.method;
    s.maxIter = k.maxIter;
    s.maxError = k.maxError;
    s.sor = k.sor;
    s.alpha = k.alpha;
    s.flowControl = k.flowControl;
    s.interval = k.interval;
    constexpr int kSubsteps = 2;
    auto m = rig.Make(s, kSubsteps);
    m->SetSoilTimeInterval(60.0);
    const double soilSeconds = 3600.0 / kSubsteps;
    const auto open = [&](int r, int c) { return glacier ? 1.0 - std::clamp((*glacier)[r][c], 0.0, 1.0) : 1.0; };
    WaterScale scale;
    scale.weightSum = kRows * kColumns;
    WaterAccount start;
    ASSERT_TRUE(m->AccountWater(scale, true, start));
    double net = 0.0, through = 0.0, storage = start.storage, booked = 0.0, made = 0.0;
    for (int hour = 12; hour <= 15; ++hour) {
      const StepDate date{2003, 7, 14, hour};
      if (glacier && hour == 14) {
        // the yearly update: one cell's column goes under the ice, another grows, one is freed
        (*glacier)[3][4] = 1.0;
        (*glacier)[3][6] = 0.2;
        (*glacier)[2][5] = 0.0;
        (*glacier)[3][5] = 0.9;
      }
      m->BeginStep(date);
      for (int j = 0; j < kSubsteps; ++j) {
        // the soil columns made the exchange handed to them over their sub-step (in mm over their open parts,
        // as the soil model leaves it and books it) and their table is the top layer's head
        if (hour > 12 || j > 0) {
          rig.Fill(rig.baseflow, [&](int r, int c) { return rig.baseflow[r][c] * soilSeconds * 1000.0; });
          for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c) made += open(r, c) * rig.baseflow[r][c] / scale.weightSum;
        }
        rig.Fill(rig.distance, [&](int r, int c) { return m->Head(1)[r][c] - rig.dem[r][c]; });
        m->RunStep(date);
      }
      m->WriteStepOutputs(date);
      WaterAccount a;
      ASSERT_TRUE(m->AccountWater(scale, false, a));
      net += a.Net();
      through += a.In() + a.Out() + a.flow[WaterAccount::kReceived] + a.flow[WaterAccount::kGiven];
      booked += a.flow[WaterAccount::kReceived] - a.flow[WaterAccount::kGiven];
      storage = a.storage;
    }
    ASSERT_GT(through, 10.0);
    EXPECT_NEAR(net, storage - start.storage, 1e-9 * through);
    EXPECT_NEAR(booked, made, 1e-9 * through);
  }
}

// A method that solves nothing leaves every head as the sub-step began it: a fixed inflow or outflow then
// moves no water, and none is booked (a sink of 1e-6 m/s booked on the valley made 1,010 mm in twelve days).
TEST(GroundwaterSolver, AMethodThatSolvesNothingLetsNoFixedFluxAct) {
  for (int layer : {1, 2}) {
    SCOPED_TRACE(layer);
    GroundwaterRig rig(3, 4, 2);
    rig.Fill(rig.dem, [](int r, int c) { return 100.0 + 0.8 * r + 0.5 * c; });
    rig.Fill(rig.distance, [](int, int) { return -0.5; });
    rig.Fill(rig.fixedFlux[layer], [](int r, int) { return r == 2 ? 1e-6 : -1e-6; });
    GroundwaterSection s;
    s.layers = 2;
    s.method = 0;
    auto m = rig.Make(s, 1);
    const Matrix lower = m->Head(2);
    const double before = lower[2][2];
    WaterScale scale;
    scale.weightSum = 12;
    WaterAccount start, a;
    ASSERT_TRUE(m->AccountWater(scale, true, start));
    const StepDate date{2003, 7, 14, 12};
    m->BeginStep(date);
    m->RunStep(date);
    m->WriteStepOutputs(date);
    ASSERT_TRUE(m->AccountWater(scale, false, a));
    EXPECT_EQ(lower[2][2], before);
    EXPECT_EQ(a.In() + a.Out(), 0.0);
    EXPECT_EQ(a.storage, start.storage);
  }
}

TEST(GroundwaterSolver, OscillationCount) {
  GroundwaterRig rig(1, 5, 1);
  GroundwaterSection s;
  s.maxError = 0.01;
  auto m = rig.Make(s);
  OwnedGrid head(1, 5, 0.0), old(1, 5, 0.0), oldOld(1, 5, 0.0);
  // previous change, current change
  const double changes[5][2] = {{0.05, -0.03}, {-0.02, 0.04}, {0.05, 0.03}, {0.005, -0.5}, {0.05, -0.005}};
  for (int c = 1; c <= 5; ++c) {
    oldOld[1][c] = 10.0;
    old[1][c] = 10.0 + changes[c - 1][0];
    head[1][c] = old[1][c] + changes[c - 1][1];
  }
  EXPECT_EQ(m->CountOscillations(head.data(), old.data(), oldOld.data()), 2);
  EXPECT_NEAR(m->OscillationSum(), 0.07, 1e-12);
  EXPECT_NEAR(m->OscillationMax(), 0.04, 1e-12);
}

// A step counts once however many layers and sub-steps stop above the bound;
// the WARNING is written once, at the first call.
TEST(GroundwaterSolver, StepsThatStopUnconvergedAreCountedOnceEach) {
  GroundwaterRig rig(4, 5, 2);
  rig.Fill(rig.dem, [](int r, int c) { return 100.0 + 0.5 * r + 0.3 * c; });
  rig.Fill(rig.kolmation[1], [](int, int) { return 1e-7; });
  rig.fixedFlux[2][2][3] = -2e-6;
  GroundwaterSection s;
  s.layers = 2;
  s.maxIter = 2;
  s.maxError = 1e-14;
  s.sor = 1.5;
  auto m = rig.Make(s, 2);
  const StepDate first{2003, 7, 14, 12}, second{2003, 7, 14, 13};
  double largest = 0.0;
  for (const StepDate& d : {first, second}) {
    m->BeginStep(d);
    for (int j = 1; j <= 2; ++j) {
      m->RunStep(d);
      largest = std::max(largest, m->LastError());
    }
    m->WriteStepOutputs(d);
  }
  EXPECT_EQ(m->Unconverged().Count(), 2);
  EXPECT_EQ(m->Unconverged().First(), first);
  // the last layer's error of each sub-step is among those noted; the largest of all is at least that
  EXPECT_GE(m->Unconverged().LargestError(), largest);
  EXPECT_GT(m->Unconverged().LargestError(), 1e-14);
  m->ReportUnconvergedSteps();
  m->ReportUnconvergedSteps();
  EXPECT_EQ(kavro_test::Occurrences(rig.Console(), "groundwater_flow: the point iteration of the heads (method 1) "
                                                   "stopped at its most iterations (maxiter, 2) above the maximum "
                                                   "error of 1e-14 m in 2 steps of the run, the first 14.7.2003 12 h"),
            1u)
      << rig.Console();

  // converged: nothing noted, nothing written
  GroundwaterRig calm(4, 5, 1);
  auto quiet = calm.Make(GroundwaterSection{});
  calm.Step(*quiet, first);
  EXPECT_EQ(quiet->Unconverged().Count(), 0);
  quiet->ReportUnconvergedSteps();
  EXPECT_FALSE(Contains(calm.Console(), "stopped at its most iterations")) << calm.Console();
}

// Heads lie within a kilometre of the aquifers' own geometry: above the
// highest surface or fixed head, below the bottom of the deepest layer or the
// lowest fixed head. A head beyond ends the step with code 199 before the
// outputs, as does a flow that is not finite.
TEST(GroundwaterSolver, HeadsBeyondTheAquifersEndTheStep) {
  struct Case {
    const char* what;
    double fixedHead;  // of layer 2 at one cell, -9999 none
    double lowest, highest;
  };
  // surface 100 to 104.1 m; layer 1 the soil's 1.5 m, layer 2 10 m
  const Case cases[] = {{"geometry", -9999.0, 100.0 + 0.5 + 0.3 - 11.5 - 1000.0, 100.0 + 2.0 + 1.5 + 1000.0},
                        {"a fixed head above the surface", 150.0, 100.0 + 0.5 + 0.3 - 11.5 - 1000.0, 1150.0},
                        {"a fixed head below the bottom", 50.0, -950.0, 100.0 + 2.0 + 1.5 + 1000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GroundwaterRig rig(4, 5, 2);
    rig.Fill(rig.dem, [](int r, int c) { return 100.0 + 0.5 * r + 0.3 * c; });
    rig.fixedHead[2][1][5] = c.fixedHead;
    GroundwaterSection s;
    s.layers = 2;
    auto m = rig.Make(s);
    EXPECT_DOUBLE_EQ(m->LowestHead(), c.lowest);
    EXPECT_DOUBLE_EQ(m->HighestHead(), c.highest);
  }

  struct Wrong {
    const char* what;
    double head;            // put into layer 2 at (3, 4) before the step
    const char* entry;      // the start of the FATAL entry
  };
  const Wrong wrongs[] = {
      {"2 km above", 2104.2, "groundwater_flow: the grid gw_head_2 at row 3, column 4 (the first such cell) holds "},
      {"not a number", std::nan(""),
       "groundwater_flow: the grid gw_head_2 at row 3, column 4 (the first such cell) holds nan"}};
  for (const Wrong& w : wrongs) {
    SCOPED_TRACE(w.what);
    GroundwaterRig rig(4, 5, 2);
    GroundwaterSection s;
    s.layers = 2;
    s.method = 0;  // nothing solved: the head stays where it was put
    auto m = rig.Make(s);
    m->Head(2)[3][4] = w.head;
    EXPECT_EQ(kavro_test::CodeOf([&] { rig.Step(*m, kDate); }), 199);
    EXPECT_TRUE(Contains(rig.Console(), w.entry)) << rig.Console();
  }
  GroundwaterRig rig(4, 5, 1);
  auto m = rig.Make(GroundwaterSection{});
  EXPECT_EQ(kavro_test::CodeOf([&] { rig.Step(*m, kDate); }), 0);
}

TEST(GroundwaterSolver, ProgressLine) {
  GroundwaterRig rig(3, 3, 1);
  rig.settings.logInterval = 1;
  rig.fixedFlux[1][2][2] = 1e-6;
  GroundwaterSection s;
  s.sor = 1.25;
  s.maxIter = 3;
  auto m = rig.Make(s);
  rig.Step(*m, kDate);
  EXPECT_TRUE(Contains(rig.Console(), "GWlevel 1, MPI-rank 0, Steps 3 err ")) << rig.Console();
  EXPECT_TRUE(Contains(rig.Console(), ", SOR 1.25, osc. at 0 points (av: 0, max 0)")) << rig.Console();
}

TEST(GroundwaterSolver, SameResultsForOneAndFourThreads) {
  struct Case {
    int method;
    double sor;
  };
  const Case cases[] = {{1, 1.6}, {1, 0.0}, {2, 1.0}};
  for (const Case& k : cases) {
    std::vector<std::vector<double>> results[2];
    for (int run = 0; run < 2; ++run) {
      kavro_test::WithThreads(run == 0 ? 1 : 4, [&] {
        GroundwaterRig rig(130, 130, 2, 25.0);
        rig.Fill(rig.dem, [](int r, int c) { return 200.0 + 0.05 * r + 0.02 * c; });
        rig.Fill(rig.distance, [](int r, int c) { return -1.0 - 0.2 * ((r * 7 + c * 3) % 5); });
        rig.Fill(rig.kx[1], [](int r, int c) { return 1e-4 * (1 + (r * c) % 3); });
        rig.Fill(rig.kx[2], [](int r, int c) { return 3e-4 * (1 + (r + c) % 4); });
        rig.Fill(rig.ky[2], [](int r, int c) { return 2e-4 * (1 + (r + 2 * c) % 3); });
        // the line solver takes the exchange between rows from the old heads: with the small storage of the
        // point iteration's cases its heads would diverge (past a kilometre above the surface in two steps)
        rig.Fill(rig.storage[2], [&](int, int) { return k.method == 2 ? 0.2 : 2e-3; });
        rig.Fill(rig.kolmation[1], [](int, int) { return 1e-6; });
        rig.fixedHead[2][65][1] = 190.0;
        rig.fixedFlux[2][40][90] = -1e-5;
        // three statistics zones whose cells lie in every row: their tracer sums add cells of many threads' rows
        rig.Fill(rig.zone, [](int r, int c) { return 1.0 + (r + c) % 3; });
        rig.zone[70][70] = -9999.0;
        GroundwaterSection s;
        s.layers = 2;
        s.method = k.method;
        s.sor = k.sor;
        s.maxIter = 40;
        s.maxError = 1e-12;
        rig.tracers.resize(2);
        rig.tracers[1].tag = "trc";
        rig.tracers[1].gwini = 2.0;
        rig.tracers[1].statcode = 1;
        rig.tracers[1].statext = "sta";
        rig.tracers[1].gridext = "asc";
        auto m = rig.Make(s, 2);
        rig.InitTracers(*m, 1);
        m->TracerStorage(1, 2)[50][50] = 40.0;
        for (int step = 0; step < 2; ++step) rig.Step(*m, kDate, 2, true);
        for (int l = 1; l <= 2; ++l)
          for (Matrix g : {m->Head(l), m->FlowX(l), m->FlowY(l), m->Balance(l), m->TracerStorage(1, l)}) {
            std::vector<double> v;
            for (int r = 1; r <= 130; ++r) v.insert(v.end(), g[r] + 1, g[r] + 131);
            results[run].push_back(v);
          }
        results[run].push_back(std::vector<double>(rig.baseflow.cells));
        for (int l = 1; l <= 2; ++l)
          for (size_t zone = 1; zone <= 3; ++zone) {
            const ZoneRecord& sums = m->TracerZoneSums(1, l).at(zone);
            results[run].push_back({sums.cellCount, sums.weightSum, sums.weightSum2});
          }
        m->FinishTracers();
      });
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t g = 0; g < results[0].size(); ++g) EXPECT_EQ(results[0][g], results[1][g]) << k.method << " " << g;
  }
}
