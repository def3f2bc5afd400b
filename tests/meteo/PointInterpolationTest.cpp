// An interpolation object evaluated at single points and at an elevation alone.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "MeteoFixture.h"

using kavro_test::MeteoFixture;
using kavro_test::SectionLines;

namespace point_interpolation_test {

namespace {

constexpr double kNodata = -9999.0;

// Regression file with one record at the start date: a1 b1 z1 a2 b2 z2 a3 b3 c0 cx cy.
void WriteRegression(MeteoFixture& f, const std::string& parameters) {
  kavro_test::WriteFile(f.Path("regression.dat"), "jr mo dy hr a1 b1\n2000 1 1 0 " + parameters + "\n");
}

}  // namespace

TEST(PointInterpolation, InverseDistanceAtPointsMatchesNumpy) {
  struct Case {
    const char* slope;
    const char* ratio;
  };
  const Case cases[] = {{"0", "1"}, {"30", "0.5"}, {"-60", "0.8"}};
  const double points[][2] = {{1234.5, 2345.6}, {3900.0, 100.0}, {-2500.0, 7000.0}};
  for (const Case& c : cases) {
    MeteoFixture f;
    f.WriteStations("2000 1 1 0 10 20 35\n");
    SectionLines lines;
    lines.idwWeight = "2.5";
    lines.axisSlope = c.slope;
    lines.anisotropy = c.ratio;
    lines.scaling = "1.5";
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    std::vector<double> weights(4, 0.0);
    std::ostringstream script;
    script.precision(17);
    script << "import numpy as np\n"
              "xs=np.array([500.,2500.,3500.]); ys=np.array([500.,1500.,2500.]); v=np.array([10.,20.,35.])\n"
              "th=np.radians("
           << c.slope << "); ba=" << c.ratio << "\n"
           << "def rot(x,y):\n"
              "    r=np.hypot(x,y); ph=np.arctan2(y,x)-th\n"
              "    return r*np.cos(ph), r*np.sin(ph)\n"
              "for px,py in [";
    for (const auto& p : points) script << "(" << p[0] << "," << p[1] << "),";
    script << "]:\n"
              "    if ba<1:\n"
              "        sx,sy=rot(xs,ys); qx,qy=rot(px,py); d2=((sx-qx)*ba)**2+(sy-qy)**2\n"
              "    else:\n"
              "        d2=(xs-px)**2+(ys-py)**2\n"
              "    w=np.sqrt(d2)**-2.5\n"
              "    print(repr(1.5*np.sum(w*v)/np.sum(w)))\n";
    const std::vector<double> expected = f.Python(script.str());
    ASSERT_EQ(expected.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(t->InterpolateAtPoint(weights.data(), points[k][0], points[k][1], 500.0), expected[k],
                  1e-12 * std::fabs(expected[k]))
          << c.slope << " " << c.ratio << " point " << k;
    t->Release();
  }
}

TEST(PointInterpolation, NoValueIsReturnedExactlyWithoutPostProcessing) {
  MeteoFixture f;
  f.WriteStations("2000 1 1 0 10 20 35\n");
  SectionLines lines;
  lines.maxDistance = "10";  // no station within 10 m of the points
  lines.scaling = "2";
  lines.limits = "0\n5\n100\n100";  // a value below 0 would become 5
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  std::vector<double> weights(4, 0.0);
  EXPECT_EQ(t->InterpolateAtPoint(weights.data(), 2000.0, 2000.0, 500.0), -10000.0);
  EXPECT_EQ(t->InterpolateAtPoint(weights.data(), kNodata, kNodata, 500.0), -10000.0);
  // at a station (distance counted as 1 m) the value is scaled and limited
  EXPECT_EQ(t->InterpolateAtPoint(weights.data(), 500.0, 500.0, 500.0), 20.0);
  t->Release();

  // method 6 without its gradient term: no value, not the first term passing for one
  for (const bool present : {true, false}) {
    const char* gradients = present ? "2000 1 1 0 0.001 0.001 0.001\n" : "2000 1 1 0 -10000 -10000 -10000\n";
    MeteoFixture g;
    g.WriteStations("2000 1 1 0 10 20 35\n");
    g.WriteStations(gradients, "gradients.dat");
    SectionLines mesh;
    mesh.method = "6";
    mesh.stationLines = {g.Path("stations.dat"), g.Path("gradients.dat")};
    mesh.limits = "-100000\n-100000\n100000\n100000";
    g.WriteSection("temperature", mesh);
    auto u = g.Make();
    const double value = u->InterpolateAtPoint(weights.data(), 2400.0, 1400.0, 800.0);
    if (present)
      EXPECT_GT(value, 0.0);
    else
      EXPECT_EQ(value, -10000.0);
    u->Release();
  }
}

TEST(PointInterpolation, RegressionWithAndWithoutTheTrend) {
  // a1 = 10, b1 = 0 below 200 m; 12 - 0.01 z up to 1000 m; 2 + 0.002 z above; trend 50 + 0.001 x - 0.002 y
  MeteoFixture f;
  WriteRegression(f, "10 0 200 12 -0.01 1000 2 0.002 50 0.001 -0.002");
  SectionLines lines;
  lines.method = "2";
  lines.methodLine = f.Path("regression.dat");
  lines.limits = "-1000\n-1000\n1000\n1000";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  double w[2] = {0.0, 0.0};
  struct Case {
    double z, expected;
  };
  // at an elevation alone: the band lines without the trend; a limit belongs to band 2
  for (const Case& c : {Case{100, 10.0}, Case{200, 10.0}, Case{500, 7.0}, Case{1000, 2.0}, Case{1500, 5.0}})
    EXPECT_NEAR(t->InterpolateAtPoint(w, kNodata, kNodata, c.z), c.expected, 1e-12) << c.z;
  // at a point: c0 + cx x + cy y + (ak - a1) + bk z
  EXPECT_NEAR(t->InterpolateAtPoint(w, 1000.0, 2000.0, 500.0), 50.0 + 1.0 - 4.0 + 2.0 - 5.0, 1e-12);
  EXPECT_NEAR(t->InterpolateAtPoint(w, 1000.0, 2000.0, 100.0), 50.0 + 1.0 - 4.0, 1e-12);
  t->Release();
}

TEST(PointInterpolation, BlendOfDistanceAndRegressionFallsBackToTheRegression) {
  MeteoFixture f;
  WriteRegression(f, "10 0 0 10 0.01 5000 10 0.01 -10000 0 0");  // 10 + 0.01 z, no trend
  f.WriteStations("2000 1 1 0 20 20 20\n");
  SectionLines lines;
  lines.method = "3";
  lines.methodLine = f.Path("regression.dat");
  lines.idwFraction = "0.25";
  lines.maxDistance = "600";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  std::vector<double> w(4, 0.0);
  // near station 1 only: w = 20, r = 15 at 500 m
  EXPECT_NEAR(t->InterpolateAtPoint(w.data(), 600.0, 600.0, 500.0), 0.25 * 20.0 + 0.75 * 15.0, 1e-12);
  // no station within reach: the regression alone, unlike the cells of a step
  EXPECT_NEAR(t->InterpolateAtPoint(w.data(), 2000.0, 2900.0, 500.0), 15.0, 1e-12);
  t->Release();
}

TEST(PointInterpolation, NearestStationMethods) {
  // Thiessen at the point itself
  MeteoFixture f;
  f.WriteStations("2000 1 1 0 10 20 35\n");
  SectionLines lines;
  lines.method = "4";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  std::vector<double> w(4, 0.0);
  EXPECT_EQ(t->InterpolateAtPoint(w.data(), 2400.0, 1400.0, 0.0), 20.0);
  EXPECT_EQ(t->InterpolateAtPoint(w.data(), 9000.0, 9000.0, 0.0), 35.0);
  t->Release();

  // method 12 moves the nearest station's value to the point's elevation: 5 + 200 (-0.0065) + 500 (0.002)
  MeteoFixture g;
  kavro_test::WriteFile(g.Path("stations.dat"),
                        MeteoFixture::StationText({800, 300}, {500, 3500}, {500, 2500}, "2000 1 1 0 5 9\n"));
  SectionLines gradient;
  gradient.method = "12";
  gradient.methodLine = "-0.0065 1000 0.002";
  g.WriteSection("temperature", gradient);
  auto u = g.Make();
  std::vector<double> v(3, 0.0);
  EXPECT_NEAR(u->InterpolateAtPoint(v.data(), 400.0, 600.0, 1500.0), 4.7, 1e-12);
  u->Release();
}

TEST(PointInterpolation, SplineMethodsTakeTheStationNearestToThePointUnrotated) {
  // a mesh of stations tilted by 30 degrees makes the object work in a rotated frame
  MeteoFixture f(6, 6, 1000.0);
  std::vector<double> xs, ys, zs;
  std::ostringstream record;
  record << "2000 1 1 0";
  const double theta = 30.0 * M_PI / 180.0;
  for (int i = -2; i <= 6; ++i)
    for (int j = -2; j <= 6; ++j) {
      const double u = 1000.0 * i, v = 1000.0 * j;
      xs.push_back(500.0 + u * std::cos(theta) - v * std::sin(theta));
      ys.push_back(500.0 + u * std::sin(theta) + v * std::cos(theta));
      zs.push_back(500.0);
      record << " " << xs.size();  // the station's number is its value
    }
  record << "\n";
  kavro_test::WriteFile(f.Path("stations.dat"), MeteoFixture::StationText(zs, xs, ys, record.str()));
  SectionLines lines;
  lines.method = "7";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  ASSERT_LT(t->Section().anisotropy, 1.0);  // the frame is rotated
  std::vector<double> w(xs.size() + 1, 0.0);
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 6; ++c) {
      const double px = f.coordX.rows[static_cast<size_t>(r)][c] + 300.0;
      const double py = f.coordY.rows[static_cast<size_t>(r)][c] - 400.0;
      size_t nearest = 0;
      double best = 1e300;
      for (size_t k = 0; k < xs.size(); ++k) {
        const double d2 = (xs[k] - px) * (xs[k] - px) + (ys[k] - py) * (ys[k] - py);
        if (d2 <= best) {
          best = d2;
          nearest = k + 1;
        }
      }
      EXPECT_EQ(t->InterpolateAtPoint(w.data(), px, py, 500.0), static_cast<double>(nearest))
          << r << "," << c;
    }
  t->Release();
}

TEST(PointInterpolation, PointsOffTheZoneMaskUseTheirOwnPlaceAndElevation) {
  // column 4 lies off the zone mask: the set-up leaves nodata in its elevation
  // and coordinate cells. Stations at (500, 500), (2500, 1500) and (3500, 2500),
  // the third in the masked cell (1, 4).
  struct Point {
    double x, y, z;
  };
  const Point points[] = {
      {3600.0, 2600.0, 700.0},   // in the masked cell, nearest to station 3
      {5200.0, 2700.0, 900.0},   // east of the grid: the masked border cell
      {2300.0, 1700.0, 1100.0},  // in cell (2, 3) of 500 m, nearest to station 2
  };
  struct Case {
    const char* method;
    const char* first;   // record of the first station file
    const char* second;  // of the second (the gradients of methods 6 and 8)
    double expected[3];
  };
  const Case cases[] = {
      // uniform files: 10 - 0.0065 z whatever the mesh does
      {"6", "10 10 10", "-0.0065 -0.0065 -0.0065", {10.0 - 4.55, 10.0 - 5.85, 10.0 - 7.15}},
      // the station nearest to the point itself
      {"7", "10 20 35", "", {35.0, 35.0, 20.0}},
      {"8", "10 20 35", "-0.004 -0.005 -0.006", {35.0 - 4.2, 35.0 - 5.4, 20.0 - 5.5}},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    for (int32_t r = 1; r <= 3; ++r) {
      f.zoneGrid.rows[static_cast<size_t>(r)][4] = kNodata;
      f.elevation.rows[static_cast<size_t>(r)][4] = kNodata;
      f.coordX.rows[static_cast<size_t>(r)][4] = kNodata;
      f.coordY.rows[static_cast<size_t>(r)][4] = kNodata;
    }
    f.WriteStations(std::string("2000 1 1 0 ") + c.first + "\n");
    SectionLines lines;
    lines.method = c.method;
    lines.methodLine = "none";
    lines.limits = "-1000\n-1000\n1000\n1000";
    if (*c.second != '\0') {
      f.WriteStations(std::string("2000 1 1 0 ") + c.second + "\n", "gradients.dat");
      lines.stationLines = {f.Path("stations.dat"), f.Path("gradients.dat")};
    }
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    std::vector<double> w(4, 0.0);
    for (size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(t->InterpolateAtPoint(w.data(), points[k].x, points[k].y, points[k].z), c.expected[k], 1e-12)
          << "method " << c.method << " point " << k;
    t->Release();
  }
}

TEST(PointInterpolation, ScenarioOfTheDayIsAddedAfterTheLimits) {
  MeteoFixture f;
  f.SetStart(StepDate{2000, 1, 15, 0});
  f.WriteStations("2000 1 15 0 10 20 35\n");
  SectionLines lines;
  lines.method = "4";
  lines.limits = "-100\n-100\n30\n30";
  // two rows: near the origin and far east; January 3 and 4, December 1 and 2
  lines.scenarios =
      "1   SzenUse\n1   SzenMeth\n2   SzenNum\n"
      "0 0 31 0 0 0 0 0 0 0 0 0 0 62\n"
      "9000 0 1 1 1 1 1 1 1 1 1 1 1 2";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  std::vector<double> w(4, 0.0);
  // January 15: (1/31) December + (30/31) January
  EXPECT_NEAR(t->InterpolateAtPoint(w.data(), 400.0, 400.0, 0.0), 10.0 + 62.0 / 31.0 + 30.0, 1e-12);
  // limited to 30 first, then the scenario of the east row
  EXPECT_NEAR(t->InterpolateAtPoint(w.data(), 8000.0, 2600.0, 0.0), 30.0 + 2.0 / 31.0 + 30.0 / 31.0, 1e-12);
  t->Release();
}

}  // namespace point_interpolation_test
