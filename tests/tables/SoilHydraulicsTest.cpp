#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "tables/SoilTableEntry.h"

namespace {

struct VanGenuchten {
  double thetaSat, thetaRes, alpha, n, tau;
  double M() const { return 1.0 - 1.0 / n; }
  double Se(double psi) const { return std::pow(1.0 + std::pow(alpha * psi, n), -M()); }
  double Theta(double psi) const { return thetaRes + (thetaSat - thetaRes) * Se(psi); }
  double SeOfTheta(double theta) const { return (theta - thetaRes) / (thetaSat - thetaRes); }
  double Kr(double se) const {
    const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / M()), M());
    return std::pow(se, tau) * inner * inner;
  }
  double Psi(double theta) const {
    return std::pow(std::pow(SeOfTheta(theta), -1.0 / M()) - 1.0, 1.0 / n) / alpha;
  }
};

// Soils of the usual texture classes (alpha in 1/m, suction in m) and the
// soil of the worked example.
const std::vector<VanGenuchten> kSoils = {
    {0.43, 0.045, 14.5, 2.68, 0.5},  // sand
    {0.43, 0.078, 3.6, 1.56, 0.5},   // loam
    {0.45, 0.067, 2.0, 1.41, 0.5},   // silt loam
    {0.38, 0.068, 0.8, 1.09, 0.5},   // clay
    {0.45, 0.05, 1.0, 2.0, 0.5},
};

// A soil type of `layers` layers, layer i taking soils[(i - 1) % size].
SoilTableEntry MakeEntry(const std::vector<VanGenuchten>& soils, int32_t layers) {
  SoilTableEntry e(1);
  e.LayerCount = layers;
  const size_t size = static_cast<size_t>(layers) + 1;
  for (std::vector<double>* v : {&e.theta_sat, &e.theta_res, &e.alpha, &e.Par_n, &e.Par_m, &e.Par_tau, &e.ksat,
                                 &e.thickness, &e.DryDensity, &e.DryHeatCapacity})
    v->assign(size, 0.0);
  for (int32_t i = 0; i <= layers; ++i) {
    const VanGenuchten& s = soils[static_cast<size_t>(std::max(i - 1, 0)) % soils.size()];
    e.theta_sat[i] = s.thetaSat;
    e.theta_res[i] = s.thetaRes;
    e.alpha[i] = s.alpha;
    e.Par_n[i] = s.n;
    e.Par_m[i] = s.M();
    e.Par_tau[i] = s.tau;
    e.ksat[i] = 1e-5 * (i + 1);
    e.thickness[i] = 0.1;
    e.DryDensity[i] = 1500.0 + i;
    e.DryHeatCapacity[i] = 800.0 + i;
  }
  e.AllocateAndBuildTables();
  return e;
}

// The most that linear interpolation between x0 and x1 can miss f by:
// (x1 - x0)^2 / 8 times the largest |f''| on the interval (sampled densely,
// with a margin for what sampling misses).
double InterpolationBound(const std::function<double(double)>& f, double x0, double x1) {
  const int samples = 4000;
  const double h = (x1 - x0) / samples;
  double largest = 0.0;
  for (int i = 1; i < samples; ++i) {
    const double x = x0 + i * h;
    largest = std::max(largest, std::fabs(f(x - h) - 2.0 * f(x) + f(x + h)) / (h * h));
  }
  return (x1 - x0) * (x1 - x0) / 8.0 * largest * 1.1 + 1e-12;
}

const double* Suctions() { return SoilTableEntry::kTableSuctions.data(); }

TEST(SoilHydraulicTables, NodesHoldTheClosedForm) {
  const SoilTableEntry e = MakeEntry(kSoils, static_cast<int32_t>(kSoils.size()));
  for (int32_t layer = 1; layer <= e.LayerCount; ++layer) {
    const VanGenuchten& s = kSoils[static_cast<size_t>(layer - 1)];
    EXPECT_EQ(e.SuctionThetaTable[layer][0], s.thetaSat);
    EXPECT_EQ(e.ConductivityThetaTable[layer][0], s.thetaSat);
    for (int32_t i = 1; i < 30; ++i) {
      EXPECT_EQ(e.SuctionTable[layer][i], Suctions()[i]);
      EXPECT_NEAR(e.SuctionThetaTable[layer][i], s.Theta(Suctions()[i]), 1e-12) << layer << " " << i;
      EXPECT_EQ(e.ConductivityThetaTable[layer][i], e.SuctionThetaTable[layer][i]);
      EXPECT_NEAR(e.RelativeConductivityTable[layer][i], s.Kr(s.Se(Suctions()[i])), 1e-12) << layer << " " << i;
    }
    // the driest node is the residual content, not the curve's value
    EXPECT_EQ(e.SuctionThetaTable[layer][30], s.thetaRes);
    EXPECT_EQ(e.RelativeConductivityTable[layer][30], 0.0);
    EXPECT_EQ(e.RelativeConductivityTable[layer][1], 1.0);
  }
  // the worked example: suction 3.45 at element 22
  const SoilTableEntry example = MakeEntry({kSoils.back()}, 1);
  EXPECT_NEAR(example.SuctionThetaTable[1][22], 0.05 + 0.4 * std::pow(1.0 / (1.0 + 3.45 * 3.45), 0.5), 1e-15);
  EXPECT_EQ(example.SuctionThetaTable[1][1], 0.45);
  // element 0 is a layer of its own (layer 1's values in a read soil)
  EXPECT_EQ(e.SuctionThetaTable[0][5], e.SuctionThetaTable[1][5]);
}

TEST(SoilHydraulicTables, WaterContentBetweenNodesWithinTheTableError) {
  const SoilTableEntry e = MakeEntry(kSoils, static_cast<int32_t>(kSoils.size()));
  for (int32_t layer = 1; layer <= e.LayerCount; ++layer) {
    const VanGenuchten& s = kSoils[static_cast<size_t>(layer - 1)];
    // intervals 1 and 2 are not interpolated, the last one ends at theta_r
    for (int32_t h = 3; h < 29; ++h) {
      const double p0 = Suctions()[h], p1 = Suctions()[h + 1];
      const double bound = InterpolationBound([&](double p) { return s.Theta(p); }, p0, p1);
      for (const double f : {0.1, 0.37, 0.5, 0.81}) {
        const double psi = p0 + f * (p1 - p0);
        const double got = e.GetWaterContentFromSuction(layer, psi);
        EXPECT_NEAR(got, s.Theta(psi), bound) << "layer " << layer << " psi " << psi;
        EXPECT_LE(got, s.Theta(p0));
        EXPECT_GE(got, s.Theta(p1));
      }
    }
    // at the nodes (beyond the two narrow wet-end steps) the table is exact
    for (int32_t i = 4; i < 30; ++i)
      EXPECT_NEAR(e.GetWaterContentFromSuction(layer, Suctions()[i]), s.Theta(Suctions()[i]), 1e-12);
  }
}

TEST(SoilHydraulicTables, SuctionAndConductivityBetweenNodesWithinTheTableError) {
  const SoilTableEntry e = MakeEntry(kSoils, static_cast<int32_t>(kSoils.size()));
  for (int32_t layer = 1; layer <= e.LayerCount; ++layer) {
    const VanGenuchten& s = kSoils[static_cast<size_t>(layer - 1)];
    const double* t = e.SuctionThetaTable[layer];
    // interval 1 touches saturation, where both curves are not smooth in theta
    for (int32_t h = 2; h < 29; ++h) {
      const double bPsi = InterpolationBound([&](double th) { return s.Psi(th); }, t[h + 1], t[h]);
      const double bK = InterpolationBound([&](double th) { return s.Kr(s.SeOfTheta(th)); }, t[h + 1], t[h]);
      for (const double f : {0.2, 0.5, 0.93}) {
        const double theta = t[h + 1] + f * (t[h] - t[h + 1]);
        EXPECT_NEAR(e.GetSuctionFromWaterContent(layer, theta), s.Psi(theta), bPsi) << layer << " " << h;
        EXPECT_NEAR(e.GetRelativeConductivity(layer, theta, theta), s.Kr(s.SeOfTheta(theta)), bK)
            << layer << " " << h;
      }
    }
    // at the nodes the inversion is exact: theta -> psi -> theta
    for (int32_t i = 4; i < 30; ++i) {
      const double psi = e.GetSuctionFromWaterContent(layer, t[i]);
      EXPECT_NEAR(psi, Suctions()[i], 1e-9 * Suctions()[i]);
      EXPECT_NEAR(e.GetWaterContentFromSuction(layer, psi), t[i], 1e-9);
    }
  }
}

TEST(SoilHydraulicTables, LookUpsAtAndBeyondTheTableEnds) {
  const SoilTableEntry e = MakeEntry({kSoils.back()}, 1);
  const double ts = 0.45, tr = 0.05;
  EXPECT_EQ(e.GetSuctionFromWaterContent(1, ts), 0.0);
  EXPECT_EQ(e.GetSuctionFromWaterContent(1, 0.6), 0.0);
  EXPECT_EQ(e.GetSuctionFromWaterContent(1, tr), 150.0);
  EXPECT_EQ(e.GetSuctionFromWaterContent(1, 0.01), 150.0);

  EXPECT_EQ(e.GetWaterContentFromSuction(1, 150.0), tr);
  EXPECT_EQ(e.GetWaterContentFromSuction(1, 1e6), tr);
  EXPECT_EQ(e.GetWaterContentFromSuction(1, 0.0), ts);
  EXPECT_EQ(e.GetWaterContentFromSuction(1, -3.0), ts);
  EXPECT_EQ(e.GetWaterContentFromSuction(1, 0.0003), ts);
  EXPECT_EQ(e.GetWaterContentFromSuction(1, 0.0005), ts);
  EXPECT_EQ(e.GetWaterContentFromSuction(1, 0.0007), e.SuctionThetaTable[1][2]);
  EXPECT_EQ(e.GetWaterContentFromSuction(1, 0.001), e.SuctionThetaTable[1][2]);
  // from 0.001 on the table is interpolated again
  EXPECT_LT(e.GetWaterContentFromSuction(1, 0.0015), e.SuctionThetaTable[1][3]);

  EXPECT_EQ(e.GetRelativeConductivity(1, ts, 0.5), 1.0);
  EXPECT_EQ(e.GetRelativeConductivity(1, 0.049, 0.3), 0.0);
  EXPECT_EQ(e.GetRelativeConductivity(1, tr, tr), 0.0);
  // the lesser of the two water contents counts
  EXPECT_EQ(e.GetRelativeConductivity(1, 0.2, 0.4), e.GetRelativeConductivity(1, 0.4, 0.2));
  EXPECT_EQ(e.GetRelativeConductivity(1, 0.2, 0.4), e.GetRelativeConductivity(1, 0.2, 0.2));
  EXPECT_EQ(e.GetKsat(), e.ksat.data());
}

// The freezing-point depression row by the rule as written: for every level
// the coldest step at or above it, searched afresh from the cold end.
std::vector<double> DepressionByTheRule(const SoilTableEntry& e, int32_t layer) {
  const int32_t n = e.FrozenTableSteps;
  const double dT = e.FrozenTableMinTemperature / n;
  const double* d = e.UnfrozenDerivativeTable[layer];
  double dMax = 0.0, tMax = 0.0;
  for (int32_t i = 1; i <= n; ++i)
    if (d[i] > dMax) {
      dMax = d[i];
      tMax = i * dT;
    }
  std::vector<double> f(static_cast<size_t>(n) + 1);
  const double c = 1.15 + 0.15;
  for (int32_t k = 0; k <= n; ++k) {
    const double level = static_cast<double>(k) / n * dMax;
    double tStar;
    if (d[n] >= level) {
      tStar = n * dT;
    } else {
      int32_t i = n - 1;
      while (i >= 1 && !(d[i] >= level)) --i;
      if (i < 1) i = 0;
      const double w = (level - d[i + 1]) / (d[i] - d[i + 1]);
      tStar = (w * i + (1.0 - w) * (i + 1)) * dT;
    }
    if (tStar >= tMax)
      f[static_cast<size_t>(k)] = 0.0;
    else if (tStar < c * tMax)
      f[static_cast<size_t>(k)] = tStar - 1.15 * tMax;
    else
      f[static_cast<size_t>(k)] = tStar - (((tStar - tMax) * (c - 1.15)) / (tMax * (c - 1.0)) + 1.0) * tMax;
  }
  return f;
}

TEST(SoilHydraulicTables, LookUpsFromAHintGiveThePlainResults) {
  const SoilTableEntry e = MakeEntry(kSoils, 5);
  // water contents from below the driest node to saturation, each looked up
  // from every possible hint (and from stale ones out of range)
  for (int32_t layer = 1; layer <= 5; ++layer) {
    const double lo = e.theta_res[layer] - 0.01, hi = e.theta_sat[layer] + 0.01;
    for (int32_t i = 0; i <= 400; ++i) {
      const double theta = lo + (hi - lo) * i / 400.0;
      const double suction = e.GetSuctionFromWaterContent(layer, theta);
      const double kr = e.GetRelativeConductivity(layer, theta, 0.9);
      for (int32_t hint = -1; hint <= e.SuctionTableRows + 1; ++hint) {
        int32_t h = hint, hk = hint;
        EXPECT_EQ(e.GetSuctionFromWaterContent(layer, theta, h), suction) << layer << " " << theta << " " << hint;
        EXPECT_EQ(e.GetRelativeConductivity(layer, theta, 0.9, hk), kr) << layer << " " << theta << " " << hint;
      }
    }
  }
}

TEST(SoilHydraulicTables, IntervalSearchFindsTheLastNodeAboveTheContent) {
  // falling rows with runs of equal nodes (a wet end at saturation, a flat
  // middle), of several lengths; every node, the points next to it and the
  // middles of the intervals against the plain definition
  const std::vector<std::vector<double>> rows = {
      {0.0, 0.45, 0.45, 0.45, 0.44, 0.40, 0.33, 0.33, 0.25, 0.12, 0.05},
      {0.0, 0.9, 0.1},
      {0.0, 0.5, 0.4, 0.3},
      {0.0, 0.46, 0.46, 0.43, 0.41, 0.39, 0.36, 0.31, 0.27, 0.24, 0.21, 0.19, 0.17, 0.16, 0.15, 0.14, 0.135,
       0.13, 0.125, 0.12, 0.115, 0.11, 0.105, 0.1, 0.095, 0.09, 0.085, 0.08, 0.075, 0.07, 0.065}};
  for (const std::vector<double>& row : rows) {
    const int32_t n = static_cast<int32_t>(row.size()) - 1;
    std::vector<double> xs;
    for (int32_t i = 1; i <= n; ++i) {
      xs.push_back(row[static_cast<size_t>(i)]);
      xs.push_back(std::nextafter(row[static_cast<size_t>(i)], 1.0));
      xs.push_back(std::nextafter(row[static_cast<size_t>(i)], 0.0));
      if (i < n) xs.push_back(0.5 * (row[static_cast<size_t>(i)] + row[static_cast<size_t>(i) + 1]));
    }
    for (const double x : xs) {
      if (!(row[static_cast<size_t>(n)] <= x && x < row[1])) continue;
      int32_t expected = 1;
      for (int32_t h = 1; h < n; ++h)
        if (row[static_cast<size_t>(h)] > x) expected = h;
      EXPECT_EQ(soil_detail::LastAbove(row.data(), n, x), expected) << n << " " << x;
      // from every guess, the stale ones outside the row among them
      for (int32_t guess = -1; guess <= n + 1; ++guess)
        EXPECT_EQ(soil_detail::LastAboveFrom(row.data(), n, x, guess), expected) << n << " " << x << " " << guess;
    }
  }
}

TEST(SoilFrozenTables, UnfrozenFractionDerivativeAndDepression) {
  SoilTableEntry e = MakeEntry(kSoils, static_cast<int32_t>(kSoils.size()));
  const double factor = 12.0;
  for (int32_t layer = 1; layer <= e.LayerCount; ++layer) e.BuildFrozenSoilTables(layer, factor);
  for (int32_t layer = 1; layer <= e.LayerCount; ++layer) {
    const VanGenuchten& s = kSoils[static_cast<size_t>(layer - 1)];
    const double* u = e.UnfrozenFractionTable[layer];
    const double* d = e.UnfrozenDerivativeTable[layer];
    EXPECT_EQ(u[0], 1.0);
    EXPECT_EQ(d[0], 0.0);
    const auto fraction = [&](double t) { return s.Se(factor * std::fabs(t)); };
    for (int32_t i = 1; i <= 1000; ++i) {
      const double t = i * -0.01;
      EXPECT_NEAR(u[i], fraction(t), 1e-12);
      const double h = 1e-6;
      const double numeric = std::fabs(fraction(t + h) - fraction(t - h)) / (2.0 * h);
      EXPECT_NEAR(d[i], numeric, 1e-6 * std::max(numeric, 1e-3)) << "layer " << layer << " step " << i;
    }
    const std::vector<double> rule = DepressionByTheRule(e, layer);
    for (int32_t k = 0; k <= 1000; ++k)
      ASSERT_EQ(e.FreezingDepressionTable[layer][k], rule[static_cast<size_t>(k)]) << layer << " " << k;
    // saturated soil freezes at 0; the depression grows as the soil dries
    EXPECT_EQ(e.GetFreezingPointDepression(layer, 1.0), 0.0);
    EXPECT_GE(e.GetFreezingPointDepression(layer, 0.0), e.GetFreezingPointDepression(layer, 0.5));
    EXPECT_GE(e.GetFreezingPointDepression(layer, 0.5), 0.0);
  }
}

TEST(SoilFrozenTables, DepressionAroundThePeakTemperature) {
  // n = 2, m = 0.5: dU/dT peaks where (alpha x T)^2 = 1/2, at T = -0.5 for
  // alpha x = sqrt(0.5) / 0.5
  const double ax = std::sqrt(0.5) / 0.5;
  SoilTableEntry e = MakeEntry({{0.45, 0.05, 1.0, 2.0, 0.5}}, 1);
  e.BuildFrozenSoilTables(1, ax);
  const double* d = e.UnfrozenDerivativeTable[1];
  ASSERT_EQ(std::max_element(d, d + 1001) - d, 50);
  const double dMax = d[50];
  const auto derivative = [&](double t) {
    const double a = ax * std::fabs(t);
    return 2.0 * 0.5 * ax * a * std::pow(1.0 + a * a, -1.5);
  };
  const double* f = e.FreezingDepressionTable[1];
  int cold = 0;
  for (int32_t k = 0; k < 1000; ++k) {
    // T*: where the closed-form derivative falls to the level on the cold side
    const double level = k / 1000.0 * dMax;
    double tStar = -10.0;
    if (derivative(-10.0) < level) {
      double lo = -10.0, hi = -0.5;
      for (int it = 0; it < 100; ++it) {
        const double mid = 0.5 * (lo + hi);
        (derivative(mid) < level ? lo : hi) = mid;
      }
      tStar = hi;
    }
    if (tStar < -0.66) {
      EXPECT_NEAR(std::fabs(f[k]), std::fabs(tStar) - 0.575, 2e-4) << k;
      ++cold;
    } else {
      // between Tmax and c Tmax the depression rises from 0 to the cold branch
      EXPECT_LE(std::fabs(f[k]), std::max(0.075, std::fabs(tStar) - 0.575) + 2e-4) << k;
    }
  }
  EXPECT_GT(cold, 900);
  // the level of the peak itself lies at Tmax: no depression
  EXPECT_EQ(f[1000], 0.0);
}

TEST(SoilFrozenTables, UnfrozenFractionOfLayers) {
  SoilTableEntry e = MakeEntry(kSoils, 3);
  for (int32_t layer = 1; layer <= 3; ++layer) e.BuildFrozenSoilTables(layer, 10.0);
  // positions offset + i, the snow layers' way: offset -2 puts layers 1..3
  // at -1..1 of arrays that the caller centres
  const int32_t offset = -2;
  double temperature[6] = {}, theta[6] = {}, fraction[6] = {}, derivative[6] = {};
  double* t = temperature + 3;
  double* th = theta + 3;
  double* fr = fraction + 3;
  double* de = derivative + 3;
  for (int32_t i = 1; i <= 3; ++i) th[offset + i] = e.theta_sat[i];  // saturated: no depression

  t[offset + 1] = 2.0;
  t[offset + 2] = -10.0;
  t[offset + 3] = -0.37;
  e.ComputeUnfrozenFraction(offset, fr, de, t, th);
  EXPECT_EQ(fr[offset + 1], 1.0);
  EXPECT_EQ(de[offset + 1], 0.0);
  EXPECT_EQ(fr[offset + 2], 0.0);
  EXPECT_EQ(de[offset + 2], 0.0);
  EXPECT_NEAR(fr[offset + 3], e.UnfrozenFractionTable[3][37], 1e-12);
  EXPECT_NEAR(de[offset + 3], e.UnfrozenDerivativeTable[3][37], 1e-9);
  // between steps: within the table error of the closed form
  const VanGenuchten& s = kSoils[2];
  const auto u = [&](double temp) { return s.Se(10.0 * std::fabs(temp)); };
  for (const double temp : {-0.005, -0.123, -1.2345, -7.77, -9.999}) {
    t[offset + 3] = temp;
    e.ComputeUnfrozenFraction(offset, fr, de, t, th);
    const double step = std::floor(temp / -0.01);
    EXPECT_NEAR(fr[offset + 3], u(temp), InterpolationBound(u, -(step + 1) * 0.01, -step * 0.01)) << temp;
  }

  // a dry layer just below 0 is lifted to 0 or above by its depression
  th[offset + 3] = e.theta_res[3];
  t[offset + 3] = -0.001;
  ASSERT_GT(e.GetFreezingPointDepression(3, 0.0), 0.001);
  e.ComputeUnfrozenFraction(offset, fr, de, t, th);
  EXPECT_EQ(fr[offset + 3], 1.0);
  EXPECT_EQ(de[offset + 3], 0.0);

  // no temperatures: nothing is written
  fr[offset + 1] = -5.0;
  e.ComputeUnfrozenFraction(offset, fr, de, nullptr, th);
  EXPECT_EQ(fr[offset + 1], -5.0);
  EXPECT_EQ(fraction[0], 0.0);
  EXPECT_EQ(fraction[5], 0.0);
}

TEST(SoilFrozenTables, TwinsWithoutOffset) {
  SoilTableEntry e = MakeEntry(kSoils, 2);
  for (int32_t layer = 1; layer <= 2; ++layer) e.BuildFrozenSoilTables(layer, 10.0);
  double t[3] = {0.0, -10.0, -0.5};
  double th[3] = {0.0, e.theta_sat[1], e.theta_sat[2]};
  double fr[3] = {}, de[3] = {}, fr2[3] = {}, de2[3] = {};
  e.ComputeUnfrozenFraction(0, fr, de, t, th);
  e.ComputeUnfrozenFractionOnly(fr2, t, th);
  e.ComputeUnfrozenFractionDerivative(de2, t, th);
  EXPECT_EQ(fr2[2], fr[2]);
  EXPECT_EQ(de2[2], de[2]);
  EXPECT_EQ(fr2[1], 0.0);
  // exactly -10 is still looked up by the derivative twin
  EXPECT_EQ(de[1], 0.0);
  EXPECT_EQ(de2[1], e.UnfrozenDerivativeTable[1][1000]);
  t[1] = -10.5;
  e.ComputeUnfrozenFractionDerivative(de2, t, th);
  EXPECT_EQ(de2[1], 0.0);
}

TEST(SoilFrozenTables, FrozenConductivity) {
  SoilTableEntry e = MakeEntry(kSoils, 2);
  e.KMinFrozenSoil = 1e-12;
  e.LogKMinFrozenSoil = std::log(1e-12);
  double k[3];
  const double theta[3] = {0.0, 0.3, 0.3};
  const double reference[3] = {0.0, 0.3, 0.6};
  e.ComputeFrozenConductivity(k, nullptr, theta, reference);
  EXPECT_EQ(k[1], e.ksat[1]);
  EXPECT_EQ(k[2], e.ksat[2]);

  const double unfrozen[3] = {0.0, 1.0, 0.0};
  e.ComputeFrozenConductivity(k, unfrozen, theta, reference);
  // fully unfrozen: the unsaturated conductivity
  EXPECT_NEAR(k[1], e.GetRelativeConductivity(1, 0.3, 0.3) * e.ksat[1], 1e-15);
  // fully frozen at half the reference content: halfway in logarithms to KMin
  const double kr = e.GetRelativeConductivity(2, 0.3, 0.3) * e.ksat[2];
  EXPECT_NEAR(std::log(k[2]), 0.5 * std::log(kr) + 0.5 * std::log(1e-12), 1e-9);

  // water above the reference counts as 1, none as 0.001 (and no
  // conductivity as 1e-23)
  const double frozen[3] = {0.0, 0.0, 0.0};
  const double wet[3] = {0.0, 0.9, 0.0};
  e.ComputeFrozenConductivity(k, frozen, wet, reference);
  EXPECT_NEAR(k[1], 1e-12, 1e-24);
  EXPECT_NEAR(k[2], std::exp(std::log(1e-23) * 0.999 + 0.001 * std::log(1e-12)), 1e-30);
}

TEST(SoilFrozenTables, HeatCapacity) {
  const SoilTableEntry e = MakeEntry(kSoils, 3);
  const int32_t offset = 4;
  double t[8] = {}, s[8] = {}, add[8] = {}, th[8] = {}, cap[8] = {};
  const double temps[3] = {-10.0, -25.0, 5.0};
  for (int32_t i = 1; i <= 3; ++i) {
    t[offset + i] = temps[i - 1];
    s[offset + i] = 0.25;
    add[offset + i] = 7.0;
    th[offset + i] = 0.3;
  }
  const double a = 1000.0, b = 4190.0, c = 2100.0, d = 1800.0;
  e.ComputeHeatCapacity(offset, t, cap, s, add, a, b, c, d, th);
  const double ice[3] = {(c + d) / 2.0, d, c};
  for (int32_t i = 1; i <= 3; ++i) {
    const double expected = e.DryDensity[i] * e.DryHeatCapacity[i] + (0.25 * b + 0.75 * ice[i - 1]) * (0.3 * a) + 7.0;
    EXPECT_DOUBLE_EQ(cap[offset + i], expected) << i;
  }
  EXPECT_EQ(cap[offset], 0.0);  // positions outside the layers stay untouched
}

}  // namespace
