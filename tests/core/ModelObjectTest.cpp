#include <gtest/gtest.h>

#include "core/ModelError.h"
#include "support/ModelFixture.h"

using kavro_test::ReadFile;
using kavro_test::TinyModel;

TEST(ModelObject, DateKeyOrdersHour24BeforeNextDay) {
  EXPECT_EQ(DateKey(2000, 1, 1, 0), 186008000);
  EXPECT_EQ(DateKey(2000, 1, 1, 24), 186008024);
  EXPECT_LT(DateKey(2000, 1, 1, 24), DateKey(2000, 1, 2, 0));
  EXPECT_EQ(DateKey(2000, 12, 31, 24), 186100774);
  EXPECT_LT(DateKey(2000, 12, 31, 24), DateKey(2001, 1, 1, 0));
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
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
  EXPECT_EQ(mean, -9999.0);
  for (double v : {1.0, 2.0, 3.0, -9999.0, -9998.0}) o.AddToStatistics(v, 1.0);
  o.GetStatistics(n, mn, mx, sum, mean, sd);
  EXPECT_EQ(n, 3.0);
  EXPECT_EQ(mn, 1.0);
  EXPECT_EQ(mx, 3.0);
  EXPECT_EQ(sum, 6.0);
  EXPECT_EQ(mean, 2.0);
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

  EXPECT_EQ(o.Interpolate(0, 5, 0, 7, 3), 5.0);
  EXPECT_EQ(o.Interpolate(0, 0, 10, 10, 4), 4.0);
}

TEST(ModelObject, ModelLogAppendsTwoLinesAndSurvivesUnwritableFile) {
  TinyModel m(1, 1);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(m.dir.path());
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
      source[r][c] = 10.0 * r + c;
    }
  codes[1][2] = -9999.0;
  o.RegisterGrid(1, "lakes.asc", codes, nullptr, 1, "lakes", 0, 1, 2);
  o.RegisterGrid(2, "source.asc", source, nullptr, 1, "source", 0, 1, 2);
  o.CopyLakeCells(2, 1, nullptr, nullptr);  // no target: nothing happens
  o.CopyLakeCells(2, 1, nullptr, target);
  const double expected[3][4] = {{}, {0, 11, 0, 13}, {0, 0, 22, 23}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(target[r][c], expected[r][c]) << r << "," << c;
  for (Matrix g : {codes, source, target}) o.free_matrix(g, 1, 2, 1, 3);
}
