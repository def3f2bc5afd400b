// Glacier and slide kernels without files: melt on glaciers against a numpy
// transcription of the radiation index, firn removal, the linear storages
// against their closed form, volume-area scaling, elevation bands and the
// area change of a year, the slide walk.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "snow/ElevationBand.h"
#include "snow/GlacierMelt.h"
#include "snow/GlacierRecord.h"
#include "snow/GlacierReferenceValues.h"
#include "snow/SnowCover.h"
#include "snow/SnowSlides.h"

namespace {

double Relative(double value) { return 1e-7 * std::max(1.0, std::fabs(value)); }

}  // namespace

TEST(GlacierMelt, RadiationIndexAgreesWithTheTranscription) {
  for (const auto& k : glacier_reference::kRadiation) {
    GlacierParameters p;
    p.method = 12;
    p.mf = k.mf;
    p.debrisScaling = k.debrisScaling;
    const GlacierMelt melt(p, k.t0, k.stepsPerDay);
    const int32_t d = SnowCover::DayNumber(k.day, k.month);
    GlacierMelt::Forcing f;
    f.temperature = k.t;
    f.radiation = k.radiation;
    f.debris = k.debris;
    f.aIce = SnowCover::SeasonalFactor(k.aIceMin, k.aIceMax, d);
    f.aSnow = SnowCover::SeasonalFactor(k.aSnowMin, k.aSnowMax, d);
    EXPECT_NEAR(melt.Melt(f, false, k.h).ice, k.ice, Relative(k.ice));
    EXPECT_NEAR(melt.Melt(f, true, k.h).firn, k.firn, Relative(k.firn));
    EXPECT_NEAR(melt.SnowMelt(f, 1.0), k.snow, Relative(k.snow));
    // method 13 melts ice and firn alike; glacier snow there is the snow method's
    p.method = 13;
    EXPECT_NEAR(melt.Melt(f, false, k.h).ice, k.ice, Relative(k.ice));
  }
}

TEST(GlacierMelt, DegreeDayMeltOfSnowIceAndFirn) {
  GlacierParameters p;
  p.ddfIce = 7.0;
  p.ddfFirn = 5.0;
  p.ddfSnow = 3.0;
  p.debrisScaling = 0.8;
  GlacierMelt::Forcing f;
  f.temperature = 4.0;
  f.debris = 0.5;
  struct Case {
    int32_t method;
    double previousTotal, snow, ice, firn;
  };
  // 24 steps a day, T0 = 1: 3 K above the threshold
  for (const Case& c : {Case{1, 10.0, 3.0 * 3.0 / 24, 3.0 * 0.5 * 0.8 * 7.0 / 24 - 0.1, 3.0 * 5.0 / 24 - 0.1},
                        Case{11, 0.0, 0.0, 3.0 * 0.5 * 0.8 * 7.0 / 24 - 0.1, 3.0 * 5.0 / 24 - 0.1}}) {
    p.method = c.method;
    const GlacierMelt melt(p, 1.0, 24.0);
    EXPECT_DOUBLE_EQ(melt.SnowMelt(f, c.previousTotal), c.snow) << c.method;
    EXPECT_DOUBLE_EQ(melt.Melt(f, false, 0.1).ice, c.ice) << c.method;
    EXPECT_DOUBLE_EQ(melt.Melt(f, true, 0.1).firn, c.firn) << c.method;
    EXPECT_EQ(melt.Melt(f, true, 0.1).ice, 0.0);
  }
  // no melt at or below T0
  f.temperature = 1.0;
  EXPECT_EQ(GlacierMelt(p, 1.0, 24.0).SnowMelt(f, 10.0), 0.0);
}

TEST(GlacierMelt, FirnIsTakenFromTheNewestLevelOnAndTheRestIsLeft) {
  struct Case {
    std::vector<double> levels;  // 1..n
    double amount;
    std::vector<double> after;
    double rest;
  };
  const double nodata = GlacierMelt::kNodata;
  for (const Case& c : {Case{{10, 20, 30}, 5, {5, 20, 30}, 0}, Case{{10, 20, 30}, 10, {0, 20, 30}, 0},
                        Case{{10, 20, 30}, 25, {0, 5, 30}, 0}, Case{{10, 20, 30}, 70, {0, 0, 0}, 10},
                        Case{{nodata, 20, 30}, 25, {0, 0, 25}, 0}, Case{{10, 20, 30}, 0, {10, 20, 30}, 0}}) {
    std::vector<double> levels{-1.0};
    levels.insert(levels.end(), c.levels.begin(), c.levels.end());
    const double rest = GlacierMelt::RemoveFirn(levels.data(), 3, c.amount);
    EXPECT_DOUBLE_EQ(rest, c.rest) << c.amount;
    for (size_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(levels[k + 1], c.after[k]) << c.amount << " level " << k + 1;
    EXPECT_DOUBLE_EQ(levels[0], c.after[0] + c.after[1] + c.after[2]);
  }
}

TEST(GlacierStorages, LinearStorageFollowsItsClosedForm) {
  for (const auto& k : glacier_reference::kStorage) {
    const GlacierStorages storages(k.k, k.k, k.k);
    GlacierStorages::Flows q{k.q0, 0.0, 0.0};
    double runoff = 0.0;
    for (int n = 0; n < k.steps; ++n) runoff = storages.Route(q, {k.input, 0.0, 0.0}, k.share);
    EXPECT_NEAR(q.ice, k.qn, 1e-12 * std::max(1.0, k.qn)) << k.k;
    EXPECT_NEAR(runoff, k.share * k.qn, 1e-12 * std::max(1.0, k.qn)) << k.k;
  }
  // no glacier share: the outflows are emptied
  GlacierStorages::Flows q{1.0, 2.0, 3.0};
  EXPECT_EQ(GlacierStorages(24, 24, 24).Route(q, {1, 1, 1}, 0.0), 0.0);
  EXPECT_EQ(q.ice + q.firn + q.snow, 0.0);
  // a recession constant of 0 passes the input through
  EXPECT_EQ(GlacierStorages::Recession(0.0), 0.0);
}

TEST(GlacierRecord, VolumeAreaScaling) {
  for (const auto& k : glacier_reference::kScaling) {
    GlacierRecord g(1, 1, 0, 1, 28.5, 1.36, k.volume, 1.0, 100.0);
    g.AreaFromVolume();
    EXPECT_NEAR(g.Area(), k.area, 1e-12 * k.area) << k.volume;
    EXPECT_NEAR(g.Volume(), k.scaledVolume, 1e-12 * k.scaledVolume) << k.volume;
  }
  // a start area of 0.005 km2 counts as 0.01
  GlacierRecord small(1, 1, 0, 1, 28.5, 1.36, 0.0, 0.005, 100.0);
  small.VolumeFromArea();
  EXPECT_DOUBLE_EQ(small.Area(), 0.01);
  EXPECT_DOUBLE_EQ(small.Volume(), 28.5 * std::pow(0.01, 1.36));
  // old state below the smallest glacier: old area 0.0543, area and volume stay
  small.SetOldVolume(small.Volume());
  small.OldAreaFromOldVolume();
  EXPECT_DOUBLE_EQ(small.OldArea(), GlacierRecord::kSmallestArea);
  EXPECT_DOUBLE_EQ(small.OldVolume(), glacier_reference::kSmallestVolume);
  EXPECT_DOUBLE_EQ(small.Area(), 0.01);
  // a volume of 0 takes the volume of its area
  GlacierRecord empty(1, 1, 0, 1, 28.5, 1.36, 0.0, 0.2, 100.0);
  empty.AreaFromVolume();
  EXPECT_DOUBLE_EQ(empty.Volume(), 28.5 * std::pow(0.2, 1.36));
  EXPECT_DOUBLE_EQ(empty.OldVolume(), empty.Volume());
  EXPECT_NEAR(empty.Area(), 0.2, 1e-12);
}

TEST(GlacierRecord, CellsExtendTheRangeOnlyWhenAsked) {
  GlacierRecord g(3, 4, 0, 1, 28.5, 1.36, 0.0, 0.0, 100.0);
  g.AddCell(false, 1e4, 2500.0, 1.0);
  g.AddCell(false, 1e4, 2800.0, 0.5);
  EXPECT_EQ(g.Lowest(), 2500.0);
  EXPECT_EQ(g.Highest(), 2500.0);
  g.AddCell(true, 1e4, 2800.0, 0.5);
  g.AddCell(true, 1e4, 2300.0, 0.5);
  EXPECT_EQ(g.Lowest(), 2300.0);
  EXPECT_EQ(g.Highest(), 2800.0);
  EXPECT_EQ(g.CellCount(), 4u);
  EXPECT_DOUBLE_EQ(g.Area(), 2.5 * 1e4 / 1e6);
  // bands of equal width; cells beyond the range go to the end bands
  g.MakeBands();
  ASSERT_EQ(g.Bands().size(), 4u);
  EXPECT_DOUBLE_EQ(g.Bands()[1].Lower(), 2425.0);
  EXPECT_DOUBLE_EQ(g.Bands()[3].Upper(), 2800.0);
  double f[5] = {0.5, 0.5, 0.5, 0.5, 0.5}, code[5] = {3, 3, 3, 3, 3};
  EXPECT_TRUE(g.AddCellToBand(&f[0], &code[0], 2200.0));
  EXPECT_TRUE(g.AddCellToBand(&f[1], &code[1], 2800.0));
  EXPECT_TRUE(g.AddCellToBand(&f[2], &code[2], 2430.0));
  EXPECT_EQ(g.Bands()[0].CellCount(), 1u);
  EXPECT_EQ(g.Bands()[1].CellCount(), 1u);
  EXPECT_EQ(g.Bands()[3].CellCount(), 1u);
  EXPECT_EQ(g.AssignedCells(), 3u);
  // a single elevation: width 0, cells at or below it in band 0, others in the last band
  GlacierRecord flat(4, 3, 0, 1, 28.5, 1.36, 0.0, 0.0, 100.0);
  flat.AddCell(false, 1e4, 2000.0, 1.0);
  flat.MakeBands();
  EXPECT_TRUE(flat.AddCellToBand(&f[3], &code[3], 1999.0));
  EXPECT_TRUE(flat.AddCellToBand(&f[4], &code[4], 2001.0));
  EXPECT_EQ(flat.Bands()[0].CellCount(), 1u);
  EXPECT_EQ(flat.Bands()[2].CellCount(), 1u);
}

TEST(GlacierRecord, JoiningCellGrowsOldAndNewStateAlike) {
  GlacierRecord g(1, 1, 0, 1, 28.5, 1.36, 2.0, 0.5, 100.0);
  const double change = g.Volume() - g.OldVolume();
  g.SetVolume(2.3);
  g.JoinCell(0.0025);
  EXPECT_DOUBLE_EQ(g.OldArea(), 0.5025);
  EXPECT_DOUBLE_EQ(g.OldVolume(), 28.5 * std::pow(0.5025, 1.36));
  EXPECT_NEAR(g.Volume() - g.OldVolume(), change + 0.3, 1e-12);
  // without volume nothing changes
  GlacierRecord none(2, 1, 0, 1, 28.5, 1.36, 0.0, 0.5, 100.0);
  none.JoinCell(0.0025);
  EXPECT_DOUBLE_EQ(none.OldArea(), 0.5);
}

TEST(ElevationBand, ChangeableCellsAndTheirFlags) {
  double f[4] = {0.0, 0.4, 1.0, 0.7}, code[4] = {2, 2, 2, 2};
  ElevationBand b(0.0, 10.0);
  for (int i = 0; i < 4; ++i) b.AddCell(&f[i], &code[i]);
  EXPECT_EQ(b.CountChangeableCells(0.0), 0u);
  EXPECT_EQ(b.CountChangeableCells(-1.0), 3u);
  EXPECT_TRUE(b.Flagged(0));
  EXPECT_EQ(b.CountChangeableCells(1.0), 3u);
  // flags are never cleared
  EXPECT_TRUE(b.Flagged(0));
  EXPECT_TRUE(b.Flagged(2));
  EXPECT_EQ(ElevationBand(0, 1).CountChangeableCells(1.0), 0u);
}

TEST(ElevationBand, ApplyingAFractionClampsAndPassesTheRestOn) {
  struct Case {
    std::vector<double> fractions;
    double perCell;
    std::vector<double> after;
    std::vector<double> codes;
    double rest;
  };
  const double nodata = ElevationBand::kNodata;
  for (const Case& c : {
           // growth, one cell saturates: its surplus goes to the others in the next pass
           Case{{0.2, 0.9, 0.5}, 0.2, {0.45, 1.0, 0.75}, {5, 5, 5}, 0.0},
           // shrinking below 0: the cell loses its code, only its fraction counts
           Case{{0.1, 0.6, 0.8}, -0.3, {0.0, 0.2, 0.4}, {nodata, 5, 5}, 0.0},
           // everything gone and more asked: the rest comes back
           Case{{0.1, 0.2}, -0.5, {0.0, 0.0}, {nodata, nodata}, -0.7},
       }) {
    std::vector<double> f = c.fractions, code(c.fractions.size(), 5.0);
    ElevationBand b(0.0, 10.0);
    for (size_t i = 0; i < f.size(); ++i) b.AddCell(&f[i], &code[i]);
    testing::internal::CaptureStderr();
    const double rest = b.ApplyFraction(c.perCell);
    testing::internal::GetCapturedStderr();
    EXPECT_NEAR(rest, c.rest, 1e-12) << c.perCell;
    for (size_t i = 0; i < f.size(); ++i) {
      EXPECT_NEAR(f[i], c.after[i], 1e-12) << c.perCell << " cell " << i;
      EXPECT_EQ(code[i], c.codes[i]);
    }
  }
}

TEST(ElevationBand, FivePassesThatLeaveChangeWriteTheErrorLine) {
  // each pass fills one more cell up and hands its surplus on: after five the rest is 5e-5
  std::vector<double> f{0.9, 0.79, 0.779, 0.7773, 0.7769, 0.0};
  std::vector<double> code(f.size(), 1.0);
  ElevationBand b(0.0, 10.0);
  for (size_t i = 0; i < f.size(); ++i) b.AddCell(&f[i], &code[i]);
  testing::internal::CaptureStderr();
  const double rest = b.ApplyFraction(0.2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NEAR(rest, 5e-5, 1e-12);
  EXPECT_NEAR(f[5], 0.22315, 1e-12);
  EXPECT_NE(err.find("error: could not remove or add the required number of cells for the glacier"), std::string::npos);
  // a change that fits writes nothing
  std::vector<double> g{0.5, 0.5};
  ElevationBand c(0.0, 1.0);
  for (size_t i = 0; i < g.size(); ++i) c.AddCell(&g[i], &code[i]);
  testing::internal::CaptureStderr();
  EXPECT_NEAR(c.ApplyFraction(0.25), 0.0, 1e-15);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The area change of a year spread over the bands adds up to H.
TEST(GlacierRecord, AreaChangeOverTheBandsSumsToTheCellsToChange) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    const int cells = 20 + trial * 5;
    const int bands = 1 + trial % 5;
    const int extra = trial % 3;
    std::vector<double> f(static_cast<size_t>(cells)), code(static_cast<size_t>(cells), 9.0), z(f.size());
    GlacierRecord g(9, bands, extra, 1, 28.5, 1.36, 1.0, 1.0, 100.0);
    for (size_t i = 0; i < f.size(); ++i) {
      f[i] = unit(random) < 0.2 ? 1.0 : unit(random);
      z[i] = 2000.0 + 800.0 * unit(random);
      g.AddCell(true, 1e4, z[i], f[i]);
    }
    g.MakeBands();
    for (size_t i = 0; i < f.size(); ++i) ASSERT_TRUE(g.AddCellToBand(&f[i], &code[i], z[i]));
    const double before = std::accumulate(f.begin(), f.end(), 0.0);
    // grow or shrink by a share of what the cells can take
    const bool grow = trial % 2 == 0;
    const double room = grow ? cells - before : before;
    const double h = (grow ? 1.0 : -1.0) * room * (0.1 + 0.5 * unit(random));
    // passes as the yearly update makes them while change is left
    double left = h;
    testing::internal::CaptureStderr();
    for (int pass = 0; pass < 31 && std::fabs(left) > 1e-5; ++pass) {
      ASSERT_GT(g.CountChangeableCells(left), 0u);
      const double phi = g.FractionPerIteration(true, left);
      double rest = 0.0;
      for (int k = 0; k < bands; ++k) rest += g.ApplyToBands(k, phi);
      left = rest;
    }
    testing::internal::GetCapturedStderr();
    const double after = std::accumulate(f.begin(), f.end(), 0.0);
    EXPECT_NEAR(after - before, h, 1e-5) << trial;
    for (size_t i = 0; i < f.size(); ++i) {
      ASSERT_GE(f[i], 0.0);
      ASSERT_LE(f[i], 1.0);
      // a cell loses its code only when its fraction is used up by shrinking
      if (code[i] < 0.0) {
        EXPECT_EQ(f[i], 0.0);
      }
    }
  }
}

// A chain of five cells, top to bottom, each passing everything to the next.
TEST(SnowSlides, ChainByHand) {
  std::vector<SnowSlides::Links> links(5);
  for (int k = 0; k < 4; ++k) {
    links[static_cast<size_t>(k)].neighbour[3] = k + 1;
    links[static_cast<size_t>(k)].weight[3] = 1.0;
    links[static_cast<size_t>(k)].passesOn = true;
  }
  // capacities: the third cell keeps 2 mm, the others nothing; the last keeps all
  SnowSlides slides(links, {0.0, 0.0, 2.0, 0.0, 0.0});
  const double input[5] = {3.0, 1.0, 0.0, 0.5, 0.0};
  slides.Walk(input);
  std::vector<double> mobile, deposition;
  for (size_t k = 0; k < 5; ++k) {
    mobile.push_back(slides.Mobile(k));
    deposition.push_back(slides.Deposition(k));
  }
  // 3 -> cell 1 mobile; 4 -> cell 2: 2 deposited, 2 mobile; 2 -> cell 3; 2.5 -> cell 4
  EXPECT_EQ(deposition, (std::vector<double>{0.0, 0.0, 2.0, 0.0, 0.0}));
  EXPECT_EQ(mobile, (std::vector<double>{0.0, 0.0, 0.0, 0.0, 2.5}));
}

TEST(SnowSlides, WalkConservesTheReleasedSnow) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int n = 400;
  std::vector<SnowSlides::Links> links(n);
  std::vector<double> capacity(n), input(n);
  for (int k = 0; k < n; ++k) {
    auto& l = links[static_cast<size_t>(k)];
    double w = 0.0;
    for (int i = 0; i < 4; ++i) {
      // neighbours anywhere in the walk, before or after the cell
      if (unit(random) < 0.6) {
        l.neighbour[static_cast<size_t>(i)] = static_cast<int32_t>(unit(random) * n);
        l.weight[static_cast<size_t>(i)] = unit(random);
        w += l.weight[static_cast<size_t>(i)];
      }
    }
    for (double& x : l.weight) x = w > 0.0 ? x / w : 0.0;
    l.passesOn = w > 0.0;
    capacity[static_cast<size_t>(k)] = unit(random) < 0.5 ? 0.0 : 3.0 * unit(random);
    input[static_cast<size_t>(k)] = unit(random) < 0.3 ? 10.0 * unit(random) : 0.0;
  }
  SnowSlides slides(links, capacity);
  slides.Walk(input.data());
  std::vector<double> mobile, deposition;
  for (size_t k = 0; k < static_cast<size_t>(n); ++k) {
    mobile.push_back(slides.Mobile(k));
    deposition.push_back(slides.Deposition(k));
  }
  const double released = std::accumulate(input.begin(), input.end(), 0.0);
  const double kept =
      std::accumulate(mobile.begin(), mobile.end(), 0.0) + std::accumulate(deposition.begin(), deposition.end(), 0.0);
  EXPECT_NEAR(kept, released, 1e-12 * released);
  for (int k = 0; k < n; ++k) EXPECT_LE(deposition[static_cast<size_t>(k)], capacity[static_cast<size_t>(k)]);
}

TEST(SnowSlides, ReleaseAndAccumulationKeepTheLiquidShare) {
  double t = 100.0, l = 20.0, s = 80.0;
  EXPECT_DOUBLE_EQ(SnowSlides::Release(t, l, s, 0.1), 10.0);
  EXPECT_DOUBLE_EQ(t, 90.0);
  EXPECT_DOUBLE_EQ(l, 18.0);
  EXPECT_DOUBLE_EQ(s, 72.0);
  SnowSlides::Accumulate(t, l, s, 10.0);
  EXPECT_DOUBLE_EQ(t, 100.0);
  EXPECT_DOUBLE_EQ(l, 20.0);
  EXPECT_DOUBLE_EQ(s, 80.0);
  double t0 = 0.0, l0 = 3.0, s0 = -1.0;
  SnowSlides::Accumulate(t0, l0, s0, 4.0);
  EXPECT_EQ(t0, 4.0);
  EXPECT_EQ(l0, 0.0);
  EXPECT_EQ(s0, 4.0);
}
