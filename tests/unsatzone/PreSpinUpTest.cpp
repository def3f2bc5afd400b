// The permafrost pre-spin-up of the soil model: degree days of whole days
// (with either form of hour stamps), a freezing sum found in the store, and
// the profile that replaces the initial temperatures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "unsatzone/SoilModelRig.h"

using kavro_test::HeatSection;
using kavro_test::SoilModelRig;

namespace {

// Three days of hourly steps stamped 1..24 (or 0..23): -4 degrees, -4, +6.
void RunThreeDays(unsatzonmodellklasse& model, SoilModelRig& rig, int32_t firstHour) {
  for (int32_t day = 1; day <= 3; ++day)
    for (int32_t h = firstHour; h < firstHour + 24; ++h) {
      rig.Set("temperature", day < 3 ? -4.0 : 6.0);
      model.PreSpinUpStep(StepDate{2004, 1, day, h});
    }
}

}  // namespace

TEST(PreSpinUp, WholeDaysWhateverTheHourStamps) {
  for (int32_t firstHour : {0, 1}) {
    SoilModelRig rig(1, 2);
    rig.outputDir = "out/";  // relative to the working directory of the run
    std::filesystem::create_directory(rig.dir / "out");
    rig.Add("temperature", 0.0);
    rig.Add("FreezingDegreeDays", 100.0);  // a sum of an earlier run continues
    rig.extraSections = HeatSection();
    auto model = rig.Build(kavro_test::OneSubbasin());
    ASSERT_TRUE(model->InitialTemperaturesPending());
    RunThreeDays(*model, rig, firstHour);
    const int32_t tdd = model->FindGrid("thawingDegreeDays", true);
    ASSERT_GT(tdd, 0);
    // the third day ends with the pre-spin-up
    model->FinishPreSpinUp();
    EXPECT_DOUBLE_EQ(rig.Grid("FreezingDegreeDays")[1][1], 108.0) << firstHour;
    EXPECT_EQ(model->FindGrid("thawingDegreeDays", true), 0);  // released
    EXPECT_FALSE(model->InitialTemperaturesPending());
    EXPECT_TRUE(std::filesystem::exists(rig.dir.path() / "out" / "thawingDegreeDays"));
    EXPECT_TRUE(std::filesystem::exists(rig.dir.path() / "out" / "Soil_Temperature_Stack"));
    // permafrost: TTOP below 0 at the table layer, the air mean above it
    const double* T = model->Grids().soilTemperature[1][1];
    EXPECT_LT(T[model->LayerCount()], 0.0);
    EXPECT_NEAR(T[0], -2.0 / 3.0, 1e-12);
  }
}

TEST(PreSpinUp, NeedsHeatTransfer) {
  SoilModelRig rig(1, 1);
  auto model = rig.Build(kavro_test::OneSubbasin());
  EXPECT_EQ(kavro_test::CodeOf([&] { model->PreSpinUpStep(StepDate{2004, 1, 1, 1}); }), 1040);
}

TEST(PreSpinUp, FullGridStoreIsReported) {
  SoilModelRig rig(1, 1);
  rig.Add("temperature", -3.0);
  rig.extraSections = HeatSection();
  auto model = rig.Build(kavro_test::OneSubbasin());
  for (int32_t i = 0; rig.store.FirstFree() < GridStore::kFull; ++i) rig.Add("filler" + std::to_string(i), 0.0);
  EXPECT_EQ(kavro_test::CodeOf([&] { model->PreSpinUpStep(StepDate{2004, 1, 1, 1}); }), 12);
  EXPECT_NE(rig.Console().find("no more free grids in memory, (max. 1000)!"), std::string::npos);
}
