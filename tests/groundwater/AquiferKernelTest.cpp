// The per-cell laws of the aquifer without a model: face transmissivities,
// frozen and thawed thickness, leakage, the folded point-iteration
// coefficients and the tridiagonal solver (against scipy's solve_banded).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "GroundwaterReference.h"
#include "groundwater/AquiferFaces.h"
#include "groundwater/HeadSweep.h"
#include "groundwater/TridiagonalRun.h"

using namespace groundwater;

namespace {

FaceSide Side(double thickness, double k, double head, double upper, double glacier = 0.0) {
  FaceSide s;
  s.rawThickness = s.effectiveThickness = thickness;
  s.conductivity = k;
  s.head = head;
  s.upper = upper;
  s.glacier = glacier;
  return s;
}

}  // namespace

TEST(AquiferFaces, FaceValueByWetAndDrySides) {
  struct Case {
    const char* what;
    FaceSide cell, neighbour;
    bool partner;
    double expected;
  };
  // confined sides: T = K k (head above the top); unconfined: (h - u + K) k
  const Case cases[] = {
      {"two wet cells 2 and 6: harmonic mean", Side(2, 1, 20, 10), Side(6, 1, 20, 10), true, 3.0},
      {"wet cell above a dry one lends its value", Side(10, 0.2, 10, 10), Side(1, 0.3, 8, 10), true, 2.0},
      {"dry cell below a wet neighbour borrows its value", Side(1, 0.3, 8, 10), Side(10, 0.2, 10, 10), true, 2.0},
      {"wet cell below a dry neighbour: the dry cell gives nothing", Side(10, 0.2, 8.5, 10), Side(1, 0.3, 8.9, 10),
       true, 0.0},
      {"dry neighbour without conductivity takes nothing", Side(10, 0.2, 10, 10), Side(1, 0.0, 8, 10), true, 0.0},
      {"dry neighbour under a glacier takes nothing", Side(10, 0.2, 10, 10), Side(1, 0.3, 8, 10, 0.2), true, 0.0},
      {"no partner (other zone, outside the grid)", Side(2, 1, 20, 10), Side(6, 1, 20, 10), false, 0.0},
      {"cell under a partial glacier", Side(2, 1, 20, 10, 0.3), Side(6, 1, 20, 10), true, 0.0},
      {"neighbour under a partial glacier", Side(2, 1, 20, 10), Side(6, 1, 20, 10, 0.3), true, 0.0},
      {"two dry cells", Side(1, 1, 8, 10), Side(1, 1, 7, 10), true, 0.0},
  };
  for (const Case& c : cases) {
    const double own = OwnTransmissivity(c.cell, true);
    const double other = c.partner ? PartnerTransmissivity(c.neighbour) : 0.0;
    EXPECT_DOUBLE_EQ(FaceTransmissivity(own, other, c.partner, c.cell, c.neighbour), c.expected) << c.what;
  }
  // the dry cell's own value at head 8, top 10, K 1: (8 - 10 + 1) k < 0
  EXPECT_LT(OwnTransmissivity(Side(1, 0.3, 8, 10), true), 0.0);
}

TEST(AquiferFaces, ConfinedMarginDiffersBetweenXAndY) {
  FaceSide s = Side(4.0, 0.5, 10.01, 10.0);
  s.effectiveThickness = 3.0;
  // exactly u + 0.01: x uses the unconfined rule, y (and every partner) the confined one
  EXPECT_DOUBLE_EQ(OwnTransmissivity(s, true), (10.01 - 10.0 + 3.0) * 0.5);
  EXPECT_DOUBLE_EQ(OwnTransmissivity(s, false), 2.0);
  EXPECT_DOUBLE_EQ(PartnerTransmissivity(s), 2.0);
}

TEST(AquiferFaces, FrozenAndThawedThickness) {
  const double nodata = -9999.0;
  EXPECT_DOUBLE_EQ(UnfrozenThickness(3.0, 0.5, 2.0, nodata), 2.0);
  EXPECT_DOUBLE_EQ(UnfrozenThickness(3.0, 2.0, 2.0, nodata), 0.0);
  EXPECT_DOUBLE_EQ(UnfrozenThickness(3.0, nodata, 2.0, nodata), 3.0);
  EXPECT_DOUBLE_EQ(ThawedThickness(3.0, -1.2, nodata), 1.2);
  EXPECT_DOUBLE_EQ(ThawedThickness(3.0, -4.0, nodata), 3.0);
  EXPECT_DOUBLE_EQ(ThawedThickness(3.0, nodata, nodata), 3.0);
}

TEST(AquiferFaces, LeakageHeadDifference) {
  struct Case {
    double upper, lower, lowerTop, expected;
  };
  const Case cases[] = {
      {5.0, 7.0, 0.0, 1.0},    // upward, clamped to one metre
      {5.0, 5.5, 0.0, 0.5},    // upward
      {7.0, 5.0, 6.0, -1.0},   // lower layer not full: the upper head over its top drives
      {7.0, 5.0, 8.0, 0.0},    // lower top above the upper head: no downward seepage
      {7.0, 6.5, 6.0, -0.5},   // lower layer full: head difference
      {7.0, 4.0, 3.0, -1.0},   // clamped
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(LeakageDifference(c.upper, c.lower, c.lowerTop), c.expected)
        << c.upper << " " << c.lower << " " << c.lowerTop;
  EXPECT_DOUBLE_EQ(SaturatedThickness(10.0, 5.0, 4.0), 10.0);
  EXPECT_DOUBLE_EQ(SaturatedThickness(10.0, 1.0, 4.0), 7.0);
  EXPECT_DOUBLE_EQ(SaturatedThickness(10.0, -8.0, 4.0), 0.0);
}

TEST(HeadSweepCell, ThetaMethodValue) {
  StencilInput in;
  const double c[4] = {1e-3, 2e-3, 3e-3, 4e-3}, old[4] = {9.0, 11.0, 12.0, 8.0}, now[4] = {9.5, 10.0, 12.5, 8.5};
  for (int n = 0; n < 4; ++n) {
    in.conductance[n] = c[n];
    in.neighbourOld[n] = old[n];
  }
  in.headOld = 10.0;
  in.storage = 0.2;
  in.area = 2500.0;
  in.dt = 3600.0;
  in.source = 3e-8;
  for (double alpha : {0.0, 0.3, 1.0}) {
    in.alpha = alpha;
    const SweepCell k = MakeSweepCell(in, 1.0);
    // the balance as written: A S (h - h_old)/dt = sum c [alpha (h_n - h) + (1 - alpha)(h_old,n - h_old)] + A Q
    double numerator = 0.0, sumC = 0.0;
    for (int n = 0; n < 4; ++n) {
      numerator += c[n] * ((1 - alpha) * old[n] + alpha * now[n]);
      sumC += c[n];
    }
    numerator += -(1 - alpha) * in.headOld * sumC + in.area * (in.storage * in.headOld / in.dt + in.source);
    const double expected = numerator / (in.area * in.storage / in.dt + alpha * sumC);
    EXPECT_NEAR(PointValue(k, now[0], now[1], now[2], now[3]), expected, 1e-12) << alpha;
    if (alpha == 0.0) {
      EXPECT_EQ(k.north + k.east + k.south + k.west, 0.0);  // current heads do not enter
    }
  }
}

TEST(TridiagonalRun, MatchesSolveBanded) {
  namespace ref = groundwater_reference;
  struct Case {
    const double *a, *b, *c, *d, *x;
    int n;
  };
  const Case cases[] = {
      {ref::kTridiagonal0A, ref::kTridiagonal0B, ref::kTridiagonal0C, ref::kTridiagonal0D, ref::kTridiagonal0X, 1},
      {ref::kTridiagonal1A, ref::kTridiagonal1B, ref::kTridiagonal1C, ref::kTridiagonal1D, ref::kTridiagonal1X, 2},
      {ref::kTridiagonal2A, ref::kTridiagonal2B, ref::kTridiagonal2C, ref::kTridiagonal2D, ref::kTridiagonal2X, 7},
  };
  TridiagonalRun run;
  run.Reserve(3);
  run.Reserve(7);  // grows, never shrinks
  ASSERT_GE(run.Capacity(), 7);
  for (const Case& c : cases) {
    for (int j = 0; j < c.n; ++j) {
      run.a()[j] = c.a[j];
      run.b()[j] = c.b[j];
      run.c()[j] = c.c[j];
      run.d()[j] = c.d[j];
    }
    run.Solve(c.n);
    for (int j = 0; j < c.n; ++j) EXPECT_NEAR(run.x()[j], c.x[j], 1e-12 * std::abs(c.x[j]) + 1e-14) << c.n << " " << j;
  }
}

// A sweep never reads past the grid's edge (a grid held over row spans has
// nothing there): what lies beyond the first and last column, NaN here, stays
// out of every head.
TEST(HeadSweep, NothingBeyondTheGridsEdgeIsRead) {
  constexpr int32_t kRows = 3, kCols = 4;
  HeadSweep sweep;
  sweep.Resize(1, kRows, kCols);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      SweepCell& k = sweep.Row(r)[c];
      k.north = r > 1 ? 0.2 : 0.0;
      k.south = r < kRows ? 0.2 : 0.0;
      k.west = c > 1 ? 0.2 : 0.0;
      k.east = c < kCols ? 0.2 : 0.0;
      k.constant = 1.0 + r + c;
      k.errorWeight = 1.0;
    }
  std::vector<std::vector<double>> cells[2];
  for (int run = 0; run < 2; ++run) {
    // columns 0 and kCols + 1 beyond the grid: zero, then NaN
    const double beyond = run == 0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
    cells[run].assign(kRows + 1, std::vector<double>(kCols + 2, 10.0));
    std::vector<double*> rows(kRows + 1, nullptr);
    for (int32_t r = 1; r <= kRows; ++r) {
      cells[run][r][0] = cells[run][r][kCols + 1] = beyond;
      rows[r] = cells[run][r].data();
    }
    const std::vector<RowExtent> extents(kRows + 1, RowExtent{1, kCols});
    for (auto mode : {HeadSweep::Relaxation::kPlain, HeadSweep::Relaxation::kFixed})
      sweep.Sweep(rows.data(), nullptr, extents.data(), kRows, 1.2, mode, 1);
  }
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      EXPECT_TRUE(std::isfinite(cells[1][r][c])) << r << "," << c;
      EXPECT_EQ(cells[1][r][c], cells[0][r][c]) << r << "," << c;
    }
}

// A fixed over-relaxation factor scales every change of a sweep: 1.5 takes a lone cell half its change past
// its Gauss-Seidel value.
TEST(HeadSweep, FixedRelaxationScalesEveryChange) {
  HeadSweep sweep;
  sweep.Resize(1, 1, 1);
  sweep.Row(1)[1] = SweepCell{0.0, 0.0, 0.0, 0.0, 10.4, 1.0};
  std::vector<double> cells(3, 10.0);
  double* rows[2] = {nullptr, cells.data()};
  const RowExtent extents[2] = {{}, {1, 1}};
  const HeadSweep::Result result = sweep.Sweep(rows, nullptr, extents, 1, 1.5, HeadSweep::Relaxation::kFixed, 1);
  EXPECT_NEAR(cells[1], 10.6, 1e-12);
  EXPECT_NEAR(result.error, 0.4, 1e-12);
}
