// Ice and liquid of the snow layers after a solver step: holding capacity,
// layers that melt away, compaction and merging, a new top layer; the water
// of the pack is kept or released, never lost.
#include <gtest/gtest.h>

#include <vector>

#include "unsatzone/LayeredSnowPack.h"
#include "unsatzone/SoilColumnFixture.h"

namespace {

// Three snow layers of nominal thickness 0.1 m, reference density 300 kg/m3.
struct Pack {
  SoilTableEntry type;
  LayeredSnowPack pack;
  std::vector<double> I, L, theta, thetaSat, D, f, rho, T;
  Pack()
      : type(soiltest::MakeSoil(soiltest::Uniform(3, 0.1), {{0.9, 0.02, 5.0, 2.5, 1e-3}})),
        pack(LayeredSnowSettings{}, Type(type), 3),
        I(4, 0.0), L(4, 0.0), theta(4, -9999.0), thetaSat(4, 0.9), D(4, -9999.0), f(4, 0.0), rho(4, -9999.0),
        T(4, -9999.0) {}
  static const SoilTableEntry& Type(SoilTableEntry& e) {
    e.DryDensity.assign(4, 300.0);
    return e;
  }
  SnowLayers View() { return {I.data(), L.data(), theta.data(), thetaSat.data(), D.data(), f.data(), rho.data(), T.data()}; }
  // level i holding water w (mm) in thickness d, liquid share fu
  void Layer(int i, double w, double d, double fu, double t = -1.0) {
    D[i] = d;
    theta[i] = w / (d * 1000.0);
    rho[i] = theta[i];
    f[i] = fu;
    I[i] = (1.0 - fu) * w;
    T[i] = t;
  }
  double Water() const {
    double s = 0.0;
    for (int i = 1; i <= 3; ++i)
      if (theta[i] >= 0.0) s += theta[i] * D[i] * 1000.0;
    return s;
  }
};

}  // namespace

TEST(LayeredSnowPack, LiquidBeyondTheHoldingCapacityIsReleased) {
  Pack p;
  p.Layer(3, 120.0, 0.4, 1.0 / 6.0);  // 100 mm ice, 20 mm liquid
  const double before = p.Water();
  const double released = p.pack.UpdateSnowLayers(p.View());
  EXPECT_NEAR(p.I[3], 100.0, 1e-9);
  EXPECT_NEAR(p.L[3], 10.0, 1e-9);
  EXPECT_NEAR(released, 10.0, 1e-9);
  EXPECT_NEAR(p.Water() + released, before, 1e-9);
  EXPECT_NEAR(p.f[3], 10.0 / 110.0, 1e-12);
  EXPECT_LT(p.T[3], 0.0);  // liquid at the freezing temperature of its share
  EXPECT_EQ(p.theta[1], -9999.0);
}

// A saturated layer whose ice melted shrinks with it, and with the liquid it
// releases; once its ice is more than its pores hold, it is as thick as its
// ice needs at saturation. Denser (up to water's density), the column solver
// pressed the content beyond saturation into the layer below, whose content
// was cut at 1: 0.79 mm of a cell lost in one step of a valley.
TEST(LayeredSnowPack, LayerShrunkBelowItsIceKeepsItWithinItsPores) {
  struct Case {
    const char* name;
    double thickness, liquidShare, iceBefore;
  };
  for (const Case& k : {Case{"half of a saturated layer's ice melted", 0.1, 0.5, 90.0},
                        Case{"the valley's layer under a pack of two", 0.0185365, 0.4975, 15.1342}}) {
    Pack p;
    const double water = p.thetaSat[3] * k.thickness * 1000.0;
    p.Layer(3, water, k.thickness, k.liquidShare);
    p.theta[3] = p.thetaSat[3];
    p.I[3] = k.iceBefore;
    const double before = p.Water();
    const double released = p.pack.UpdateSnowLayers(p.View());
    const double ice = (1.0 - k.liquidShare) * water;
    EXPECT_NEAR(p.I[3], ice, 1e-9) << k.name;
    EXPECT_NEAR(p.L[3], 0.0, 1e-9) << k.name;
    EXPECT_NEAR(p.D[3], ice / (1000.0 * p.thetaSat[3]), 1e-12) << k.name;
    EXPECT_LE(p.theta[3], p.thetaSat[3]) << k.name;
    EXPECT_NEAR(p.theta[3] * p.D[3] * 1000.0, p.I[3] + p.L[3], 1e-9) << k.name;
    EXPECT_NEAR(p.Water() + released, before, 1e-9) << k.name;
  }
}

TEST(LayeredSnowPack, LayerWithoutIceMeltsAwayAndTheLayersAboveMoveDown) {
  Pack p;
  p.Layer(2, 30.0, 0.1, 0.2, -2.0);
  p.Layer(3, 2.0, 0.05, 0.99);  // 0.02 mm of ice left
  const double before = p.Water();
  const double released = p.pack.UpdateSnowLayers(p.View());
  EXPECT_NEAR(p.Water() + released, before, 1e-9);
  EXPECT_GT(released, 1.9);
  EXPECT_NEAR(p.I[3], 24.0, 1e-9);  // the former layer 2
  EXPECT_LT(p.T[3], 0.0);
  EXPECT_EQ(p.theta[2], -9999.0);  // layer 1 was empty, and so is the renewed top
}

TEST(LayeredSnowPack, LightBottomLayerIsCompactedAndAThinOneAbsorbsTheLayerAbove) {
  Pack p;
  p.Layer(2, 10.0, 0.1, 0.0, -4.0);
  p.Layer(3, 4.0, 0.1, 0.0, -1.0);  // 40 kg/m3 of a 300 reference: compacted to 0.0133 m, then merged
  const double before = p.Water();
  const double released = p.pack.UpdateSnowLayers(p.View());
  EXPECT_EQ(released, 0.0);
  EXPECT_NEAR(p.Water(), before, 1e-9);
  EXPECT_NEAR(p.I[3], 14.0, 1e-9);
  EXPECT_NEAR(p.T[3], (4.0 * -1.0 + 10.0 * -4.0) / 14.0, 1e-12);
  EXPECT_NEAR(p.theta[3] * p.D[3] * 1000.0, 14.0, 1e-9);
  EXPECT_EQ(p.theta[2], -9999.0);
  EXPECT_EQ(p.theta[1], -9999.0);
}
