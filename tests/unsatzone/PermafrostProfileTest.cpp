// TTOP and the permafrost profile against a numpy transcription of Smith &
// Riseborough's model (tools/soil_heat_reference.py).
#include <gtest/gtest.h>

#include "unsatzone/PermafrostProfile.h"
#include "unsatzone/SoilHeatReference.h"

namespace {
// Index 0 of the layer arrays is a placeholder, as layers count from 1; z[0] is the surface and
// z[k] the lower edge of layer k, so z[1] = 100 - 0.25 = 99.75.
struct Case {
  double D[7] = {0, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25};
  double ts[7] = {0, 0.45, 0.45, 0.42, 0.42, 0.40, 0.40};
  double th[7] = {0, 0.30, 0.32, 0.35, 0.36, 0.38, 0.40};
  double dry[7] = {0, 0.9, 0.9, 1.5, 1.5, 2.0, 2.0};
  double z[7] = {100.0, 99.75, 99.5, 99.25, 99.0, 98.75, 98.5};
  PermafrostColumn Column() const { return {6, D, ts, th, dry, z, 0.5562, 2.33}; }
};
}  // namespace

TEST(PermafrostProfile, TtopAndProfileMatchTheTranscription) {
  Case c;
  const PermafrostColumn col = c.Column();
  PermafrostClimate climate{1800.0, 900.0, -3.0, 1.0, 0.6, 0.9, 0.06};
  // Layer 4 is expected although the water content reaches saturation only in layer 6 (0.40 of
  // 0.40).
  EXPECT_EQ(PermafrostProfile::TableLayer(col), 4);
  EXPECT_NEAR(PermafrostProfile::Conductivity(col, 1, false), heatref::kFrozenConductivity, 1e-12);
  EXPECT_NEAR(PermafrostProfile::Conductivity(col, 1, true), heatref::kThawedConductivity, 1e-12);
  EXPECT_NEAR(PermafrostProfile::Ttop(col, climate), heatref::kTtop, 1e-12);
  double T[7] = {};
  PermafrostProfile::Profile(col, climate, T);
  for (int k = 0; k <= 6; ++k) EXPECT_NEAR(T[k], heatref::kProfile[k], 1e-12) << k;
}

TEST(PermafrostProfile, WarmClimateGivesTheThawedGradient) {
  Case c;
  const PermafrostColumn col = c.Column();
  PermafrostClimate climate{200.0, 1500.0, 4.0, 1.0, 1.0, 1.0, 0.06};
  // The expectations below hold only for a TTOP at or above 0, so the test stops here otherwise.
  ASSERT_GE(PermafrostProfile::Ttop(col, climate), 0.0);
  double T[7] = {7.5, 0, 0, 0, 0, 0, 0};
  PermafrostProfile::Profile(col, climate, T);
  EXPECT_EQ(T[0], 7.5);  // level 0 keeps its value
  EXPECT_EQ(T[1], 4.0);
  // Layer 1 is pinned above, so the steps start at 2: each adds 0.015 divided by the layer's
  // thawed conductivity, 0.01 degrees at 1.5.
  for (int k = 2; k <= 6; ++k)
    EXPECT_NEAR(T[k], T[k - 1] + 0.25 * 0.06 / PermafrostProfile::Conductivity(col, k, true), 1e-12);
}
