// Bicubic splines of station meshes (methods 7 and 8): the one-dimensional
// splines and both passes against scipy's natural cubic splines, the sorting
// of stations into mesh columns, and the grids of the two methods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "MeteoFixture.h"

using kavro_test::MeteoFixture;
using kavro_test::SectionLines;

namespace spline_test {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

std::string Number(double v) {
  if (std::isnan(v)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::vector<double> ReadNumbers(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  std::string word;
  while (in >> word) values.push_back(word == "nan" ? std::nan("") : std::stod(word));
  return values;
}

kavro_test::CommandResult Python(const kavro_test::TempDir& dir, const std::string& script) {
  kavro_test::WriteFile(dir / "oracle.py", script);
  return kavro_test::RunPython("oracle.py", dir.path().string(), "python3-numpy python3-scipy");
}

// A mesh of stations: node (i, j) of column i and mesh row j (j from the south).
struct Mesh {
  std::vector<double> xs, ys;
  std::vector<int> column, row;
};

// Columns at x = 0, 2000, ...: the edges of the 1000 m cells; rows at y = 500,
// 2500, ...: their centres.
Mesh UprightMesh(int columns, int rows) {
  Mesh m;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) {
      m.xs.push_back(2000.0 * i);
      m.ys.push_back(500.0 + 2000.0 * j);
      m.column.push_back(i);
      m.row.push_back(j);
    }
  return m;
}

std::string Record(int hour, const Mesh& m, double (*value)(double, double), int missing = -1) {
  std::ostringstream out;
  out.precision(17);
  out << "2000 1 1 " << hour;
  for (size_t k = 0; k < m.xs.size(); ++k)
    out << " " << (static_cast<int>(k) == missing ? 99999.0 : value(m.xs[k], m.ys[k]));
  return out.str() + "\n";
}

double Linear(double x, double y) { return 3.0 + 0.002 * x - 0.0015 * y; }
double Gradient(double x, double y) { return 0.001 + 1e-7 * x + 2e-7 * y; }
double Wavy(double x, double y) { return 10.0 + std::sin(x / 5000.0) + std::cos(y / 4000.0) + 0.0001 * x; }

SectionLines SplineSection(const char* method = "7") {
  SectionLines lines;
  lines.method = method;
  lines.limits = "-100000\n-100000\n100000\n100000";
  return lines;
}

}  // namespace

TEST(Spline, OneDimensionalSplinesAgreeWithScipy) {
  kavro_test::TempDir dir;
  const std::vector<double> x = {0, -1.0, 0.5, 1.7, 2.0, 3.9, 4.4, 6.0, 7.25};  // from index 1
  const std::vector<double> y = {0, 2.0, -1.0, 0.3, 4.0, 4.1, -2.0, 0.0, 1.5};
  const int64_t n = 8;
  std::vector<double> at;
  for (double p = -1.5; p <= 7.5; p += 0.0625) at.push_back(p);
  std::vector<double> natural(9), clamped(9), work(9);
  ASSERT_EQ(TSplines::SplineSecondDerivatives(x.data(), y.data(), 1, n, natural.data(), work.data()), 0);
  ASSERT_EQ(TSplines::SplineSecondDerivatives(x.data(), y.data(), 1, n, clamped.data(), work.data(), 0.3, -1.2), 0);
  std::string ours;
  int64_t lo = 1, lo2 = 5;
  for (double p : at)
    ours += Number(TSplines::SplineValue(x.data(), y.data(), natural.data(), n, p, lo)) + " " +
            Number(TSplines::SplineValue(x.data(), y.data(), clamped.data(), n, p, lo2)) + "\n";
  kavro_test::WriteFile(dir / "ours.txt", ours);
  const auto run = Python(dir, R"(import numpy as np
from scipy.interpolate import CubicSpline
x = [-1.0, 0.5, 1.7, 2.0, 3.9, 4.4, 6.0, 7.25]
y = [2.0, -1.0, 0.3, 4.0, 4.1, -2.0, 0.0, 1.5]
natural = CubicSpline(x, y, bc_type='natural')
clamped = CubicSpline(x, y, bc_type=((1, 0.3), (1, -1.2)))
worst = 0.0
at = np.arange(-1.5, 7.5 + 1e-9, 0.0625)
rows = [l.split() for l in open('ours.txt')]
for p, (a, b) in zip(at, rows):
    inside = x[0] <= p < x[-1]
    if not inside:
        assert a == 'null' and b == 'null', (p, a, b)
        continue
    worst = max(worst, abs(float(a) - natural(p)), abs(float(b) - clamped(p)))
print(worst)
)");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_LT(std::stod(run.output), 1e-12) << run.output;

  // a missing value ends the spline on both sides of it; the last node itself gives none
  std::vector<double> gap = y;
  gap[4] = std::nan("");
  std::vector<double> y2(9);
  int64_t lo3 = 1;
  EXPECT_TRUE(std::isnan(TSplines::SplineValue(x.data(), gap.data(), y2.data(), n, 1.8, lo3)));
  EXPECT_TRUE(std::isnan(TSplines::SplineValue(x.data(), gap.data(), y2.data(), n, 2.5, lo3)));
  EXPECT_TRUE(std::isnan(TSplines::SplineValue(x.data(), y.data(), natural.data(), n, 7.25, lo3)));
  EXPECT_EQ(TSplines::SplineValue(x.data(), y.data(), natural.data(), n, -1.0, lo3), 2.0);

  // two nodes at one position
  const std::vector<double> twice = {0, 0.0, 1.0, 1.0, 2.0};
  EXPECT_EQ(TSplines::SplineSecondDerivatives(twice.data(), y.data(), 1, 4, natural.data(), work.data()), 2);
}

TEST(Spline, StationsAreSortedIntoColumnsFromWestToEast) {
  MeteoFixture f(8, 8, 1000.0);
  // three columns of four, 2200 m apart, their stations 1800 m apart, each
  // off its place by up to 150 m along the column and 20 m across it, listed in a jumble
  Mesh m;
  const int order[12] = {7, 2, 11, 0, 5, 9, 1, 4, 10, 3, 8, 6};
  for (int k : order) {
    const int i = k % 3, j = k / 3;
    m.xs.push_back(500.0 + 2200.0 * i + 150.0 * std::sin(3.0 * i) + 20.0 * std::sin(7.0 * k));
    m.ys.push_back(500.0 + 1800.0 * j + 150.0 * std::cos(5.0 * k));
    m.column.push_back(i);
    m.row.push_back(j);
  }
  f.WriteStationFile("stations.dat", m.xs, m.ys, Record(0, m, Linear));
  f.WriteSection("temperature", SplineSection());
  auto t = f.Make();
  const SplineMesh& mesh = t->SplineNodes();
  ASSERT_EQ(mesh.columns, 3);
  ASSERT_EQ(mesh.rows, 4);
  for (int32_t c = 1; c <= 3; ++c)
    for (int32_t r = 1; r <= 4; ++r) {
      const size_t s = static_cast<size_t>(mesh.station[mesh.Node(r, c)] - 1);
      EXPECT_EQ(m.column[s], c - 1) << r << " " << c;
      EXPECT_EQ(m.row[s], 4 - r) << r << " " << c;  // from the north
    }

  // a column with a station more than the others
  MeteoFixture g(8, 8, 1000.0);
  Mesh uneven = UprightMesh(3, 3);
  uneven.xs.push_back(2000.0);
  uneven.ys.push_back(-1500.0);
  g.WriteStationFile("stations.dat", uneven.xs, uneven.ys, "2000 1 1 0 1 1 1 1 1 1 1 1 1 1\n");
  g.WriteSection("temperature", SplineSection());
  EXPECT_EQ(g.FailureCode(), 70);
  EXPECT_NE(g.Console().find("Error converting the station coordinates into a grid:\nThe actual version of "
                             "Kavro-Qix accepts only station meshs\nwith an equal number of more or less equally "
                             "spaced stations\nin each column"),
            std::string::npos)
      << g.Console();
}

TEST(Spline, LinearFieldIsReproducedAtTheCellCentres) {
  // natural splines reproduce a linear field exactly: every cell the splines
  // reach must show the field at its own centre, not at a point further east
  MeteoFixture f(6, 7, 1000.0);
  const Mesh m = UprightMesh(4, 3);  // x 0..6000, y 500..4500
  f.WriteStationFile("stations.dat", m.xs, m.ys, Record(0, m, Linear));
  f.WriteSection("temperature", SplineSection());
  auto t = f.Make();
  EXPECT_EQ(t->RotatedXPosition(), -1);
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  std::vector<double> buffer(m.xs.size() + 1);
  int32_t splined = 0;
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = 1; c <= 7; ++c) {
      const double x = 1000.0 * (c - 0.5), y = 1000.0 * (6 - r + 0.5);
      // the splines reach from the first node up to, not including, the last one
      if (x < 6000.0 && y < 4500.0) {
        EXPECT_NEAR(t->ResultGrid()[r][c], Linear(x, y), 1e-9) << r << " " << c;
        ++splined;
      } else {
        EXPECT_NEAR(t->ResultGrid()[r][c], t->InverseDistanceValue(0, buffer.data(), x, y), 1e-12) << r << " " << c;
      }
    }
  EXPECT_EQ(splined, 24);
}

TEST(Spline, BothPassesAgreeWithScipyOnATiltedMesh) {
  MeteoFixture f(24, 28, 1000.0);
  // 4 columns of 6 stations, tilted by 20 degrees, each off its place by up to 150 m
  Mesh m;
  const double c20 = std::cos(20 * kDegree), s20 = std::sin(20 * kDegree);
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 4; ++i) {
      const int k = j * 4 + i;
      const double u = 4000.0 * i + 150.0 * std::sin(3.1 * k), v = 3000.0 * j + 150.0 * std::cos(1.7 * k);
      m.xs.push_back(9000.0 + u * c20 - v * s20);
      m.ys.push_back(2000.0 + u * s20 + v * c20);
      m.column.push_back(i);
      m.row.push_back(j);
    }
  // a station without a value in the middle of a column splits its spline
  const int missing = 2 * 4 + 1;
  f.WriteStationFile("stations.dat", m.xs, m.ys, Record(0, m, Wavy, missing));
  f.WriteSection("temperature", SplineSection());
  auto t = f.Make();
  ASSERT_LT(t->Section().anisotropy, 1.0);  // the mesh is handled in its own frame
  t->InterpolateStep(StepDate{2000, 1, 1, 0});

  // the stations and cells in the rotated frame, for scipy to go through both passes
  const StationInput& in = t->Station(0);
  std::string json = "{\"h\": 1000.0, \"columns\": [";
  for (int i = 0; i < 4; ++i) {
    json += i ? ", [" : "[";
    bool first = true;
    for (size_t k = 0; k < m.xs.size(); ++k) {
      if (m.column[k] != i) continue;
      const double v = static_cast<int>(k) == missing ? std::nan("") : Wavy(m.xs[k], m.ys[k]);
      json += (first ? "[" : ", [") + Number(in.xRotated[k + 1]) + ", " + Number(in.yRotated[k + 1]) + ", " +
              Number(v) + "]";
      first = false;
    }
    json += "]";
  }
  json += "], \"cells\": [";
  for (int32_t r = 1; r <= 24; ++r)
    for (int32_t c = 1; c <= 28; ++c)
      json += (r == 1 && c == 1 ? "[" : ", [") + Number(t->XGrid()[r][c]) + ", " + Number(t->YGrid()[r][c]) + "]";
  json += "]}";
  kavro_test::TempDir dir;
  kavro_test::WriteFile(dir / "mesh.json", json);
  const auto run = Python(dir, R"(import json, math
import numpy as np
from scipy.interpolate import CubicSpline
d = json.load(open('mesh.json'))
h = d['h']
cols = sorted([sorted(c, key=lambda p: -p[1]) for c in d['columns']], key=lambda c: min(p[0] for p in c))
NR, NC = len(cols[0]), len(cols)
x0, x1 = min(p[0] for p in cols[0]), max(p[0] for p in cols[-1])
y0, y1 = min(c[-1][1] for c in cols), max(c[0][1] for c in cols)
R, K = int((y1 - y0) / h + 0.49999) + 1, int((x1 - x0) / h + 0.49999) + 1

def spline(pos, val, p):
    # natural splines over the runs of present values; [first node, last node) of a run
    i, n = 0, len(pos)
    while i < n:
        if val[i] is None:
            i += 1
            continue
        j = i
        while j + 1 < n and val[j + 1] is not None:
            j += 1
        if j > i and pos[i] <= p < pos[j]:
            return float(CubicSpline(pos[i:j + 1], val[i:j + 1], bc_type='natural')(p))
        i = j + 1
    return None

def column_x(col, y):
    g = 1
    while g < NR - 1 and y < col[g][1]:
        g += 1
    a, b = col[g - 1], col[g]
    return a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1])

out = []
for x, y in d['cells']:
    f = R - math.floor((y - y0) / h + 0.5)
    k = math.floor((x - x0) / h) + 1
    value = None
    if 1 <= f <= R and 1 <= k <= K:
        yf, xk = y0 + (R - f) * h, x0 + (k - 0.5) * h
        xs = [column_x(c, yf) for c in cols]
        s = [spline([p[1] for p in reversed(c)], [p[2] for p in reversed(c)], yf) for c in cols]
        value = spline(xs, s, xk)
    out.append('nan' if value is None else repr(value))
open('scipy.txt', 'w').write(' '.join(out) + '\n')
)");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<double> expected = ReadNumbers(kavro_test::ReadFile(dir / "scipy.txt"));
  ASSERT_EQ(expected.size(), 24u * 28u);
  std::vector<double> buffer(m.xs.size() + 1);
  int32_t splined = 0, fallback = 0;
  for (int32_t r = 1; r <= 24; ++r)
    for (int32_t c = 1; c <= 28; ++c) {
      const double e = expected[static_cast<size_t>((r - 1) * 28 + c - 1)];
      const double ours = t->ResultGrid()[r][c];
      if (std::isnan(e)) {
        // where the splines give nothing, inverse-distance weighting in the mesh's frame
        EXPECT_NEAR(ours, t->AnisotropicInverseDistanceValue(0, buffer.data(), t->XGrid()[r][c], t->YGrid()[r][c]),
                    1e-12)
            << r << " " << c;
        ++fallback;
      } else {
        EXPECT_NEAR(ours, e, 1e-9) << r << " " << c;
        ++splined;
      }
    }
  EXPECT_GT(splined, 100);
  EXPECT_GT(fallback, 100);
}

TEST(Spline, Method8AddsTheSecondFileTimesTheElevation) {
  MeteoFixture f(6, 7, 1000.0);
  for (int32_t r = 1; r <= 6; ++r)
    for (int32_t c = 1; c <= 7; ++c) f.elevation.rows[static_cast<size_t>(r)][c] = 300.0 + 50.0 * r + 20.0 * c;
  const Mesh m = UprightMesh(4, 3);
  const auto zero = [](double, double) { return 0.0; };
  f.WriteStationFile("residuals.dat", m.xs, m.ys, Record(0, m, Linear) + Record(1, m, zero));
  f.WriteStationFile("gradients.dat", m.xs, m.ys, Record(0, m, Gradient) + Record(1, m, Gradient));
  SectionLines lines = SplineSection("8");
  lines.stationLines = {f.Path("residuals.dat"), f.Path("gradients.dat")};
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  std::vector<double> buffer(m.xs.size() + 1);
  for (int hour = 0; hour <= 1; ++hour) {
    if (hour > 0) t->ReadNextRecord();
    t->InterpolateStep(StepDate{2000, 1, 1, hour});
    for (int32_t r = 1; r <= 6; ++r)
      for (int32_t c = 1; c <= 7; ++c) {
        const double x = 1000.0 * (c - 0.5), y = 1000.0 * (6 - r + 0.5),
                     z = f.elevation.rows[static_cast<size_t>(r)][c];
        const double residual = hour == 1 ? 0.0 : Linear(x, y);
        double expected = residual + Gradient(x, y) * z;
        // beyond the splines each term falls back to inverse-distance weighting of its own file
        if (!(x < 6000.0 && y < 4500.0)) {
          const double added = hour == 1 ? 0.0 : t->InverseDistanceValue(0, buffer.data(), x, y);
          expected = added + t->InverseDistanceValue(1, buffer.data(), x, y) * z;
        }
        EXPECT_NEAR(t->ResultGrid()[r][c], expected, 1e-9) << hour << " " << r << " " << c;
      }
  }
}

TEST(Spline, CrossingColumnsAreReported) {
  // two columns whose lines cross half-way: at that row the two nodes of the row spline coincide
  SplineMesh mesh;
  mesh.rows = 3;
  mesh.columns = 2;
  mesh.station = {1, 2, 3, 4, 5, 6};
  mesh.x = {0, 2000, 1000, 1000, 2000, 0};
  mesh.y = {2000, 2000, 1000, 1000, 0, 0};
  TSplines splines(mesh, 1000.0);
  const double xs[] = {500, 1500}, ys[] = {1000, 1000};
  ASSERT_EQ(splines.Attach(xs, ys, 2).size(), 2u);
  const double values[] = {1, 2, 3, 4, 5, 6};
  std::vector<double> y2, window;
  splines.PrepareColumns(values, -9999.0, y2);
  const TSplines::Problem problem = splines.Interpolate(values, y2, -9999.0, window);
  EXPECT_EQ(problem.lo, 1);
  EXPECT_EQ(problem.xLo, 1000.0);
  EXPECT_EQ(problem.xHi, 1000.0);
}

}  // namespace spline_test
