#include <gtest/gtest.h>

#include <regex>

#include "SurfaceRig.h"
#include "support/ExampleControl.h"

using namespace kavro_test;

TEST(SurfaceRoutingSetup, SectionValuesAndSubstepBounds) {
  struct Case {
    std::string name;
    int interval, substeps;
    double minStep, maxStep;
    double expectMin, expectMax;
    const char* info;     // logged when the maximum changes
    const char* warning;  // logged when the minimum changes
  };
  const Case cases[] = {
      {"max 700 becomes 900, min 250 becomes 1800/7", 60, 2, 250, 700, 1800.0 / 7.0, 900, "changed from 700 to 900",
       "changed from 250 to 257.143"},
      {"divisors stay", 60, 2, 10, 900, 10, 900, nullptr, nullptr},
      {"minimum 0 becomes the sub-step", 60, 2, 0, 900, 1800, 900, nullptr, "changed from 0 to 1800"},
      {"bounds above the sub-step become it", 60, 1, 5000, 7200, 3600, 3600, "changed from 7200 to 3600",
       "changed from 5000 to 3600"},
  };
  for (const Case& c : cases) {
    SurfaceRig rig(3, 3);
    SurfaceSection s;
    s.interval = c.interval;
    s.minStep = c.minStep;
    s.maxStep = c.maxStep;
    auto m = rig.Make(s, c.substeps);
    EXPECT_EQ(m->FlowPathMethod(), 2) << c.name;
    EXPECT_DOUBLE_EQ(m->MinSubTimeStep(), c.expectMin) << c.name;
    EXPECT_DOUBLE_EQ(m->MaxSubTimeStep(), c.expectMax) << c.name;
    const std::string log = rig.Console();
    EXPECT_EQ(log.find("longest allowed subtimestep changed") != std::string::npos, c.info != nullptr) << c.name;
    if (c.info) {
      EXPECT_NE(log.find(c.info), std::string::npos) << c.name << log;
    }
    EXPECT_EQ(log.find("shortest allowed subtimestep changed") != std::string::npos, c.warning != nullptr)
        << c.name;
    if (c.warning) {
      EXPECT_NE(log.find(c.warning), std::string::npos) << c.name << log;
    }
    m->FinishRun(false);
  }
}

TEST(SurfaceRoutingSetup, Refusals) {
  struct Case {
    std::string name;
    std::function<void(SurfaceRig&, SurfaceSection&)> change;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"method 0", [](SurfaceRig&, SurfaceSection& s) { s.method = 0; }, 10,
       "invalid method (0) read for SurfaceRoutingModel"},
      {"method 7", [](SurfaceRig&, SurfaceSection& s) { s.method = 7; }, 10, "invalid method (7)"},
      {"glacier codes alone",
       [](SurfaceRig& r, SurfaceSection&) { r.Register("GlacierCodes", r.zone); }, 2,
       "Surface routing module cannot be used when glacier model is active"},
      {"unreadable value", [](SurfaceRig&, SurfaceSection& s) { s.fluxStack = ""; s.fluxWrite = -1; }, 17,
       "error in control file"},
  };
  for (const Case& c : cases) {
    SurfaceRig rig(3, 3);
    SurfaceSection s;
    c.change(rig, s);
    if (c.name == "unreadable value") {
      // the write code line holds a word
      std::string text = s.Text();
      text.replace(text.find("\n-1\n"), 4, "\nmany\n");
      WriteFile(rig.dir / "control.ini", text);
    }
    EXPECT_EQ(CodeOf([&] { rig.Make(s); }), c.code) << c.name;
    EXPECT_NE(rig.Console().find(c.text), std::string::npos) << c.name << rig.Console();
  }
}

TEST(SurfaceRoutingSetup, MissingSoilModelGridIs33AndFreesTheStore) {
  SurfaceRig rig(3, 3);
  EXPECT_EQ(CodeOf([&] { rig.Make(SurfaceSection{}, 1, false); }), 33);
  EXPECT_NE(rig.Console().find("directflow not found in memory"), std::string::npos) << rig.Console();
  // the grids registered before the failure are gone again
  for (int32_t p = 1; p < GridStore::kFull; ++p)
    EXPECT_NE(rig.store[p].internalName, "SurfaceRoutingVelocity");
}

// The application deletes the model unfinished when a model set up after
// it fails; the checked build's leak check sees any matrix it or the grid
// store keeps (write codes that sum periods, keep minima and maxima).
TEST(SurfaceRoutingSetup, AModelNeverFinishedFreesItsMatricesWhenDeleted) {
  for (const bool finished : {false, true}) {  // a model finished first is not freed twice
    SurfaceRig rig(3, 3);
    SurfaceSection section;
    section.velocityWrite = 1320;
    section.fluxWrite = 20;
    auto model = rig.Make(section, 2);
    ASSERT_EQ(model->FlowPathMethod(), 2);
    if (finished) model->FinishRun(false);
    model.reset();
    EXPECT_EQ(rig.Console().find("FATAL"), std::string::npos) << rig.Console();
  }
}

TEST(SurfaceRoutingSetup, InertWithoutFlowControlOrInSpinUp) {
  {
    SurfaceRig rig(3, 3);
    SurfaceSection s;
    s.flowControl = 0;
    auto m = rig.Make(s);
    EXPECT_EQ(m->GetFlowControl(), 0);
    EXPECT_EQ(m->GetTotalRunoff(), nullptr);
    rig.directflow[2][2] = 5.0;
    m->RunStep({2021, 7, 1, 1});
    EXPECT_EQ(rig.directflow[2][2], 5.0);
    EXPECT_EQ(rig.store.FirstFree(), 12);  // nothing registered beyond the rig's grids
    m->FinishRun(true);
  }
  {
    SurfaceRig rig(3, 3);
    rig.settings.hruMode = 1;
    auto m = rig.Make(SurfaceSection{});
    EXPECT_EQ(m->GetFlowControl(), 0);
  }
}

TEST(SurfaceRoutingSetup, GridsOptionalStatisticsAndLinkedGrids) {
  SurfaceRig rig(4, 5);
  rig.zone[1][1] = -9999.0;
  OwnedGrid curvature(4, 5, 7.0);
  rig.Register("Plancurvature", curvature);
  SurfaceSection s;
  s.storageStatistics = "storage.stat 1001";
  auto m = rig.Make(s);
  EXPECT_EQ(m->PlanCurvature(), curvature.data());  // linked, not recomputed
  EXPECT_EQ(curvature[2][2], 7.0);
  EXPECT_EQ(m->VelocityLevel(1, 1, 5), -9999.0);
  EXPECT_EQ(m->VelocityLevel(2, 2, 5), 0.0);
  EXPECT_EQ(m->WeightLevel(1, 1, 7), -9999.0);
  EXPECT_EQ(m->WeightLevel(1, 1, 8), 0.0);
  EXPECT_EQ(m->ManningCoefficient()[2][2], 10.0);  // the table's default Strickler coefficient
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "storage.stat"));
  const char* names[] = {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes", "SurfaceRoutingWeights",
                         "SurfaceRoutingHead", "SurfaceRoutingHeadOld", "SurfaceRoutingRoughnessX",
                         "SurfaceRoutingRoughnessY", "SurfaceRoutingManningCoeff", "SurfaceRoutingQIn",
                         "SurfaceRoutingQOut", "CriticalShearStress"};
  for (const char* name : names) EXPECT_GT(m->FindGrid(name, false), 0) << name;
  m->FinishRun(false);
  for (const char* name : names) EXPECT_EQ(m->FindGrid(name, false), 0) << name;
  EXPECT_GT(m->FindGrid("Plancurvature", false), 0);
}

TEST(SurfaceRoutingSetup, RoughnessOfTheUpperLanduseLayer) {
  // two layers: codes 1 and 2 at a cell; the upper (2) gives the coefficient
  SurfaceRig rig(3, 3);
  BlockKeys k1, k2;
  k1.more = "SR_K_ST = 11;\n";
  k2.more = "SR_K_ST = 22;\n";
  rig.landuseText = std::make_unique<TableText>(
      std::vector<std::string>{Block(1, "VariableDayCount", k1), Block(2, "VariableDayCount", k2)});
  rig.settings.landuse = rig.landuseText->table.get();
  auto m = rig.Make(SurfaceSection{});
  EXPECT_EQ(m->ManningCoefficient()[2][2], 11.0);
  m->FinishRun(false);
}

// A type in the one-line table format has no Strickler coefficient (0): every
// method but 5, which ignores the land use, would hold the water of its cells
// and divide by it in the rill law, so the set-up refuses it where a cell
// uses it, naming the type and the key.
TEST(SurfaceRoutingSetup, ALanduseWithoutStricklerCoefficientIsRefusedWhereCellsUseIt) {
  const std::string oneLine =
      "2 old 0.2 60 60 60 60 60 60 60 60 60 60 60 60 1 120 240 360 2 4 4 2 0.03 0.05 0.05 0.03 "
      "0.9 0.95 0.95 0.9 0.3 0.4 0.4 0.3 1.0 345\n";
  struct Case {
    int method;
    bool used;  // a cell of the old type
    int code;
  };
  const Case cases[] = {{1, true, 29}, {2, true, 29}, {3, true, 29}, {4, true, 29},
                        {5, true, 0},  {6, true, 29}, {2, false, 0}};
  for (const Case& c : cases) {
    SurfaceRig rig(2, 2);
    rig.landuseText =
        std::make_unique<TableText>(std::vector<std::string>{Block(1, "VariableDayCount", BlockKeys{}), oneLine});
    ASSERT_EQ(rig.landuseText->code, 0) << rig.landuseText->Log();
    rig.settings.landuse = rig.landuseText->table.get();
    if (c.used) rig.landuse1[2][1] = 2.0;
    SurfaceSection s;
    s.method = c.method;
    std::unique_ptr<surfaceroutingclass> m;
    EXPECT_EQ(CodeOf([&] { m = rig.Make(s); }), c.code) << c.method << " " << c.used;
    EXPECT_EQ(rig.Console().find("landuse type 2 (old): key \"SR_K_ST\": 0 is not above 0, but the surface routing "
                                 "(SurfaceRoutingModel, flow-path method " +
                                 std::to_string(c.method) + ")") != std::string::npos,
              c.code != 0)
        << rig.Console();
    if (m) m->FinishRun(false);
  }
}

// As a user meets it: the valley with its settlement written in the one-line
// format ends the set-up with code 29 before any step.
TEST(SurfaceRoutingSetup, TheValleyWithAOneLineLanduseEndsTheSetUp) {
  TempDir dir;
  MakeCatchment(dir.path().string(), 8, 6, 1, true);
  const std::string control = std::regex_replace(
      ReadFile(dir / "valley.ini"), std::regex("\\n3 settlement method = VariableDayCount \\{[^}]*\\}"),
      "\n3 settlement 0.15 150 150 150 150 150 150 150 150 150 150 150 150 1 120 240 360 1 1 1 1 0.5 0.5 0.5 0.5 "
      "0.3 0.3 0.3 0.3 0.2 0.2 0.2 0.2 1.0 345");
  ASSERT_NE(control.find("3 settlement 0.15"), std::string::npos);
  WriteFile(dir / "old.ini", control);
  const CommandResult run = RunCommand("OMP_NUM_THREADS=1 '" + KavroBinary() + "' old.ini", dir.path().string());
  EXPECT_EQ(run.exitCode, 29) << Tail(run.output);
  EXPECT_EQ(Occurrences(run.output, "landuse type 3 (settlement): key \"SR_K_ST\": 0 is not above 0"), 1u)
      << Tail(run.output);
  EXPECT_EQ(run.output.find("time loop:"), std::string::npos) << Tail(run.output);
}
