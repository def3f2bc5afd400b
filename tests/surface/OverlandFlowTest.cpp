#include <gtest/gtest.h>

#include <cmath>

#include "surface/OverlandFlow.h"

using namespace surface;

namespace {

// an interior cell at height 10 with all neighbours at the given heights
PartitionInput Interior(int32_t method, double slope, double aspect, double neighbour = 9.0) {
  PartitionInput in;
  in.method = method;
  in.kind = kInteriorCell;
  in.slope = slope;
  in.aspect = aspect;
  in.surface = 10.0;
  for (int32_t k = 1; k <= 8; ++k) {
    in.z[static_cast<size_t>(k)] = neighbour;
    in.present |= 1u << k;
  }
  return in;
}

}  // namespace

TEST(OverlandFlow, FlowPartitionCases) {
  {  // aspect 350 is north, 22.5 north-east
    EXPECT_EQ(FlowPartitionOf(Interior(2, 0.1, 350.0)).main, 1);
    EXPECT_EQ(FlowPartitionOf(Interior(2, 0.1, 22.5)).main, 2);
    EXPECT_EQ(FlowPartitionOf(Interior(2, 0.1, 337.5)).main, 1);
  }
  {  // method 1, aspect 10: north, north-west, north-east by cos 10, cos 10 cos 35, cos 10 cos 55
    const Partition p = FlowPartitionOf(Interior(1, 0.1, 10.0));
    const double n = std::cos(10 * 0.017453), nw = n * std::cos(35 * 0.017453), ne = n * std::cos(55 * 0.017453);
    EXPECT_NEAR(p.weight[1], n / (n + nw + ne), 1e-12);
    EXPECT_NEAR(p.weight[8], nw / (n + nw + ne), 1e-12);
    EXPECT_NEAR(p.weight[2], ne / (n + nw + ne), 1e-12);
    EXPECT_NEAR(p.weight[1], 0.41793, 5e-5);
    EXPECT_NEAR(p.weight[8], 0.34235, 5e-5);
    EXPECT_NEAR(p.weight[2], 0.23972, 5e-5);
    PartitionInput convex = Interior(1, 0.1, 10.0);
    convex.planCurvature = 0.1;  // the side directions only where the curvature is 0 or below
    const Partition q = FlowPartitionOf(convex);
    EXPECT_EQ(q.weight[1], 1.0);
    EXPECT_EQ(q.weight[8] + q.weight[2], 0.0);
  }
  {  // all neighbours higher: no weight, border kind, no main direction
    const Partition p = FlowPartitionOf(Interior(1, 0.1, 90.0, 11.0));
    EXPECT_EQ(p.kind, kBorderCell);
    EXPECT_EQ(p.main, 0);
    for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(p.weight[static_cast<size_t>(k)], 0.0);
  }
  for (int32_t method : {2, 4, 5}) {  // equal drops east and south on a border cell: east (lower number)
    PartitionInput in;
    in.method = method;
    in.kind = kBorderCell;
    in.surface = 10.0;
    for (int32_t k : {3, 5, 7}) in.present |= 1u << k;
    in.z[3] = 9.0, in.z[5] = 9.0, in.z[7] = 10.5;
    const Partition p = FlowPartitionOf(in);
    EXPECT_EQ(p.main, 3) << method;
    EXPECT_EQ(p.weight[3], 1.0);
    EXPECT_EQ(p.weight[5], 0.0);
  }
  {  // methods 1 and 3 share by the drops, diagonals over 1.4142135
    PartitionInput in;
    in.method = 3;
    in.kind = kBorderCell;
    in.surface = 10.0;
    for (int32_t k : {3, 4}) in.present |= 1u << k;
    in.z[3] = 9.0, in.z[4] = 8.0;
    const Partition p = FlowPartitionOf(in);
    const double e = 1.0, se = 2.0 / 1.4142135;
    EXPECT_NEAR(p.weight[3], e / (e + se), 1e-15);
    EXPECT_EQ(p.main, 4);
  }
}

TEST(OverlandFlow, RoughnessLaws) {
  RoughnessSettings s{0.01, 0.001, 20};
  RoughnessParameters drag;
  drag.cultivation = 2;
  // numpy transcription of the law: tools/surface_reference.py
  struct Case {
    double kst, sd, dx, dy, cwr, v, h, u, k;
  };
  const Case cases[] = {
      {12, 0.004, 0.3, 0.25, 1.5, 0.05, 0.02, 0.1, 10.63657039503876},
      {12, 0.004, 0.3, 0.25, 1.5, 0.4, 0.05, 0.2, 11.860274986108756},
      {20, 0.01, 0.5, 0.6, 1.7, 1.2, 0.1, 0.3, 19.098722391675626},
      {8, 0.002, 0.1, 0.01, 1.5, 0.02, 0.03, 0.05, 1.2033186834194225},
  };
  for (const Case& c : cases) {
    drag.kst = c.kst;
    drag.cropDistX = c.dx;
    drag.cropDistY = c.dy;
    drag.dragCoefficient = c.cwr;
    EXPECT_NEAR(EffectiveRoughness(drag, s, 0.0, c.sd, c.v, c.h, c.u), c.k, 1e-12 * c.k) << c.v;
  }
  // thin stems or shallow water: the law reduces to the Strickler coefficient
  drag.kst = 12.0;
  EXPECT_NEAR(EffectiveRoughness(drag, s, 0.0, 0.0005, 0.3, 0.05, 0.2), 12.0, 1e-12);
  EXPECT_NEAR(EffectiveRoughness(drag, s, 0.0, 0.004, 0.3, 0.005, 0.2), 12.0, 1e-12);

  RoughnessParameters residue;
  residue.cultivation = 1;
  residue.kst = 15.0;
  residue.rough1[0] = 0.02, residue.rough1[1] = 0.7, residue.rough1[2] = 0.15;
  residue.rough2[0] = 0.5, residue.rough2[1] = 0.3, residue.rough2[2] = 0.4;
  // v h = 0.005 m2/s gives Re = 20000, the second coefficient set
  EXPECT_NEAR(EffectiveRoughness(residue, s, 0.2, 0.0, 0.1, 0.05, 0.1),
              std::pow(20000.0, 0.4) / (0.5 * std::pow(20.0, 0.3)), 1e-9);
  EXPECT_NEAR(EffectiveRoughness(residue, s, 0.2, 0.0, 0.1, 0.04, 0.1),
              std::pow(16000.0, 0.15) / (0.02 * std::pow(20.0, 0.7)), 1e-9);
  // bare soil (no residue) keeps the land use's Strickler value instead of an infinite one
  EXPECT_EQ(EffectiveRoughness(residue, s, 0.0, 0.0, 0.1, 0.04, 0.1), 15.0);
  EXPECT_EQ(EffectiveRoughness(RoughnessParameters{}, s, 0.0, 0.0, 0.1, 0.04, 0.1), 10.0);
}

TEST(OverlandFlow, StricklerVelocityMatchesTheClosedForm) {
  // one cardinal direction, roughness kst: the iteration converges to
  // v = (k sqrt(I) (Q / w)^(2/3))^(3/5) for the capped discharge Q
  struct Case {
    double depth, drop, cellSize;
  };
  const Case cases[] = {{0.002, 0.5, 10.0}, {0.01, 0.2, 25.0}, {0.05, 2.0, 100.0}};
  for (const Case& c : cases) {
    VelocitySettings s;
    s.method = 2;
    s.cellSize = c.cellSize;
    s.maxSubTimeStep = 600.0;
    s.minSubTimeStep = 10.0;
    s.tolerance = 1e-12;
    s.maxIterations = 500;
    RoughnessParameters land;
    land.kst = 20.0;
    double z[9] = {};
    double weight[9] = {};
    weight[3] = 1.0;
    z[3] = 100.0 - c.drop;
    CellFlow cell;
    cell.kind = kBorderCell;
    cell.main = 3;
    cell.depth = c.depth;
    cell.ground = 100.0;
    cell.surface = 100.0;
    cell.z = z;
    cell.weight = weight;
    cell.criticalShearStress = 1e9;
    cell.landuse = &land;
    double velocity[10] = {}, flux[10] = {};
    const double q = DirectionVelocitiesOf(s, cell, velocity, flux);
    const double slope = c.drop / c.cellSize;
    const double qmax = std::min(2 * c.cellSize * c.cellSize * c.drop, c.cellSize * c.cellSize * c.depth) / 600.0;
    const double v = std::pow(20.0 * std::sqrt(slope) * std::pow(qmax / c.cellSize, 2.0 / 3.0), 0.6);
    EXPECT_NEAR(velocity[3], v, 1e-4 * v) << c.depth;
    EXPECT_NEAR(q, qmax, 1e-4 * qmax) << c.depth;
    EXPECT_EQ(flux[0], q);
  }
}

TEST(OverlandFlow, MethodFiveVelocityBoundAndOutflowCap) {
  VelocitySettings s;
  s.method = 5;
  s.cellSize = 10.0;
  s.maxSubTimeStep = 600.0;
  s.minSubTimeStep = 10.0;
  s.tolerance = 1e-9;
  s.maxIterations = 50;
  double z[9] = {0, 50, 50, 50, 50, 50, 50, 50, 50};
  double weight[9] = {0, 0, 0.5, 0.5, 0, 0, 0, 0, 0};
  CellFlow cell;
  cell.kind = kBorderCell;
  cell.main = 2;
  cell.depth = 0.5;
  cell.ground = 100.0;
  cell.surface = 100.0;
  cell.z = z;
  cell.weight = weight;
  double velocity[10] = {}, flux[10] = {};
  DirectionVelocitiesOf(s, cell, velocity, flux);
  EXPECT_DOUBLE_EQ(velocity[3], 10.0 / 200.0);              // cell size / (20 min step)
  EXPECT_DOUBLE_EQ(velocity[2], 1.4142135 * 10.0 / 200.0);  // the diagonal distance
  EXPECT_EQ(flux[0], flux[2]);

  // methods 1 to 4: the total never exceeds cs2 h0 / the longest sub time step
  s.method = 2;
  RoughnessParameters land;
  land.kst = 50.0;
  cell.landuse = &land;
  cell.criticalShearStress = 1e9;
  cell.main = 0;
  double v2[10] = {}, f2[10] = {};
  DirectionVelocitiesOf(s, cell, v2, f2);
  EXPECT_LE(f2[2] + f2[3], 100.0 * 0.5 / 600.0 * (1 + 1e-12));
  EXPECT_DOUBLE_EQ(f2[0], f2[2] + f2[3]);
}
