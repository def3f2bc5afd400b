#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <memory>

#include "SurfaceRig.h"

using namespace kavro_test;

namespace {

// A plane falling east by `drop` per cell with a river in its last column and
// a small depression, so that water also pools and spills.
void TiltedPlane(SurfaceRig& rig, double drop) {
  for (int32_t r = 1; r <= rig.nrows_; ++r) {
    for (int32_t c = 1; c <= rig.ncols_; ++c) rig.dem[r][c] = 100.0 - drop * c + 0.013 * ((r * 7 + c * 3) % 5);
    rig.River(r, rig.ncols_);
  }
  if (rig.nrows_ >= 4 && rig.ncols_ >= 5) rig.dem[3][3] -= 0.3;
}

// The model over a tilted plane (TiltedPlane), its tracers set up.
std::unique_ptr<surfaceroutingclass> OnPlane(SurfaceRig& rig, double drop, const SurfaceSection& s) {
  TiltedPlane(rig, drop);
  auto m = rig.Make(s);
  rig.InitTracers(*m);
  return m;
}

double Sum(SurfaceRig& rig, OwnedGrid& g, bool rivers) {
  double s = 0.0;
  for (int32_t r = 1; r <= rig.nrows_; ++r)
    for (int32_t c = 1; c <= rig.ncols_; ++c)
      if ((rig.riverDepth[r][c] > 0.0) == rivers && rig.zone[r][c] != -9999.0) s += g[r][c];
  return s;
}

// Drives sub-steps like the soil model would: the water left on the surface
// plus new input goes back into "directflow"; returns the river inflow.
double Substep(SurfaceRig& rig, surfaceroutingclass& m, double input) {
  for (int32_t r = 1; r <= rig.nrows_; ++r)
    for (int32_t c = 1; c <= rig.ncols_; ++c)
      rig.directflow[r][c] = rig.riverDepth[r][c] > 0.0 ? 0.0 : rig.surfaceStorage[r][c] + input;
  m.RunStep(kDay);
  return Sum(rig, rig.directflow, true);
}

}  // namespace

TEST(SurfaceRoutingStep, InternalStepFromStability) {
  {  // no flowing water: the longest sub time step, 6 steps of 600 s
    SurfaceRig rig(4, 4);
    auto m = rig.Make(SurfaceSection{});
    rig.InitTracers(*m);
    Substep(rig, *m, 0.0);
    EXPECT_EQ(m->InternalTimeStep(), 600.0);
    EXPECT_EQ(m->InternalStepCount(), 6);
    m->FinishRun(false);
  }
  {  // fast flow: the lower bound wins over stability
    SurfaceRig rig(4, 6, 1.0);
    SurfaceSection s;
    s.minStep = 100.0;
    auto m = OnPlane(rig, 0.5, s);
    Substep(rig, *m, 50.0);
    EXPECT_EQ(m->InternalTimeStep(), 100.0);
    EXPECT_EQ(m->InternalStepCount(), 36);
    m->FinishRun(false);
  }
}

TEST(SurfaceRoutingStep, WaterBalanceClosesForEveryMethod) {
  // storage before + input = storage after + river inflow, every sub-step.
  // Reused discharges ask cells for more than they hold; counting the full
  // discharge as the neighbours' inflow made water (up to 6 % here).
  for (int32_t method = 1; method <= 5; ++method) {
    for (double minStep : {10.0, 300.0}) {
      SurfaceRig rig(8, 10, 5.0);
      TiltedPlane(rig, 0.2);
      SurfaceSection s;
      s.method = method;
      s.minStep = minStep;
      s.maxStep = 600.0;
      auto m = rig.Make(s, 2);
      rig.InitTracers(*m);
      double before = 0.0, worst = 0.0;
      for (int32_t j = 0; j < 8; ++j) {
        const double input = j < 4 ? 20.0 : 0.0;
        const double land = rig.nrows_ * (rig.ncols_ - 1);
        const double river = Substep(rig, *m, input);
        const double after = Sum(rig, rig.surfaceStorage, false);
        const double error = std::fabs(before + input * land - after - river) / (before + input * land);
        worst = std::max(worst, error);
        before = after;
        for (int32_t r = 1; r <= rig.nrows_; ++r)
          for (int32_t c = 1; c <= rig.ncols_; ++c) ASSERT_GE(rig.surfaceStorage[r][c], 0.0);
      }
      EXPECT_LT(worst, 1e-12) << "method " << method << " min step " << minStep;
      m->FinishRun(false);
    }
  }
}

// The velocity iteration of crops (the vegetation-drag law) held to one
// evaluation stops above its tolerance: each step with flowing water counts
// once, whatever its sub-steps; with room to converge none does. The method
// 6 heads held to one sweep likewise.
TEST(SurfaceRoutingStep, IterationsThatStopUnconvergedAreCountedOnceAStep) {
  struct Case {
    int method, steps;
    double error;
    bool unconverged;
  };
  for (const Case& k : {Case{2, 1, 1e-15, true}, Case{3, 1, 1e-15, true}, Case{2, 100, 1e-9, false},
                        Case{6, 1, 1e-15, true}, Case{6, 100, 1e-6, false}}) {
    SCOPED_TRACE("method " + std::to_string(k.method) + ", " + std::to_string(k.steps) + " steps");
    SurfaceRig rig(6, 8, 50.0,
                   "  SR_cultivation = nonconserving; SR_K_ST = 12; SR_CropDistX = 0.3; SR_CropDistY = 0.25;\n"
                   "  SR_C_WR = 1.5; SR_StemDiameter = 0.004 0.004 0.004 0.004;\n");
    TiltedPlane(rig, 0.05);
    SurfaceSection s;
    s.method = k.method;
    s.minStep = 60.0;
    s.minCropDepth = 0.001;
    s.velocitySteps = k.steps;
    s.velocityError = k.error;
    auto m = rig.Make(s, 2);
    rig.InitTracers(*m);
    for (int32_t j = 1; j <= 3; ++j)
      rig.Step(*m, StepDate{2021, 7, 1, j}, [&](int32_t r, int32_t c) { return j <= 2 ? 8.0 + (r + c) % 3 : 0.0; });
    m->ReportUnconvergedSteps();
    m->ReportUnconvergedSteps();
    const std::string what = k.method == 6 ? "the iteration of the water heads (method 6)" : "the velocity iteration";
    if (!k.unconverged) {
      EXPECT_EQ(m->Unconverged().Count(), 0);
      EXPECT_EQ(kavro_test::Occurrences(rig.Console(), "stopped at its most iterations"), 0u) << rig.Console();
    } else {
      EXPECT_EQ(m->Unconverged().Count(), 3);
      EXPECT_EQ(m->Unconverged().First(), (StepDate{2021, 7, 1, 1}));
      EXPECT_GT(m->Unconverged().LargestError(), k.error);
      EXPECT_EQ(kavro_test::Occurrences(rig.Console(), "SurfaceRoutingModel: " + what +
                                                           " stopped at its most iterations (its iteration steps of "
                                                           "the velocity, 1) above the maximum iteration error of the "
                                                           "velocity of 1e-15 " + (k.method == 6 ? "m" : "m/s") +
                                                           " in 3 steps of the run, the first 1.7.2021 1 h"),
                1u)
          << rig.Console();
    }
    m->FinishRun(false);
  }
}

TEST(SurfaceRoutingStep, PlaneReachesEquilibriumNearTheKinematicWaveTime) {
  // a 1-D plane of 20 cells of 100 m at slope 0.01, kst 10, rain 10 mm/h:
  // t_e = (L / (k sqrt(I) i^(2/3)))^(3/5); equilibrium outflow = i L (per m width)
  const int32_t n = 20;
  const double cs = 100.0, slope = 0.01, kst = 10.0, rain = 10.0;  // mm/h
  SurfaceRig rig(1, n + 1, cs);
  for (int32_t c = 1; c <= n + 1; ++c) rig.dem[1][c] = 100.0 - slope * cs * c;
  rig.River(1, n + 1);
  SurfaceSection s;
  s.method = 2;
  s.minStep = 10.0;
  s.maxStep = 300.0;
  const int32_t substeps = 6;
  auto m = rig.Make(s, substeps);
  rig.InitTracers(*m);
  const double i = rain / 1000.0 / 3600.0, length = n * cs;
  const double te = std::pow(length / (kst * std::sqrt(slope) * std::pow(i, 2.0 / 3.0)), 0.6);
  const double substep = 3600.0 / substeps, inputPerSubstep = rain / substeps;
  double crossed = -1.0, outflow = 0.0;
  for (int32_t j = 1; j <= 14 * substeps; ++j) {
    outflow = Substep(rig, *m, inputPerSubstep) / 1000.0 * cs * cs / substep;  // m3/s
    if (crossed < 0.0 && outflow >= 0.95 * i * length * cs) crossed = j * substep;
  }
  EXPECT_NEAR(outflow, i * length * cs, 1e-6 * i * length * cs);
  ASSERT_GT(crossed, 0.0);
  EXPECT_NEAR(crossed, te, 0.25 * te) << "t_e " << te;
  m->FinishRun(false);
}

TEST(SurfaceRoutingStep, SameResultsOnOneAndFourThreads) {
  // the explicit methods by the terrain (2), by the water's surface with a
  // shared outflow (3) and velocities anew in every internal step (5): their
  // blocks of rows read the neighbouring blocks' water; the head method (its
  // sweeps run the rows of one parity in parallel)
  for (int32_t method : {2, 3, 5, 6}) {
    std::vector<double> results[2];
    for (int32_t run = 0; run < 2; ++run) {
      omp_set_num_threads(run == 0 ? 1 : 4);
      SurfaceRig rig(130, 130, 10.0);  // large enough for the loops to fork
      TiltedPlane(rig, 0.05);
      for (int32_t r = 1; r <= 130; ++r)
        for (int32_t c = 1; c <= 130; ++c) rig.dem[r][c] += 0.3 * std::sin(r * 0.3) * std::cos(c * 0.2);
      SurfaceSection s;
      s.method = method;
      s.minStep = 60.0;
      if (method == 6) {  // the head method: six internal steps of ten sweeps keep the test short
        s.minStep = 600.0;
        s.velocitySteps = 10;
      }
      auto m = rig.Make(s);
      rig.InitTracers(*m);
      for (int32_t j = 0; j < 2; ++j) Substep(rig, *m, 5.0);
      results[run].assign(rig.surfaceStorage.cells.begin(), rig.surfaceStorage.cells.end());
      results[run].insert(results[run].end(), rig.directflow.cells.begin(), rig.directflow.cells.end());
      for (int32_t r = 1; r <= 130; ++r)
        for (int32_t c = 1; c <= 130; ++c) {
          results[run].insert(results[run].end(), {m->QIn()[r][c], m->QOut()[r][c]});
          for (int32_t level = 0; level <= 9; ++level)
            results[run].insert(results[run].end(), {m->VelocityLevel(r, c, level), m->FluxLevel(r, c, level)});
        }
      m->FinishRun(false);
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(results[0], results[1]) << "method " << method;
  }
}

TEST(SurfaceRoutingStep, StacksReportTheLastInternalStep) {
  // The stacks keep what the kernel found last; the levels that only report
  // a step are those of the last internal step: level 0 of the weights (the
  // directions whose weight held: by the terrain all 8 after the first step,
  // none in it) and level 9 of the velocities (the water's surface then).
  for (const double step : {3600.0, 60.0}) {  // one internal step, then many
    SurfaceRig rig(4, 6, 10.0);
    TiltedPlane(rig, 0.2);
    SurfaceSection s;
    s.method = 2;
    s.minStep = step;
    s.maxStep = std::max(step, 600.0);
    auto m = rig.Make(s);
    rig.InitTracers(*m);
    Substep(rig, *m, 20.0);
    ASSERT_EQ(m->InternalStepCount() == 1, step == 3600.0);
    const Matrix velocityGrid = rig.store[m->FindGrid("SurfaceRoutingVelocity", false)].data;
    const Matrix fluxGrid = rig.store[m->FindGrid("SurfaceRoutingFluxes", false)].data;
    for (int32_t r = 1; r <= 4; ++r)
      for (int32_t c = 1; c <= 5; ++c) {
        double w[10], v[10], q[10];
        for (int32_t l = 0; l < 10; ++l) {
          w[l] = m->WeightLevel(r, c, l);
          v[l] = m->VelocityLevel(r, c, l);
          q[l] = m->FluxLevel(r, c, l);
        }
        EXPECT_EQ(w[0], step == 3600.0 ? 0.0 : 8.0) << r << "," << c;
        if (step == 3600.0) {
          EXPECT_EQ(v[9], 20.0 / 1000.0 + rig.dem[r][c]) << r << "," << c;
        }
        const int32_t main = static_cast<int32_t>(v[0]);
        EXPECT_EQ(main == 0, r == 3 && c == 3);  // the depression's cell has no outflow
        if (main == 0) continue;
        EXPECT_EQ(w[main], 1.0);
        EXPECT_EQ(velocityGrid[r][c], main);
        EXPECT_EQ(q[0], q[main]);
        EXPECT_EQ(fluxGrid[r][c], q[0]);
      }
    m->FinishRun(false);
  }
}

TEST(SurfaceRoutingStep, RestartFromTheStateContinuesTheRunToTheBit) {
  // A run stopped after k steps and started again from its state (the
  // velocity stack, the storage file's section and the water on the surface)
  // goes on as the run that never stopped. Crops with the vegetation-drag
  // law iterate their velocities from those the step before left, so a
  // restart that started from anything else would move the later steps.
  // Method 2 keeps one direction a cell, method 3 eight.
  const int32_t steps = 6, stop = 3, substeps = 2;
  const std::string storageFile = "storage.txt";
  const auto date = [](int32_t step) { return StepDate{2021, 7, 1, step}; };
  using Snapshot = std::map<std::string, std::vector<double>>;
  double recession[2] = {0.0, 3.0};  // h, direct runoff and interflow of the one sub-basin
  struct Run {
    std::unique_ptr<SurfaceRig> rig;
    std::unique_ptr<OwnedGrid> flowTimes;
    std::unique_ptr<surfaceroutingclass> model;
  };
  for (int32_t method : {2, 3}) {
    const auto start = [&](int32_t readStorage, int32_t lastStep, const std::string& stateDir) {
      Run run;
      run.rig = std::make_unique<SurfaceRig>(
          6, 8, 50.0,
          "  SR_cultivation = nonconserving; SR_K_ST = 12; SR_CropDistX = 0.3; SR_CropDistY = 0.25;\n"
          "  SR_C_WR = 1.5; SR_StemDiameter = 0.004 0.004 0.004 0.004;\n");
      SurfaceRig& rig = *run.rig;
      TiltedPlane(rig, 0.05);
      run.flowTimes = std::make_unique<OwnedGrid>(rig.nrows_, rig.ncols_, 1.0);
      for (int32_t r = 1; r <= rig.nrows_; ++r)
        for (int32_t c = 1; c <= rig.ncols_; ++c) {
          (*run.flowTimes)[r][c] = 1.0 + (rig.ncols_ - c) / 3;
          rig.interflow[r][c] = 0.2;
        }
      rig.Register("flow_times", *run.flowTimes);
      rig.settings.writeAsciiGrids = false;  // states to the last digit
      rig.settings.writeDoubleGrids = true;
      rig.settings.endDate = date(lastStep);
      if (!stateDir.empty()) rig.settings.initialStateDir = stateDir;
      SurfaceSection s;
      s.method = method;
      s.minStep = 60.0;
      s.minCropDepth = 0.001;
      s.velocityError = 1e-6;  // a loose tolerance: where the iteration starts shows in the result
      s.velocityWrite = 3;  // at the end of the run
      s.readStorage = readStorage;
      run.model = rig.Make(s, substeps);
      rig.InitTracers(*run.model);
      run.model->SetDirectRunoffRecession(recession);
      run.model->SetInterflowRecession(recession);
      run.model->ReadStorageFile(&storageFile, readStorage);
      return run;
    };
    const auto step = [&](Run& run, int32_t j) {
      SurfaceRig& rig = *run.rig;
      surfaceroutingclass& m = *run.model;
      rig.Step(m, date(j), [&](int32_t r, int32_t c) { return j <= 4 ? 8.0 + (r + c) % 3 : 0.0; });
      Snapshot shot;
      const auto grid = [&](const char* name, Matrix g) {
        for (int32_t r = 1; r <= rig.nrows_; ++r)
          for (int32_t c = 1; c <= rig.ncols_; ++c) shot[name].push_back(g[r][c]);
      };
      const auto stack = [&](const char* name, double (surfaceroutingclass::*level)(int32_t, int32_t, int32_t) const) {
        for (int32_t r = 1; r <= rig.nrows_; ++r)
          for (int32_t c = 1; c <= rig.ncols_; ++c)
            for (int32_t l = 0; l < 10; ++l) shot[name].push_back((m.*level)(r, c, l));
      };
      grid("surface storage", rig.surfaceStorage.data());
      grid("directflow", rig.directflow.data());
      grid("QIn", m.QIn());
      grid("QOut", m.QOut());
      grid("head", m.Head());
      grid("velocity grid", rig.store[m.FindGrid("SurfaceRoutingVelocity", false)].data);
      grid("flux grid", rig.store[m.FindGrid("SurfaceRoutingFluxes", false)].data);
      stack("velocity stack", &surfaceroutingclass::VelocityLevel);
      stack("flux stack", &surfaceroutingclass::FluxLevel);
      stack("weight stack", &surfaceroutingclass::WeightLevel);
      shot["total runoff"] = {(*m.GetTotalRunoff())[0][1]};
      return shot;
    };

    Run whole = start(0, steps, "");
    std::vector<Snapshot> expected;
    for (int32_t j = 1; j <= steps; ++j) expected.push_back(step(whole, j));
    whole.model->FinishRun(false);

    Run first = start(0, stop, "");
    for (int32_t j = 1; j <= stop; ++j) step(first, j);
    first.model->FinishRun(false);
    Run second = start(1, steps, first.rig->dir.path().string() + "/");
    // before its first step the restarted run's readers get the velocities the stopped run left
    std::vector<double> readBack;
    for (int32_t r = 1; r <= second.rig->nrows_; ++r)
      for (int32_t c = 1; c <= second.rig->ncols_; ++c)
        for (int32_t l = 0; l < 10; ++l) readBack.push_back(second.model->VelocityLevel(r, c, l));
    EXPECT_EQ(readBack, expected[static_cast<size_t>(stop - 1)].at("velocity stack")) << "method " << method;
    // the water on the surface is another model's state
    second.rig->surfaceStorage.cells = first.rig->surfaceStorage.cells;
    for (int32_t j = stop + 1; j <= steps; ++j) {
      const Snapshot got = step(second, j);
      for (const auto& [name, values] : expected[static_cast<size_t>(j - 1)]) {
        const std::vector<double>& restarted = got.at(name);
        const auto at = std::mismatch(values.begin(), values.end(), restarted.begin(), [](double a, double b) {
          return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
        });
        if (at.first == values.end()) continue;
        ADD_FAILURE() << "method " << method << ", step " << j << ", " << name << " entry "
                      << at.first - values.begin() << ": " << *at.first << " continuous, " << *at.second
                      << " restarted";
      }
    }
    second.model->FinishRun(false);
  }
}

TEST(SurfaceRoutingStep, RadioactiveTracerDecaysBySubsteps) {
  SurfaceRig rig(1, 2);
  rig.River(1, 2);
  OwnedGrid concQD(1, 2, 0.0), concQI(1, 2, 0.0);
  rig.Register("_CONC_QD_1_", concQD);
  rig.Register("_CONC_QI_1_", concQI);
  TracerDefinition d;
  d.tag = "trc";
  d.radioactive = 1;
  d.half_time = 0.5;  // days
  rig.tracers.push_back(d);
  auto m = rig.Make(SurfaceSection{}, 4);
  rig.InitTracers(*m, 1);
  const double perStep = m->TracerRecords()[1].decayFactor;
  concQD[1][2] = 1.0;
  rig.directflow[1][2] = 2.0;
  m->RunStep({2021, 7, 1, 1});
  // one sub-step's decay: the fourth root of the step's
  EXPECT_NEAR(concQD[1][2], std::pow(perStep, 0.25), 1e-14);
  m->FinishRun(false);
}

TEST(SurfaceRoutingStep, TracerMassIsConserved) {
  // a conservative tracer comes with the water at concentration 2 on half of
  // the cells and 0.5 on the others: its mass on the surface plus what
  // reached the rivers equals what came in
  for (int32_t method : {1, 4}) {
    SurfaceRig rig(6, 8, 5.0);
    TiltedPlane(rig, 0.2);
    OwnedGrid concQD(6, 8, 0.0), concQI(6, 8, 0.0);
    rig.Register("_CONC_QD_1_", concQD);
    rig.Register("_CONC_QI_1_", concQI);
    TracerDefinition d;
    d.tag = "cl_";
    rig.tracers.push_back(d);
    SurfaceSection s;
    s.method = method;
    s.minStep = 300.0;  // discharges that ask for more than the cells hold
    auto m = rig.Make(s);
    rig.InitTracers(*m, 1);
    Matrix stored = rig.store[m->FindGrid("concstor_tracer_1_SiltingUpModel", false)].data;
    double massIn = 0.0, toRivers = 0.0;
    for (int32_t j = 0; j < 4; ++j) {
      // the soil model hands over the surface water with its tracer
      for (int32_t r = 1; r <= 6; ++r)
        for (int32_t c = 1; c <= 8; ++c) {
          const bool river = rig.riverDepth[r][c] > 0.0;
          const double input = river || j > 1 ? 0.0 : 10.0, conc = c % 2 ? 2.0 : 0.5;
          const double old = river ? 0.0 : rig.surfaceStorage[r][c], oldConc = j == 0 ? 0.0 : stored[r][c];
          rig.directflow[r][c] = old + input;
          concQD[r][c] = old + input > 0.0 ? (old * oldConc + input * conc) / (old + input) : 0.0;
          massIn += input * conc;
        }
      m->RunStep({2021, 7, 1, 1});
      for (int32_t r = 1; r <= 6; ++r) toRivers += concQD[r][8] * rig.directflow[r][8];
    }
    double onSurface = 0.0;
    for (int32_t r = 1; r <= 6; ++r)
      for (int32_t c = 1; c <= 7; ++c) onSurface += stored[r][c] * rig.surfaceStorage[r][c];
    EXPECT_NEAR(onSurface + toRivers, massIn, 1e-9 * massIn) << method;
    EXPECT_GT(toRivers, 0.0);
    m->FinishRun(false);
  }
}

TEST(SurfaceRoutingStep, StacksMadeWhenReadAreWrittenAFewRowsAtATime) {
  // The explicit methods hold no stacks: a stack file is made from the
  // routing's arrays a block of rows at a time, and reads back as the levels
  // the readers get, in ASCII and binary, with the buffer of a few rows only.
  constexpr int32_t kRows = 300, kCols = 200;
  SurfaceRig rig(kRows, kCols, 10.0);
  for (const int32_t r : {7, 150}) rig.zone[r][5] = -9999.0;  // cells without a value
  SurfaceSection s;
  s.method = 3;
  auto m = OnPlane(rig, 0.2, s);
  Substep(rig, *m, 20.0);
  for (const char* name : {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes"}) {
    const GridStoreEntry& e = rig.store[m->FindGrid(name, true)];
    ASSERT_EQ(e.stack, nullptr) << name;
    ASSERT_NE(e.stackSource, nullptr) << name;
    for (const bool ascii : {true, false}) {
      const std::string file = rig.dir / (std::string(name) + (ascii ? ".stk" : ".bin"));
      m->WriteStack(file, *e.stackSource, 9, ascii, true, false);
      const size_t stackBytes = size_t{kRows} * kCols * 10 * sizeof(double);
      EXPECT_LE(m->LastStackBufferBytes(), modelobject::kStackBlockBytes + size_t{kCols} * 10 * sizeof(double));
      EXPECT_LT(m->LastStackBufferBytes() * 3, stackBytes) << "a few rows, not the stack";
      Matrix3D read = nullptr;
      ASSERT_EQ(m->ReadStack(file, read, true), 9);
      int32_t differ = 0;
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c)
          for (int32_t l = 0; l <= 9; ++l) {
            const double want = name[14] == 'V' ? m->VelocityLevel(r, c, l) : m->FluxLevel(r, c, l);
            // ASCII keeps six digits
            const bool same = ascii ? std::fabs(read[r][c][l] - want) <= 1e-5 * std::fabs(want) : read[r][c][l] == want;
            if (!same && ++differ <= 3)
              ADD_FAILURE() << name << (ascii ? " ascii " : " binary ") << r << "," << c << " level " << l << ": "
                            << read[r][c][l] << " for " << want;
          }
      m->free_matrix_3d(read, 1, kRows);
    }
  }
  m->FinishRun(false);
}

TEST(SurfaceRoutingStep, ACellTurnedRiverKeepsTheLevelsItHadAsLand) {
  // A river grid replaced during the run (a rewritten grid) may turn a land
  // cell into a river cell, which no longer writes the water surface (level 9
  // of the velocities) nor the held directions (level 0 of the weights): the
  // stacks keep what its last sub-step as land left.
  SurfaceRig rig(4, 6, 10.0);
  SurfaceSection s;
  s.method = 3;
  auto m = OnPlane(rig, 0.2, s);
  Substep(rig, *m, 20.0);
  const double surface = m->VelocityLevel(2, 4, 9), held = m->WeightLevel(2, 4, 0);
  const double landBefore = m->VelocityLevel(2, 3, 9);
  rig.River(2, 4);
  rig.store.MarkRewritten(rig.riverDepth.data());
  Substep(rig, *m, 30.0);
  EXPECT_EQ(m->VelocityLevel(2, 4, 9), surface);
  EXPECT_EQ(m->WeightLevel(2, 4, 0), held);
  EXPECT_NE(m->VelocityLevel(2, 3, 9), landBefore) << "a land cell's surface moves on";
  m->FinishRun(false);
}
