// Before its first sub-step, the explicit routing gives a restart's velocity
// stack back as read, whether its compact arrays hold every level (a stack a
// run of the method left) or not (another method's, or an edited file).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "core/ModelDomain.h"
#include "core/memory_handling.h"
#include "surface/ExplicitRouting.h"

namespace {

TEST(ExplicitRoutingStacks, ARestartsVelocitiesReadBackBeforeTheFirstSubstep) {
  constexpr int32_t kRows = 3, kCols = 4;
  struct Case {
    const char* what;
    int32_t method;
    std::vector<double> levels;  // cell (2, 3); every other cell flows east at 0.5 m/s
  };
  const Case cases[] = {
      {"one direction, as its run left it", 2, {3, 0, 0, 0.75, 0, 0, 0, 0, 0, 101.5}},
      {"one direction, other directions set", 2, {3, 0.1, 0, 0.75, 0, -0.0, 0, 0, 0.2, 101.5}},
      {"one direction, none held", 4, {0, 0, 0, 0, 0.3, 0, 0, 0, 0, 99.0}},
      {"eight directions", 3, {7, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 100.25}},
  };
  for (const Case& k : cases) {
    memory_handling memory;
    const Matrix3D start = memory.matrix_3d(1, kRows, 1, kCols, 9, kRows);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        const std::vector<double> east = {3, 0, 0, 0.5, 0, 0, 0, 0, 0, 100.0 + r};
        const std::vector<double>& v = r == 2 && c == 3 ? k.levels : east;
        for (int32_t l = 0; l <= 9; ++l) start[r][c][l] = v[static_cast<size_t>(l)];
      }
    surface::VelocitySettings settings;
    settings.method = k.method;
    settings.cellSize = 10.0;
    surface::ExplicitRouting routing;
    routing.Prepare(ModelDomain(1, kRows, kCols, nullptr, nullptr, -9999.0), kRows, settings, start);
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        double got[10];
        ASSERT_TRUE(routing.CellLevels(surface::ExplicitRouting::Stack::kVelocity, r, c, got));
        for (int32_t l = 0; l <= 9; ++l)
          EXPECT_EQ(std::bit_cast<uint64_t>(got[l]), std::bit_cast<uint64_t>(start[r][c][l]))
              << k.what << ": " << r << "," << c << " level " << l;
        ASSERT_TRUE(routing.CellLevels(surface::ExplicitRouting::Stack::kFluxes, r, c, got));
        for (int32_t l = 0; l <= 9; ++l) EXPECT_EQ(got[l], 0.0) << k.what << ": no discharges yet";
      }
    memory.free_matrix_3d(start, 1, kRows);
  }
}

}  // namespace
