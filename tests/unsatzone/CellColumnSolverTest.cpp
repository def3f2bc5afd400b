// The cell column solver over small grids: rest state, water balance of
// every sub-step, sub-step counts, cells it skips, and independence of the
// number of threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

#include <sstream>

#include "core/DiagnosticsLog.h"
#include "support/TestSupport.h"
#include "unsatzone/SoilGridFixture.h"

using soiltest::kLoam;
using soiltest::kSand;
using soiltest::MakeSoil;
using soiltest::SoilWorld;
using soiltest::Uniform;

namespace {

// Water in minus water out of one soil sub-step (mm): what entered at the
// surface minus direct flow, interflow, evapotranspiration, baseflow and the
// river exchange, minus the change of storage.
struct Balance {
  std::vector<double> storage, realT;
  void Before(const SoilWorld& w) {
    storage.clear();
    realT.clear();
    for (int32_t r = 1; r <= w.rows; ++r)
      for (int32_t c = 1; c <= w.cols; ++c) {
        storage.push_back(w.Storage(r, c));
        realT.push_back(w.view.realTranspiration[0][r][c]);
      }
  }
  double Error(const SoilWorld& w, int32_t r, int32_t c) const {
    const size_t i = static_cast<size_t>((r - 1) * w.cols + (c - 1));
    const SoilGrids& v = w.view;
    const double in = v.waterInput[r][c] / w.settings.soilSubsteps +
                      (v.riverInfiltration ? v.riverInfiltration[r][c] : 0.0);
    const double out = v.directflow[r][c] + v.interflow[r][c] + (v.realTranspiration[0][r][c] - realT[i]) +
                       v.baseflow[r][c] + (v.riverExfiltration ? v.riverExfiltration[r][c] : 0.0);
    return in - out - (w.Storage(r, c) - storage[i]);
  }
};

// One tracer in the world: its store of `layers` levels, its input concentration.
SoilTracerGrids& OneTracer(SoilWorld& w, const SoluteTracer& tracer, int32_t layers, double input) {
  w.settings.tracers = {SoluteTracer{}, tracer};
  w.view.tracers.resize(2);
  SoilTracerGrids& t = w.view.tracers[1];
  t.store = w.store.Stack(layers, 0.0);
  t.input = w.store.Grid(input);
  t.concentrationQD = w.store.Grid();
  t.concentrationQI = w.store.Grid();
  return t;
}

}  // namespace

TEST(CellColumnSolver, RestStateStaysPut) {
  SoilWorld w(2, 2, MakeSoil(Uniform(10, 0.2), {kLoam}));
  w.RestEverywhere(7, 0.40);
  w.view.hydraulicHeads[2][2][0] = 1.0;  // level 0 is not the solver's
  std::vector<double> start(w.view.theta[1][1], w.view.theta[1][1] + 11);
  for (int step = 0; step < 50; ++step) w.Step();
  for (int32_t k = 1; k <= 10; ++k) {
    EXPECT_NEAR(w.view.theta[1][1][k], start[static_cast<size_t>(k)], 1e-12) << k;
    EXPECT_NEAR(w.view.qDown[1][1][k], 0.0, 1e-12) << k;
  }
  EXPECT_EQ(w.view.groundwaterLevel[1][1], 7.0);
  EXPECT_NEAR(w.view.groundwaterDistance[1][1], w.view.hydraulicHeads[1][1][1] - 500.0, 1e-12);  // the table's head
  EXPECT_EQ(w.view.directflow[1][1], 0.0);
  EXPECT_EQ(w.view.groundwaterRecharge[1][1], 0.0);
}

// Rain, evapotranspiration, baseflow, interflow, drains and a pond on cells
// of different wetness: every cell closes its balance in every sub-step.
TEST(CellColumnSolver, EverySubstepClosesTheWaterBalance) {
  SoilWorld w(3, 4, MakeSoil(Uniform(8, 0.25), {kLoam, kLoam, kSand}));
  w.subbasins.drainageDensity = {0.0, 3.0};
  w.subbasins.maxBaseflow = {0.0, 0.2};
  w.subbasins.inverseBaseflowRecession = {0.0, 0.5};
  w.view.maxPondingStorage = w.store.Grid(0.0);
  w.view.pondingStorage = w.store.Grid(0.0);
  w.view.drainageDepth = w.store.Grid(0.6);
  w.view.drainageDistance = w.store.Grid(20.0);
  w.view.drainageLevel = w.store.Grid(0.0);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) {
      w.Rest(r, c, 3 + c, 0.30 + 0.02 * r);
      w.view.potTranspiration[1][r][c] = w.view.potTranspiration[0][r][c] = 0.1 * c;
      w.view.potentialEvaporation[r][c] = 0.05 * r;
      w.view.tangensBeta[r][c] = 0.2 * c;
    }
  w.view.maxPondingStorage[2][3] = 5.0;  // one cell with a pond
  w.view.drainageLevel[3][2] = 2.0;  // and one with drains in layer 2
  const double rain[] = {0.0, 30.0, 12.0, 0.5, 0.0, 0.0, 60.0, 2.0, 0.0, 0.0};
  Balance b;
  for (int step = 0; step < 40; ++step) {
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) w.view.waterInput[r][c] = rain[step % 10] * (1.0 + 0.3 * (r - c));
    b.Before(w);
    w.Step();
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) EXPECT_NEAR(b.Error(w, r, c), 0.0, 1e-9) << "step " << step << " cell " << r << "," << c;
  }
  EXPECT_GT(w.view.interflow[1][4] + w.view.drainageFlow[3][2], -1.0);
}

TEST(CellColumnSolver, PondKeepsOnlyTheWaterLeftOnTheSurface) {
  SoilWorld w(1, 1, MakeSoil(Uniform(6, 0.2), {kLoam}));
  w.view.maxPondingStorage = w.store.Grid(5.0);
  w.view.pondingStorage = w.store.Grid(0.0);
  w.RestEverywhere(5, 0.40);
  w.view.waterInput[1][1] = 40.0;
  Balance b;
  b.Before(w);
  w.Step();
  const SoilGrids& v = w.view;
  const double infiltrated = v.totalInfiltration[1][1];
  ASSERT_GT(infiltrated, 0.0);
  EXPECT_EQ(v.pondingStorage[1][1], 5.0);
  // what did not infiltrate is pond plus overflow, nothing counted twice
  EXPECT_NEAR(v.directflow[1][1], 40.0 - infiltrated - 5.0, 1e-9);
  EXPECT_EQ(v.infiltrationExcess[1][1], 0.0);
  EXPECT_NEAR(b.Error(w, 1, 1), 0.0, 1e-9);
  // below the maximum the pond holds the rest and nothing runs off
  v.waterInput[1][1] = 0.0;
  w.Step();
  EXPECT_EQ(v.directflow[1][1], 0.0);
  EXPECT_LT(v.pondingStorage[1][1], 5.0);
}

TEST(CellColumnSolver, RootZoneSuctionComesFromItsWaterContent) {
  SoilWorld w(1, 1, MakeSoil(Uniform(6, 0.2), {kLoam}));
  w.RestEverywhere(5, 0.40);
  w.Step();
  const double sb1 = w.view.sb1[1][1];
  EXPECT_GT(sb1, kLoam.thetaRes);
  EXPECT_LT(sb1, kLoam.thetaSat);
  EXPECT_EQ(w.view.meanThetaInRootZone[1][1], w.Soil().GetSuctionFromWaterContent(1, sb1));
  EXPECT_GT(w.view.meanThetaInRootZone[1][1], 0.0);
  EXPECT_DOUBLE_EQ(w.view.rootGrid[1][1], 500.0);
}

TEST(CellColumnSolver, SiltingUpWaterCountsOncePerTimeStep) {
  SoilWorld w(1, 1, MakeSoil(Uniform(6, 0.2), {kLoam}));
  w.RestEverywhere(5, 0.40);
  w.settings.soilSubsteps = 3;
  w.view.directFlowSource = w.store.Grid(6.0);  // DirectRunoffSiltingUp (mm per step)
  double total = 0.0;
  for (int j = 0; j < 3; ++j) {
    w.Step();
    total += w.view.directflow[1][1];
  }
  EXPECT_NEAR(total, 6.0, 1e-12);
}

// "SurfStorSiltingUp" holds what the surface routing left on the cell in the
// last sub-step: every sub-step takes it whole, and the balance closes with it.
TEST(CellColumnSolver, SurfaceStorageIsTakenWholeInEverySubstep) {
  SoilWorld w(1, 1, MakeSoil(Uniform(6, 0.2), {kLoam}));
  w.RestEverywhere(5, 0.40);
  w.settings.soilSubsteps = 3;
  w.view.directFlowSource = w.store.Grid(6.0);
  w.view.directFlowFromSurfaceStorage = true;
  Balance b;
  for (int j = 0; j < 3; ++j) {
    b.Before(w);
    w.Step();
    EXPECT_NEAR(b.Error(w, 1, 1) + 6.0, 0.0, 1e-9) << j;  // the balance counts the rain only
  }
}

// With the silting-up model's runoff as the direct-flow source, the water the
// surface routing leaves on a cell between soil sub-steps comes back through
// "SurfStorSiltingUp" from the second sub-step on: over a time step, rain =
// change of soil storage + what left the column other than direct flow + the
// water on the surface at the end, for any number of sub-steps. The routing
// here moves nothing: it puts the direct flow of a sub-step on the surface.
TEST(CellColumnSolver, SurfaceWaterBetweenSubstepsIsNeitherLostNorCountedTwice) {
  for (const int32_t substeps : {1, 2, 3}) {
    SoilWorld w(1, 1, MakeSoil(Uniform(6, 0.2), {kLoam}));
    w.RestEverywhere(5, 0.40);
    w.settings.soilSubsteps = substeps;
    w.view.waterInput[1][1] = 120.0;  // more than the loam takes in an hour
    w.view.directFlowSource = w.store.Grid(0.0);  // DirectRunoffSiltingUp
    w.view.surfaceStorage = w.store.Grid(0.0);
    Balance b;
    double closing = 0.0;  // rain minus storage change minus every loss but the direct flow
    for (int32_t j = 1; j <= substeps; ++j) {
      b.Before(w);
      if (w.solver) w.solver->TakeSurfaceStorage(j > 1);
      w.Step();
      closing += b.Error(w, 1, 1) + w.view.directflow[1][1];
      w.view.surfaceStorage[1][1] = w.view.directflow[1][1];
      w.view.directflow[1][1] = 0.0;
      if (j < substeps) {
        ASSERT_GT(w.view.surfaceStorage[1][1], 1.0) << substeps;  // something to lose
      }
    }
    EXPECT_NEAR(closing - w.view.surfaceStorage[1][1], 0.0, 1e-9) << substeps << " sub-steps";
  }
}

// Fixed and dynamic water sub-steps: the dynamic count follows the fastest
// layer above the groundwater layer, bounded by the smallest step.
TEST(CellColumnSolver, DynamicWaterSubsteps) {
  struct Case {
    double input;    // mm
    double minStep;  // s
    bool dry;        // columns whose conductivity is 0
  };
  for (const Case& t : {Case{0.0, 1.0, false}, Case{5.0, 1.0, false}, Case{0.0, 1e5, false}, Case{0.0, 1.0, true}}) {
    SoilWorld w(1, 1, MakeSoil(Uniform(6, 0.1), {kSand}));
    w.model.method = SoilModelSettings::kDynamicStep;
    w.model.minimumDynamicStep = t.minStep;
    w.view.numberOfSubsteps = w.store.Grid();
    w.RestEverywhere(5, 0.40);
    if (t.dry)
      for (int32_t k = 1; k <= 4; ++k) w.view.theta[1][1][k] = kSand.thetaRes;
    w.view.waterInput[1][1] = t.input;
    double dtmin = 3600.0;
    for (int32_t k = 1; k < 5; ++k) {
      const double kr = t.input != 0.0 ? 1.0 : w.Soil().GetRelativeConductivity(k, w.view.theta[1][1][k], 1.0);
      if (kr > 0.0) dtmin = std::min(dtmin, 0.1 / (kr * kSand.ksat));
    }
    const double expected = std::ceil(3600.0 / std::max(dtmin, t.minStep));
    Balance b;
    b.Before(w);
    w.Step();
    EXPECT_EQ(w.view.numberOfSubsteps[1][1], expected) << t.input << " " << t.minStep;
    if (t.input > 0.0) {
      EXPECT_EQ(expected, 3.0);  // 0.1 m of sand at its saturated conductivity: 1212 s
    }
    if (t.minStep > 3600.0 || t.dry) {
      EXPECT_EQ(expected, 1.0);
    }
    EXPECT_NEAR(b.Error(w, 1, 1), 0.0, 1e-9);
  }
}

// With the groundwater model on, a column tells it after every sub-step
// what its baseflow can draw (the water above field capacity from the
// groundwater layer down), and gives what it is asked in full even when its
// own uptake and flows took some of that water since: the model has moved
// the water to the neighbours already. Only what the column does not hold
// at all is left out.
TEST(CellColumnSolver, AColumnGivesTheGroundwaterModelWhatItWasAsked) {
  SoilWorld w(1, 3, MakeSoil(Uniform(6, 0.2), {kLoam}));
  w.settings.column.groundwaterModel = true;
  w.view.drainableGroundwater = w.store.Grid(0.0);
  w.RestEverywhere(5, 0.33);
  for (int32_t c = 1; c <= 3; ++c) w.view.potTranspiration[1][1][c] = w.view.potTranspiration[0][1][c] = 0.3;
  w.Step();
  const int32_t n = w.N();
  const double* fc = w.types.FieldCapacity(1);
  const auto drainable = [&](int32_t c) {
    const double* theta = w.view.theta[1][c];
    int32_t g = n;
    while (g > 1 && theta[g] > 0.9995 * w.Soil().theta_sat[g]) --g;
    double water = 0.0;
    for (int32_t k = g; k <= n; ++k)
      water += std::max(0.0, theta[k] - fc[k]) * w.Soil().thickness[static_cast<size_t>(k)] * 1000.0;
    return water;
  };
  double held = 0.0;  // above the least content
  for (int32_t k = 1; k <= n; ++k)
    held += (w.view.theta[1][3][k] - w.Soil().theta_res[k]) * w.Soil().thickness[static_cast<size_t>(k)] * 1000.0;
  for (int32_t c = 1; c <= 3; ++c) EXPECT_NEAR(w.view.drainableGroundwater[1][c], drainable(c), 1e-9) << c;
  ASSERT_GT(drainable(1), 1.0);
  // all of it, three times it (beyond field capacity), and more than the column holds
  const double asked[] = {drainable(1), 3.0 * drainable(2), 2.0 * held};
  for (int32_t c = 1; c <= 3; ++c) w.view.baseflow[1][c] = asked[c - 1] / 1000.0 / 3600.0;
  Balance b;
  b.Before(w);
  w.Step();
  for (int32_t c = 1; c <= 3; ++c) EXPECT_NEAR(b.Error(w, 1, c), 0.0, 1e-9) << c;
  EXPECT_NEAR(w.view.baseflow[1][1], asked[0], 1e-9);
  EXPECT_NEAR(w.view.baseflow[1][2], asked[1], 1e-9);
  EXPECT_LT(w.view.baseflow[1][3], asked[2] - 1.0);
  for (int32_t k = 1; k <= n; ++k) EXPECT_NEAR(w.view.theta[1][3][k], w.Soil().theta_res[k], 1e-12) << k;
}

// Skipped cells: other instances' cells and, in HRU mode, cells that are no
// master; fully glaciated cells get zero outputs. Every cell of the extent
// has its q_downext value refreshed from level 0 of its stack.
TEST(CellColumnSolver, CellsItSkipsOrZeroes) {
  SoilWorld w(1, 4, MakeSoil(Uniform(5, 0.2), {kLoam}));
  w.RestEverywhere(4, 0.40);
  w.view.mpiRegions = w.store.Grid(0.0);
  w.view.glacier = w.store.Grid(0.0);
  w.view.mpiRegions[1][1] = 1.0;  // another instance's cell
  w.view.glacier[1][2] = 1.0;     // fully glaciated
  w.view.glacier[1][3] = 0.999;   // computed normally
  for (int32_t c = 1; c <= 4; ++c) {
    w.view.qDown[1][c][0] = 0.5 * c;
    w.view.waterInput[1][c] = 3.0;
    w.view.directflow[1][c] = 7.0;
    w.view.baseflow[1][c] = 7.0;
  }
  w.Step();
  EXPECT_EQ(w.view.directflow[1][1], 7.0);
  EXPECT_EQ(w.view.directflow[1][2], 0.0);
  EXPECT_EQ(w.view.baseflow[1][2], 0.0);
  EXPECT_GT(w.view.totalInfiltration[1][3], 0.0);
  for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(w.view.qDownExt[1][c], 0.5 * c);
  // HRU mode: only master cells are solved
  w.settings.hruMode = true;
  w.view.masterHydrologicResponseUnits = w.store.Grid(-9999.0);
  w.view.masterHydrologicResponseUnits[1][4] = 1.0;
  w.MakeSolver();
  w.view.totalInfiltration[1][3] = 7.0;
  w.Step();
  EXPECT_EQ(w.view.totalInfiltration[1][3], 7.0);
  EXPECT_GT(w.view.totalInfiltration[1][4], 0.0);
}

namespace {

// A grid large enough to fork, with a river reach whose discharge is too
// small for what its cells could take.
struct RiverWorld : SoilWorld {
  std::vector<RiverExchangeRecord> rivers;
  RiverWorld() : SoilWorld(132, 130, MakeSoil(Uniform(5, 0.3), {kLoam, kSand})), rivers(2) {
    settings.column.groundwaterModel = true;
    model.surfaceWaterInteraction = 2;
    subbasins.drainageDensity = {0.0, 2.0};
    settings.rivers = rivers.data();
    view.riverInfiltration = store.Grid();
    view.riverExfiltration = store.Grid();
    view.riverLinks = store.Grid(-9999.0);
    view.riverDepth = store.Grid(0.0);
    view.riverWidth = store.Grid(0.0);
    view.kolmation = store.Grid(1e-4);
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) {
        Rest(r, c, 2 + (r + c) % 4, 0.25 + 0.001 * ((r * 7 + c * 3) % 50));
        view.potTranspiration[1][r][c] = view.potTranspiration[0][r][c] = 0.02 * (c % 5);
        view.potentialEvaporation[r][c] = 0.01 * (r % 3);
        view.tangensBeta[r][c] = 0.05 * (r % 7);
        if ((r + c) % 3 == 0) {
          view.riverLinks[r][c] = 1.0;
          view.riverDepth[r][c] = 0.5;
          view.riverWidth[r][c] = 3.0;
        }
      }
    rivers[1].flowm3s = 0.5;
    rivers[1].speed = 0.5;
    rivers[1].reserve = 0.3;  // what its channel holds
  }
  void Forcing(int step) {
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) {
        view.waterInput[r][c] = ((r * 13 + c * 5 + step * 3) % 11) * 1.5;
        view.baseflow[r][c] = 0.0;  // the groundwater model's
      }
    rivers[1].drawn = 0.0;
  }
};

std::vector<double> Snapshot(const RiverWorld& w) {
  std::vector<double> all;
  for (int32_t r = 1; r <= w.rows; ++r)
    for (int32_t c = 1; c <= w.cols; ++c) {
      for (int32_t k = 1; k <= w.N(); ++k) {
        all.push_back(w.view.theta[r][c][k]);
        all.push_back(w.view.qDown[r][c][k]);
      }
      for (Matrix m : {w.view.directflow, w.view.interflow, w.view.riverInfiltration, w.view.riverExfiltration,
                       w.view.groundwaterDistance, w.view.groundwaterRecharge, w.view.realTranspiration[0]})
        all.push_back(m[r][c]);
    }
  all.push_back(w.rivers[1].drawn);
  return all;
}

std::vector<double> RunRiverWorld(int threads) {
  omp_set_num_threads(threads);
  RiverWorld w;
  DiagnosticsLog log;
  w.MakeSolver();
  w.solver->PrepareRivers(log, w.Domain());
  for (int step = 0; step < 3; ++step) {
    w.Forcing(step);
    w.Step();
    w.solver->AddRiverDraws();
    // the reach gives at most its discharge and what its channel holds
    EXPECT_LE(w.rivers[1].drawn, std::min(w.rivers[1].flowm3s, w.rivers[1].reserve) * (1.0 + 1e-12));
  }
  EXPECT_GT(w.rivers[1].drawn, 0.0);
  return Snapshot(w);
}

}  // namespace

TEST(CellColumnSolver, SameResultsWithOneAndEightThreads) {
  const int before = omp_get_max_threads();
  const std::vector<double> one = RunRiverWorld(1);
  const std::vector<double> eight = RunRiverWorld(8);
  omp_set_num_threads(before);
  ASSERT_EQ(one.size(), eight.size());
  size_t differ = 0;
  for (size_t i = 0; i < one.size(); ++i) differ += one[i] != eight[i];
  EXPECT_EQ(differ, 0u);
}

TEST(CellColumnSolver, RiverLinkWithoutSubbasinIsFatal) {
  RiverWorld w;
  w.view.riverLinks[5][7] = 4.0;  // no sub-basin of code 4
  std::ostringstream console;
  kavro_test::TempDir dir;
  DiagnosticsLog log(dir / "diag.xml", 4, console);
  w.MakeSolver();
  EXPECT_EQ(kavro_test::CodeOf([&] { w.solver->PrepareRivers(log, w.Domain()); }), 199);
  EXPECT_NE(console.str().find("There is a river link \"4\" from the river link grid"), std::string::npos);
  // a link of 0 or below is no river
  w.view.riverLinks[5][7] = 0.0;
  EXPECT_EQ(kavro_test::CodeOf([&] { w.solver->PrepareRivers(log, w.Domain()); }), 0);
}

// Water the column gives up at the surface (a top layer above saturation)
// runs off; soil evaporation is only what leaves the layers it may reach.
TEST(CellColumnSolver, SurfaceOutflowAndEvaporationKeepTheBalance) {
  SoilWorld w(1, 2, MakeSoil(Uniform(8, 0.1), {kLoam}));
  w.soils[1].EvapMaxDepth = 0.6;  // deeper than the roots
  w.RestEverywhere(6, 0.40);
  for (int32_t k = 1; k <= 8; ++k) w.view.theta[1][1][k] = kLoam.thetaSat;
  w.view.theta[1][1][1] = 0.46;  // a stored state above saturation on a saturated column
  w.view.rootDepth[1][1][2] = 0.15;
  w.view.potentialEvaporation[1][2] = 0.8;
  w.view.potTranspiration[1][1][2] = w.view.potTranspiration[0][1][2] = 0.2;
  Balance b;
  b.Before(w);
  w.Step();
  EXPECT_NEAR(w.view.directflow[1][1], 0.03 * 100.0, 1e-9);  // 0.03 of 0.1 m
  EXPECT_NEAR(w.view.infiltrationExcess[1][1], 3.0, 1e-9);
  for (int32_t c = 1; c <= 2; ++c) EXPECT_NEAR(b.Error(w, 1, c), 0.0, 1e-9) << c;
  EXPECT_GT(w.view.realEvaporation[1][2], 0.0);
  EXPECT_NEAR(w.view.realTranspiration[0][1][2], w.view.realTranspiration[1][1][2] + w.view.realEvaporation[1][2],
              1e-12);
}

// A tracer that comes with the rain: what the soil and the surface hold,
// plus what left with the direct flow, is what came in, in every sub-step;
// a pond keeps its share.
TEST(CellColumnSolver, TracerAmountsCloseTheirBalance) {
  SoilWorld w(1, 2, MakeSoil(Uniform(6, 0.2), {kLoam}));
  w.RestEverywhere(4, 0.38);
  w.view.maxPondingStorage = w.store.Grid(0.0);
  w.view.pondingStorage = w.store.Grid(0.0);
  w.view.maxPondingStorage[1][2] = 0.5;
  SoilTracerGrids& t = OneTracer(w, SoluteTracer{false, false, 0.0, 1.0}, 6, 2.5);
  for (int32_t c = 1; c <= 2; ++c)
    for (int32_t k = 1; k <= 6; ++k) t.store[1][c][k] = 1000.0 * w.view.theta[1][c][k] * 0.2 * 0.5;
  const double rain[] = {30.0, 0.0, 12.0, 45.0, 0.0};
  double runoffSolute[3] = {0, 0, 0};
  for (int step = 0; step < 5; ++step) {
    double before[3] = {0, 0, 0};
    for (int32_t c = 1; c <= 2; ++c) {
      w.view.waterInput[1][c] = rain[step];
      for (int32_t k = 0; k <= 6; ++k) before[c] += t.store[1][c][k];
    }
    w.Step();
    for (int32_t c = 1; c <= 2; ++c) {
      double after = 0.0;
      for (int32_t k = 0; k <= 6; ++k) after += t.store[1][c][k];
      EXPECT_NEAR(after + t.concentrationQD[1][c], before[c] + 2.5 * rain[step], 1e-9 * before[c])
          << "step " << step << " cell " << c;
      runoffSolute[c] += t.concentrationQD[1][c];
    }
  }
  EXPECT_GT(runoffSolute[1], 0.0);  // runoff carried tracer off both cells
  EXPECT_GT(runoffSolute[2], 0.0);
  EXPECT_GT(t.store[1][1][2], 1000.0 * 0.38 * 0.2 * 0.5);  // the tracer reached the soil
}

// The decay factor belongs to a soil sub-step: split into water sub-steps,
// a radioactive tracer still loses one factor's worth, not one per split.
TEST(CellColumnSolver, DecayOfASoilSubstepWhateverItsWaterSubsteps) {
  SoilWorld w(1, 1, MakeSoil(Uniform(6, 0.1), {kSand}));
  w.model.method = SoilModelSettings::kDynamicStep;
  w.model.minimumDynamicStep = 1.0;
  w.view.numberOfSubsteps = w.store.Grid();
  w.RestEverywhere(5, 0.40);
  w.view.waterInput[1][1] = 1e-6;  // a wet surface: water sub-steps of the saturated conductivity
  const double decay = SoluteTransport::DecayFactor(1.0, 1.0 / 24.0);
  SoilTracerGrids& t = OneTracer(w, SoluteTracer{false, true, 0.0, decay}, 6, 0.0);
  double before = 0.0;
  for (int32_t k = 1; k <= 6; ++k) before += t.store[1][1][k] = 1000.0 * w.view.theta[1][1][k] * 0.1 * 2.0;
  w.MakeSolver();
  w.Step();
  ASSERT_EQ(w.view.numberOfSubsteps[1][1], 3.0);
  double after = 0.0;
  for (int32_t k = 0; k <= 6; ++k) after += t.store[1][1][k];
  EXPECT_NEAR(after, before * decay, 1e-12 * before);
}

// A maximum baseflow far above what the layers give drains the columns from
// the table down to the bottom, the table crossing layer tops within a
// sub-step (a moderate one leaves it in its layer). The columns keep their
// balance, and the recharge matches the water that moved: beyond the
// baseflow it is the change of the saturated zone, which cannot exceed the
// pores the table swept plus the change of water content of the layers.
TEST(CellColumnSolver, RechargeOfADrainingColumnMatchesTheWaterThatMoved) {
  for (const double maxBaseflow : {0.5, 100.0}) {
    SoilWorld w(1, 2, MakeSoil(Uniform(7, 0.2), {kLoam, kSand}));
    w.subbasins.maxBaseflow = {0.0, maxBaseflow};
    w.subbasins.inverseBaseflowRecession = {0.0, 2.5};
    w.Rest(1, 1, 3, 0.33);
    w.Rest(1, 2, 3, 0.42);
    // below the table of the second cell the layers hold less than saturation
    for (int32_t k = 4; k <= w.N(); ++k) w.view.theta[1][2][k] = 0.36;
    const int32_t n = w.N();
    Balance b;
    for (int step = 0; step < 30; ++step) {
      std::vector<std::vector<double>> theta;
      std::vector<double> table;
      for (int32_t c = 1; c <= 2; ++c) {
        theta.emplace_back(w.view.theta[1][c], w.view.theta[1][c] + n + 1);
        table.push_back(w.view.groundwaterDistance[1][c]);
      }
      b.Before(w);
      w.Step();
      for (int32_t c = 1; c <= 2; ++c) {
        SCOPED_TRACE("maximum baseflow " + std::to_string(maxBaseflow) + " step " + std::to_string(step) +
                     " cell " + std::to_string(c));
        EXPECT_NEAR(b.Error(w, 1, c), 0.0, 1e-9);
        double moved = 0.0, porosity = 0.0;
        for (int32_t k = 1; k <= n; ++k) {
          const double d = w.Soil().thickness[static_cast<size_t>(k)];
          moved += std::fabs(w.view.theta[1][c][k] - theta[static_cast<size_t>(c - 1)][static_cast<size_t>(k)]) * d;
          porosity = std::max(porosity, w.Soil().theta_sat[k]);
        }
        moved += porosity * std::fabs(w.view.groundwaterDistance[1][c] - table[static_cast<size_t>(c - 1)]);
        const double recharge = w.view.groundwaterRecharge[1][c];
        EXPECT_LE(std::fabs(recharge - w.view.baseflow[1][c]), 1000.0 * moved + 1e-9)
            << "recharge " << recharge << ", baseflow " << w.view.baseflow[1][c];
      }
    }
    for (int32_t c = 1; c <= 2; ++c) EXPECT_EQ(w.view.groundwaterLevel[1][c], maxBaseflow > 1.0 ? n : 3) << c;
  }
}

// Roots reaching saturated layers below the groundwater layer: their uptake
// comes from the water above field capacity of that layer and the ones below
// it, one after the other, so a deep root layer may give for the one above
// it before it asks itself. Each layer's water leaves once and is counted
// once, however large the demand.
TEST(CellColumnSolver, UptakeBelowTheGroundwaterLayerIsCountedOnce) {
  SoilWorld w(1, 3, MakeSoil(Uniform(8, 0.25), {kLoam}));
  const double fc = w.types.FieldCapacity(1)[2];
  w.RestEverywhere(2, fc + 0.01);  // the groundwater layer holds little above field capacity
  const double demand[] = {5.0, 40.0, 400.0};
  for (int32_t c = 1; c <= 3; ++c) {
    for (int32_t k = 0; k <= 1; ++k) w.view.potTranspiration[static_cast<size_t>(k)][1][c] = demand[c - 1];
    w.view.rootDepth[1][1][c] = 1.5;
  }
  Balance b;
  for (int step = 0; step < 3; ++step) {
    b.Before(w);
    w.Step();
    for (int32_t c = 1; c <= 3; ++c) EXPECT_NEAR(b.Error(w, 1, c), 0.0, 1e-9) << "step " << step << " demand " << demand[c - 1];
  }
  EXPECT_GT(w.view.realTranspiration[1][1][3], 1.0);
}
