// Grids of the regression methods (2, 3, 10, 11) and of the lapse rate from
// the nearest station (12), and one step of every method.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "MeteoFixture.h"
#include "core/Parallel.h"

using kavro_test::MeteoFixture;
using kavro_test::SectionLines;

namespace method_step_test {

namespace {

// Grid cells without a value hold exactly this number, while the point functions and Idw() below
// give -10000, so expected values are tested with "< -9999.0" and grid cells with equality.
constexpr double kNodata = -9999.0;

// Rows of the 3 x 4 test grid lie at 200, 600 and 1000 m, rising by 10 m per column.
void ThreeElevationBands(MeteoFixture& f) {
  // Cell (2, 3) gets 200 + 400 + 30 = 630 m. With band limits of 300 and 900 m each row falls
  // wholly into one band: 210 to 240, 610 to 640 and 1010 to 1040 m.
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) f.elevation.rows[static_cast<size_t>(r)][c] = 200.0 + 400.0 * (r - 1) + 10.0 * c;
}

// Cell centres as the fixture lays them out. Row 1 is the northern one, so Y(1) = 2500 and Y(3) =
// 500. Both hold only for 3 rows of 1000 m cells; tests with another grid work out their own
// coordinates.
double X(int32_t c) { return 1000.0 * (c - 0.5); }
double Y(int32_t r) { return 1000.0 * (3 - r + 0.5); }

// One record of a regression file: three elevation bands, each with a line a + b z, and an
// optional trend in x and y. The tests fill it by position, so the order of the fields has to stay
// that of the columns written by RegressionText().
struct Band3 {
  double a1, b1, zl, a2, b2, zu, a3, b3, c0, cx, cy;
  // An elevation equal to zl or zu belongs to the middle band, since both comparisons are strict.
  double At(double x, double y, double z) const {
    const double a = z < zl ? a1 : (z > zu ? a3 : a2), b = z < zl ? b1 : (z > zu ? b3 : b2);
    // A c0 of -9999 or more switches the trend on. It then takes the place of a1, and a - a1 keeps
    // the step between the bands. For the record "trend" below at x = 1500, y = 2500, z = 610: 1 +
    // 1.5 - 5 + (12 - 10) - 3.05 = -3.55.
    return c0 >= -9999.0 ? c0 + cx * x + cy * y + (a - a1) + b * z : a + b * z;
  }
};

// Writes the text form of a regression file, which is recognised by the captions jr and mo at the
// start of its first line. Each record is dated 1 January 2000 and differs only in its hour.
std::string RegressionText(const std::vector<std::pair<int, Band3>>& records) {
  std::ostringstream out;
  // 17 significant digits bring each double back unchanged, so the 1e-12 tolerances measure the
  // interpolation and not the printing.
  out.precision(17);
  out << "jr mo dy hr a1 b1 zl a2 b2 zu a3 b3 c0 cx cy\n";
  for (const auto& [hour, p] : records)
    out << "2000 1 1 " << hour << " " << p.a1 << " " << p.b1 << " " << p.zl << " " << p.a2 << " " << p.b2 << " " << p.zu
        << " " << p.a3 << " " << p.b3 << " " << p.c0 << " " << p.cx << " " << p.cy << "\n";
  return out.str();
}

// Inverse-distance weighting with p = 2 over the fixture's three stations, as the model weighs them.
double Idw(const std::vector<double>& values, double x, double y, double maxDistance) {
  // These have to agree with the coordinates in MeteoFixture::WriteStations(); a test that writes
  // its own station file must use the same three places before it compares with this function.
  const double xs[] = {500, 2500, 3500}, ys[] = {500, 1500, 2500};
  double s = 0.0, sv = 0.0;
  for (size_t k = 0; k < 3; ++k) {
    double d2 = (xs[k] - x) * (xs[k] - x) + (ys[k] - y) * (ys[k] - y);
    // A station on the point counts as 1 m away, which avoids a division by zero. Its weight of 1
    // stands against 1e-6 for a station at 1000 m, so it dominates without being the only one.
    if (d2 == 0.0) d2 = 1.0;
    // Distances are compared as squares, and a station exactly at the maximum distance still
    // counts. Only values below -9999 are left out here, so a missing value written as 99999 must
    // not be passed in.
    if (d2 > maxDistance * maxDistance || values[k] < -9999.0) continue;
    s += 1.0 / d2;
    sv += values[k] / d2;
  }
  // A sum of zero means that no station was in reach; -10000 tells the caller so.
  return s == 0.0 ? -10000.0 : sv / s;
}

// The code the first step ends with, 0 when it does not fail.
int FirstStepFailure(meteointerpol& t) {
  // Meant for a freshly made object, whose start record is already loaded. Only a ModelError is
  // turned into a code; another exception passes through and fails the test.
  try {
    t.InterpolateStep(StepDate{2000, 1, 1, 0});
  } catch (const ModelError& error) {
    return error.code();
  }
  return 0;
}

// Counts the places where a text occurs. The search goes on one character after each hit, so
// overlapping occurrences count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Hour 0 has bands without a trend, hour 1 an invalid record and hour 2 bands with a trend, so the
// grid held in hour 1 can only be that of hour 0.
TEST(MethodStep, Method2TakesTheBandsOfTheRegressionFile) {
  MeteoFixture f;
  ThreeElevationBands(f);
  const Band3 plain{10, -0.001, 300, 12, -0.005, 900, 3, 0.002, -10000, 0, 0};
  // An a1 of -10000 makes the whole record invalid, whereas a c0 of -10000, as in "plain", only
  // leaves out the trend.
  const Band3 invalid{-10000, 0, 0, 0, 0, 0, 0, 0, -10000, 0, 0};
  const Band3 trend{10, -0.001, 300, 12, -0.005, 900, 3, 0.002, 1.0, 0.001, -0.002};
  kavro_test::WriteFile(f.Path("regression.txt"), RegressionText({{0, plain}, {1, invalid}, {2, trend}}));
  SectionLines lines;
  lines.method = "2";
  lines.methodLine = f.Path("regression.txt");
  lines.limits = "-1000\n-1000\n1000\n1000";
  f.WriteSection("temperature", lines);
  auto t = f.Make();

  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) {
      const double z = f.elevation.rows[static_cast<size_t>(r)][c];
      EXPECT_NEAR(t->ResultGrid()[r][c], plain.At(X(c), Y(r), z), 1e-12) << r << " " << c;
    }
  // the three bands: 210 m, 610 m, 1010 m
  EXPECT_NEAR(t->ResultGrid()[1][1], 10 - 0.21, 1e-12);
  // At 610 m the middle line applies: 12 - 0.005 * 610 = 8.95.
  EXPECT_NEAR(t->ResultGrid()[2][1], 12 - 3.05, 1e-12);
  EXPECT_NEAR(t->ResultGrid()[3][1], 3 + 2.02, 1e-12);

  // an invalid record holds the last step's grid, with a warning
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 1, 1});
  // The expected values are still those of "plain": the grid of hour 0 must stay untouched, cell
  // by cell.
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) {
      const double z = f.elevation.rows[static_cast<size_t>(r)][c];
      EXPECT_NEAR(t->ResultGrid()[r][c], plain.At(X(c), Y(r), z), 1e-12) << r << " " << c;
    }
  EXPECT_NE(f.Diagnostics().find("level=\"2\" description= \"no valid regression for temperature at 1.1.2000 1. h: "
                                 "temperature holds its last valid grid, of 1.1.2000 0. h"),
            std::string::npos)
      << f.Diagnostics();

  // Holding a grid is no lasting state: the next valid record is computed as usual.
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 1, 2});
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c) {
      const double z = f.elevation.rows[static_cast<size_t>(r)][c];
      EXPECT_NEAR(t->ResultGrid()[r][c], trend.At(X(c), Y(r), z), 1e-12) << r << " " << c;
    }
  // The point function takes its elevation from the argument, not from the grid: 610 m lies in the
  // middle band, although row 1 lies in the lowest. The expected value is the -3.55 worked out at
  // Band3.
  EXPECT_NEAR(t->RegressionValue(1, 1, X(2), Y(1), 610.0), trend.At(X(2), Y(1), 610.0), 1e-12);
}

// Four hours run through the combinations of the two sources: both valid, equal station values, no
// valid regression, and no valid station. The count of cells out of reach gathers over all of them
// and is reported once at the end.
TEST(MethodStep, Method3BlendsStationsWithTheRegression) {
  MeteoFixture f;
  ThreeElevationBands(f);
  // only the cells next to a station have one within 1200 m
  f.WriteStations("2000 1 1 0 10 20 40\n2000 1 1 1 7 7 7\n2000 1 1 2 10 20 40\n2000 1 1 3 -10000 99999 -99999\n");
  const Band3 bands{10, -0.001, 300, 12, -0.005, 900, 3, 0.002, -10000, 0, 0};
  const Band3 invalid{-10000, 0, 0, 0, 0, 0, 0, 0, -10000, 0, 0};
  kavro_test::WriteFile(f.Path("regression.txt"),
                        RegressionText({{0, bands}, {1, bands}, {2, invalid}, {3, bands}}));
  SectionLines lines;
  lines.method = "3";
  lines.methodLine = f.Path("regression.txt");
  // The share of the stations; the regression gets the remaining 0.75.
  lines.idwFraction = "0.25";
  lines.maxDistance = "1200";
  lines.limits = "-1000\n-1000\n1000\n1000";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  t->SetNoStationWarning(1);

  // Recomputes the blend for each cell. Cell (3, 1) in hour 0 has only station 1 in reach, giving
  // 10, and the regression at 1010 m gives 5.02, so 0.25 * 10 + 0.75 * 5.02 = 6.265.
  const auto check = [&](const std::vector<double>& values, bool uniform) {
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) {
        const double z = f.elevation.rows[static_cast<size_t>(r)][c];
        // equal values stand for every station, in the cells a station reaches
        double near = Idw(values, X(c), Y(r), 1200);
        // Idw() then only decides whether a station is in reach; the common value itself is used,
        // free of the rounding of a weighted mean.
        if (uniform && near >= -9999.0) near = values[0];
        const double fitted = bands.At(X(c), Y(r), z);
        // without a station in reach the regression alone
        const double expected = near < -9999.0 ? fitted : 0.25 * near + 0.75 * fitted;
        EXPECT_NEAR(t->ResultGrid()[r][c], expected, 1e-12) << r << " " << c;
      }
  };
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  check({10, 20, 40}, false);
  // (500, 2500) is 2000 m from the nearest station
  EXPECT_NEAR(t->ResultGrid()[1][1], bands.At(500, 2500, 210), 1e-12);
  // told when the run ends
  EXPECT_EQ(Count(f.Diagnostics(), "description= \"at x="), 0u);

  // equal station values still blend with the regression, and take it alone where no station is in reach
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 1, 1});
  check({7, 7, 7}, true);

  // without a valid regression the stations alone; cells out of their reach get no value
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 1, 2});
  // Station 1 lies on this cell and is the only one within 1200 m, so the cell gets its 10 in
  // full, not a quarter of it. Unlike method 2, an invalid regression does not bring back the grid
  // of the step before.
  EXPECT_NEAR(t->ResultGrid()[3][1], Idw({10, 20, 40}, 500, 500, 1200), 1e-12);
  EXPECT_EQ(t->ResultGrid()[1][1], kNodata);

  // no valid station at all: the regression alone in every cell
  t->ReadNextRecord();
  // All three station values of this record are missing, each written as a different number. The
  // step fills every cell and adds nothing to the count of cells out of reach.
  t->InterpolateStep(StepDate{2000, 1, 1, 3});
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 4; ++c)
      EXPECT_NEAR(t->ResultGrid()[r][c], bands.At(X(c), Y(r), f.elevation.rows[static_cast<size_t>(r)][c]), 1e-12)
          << r << " " << c;

  // one entry for the run: the cells that took the regression alone and those that got no value
  t->ReportCellsWithoutStation();
  // Cells (1, 1), (1, 2) and (3, 4) have no station within 1200 m. Over hours 0 to 2 that makes 9
  // cells: 6 in hours 0 and 1 took the regression, 3 in hour 2 got no value. Hour 3 is among the 4
  // steps interpolated but not among the 3 counted.
  const std::string diagnostics = f.Diagnostics();
  EXPECT_EQ(Count(diagnostics, "level=\"2\" description= \"at x=500, y=2500 no station within the specified search "
                               "radius! temperature: 9 cells in 3 of the 4 steps interpolated had no station within "
                               "the maximum distance 1200 ("),
            1u)
      << diagnostics;
  EXPECT_EQ(Count(diagnostics, "the first this one (row 1, column 1) at 1.1.2000 0. h; 3 of them got no value (they "
                               "hold the nodata value -9999 and are left out of the statistics), 6 took the elevation "
                               "regression alone; in 0 of these steps no cell of the catchment had a station within "
                               "reach"),
            1u)
      << diagnostics;
  // The shared beginning of the message is counted as well, so a second entry with other numbers
  // would be noticed.
  EXPECT_EQ(Count(diagnostics, "description= \"at x="), 1u);
  EXPECT_EQ(Count(diagnostics, "got no value"), 1u);
}

// Both methods fit their line to the station values of the current record. Method 10 gives the
// line alone; method 11 blends it with the weighted stations, half and half by the fixture's
// default fraction of 0.5.
TEST(MethodStep, Methods10And11FitTheStationsOfTheStep) {
  for (const char* method : {"10", "11"}) {
    MeteoFixture f;
    ThreeElevationBands(f);
    // the worked example: one line, 11.5 - 0.005 z, through all three stations
    kavro_test::WriteFile(f.Path("stations.dat"),
                          MeteoFixture::StationText({300, 500, 700}, {500, 2500, 3500}, {500, 1500, 2500},
                                                    "2000 1 1 0 10 9 8\n2000 1 1 1 -10000 -10000 -10000\n"));
    SectionLines lines;
    lines.method = method;
    lines.methodLine = "1000 1500 100 0 0";
    lines.maxDistance = "1200";
    lines.limits = "-1000\n-1000\n1000\n1000";
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    // The fit belongs to the record now loaded, so it comes after the record is read and before
    // the step that uses its coefficients; the second record below keeps the same order.
    t->FitElevationRegression(0);
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    const bool blended = std::string(method) == "11";
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) {
        const double z = f.elevation.rows[static_cast<size_t>(r)][c];
        const double fitted = 11.5 - 0.005 * z, near = Idw({10, 9, 8}, X(c), Y(r), 1200);
        // Cell (3, 1) at 1010 m: the line gives 11.5 - 5.05 = 6.45 and station 1 gives 10, so
        // method 11 expects 8.225. Cell (1, 1) has no station in reach and takes 10.45 from the
        // line with both methods.
        const double expected = blended && near >= -9999.0 ? 0.5 * near + 0.5 * fitted : fitted;
        EXPECT_NEAR(t->ResultGrid()[r][c], expected, 1e-9) << method << " " << r << " " << c;
      }
    double lower, upper, a[4], b[4];
    t->GetRegressionParameters(1, lower, upper, a, b);
    // Element 2 of the arrays holds the line through the three stations; the upper limit equals
    // the first number of the method line.
    EXPECT_NEAR(a[2], 11.5, 1e-9);
    EXPECT_NEAR(b[2], -0.005, 1e-12);
    EXPECT_EQ(upper, 1000.0);

    // a record without any value: no regression, and nothing for the stations either; the last grid holds
    std::vector<double> before;
    // Cells are kept row by row, so cell (2, 3) is found again at index 4 * 1 + 3 - 1 = 6. The
    // comparison below is exact, because a held grid is not computed anew.
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) before.push_back(t->ResultGrid()[r][c]);
    t->ReadNextRecord();
    t->FitElevationRegression(0);
    t->InterpolateStep(StepDate{2000, 1, 1, 1});
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c)
        EXPECT_EQ(t->ResultGrid()[r][c], before[static_cast<size_t>(4 * (r - 1) + c - 1)]) << method;
  }
}

TEST(MethodStep, RegressionFromAnUndeterminedLineAtTheFirstStepEndsTheRun) {
  // group B's two stations at one elevation leave its line undetermined; no
  // band may be built on it
  MeteoFixture f;
  // The stations at 1200 m have the values 5 and 4. With no difference in elevation between them a
  // slope would need a division by zero.
  kavro_test::WriteFile(f.Path("stations.dat"), MeteoFixture::StationText({600, 1200, 1200}, {500, 2500, 3500},
                                                                          {500, 1500, 2500}, "2000 1 1 0 9 5 4\n"));
  SectionLines lines;
  lines.method = "10";
  lines.methodLine = "1000 1500 100 0 0";
  lines.limits = "-1000\n-1000\n1000\n1000";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  t->FitElevationRegression(0);
  // A later step could hold the grid before it, as in the test above; the first step has none, so
  // it must end with an error rather than leave the grid undefined.
  EXPECT_EQ(FirstStepFailure(*t), 1050);
  EXPECT_NE(f.Diagnostics().find("level=\"0\" description= \"no valid regression for temperature at 1.1.2000 0. h, the "
                                 "first step: there is no earlier valid grid of temperature to hold"),
            std::string::npos)
      << f.Diagnostics();
}

// The station value is carried from the station's elevation to that of the cell. The way is split
// at the inversion height, and each part takes the rate of its own side.
TEST(MethodStep, Method12MovesTheNearestStationToTheCellElevation) {
  struct Case {
    // The rate below the inversion, then optionally the inversion height, the rate above it and a
    // type mark. Without a usable upper rate the first rate holds for the whole way.
    const char* line;
    std::vector<double> z;  // station elevations
    std::string record;
    double cellElevation;
    double expected;  // at cell (2, 1), nearest to station 1
  };
  // The third case goes downward: from 1200 to 1000 m it changes by -200 * 0.002 = -0.4, from 1000
  // to 800 m by -200 * -0.0065 = +1.3, so 3 becomes 3.9. In the precipitation cases a measured 0
  // stays 0, while 2 grows by 0.1 and 0.5 to 2.6.
  const std::vector<Case> cases = {
      // 5 + 200 (-0.0065) + 500 (0.002)
      {"-0.0065 1000 0.002", {800, 700, 700}, "2000 1 1 0 5 1 1\n", 1500, 4.7},
      {"-0.0065 1000 0.002", {800, 700, 700}, "2000 1 1 0 5 1 1\n", 900, 5 - 0.65},
      // a station above the inversion: its own rate down to the inversion, then the lower one
      {"-0.0065 1000 0.002", {1200, 700, 700}, "2000 1 1 0 3 1 1\n", 800, 3 - 0.4 + 1.3},
      {"-0.0065", {800, 700, 700}, "2000 1 1 0 5 1 1\n", 1500, 5 - 4.55},
      // the inversion height alone does not count
      {"-0.0065 1000 -9999", {800, 700, 700}, "2000 1 1 0 5 1 1\n", 1500, 5 - 4.55},
      // no precipitation is made where the station measured none
      {"0.0005 1000 0.001 P-type", {800, 700, 700}, "2000 1 1 0 0 1 1\n", 1500, 0.0},
      {"0.0005 1000 0.001 P-type", {800, 700, 700}, "2000 1 1 0 2 1 1\n", 1500, 2 + 0.1 + 0.5},
      // equal values everywhere still move with the elevation
      {"-0.0065", {800, 700, 700}, "2000 1 1 0 5 5 5\n", 1500, 5 - 4.55},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    // stations at (500, 1500), (2500, 1500) and (3500, 2500)
    kavro_test::WriteFile(f.Path("stations.dat"),
                          MeteoFixture::StationText(c.z, {500, 2500, 3500}, {1500, 1500, 2500}, c.record));
    // Station 1 lies on the centre of this cell, so the choice of station is beyond doubt and only
    // the elevation is under test.
    f.elevation.rows[2][1] = c.cellElevation;
    SectionLines lines;
    lines.method = "12";
    lines.methodLine = c.line;
    lines.limits = "-1000\n-1000\n1000\n1000";
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    EXPECT_NEAR(t->ResultGrid()[2][1], c.expected, 1e-12) << c.line << " " << c.cellElevation;
  }
}

TEST(MethodStep, Method12TakesTheFirstOfEquallyNearStations) {
  MeteoFixture f;
  // cell (2, 2) at (1500, 1500) lies 500 m from stations 1 and 2; station 3 has no value
  kavro_test::WriteFile(f.Path("stations.dat"),
                        MeteoFixture::StationText({500, 500, 500}, {1000, 2000, 1500}, {1500, 1500, 1500},
                                                  "2000 1 1 0 1 2 99999\n2000 1 1 1 1 2 3\n"));
  SectionLines lines;
  lines.method = "12";
  lines.methodLine = "-0.0065";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  // Stations and cells all lie at 500 m, so the lapse rate adds nothing and the result names the
  // station chosen. In a tie the earlier station wins here, whereas the Thiessen test expects the
  // later one.
  EXPECT_EQ(t->ResultGrid()[2][2], 1.0);
  EXPECT_EQ(t->ResultGrid()[2][3], 2.0);
  EXPECT_EQ(t->GradientStationValue(1500, 1500, 500, -0.0065, -9999, -9999), 1.0);
  // once station 3 has a value it is the nearest to the cell on it
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 1, 1});
  EXPECT_EQ(t->ResultGrid()[2][2], 3.0);
  // One search for the first step and one more because station 3 became valid.
  EXPECT_EQ(t->Lapse().Rebuilds(), 2);

  // the nearest station of every cell agrees with a search over all stations
  MeteoFixture g(17, 23, 250.0);
  // The remainders scatter 40 stations inside the 5750 m by 4250 m domain. Every fifth has no
  // value and must be passed over. Values and elevations both rise with k, so a wrongly chosen
  // station would change the result.
  std::vector<double> xs, ys, zs;
  std::string record = "2000 1 1 0";
  for (int k = 0; k < 40; ++k) {
    xs.push_back(std::fmod(123.4 + k * 1731.7, 23 * 250.0));
    ys.push_back(std::fmod(77.7 + k * 911.3, 17 * 250.0));
    zs.push_back(300.0 + 37.0 * k);
    record += " " + std::to_string(k % 5 == 2 ? 99999 : k);
  }
  kavro_test::WriteFile(g.Path("stations.dat"), MeteoFixture::StationText(zs, xs, ys, record + "\n"));
  // WriteSection() takes the lines by value, so the station path it filled in for the first
  // fixture is not kept in "lines", and this section names the station file of g.
  g.WriteSection("temperature", lines);
  auto u = g.Make();
  u->InterpolateStep(StepDate{2000, 1, 1, 0});
  for (int32_t r = 1; r <= 17; ++r)
    for (int32_t c = 1; c <= 23; ++c) {
      const double x = 250.0 * (c - 0.5), y = 250.0 * (17 - r + 0.5);
      EXPECT_EQ(u->ResultGrid()[r][c], u->GradientStationValue(x, y, 500.0, -0.0065, -9999, -9999)) << r << " " << c;
    }
}

// Checks that each method fills the whole grid for two steps in a row; the values themselves are
// the concern of other tests.
TEST(MethodStep, EveryMethodComputesAStep) {
  for (int method = 1; method <= 12; ++method) {
    MeteoFixture f;
    f.WriteStations("2000 1 1 0 10 20 40\n2000 1 1 1 11 21 41\n");
    kavro_test::WriteFile(f.Path("regression.txt"),
                          "jr mo dy hr\n2000 1 1 0 10 -0.001 300 12 -0.005 900 3 0.002 -10000 0 0\n"
                          "2000 1 1 1 10 -0.001 300 12 -0.005 900 3 0.002 -10000 0 0\n");
    const std::string header = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    kavro_test::WriteFile(f.Path("p.asc"), header + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    kavro_test::WriteFile(f.Path("grids.lst"), "grids\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nx\n2000 1 1 0 " +
                                                   f.Path("p.asc") + "\n2000 1 1 1 " + f.Path("p.asc") + "\n");
    SectionLines lines;
    lines.method = std::to_string(method);
    lines.methodLine = f.Path("regression.txt");
    // These two methods read a second station file. The same file serves for both, as only the
    // presence of a result counts.
    if (method == 6 || method == 8) lines.stationLines = {f.Path("stations.dat"), f.Path("stations.dat")};
    if (method == 9) {
      lines.stationLines = {f.Path("grids.lst")};
      lines.methodLine = "8.916787e-5 0.0767528404 127 6.00e-006 0.098";
    }
    if (method == 10 || method == 11) lines.methodLine = "1000 1500 100 0 0";
    if (method == 12) lines.methodLine = "-0.0065";
    lines.limits = "-100000\n-100000\n100000\n100000";
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    for (int64_t hour = 0; hour <= 1; ++hour) {
      // The start record is loaded when the object is made; reading before hour 0 would skip it.
      if (hour > 0) t->ReadNextRecord();
      t->FitElevationRegression(0);
      ASSERT_NO_THROW(t->InterpolateStep(StepDate{2000, 1, 1, hour})) << method << "\n" << f.Console();
      // The default maximum distance of 50 km spans the whole domain, so no cell may be left
      // without a station.
      for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 4; ++c) EXPECT_NE(t->ResultGrid()[r][c], kNodata) << method << " " << r << " " << c;
    }
    EXPECT_EQ(f.Console().find("not available"), std::string::npos) << method;
    t->Release();
  }
}

TEST(MethodStep, Method2RegressionFilesCutShortOrWithoutTheirCaptions) {
  // Builds a binary regression file of hourly records and drops the last "cut" bytes. A record is
  // four 8-byte integers for the date and eleven doubles, 32 + 88 = 120 bytes. With 3 records and
  // a cut of 50, 310 bytes remain and the third record has 70.
  const auto binary = [](int hours, size_t cut) {
    std::string bytes;
    for (int h = 0; h < hours; ++h) {
      const int64_t date[4] = {2000, 1, 1, h};
      double p[11] = {10, -0.001, 300, 12, -0.005, 900, 3, 0.002, -10000, 0, 0};
      char block[120];
      std::memcpy(block, date, 32);
      std::memcpy(block + 32, p, 88);
      bytes.append(block, sizeof block);
    }
    return bytes.substr(0, bytes.size() - cut);
  };
  // the last record lacks 50 bytes: the refill after the start record finds it
  {
    MeteoFixture f;
    kavro_test::WriteFile(f.Path("regression.bin"), binary(3, 50));
    SectionLines lines;
    lines.method = "2";
    lines.methodLine = f.Path("regression.bin");
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    EXPECT_EQ(t->Regression().textForm, 0);
    // The start record is whole, so both construction and the first step succeed; the error comes
    // with the first read after them, although record 2 is whole too.
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    try {
      t->ReadNextRecord();
      // Without this a read that does not throw would let the test pass.
      ADD_FAILURE();
    } catch (const ModelError& error) {
      EXPECT_EQ(error.code(), 19);
    }
    EXPECT_NE(f.Console().find("error reading " + f.Path("regression.bin") +
                               " for temperature: binary record 3 holds only 70 of 120 bytes (the file is cut short)"),
              std::string::npos)
        << f.Console();
  }
  // whole records read to the end as before
  {
    MeteoFixture f;
    kavro_test::WriteFile(f.Path("regression.bin"), binary(3, 0));
    SectionLines lines;
    lines.method = "2";
    lines.methodLine = f.Path("regression.bin");
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    // The start record and two reads deliver the three records. Only the read after the last one
    // sets the end, so IsAtEnd() is still false while the last record is in use.
    t->ReadNextRecord();
    t->ReadNextRecord();
    EXPECT_FALSE(t->IsAtEnd());
    t->ReadNextRecord();
    EXPECT_TRUE(t->IsAtEnd());
  }
  // a text file with other captions is taken as binary: the start date is not found, and the entry says why
  {
    MeteoFixture f;
    kavro_test::WriteFile(f.Path("regression.txt"),
                          "yy mo dy hr\n2000 1 1 0 10 -0.001 300 12 -0.005 900 3 0.002 -10000 0 0\n");
    SectionLines lines;
    lines.method = "2";
    lines.methodLine = f.Path("regression.txt");
    f.WriteSection("temperature", lines);
    EXPECT_EQ(f.FailureCode(), 51);
    EXPECT_NE(f.Console().find(f.Path("regression.txt") +
                               " is read as a binary regression file (its first line does not begin with the captions "
                               "jr and mo)"),
              std::string::npos)
        << f.Console();
  }
}

TEST(MethodStep, GridsDoNotDependOnTheNumberOfThreads) {
  // a mesh of 5 x 4 stations for the splines, whose values also serve the other methods
  const auto grid = [](int method, int threads) {
    // Each call builds its own fixture and object, so no station lists of one run can serve the
    // other.
    MeteoFixture f(40, 45, 250.0);
    std::vector<double> xs, ys, zs;
    std::string record = "2000 1 1 0";
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 5; ++i) {
        // The mesh is slightly skewed, by 10 m per row and 7 m per column, so the stations do not
        // line up exactly with each other.
        xs.push_back(1000.0 + 2500.0 * i + 10.0 * j);
        ys.push_back(800.0 + 2900.0 * j - 7.0 * i);
        zs.push_back(300.0 + 97.0 * (i + 5 * j));
        record += " " + std::to_string(5.0 + std::sin(i + 3.0 * j));
      }
    kavro_test::WriteFile(f.Path("stations.dat"), MeteoFixture::StationText(zs, xs, ys, record + "\n"));
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 45; ++c) f.elevation.rows[static_cast<size_t>(r)][c] = 200.0 + 20.0 * r + 7.0 * c;
    SectionLines lines;
    lines.method = std::to_string(method);
    lines.maxDistance = "3000";
    lines.methodLine = method == 11 ? "1000 1500 100 0 0" : method == 12 ? "-0.0065 1200 0.003" : "none";
    lines.limits = "-1000\n-1000\n1000\n1000";
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    const int saved = omp_get_max_threads();
    // With the threshold at 1 even this small grid is meant to be split among threads; if the
    // loops ran serially, the comparison would show nothing.
    const ScopedParallelThreshold forkEveryLoop(1);
    omp_set_num_threads(threads);
    t->FitElevationRegression(0);
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    // The number of threads outlives the test, so the former setting is put back for the tests
    // that follow.
    omp_set_num_threads(saved);
    std::vector<double> cells;
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 45; ++c) cells.push_back(t->ResultGrid()[r][c]);
    return cells;
  };
  // The grids are compared for exact equality, so even the order in which a cell's terms are
  // summed may not depend on the number of threads.
  for (int method : {7, 11, 12}) EXPECT_EQ(grid(method, 1), grid(method, 4)) << method;
}

TEST(MethodStep, DegenerateStationSetsGiveDefinedGrids) {
  struct Set {
    const char* what;
    std::vector<double> z, x, y;
    const char* record;
  };
  // Each set takes away something a method may rely on: a second station, an extent in two
  // directions, a difference in elevation, or a distance between stations.
  const std::vector<Set> sets = {
      {"one station", {500}, {1500}, {1500}, "2000 1 1 0 4\n"},
      {"stations along a line",
       {300, 600, 900, 1200},
       {500, 1500, 2500, 3500},
       {500, 1500, 2500, 3500},
       "2000 1 1 0 4 3 2 5\n"},
      {"all stations at one elevation",
       {700, 700, 700, 700},
       {500, 3500, 500, 3500},
       {500, 500, 2500, 2500},
       "2000 1 1 0 4 3 2 5\n"},
      {"two stations at one place", {700, 900}, {1500, 1500}, {1500, 1500}, "2000 1 1 0 4 3\n"},
  };
  for (const Set& set : sets) {
    for (int method : {7, 10, 11, 12}) {
      MeteoFixture f;
      kavro_test::WriteFile(f.Path("stations.dat"), MeteoFixture::StationText(set.z, set.x, set.y, set.record));
      SectionLines lines;
      lines.method = std::to_string(method);
      lines.methodLine = method == 7 ? "none" : method == 12 ? "-0.0065" : "1000 1500 100 0 0";
      f.WriteSection("temperature", lines);
      auto t = f.Make();
      t->FitElevationRegression(0);
      // a regression that the stations cannot determine leaves nothing to give at the first step
      if (method == 10 && std::string(set.what) == "all stations at one elevation") {
        // Method 11 is not exempt, because its stations still give each cell a value when the line
        // cannot be determined.
        EXPECT_EQ(FirstStepFailure(*t), 1050);
        continue;
      }
      ASSERT_NO_THROW(t->InterpolateStep(StepDate{2000, 1, 1, 0})) << set.what << " " << method;
      for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 4; ++c) {
          const double v = t->ResultGrid()[r][c];
          // The bound of 100 also rules out the nodata value, which is finite and would pass the
          // first check.
          EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 100.0) << set.what << " " << method << " " << v;
        }
    }
  }
}

TEST(MethodStep, UniformFirstFileKeepsTheTermsThatDoNotComeFromIt) {
  // the grid of a uniform first file equals that of a first file a hair away
  // from uniform, which takes the full path of the method (method 6 is in the mesh tests)
  for (int method : {8, 12}) {
    std::vector<std::vector<double>> grids;
    for (const char* last : {"5", "5.000000001"}) {
      MeteoFixture f;
      // The uniform record is the second one; the values 1, 2 and 3 of the start record differ.
      f.WriteStations(std::string("2000 1 1 0 1 2 3\n2000 1 1 1 5 5 ") + last + "\n");
      // Only method 8 reads this second file; for method 12 the term that varies comes from the
      // station elevations.
      f.WriteStations("2000 1 1 0 0 0 0\n2000 1 1 1 0.01 0.02 -0.01\n", "gradients.dat");
      SectionLines lines;
      lines.method = std::to_string(method);
      lines.methodLine = method == 12 ? "-0.0065" : "none";
      if (method != 12) lines.stationLines = {f.Path("stations.dat"), f.Path("gradients.dat")};
      lines.limits = "-100000\n-100000\n100000\n100000";
      f.WriteSection("temperature", lines);
      auto t = f.Make();
      t->ReadNextRecord();
      // The text "5" ends after one character, so the expression is 1 for the uniform record and 0
      // for the one with 5.000000001.
      EXPECT_EQ(t->Station(0).uniform, last[1] == '\0' ? 1 : 0) << method;
      t->InterpolateStep(StepDate{2000, 1, 1, 1});
      std::vector<double> grid;
      for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 4; ++c) grid.push_back(t->ResultGrid()[r][c]);
      grids.push_back(grid);
    }
    // The largest departure from 5 guards against both grids being plainly uniform, which the
    // comparison alone would accept. With method 12 a cell at 500 m nearest to station 3 at 1200 m
    // gets 5 + 700 * 0.0065 = 9.55.
    double spread = 0.0;
    for (size_t k = 0; k < grids[0].size(); ++k) {
      EXPECT_NEAR(grids[0][k], grids[1][k], 1e-6) << method << " cell " << k;
      spread = std::max(spread, std::fabs(grids[0][k] - 5.0));
    }
    // the second term moves the cells well away from the uniform value
    EXPECT_GT(spread, 1.0) << method;
  }
}

}  // namespace method_step_test
