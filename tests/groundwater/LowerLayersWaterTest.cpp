// The water of the aquifer layers below the first: what the model's account
// says they hold (the run's guard against water made from nothing counts
// it), and fixed outflows that empty them: a sink stops when its layer's
// head reaches the bottom, whatever the layer and the solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "GroundwaterRig.h"

namespace lower_layers_water_test {
namespace {

using kavro_test::GroundwaterRig;
using kavro_test::GroundwaterSection;
using kavro_test::kDate;
using kavro_test::kSoilDepth;

constexpr int32_t kRows = 3, kColumns = 4;
constexpr double kThickness = 10.0, kSink = -1e-3, kHead = 99.5, kTopStorage = 0.2;

// the top of layer l = 2 or 3 under flat ground at 100 m
double Top(int l) { return 100.0 - kSoilDepth - (l - 2) * kThickness; }
double Bottom(int l) { return Top(l) - kThickness; }

WaterAccount Account(gwflowclass& m, bool start) {
  WaterScale scale;
  scale.weightSum = kRows * kColumns;
  WaterAccount a;
  EXPECT_TRUE(m.AccountWater(scale, start, a));
  return a;
}

}  // namespace

// Three layers of cells that exchange no water (no lateral flow, no leakage), every head at 99.5 m, above
// the tops of layers 2 (98.5 to 88.5 m) and 3 (88.5 to 78.5 m); the top layer drains with 0.2. Sinks of
// 1 mm/s in layers 2 and 3, 3.6 m of water an hour, empty them within two hourly steps. (The point
// iteration's confined coefficients are not below the drained one: a sub-step keeps the coefficient of its
// start, and a smaller confined one would carry a head that crosses the top past the bottom too.)
TEST(LowerLayersWater, ASinkEmptiesItsLayerToTheBottomAndNoFurther) {
  struct Case {
    int method;
    double storage2, storage3;
  };
  for (const Case& k : {Case{1, 0.2, 0.3}, Case{2, 0.1, 0.3}}) {
    SCOPED_TRACE(k.method == 1 ? "point iteration" : "line solver");
    GroundwaterRig rig(kRows, kColumns, 3);
    const double storage[] = {0.0, kTopStorage, k.storage2, k.storage3};
    for (int l = 1; l <= 3; ++l) {
      rig.Fill(rig.kx[l], [](int, int) { return 0.0; });
      rig.Fill(rig.ky[l], [](int, int) { return 0.0; });
      rig.Fill(rig.storage[l], [&](int, int) { return storage[l]; });
      if (l > 1) rig.Fill(rig.fixedFlux[l], [](int, int) { return kSink; });
    }
    GroundwaterSection s;
    s.method = k.method;
    s.layers = 3;
    auto m = rig.Make(s);
    // what the layers hold above their bottoms [mm]: above its top a layer stores with its own coefficient;
    // below it the point iteration drains it with the top layer's, the line solver with its own
    double held = 0.0;
    for (int l = 2; l <= 3; ++l) {
      const double drained = k.method == 1 ? kTopStorage : storage[l];
      held += 1000.0 * (storage[l] * (kHead - Top(l)) + drained * kThickness);
    }
    const WaterAccount start = Account(*m, true);
    EXPECT_NEAR(start.storage, held, 1e-9 * held);
    EXPECT_GE(start.capacity, start.storage);

    double sinks = 0.0, storageNow = start.storage, last = 0.0, capacity = start.capacity;
    for (int step = 1; step <= 4; ++step) {
      rig.Step(*m, kDate);
      const WaterAccount a = Account(*m, false);
      last = a.flow[WaterAccount::kSink];
      sinks += last;
      EXPECT_EQ(a.flow[WaterAccount::kSource], 0.0);
      // what left is what the layers hold less, and never more than they held or could hold (the guard's
      // sum keeps the largest capacity)
      EXPECT_NEAR(storageNow - a.storage, last, 1e-9 * held);
      storageNow = a.storage;
      capacity = std::max(capacity, a.capacity);
      EXPECT_LE(sinks, std::max(start.storage, capacity) + 1e-9 * held);
      for (int l = 2; l <= 3; ++l)
        for (int r = 1; r <= kRows; ++r)
          for (int c = 1; c <= kColumns; ++c)
            ASSERT_GE(m->Head(l)[r][c], Bottom(l) - 1e-9) << "layer " << l << ", step " << step;
    }
    // each layer is empty: its heads stand at its bottom, and the sinks take nothing more
    for (int l = 2; l <= 3; ++l) EXPECT_NEAR(m->Head(l)[2][3], Bottom(l), 1e-9) << "layer " << l;
    EXPECT_EQ(last, 0.0);
    EXPECT_GT(sinks, 5000.0);
    // the line solver drains each layer with its own coefficient: the sinks took exactly what they held
    if (k.method == 2) {
      EXPECT_NEAR(sinks, held, 1e-9 * held);
    }
  }
}

}  // namespace lower_layers_water_test
