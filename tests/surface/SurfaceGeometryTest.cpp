#include <gtest/gtest.h>

#include <cmath>

#include "SurfaceRig.h"

using namespace kavro_test;

namespace {

constexpr double kCell = 10.0;

// z of a plane falling by g per metre towards the azimuth (degrees clockwise from north)
void Plane(SurfaceRig& rig, double g, double azimuth) {
  const double a = azimuth * M_PI / 180.0;
  for (int32_t r = 1; r <= rig.nrows_; ++r)
    for (int32_t c = 1; c <= rig.ncols_; ++c) {
      const double x = c * kCell, y = -r * kCell;  // east, north
      rig.dem[r][c] = 500.0 - g * (x * std::sin(a) + y * std::cos(a));
    }
}

}  // namespace

TEST(SurfaceGeometry, SlopeAndAspectOfAnalyticPlanes) {
  struct Case {
    double g, azimuth;
    int32_t row, column;
    double aspect, slope, kind;
  };
  const double g = 0.05;
  const Case cases[] = {
      {g, 90.0, 3, 3, 90.0, g, 2},                                // east: E the only largest drop
      {g, 100.0, 3, 3, 90.0, g * std::cos(10.0 * M_PI / 180), 2},  // nearest direction east
      {g, 225.0, 3, 3, 225.0, g * std::sqrt(2.0) / 1.414, 2},      // diagonal distance 1.414 cells
      {g, 340.0, 3, 3, 0.0, g * std::cos(20.0 * M_PI / 180), 2},
      {g, 90.0, 1, 3, 90.0, g, 3},                                 // border row: north side missing
      // border row, falling north: E and W tie at 0, the north height mirrors the south neighbour
      {g, 0.0, 1, 3, 0.0, std::atan(g) * 57.29577951307855, 3},
      {0.0, 0.0, 3, 3, 0.0, 0.0, 2},  // flat: every drop ties, no gradient
  };
  for (const Case& c : cases) {
    SurfaceRig rig(5, 5, kCell);
    Plane(rig, c.g, c.azimuth);
    auto m = rig.Make(SurfaceSection{});
    const surface::SlopeAspect sa = m->SlopeAndAspect(c.row, c.column);
    EXPECT_NEAR(sa.aspect, c.aspect, 1e-9) << c.azimuth;
    EXPECT_NEAR(sa.slope, c.slope, 1e-12) << c.azimuth;
    EXPECT_EQ(sa.kind, c.kind) << c.azimuth;
    m->FinishRun(false);
  }
}

TEST(SurfaceGeometry, RiverCellsAndHeadsOfTheWaterSurface) {
  SurfaceRig rig(5, 5, kCell);
  Plane(rig, 0.05, 90.0);
  rig.River(3, 3);
  SurfaceSection s;
  s.method = 4;
  auto m = rig.Make(s);
  const surface::SlopeAspect river = m->SlopeAndAspect(3, 3);
  EXPECT_EQ(river.kind, 1);
  EXPECT_EQ(river.slope, 0.0);
  EXPECT_EQ(river.aspect, 0.0);
  // water standing 0.1 m higher on the western neighbour counts with method 4, not with method 6
  const double before = m->SlopeAndAspect(2, 3).slope;
  m->Head()[2][2] = 0.6;
  m->Head()[2][3] = 0.1;
  const surface::SlopeAspect wet = m->SlopeAndAspect(2, 3);
  EXPECT_NEAR(wet.slope, before + 0.1 / kCell, 1e-12);
  m->FinishRun(false);
}

TEST(SurfaceGeometry, TieAspectsAgreeWithGdaldem) {
  // DEM and reference values: tools/surface_reference.py
  const int dem[9][9] = {
      {5, 5, 4, 4, 3, 3, 3, 2, 2}, {5, 4, 4, 3, 3, 2, 3, 2, 1}, {4, 4, 3, 3, 2, 2, 2, 1, 1},
      {4, 3, 3, 2, 2, 1, 2, 1, 0}, {3, 3, 2, 2, 1, 1, 1, 0, 0}, {3, 2, 2, 1, 1, 0, 1, 0, 0},
      {2, 2, 1, 2, 0, 0, 0, 1, 0}, {2, 1, 1, 0, 0, 1, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 1, 0, 0},
  };
  struct Tie {
    int32_t row, column;
    double aspect;
  };
  // gdaldem aspect -alg ZevenbergenThorne -zero_for_flat
  const Tie ties[] = {
      {2, 3, 135.000000}, {2, 5, 135.000000}, {2, 6, 180.000000}, {2, 8, 116.565048}, {3, 2, 135.000000},
      {3, 4, 135.000000}, {4, 3, 135.000000}, {4, 5, 135.000000}, {4, 6, 180.000000}, {4, 8, 116.565048},
      {5, 2, 135.000000}, {5, 4, 135.000000}, {5, 8, 135.000000}, {6, 3, 135.000000}, {6, 5, 135.000000},
      {6, 6, 180.000000}, {6, 7, 180.000000}, {6, 8, 45.000000},  {7, 2, 135.000000}, {7, 4, 135.000000},
      {7, 5, 116.565048}, {7, 6, 0.000000},   {7, 7, 225.000000}, {7, 8, 0.000000},   {8, 3, 135.000000},
      {8, 4, 153.434952}, {8, 5, 270.000000}, {8, 6, 0.000000},   {8, 7, 45.000000},  {8, 8, 180.000000},
  };
  SurfaceRig rig(9, 9, kCell);
  for (int32_t r = 1; r <= 9; ++r)
    for (int32_t c = 1; c <= 9; ++c) rig.dem[r][c] = dem[r - 1][c - 1];
  auto m = rig.Make(SurfaceSection{});
  for (const Tie& t : ties) {
    const double aspect = m->SlopeAndAspect(t.row, t.column).aspect;
    EXPECT_NEAR(std::fmod(aspect, 360.0), t.aspect, 1e-4) << t.row << "," << t.column;
  }
  m->FinishRun(false);
}

TEST(SurfaceGeometry, PlanCurvatureOfQuadraticSurfaces) {
  // central differences are exact on quadratics: z = a x2 + b y2 + c xy + d x + e y
  struct Quadratic {
    double a, b, c, d, e;
  };
  const Quadratic cases[] = {{0.01, 0.02, 0.005, 0.3, -0.2}, {-0.03, 0.01, 0.0, 0.1, 0.4}, {0.0, 0.0, 0.02, 0.5, 0.5}};
  for (const Quadratic& q : cases) {
    SurfaceRig rig(7, 7, kCell);
    const auto xy = [](int32_t r, int32_t c, double& x, double& y) {
      x = (c - 4) * kCell;
      y = (4 - r) * kCell;
    };
    for (int32_t r = 1; r <= 7; ++r)
      for (int32_t c = 1; c <= 7; ++c) {
        double x, y;
        xy(r, c, x, y);
        rig.dem[r][c] = 100.0 + q.a * x * x + q.b * y * y + q.c * x * y + q.d * x + q.e * y;
      }
    auto m = rig.Make(SurfaceSection{});
    for (int32_t r = 2; r <= 6; ++r)
      for (int32_t c = 2; c <= 6; ++c) {
        double x, y;
        xy(r, c, x, y);
        const double p = 2 * q.a * x + q.c * y + q.d, s = 2 * q.b * y + q.c * x + q.e;
        const double expected = 2 * (q.a * s * s + q.b * p * p - q.c * p * s) / (p * p + s * s);
        EXPECT_NEAR(m->PlanCurvature()[r][c], expected, 1e-12 * std::max(1.0, std::fabs(expected))) << r << "," << c;
      }
    m->FinishRun(false);
  }
}

TEST(SurfaceGeometry, HolesFilledFromTheirNeighbours) {
  // a paraboloid has the plan curvature 2a everywhere (apex outside the grid),
  // so every filled border cell and every cell around an elevation hole ends at 2a
  const double a = 0.004;
  SurfaceRig rig(7, 7, kCell);
  for (int32_t r = 1; r <= 7; ++r)
    for (int32_t c = 1; c <= 7; ++c) {
      const double x = (c + 20) * kCell, y = (r + 30) * kCell;
      rig.dem[r][c] = a * (x * x + y * y);
    }
  rig.dem[4][4] = -9999.0;
  rig.zone[4][4] = -9999.0;
  auto m = rig.Make(SurfaceSection{});
  for (int32_t r = 1; r <= 7; ++r)
    for (int32_t c = 1; c <= 7; ++c) {
      if (r == 4 && c == 4) {
        EXPECT_EQ(m->PlanCurvature()[r][c], -9999.0);
        continue;
      }
      EXPECT_NEAR(m->PlanCurvature()[r][c], 2 * a, 1e-12) << r << "," << c;
    }
  m->FinishRun(false);

  // on a 3 x 3 grid only the centre has a window; the border takes its value
  SurfaceRig small(3, 3, kCell);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 3; ++c) small.dem[r][c] = 100.0 + 0.01 * c * c * kCell * kCell + 0.2 * r * kCell;
  auto s = small.Make(SurfaceSection{});
  const double centre = s->PlanCurvature()[2][2];
  EXPECT_NE(centre, -9999.0);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 3; ++c) EXPECT_EQ(s->PlanCurvature()[r][c], centre);
  s->FinishRun(false);
}
