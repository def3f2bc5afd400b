// The surface routing over a catchment whose grids hold only each row's span
// of catchment cells gives, cell for cell, what it gives over the rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SurfaceRig.h"
#include "core/StoredSpans.h"

using namespace kavro_test;

namespace {

constexpr int32_t kRows = 24, kCols = 30;
// A diagonal band of catchment, eleven cells wide, falling east to a river
// in each row's last cell; the rectangle around it is nodata.
std::vector<RowExtent> BandExtents() {
  std::vector<RowExtent> e(kRows + 1, RowExtent{0, -1});
  for (int32_t r = 1; r <= kRows; ++r) e[static_cast<size_t>(r)] = {r / 2 + 1, r / 2 + 11};
  return e;
}

void Band(SurfaceRig& rig, const std::vector<RowExtent>& band) {
  // the model's row extents are the catchment's, as the set-up makes them
  rig.extents = band;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      const RowExtent e = band[static_cast<size_t>(r)];
      const bool inside = c >= e.first && c <= e.last;
      rig.zone[r][c] = inside ? 1.0 : -9999.0;
      rig.dem[r][c] = 100.0 - 0.05 * c + 0.3 * std::sin(r * 0.3) * std::cos(c * 0.2);
      if (c == e.last) rig.River(r, c);
    }
}

}  // namespace

TEST(SurfaceRoutingSpans, SameResultsOverSpansAsOverTheRectangle) {
  const std::vector<RowExtent> band = BandExtents();
  const StoredSpans spans = StoredSpans::FromExtents(kRows, kCols, band.data());
  [[maybe_unused]] const int64_t held = spans.HeldCells(1, kRows);  // not in the checked build
  for (int32_t method : {2, 3, 5, 6}) {
    std::vector<double> results[2];
    int64_t bytes[2] = {0, 0};
    for (int32_t run = 0; run < 2; ++run) {
      SurfaceRig rig(kRows, kCols, 10.0);
      Band(rig, band);
      const int64_t before = memory_handling::SpannedBlockBytes();
      if (run == 1) StoredSpans::Install(StoredSpans::FromExtents(kRows, kCols, band.data()));
      SurfaceSection s;
      s.method = method;
      s.minStep = method == 6 ? 600.0 : 60.0;
      if (method == 6) s.velocitySteps = 10;
      auto m = rig.Make(s);
      rig.InitTracers(*m);
      for (int32_t j = 0; j < 2; ++j) {
        for (int32_t r = 1; r <= kRows; ++r)
          for (int32_t c = 1; c <= kCols; ++c)
            rig.directflow[r][c] = rig.riverDepth[r][c] > 0.0 ? 0.0 : rig.surfaceStorage[r][c] + 5.0;
        m->RunStep(kDay);
      }
      bytes[run] = memory_handling::SpannedBlockBytes() - before;
      // every held cell of the grids the model keeps; the rig's own grids whole
      results[run].assign(rig.surfaceStorage.cells.begin(), rig.surfaceStorage.cells.end());
      results[run].insert(results[run].end(), rig.directflow.cells.begin(), rig.directflow.cells.end());
      for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = spans.First(r); c <= spans.Last(r, kCols); ++c) {
          results[run].insert(results[run].end(), {m->QIn()[r][c], m->QOut()[r][c]});
          for (int32_t level = 0; level <= 9; ++level)
            results[run].insert(results[run].end(), {m->VelocityLevel(r, c, level), m->FluxLevel(r, c, level)});
        }
      m->FinishRun(false);
      m.reset();
      StoredSpans::Remove();
    }
    EXPECT_EQ(results[0], results[1]) << "method " << method;
    // over the rectangle nothing follows the spans; over the spans every grid
    // and stack holds the held cells only (a stack: its levels)
    EXPECT_EQ(bytes[0], 0) << "method " << method;
    EXPECT_GT(bytes[1], 0) << "method " << method;
#ifndef KAVRO_CHECKED_BUILD
    // (the checked build holds the rectangle, its gaps poisoned)
    EXPECT_EQ(bytes[1] % (held * 8), 0) << "method " << method;
#endif
  }
}
