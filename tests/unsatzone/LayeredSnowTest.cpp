// The layered snow model in the soil model: its sections, the cold start of
// the snow stacks, and a snow pack melting into the soil column.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "unsatzone/SoilModelRig.h"

using kavro_test::HeatSection;
using kavro_test::LayeredSnowSections;
using kavro_test::SoilModelRig;

namespace {

Matrix3D Stack(unsatzonmodellklasse& m, const char* name) { return (*m.Store())[m.FindGrid(name, true)].stack; }

// The rig's model with heat transfer and the layered snow pack, wired as the
// application wires it.
std::unique_ptr<unsatzonmodellklasse> BuildWithPack(SoilModelRig& rig) {
  rig.extraSections = HeatSection() + LayeredSnowSections();
  auto model = rig.Build(kavro_test::OneSubbasin());
  model->LinkWaterInput(false);
  model->InitTracers(0, nullptr, &rig.statistics, 200);
  return model;
}

}  // namespace

TEST(LayeredSnow, NeedsHeatTransferAndStartsWithoutSnow) {
  SoilModelRig off(1, 1);
  off.extraSections = LayeredSnowSections();
  EXPECT_EQ(off.BuildCode(kavro_test::OneSubbasin()), 1041);
  EXPECT_NE(off.Console().find("[heat_transfer] must be used as well"), std::string::npos);

  SoilModelRig rig(1, 2);
  rig.Add("temperature", -2.0);
  rig.Blank(1, 2);
  rig.extraSections = HeatSection() + LayeredSnowSections();
  auto model = rig.Build(kavro_test::OneSubbasin());
  ASSERT_TRUE(model->IsLayeredSnowActive());
  EXPECT_EQ(model->GetLayeredSnowProperties()->layerCount, 3);
  EXPECT_EQ(model->GetFreshSnowTemperatureOffset(), 0.5);
  EXPECT_EQ(Stack(*model, "SnowWaterEquivalentSolid")[1][1][2], 0.0);
  EXPECT_EQ(Stack(*model, "SnowLayerThickness")[1][1][2], -9999.0);
  EXPECT_EQ(Stack(*model, "SnowLayerThickness")[1][2][2], -9999.0);
  const double* z = Stack(*model, "geodetic_height_Snow")[1][1];
  EXPECT_DOUBLE_EQ(z[3], 500.0);  // on the soil surface
  EXPECT_DOUBLE_EQ(z[2], 500.1);
  EXPECT_EQ((*model->Store())[model->FindGrid("upperIndexSnow", true)].data[1][1], 3.0);
}

TEST(LayeredSnow, MeltingPackFeedsTheSoilAndKeepsTheWater) {
  SoilModelRig rig(1, 1);
  rig.Add("temperature", 4.0);
  rig.Add("precipitation", 0.0);
  auto model = BuildWithPack(rig);
  Matrix3D solid = Stack(*model, "SnowWaterEquivalentSolid");
  Matrix3D liquid = Stack(*model, "SnowWaterEquivalentLiquid");
  solid[1][1][2] = solid[1][1][3] = 25.0;  // two layers of snow on the soil
  const SoilGrids& g = model->Grids();
  const double* D = model->Profiles().Thickness(1);
  const auto water = [&]() {
    double w = 0.0;
    for (int32_t k = 1; k <= model->LayerCount(); ++k) w += g.theta[1][1][k] * D[k] * 1000.0;
    for (int32_t j = 1; j <= 3; ++j) w += solid[1][1][j] + liquid[1][1][j];
    return w;
  };
  double snow = 50.0;
  for (int32_t hour = 1; hour <= 24; ++hour) {
    // a cold start of the pack, then warm air; without a snow model nothing
    // clears level 0, where the pack's own totals stand: they are no new water
    rig.Set("temperature", hour == 1 ? -3.0 : 4.0);
    // the ground's grid is the meteorology's each step (the pack's outflow of
    // the last step stands there)
    rig.Set("precipitation", 0.0);
    const double before = water();
    const double et = g.realTranspiration[0][1][1];
    model->BeginStep(StepDate{2004, 3, 1, hour});
    model->RunStep(StepDate{2004, 3, 1, hour});
    const double out = g.directflow[1][1] + g.interflow[1][1] + g.baseflow[1][1] + (g.realTranspiration[0][1][1] - et);
    EXPECT_NEAR(water() - before, -out, 1e-6) << "hour " << hour;
    const double now = solid[1][1][1] + solid[1][1][2] + solid[1][1][3];
    EXPECT_LE(now, snow + 1e-9);
    snow = now;
  }
  EXPECT_LT(snow, 25.0);  // the warm air melts the pack
}

TEST(LayeredSnow, TheStepWritesTheSnowGridAndStacks) {
  SoilModelRig rig(1, 1);
  rig.Add("temperature", -2.0);
  rig.Add("precipitation", 0.0);
  std::string sections = LayeredSnowSections();
  // every snow output written every step
  for (size_t at = sections.find("0 write code"); at != std::string::npos; at = sections.find("0 write code", at))
    sections.replace(at, 1, "1");
  rig.extraSections = HeatSection() + sections;
  auto model = rig.Build(kavro_test::OneSubbasin());
  model->LinkWaterInput(false);
  model->InitTracers(0, nullptr, &rig.statistics, 200);
  model->SetInitialised(1);
  const StepDate date{2004, 3, 1, 6};
  model->BeginStep(date);
  model->RunStep(date);
  model->FinishStep(date);
  for (const char* file : {"upper.stk", "swes.stk", "swel.stk", "thsnow.stk", "hhsnow.stk", "hgsnow.stk", "qusnow.stk",
                           "thick.stk", "dens.stk", "tsnow.stk"}) {
    bool written = false;
    for (const auto& entry : std::filesystem::directory_iterator(rig.dir.path()))
      written = written || entry.path().filename().string().rfind(file, 0) == 0;
    EXPECT_TRUE(written) << file;
  }
}

// The soil model only reads the snow model's grids: what its pack makes of
// them (outflow, storages, melt) stands in the outcome record after a soil
// sub-step, for the snow model to apply. The soil writes the ground's grid
// itself only when no snow model takes the outflow.
TEST(LayeredSnow, ThePackLeavesTheSnowGridsToTheSnowModel) {
  const std::pair<const char*, double> snowGrids[] = {{"snowstorage_solid", 11.0},
                                                      {"snowstorage_liquid", 12.0},
                                                      {"snow_storage_total", 80.0},
                                                      {"melt_from_snowcover", 13.0},
                                                      {"snowcover_outflow", 7.0}};
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "the snow model takes the outflow" : "no snow model takes the outflow");
    SoilModelRig rig(1, 2);
    rig.Add("temperature", -3.0);
    rig.Add("precipitation", 0.0);
    rig.Add("rain_fraction", 1.5);
    for (const auto& [name, value] : snowGrids) rig.Add(name, value);
    auto model = BuildWithPack(rig);
    LayeredSnowOutcome* outcome = model->GetLayeredSnowOutcome();
    ASSERT_NE(outcome, nullptr);
    const Matrix ground = (*model->Store())[model->FindGrid("snowcover_outflow", true)].data;
    EXPECT_EQ(outcome->ground, ground);  // the first of the water path present
    outcome->outflowTaken = taken;       // as the snow model decides
    Matrix3D solid = Stack(*model, "SnowWaterEquivalentSolid");
    Matrix3D liquid = Stack(*model, "SnowWaterEquivalentLiquid");
    solid[1][1][2] = solid[1][1][3] = 25.0;  // cell 2 is bare
    liquid[1][1][0] = 4.0;                   // the snow model's water of the step
    const StepDate date{2004, 3, 1, 12};
    model->BeginStep(date);
    model->RunStep(date);
    for (const auto& [name, value] : snowGrids)
      for (int32_t c = 1; c <= 2; ++c) {
        const double now = (*model->Store())[model->FindGrid(name, true)].data[1][c];
        const bool writtenBySoil = !taken && std::string(name) == "snowcover_outflow";
        EXPECT_EQ(now, writtenBySoil ? outcome->outflow[1][c] : value) << name << " column " << c;
      }
    for (int32_t c = 1; c <= 2; ++c) {
      SCOPED_TRACE(testing::Message() << "column " << c);
      EXPECT_EQ(outcome->solved[1][c], 1.0);
      double ice = 0.0, water = 0.0;
      for (int32_t j = 1; j <= 3; ++j) {
        ice += solid[1][c][j];
        water += liquid[1][c][j];
      }
      EXPECT_DOUBLE_EQ(outcome->solid[1][c], ice);
      EXPECT_DOUBLE_EQ(outcome->liquid[1][c], water);
      EXPECT_DOUBLE_EQ(outcome->total[1][c], ice + water);
      EXPECT_DOUBLE_EQ(outcome->melt[1][c], std::max(0.0, 80.0 - ice - water));
      EXPECT_GE(outcome->outflow[1][c], 1.5);  // the rain passes
    }
    EXPECT_GT(outcome->solid[1][1], 0.0);  // the pack stays in the frost
  }
}

// The latent term of freezing is part of a layer's heat capacity, so it can
// never exceed it; the readable dump shows both for every layer.
TEST(LayeredSnow, LatentTermOfTheSoilIsTakenOnceUnderThePack) {
  SoilModelRig rig(1, 1);
  rig.Add("temperature", -4.0);
  rig.Add("precipitation", 0.0);
  rig.extraSections = HeatSection() + LayeredSnowSections();
  auto model = rig.Build(kavro_test::OneSubbasin());
  model->LinkWaterInput(false);
  model->SetDumpOptions(DumpOptions{true, false, false, 1});
  model->InitTracers(0, nullptr, &rig.statistics, 200);
  Matrix3D solid = Stack(*model, "SnowWaterEquivalentSolid");
  solid[1][1][2] = solid[1][1][3] = 30.0;
  const StepDate date{2004, 1, 10, 6};
  model->BeginStep(date);
  // the top soil freezing, the bottom layer far too hot: a dump
  double* T = model->Grids().soilTemperature[1][1];
  T[1] = -0.5;
  T[2] = -1.0;
  T[model->LayerCount()] = 100.0;
  model->RunStep(date);
  std::string name;
  for (const auto& entry : std::filesystem::directory_iterator(rig.dir.path()))
    if (entry.path().extension() == ".dmp_asc") name = entry.path().string();
  std::ifstream dump(name);
  ASSERT_TRUE(dump.good());
  std::map<std::string, std::vector<double>> rows;
  for (std::string line; std::getline(dump, line);) {
    std::istringstream in(line);
    std::string label;
    in >> label;
    for (double v; in >> v;) rows[label].push_back(v);
  }
  const std::vector<double>& latent = rows["dEOverdT_sl"];
  const std::vector<double>& capacity = rows["heatcap_sl"];
  const size_t n = static_cast<size_t>(model->LayerCount());
  ASSERT_EQ(latent.size(), capacity.size());
  ASSERT_GE(latent.size(), n);
  bool freezing = false;
  for (size_t k = latent.size() - n; k < latent.size(); ++k) {
    freezing = freezing || latent[k] > 0.0;
    EXPECT_LE(latent[k], capacity[k]) << "layer " << k;
  }
  EXPECT_TRUE(freezing);  // the top soil lies in the freezing range
}

// The snow model hands the pack its water of the time step in level 0 of the
// liquid stack, where the pack's own totals stand after each soil sub-step;
// the rain reaches the ground's grid as the canopy leaves it (less than the
// snow model's rain share), which the pack's outflow replaces after each
// sub-step: the hand-over and the ground's water enter once per time step
// however many soil sub-steps share it. A cell under snow and a bare cell,
// each closing its balance (soil and pack) step by step.
TEST(LayeredSnow, SnowModelWaterEntersOncePerStepAtAnySubstepCount) {
  for (const int32_t substeps : {1, 3}) {
    SCOPED_TRACE(testing::Message() << substeps << " soil sub-steps");
    SoilModelRig rig(1, 2);
    rig.substeps = substeps;
    rig.Add("temperature", 4.0);
    rig.Add("precipitation", 0.0);
    rig.Add("rain_fraction", 1.5);
    auto model = BuildWithPack(rig);
    ASSERT_EQ(model->GetSubsteps(), substeps);
    Matrix3D solid = Stack(*model, "SnowWaterEquivalentSolid");
    Matrix3D liquid = Stack(*model, "SnowWaterEquivalentLiquid");
    solid[1][1][2] = solid[1][1][3] = 25.0;  // cell 2 is bare
    const SoilGrids& g = model->Grids();
    const double* D = model->Profiles().Thickness(1);
    const auto water = [&](int32_t c) {
      double w = 0.0;
      for (int32_t k = 1; k <= model->LayerCount(); ++k) w += g.theta[1][c][k] * D[k] * 1000.0;
      for (int32_t j = 1; j <= 3; ++j) w += solid[1][c][j] + liquid[1][c][j];
      return w;
    };
    const double handOver[3] = {0.0, 4.0, 2.5};  // by column
    const double ground = 0.9;                    // the canopy caught 0.6 mm of the rain
    for (int32_t hour = 1; hour <= 8; ++hour) {
      const StepDate date{2004, 3, 1, hour};
      rig.Set("precipitation", ground);
      double before[3], out[3] = {0.0, 0.0, 0.0}, et[3];
      for (int32_t c = 1; c <= 2; ++c) {
        liquid[1][c][0] = handOver[c];  // as the snow model leaves it
        before[c] = water(c);
        et[c] = g.realTranspiration[0][1][c] + g.realEvaporation[1][c];
      }
      model->BeginStep(date);
      for (int32_t j = 1; j <= substeps; ++j) {
        model->RunStep(date);
        for (int32_t c = 1; c <= 2; ++c) out[c] += g.directflow[1][c] + g.interflow[1][c] + g.baseflow[1][c];
      }
      for (int32_t c = 1; c <= 2; ++c) {
        out[c] += g.realTranspiration[0][1][c] + g.realEvaporation[1][c] - et[c];
        EXPECT_NEAR(water(c) - before[c], handOver[c] + ground - out[c], 1e-9) << "hour " << hour << " column " << c;
      }
    }
    EXPECT_LT(solid[1][1][1] + solid[1][1][2] + solid[1][1][3], 50.0);  // the pack melts meanwhile
  }
}

// A run stopped after an hour and started again from every stack and grid it
// wrote (in doubles) goes on as the unbroken run, with the heat carried by
// the water (method 12) under a melting pack: the water fluxes between the
// soil layers and between the snow layers are part of that state. Without
// their two stacks the restart warns and its temperatures drift.
TEST(LayeredSnow, AStoredStartUnderAPackContinuesTheRun) {
  std::string heat = HeatSection();
  heat.replace(heat.find("\n2 method"), 9, "\n12 method");
  const StepDate first{2004, 3, 1, 1}, second{2004, 3, 1, 2};
  const char* soilStacks[] = {"theta.stack.grd", "hh.stack.grd", "hgeo.stack.grd", "temper.stack", "qunten.stack.grd"};
  const std::pair<const char*, const char*> snowStacks[] = {
      {"swes.stk", "SnowWaterEquivalentSolid"}, {"swel.stk", "SnowWaterEquivalentLiquid"},
      {"thsnow.stk", "theta_Snow"},             {"hhsnow.stk", "hydraulic_heads_Snow"},
      {"hgsnow.stk", "geodetic_height_Snow"},   {"thick.stk", "SnowLayerThickness"},
      {"dens.stk", "SnowDensity"},              {"tsnow.stk", "Temperature_Stack_Snow"},
      {"qusnow.stk", "q_down_Snow"}};
  // the temperatures of soil and pack after the second hour
  const auto temperatures = [](unsatzonmodellklasse& m) {
    std::vector<double> t;
    for (const char* name : {"Soil_Temperature_Stack", "Temperature_Stack_Snow"}) {
      const double* v = Stack(m, name)[1][1];
      t.insert(t.end(), v + 1, v + (name[0] == 'S' ? m.LayerCount() : 3) + 1);
    }
    return t;
  };
  for (const bool keepFluxes : {true, false}) {
    SCOPED_TRACE(keepFluxes ? "the flux stacks kept" : "the flux stacks left out");
    SoilModelRig rig(1, 1);
    rig.Add("temperature", -3.0);
    rig.Add("precipitation", 0.0);
    rig.extraSections = heat + LayeredSnowSections();
    auto whole = rig.Build(kavro_test::OneSubbasin());
    whole->LinkWaterInput(false);
    whole->InitTracers(0, nullptr, &rig.statistics, 200);
    Stack(*whole, "SnowWaterEquivalentSolid")[1][1][2] = Stack(*whole, "SnowWaterEquivalentSolid")[1][1][3] = 25.0;
    whole->BeginStep(first);
    whole->RunStep(first);
    const SoilGrids& g = whole->Grids();
    const Matrix3D soil[] = {g.theta, g.hydraulicHeads, g.geodeticHeads, g.soilTemperature, g.qDown};
    for (size_t i = 0; i < 5; ++i)
      if (keepFluxes || i < 4) whole->WriteStack(soilStacks[i], soil[i], whole->LayerCount(), false, true, false);
    for (const auto& [file, name] : snowStacks)
      if (keepFluxes || std::string(name) != "q_down_Snow")
        whole->WriteStack(file, Stack(*whole, name), 3, false, true, false);
    for (auto [file, grid] : {std::pair{"gwstand.grd", g.groundwaterDistance}, {"gwlevel.grd", g.groundwaterLevel},
                              {"gwtheta.grd", g.thetaInGwLevel}, {"deltagw.grd", g.baseflow},
                              {"upper.stk", (*whole->Store())[whole->FindGrid("upperIndexSnow", true)].data}})
      whole->WriteGrid(file, grid, false, true, false);
    rig.Set("temperature", 4.0);  // the pack starts to melt
    whole->BeginStep(second);
    whole->RunStep(second);
    const std::vector<double> unbroken = temperatures(*whole);
    whole->FinishRun(false);

    kavro_test::SoilSection stored = kavro_test::OneSubbasin();
    stored.storageMode = 3;
    auto restarted = rig.Build(stored);
    restarted->LinkWaterInput(false);
    restarted->InitTracers(0, nullptr, &rig.statistics, 200);
    restarted->BeginStep(second);
    restarted->RunStep(second);
    if (keepFluxes) {
      EXPECT_EQ(temperatures(*restarted), unbroken);
      EXPECT_EQ(rig.Console().find("Warning! There was no stored q_down stack"), std::string::npos);
    } else {
      EXPECT_NE(temperatures(*restarted), unbroken);
      for (const char* file : {"qunten.stack.grd to read", "qusnow.stk to read"})
        EXPECT_NE(rig.Console().find(file), std::string::npos) << file;
      EXPECT_NE(rig.Console().find("Warning! There was no stored q_down stack"), std::string::npos);
    }
    restarted->FinishRun(false);
  }
}
