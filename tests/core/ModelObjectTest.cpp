/*
 * Exercises the model object and its free helper functions on grids of at most 2 x 3 cells: date
 * keys, weighted statistics, the log, copying lake cells and the refusal of states that are not
 * finite. Tests that need an object build their own TinyModel, so no grid or statistic passes from
 * one to the next. Grids are indexed from 1 and reach the object through the store position given
 * to RegisterGrid. For a fatal call, CodeOf yields the exit code, and the message is then looked
 * up in the captured console.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/GridStore.h"
#include "core/ModelError.h"
#include "core/TextUtilities.h"
#include "support/ModelFixture.h"
#include "support/OwnedGrid.h"

using kavro_test::ReadFile;
using kavro_test::TinyModel;

TEST(ModelObject, DateKeyOrdersHour24BeforeNextDay) {
  // The expected keys fit ((year * 12 + month) * 31 + day) * 250 + hour: 24012 * 31 + 1 is 744032,
  // and times 250 gives 186008000. Hour 24 therefore stays below the next day, which is 250
  // higher.
  EXPECT_EQ(DateKey(2000, 1, 1, 0), 186008000);
  EXPECT_EQ(DateKey(2000, 1, 1, 24), 186008024);
  EXPECT_LT(DateKey(2000, 1, 1, 24), DateKey(2000, 1, 2, 0));
  EXPECT_EQ(DateKey(2000, 12, 31, 24), 186100774);
  EXPECT_LT(DateKey(2000, 12, 31, 24), DateKey(2001, 1, 1, 0));
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  // 1900 divides by 100 but not by 400, so it is no leap year, while 2000 is one.
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
}

TEST(ModelObject, StatisticsAccumulator) {
  TinyModel m(1, 1);
  auto& o = *m.object;
  double n, mn, mx, sum, mean, sd;
  o.ResetStatistics(-9999.0);
  o.GetStatistics(n, mn, mx, sum, mean, sd);
  // With no value added yet the mean is the nodata value given to the reset, not 0 / 0.
  EXPECT_EQ(mean, -9999.0);
  // -9999 and -9998 must both be skipped: the count stays 3 and the sum 6.
  for (double v : {1.0, 2.0, 3.0, -9999.0, -9998.0}) o.AddToStatistics(v, 1.0);
  o.GetStatistics(n, mn, mx, sum, mean, sd);
  EXPECT_EQ(n, 3.0);
  EXPECT_EQ(mn, 1.0);
  EXPECT_EQ(mx, 3.0);
  EXPECT_EQ(sum, 6.0);
  EXPECT_EQ(mean, 2.0);
  // The divisor is n - 1: (14 - 36 / 3) / 2 = 1. Dividing by n would give about 0.82.
  EXPECT_DOUBLE_EQ(sd, 1.0);

  // with weights other than 1 minimum and maximum start from the first value
  o.ResetStatistics(-9999.0);
  o.AddToStatistics(5.0, 0.5);
  o.AddToStatistics(7.0, 0.5);
  o.AddToStatistics(6.0, 0.5);
  o.GetStatistics(n, mn, mx, sum, mean, sd);
  EXPECT_EQ(mn, 5.0);
  EXPECT_EQ(mx, 7.0);
  EXPECT_EQ(sd, -9999.0);  // weight sum not above 2

  // equal values: rounding makes the variance of three 0.1 slightly
  // negative, which must not come back as the deviation
  o.ResetStatistics(-9999.0);
  for (int i = 0; i < 3; ++i) o.AddToStatistics(0.1, 1.0);
  o.GetStatistics(n, mn, mx, sum, mean, sd);
  EXPECT_EQ(sd, 0.0);

  // Read as the points (0, 5) and (0, 7), the two share one abscissa, so a slope would divide by
  // zero; the first ordinate is expected back.
  EXPECT_EQ(o.Interpolate(0, 5, 0, 7, 3), 5.0);
  EXPECT_EQ(o.Interpolate(0, 0, 10, 10, 4), 4.0);
}

TEST(ModelObject, ModelLogAppendsTwoLinesAndSurvivesUnwritableFile) {
  TinyModel m(1, 1);
  const auto previous = std::filesystem::current_path();
  // The log goes to the working directory, which belongs to the whole process, so it is put back
  // before the checks.
  std::filesystem::current_path(m.dir.path());
  // The percent signs must come out unchanged, which fails if the message is ever used as a printf
  // format.
  m.object->WriteModelLog(0, "first %s %n message");
  m.object->WriteModelLog(0, "second");
  const std::string text = ReadFile(m.dir / "modell_0.log");
  std::filesystem::remove(m.dir / "modell_0.log");
  std::filesystem::create_directory(m.dir / "modell_0.log");  // cannot be opened as a file now
  m.object->WriteModelLog(0, "lost");
  std::filesystem::current_path(previous);
  EXPECT_NE(text.find(": first %s %n message\n"), std::string::npos);
  EXPECT_NE(text.find(": second\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST(ModelObject, CopyLakeCellsTakesOnlyValidLakeCells) {
  TinyModel m(2, 3);
  auto& o = *m.object;
  m.extents[2] = {2, 3};  // row 2 starts at column 2
  Matrix codes = o.matrix(1, 2, 1, 3, 2);
  Matrix source = o.matrix(1, 2, 1, 3, 2);
  Matrix target = o.matrix(1, 2, 1, 3, 2);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      codes[r][c] = 1.0;
      // Each value names its own cell, 23 being row 2, column 3, so a shifted copy shows up.
      source[r][c] = 10.0 * r + c;
    }
  codes[1][2] = -9999.0;
  o.RegisterGrid(1, "lakes.asc", codes, nullptr, 1, "lakes", 0, 1, 2);
  o.RegisterGrid(2, "source.asc", source, nullptr, 1, "source", 0, 1, 2);
  o.CopyLakeCells(2, 1, nullptr, nullptr);  // no target: nothing happens
  o.CopyLakeCells(2, 1, nullptr, target);
  // Row 0 and column 0 are padding. Cell (1, 2) has no lake code and (2, 1) lies outside the row's
  // extent, so both keep their 0.
  const double expected[3][4] = {{}, {0, 11, 0, 13}, {0, 0, 22, 23}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(target[r][c], expected[r][c]) << r << "," << c;
  for (Matrix g : {codes, source, target}) o.free_matrix(g, 1, 2, 1, 3);
}

// A number in a storage file's text that printf wrote as not finite is
// found where it stands as a number, whatever follows it; the words of the
// labels are no numbers.
TEST(ModelObject, NumbersThatAreNotFiniteAreFoundInAStateText) {
  struct Case {
    const char* text;
    size_t line;  // 0: none
    const char* word;
  };
  const Case cases[] = {
      {"1 2.5 -3e-7 (a label)\n4\n", 0, ""},
      {"0 1 (tracer/flow index and external inflow)\nInfiltration info nanny\n", 0, ""},
      {"1 nan 3\n", 1, "nan"},
      {"1\n2 3\n-inf (QDd[0][1])\n", 3, "-inf"},
      {"1\t-nan(TG code and Qice_slr value)\n", 1, "-nan"},
      {"7 inf\n", 1, "inf"},
  };
  for (const Case& c : cases) {
    size_t line = 0;
    std::string word, shown;
    const bool found = FindNonFiniteNumber(c.text, line, word, shown);
    EXPECT_EQ(found, c.line != 0) << c.text;
    if (!found) continue;
    EXPECT_EQ(line, c.line) << c.text;
    EXPECT_EQ(word, c.word) << c.text;
  }
}

// A state holding a value no catchment can have is written nowhere and
// noted in no manifest: the run ends with code 199 naming it.
TEST(ModelObject, AStateThatIsNotFiniteIsWrittenNowhere) {
  TinyModel m(2, 3);
  kavro_test::TestModelObject& o = *m.object;
  EXPECT_TRUE(o.WriteStorageSection("state.txt_0", false, "[snow_model]\n1\t0.5(TG code)\n\n", "snow_model"));
  EXPECT_EQ(kavro_test::CodeOf([&] {
              o.WriteStorageSection("state.txt_0", true, "[snow_model]\n1\tnan(TG code and Qice_slr value)\n\n",
                                    "snow_model");
            }),
            199);
  // The refused second call must leave the text of the first one untouched.
  EXPECT_EQ(ReadFile(m.dir / "state.txt_0"), "[snow_model]\n1\t0.5(TG code)\n\n");
  EXPECT_NE(m.console.str().find("test_module: the storage content file " + (m.dir / "state.txt_0") +
                                 " would hold nan in line 2 of its section [snow_model] (\"1\tnan(TG code and "
                                 "Qice_slr value)\"), a value no catchment can have"),
            std::string::npos)
      << m.console.str();

  kavro_test::OwnedGrid grid(2, 3, 1.0);
  grid[2][3] = -std::numeric_limits<double>::infinity();
  // The entry is filled by hand and never registered; it points at the cells of grid, which has to
  // outlive it.
  GridStoreEntry held;
  held.data = grid.data();
  held.internalName = "snow_age";
  // Stays false only if the check comes before the writer is called.
  bool written = false;
  EXPECT_EQ(kavro_test::CodeOf([&] { o.WriteStateFile("snowage.asc", [&] { written = true; }, held); }), 199);
  EXPECT_FALSE(written);
  EXPECT_NE(m.console.str().find("test_module: the state snowage.asc would hold -inf at row 2, column 3 of the grid "
                                 "snow_age (the first such cell)"),
            std::string::npos)
      << m.console.str();
}
