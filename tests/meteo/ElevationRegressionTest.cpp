// The three-band elevation regression fitted to station values (methods 10
// and 11), against hand-computed cases and a least-squares fit by numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "meteo/ElevationRegression.h"
#include "support/TestSupport.h"

namespace {

constexpr double kNodata = 9999.0;
constexpr double kNone = -kNodata - 1.0;
constexpr double kMissingValue = -10000.0;  // a station without a value in this record

struct Station {
  double z, v, x, y;
};

ElevationRegression::Settings Settings(double li, double ui, double tolerance = 100.0, int32_t overlap = 0,
                                       double cluster = 0.0, double lapse = -9999.0) {
  ElevationRegression::Settings s;
  s.lowerInversion = li;
  s.upperInversion = ui;
  s.tolerance = tolerance;
  s.overlap = overlap;
  s.clusterRange = cluster;
  s.upperLapseRate = lapse;
  return s;
}

// Stations spread over the plane unless given, so that a trend can be fitted.
ElevationRegression::Parameters FitOf(const ElevationRegression::Settings& s, const std::vector<Station>& stations) {
  std::vector<double> v{0.0}, z{0.0}, x{0.0}, y{0.0};
  for (size_t k = 0; k < stations.size(); ++k) {
    v.push_back(stations[k].v);
    z.push_back(stations[k].z);
    x.push_back(stations[k].x != 0.0 ? stations[k].x : 1000.0 * static_cast<double>(k % 3) + 37.0 * k);
    y.push_back(stations[k].y != 0.0 ? stations[k].y : 1500.0 * static_cast<double>(k / 3) + 11.0 * k * k);
  }
  ElevationRegression::Parameters p;
  ElevationRegression::Fit(s, kNodata, v.data(), z.data(), x.data(), y.data(), static_cast<int32_t>(stations.size()),
                           p);
  return p;
}

double At(const ElevationRegression::Parameters& p, double z) {
  return ElevationRegression::Value(p, kNodata, -9999.0, -9999.0, -9999.0, z);
}

// Least squares through points (z, v), written out on centred sums.
void Line(const std::vector<std::pair<double, double>>& points, double& a, double& b) {
  double mz = 0.0, mv = 0.0;
  for (const auto& [z, v] : points) {
    mz += z;
    mv += v;
  }
  mz /= static_cast<double>(points.size());
  mv /= static_cast<double>(points.size());
  double szz = 0.0, szv = 0.0;
  for (const auto& [z, v] : points) {
    szz += (z - mz) * (z - mz);
    szv += (z - mz) * (v - mv);
  }
  b = szv / szz;
  a = mv - b * mz;
}

void ExpectBands(const ElevationRegression::Parameters& p, const std::array<double, 4>& a,
                 const std::array<double, 4>& b, double zl, double zu, const char* what) {
  for (size_t k = 1; k <= 3; ++k) {
    EXPECT_NEAR(p.a[k], a[k], 1e-9 * std::max(1.0, std::fabs(a[k]))) << what << " a" << k;
    EXPECT_NEAR(p.b[k], b[k], 1e-12) << what << " b" << k;
  }
  EXPECT_NEAR(p.lowerLimit, zl, 1e-9) << what;
  EXPECT_NEAR(p.upperLimit, zu, 1e-9) << what;
}

}  // namespace

TEST(ElevationRegression, WorkedExamples) {
  // three stations below the inversion: one line, which group B takes over; no crossing, two bands
  const auto below = FitOf(Settings(1000, 1500), {{300, 10, 0, 0}, {500, 9, 0, 0}, {700, 8, 0, 0}});
  ExpectBands(below, {0, 11.5, 11.5, 11.5}, {0, 0.0, -0.005, -0.005}, 0.0, 1000.0, "300/500/700");
  EXPECT_EQ(below.trendBase, kNone);  // three stations give no trend
  EXPECT_DOUBLE_EQ(At(below, -50.0), 11.5);
  EXPECT_DOUBLE_EQ(At(below, 600.0), 8.5);
  EXPECT_DOUBLE_EQ(At(below, 2000.0), 1.5);

  // the same with a lapse rate above the upper band limit: the top band keeps its value at zu
  const auto lapse = FitOf(Settings(1000, 1500, 100, 0, 0, -0.0065), {{300, 10, 0, 0}, {500, 9, 0, 0}, {700, 8, 0, 0}});
  EXPECT_DOUBLE_EQ(lapse.b[3], -0.0065);
  EXPECT_NEAR(At(lapse, 1000.0), 6.5, 1e-12);
  EXPECT_NEAR(At(lapse, 2000.0), 6.5 - 6.5, 1e-12);

  // a single station gives a constant field
  const auto single = FitOf(Settings(1000, 1500), {{600, 7, 0, 0}});
  for (double z : {-100.0, 0.0, 600.0, 1000.0, 4000.0}) EXPECT_EQ(At(single, z), 7.0) << z;

  // lines crossing 400 m above the upper inversion: the bands break at the two inversions
  const auto crossing =
      FitOf(Settings(500, 1500, 100), {{100, 10, 0, 0}, {300, 9, 0, 0}, {1000, 0.1, 0, 0}, {2000, 1.1, 0, 0}});
  ExpectBands(crossing, {0, 10.5, 11.7, -0.9}, {0, -0.005, -0.0074, 0.001}, 500.0, 1500.0, "crossing");
  EXPECT_NEAR(At(crossing, 500.0), 8.0, 1e-12);   // the middle band starts on line A ...
  EXPECT_NEAR(At(crossing, 1500.0), 0.6, 1e-12);  // ... and ends on line B
}

TEST(ElevationRegression, GroupRules) {
  struct Case {
    const char* what;
    ElevationRegression::Settings settings;
    std::vector<Station> stations;
    std::vector<std::pair<double, double>> expected;  // (z, value)
  };
  double aA, bA;
  // overlap: the stations next to the inversion count for both groups
  Line({{300, 10}, {500, 9}, {1200, 5}}, aA, bA);
  double aB, bB;
  Line({{1200, 5}, {1400, 4.2}, {500, 9}}, aB, bB);
  const double overlapCrossing = (aB - aA) / (bA - bB);
  const std::vector<Case> cases = {
      {"group A empty, B one point", Settings(1000, 1500), {{1200, 3, 0, 0}}, {{0, 3}, {1200, 3}, {3000, 3}}},
      {"group A empty: line A is line B",
       Settings(1000, 1500),
       {{1200, 5, 0, 0}, {1400, 4, 0, 0}},
       {{500, 8.5}, {1300, 4.5}, {-20, 11}}},
      // the station at 1100 m has no value, but it is the lowest above the inversion: nothing joins group A
      {"group A one point meets line B at the inversion",
       Settings(1000, 1500),
       {{600, 9, 0, 0}, {1200, 5, 0, 0}, {1100, kMissingValue, 0, 0}, {1400, 4, 0, 0}},
       {{600, 9}, {1000, 6}, {200, 12}, {1300, 4.5}}},
      {"group B one point meets line A at the inversion",
       Settings(1000, 1500),
       {{300, 10, 0, 0}, {800, kMissingValue, 0, 0}, {500, 9, 0, 0}, {1500, 2, 0, 0}},
       {{400, 9.5}, {1000, 6.5}, {1500, 2}}},
      {"group A one point, B empty", Settings(1000, 1500), {{600, 9, 0, 0}}, {{100, 9}, {2000, 9}}},
      {"overlap",
       Settings(1000, 1500, 1e6, 1),
       {{300, 10, 0, 0}, {500, 9, 0, 0}, {1200, 5, 0, 0}, {1400, 4.2, 0, 0}},
       {{overlapCrossing - 100, aA + bA * (overlapCrossing - 100)},
        {overlapCrossing + 300, aB + bB * (overlapCrossing + 300)}}},
      {"without overlap a group of one takes the nearest station across",
       Settings(1000, 1500),
       {{600, 9, 0, 0}, {1200, 5, 0, 0}, {1400, 4, 0, 0}},
       {{900, 9 - 300 * 4.0 / 600}, {1300, 4.5}}},
      // both groups narrower than the cluster range: a point each, then the line through both
      {"clusters merged",
       Settings(1000, 1500, 1e6, 0, 500),
       {{300, 10, 0, 0}, {500, 9, 0, 0}, {1200, 5, 0, 0}, {1400, 4, 0, 0}},
       {{400, 9.5}, {1300, 4.5}, {850, 7}}},
      // the two points closer than the cluster range: the upper one is dropped
      {"clusters closer than the range",
       Settings(1000, 1500, 1e6, 0, 1000),
       {{300, 10, 0, 0}, {500, 9, 0, 0}, {1200, 5, 0, 0}, {1400, 4, 0, 0}},
       {{0, 9.5}, {2000, 9.5}}},
  };
  for (const Case& c : cases) {
    const auto p = FitOf(c.settings, c.stations);
    ASSERT_GE(p.a[1], -kNodata) << c.what;
    for (const auto& [z, value] : c.expected) EXPECT_NEAR(At(p, z), value, 1e-9) << c.what << " at " << z;
  }
}

TEST(ElevationRegression, UndeterminedLinesMakeTheRegressionInvalid) {
  struct Case {
    const char* what;
    std::vector<Station> stations;
  };
  const std::vector<Case> cases = {
      {"no station with a value", {{300, kMissingValue, 0, 0}, {1200, kMissingValue, 0, 0}}},
      {"all stations at one elevation", {{500, 9, 0, 0}, {500, 7, 0, 0}, {500, 8, 0, 0}}},
      // line B cannot be fitted: the one point of group A must not build a line on it
      {"group A one point, group B at one elevation",
       {{600, 9, 0, 0}, {1100, kMissingValue, 0, 0}, {1200, 5, 0, 0}, {1200, 4, 0, 0}}},
      {"group B at one elevation below a good line A",
       {{300, 10, 0, 0}, {500, 9, 0, 0}, {1200, 5, 0, 0}, {1200, 4, 0, 0}, {1200, 4.5, 0, 0}}},
      // equal in the mathematics, a rounding apart in the sums
      {"elevations a rounding apart", {{333.3, 9, 0, 0}, {333.3 * (1 + 1e-15), 7, 0, 0}}},
  };
  for (const Case& c : cases) {
    const auto p = FitOf(Settings(1000, 1500), c.stations);
    EXPECT_EQ(p.a[1], kNone) << c.what;
    for (size_t k = 1; k <= 3; ++k) {
      EXPECT_EQ(p.a[k], kNone) << c.what;
      EXPECT_EQ(p.b[k], kNone) << c.what;
    }
    EXPECT_EQ(p.trendBase, kNone) << c.what;
    EXPECT_EQ(At(p, 800.0), kNone) << c.what;
  }

  // a single point at the inversion itself: a constant line, not a division by zero
  const auto atInversion =
      FitOf(Settings(1000, 1500), {{1000, 7, 0, 0}, {1100, kMissingValue, 0, 0}, {1200, 5, 0, 0}, {1400, 4, 0, 0}});
  EXPECT_EQ(atInversion.a[1], 7.0);
  EXPECT_EQ(atInversion.b[1], 0.0);
  for (size_t k = 1; k <= 3; ++k) EXPECT_TRUE(std::isfinite(atInversion.a[k]) && std::isfinite(atInversion.b[k]));
  EXPECT_EQ(At(atInversion, 500.0), 7.0);
}

TEST(ElevationRegression, TrendOnlyFromStationsSpreadOverThePlane) {
  // what the elevation leaves lies on the plane 2 + 0.001 x - 0.0005 y, and
  // at the stations below it does not go with the elevation
  const auto plane = [](double x, double y) { return 2.0 + 0.001 * x - 0.0005 * y; };
  const auto stations = [&](const std::vector<std::pair<double, double>>& at) {
    std::vector<Station> s;
    const double zs[] = {200, 400, 600, 800, 900};
    for (size_t k = 0; k < at.size(); ++k) {
      const double z = zs[k];
      s.push_back({z, 10.0 - 0.005 * z + plane(at[k].first, at[k].second) - 2.0, at[k].first, at[k].second});
    }
    return s;
  };
  const auto spread = FitOf(Settings(1000, 1500), stations({{1000, 2000}, {5000, 1000}, {3000, -3000}, {8000, 16000}}));
  ASSERT_GE(spread.trendBase, -kNodata);
  EXPECT_NEAR(spread.trendX, 0.001, 1e-12);
  EXPECT_NEAR(spread.trendY, -0.0005, 1e-12);
  EXPECT_NEAR(ElevationRegression::Value(spread, kNodata, -9999.0, 4000.0, 3000.0, 500.0),
              7.5 + plane(4000, 3000) - 2.0, 1e-9);
  // without coordinates of the point the trend is left out
  EXPECT_NEAR(ElevationRegression::Value(spread, kNodata, -9999.0, -9999.0, 3000.0, 500.0),
              spread.a[2] + spread.b[2] * 500.0, 1e-12);

  // on a line, exactly or to a millionth of its length, and all on one spot: no plane
  const std::vector<std::vector<std::pair<double, double>>> lines = {
      {{1000, 1000}, {3000, 3000}, {6000, 6000}, {9000, 9000}, {12000, 12000}},
      {{1000, 1000}, {3000, 3000.001}, {6000, 5999.999}, {9000, 9000.002}, {12000, 12000}},
      {{1000, 5000}, {3000, 5000}, {6000, 5000}, {9000, 5000}},
      {{4000, 4000}, {4000, 4000}, {4000, 4000}, {4000, 4000}},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto p = FitOf(Settings(1000, 1500), stations(lines[i]));
    EXPECT_GE(p.a[1], -kNodata) << i;
    EXPECT_EQ(p.trendBase, kNone) << i;
    EXPECT_EQ(p.trendX, kNone) << i;
  }
}

TEST(ElevationRegression, Determinant) {
  const double p[] = {0, 2, 0, 1}, q[] = {0, 1, 3, 0}, r[] = {0, 0, 1, 4};
  // columns p, q, r: 2 (12 - 0) - 1 (0 - 1) + 0 = 25
  EXPECT_EQ(ElevationRegression::Determinant3(p, q, r), 25.0);
  EXPECT_EQ(ElevationRegression::Determinant3(p, p, r), 0.0);
}

// numpy fits each group's line (polyfit) and the plane of the remainders
// (lstsq); the bands are joined by hand as the model joins them.
TEST(ElevationRegression, AgreesWithNumpyLeastSquares) {
  kavro_test::TempDir dir;
  struct Case {
    ElevationRegression::Settings settings;
    std::vector<Station> stations;
  };
  uint64_t seed = 271828;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 12; ++i) {
    const double li = 600.0 + 400.0 * next(), ui = li + 300.0 + 1000.0 * next();
    Case c{Settings(li, ui, i % 3 == 0 ? 1e5 : 50.0 + 100.0 * next(), 0, 0.0, i % 4 == 1 ? -0.006 : -9999.0), {}};
    // an inversion of varying strength: line B may cross line A inside or far outside the layer
    const double bA = -0.004 - 0.004 * next(), bB = -0.008 + 0.012 * next(), aA = 15.0 + 5.0 * next();
    const double aB = aA + bA * li - bB * li + (4.0 * next() - 2.0);
    const int nA = 3 + i % 4, nB = 2 + i % 5;
    for (int k = 0; k < nA + nB; ++k) {
      const bool lower = k < nA;
      const double z = lower ? 50.0 + (li - 100.0) * next() : li + 50.0 + 2500.0 * next();
      const double value = (lower ? aA + bA * z : aB + bB * z) + (next() - 0.5);
      c.stations.push_back({z, value, 480000.0 + 60000.0 * next(), 5280000.0 + 40000.0 * next()});
    }
    cases.push_back(c);
  }

  std::ostringstream in;
  in.precision(17);
  for (const Case& c : cases) {
    const auto& s = c.settings;
    in << s.lowerInversion << " " << s.upperInversion << " " << s.tolerance << " " << s.upperLapseRate << " "
       << c.stations.size() << "\n";
    for (const Station& st : c.stations) in << st.z << " " << st.v << " " << st.x << " " << st.y << "\n";
  }
  kavro_test::WriteFile(dir / "cases.txt", in.str());
  kavro_test::WriteFile(dir / "fit.py", R"(import numpy as np
rows = [l.split() for l in open('cases.txt') if l.strip()]
i = 0
out = []
while i < len(rows):
    li, ui, t, lu, n = float(rows[i][0]), float(rows[i][1]), float(rows[i][2]), float(rows[i][3]), int(rows[i][4])
    d = np.array([[float(v) for v in r] for r in rows[i + 1:i + 1 + n]])
    i += 1 + n
    z, v, x, y = d[:, 0], d[:, 1], d[:, 2], d[:, 3]
    low = z <= li
    b1, a1 = np.polyfit(z[low], v[low], 1)
    b2, a2 = np.polyfit(z[~low], v[~low], 1)
    zu, zl = ((a2 - a1) / (b1 - b2) if b1 != b2 else li), 0.0
    if zu < li - t or zu > ui + t:
        zu, zl = ui, li
    if zl > 0:
        a3, b3 = a2, b2
        b2 = (b3 * zu + a3 - a1 - zl * b1) / (zu - zl)
        a2 = (b1 - b2) * zl + a1
    else:
        a3, b3, a2, b2, b1 = a2, b2, a1, b1, 0.0
    if lu > -9998:
        a3, b3 = b3 * zu + a3 - zu * lu, lu
    a, b = [0, a1, a2, a3], [0, b1, b2, b3]
    band = np.where(z < zl, 1, np.where(z > zu, 3, 2))
    r = v - (np.take(a, band) + np.take(b, band) * z) + a1
    c, *_ = np.linalg.lstsq(np.c_[np.ones(n), x, y], r, rcond=None)
    out.append(' '.join(repr(float(w)) for w in [a1, a2, a3, b1, b2, b3, zl, zu, c[0], c[1], c[2]]))
open('fit.txt', 'w').write('\n'.join(out) + '\n')
)");
  const auto run = kavro_test::RunPython("fit.py", dir.path().string(), "python3-numpy");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::istringstream results(kavro_test::ReadFile(dir / "fit.txt"));
  int threeBands = 0, lapse = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    double e[11];
    for (double& value : e) results >> value;
    ASSERT_FALSE(results.fail()) << i;
    const auto p = FitOf(cases[i].settings, cases[i].stations);
    const auto close = [&](double ours, double theirs, const char* what) {
      EXPECT_NEAR(ours, theirs, 1e-9 * std::max(1.0, std::fabs(theirs))) << "case " << i << " " << what;
    };
    close(p.a[1], e[0], "a1");
    close(p.a[2], e[1], "a2");
    close(p.a[3], e[2], "a3");
    close(p.b[1], e[3], "b1");
    close(p.b[2], e[4], "b2");
    close(p.b[3], e[5], "b3");
    close(p.lowerLimit, e[6], "zl");
    close(p.upperLimit, e[7], "zu");
    close(p.trendX, e[9], "cx");
    close(p.trendY, e[10], "cy");
    // the plane where the stations are (its base value lies far off, at the origin of the coordinates)
    for (const Station& s : cases[i].stations)
      close(p.trendBase + p.trendX * s.x + p.trendY * s.y, e[8] + e[9] * s.x + e[10] * s.y, "plane");
    threeBands += p.lowerLimit > 0.0;
    lapse += cases[i].settings.upperLapseRate > -9998.0;
  }
  // both band layouts and the fixed upper lapse rate are among the cases
  EXPECT_GT(threeBands, 0);
  EXPECT_LT(threeBands, static_cast<int>(cases.size()));
  EXPECT_GT(lapse, 0);
}
