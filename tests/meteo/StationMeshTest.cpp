// Stations on a regular mesh: its tilt and spacing, the four corners of
// every cell and the bilinear value between them (methods 5 and 6).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "MeteoFixture.h"

using kavro_test::MeteoFixture;
using kavro_test::SectionLines;

namespace station_mesh_test {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

struct Mesh {
  std::vector<double> xs, ys;
};

// Nodes origin + i a e1 + j b e2 of a mesh tilted by theta degrees, kept inside the box.
Mesh TiltedMesh(double theta, double a, double b, double x0, double y0, double lo, double hi) {
  Mesh m;
  const double c = std::cos(theta * kDegree), s = std::sin(theta * kDegree);
  for (int j = -20; j <= 20; ++j)
    for (int i = -20; i <= 20; ++i) {
      const double x = x0 + i * a * c - j * b * s, y = y0 + i * a * s + j * b * c;
      if (x >= lo && x <= hi && y >= lo && y <= hi) {
        m.xs.push_back(x);
        m.ys.push_back(y);
      }
    }
  return m;
}

// An upright mesh of 2000 m: x 0..6000, y 0..4000, row by row from the south.
Mesh UprightMesh() {
  Mesh m;
  for (int j = 0; j <= 2; ++j)
    for (int i = 0; i <= 3; ++i) {
      m.xs.push_back(2000.0 * i);
      m.ys.push_back(2000.0 * j);
    }
  return m;
}

std::string Record(int hour, const Mesh& m, const std::function<double(double, double)>& value) {
  std::ostringstream out;
  out.precision(17);
  out << "2000 1 1 " << hour;
  for (size_t k = 0; k < m.xs.size(); ++k) out << " " << value(m.xs[k], m.ys[k]);
  return out.str() + "\n";
}

double Bilinear(double x, double y) { return 1.0 + 0.002 * x + 0.003 * y + 1e-6 * x * y; }

SectionLines MeshSection(const char* method = "5") {
  SectionLines lines;
  lines.method = method;
  lines.limits = "-100000\n-100000\n100000\n100000";
  return lines;
}

}  // namespace

TEST(StationMesh, OrientationOfTiltedAndUprightMeshes) {
  struct Case {
    double tilt;
    double theta, ratio;
  };
  // a rectangular mesh, nearest neighbours along its first axis; a mean above 45 degrees is turned by 90
  for (const Case& c : std::vector<Case>{
           {30.0, 30.0, 0.995}, {0.0, 0.0, 1.0}, {60.0, -30.0, 0.995}, {-20.0, 70.0, 0.995}, {90.0, 0.0, 1.0}}) {
    const Mesh m = TiltedMesh(c.tilt, 10000.0, 15000.0, 3000.0, 4000.0, -60000.0, 60000.0);
    double theta = -1.0, ratio = -1.0;
    StationMesh::DetectOrientation(m.xs.data() - 1, m.ys.data() - 1, static_cast<int32_t>(m.xs.size()), theta, ratio);
    EXPECT_NEAR(theta, c.theta, 1e-6) << c.tilt;
    EXPECT_EQ(ratio, c.ratio) << c.tilt;
  }
  // a single station has no direction to go by; of a pair only the first has one
  const double xs[] = {0.0, 0.0, 1000.0}, ys[] = {0.0, 0.0, 1000.0};
  for (int32_t n : {1, 2}) {
    double theta = -1.0, ratio = -1.0;
    StationMesh::DetectOrientation(xs, ys, n, theta, ratio);
    EXPECT_NEAR(theta, n == 1 ? 0.0 : 45.0, 1e-9) << n;
    EXPECT_EQ(ratio, n == 1 ? 1.0 : 0.995) << n;
  }
}

TEST(StationMesh, UprightMeshIsInterpolatedBilinearly) {
  MeteoFixture f(4, 7, 1000.0);
  const Mesh m = UprightMesh();
  // corners of cell (4, 1) at (500, 500): lower-left (0, 0), lower-right (2000, 0), upper-left (0, 2000), upper-right
  // (2000, 2000)
  const auto corners = [](double x, double y) {
    if (x == 0.0 && y == 0.0) return 30.0;
    if (x == 2000.0 && y == 0.0) return 40.0;
    if (x == 0.0 && y == 2000.0) return 10.0;
    if (x == 2000.0 && y == 2000.0) return 20.0;
    return 0.0;
  };
  f.WriteStationFile("stations.dat", m.xs, m.ys, Record(0, m, Bilinear) + Record(1, m, corners));
  f.WriteSection("temperature", MeshSection());
  auto t = f.Make();
  // an upright mesh needs no rotation
  EXPECT_EQ(t->Section().axisSlope, 0.0);
  EXPECT_EQ(t->Section().anisotropy, 1.0);
  EXPECT_EQ(t->RotatedXPosition(), -1);
  EXPECT_EQ(t->HorizontalSpacing(), 2000.0);
  EXPECT_EQ(t->VerticalSpacing(), 2000.0);
  EXPECT_NE(f.Console().find("avg. horizontal distance: 2000 m"), std::string::npos);
  EXPECT_NE(f.Console().find("avg. vertical   distance: 2000 m"), std::string::npos);
  // a dot per row
  EXPECT_NE(f.Console().find("choosing look-up-stations..." + std::string(4, '.') + "\n"), std::string::npos);

  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  std::vector<double> buffer(m.xs.size() + 1);
  for (int32_t r = 1; r <= 4; ++r)
    for (int32_t c = 1; c <= 7; ++c) {
      const double x = f.coordX.rows[static_cast<size_t>(r)][c], y = f.coordY.rows[static_cast<size_t>(r)][c];
      if (x < 6000.0) {
        // inside the mesh a bilinear field is reproduced
        EXPECT_NEAR(t->ResultGrid()[r][c], Bilinear(x, y), 1e-10) << r << " " << c;
      } else {
        // east of the last mesh column there is no right corner
        EXPECT_NEAR(t->ResultGrid()[r][c], t->AnisotropicInverseDistanceValue(0, buffer.data(), x, y), 1e-12)
            << r << " " << c;
      }
    }
  const StationMesh::Corners k = t->Mesh().CornersOf(t->Cells().Slot(4, 1));
  EXPECT_EQ(k.lowerLeft, 1);
  EXPECT_EQ(k.lowerRight, 2);
  EXPECT_EQ(k.upperLeft, 5);
  EXPECT_EQ(k.upperRight, 6);

  // by hand: u = 0.25, w = 0.75 from the upper-left corner
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 1, 1});
  EXPECT_DOUBLE_EQ(t->ResultGrid()[4][1],
                   0.75 * 0.25 * 10.0 + 0.25 * 0.25 * 20.0 + 0.75 * 0.75 * 30.0 + 0.25 * 0.75 * 40.0);
  EXPECT_DOUBLE_EQ(t->ResultGrid()[4][1], 27.5);
  EXPECT_DOUBLE_EQ(t->BilinearValue(0, 4, 1, buffer.data(), 500.0, 500.0), 27.5);
}

TEST(StationMesh, CellOnAMeshStationTakesItsValue) {
  // mesh nodes on cell centres: the node at (2500, 2500) is inner
  MeteoFixture f(5, 5, 1000.0);
  Mesh m;
  for (int j = 0; j <= 2; ++j)
    for (int i = 0; i <= 2; ++i) {
      m.xs.push_back(500.0 + 2000.0 * i);
      m.ys.push_back(500.0 + 2000.0 * j);
    }
  const auto value = [](double x, double y) { return std::sin(x) + std::cos(3.0 * y); };
  f.WriteStationFile("stations.dat", m.xs, m.ys, Record(0, m, value));
  f.WriteSection("temperature", MeshSection());
  auto t = f.Make();
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  EXPECT_EQ(t->ResultGrid()[3][3], value(2500.0, 2500.0));
  EXPECT_EQ(t->ResultGrid()[5][1], value(500.0, 500.0));
}

TEST(StationMesh, MissingCornersFallBackToInverseDistance) {
  const Mesh m = UprightMesh();
  struct Case {
    const char* what;
    size_t dropped;  // station left without a valid value (index from 0)
    bool removed;    // the station is missing from the file altogether
    std::vector<std::pair<int32_t, int32_t>> idwCells, meshCells;
  };
  const std::vector<Case> cases = {
      // (0, 0) has no valid value: only the rectangle south-west of (2000, 2000) lacks a corner
      {"invalid value", 0, false, {{3, 1}, {4, 2}}, {{1, 1}, {3, 3}, {4, 6}}},
      // (2000, 4000) is not in the file: the rectangles on both sides of it lose a corner
      {"station missing", 9, true, {{1, 1}, {2, 4}}, {{3, 1}, {4, 4}}},
  };
  for (const Case& c : cases) {
    MeteoFixture f(4, 6, 1000.0);
    Mesh used = m;
    std::function<double(double, double)> value = Bilinear;
    if (c.removed) {
      used.xs.erase(used.xs.begin() + static_cast<long>(c.dropped));
      used.ys.erase(used.ys.begin() + static_cast<long>(c.dropped));
    } else {
      const double dx = m.xs[c.dropped], dy = m.ys[c.dropped];
      value = [dx, dy](double x, double y) { return x == dx && y == dy ? 99999.0 : Bilinear(x, y); };
    }
    f.WriteStationFile("stations.dat", used.xs, used.ys, Record(0, used, value));
    f.WriteSection("temperature", MeshSection());
    auto t = f.Make();
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    std::vector<double> buffer(used.xs.size() + 1);
    for (const auto& [r, col] : c.idwCells) {
      const double x = f.coordX.rows[static_cast<size_t>(r)][col], y = f.coordY.rows[static_cast<size_t>(r)][col];
      const double idw = t->AnisotropicInverseDistanceValue(0, buffer.data(), x, y);
      EXPECT_NEAR(t->ResultGrid()[r][col], idw, 1e-12) << c.what << " " << r << " " << col;
      EXPECT_GT(std::fabs(idw - Bilinear(x, y)), 1e-3) << c.what;
    }
    for (const auto& [r, col] : c.meshCells) {
      const double x = f.coordX.rows[static_cast<size_t>(r)][col], y = f.coordY.rows[static_cast<size_t>(r)][col];
      EXPECT_NEAR(t->ResultGrid()[r][col], Bilinear(x, y), 1e-10) << c.what << " " << r << " " << col;
    }
  }
}

TEST(StationMesh, TiltedMeshIsInterpolatedInItsOwnFrame) {
  // a linear field is reproduced by bilinear interpolation in any frame
  MeteoFixture f(12, 12, 1000.0);
  const Mesh m = TiltedMesh(30.0, 2000.0, 3000.0, 1234.0, 2345.0, -6000.0, 18000.0);
  const auto linear = [](double x, double y) { return 7.0 + 0.0021 * x - 0.0013 * y; };
  f.WriteStationFile("stations.dat", m.xs, m.ys, Record(0, m, linear));
  SectionLines lines = MeshSection();
  lines.axisSlope = "-45   replaced by the tilt of the mesh";
  lines.anisotropy = "1";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  EXPECT_NEAR(t->Section().axisSlope, 30.0 * 0.017453292519944444, 1e-9);
  EXPECT_EQ(t->Section().anisotropy, 0.995);
  ASSERT_GT(t->RotatedXPosition(), 0);
  EXPECT_EQ(f.store[t->RotatedXPosition()].internalName, "CoordXRot_temperature");
  EXPECT_EQ(f.store[t->RotatedYPosition()].internalName, "CoordYRot_temperature");
  // stations on the border may take a diagonal neighbour, so the means are a little larger
  EXPECT_NEAR(t->HorizontalSpacing(), 2000.0, 200.0);
  EXPECT_NEAR(t->VerticalSpacing(), 3000.0, 300.0);
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  for (int32_t r = 1; r <= 12; ++r)
    for (int32_t c = 1; c <= 12; ++c) {
      const double x = f.coordX.rows[static_cast<size_t>(r)][c], y = f.coordY.rows[static_cast<size_t>(r)][c];
      EXPECT_NEAR(t->ResultGrid()[r][c], linear(x, y), 1e-9) << r << " " << c;
    }
  const int32_t rotated = t->RotatedXPosition();
  t->Release();
  EXPECT_TRUE(f.store[rotated].internalName.empty());
}

TEST(StationMesh, CombinedMethodAddsTheSecondFileTimesTheElevation) {
  const Mesh m = UprightMesh();
  const auto gradient = [](double x, double y) { return -0.006 + 1e-7 * x - 2e-7 * y; };
  // the first file holds the term added, the second the one multiplied by the elevation
  for (bool uniform : {false, true}) {
    MeteoFixture f(4, 6, 1000.0);
    for (int32_t r = 1; r <= 4; ++r)
      for (int32_t c = 1; c <= 6; ++c) f.elevation.rows[static_cast<size_t>(r)][c] = 200.0 * r + 37.0 * c;
    const std::function<double(double, double)> added =
        uniform ? std::function<double(double, double)>([](double, double) { return 5.0; }) : Bilinear;
    f.WriteStationFile("added.dat", m.xs, m.ys, Record(0, m, added) + Record(1, m, added));
    f.WriteStationFile("gradients.dat", m.xs, m.ys, Record(0, m, gradient) + Record(1, m, gradient));
    SectionLines lines = MeshSection("6");
    lines.stationLines = {f.Path("added.dat"), f.Path("gradients.dat")};
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    // the flag of the start record is clear; the next record sets it for a uniform first file
    t->ReadNextRecord();
    EXPECT_EQ(t->Station(0).uniform, uniform ? 1 : 0);
    t->InterpolateStep(StepDate{2000, 1, 1, 1});
    for (int32_t r = 1; r <= 4; ++r)
      for (int32_t c = 1; c <= 5; ++c) {
        const double x = f.coordX.rows[static_cast<size_t>(r)][c], y = f.coordY.rows[static_cast<size_t>(r)][c];
        const double z = f.elevation.rows[static_cast<size_t>(r)][c];
        EXPECT_NEAR(t->ResultGrid()[r][c], added(x, y) + gradient(x, y) * z, 1e-9) << uniform << r << " " << c;
      }
  }
}

TEST(StationMesh, TooFewStationsForAMeshGiveDefinedGrids) {
  // no mesh can be found: the methods without one fall back to the stations there are
  const std::vector<Mesh> sets = {{{}, {}}, {{1500}, {1500}}, {{500, 3500}, {2500, 500}}};
  for (const Mesh& set : sets)
    for (const char* method : {"1", "4", "5", "6"}) {
      MeteoFixture f;
      const std::string record = Record(0, set, [](double x, double y) { return 1.0 + 0.001 * (x + y); });
      f.WriteStationFile("stations.dat", set.xs, set.ys, record);
      f.WriteStationFile("gradients.dat", set.xs, set.ys, record);
      SectionLines lines = MeshSection(method);
      if (std::string(method) == "6") lines.stationLines = {f.Path("stations.dat"), f.Path("gradients.dat")};
      f.WriteSection("temperature", lines);
      if (set.xs.empty()) {
        // no station at all: nothing to give ever, so the set-up names the file
        EXPECT_EQ(f.FailureCode(), 19) << method;
        continue;
      }
      std::unique_ptr<kavro_test::TestInterpolator> t;
      ASSERT_NO_THROW(t = f.Make()) << set.xs.size() << " stations, method " << method;
      ASSERT_NO_THROW(t->InterpolateStep(StepDate{2000, 1, 1, 0})) << set.xs.size() << " stations, method " << method;
      for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 4; ++c) {
          const double v = t->ResultGrid()[r][c];
          // method 6 adds the second file times the elevation of 500 m
          EXPECT_TRUE(std::isfinite(v) && v >= 1.0 && v <= 3000.0) << set.xs.size() << " " << method << " " << v;
        }
    }
}

}  // namespace station_mesh_test
