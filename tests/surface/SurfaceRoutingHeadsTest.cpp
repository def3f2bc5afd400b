#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "SurfaceRig.h"

using namespace kavro_test;

namespace surface_routing_heads_test {

namespace {

SurfaceSection HeadMethod() {
  SurfaceSection s;
  s.method = 6;
  s.velocityError = 1e-13;
  s.velocitySteps = 5000;
  s.minStep = 60.0;
  s.maxStep = 600.0;
  return s;
}

double Sum(SurfaceRig& rig, OwnedGrid& g, bool rivers, double zone = 0.0) {
  double s = 0.0;
  for (int32_t r = 1; r <= rig.nrows_; ++r)
    for (int32_t c = 1; c <= rig.ncols_; ++c)
      if ((rig.riverDepth[r][c] > 0.0) == rivers && (zone == 0.0 || rig.zone[r][c] == zone)) s += g[r][c];
  return s;
}

void Substep(SurfaceRig& rig, surfaceroutingclass& m, double input, const StepDate& d = {2021, 7, 1, 1}) {
  for (int32_t r = 1; r <= rig.nrows_; ++r)
    for (int32_t c = 1; c <= rig.ncols_; ++c)
      rig.directflow[r][c] = rig.riverDepth[r][c] > 0.0 ? 0.0 : rig.surfaceStorage[r][c] + input;
  m.RunStep(d);
}

}  // namespace

TEST(SurfaceRoutingHeads, OneImplicitStepMatchesSpsolve) {
  // inputs and reference: tools/surface_reference.py (print_heads)
  const double expected[36] = {
      100.213785096357952, 100.203252148074043, 100.188222658979697, 100.176788503918573, 100.175356393322318,
      100.181325376413639, 100.206789954063453, 100.201562312477080, 100.194763818539982, 100.189832237775704,
      100.189036519440549, 100.191425202138390, 100.193037118130746, 100.198598257358327, 100.204887329627240,
      100.208802436087694, 100.208921417647900, 100.206054938770222, 100.190557180938640, 100.198145225943421,
      100.206398149463851, 100.211393999498796, 100.211653057767478, 100.208225979025670, 100.203481971777308,
      100.200839924651945, 100.197575466758352, 100.195358203503801, 100.194873676102716, 100.195748190159151,
      100.212940240048908, 100.203150683992291, 100.189233088996616, 100.178620668622216, 100.177379665383597,
      100.183254592820632};
  SurfaceRig rig(6, 6, 10.0);
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = 1; c <= 6; ++c) rig.dem[r][c] = 100.0 + 0.01 * ((r * 3 + c * 5) % 7) / 7.0;
  auto m = rig.Make(HeadMethod());
  rig.InitTracers(*m);
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = 1; c <= 6; ++c)
      m->Head()[r][c] = m->HeadOld()[r][c] = 100.2 + 0.05 * std::sin(r * 1.3) * std::cos(c * 0.7);
  m->ComputeConductances();
  double change = 1.0;
  for (int32_t it = 1; it <= 20000 && change > 1e-14; ++it) change = m->HeadSweep(it, 60.0);
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = 1; c <= 6; ++c)
      EXPECT_NEAR(m->Head()[r][c], expected[(r - 1) * 6 + (c - 1)], 1e-11) << r << "," << c;
  m->FinishRun(false);
}

TEST(SurfaceRoutingHeads, LakeAtRestStaysFlat) {
  SurfaceRig rig(7, 7, 10.0);
  for (int32_t r = 1; r <= 7; ++r)
    for (int32_t c = 1; c <= 7; ++c) rig.dem[r][c] = 99.0 + 0.3 * std::sin(r * 2.1 + c);
  auto m = rig.Make(HeadMethod(), 2);
  rig.InitTracers(*m);
  for (int32_t r = 1; r <= 7; ++r)
    for (int32_t c = 1; c <= 7; ++c) rig.surfaceStorage[r][c] = (100.0 - rig.dem[r][c]) * 1000.0;
  for (int32_t j = 0; j < 4; ++j) Substep(rig, *m, 0.0);
  for (int32_t r = 1; r <= 7; ++r)
    for (int32_t c = 1; c <= 7; ++c) {
      EXPECT_NEAR(m->Head()[r][c], 100.0, 1e-12) << r << "," << c;
      EXPECT_NEAR(rig.surfaceStorage[r][c], (100.0 - rig.dem[r][c]) * 1000.0, 1e-9);
    }
  m->FinishRun(false);
}

TEST(SurfaceRoutingHeads, WaterBalanceWithRiversAndSubbasinBorders) {
  // two sub-basins side by side, the eastern one lower, each with a river
  // column; river cells get what flowed into them, nothing more
  for (int flowControl : {1, 3}) {
    SurfaceRig rig(6, 10, 10.0);
    for (int32_t r = 1; r <= 6; ++r)
      for (int32_t c = 1; c <= 10; ++c) {
        rig.zone[r][c] = c <= 5 ? 1.0 : 2.0;
        rig.dem[r][c] = 100.0 - 0.05 * c - 0.01 * r + 0.02 * ((r + 2 * c) % 3);
      }
    for (int32_t r = 1; r <= 6; ++r) {
      rig.River(r, 3);
      rig.River(r, 10);
    }
    SurfaceSection s = HeadMethod();
    s.flowControl = flowControl;
    auto m = rig.Make(s, 2);
    rig.InitTracers(*m);
    double before[3] = {0, 0, 0};
    for (int32_t j = 0; j < 6; ++j) {
      const double input = j < 3 ? 8.0 : 0.0;
      Substep(rig, *m, input);
      for (double zone : {0.0, 1.0, 2.0}) {
        const size_t z = static_cast<size_t>(zone);
        const double land = zone == 0.0 ? 48.0 : 24.0;
        const double after = Sum(rig, rig.surfaceStorage, false, zone);
        const double river = Sum(rig, rig.directflow, true, zone);
        const double residual = before[z] + input * land - after - river;
        // per sub-basin only when no water may cross the border
        if (zone == 0.0 || flowControl == 3) {
          EXPECT_NEAR(residual, 0.0, 1e-6) << flowControl << " " << zone << " " << j;
        }
        before[z] = after;
      }
    }
    if (flowControl == 1) {
      // water of the higher sub-basin reaches the lower one: sub-basin 2 gets more than it was given
      EXPECT_GT(Sum(rig, rig.surfaceStorage, false, 2.0) + 0.0, 0.0);
    }
    m->FinishRun(false);
  }
}

TEST(SurfaceRoutingHeads, TheRiversTakeWhatTheLandLostWhereverTheSweepsStop) {
  // two sweeps per internal step, far from the heads' fixed point; a river cell that holds water of its own;
  // sub-basin 2 has no river and drains into sub-basin 1 (taking the faces' discharges lost water here, the
  // river cells' own water and what left sub-basin 2 all of theirs)
  SurfaceRig rig(6, 10, 10.0);
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = 1; c <= 10; ++c) {
      rig.zone[r][c] = c <= 5 ? 1.0 : 2.0;
      rig.dem[r][c] = 100.0 + 0.05 * c - 0.01 * r + 0.02 * ((r + 2 * c) % 3);
    }
  for (int32_t r = 1; r <= 6; ++r) rig.River(r, 2);
  SurfaceSection s = HeadMethod();
  s.velocitySteps = 2;
  s.velocityError = 1e-15;
  auto m = rig.Make(s, 2);
  rig.InitTracers(*m);
  double before = 0.0;
  for (int32_t j = 0; j < 6; ++j) {
    const double input = j < 3 ? 8.0 : 0.0, own = 5.0;
    for (int32_t r = 1; r <= rig.nrows_; ++r)
      for (int32_t c = 1; c <= rig.ncols_; ++c)
        rig.directflow[r][c] = rig.riverDepth[r][c] > 0.0 ? own : rig.surfaceStorage[r][c] + input;
    m->RunStep({2021, 7, 1, 1});
    const double after = Sum(rig, rig.surfaceStorage, false), river = Sum(rig, rig.directflow, true);
    EXPECT_NEAR(before + input * 54.0 + own * 6.0 - after - river, 0.0, 1e-9) << j;
    EXPECT_GT(river, own * 6.0) << j;
    before = after;
  }
  m->FinishRun(false);
}

TEST(SurfaceRoutingHeads, SweepsFollowNewConductancesAndTimeStep) {
  // the sweeps keep per-cell terms between calls: after new heads, new
  // conductances and another time step a used model must give the heads of
  // a fresh one
  const auto wave = [](int32_t r, int32_t c, double a) { return 100.2 + a * std::sin(r * 1.3) * std::cos(c * 0.7); };
  const auto solve = [](surfaceroutingclass& m, double dt) {
    m.ComputeConductances();
    double change = 1.0;
    for (int32_t it = 1; it <= 20000 && change > 1e-14; ++it) change = m.HeadSweep(it, dt);
  };
  for (double dt : {60.0, 20.0}) {
    SurfaceRig usedRig(5, 6, 10.0), freshRig(5, 6, 10.0);
    for (SurfaceRig* rig : {&usedRig, &freshRig})
      for (int32_t r = 1; r <= 5; ++r)
        for (int32_t c = 1; c <= 6; ++c) rig->dem[r][c] = 100.0 + 0.01 * ((r * 3 + c * 5) % 7) / 7.0;
    auto used = usedRig.Make(HeadMethod());
    auto fresh = freshRig.Make(HeadMethod());
    usedRig.InitTracers(*used);
    freshRig.InitTracers(*fresh);
    for (int32_t r = 1; r <= 5; ++r)
      for (int32_t c = 1; c <= 6; ++c) used->Head()[r][c] = used->HeadOld()[r][c] = wave(r, c, 0.05);
    solve(*used, 60.0);
    for (int32_t r = 1; r <= 5; ++r)
      for (int32_t c = 1; c <= 6; ++c) {
        used->Head()[r][c] = used->HeadOld()[r][c] = wave(r, c, -0.08);
        fresh->Head()[r][c] = fresh->HeadOld()[r][c] = wave(r, c, -0.08);
      }
    solve(*used, dt);
    solve(*fresh, dt);
    for (int32_t r = 1; r <= 5; ++r)
      for (int32_t c = 1; c <= 6; ++c)
        EXPECT_EQ(used->Head()[r][c], fresh->Head()[r][c]) << dt << ": " << r << "," << c;
    used->FinishRun(false);
    fresh->FinishRun(false);
  }
}

TEST(SurfaceRoutingHeads, CellKindsAndUpwinding) {
  SurfaceRig rig(3, 4, 10.0);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) rig.dem[r][c] = 100.0;
  rig.River(1, 4);
  rig.riverDepth[3][4] = 0.0;  // both river grids hold values, not both positive: neither land nor river
  rig.riverWidth[3][4] = 0.0;
  auto m = rig.Make(HeadMethod());
  rig.InitTracers(*m);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) m->Head()[r][c] = m->HeadOld()[r][c] = 100.0;
  m->Head()[2][3] = m->HeadOld()[2][3] = 100.1;  // wet, east of a dry cell
  m->Head()[3][4] = m->HeadOld()[3][4] = 100.3;
  m->Head()[1][4] = m->HeadOld()[1][4] = 100.5;
  m->ComputeConductances();
  const double wet = 0.1 * 10.0;  // depth times the Strickler coefficient of the land use
  // the dry cell's east face takes its wet neighbour's conductance, and so does its south face
  EXPECT_NEAR(m->RoughnessX()[2][2], wet, 1e-12);
  EXPECT_EQ(m->RoughnessY()[2][2], 0.0);  // the south neighbour is dry too: its own conductance 0, upwound from 0
  m->HeadSweep(1, 60.0);
  EXPECT_EQ(m->Head()[1][4], 100.0);  // river: its ground
  EXPECT_EQ(m->HeadOld()[1][4], 100.0);
  EXPECT_EQ(m->Head()[3][4], 100.3);  // neither: never changed by a sweep
  EXPECT_GT(m->Head()[2][2], 100.0);  // the dry cell receives water from the east
  m->FinishRun(false);
}

TEST(SurfaceRoutingHeads, NonFiniteHeadsEndTheRunOrAreDumped) {
  {  // without dump mode: a FATAL entry and code 199, not a silent NaN
    SurfaceRig rig(4, 4, 10.0);
    auto m = rig.Make(HeadMethod());
    rig.InitTracers(*m);
    // conductances that overflow make the head inf / inf
    m->ManningCoefficient()[2][2] = m->ManningCoefficient()[2][3] = 1e308;
    EXPECT_EQ(CodeOf([&] { Substep(rig, *m, 5.0); }), 199);
    EXPECT_NE(rig.Console().find("the water head of cell [2][2] became "), std::string::npos) << rig.Console();
    m->FinishRun(false);
  }
  {  // dump mode with at most two files: two files of 59 doubles, every NaN counted
    SurfaceRig rig(4, 4, 10.0);
    auto m = rig.Make(HeadMethod());
    rig.InitTracers(*m);
    DumpOptions options;
    options.dumpMode = true;
    options.maxDumpFiles = 2;
    m->SetDumpOptions(options);
    m->ManningCoefficient()[2][2] = m->ManningCoefficient()[2][3] = 1e308;
    const auto dumps = [] {
      std::vector<std::filesystem::path> files;
      for (const auto& f : std::filesystem::directory_iterator("."))
        if (f.path().filename().string().find("_2031061405.dmp") != std::string::npos) files.push_back(f.path());
      return files;
    };
    for (const auto& f : dumps()) std::filesystem::remove(f);
    m->BeginStep({2031, 6, 14, 5});
    Substep(rig, *m, 5.0, {2031, 6, 14, 5});
    const auto files = dumps();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_GE(m->DumpCount(), 3);
    // the names the set-up claims
    ASSERT_EQ(m->DumpFamilies().size(), 1u);
    DatedFamily family = m->DumpFamilies().front();
    family.first = family.last = {2031, 6, 14, 5};
    for (const auto& f : files) {
      EXPECT_EQ(std::filesystem::file_size(f), 472u);
      EXPECT_TRUE(family.Matches(f.filename().string())) << f;
      std::filesystem::remove(f);
    }
    EXPECT_TRUE(std::isnan(m->Head()[2][2]));  // the value found stays
    m->FinishRun(false);
  }
  {  // closeAfterDump: the FATAL entry after the dump, code 199
    SurfaceRig rig(4, 4, 10.0);
    auto m = rig.Make(HeadMethod());
    rig.InitTracers(*m);
    DumpOptions options;
    options.dumpMode = true;
    options.closeAfterDump = true;
    options.maxDumpFiles = 1;
    m->SetDumpOptions(options);
    m->ManningCoefficient()[3][3] = m->ManningCoefficient()[3][4] = 1e308;
    m->BeginStep({2031, 6, 15, 5});
    EXPECT_EQ(CodeOf([&] { Substep(rig, *m, 5.0, {2031, 6, 15, 5}); }), 199);
    EXPECT_NE(rig.Console().find("a dumpfile has been written and Kavro aborts now."), std::string::npos);
    for (const auto& f : std::filesystem::directory_iterator("."))
      if (f.path().filename().string().find("_2031061505.dmp") != std::string::npos) std::filesystem::remove(f);
    m->FinishRun(false);
  }
}

}  // namespace surface_routing_heads_test
