// Regions of the grid "regression_regions" and their transition weights.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "SetupDriver.h"
#include "support/TestSupport.h"
#include "core/Parallel.h"
#include "setup/RegionTable.h"

using kavro_test::SetupDriver;

namespace regions_test {

namespace {

// Expected on cells outside the valid area, and used below as a bad region code when it stands on
// a valid cell.
constexpr double kNodata = -9999.0;
constexpr double kCs = SetupDriver::kCellSize;

// A rectangle of valid cells whose region grid holds region(r, c); D in cells.
std::function<void(SetupDriver&)> Regions(const std::function<double(int, int)>& region, double cells) {
  // The capture is by value, so the region function and the distance live on in the returned
  // function after the arguments of this call are gone.
  return [=](SetupDriver& s) {
    s.MakeRectangle();
    SetupDriver::WriteGrid(s.Path("grids/regions.asc"), region);
    s.AddStandardGrids(1, "grids/regions.asc regression_regions fillcode = 0;\n");
    char distance[64];
    // The section takes a length, not a cell count, hence the factor kCs. Seventeen significant
    // digits carry a double through text unchanged, so the weights can be compared exactly with
    // values computed from the distance in cells.
    std::snprintf(distance, sizeof distance, "%.17g\n", cells * kCs);
    s.SetSection("[region_transition_distance]", distance);
  };
}

}  // namespace

TEST(Regions, WithoutARegionGridEveryCellIsRegionOne) {
  SetupDriver run;
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const RegionTable* table = run.setup->Regions();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->regionCount, 1);
  EXPECT_EQ(table->largestCode, 1);
  // Without a region grid the single region still goes through the code map, as code 1 with rank
  // 1.
  EXPECT_EQ(table->codeMap.at(1), 1);
  const Matrix regions = run.Grid("regression_regions"), w1 = run.Grid("regression_weights1");
  ASSERT_TRUE(regions && w1);
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) {
      ASSERT_EQ(SetupDriver::Cell(regions, r, c), run.Valid(r, c) ? 1.0 : kNodata);
      // outside the extents too
      ASSERT_EQ(SetupDriver::Cell(w1, r, c), run.Valid(r, c) ? 1.0 : kNodata) << r << "," << c;
    }
  // Position gives 0 for a grid that is not in the store. With one region there is no second
  // region to weight, so neither the grid nor its file may appear.
  EXPECT_EQ(run.Position("regression_weights2"), 0);
  // The generated region grid has a file name derived from the zone grid, but it stays in memory:
  // only the weight grid is written, as the file checks below show.
  EXPECT_EQ(run.store[run.Position("regression_regions")].fileName, "grids/zones.$r1");
  EXPECT_TRUE(run.Exists("output/grids/zones.$w1"));
  EXPECT_FALSE(run.Exists("output/grids/zones.$r1"));
  EXPECT_FALSE(run.Exists("output/grids/zones.$w2"));
  EXPECT_NE(run.Console().find("generating region weight grids.........."), std::string::npos);

  ModelSettings settings;
  run.setup->HandOverSettings(settings);
  // The settings get the address of the setup's own table, not a copy.
  EXPECT_EQ(settings.regions, table);
}

TEST(Regions, TwoRegionsPassOverTheTransitionDistance) {
  // codes 7 in the west and 3 in the east; d = 4 cells
  SetupDriver run(Regions([](int, int c) { return c <= 6 ? 7.0 : 3.0; }, 4.0));
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const RegionTable& table = *run.setup->Regions();
  ASSERT_EQ(table.regionCount, 2);
  EXPECT_EQ(table.largestCode, 7);
  EXPECT_EQ(table.codeMap[3], 1);  // ascending code order
  EXPECT_EQ(table.codeMap[7], 2);
  // Records are indexed by rank, not by code: record 1 is code 3, columns 7 to 12 on 10 rows, so
  // 60 cells with mean column 9.5. The integer means drop the fraction, giving column 9 here and
  // row 5 from 5.5 for record 2.
  EXPECT_EQ(table.records[1].cellCount, 60.0);
  EXPECT_DOUBLE_EQ(table.records[1].meanColumnExact, 9.5);
  EXPECT_EQ(table.records[1].meanColumn, 9);
  EXPECT_EQ(table.records[2].meanRow, 5);

  const Matrix w1 = run.Grid("regression_weights1"), w2 = run.Grid("regression_weights2");
  const Matrix r2 = run.Grid("regression_regions2");
  ASSERT_TRUE(w1 && w2 && r2);
  EXPECT_EQ(run.Position("regression_regions3"), 0);
  // the nearest cell of the other region lies straight across the border
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) {
      const int across = c <= 6 ? 7 - c : c - 6;  // cells to the other region
      const bool near = across <= 4;
      // The own weight rises from one half at the border as distance / (2 d) + 0.5, with d = 4. At
      // exactly 4 cells it reaches 1.0, yet the cell still counts as near: the second region grid
      // names the neighbour there although its weight is 0.
      const double expected = near ? across / 8.0 + 0.5 : 1.0;
      ASSERT_DOUBLE_EQ(w1[r][c], expected) << r << "," << c;
      ASSERT_DOUBLE_EQ(w1[r][c] + w2[r][c], 1.0);
      // The second region grid holds the neighbour's original code, 3 or 7, not its rank; 0 means
      // no other region within reach.
      ASSERT_EQ(r2[r][c], near ? (c <= 6 ? 3.0 : 7.0) : 0.0) << r << "," << c;
    }
  EXPECT_DOUBLE_EQ(w1[5][4], 0.875);  // three cells from the border
  EXPECT_DOUBLE_EQ(w2[5][4], 0.125);
  for (const char* file : {"regions.$w1", "regions.$r2", "regions.$w2"})
    EXPECT_TRUE(run.Exists(std::string("output/grids/") + file)) << file;
  EXPECT_FALSE(run.Exists("output/grids/regions.$r3"));
}

TEST(Regions, ThreeRegionsShareTheCellsNearTheirMeetingPoint) {
  // west: 1; north-east: 2; south-east: 3
  SetupDriver run(Regions([](int r, int c) { return c <= 6 ? 1.0 : r <= 5 ? 2.0 : 3.0; }, 4.0));
  ASSERT_EQ(run.Run(), 0) << run.Console();
  ASSERT_EQ(run.setup->Regions()->regionCount, 3);
  const Matrix w1 = run.Grid("regression_weights1"), w2 = run.Grid("regression_weights2");
  const Matrix w3 = run.Grid("regression_weights3"), r2 = run.Grid("regression_regions2");
  const Matrix r3 = run.Grid("regression_regions3");
  ASSERT_TRUE(w1 && w2 && w3 && r2 && r3);
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) {
      for (const Matrix w : {w1, w2, w3}) {
        ASSERT_GE(w[r][c], -1e-12) << r << "," << c;
        ASSERT_LE(w[r][c], 1.0 + 1e-12) << r << "," << c;
      }
      // However the three shares are split, they must add up to the whole cell; the tolerance only
      // allows for rounding.
      ASSERT_NEAR(w1[r][c] + w2[r][c] + w3[r][c], 1.0, 1e-12) << r << "," << c;
    }
  // cell (5, 6): region 2 one cell east, region 3 one cell south-east
  const double d = 4.0, d2 = 1.0, d3 = std::sqrt(2.0);
  // The weights are rebuilt by hand for cell (5, 6). With d2 = 1 and d3 = 1.414, a is 3, b is 5
  // and e is 5.414.
  const double a = d - std::min(d2, d3), b = d + d2, e = d + d3;
  // Here t is about 0.191 and k about 0.0886, which leads to weights near 0.541, 0.246 and 0.213.
  // Keep the shortened half pi: the full value would move the weights by roughly 1e-9, far beyond
  // the 1e-12 tolerance.
  const double t = 0.5 * std::cos(1.5707963 * a / d), k = (0.9 - t) / (2.0 * d);
  const double u1 = 1.0 / a - k, u2 = 1.0 / b - k, u3 = 1.0 / e - k;
  EXPECT_EQ(r2[5][6], 2.0);
  EXPECT_EQ(r3[5][6], 3.0);
  EXPECT_NEAR(w1[5][6], u1 / (u1 + u2 + u3), 1e-12);
  EXPECT_NEAR(w2[5][6], u2 / (u1 + u2 + u3), 1e-12);
  EXPECT_NEAR(w3[5][6], u3 / (u1 + u2 + u3), 1e-12);
  // far from both others: its own region only
  EXPECT_EQ(w1[5][1], 1.0);
  EXPECT_EQ(r2[5][1], 0.0);
  EXPECT_EQ(r3[5][1], 0.0);
}

TEST(Regions, ShortTransitionKeepsEveryCellInItsRegion) {
  // Neighbouring cells lie one cell apart, so 0.6 cells reaches no other region and even columns 6
  // and 7 keep full weight.
  SetupDriver run(Regions([](int, int c) { return c <= 6 ? 1.0 : 2.0; }, 0.6));
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const Matrix w1 = run.Grid("regression_weights1"), w2 = run.Grid("regression_weights2");
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) {
      ASSERT_EQ(w1[r][c], 1.0);
      ASSERT_EQ(w2[r][c], 0.0);
    }
}

TEST(Regions, BadRegionGridsEndWithTheirCode) {
  struct Case {
    const char* name;
    std::function<double(int, int)> region;
    int code;
    const char* message;
  };
  // Both limits are tested from each side. The row-wise cell index modulo 31 gives codes 1 to 31,
  // one too many. The last case puts 32767 in the first cell and codes 1 to 29 elsewhere, so
  // exactly 30 regions with the highest allowed code must pass.
  const Case cases[] = {
      {"nodata on a valid cell", [](int r, int c) { return r == 4 && c == 4 ? kNodata : 1.0; }, 3,
       "invalid region code in grids/regions.asc!\n (codes has to be between 1 and 32767)!\n"},
      {"code 32768", [](int r, int) { return r == 2 ? 32768.0 : 1.0; }, 3, "invalid region code in grids/regions.asc"},
      {"code 0.5", [](int r, int) { return r == 2 ? 0.5 : 1.0; }, 3,
       "the grid grids/regions.asc (regression_regions) holds 0.5 at row 2, column 1; its values are codes, whole "
       "numbers"},
      {"31 codes", [](int r, int c) { return 1.0 + ((r - 1) * 12 + c - 1) % 31; }, 4,
       "too much zones in grids/regions.asc, (max. 30)!\n"},
      {"30 codes and 32767", [](int r, int c) { return r == 1 && c == 1 ? 32767.0 : 1.0 + ((r - 1) * 12 + c) % 29; },
       0, "ranking regions from grids/regions.asc for defaults"},
  };
  for (const Case& c : cases) {
    SetupDriver run(Regions(c.region, 2.0));
    EXPECT_EQ(run.Run(), c.code) << c.name << "\n" << run.Console();
    EXPECT_NE(run.Console().find(c.message), std::string::npos) << c.name << "\n" << run.Console();
    if (c.code == 0) {
      EXPECT_EQ(run.setup->Regions()->regionCount, 30);
    }
  }
  // This run adds no region grid, so it also shows that the distance section is required without
  // one.
  SetupDriver missing([](SetupDriver& s) {
    s.Replace("valley.ini", "[region_transition_distance]", "[region_transition]");
  });
  EXPECT_EQ(missing.Run(), 17);
  EXPECT_NE(missing.Console().find("[region_transition_distance]; (EOF)not found!"), std::string::npos);
}

// The threads find the same table, and a bad grid ends with what the row
// walk meets first: the 31st code before an invalid one, or the other way.
TEST(Regions, RankingAndItsLimitsAtEveryThreadCount) {
  // Codes rise along the rows, so the 31st first appears at index 30, row 3, column 7. A bad code
  // in row 8 comes after it and the run ends with 4; one at row 2, column 3 comes before it and
  // the run ends with 3.
  const auto codes31 = [](int r, int c) { return 1.0 + ((r - 1) * 12 + c - 1) % 31; };
  struct Case {
    const char* name;
    std::function<double(int, int)> region;
    int code;
  };
  const Case cases[] = {
      {"four regions", [](int r, int c) { return 1.0 + (r * 3 + c * 5) / 17 % 4 * 3; }, 0},
      {"31st code first", [=](int r, int c) { return r == 8 && c == 1 ? 0.0 : codes31(r, c); }, 4},
      {"invalid code first", [=](int r, int c) { return r == 2 && c == 3 ? 40000.0 : codes31(r, c); }, 3},
  };
  // A threshold of 1 is meant to make loops over this small grid of 120 cells fork too, so that
  // the thread counts below matter.
  const ScopedParallelThreshold forkEveryLoop(1);
  for (const Case& c : cases) {
    std::vector<RegionRecord> first;
    for (const int threads : {1, 3, 8}) {
      kavro_test::ScopedThreadCount count(threads);
      SetupDriver run(Regions(c.region, 2.0));
      ASSERT_EQ(run.Run(), c.code) << c.name << " " << threads << "\n" << run.Console();
      if (c.code != 0) continue;
      const RegionTable& table = *run.setup->Regions();
      ASSERT_EQ(table.regionCount, 4) << threads;
      EXPECT_EQ(table.largestCode, 10) << threads;
      // The four regions carry codes 1, 4, 7 and 10, so code 7 has rank 3.
      EXPECT_EQ(table.codeMap[7], 3) << threads;
      double cells = 0.0;
      for (const RegionRecord& record : table.records) cells += record.cellCount;
      EXPECT_EQ(cells, SetupDriver::kRows * SetupDriver::kColumns) << threads;
      // The one-thread run comes first and is the reference for 3 and 8 threads. The means are
      // compared without tolerance, so the way rows are divided among threads must not change even
      // the last bit.
      if (first.empty()) first = table.records;
      for (size_t k = 1; k < first.size(); ++k) {
        EXPECT_EQ(table.records[k].cellCount, first[k].cellCount) << threads;
        EXPECT_EQ(table.records[k].meanRowExact, first[k].meanRowExact) << threads;
        EXPECT_EQ(table.records[k].meanColumnExact, first[k].meanColumnExact) << threads;
      }
    }
  }
}

TEST(Regions, WeightsDoNotDependOnTheThreadCount) {
  SetupDriver run(Regions([](int r, int c) { return 1.0 + (r * 3 + c * 5) / 17 % 4; }, 3.5));
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const char* const names[] = {"regression_weights1", "regression_regions2", "regression_weights2",
                               "regression_regions3", "regression_weights3"};
  std::vector<std::vector<double>> before;
  for (const char* name : names) {
    const Matrix grid = run.Grid(name);
    ASSERT_NE(grid, nullptr) << name;
    // The values are copied, since the second computation may write into the same grids and would
    // then be compared with itself.
    std::vector<double>& cells = before.emplace_back();
    for (int r = 1; r <= SetupDriver::kRows; ++r) cells.insert(cells.end(), grid[r] + 1, grid[r] + 13);
  }
  const int threads = omp_get_max_threads();
  const ScopedParallelThreshold forkEveryLoop(1);
  // Picks a count that differs from the one of the first run: 1 if several threads were available,
  // otherwise 4.
  omp_set_num_threads(threads > 1 ? 1 : 4);
  run.setup->ComputeRegionWeight();
  // Restored before the comparison, because a failing ASSERT leaves the test at once and later
  // tests would inherit the changed count.
  omp_set_num_threads(threads);
  for (size_t g = 0; g < before.size(); ++g) {
    const Matrix grid = run.Grid(names[g]);
    for (int r = 1; r <= SetupDriver::kRows; ++r)
      for (int c = 1; c <= SetupDriver::kColumns; ++c)
        ASSERT_EQ(grid[r][c], before[g][static_cast<size_t>((r - 1) * 12 + c - 1)]) << names[g];
  }
}

}  // namespace regions_test
