/*
 * Tests a check that turns the codes in a land-use grid into positions, counted from 1, in a
 * land-use table, or in a multilayer table when one is given. CheckFixture builds a small model
 * with both grids, runs the check and turns a thrown ModelError into a number to compare. The
 * tests then read back the grid, the log and the layer codes. The check rewrites grid and layer
 * codes in place, so a fixture serves one run. Failures (31, or 311 and 312 with a multilayer
 * table) have to come before the first replacement.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "core/Parallel.h"
#include "support/ModelFixture.h"
#include "tables/LanduseCodeCheck.h"
#include "tables/LanduseTable.h"
#include "tables/MultilayerLanduseTable.h"

namespace {

using Grid = std::vector<std::vector<double>>;
// As a zone value this puts a cell outside the zones, which exempts its land use from the test.
constexpr double kNo = -9999.0;

// A model with a zone grid (position 1) and a land-use grid "landuse"
// (position 2), both given row by row.
struct CheckFixture {
  // The matrices come from model.object and are freed through it. The destructor body runs before
  // members are destroyed, so the model is still alive then.
  kavro_test::TinyModel model;
  Matrix zone = nullptr;
  Matrix landuse = nullptr;
  int32_t rows, cols;

  // The size is taken from zoneValues alone, whose first row must exist; landuseValues needs at
  // least as many rows and columns, because Fill reads both with the same bounds.
  CheckFixture(const Grid& zoneValues, const Grid& landuseValues)
      : model(static_cast<int32_t>(zoneValues.size()), static_cast<int32_t>(zoneValues[0].size())),
        rows(static_cast<int32_t>(zoneValues.size())),
        cols(static_cast<int32_t>(zoneValues[0].size())) {
    zone = model.object->matrix(1, rows, 1, cols, rows);
    landuse = model.object->matrix(1, rows, 1, cols, rows);
    Fill(zone, zoneValues);
    Fill(landuse, landuseValues);
    model.object->RegisterGrid(1, "zone.asc", zone, nullptr, 1, "zone", 0, 1, rows);
    model.object->RegisterGrid(2, "landuse.asc", landuse, nullptr, 1, "landuse", 0, 1, rows);
  }
  ~CheckFixture() {
    model.object->free_matrix(zone, 1, rows, 1, cols);
    model.object->free_matrix(landuse, 1, rows, 1, cols);
  }
  // Matrices count rows and columns from 1, the nested vectors from 0, so m[1][1] takes
  // values[0][0].
  void Fill(Matrix m, const Grid& values) {
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) m[r][c] = values[size_t(r - 1)][size_t(c - 1)];
  }
  // Returns a copy counted from 0, which can be compared with a literal Grid and stays as it is
  // when the matrix changes later.
  Grid Landuse() const {
    Grid g(static_cast<size_t>(rows), std::vector<double>(static_cast<size_t>(cols)));
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) g[size_t(r - 1)][size_t(c - 1)] = landuse[r][c];
    return g;
  }
  // Runs the check; returns the failure code (0 on success).
  int Check(const LanduseTable& table, MultilayerLanduseTable* multilayer = nullptr, int32_t position = 2) {
    // Only a ModelError becomes a return value; another exception passes on and fails the test.
    try {
      CheckLanduseCodes(*model.object, position, table, multilayer, &firstLayer);
    } catch (const ModelError& e) {
      return e.code();
    }
    return 0;
  }
  std::string Log() const { return model.console.str(); }
  // Filled in by the check through its address. It stays null when the check has no grid to work
  // on, which NoGridNoCheck relies on.
  Matrix firstLayer = nullptr;
};

// The order of the codes sets their positions: with {10, 20, 30} code 20 has position 2.
LanduseTable Table(const std::vector<int32_t>& codes) {
  LanduseTable table;
  for (int32_t code : codes) table.Add(code);
  return table;
}

const Grid kAllValid{{1, 1, 1}, {1, 1, 1}};

// Moves on by one character after a hit, so overlapping occurrences count too.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LanduseCodeCheck, ReplacesCodesByPositions) {
  CheckFixture f(kAllValid, {{10, 20, 30}, {30, 20, 10}});
  ASSERT_EQ(f.Check(Table({10, 20, 30})), 0) << f.Log();
  EXPECT_EQ(f.Landuse(), (Grid{{1, 2, 3}, {3, 2, 1}}));
  // Compares pointers, not cell values: without a multilayer table the first layer is the
  // registered land-use matrix itself.
  EXPECT_EQ(f.firstLayer, f.landuse);
  const std::string log = f.Log();
  EXPECT_NE(log.find("1.: checking codes in land use grid\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2.:replacing codes in land use grid landuse.asc\n"), std::string::npos) << log;
  EXPECT_NE(log.find("10 replaced by 1 ...\n20 replaced by 2 ...\n30 replaced by 3 ...\n"), std::string::npos) << log;
}

TEST(LanduseCodeCheck, PositionsAlreadyEqualToCodes) {
  CheckFixture f(kAllValid, {{1, 2, 3}, {3, 2, 1}});
  ASSERT_EQ(f.Check(Table({1, 2, 3})), 0);
  EXPECT_EQ(f.Landuse(), (Grid{{1, 2, 3}, {3, 2, 1}}));
  EXPECT_EQ(f.Log().find("replaced by"), std::string::npos);
}

TEST(LanduseCodeCheck, CodesThatArePositionsOfOthersSwap) {
  // With the table {2, 1}, code 2 becomes 1 and code 1 becomes 2. Replacing one code after the
  // other over the whole grid would merge them, since cells just set to 1 would be taken for code
  // 1 again.
  CheckFixture f(kAllValid, {{1, 2, 2}, {1, 1, 2}});
  ASSERT_EQ(f.Check(Table({2, 1})), 0);
  EXPECT_EQ(f.Landuse(), (Grid{{2, 1, 1}, {2, 2, 1}}));
  // a chain: code 2 -> 1, 3 -> 2, 1 -> 3, each cell moved once
  CheckFixture chain(kAllValid, {{1, 2, 3}, {3, 2, 1}});
  ASSERT_EQ(chain.Check(Table({2, 3, 1})), 0);
  EXPECT_EQ(chain.Landuse(), (Grid{{3, 1, 2}, {2, 1, 3}}));
}

TEST(LanduseCodeCheck, CellsOutsideTheZonesAreNotTested) {
  CheckFixture f({{1, kNo, kNo}, {1, 1, 1}}, {{10, 77, 20}, {20, 10, 10}});
  ASSERT_EQ(f.Check(Table({10, 20})), 0) << f.Log();
  // 77 is no code but lies outside; the code 20 outside is replaced all the same
  EXPECT_EQ(f.Landuse(), (Grid{{1, 77, 2}, {2, 1, 1}}));
}

TEST(LanduseCodeCheck, UnknownCodeFailsAndLeavesTheGrid) {
  // The -9999 lies inside a zone, so it counts as an unknown code like 55 and gets no exemption as
  // a missing value.
  const Grid before{{10, 20, 30}, {20, -9999, 55}};
  CheckFixture f(kAllValid, before);
  EXPECT_EQ(f.Check(Table({10, 20, 30})), 31);
  EXPECT_EQ(f.Landuse(), before);
  const std::string dashes(71, '-');
  // the first failing cell in row order is reported
  EXPECT_NE(f.Log().find("\n" + dashes +
                         "\nland use -9999 in grid landuse.asc (landuse)\nis not present in the land "
                         "use table in the control file \n" +
                         dashes + "\n\n"),
            std::string::npos)
      << f.Log();
  // The second stage is not even announced: all cells are tested before any is replaced.
  EXPECT_EQ(f.Log().find("2.:replacing"), std::string::npos);
}

TEST(LanduseCodeCheck, FractionalCodesAreNoCodes) {
  // a fraction in a tested cell fails instead of passing unreplaced
  CheckFixture tested(kAllValid, {{10, 10.5, 20}, {20, 20, 20}});
  EXPECT_EQ(tested.Check(Table({10, 20})), 31);
  EXPECT_NE(tested.Log().find(") holds 10.5 at row 1, column 2; its values are codes, whole numbers"),
            std::string::npos)
      << tested.Log();
  // outside the zones it is neither tested nor replaced
  CheckFixture outside({{1, kNo, 1}, {1, 1, 1}}, {{10, 10.5, 20}, {20, 20, 20}});
  ASSERT_EQ(outside.Check(Table({10, 20})), 0);
  EXPECT_EQ(outside.Landuse(), (Grid{{1, 10.5, 2}, {2, 2, 2}}));
}

TEST(LanduseCodeCheck, NoGridNoCheck) {
  CheckFixture f(kAllValid, {{99, 99, 99}, {99, 99, 99}});
  // Position 0 stands for no land-use grid. The code 99 is not in the table, so a check that ran
  // would fail.
  ASSERT_EQ(f.Check(Table({10}), nullptr, 0), 0);
  EXPECT_TRUE(f.Log().empty()) << f.Log();
  EXPECT_EQ(f.firstLayer, nullptr);
}

TEST(LanduseCodeCheck, ResultDoesNotDependOnThreads) {
  const int32_t n = 40;
  Grid zone(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n), 1.0));
  Grid codes = zone;
  // Gives the codes 100 to 104; the table below lists them backwards, so 104 becomes 1 and 100
  // becomes 5.
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c) codes[size_t(r)][size_t(c)] = 100 + (r * 7 + c * 3) % 5;
  Grid first;
  const ScopedParallelThreshold forkEveryLoop(1);
  // omp_set_num_threads stays in force after the test, so the count is kept here to be put back
  // after the loop.
  const int defaultThreads = omp_get_max_threads();
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    CheckFixture f(zone, codes);
    ASSERT_EQ(f.Check(Table({104, 103, 102, 101, 100})), 0);
    // The run with one thread comes first and is the reference for the one with four.
    if (first.empty())
      first = f.Landuse();
    else
      EXPECT_EQ(f.Landuse(), first);
    // two bad cells: the one in the earlier row is reported whatever the threads
    Grid bad = codes;
    bad[30][1] = 7;
    // Row 12 wins although its bad cell is in the last column; with several threads, row 30 may
    // well be reached earlier.
    bad[12][39] = 8;
    CheckFixture g(zone, bad);
    EXPECT_EQ(g.Check(Table({104, 103, 102, 101, 100})), 31);
    EXPECT_NE(g.Log().find("land use 8 in grid"), std::string::npos);
  }
  omp_set_num_threads(defaultThreads);
  EXPECT_EQ(first[0][0], 5.0);  // code 100 is the fifth entry
}

// Multilayer table: the grid holds multilayer codes, the layers land-use codes.
TEST(LanduseCodeCheck, MultilayerGridAndLayerCodes) {
  CheckFixture f(kAllValid, {{5, 6, 5}, {6, 6, 5}});
  // Positions: 10 is 1, 1 is 2 and 20 is 3.
  const LanduseTable landuse = Table({10, 1, 20});
  MultilayerLanduseTable multilayer;
  multilayer.Add(5, {20, 10});
  multilayer.Add(6, {1, -9999});
  ASSERT_EQ(f.Check(landuse, &multilayer), 0) << f.Log();
  // Grid cells get positions in the multilayer table (5 is 1, 6 is 2), not in the land-use table.
  EXPECT_EQ(f.Landuse(), (Grid{{1, 2, 1}, {2, 2, 1}}));
  // The first number is the count of layers; then 20 has become 3 and 10 has become 1.
  EXPECT_EQ(multilayer[1].LayerCodes(), (std::vector<int32_t>{2, 3, 1}));
  // -9999 marks an empty layer after the first and is left as it is.
  EXPECT_EQ(multilayer[2].LayerCodes(), (std::vector<int32_t>{2, 2, -9999}));
  EXPECT_EQ(multilayer[1].LayerCodesAsRead(), (std::vector<int32_t>{2, 20, 10}));
  EXPECT_EQ(multilayer[1].GetCode(), 5);  // the entries keep their codes
  const std::string log = f.Log();
  EXPECT_NE(log.find("5 replaced by 1 ...\n6 replaced by 2 ...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 10 to 1\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 20 to 3\n"),
            std::string::npos);
  // code 1 sits at position 2: replaced from the code as read, never twice
  EXPECT_NE(log.find("Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 1 to 2"), std::string::npos);
  // Two replacements in type 5 and one in type 6; the empty layer logs none.
  EXPECT_EQ(Count(log, "Code replacement"), 3u);
}

TEST(LanduseCodeCheck, MultilayerFailures) {
  const std::string dashes(71, '-');
  // Each case spoils one thing: 10 is a land-use code but no multilayer type, 33 is in no land-use
  // entry, and -9999 is not allowed as first layer.
  const struct {
    const char* name;
    std::vector<int32_t> layers;  // layers of type 6
    double cell;                  // value of one cell
    int code;
    std::string message;
  } cases[] = {
      {"grid code not a multilayer type",
       {10, 1},
       10,
       311,
       "land use 10 in grid landuse.asc (landuse)\nis not present in the multilayer-landuse-table in the control file "
       "\n"},
      {"layer code missing",
       {10, 33},
       6,
       312,
       "\n" + dashes +
           "\nError: not all layer codes from landuse 6 from MultiLayer_Landuse-Table\nare present in the "
           "landuse-table in the control file: Here, code 33 is missing.\n" +
           dashes + "\n\n"},
      {"empty first layer",
       {-9999, 10},
       6,
       312,
       "\n\n" + dashes +
           "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not "
           "9999 or larger):\nHere, line 2 contains -9999 as first layer code.\n" +
           dashes + "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid before{{5, 6, 5}, {6, c.cell, 5}};
    CheckFixture f(kAllValid, before);
    MultilayerLanduseTable multilayer;
    multilayer.Add(5, {10, 1});
    multilayer.Add(6, c.layers);
    EXPECT_EQ(f.Check(Table({10, 1}), &multilayer), c.code);
    EXPECT_NE(f.Log().find(c.message), std::string::npos) << f.Log();
    // nothing changed: grid and layer codes as before
    EXPECT_EQ(f.Landuse(), before);
    // Type 5 is valid and stands before the faulty type 6. Replacing entry by entry would have
    // left {2, 1, 2} here, so all entries must pass before one is changed.
    EXPECT_EQ(multilayer[1].LayerCodes(), (std::vector<int32_t>{2, 10, 1}));
  }
}

}  // namespace
