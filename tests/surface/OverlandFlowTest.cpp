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

// The drag law's two iterations (its length A_NL to the drag error, its factor
// B to 0.0001) tell what they still changed when their steps ran out, and
// nothing when they converged or did not run; the roughness is the same told
// or not.
TEST(OverlandFlow, DragIterationsThatRunOutSayWhatTheyLeft) {
  RoughnessParameters drag;
  drag.cultivation = 2;
  drag.kst = 12;
  drag.cropDistX = 0.3;
  drag.cropDistY = 0.25;
  struct Case {
    double error;
    int32_t steps;
    bool length, factor;  // left unconverged
  };
  for (const Case& c : {Case{0.001, 20, false, false}, Case{1e-30, 1, true, true}, Case{1e-30, 2, true, true},
                        Case{1.0, 1, false, true}, Case{0.001, 0, false, false}}) {
    const RoughnessSettings s{0.01, c.error, c.steps};
    IterationShortfall left;
    const double k = EffectiveRoughness(drag, s, 0.0, 0.004, 0.4, 0.05, 0.2, &left);
    EXPECT_EQ(k, EffectiveRoughness(drag, s, 0.0, 0.004, 0.4, 0.05, 0.2));
    EXPECT_EQ(left.dragLength > 0.0, c.length) << c.error << " " << c.steps;
    EXPECT_EQ(left.dragFactor > kDragFactorBound, c.factor) << c.error << " " << c.steps;
    EXPECT_EQ(left.dragFactor == 0.0, !c.factor);
    EXPECT_EQ(left.velocity, 0.0);
  }
}

TEST(OverlandFlow, VelocityIsTheRootOfTheFlowLaw) {
  // one direction of weight 1: v = hf^0.66667 k u at the depth hf = Q / (v w)
  // that carries the capped discharge Q, and where hf exceeds the cell's
  // water, at hf = that water; the roots from scipy.optimize.brentq
  // (tools/surface_reference.py). The Strickler and residue laws are solved
  // exactly whatever the start; the first start is one where a damped
  // iteration stopped 1.7e-6 m/s short of the root (its steps happened to be
  // shorter than its tolerance). The drag law takes secant steps to the
  // tolerance.
  enum Law { strickler, residue, drag };
  struct Case {
    Law law;
    double cellSize;
    bool diagonal;
    double depth, drop, v0, v, q;
  };
  const Case cases[] = {
      {strickler, 100, true, 0.20686848118259035, 0.0041511034125046786, 0.59140110352518982, 0.010876856727993007, 0.13837011375015595},
      {strickler, 10, false, 0.01, 0.5, 0.10000000000000001, 0.075690815458978503, 0.001666666666666667},
      {strickler, 100, false, 0.0030000000000000001, 0.00050000000000000001, 0.10000000000000001, 0.0004651118762989848, 0.00013953356288969545},
      {residue, 25, false, 0.02, 0.29999999999999999, 0.10000000000000001, 0.095959117298373101, 0.020833333333333332},
      {residue, 25, true, 0.40000000000000002, 0.02, 0.29999999999999999, 0.045483898410023461, 0.041666666666666664},
      {residue, 100, false, 0.0030000000000000001, 0.00050000000000000001, 0.10000000000000001, 0.00035498992497302851, 0.00010649697749190856},
      {drag, 10, false, 0.050000000000000003, 0.20000000000000001, 0.10000000000000001, 0.080107369126157305, 0.0083333333333333332},
      {drag, 10, true, 0.29999999999999999, 0.050000000000000003, 0.050000000000000003, 0.049465676414065365, 0.016666666666666666},
      {drag, 100, false, 0.0030000000000000001, 0.00050000000000000001, 0.10000000000000001, 0.00055813425155878179, 0.00016744027546763453},
  };
  for (const Case& c : cases) {
    VelocitySettings s;
    s.method = 2;
    s.cellSize = c.cellSize;
    s.maxSubTimeStep = 600.0;
    s.minSubTimeStep = 10.0;
    s.tolerance = 1e-12;
    s.maxIterations = 100;
    s.roughness = {0.01, 0.001, 20};
    RoughnessParameters land;
    land.cultivation = c.law == residue ? 1 : c.law == drag ? 2 : 3;
    land.kst = c.law == strickler ? (c.cellSize == 10 ? 20.0 : 10.0) : c.law == residue ? 15.0 : 12.0;
    land.rough1[0] = 0.02, land.rough1[1] = 0.7, land.rough1[2] = 0.15;
    land.rough2[0] = 0.5, land.rough2[1] = 0.3, land.rough2[2] = 0.4;
    land.cropDistX = 0.3, land.cropDistY = 0.25, land.dragCoefficient = 1.5;
    const int32_t k = c.diagonal ? 4 : 3;
    double z[9] = {}, weight[9] = {};
    weight[k] = 1.0;
    z[k] = -c.drop;  // the drop from ground 0, exact
    CellFlow cell;
    cell.kind = kBorderCell;
    cell.main = k;
    cell.depth = c.depth;
    cell.ground = 0.0;
    cell.surface = 0.0;
    cell.z = z;
    cell.weight = weight;
    cell.criticalShearStress = 1e9;
    cell.landuse = &land;
    cell.residueCoverage = c.law == residue ? 0.2 : 0.004;
    cell.stemDiameter = cell.residueCoverage;
    double velocity[10] = {}, flux[10] = {};
    velocity[k] = c.v0;
    const double q = DirectionVelocitiesOf(s, cell, velocity, flux);
    const double tolerance = c.law == drag ? 1e-10 : 1e-13;
    EXPECT_NEAR(velocity[k], c.v, tolerance * c.v) << c.law << " " << c.depth;
    EXPECT_NEAR(q, c.q, tolerance * c.q) << c.law << " " << c.depth;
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
