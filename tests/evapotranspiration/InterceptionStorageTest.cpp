// Interception storage of vegetation layers: capacity, cover, overflow,
// evaporation bounds, empty layers, and the water balance of every step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "evapotranspiration/InterceptionStorage.h"

using IS = InterceptionStorage;

namespace {

TEST(InterceptionStorage, CapacityCoverOverflowAndEvaporation) {
  struct Case {
    const char* what;
    double input, lai, cover, cap, storage, pt, pi;
    int method;
    double throughfall, evaporation, storageAfter, ptAfter;
  };
  const Case cases[] = {
      // capacity 0.2 mm x LAI 3 = 0.6 mm
      {"fills to capacity, the rest falls through", 2.0, 3.0, 1.0, 0.2, 0.0, 0.0, 0.0, 0, 1.4, 0.0, 0.6, 0.0},
      {"no cover: all falls through, storage only drains", 2.0, 3.0, 0.0, 0.2, 0.5, 0.3, 0.0, 1, 2.0, 0.3, 0.2, 0.0},
      {"full storage without evaporation passes the input", 1.0, 3.0, 0.7, 0.2, 0.6, 0.0, 0.0, 0, 1.0, 0.0, 0.6, 0.0},
      {"method 2 empties the storage, transpiration falls by at most its value", 0.0, 3.0, 1.0, 0.2, 0.5, 0.2, 0.9, 2,
       0.0, 0.5, 0.0, 0.0},
      {"method 1 is bounded by transpiration", 0.4, 2.0, 0.5, 0.5, 0.1, 0.15, 9.0, 1, 0.2, 0.15, 0.15, 0.0},
  };
  for (const Case& c : cases) {
    double storage = c.storage, pt = c.pt;
    const IS::Result r = IS::Step(c.input, {true, c.lai, c.cover, c.cap}, IS::BoundOf(c.method), storage, pt, c.pi);
    EXPECT_NEAR(r.throughfall, c.throughfall, 1e-12) << c.what;
    EXPECT_NEAR(r.evaporation, c.evaporation, 1e-12) << c.what;
    EXPECT_NEAR(storage, c.storageAfter, 1e-12) << c.what;
    EXPECT_NEAR(pt, c.ptAfter, 1e-12) << c.what;
    EXPECT_NEAR(c.input, storage - c.storage + r.evaporation + r.throughfall, 1e-12) << c.what << ": water balance";
  }
}

// A column of three layers whose middle one is empty: the empty layer passes
// its input on, so the layer below is wetted, and the column balances:
// input = storage change + evaporation + throughfall of the lowest layer.
TEST(InterceptionStorage, EmptyMiddleLayerPassesItsInputOn) {
  const std::vector<IS::Layer> layers = {{true, 4.0, 0.9, 0.3}, {false, 0.0, 0.0, 0.3}, {true, 1.0, 0.6, 0.3}};
  std::vector<double> storage = {0.2, 0.0, 0.05};
  double pt = 0.5, reachedLowest = 0.0;
  for (int step = 0; step < 20; ++step) {
    const double input = std::fabs(std::sin(step * 1.3)) * 3.0;
    double before = 0.0, evaporation = 0.0;
    for (double s : storage) before += s;
    double water = input;
    for (size_t l = 0; l < layers.size(); ++l) {
      double ptLayer = pt;
      if (l == 2) reachedLowest += water;
      const IS::Result r = IS::Step(water, layers[l], IS::Bound::kTranspiration, storage[l], ptLayer, 0.0);
      evaporation += r.evaporation;
      water = r.throughfall;
    }
    double after = 0.0;
    for (double s : storage) after += s;
    EXPECT_NEAR(input, after - before + evaporation + water, 1e-12) << step;
  }
  EXPECT_GT(reachedLowest, 0.0);  // the lowest layer was wetted
  EXPECT_EQ(storage[1], 0.0);
}

}  // namespace
