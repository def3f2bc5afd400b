/*
 * Checks how SoilTable::CheckSoilCodes turns the soil codes of a grid into the positions of their
 * types in the table. Each test builds a CheckFixture, which reads a table from generated control
 * text and puts a zone grid and a soil grid into the model's store. The check then works on the
 * soil grid in place, so the tests compare the cells afterwards, the error code and the entries in
 * the diagnostics file. The last test repeats a good and a bad grid with several thread counts.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <string>
#include <vector>

#include "core/ModelError.h"
#include "core/Parallel.h"
#include "support/ModelFixture.h"
#include "tables/SoilTable.h"

using kavro_test::TinyModel;

namespace soil_code_check_test {

namespace {

// A 1-based grid over rows 1..nrows and columns 0..ncols.
struct Grid {
  int32_t nrows, ncols;
  std::vector<double> cells;
  // Row pointers into cells, indexed from 1; rows[0] stays null. They point into this object's own
  // buffer, so a copied Grid would still refer to the cells of its source.
  std::vector<double*> rows;
  Grid(int32_t r, int32_t c, const std::vector<std::vector<double>>& values)
      : nrows(r), ncols(c), cells(static_cast<size_t>(r + 1) * static_cast<size_t>(c + 1), 0.0),
        rows(static_cast<size_t>(r) + 1, nullptr) {
    for (int32_t i = 1; i <= r; ++i) {
      // Each row takes c + 1 cells, so with 3 columns row 2 starts at cell 8. Column 0 exists but
      // stays 0.0.
      rows[static_cast<size_t>(i)] = &cells[static_cast<size_t>(i) * static_cast<size_t>(c + 1)];
      for (int32_t j = 1; j <= c; ++j)
        rows[static_cast<size_t>(i)][j] = values[static_cast<size_t>(i - 1)][static_cast<size_t>(j - 1)];
    }
  }
  Matrix data() { return rows.data(); }
  std::vector<std::vector<double>> Values() const {
    std::vector<std::vector<double>> v(static_cast<size_t>(nrows), std::vector<double>(static_cast<size_t>(ncols)));
    for (int32_t i = 1; i <= nrows; ++i)
      for (int32_t j = 1; j <= ncols; ++j)
        v[static_cast<size_t>(i - 1)][static_cast<size_t>(j - 1)] = rows[static_cast<size_t>(i)][j];
    return v;
  }
};

using Rows = std::vector<std::vector<double>>;
constexpr double kNo = -9999.0;

// A soil table of the given codes (one-line types of the short variant),
// a zone grid and a soil grid in the store at position 5.
struct CheckFixture {
  TinyModel m;
  SoilTable table;
  Grid zones;
  Grid soil;
  CheckFixture(const std::vector<int>& codes, const Rows& zoneValues, const Rows& soilValues)
      : m(static_cast<int32_t>(soilValues.size()), static_cast<int32_t>(soilValues[0].size()), Control(codes)),
        zones(static_cast<int32_t>(zoneValues.size()), static_cast<int32_t>(zoneValues[0].size()), zoneValues),
        soil(static_cast<int32_t>(soilValues.size()), static_cast<int32_t>(soilValues[0].size()), soilValues) {
    // Variant 1 matches the short lines that Control writes; the layer and hydraulic values of the
    // longer formats would be missing from them.
    table.Read(*m.object, 1);
    m.store[1].internalName = "zones";
    m.store[1].data = zones.data();
    m.store[5].internalName = "soil_types";
    m.store[5].fileName = "soils.asc";
    m.store[5].data = soil.data();
  }
  // Static because the initializer of m calls it before the fixture is complete. Codes {10, 20}
  // give a count of 2 and the lines "10 s10 1 2 3 4" and "20 s20 1 2 3 4".
  static std::string Control(const std::vector<int>& codes) {
    std::string text = "[soil_table]\n" + std::to_string(codes.size()) + "\n";
    for (const int c : codes) text += std::to_string(c) + " s" + std::to_string(c) + " 1 2 3 4\n";
    return text;
  }
  // Returns the code of the ModelError, or 0 if none was thrown, so that a test can go on to look
  // at the grid and the entries after a failure.
  int Check() {
    try {
      table.CheckSoilCodes(*m.object, 5);
    } catch (const ModelError& e) {
      return e.code();
    }
    return 0;
  }
  // Entries written by the check, without the start and end lines.
  std::vector<std::string> Entries() {
    std::vector<std::string> texts;
    const std::string xml = m.Diagnostics();
    const std::string desc = "description= \"";
    for (size_t at = xml.find(desc); at != std::string::npos; at = xml.find(desc, at + 1)) {
      const size_t begin = at + desc.size();
      const std::string text = xml.substr(begin, xml.find("\"/>", begin) - begin);
      if (text.rfind("Kavro ", 0) != 0) texts.push_back(text);
    }
    return texts;
  }
};

TEST(SoilCodeCheck, NoGridNothingDone) {
  // Code 7 is not in the table, so the check would fail if it looked at the grid; grid position 0
  // has to end it before that.
  CheckFixture f({1}, {{1.0}}, {{7.0}});
  EXPECT_EQ(f.table.CheckSoilCodes(*f.m.object, 0), nullptr);
  EXPECT_TRUE(f.Entries().empty());
  EXPECT_EQ(f.soil.Values(), (Rows{{7.0}}));
}

TEST(SoilCodeCheck, CodesInTableOrderStayAsTheyAre) {
  // Each code equals its position, so there is no "replaced by" entry, and the returned pointer is
  // the stored grid itself.
  CheckFixture f({1, 2, 3}, {{1, 1}, {1, 1}}, {{3, 1}, {2, 2}});
  EXPECT_EQ(f.table.CheckSoilCodes(*f.m.object, 5), f.soil.data());
  EXPECT_EQ(f.soil.Values(), (Rows{{3, 1}, {2, 2}}));
  EXPECT_EQ(f.Entries(), (std::vector<std::string>{"1.: checking soil type codes",
                                                   "2.:replacing soil type codes soils.asc"}));
}

TEST(SoilCodeCheck, CodesBecomePositionsWithoutCascading) {
  CheckFixture a({10, 20}, {{1, 1, 1}}, {{20, 10, 20}});
  EXPECT_EQ(a.Check(), 0);
  EXPECT_EQ(a.soil.Values(), (Rows{{2, 1, 2}}));
  EXPECT_EQ(a.Entries(), (std::vector<std::string>{"1.: checking soil type codes",
                                                   "2.:replacing soil type codes soils.asc", "10 replaced by 1 ...",
                                                   "20 replaced by 2 ..."}));
  // codes that are each other's positions swap their cells
  CheckFixture b({2, 1}, {{1, 1, 1}}, {{1, 2, 1}});
  EXPECT_EQ(b.Check(), 0);
  EXPECT_EQ(b.soil.Values(), (Rows{{2, 1, 2}}));
  // a code written twice: the type that moves it decides, not the one
  // already standing at that position
  CheckFixture c({2, 2, 3}, {{1, 1, 1}}, {{2, 3, 2}});
  EXPECT_EQ(c.Check(), 0);
  EXPECT_EQ(c.soil.Values(), (Rows{{1, 3, 1}}));
}

TEST(SoilCodeCheck, CellsOutsideTheZoneGridAreNotTestedButReplaced) {
  // outside: 99 is no code and stays, 10 is and is replaced
  CheckFixture f({10, 20}, {{1, kNo, kNo}}, {{20, 99, 10}});
  EXPECT_EQ(f.Check(), 0);
  EXPECT_EQ(f.soil.Values(), (Rows{{2, 99, 1}}));
}

TEST(SoilCodeCheck, FractionalCodesAreRefused) {
  // 3.5 would be taken as soil type 3: the first fraction in row order is
  // named with its cell, and the grid stays as read
  CheckFixture f({7, 3, 30, 9, 0}, {{1, 1, 1}, {1, 1, 1}}, {{3, 7, 7}, {3, 9.99, -0.5}});
  EXPECT_EQ(f.Check(), 32);
  EXPECT_EQ(f.soil.Values(), (Rows{{3, 7, 7}, {3, 9.99, -0.5}}));
  EXPECT_NE(f.Entries().back().find("the grid soils.asc (soil_types) holds 9.99 at row 2, column 2; its values are "
                                    "codes, whole numbers"),
            std::string::npos)
      << f.Entries().back();
  // whole codes are replaced by their positions
  CheckFixture whole({7, 3, 30, 9, 0}, {{1, 1, 1}, {1, 1, 1}}, {{3, 30, 7}, {3, 9, 0}});
  EXPECT_EQ(whole.Check(), 0);
  EXPECT_EQ(whole.soil.Values(), (Rows{{2, 3, 1}, {2, 4, 5}}));
}

TEST(SoilCodeCheck, UnknownCodeIsFatalAndLeavesTheGrid) {
  CheckFixture f({10, 20}, {{1, 1}, {1, 1}}, {{10, 20}, {20, 15}});
  EXPECT_EQ(f.Check(), 32);
  EXPECT_EQ(f.soil.Values(), (Rows{{10, 20}, {20, 15}}));
  const std::vector<std::string> entries = f.Entries();
  // Two entries mean that the "replacing" entry was not written: the check of the cells ends
  // before the first replacement. ASSERT guards the access to entries[1].
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1],
            ";--;soil type 15 in grid soils.asc (soil_types);is not present in the control file ;--;;");
}

TEST(SoilCodeCheck, EmptyTableFailsAtTheFirstTestedCell) {
  // The cell with 4 has no zone and is passed over, so the entry must name 5.
  CheckFixture f({}, {{kNo, 1}}, {{4, 5}});
  EXPECT_EQ(f.Check(), 32);
  EXPECT_NE(f.Entries().back().find("soil type 5 in grid"), std::string::npos);
}

TEST(SoilCodeCheck, SameResultWithAnyNumberOfThreads) {
  Rows zone(40, std::vector<double>(30, 1.0));
  Rows good(40, std::vector<double>(30, 0.0));
  // The codes run through 10, 20, 30 and 40, so each position is the code divided by 10. Row 1,
  // column 2 gives 13 % 4 = 1 and so code 20.
  for (size_t r = 0; r < 40; ++r)
    for (size_t c = 0; c < 30; ++c) good[r][c] = static_cast<double>(10 * (1 + (r * 7 + c * 3) % 4));
  Rows bad = good;
  // A thread working on later rows can meet 66 or 77 before another one reaches 55, yet the entry
  // must name 55 for each thread count.
  bad[17][29] = 55;  // the first unknown code in row order
  bad[18][0] = 66;
  bad[35][3] = 77;
  const ScopedParallelThreshold forkEveryLoop(1);
  const int saved = omp_get_max_threads();
  for (const int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    CheckFixture ok({10, 20, 30, 40}, zone, good);
    EXPECT_EQ(ok.Check(), 0);
    const Rows replaced = ok.soil.Values();
    for (size_t r = 0; r < 40; ++r)
      for (size_t c = 0; c < 30; ++c) ASSERT_EQ(replaced[r][c], good[r][c] / 10.0);
    CheckFixture fails({10, 20, 30, 40}, zone, bad);
    EXPECT_EQ(fails.Check(), 32);
    EXPECT_NE(fails.Entries().back().find("soil type 55 in grid"), std::string::npos) << threads;
  }
  // The thread count outlives the test, so the value from before the loop is put back for the
  // tests that follow.
  omp_set_num_threads(saved);
}

}  // namespace

}  // namespace soil_code_check_test
