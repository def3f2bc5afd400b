// Level-volume tables of synthetic lake bathymetries against numpy
// (tools/reservoir_reference.py), the band structure of the table levels and
// the look-ups inside and beyond the table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "routing/LevelVolumeTable.h"
#include "routing/ReservoirReference.h"
#include "support/TestSupport.h"

namespace ref = reservoir_reference;

namespace {

// The same cells the reference script sums (row-major order does not matter).
std::vector<double> FlatBasin() { return std::vector<double>(400, 100.0); }

// Square rings around the centre cell (10, 10): ring d lies at 100 + 0.5 d m and holds 8 d cells,
// so the floor is a single cell at 100 m and the outermost ring lies at 105 m, 1 m below the top
// of 106 m used in Bathymetries().
std::vector<double> PyramidBowl() {
  std::vector<double> z;
  for (int i = 0; i < 21; ++i)
    for (int j = 0; j < 21; ++j) z.push_back(100.0 + 0.5 * std::max(std::abs(i - 10), std::abs(j - 10)));
  return z;
}

// Each row of five cells lies at one elevation, from 50 m in row 10 up to 60 m in rows 0 and 20;
// with the top at 70 m the upper 10 m of the table have every cell under water.
std::vector<double> VValley() {
  std::vector<double> z;
  for (int i = 0; i < 21; ++i)
    for (int j = 0; j < 5; ++j) z.push_back(50.0 + 1.0 * std::abs(i - 10));
  return z;
}

struct Bathymetry {
  const char* name;
  std::vector<double> cells;
  double top;
  int32_t size;
  // Selected rows of the table, each carrying its own index into it.
  std::vector<ref::TableEntry> entries;
  std::vector<ref::Lookup> levelOfVolume;
  std::vector<ref::Lookup> volumeOfLevel;
};

std::vector<Bathymetry> Bathymetries() {
  // Copies the reference arrays into vectors, so that arrays of different lengths fit the same
  // struct.
  const auto list = [](const auto& array) { return std::vector(std::begin(array), std::end(array)); };
  return {
      {"flat", FlatBasin(), 103.0, ref::kFlatSize, list(ref::kFlatEntries), list(ref::kFlatLevelOfVolume),
       list(ref::kFlatVolumeOfLevel)},
      {"pyramid", PyramidBowl(), 106.0, ref::kPyramidSize, list(ref::kPyramidEntries), list(ref::kPyramidLevelOfVolume),
       list(ref::kPyramidVolumeOfLevel)},
      {"valley", VValley(), 70.0, ref::kValleySize, list(ref::kValleyEntries), list(ref::kValleyLevelOfVolume),
       list(ref::kValleyVolumeOfLevel)},
  };
}

// The divisor is at least 1, so an expected volume at or near zero is compared by its absolute
// difference instead of being divided by almost nothing.
double Relative(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

}  // namespace

TEST(LevelVolumeTable, SyntheticBathymetriesMatchNumpy) {
  for (const Bathymetry& b : Bathymetries()) {
    SCOPED_TRACE(b.name);
    const double bottom = *std::min_element(b.cells.begin(), b.cells.end());
    LevelVolumeTable table;
    table.Build(b.cells, b.top, bottom, ref::kCellSize * ref::kCellSize);
    // Has to stop the test on a mismatch: the entries below index the table without a bounds
    // check.
    ASSERT_EQ(static_cast<int32_t>(table.Size()), b.size);
    for (const ref::TableEntry& e : b.entries) {
      EXPECT_NEAR(table.Levels()[static_cast<size_t>(e.index)], e.level, 1e-9) << "entry " << e.index;
      EXPECT_LE(Relative(table.Volumes()[static_cast<size_t>(e.index)], e.volume), 1e-9) << "entry " << e.index;
    }
    for (const ref::Lookup& l : b.levelOfVolume) EXPECT_NEAR(table.LevelFromVolume(l.x), l.expected, 1e-9) << l.x;
    for (const ref::Lookup& l : b.volumeOfLevel)
      EXPECT_LE(Relative(table.VolumeFromLevel(l.x), l.expected), 1e-9) << l.x;
    // the two look-ups undo each other on the table's segments
    for (double level = bottom + 0.004; level < b.top; level += 0.37)
      EXPECT_NEAR(table.LevelFromVolume(table.VolumeFromLevel(level)), level, 1e-9);
  }
}

// The sizes count both ends: 10 m give 400 steps of 1 cm, 300 of 2 cm and the top, 701 levels. For
// 20.01 m, 120 steps of 5 cm follow the 901 levels down to 14 m and end at 20.00 m; the bottom, 1
// cm lower, is the 1022nd.
TEST(LevelVolumeTable, LevelsComeInBandsDownToTheBottom) {
  struct Case {
    double depth;
    size_t size;
  };
  // 1 cm for the upper 4 m, 2 cm down to 14 m, 5 cm below; the bottom last
  const Case cases[] = {{0.005, 2}, {0.0, 2}, {0.5, 51}, {4.0, 401}, {10.0, 701}, {14.0, 901}, {20.01, 1022}};
  for (const Case& c : cases) {
    const std::vector<double> levels = LevelVolumeTable::TableLevels(200.0, 200.0 - c.depth);
    EXPECT_EQ(levels.size(), c.size) << c.depth;
    EXPECT_EQ(levels.front(), 200.0);
    EXPECT_EQ(levels.back(), 200.0 - c.depth);
    // Leaves out the last pair, because at depth 0 top and bottom are two equal levels.
    for (size_t i = 1; i + 1 < levels.size(); ++i) ASSERT_GT(levels[i - 1], levels[i]) << c.depth << " at " << i;
  }
}

TEST(LevelVolumeTable, LakeWithoutDepthAnswersWithoutDividingByZero) {
  LevelVolumeTable table;
  // Top and bottom coincide, so the table's two entries span neither a level nor a volume to
  // interpolate over.
  table.Build({50.0, 50.0}, 50.0, 50.0, 100.0);
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_EQ(table.LevelFromVolume(10.0), 50.0);
  EXPECT_EQ(table.VolumeFromLevel(51.0), 0.0);
}

TEST(LevelVolumeTable, FileListsLevelsAndVolumes) {
  kavro_test::TempDir dir;
  LevelVolumeTable table;
  table.Build({10.0, 10.5}, 11.0, 10.0, 4.0);
  const std::string path = dir / "W_V_Table_07.dat";
  ASSERT_EQ(table.Write(OutputFile::Open(path, "the level-volume table"), 7), 0);
  const std::string text = kavro_test::ReadFile(path);
  // The levels run downwards, so the first "11" followed by a tab starts the top row and ends the
  // header.
  EXPECT_EQ(text.substr(0, text.find("11\t")), "waterlevel-volume-table lake 7\nLevel[m a.s.l.]\tVolume[m^3]\n");
  EXPECT_NE(text.find("\n11\t6\n"), std::string::npos);  // 4 m2 * 1 m + 4 m2 * 0.5 m
  EXPECT_NE(text.find("\n10\t0\n"), std::string::npos);
  // the system's reason, for the entry that names the file
  EXPECT_EQ(table.Write(OutputFile::Open((dir.path() / "missing" / "x.dat").string(), "the level-volume table"), 7),
            ENOENT);
}
