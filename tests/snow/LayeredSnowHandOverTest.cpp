// The snow model's hand-overs to the soil model's layered snow pack.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "snow/LayeredSnowHandOver.h"

namespace {

// One cell's stacks of n layers (entries 0..n), an empty pack.
struct Pack {
  int n;
  std::vector<double> solid, liquid, thickness, density, temperature;
  double upper;
  std::vector<double> maxThickness, freshDensity;
  LayeredSnowHandOver pack;

  explicit Pack(int layers, bool heat = true)
      : n(layers), solid(layers + 1, 0.0), liquid(layers + 1, 0.0), thickness(layers + 1, -9999.0),
        density(layers + 1, -9999.0), temperature(layers + 1, -9999.0), upper(layers + 1),
        maxThickness(layers + 1, 0.0), freshDensity(layers + 1, 0.0) {
    for (int k = 1; k <= n; ++k) {
      maxThickness[k] = 0.05 * k;   // m
      freshDensity[k] = 100.0 + 20 * k;  // kg/m3
    }
    pack = LayeredSnowHandOver(n, maxThickness.data(), freshDensity.data(), heat, -1.0);
  }
  LayeredSnowHandOver::Cell Cell() {
    return {solid.data(), liquid.data(), thickness.data(), density.data(), temperature.data(), &upper};
  }
  double Layers() const {
    double s = 0.0;
    for (int k = 1; k <= n; ++k) s += solid[k];
    return s;
  }
};

}  // namespace

TEST(LayeredSnowHandOver, MassIdentityOverRandomHandOvers) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> amount(-25.0, 30.0), weight(0.2, 1.0), air(-15.0, 4.0);
  for (int n = 1; n <= 6; ++n) {
    Pack p(n);
    for (int i = 0; i < 400; ++i) {
      const double before = p.Layers(), liquidBefore = p.liquid[0];
      const double w = weight(random), c = amount(random);
      p.pack.Change(p.Cell(), w, c, air(random));
      const double change = p.Layers() - before;
      if (c >= 0.0)
        EXPECT_NEAR(change, w * c, 1e-9);
      else
        EXPECT_NEAR(change, -std::min(w * -c, before), 1e-9);
      EXPECT_NEAR(p.solid[0], p.Layers(), 1e-12);
      EXPECT_GE(p.liquid[0], liquidBefore);
      // a consistent pack: layers upper..n filled, their volume and mass agree
      const int u = static_cast<int>(p.upper);
      ASSERT_GE(u, 1);
      ASSERT_LE(u, n + 1);
      for (int k = 1; k <= n; ++k) {
        if (k < u) {
          EXPECT_EQ(p.solid[k], 0.0) << n << " " << k;
          continue;
        }
        EXPECT_NEAR(p.thickness[k] * p.density[k] * 1000.0, p.solid[k] + p.liquid[k], 1e-9) << k;
        if (k > 1) {
          EXPECT_LE(p.thickness[k], p.maxThickness[k] + 1e-12);
        }
        EXPECT_LE(p.temperature[k], 0.0);
      }
    }
  }
}

TEST(LayeredSnowHandOver, FillsFromTheBottomAndEmptiesFromTheTop) {
  Pack p(3);
  // layer 3 holds 0.15 m at 160 kg/m3: 24 mm; layer 2 0.1 m at 140: 14 mm; layer 1 the rest
  p.pack.Change(p.Cell(), 1.0, 50.0, 2.0);
  EXPECT_NEAR(p.solid[3], 24.0, 1e-12);
  EXPECT_NEAR(p.solid[2], 14.0, 1e-12);
  EXPECT_NEAR(p.solid[1], 12.0, 1e-12);
  EXPECT_EQ(p.upper, 1.0);
  // fresh snow warmer than 0 degC enters at 0 degC
  EXPECT_EQ(p.temperature[3], 0.0);
  // layer 1 takes any amount
  p.pack.Change(p.Cell(), 1.0, 100.0, -5.0);
  EXPECT_NEAR(p.solid[1], 112.0, 1e-12);
  EXPECT_NEAR(p.temperature[1], (-6.0 * 100.0) / 112.0, 1e-12);

  // removing exactly a layer's snow empties it, its water goes to entry 0
  p.liquid[1] = 3.0;
  EXPECT_EQ(p.pack.Change(p.Cell(), 1.0, -112.0, -5.0), 0.0);
  EXPECT_EQ(p.solid[1], 0.0);
  EXPECT_EQ(p.thickness[1], -9999.0);
  EXPECT_EQ(p.temperature[1], -9999.0);
  EXPECT_EQ(p.liquid[0], 3.0);
  EXPECT_EQ(p.upper, 2.0);
  // more than the pack holds: every layer empties, and the caller learns
  // what the pack could not give (a melt beyond it is no water)
  const double held = p.solid[0];
  ASSERT_GT(held, 0.0);
  EXPECT_NEAR(p.pack.Change(p.Cell(), 0.5, -1000.0, -5.0), 500.0 - held, 1e-12);
  EXPECT_EQ(p.solid[0], 0.0);
  EXPECT_EQ(p.upper, 4.0);
}

TEST(LayeredSnowHandOver, UpperIndexBelowOneStartsAtTheTopLayer) {
  for (double u : {0.0, -3.0}) {
    Pack p(3);
    p.upper = u;
    p.pack.Change(p.Cell(), 1.0, 5.0, -2.0);
    EXPECT_EQ(p.solid[1], 5.0);
    EXPECT_EQ(p.solid[0], 5.0);
    p.upper = u;
    // entry 0 is the pack total, never a layer to take snow from
    p.pack.Change(p.Cell(), 1.0, -2.0, -2.0);
    EXPECT_EQ(p.solid[1], 3.0);
    EXPECT_EQ(p.solid[0], 3.0);
  }
}

TEST(LayeredSnowHandOver, CheckFindsGapsAndWaterWithoutSnow) {
  Pack p(4);
  EXPECT_FALSE(p.pack.Check(p.Cell()).Any());
  p.solid = {7.0, 0.0, 2.0, 0.0, 5.0};
  p.liquid = {0.0, 1.0, 0.0, 0.0, 0.0};
  const LayeredSnowHandOver::Gap gap = p.pack.Check(p.Cell());
  EXPECT_EQ(gap.solid, 2);
  EXPECT_EQ(gap.liquid, 1);
  Pack single(1);
  single.solid = {0.0, 0.0};
  single.liquid = {0.0, 4.0};
  EXPECT_FALSE(single.pack.Check(single.Cell()).Any());
}
