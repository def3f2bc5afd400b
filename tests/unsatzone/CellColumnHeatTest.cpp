// Heat transfer in the cell column solver: heat sub-step counts, a freezing
// front against Stefan's solution, the thaw depth, glaciated cells and
// independence of the number of threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "unsatzone/SoilGridFixture.h"

using soiltest::kLoam;
using soiltest::kSand;
using soiltest::MakeSoil;
using soiltest::SoilWorld;
using soiltest::Uniform;

namespace {

// Depth (m) at which the profile of cell (r, c) crosses temperature t, going down.
double Crossing(const SoilWorld& w, int32_t r, int32_t c, double t) {
  const double* T = w.view.soilTemperature[r][c];
  for (int32_t k = 1; k < w.N(); ++k)
    if ((T[k] - t) * (T[k + 1] - t) <= 0.0 && T[k] != T[k + 1]) {
      const double zk = 500.0 - w.Mid(r, c, k), zk1 = 500.0 - w.Mid(r, c, k + 1);
      return zk + (t - T[k]) / (T[k + 1] - T[k]) * (zk1 - zk);
    }
  return -1.0;
}

}  // namespace

// A saturated sand at 0 degrees under a surface at -5: the front moves as
// X = sqrt(2 lambda_f dT t / (L rho_w theta)) (Stefan), lambda_f the frozen
// sand's conductivity lambda_i^theta lambda_s^(1 - theta).
TEST(CellColumnHeat, FreezingFrontFollowsStefan) {
  for (int32_t method : {2, 11}) {
    SoilWorld w(1, 1, MakeSoil(Uniform(40, 0.05), {kSand}));
    w.model.heat.dTModLongestStep = 600.0;
    w.EnableHeat(method, -5.0, 0.01, 0.01);
    for (int32_t k = 1; k <= 40; ++k) w.view.theta[1][1][k] = kSand.thetaSat;
    w.view.groundwaterLevel[1][1] = 1.0;
    w.view.thetaInGwLevel[1][1] = kSand.thetaSat;
    w.view.rootDepth[1][1][1] = 0.0;
    const double lf = std::pow(w.model.heat.dTModLamIce, kSand.thetaSat) * std::pow(2.0, 1.0 - kSand.thetaSat);
    for (int day = 1; day <= 20; ++day) {
      for (int h = 0; h < 24; ++h) w.Step();
      if (day % 10 != 0) continue;
      const double t = day * 86400.0;
      const double stefan = std::sqrt(2.0 * lf * 5.0 * t / (w.model.heat.dTModLatHeat * 1000.0 * kSand.thetaSat));
      EXPECT_NEAR(Crossing(w, 1, 1, -0.5), stefan, 0.1 * stefan) << "method " << method << " day " << day;
    }
  }
}

// The heat sub-step count: a column at rest still takes at least the
// longest allowed step; with a count above the water sub-steps the water
// step follows.
TEST(CellColumnHeat, HeatSubstepsAndThawDepth) {
  SoilWorld w(1, 2, MakeSoil(Uniform(10, 0.2), {kLoam}));
  w.model.heat.dTModLongestStep = 1800.0;
  w.model.method = SoilModelSettings::kDynamicStep;
  w.model.minimumDynamicStep = 1e5;  // one water sub-step from the conductivities
  w.view.numberOfSubsteps = w.store.Grid();
  w.EnableHeat(2, 4.0, 4.0, 4.0);
  w.RestEverywhere(6, 0.40);
  // cell 2: frozen from 0.5 m down, thawed above, a frozen lower boundary
  w.view.tLowerBoundary[1][2] = -3.0;
  for (int32_t k = 1; k <= 10; ++k) w.view.soilTemperature[1][2][k] = k <= 2 ? 3.0 : -3.0;
  w.view.temperature[1][2] = 3.0;
  w.Step();
  EXPECT_EQ(w.view.numberOfSubsteps[1][1], 2.0);  // two heat sub-steps of 1800 s pull the water step along
  const double thaw = w.view.thawDepthTMod[1][2];
  EXPECT_LT(thaw, -0.3);
  EXPECT_GT(thaw, -0.5);
  EXPECT_EQ(w.view.thawDepthTMod[1][1], 0.0);  // warm to the bottom over a warm boundary
}

namespace {

std::vector<double> RunGlacierWorld(int threads) {
  omp_set_num_threads(threads);
  SoilWorld w(130, 130, MakeSoil(Uniform(5, 0.3), {kLoam}));
  w.EnableHeat(12, -2.0, 3.0, 1.0);
  w.view.glacier = w.store.Grid(0.0);
  for (int32_t r = 1; r <= 130; ++r)
    for (int32_t c = 1; c <= 130; ++c) {
      w.Rest(r, c, 3 + (r + c) % 2, 0.35);
      w.view.geodeticHeads[r][c][1] -= 0.001 * r;
      w.view.temperature[r][c] = -3.0 + 0.05 * ((r * 7 + c) % 100);
      w.view.waterInput[r][c] = (r + c) % 3 == 0 ? 2.0 : 0.0;
      if ((r * 13 + c * 7) % 17 == 0) w.view.glacier[r][c] = 1.0;
    }
  for (int step = 0; step < 2; ++step) w.Step();
  std::vector<double> all;
  for (int32_t r = 1; r <= 130; ++r)
    for (int32_t c = 1; c <= 130; ++c)
      for (int32_t k = 0; k <= 5; ++k) {
        all.push_back(w.view.soilTemperature[r][c][k]);
        all.push_back(w.view.theta[r][c][k]);
      }
  return all;
}

}  // namespace

TEST(CellColumnHeat, GlaciatedCellsTakeANeighboursProfileWhateverTheThreads) {
  const int before = omp_get_max_threads();
  const std::vector<double> one = RunGlacierWorld(1);
  const std::vector<double> eight = RunGlacierWorld(8);
  omp_set_num_threads(before);
  size_t differ = 0;
  for (size_t i = 0; i < one.size(); ++i) differ += one[i] != eight[i];
  EXPECT_EQ(differ, 0u);
}

// A fully glaciated cell takes the profile of the first cell of the nearest
// ring that is not, lifted by 0.7 K per 100 m it lies below; when the
// glacier's extent changes between steps, so do the sources.
TEST(CellColumnHeat, GlaciatedCellsFollowTheGlaciersExtentFromStepToStep) {
  SoilWorld w(5, 5, MakeSoil(Uniform(5, 0.3), {kLoam}));
  w.EnableHeat(12, 0.0, 3.0, 1.0);
  w.view.glacier = w.store.Grid(0.0);
  for (int32_t r = 1; r <= 5; ++r)
    for (int32_t c = 1; c <= 5; ++c) {
      w.Rest(r, c, 4, 0.35);
      w.view.geodeticHeads[r][c][1] -= 10.0 * r + c;  // every cell its own lift
      w.view.temperature[r][c] = -4.0 + 1.5 * r + 0.3 * c;  // and its own profile
    }
  const auto expectTaken = [&](int32_t r, int32_t c, int32_t sr, int32_t sc, const char* when) {
    const double lift = (w.view.geodeticHeads[sr][sc][1] - w.view.geodeticHeads[r][c][1]) * 0.7 / 100.0;
    for (int32_t k = 0; k <= w.N(); ++k)
      EXPECT_EQ(w.view.soilTemperature[r][c][k], w.view.soilTemperature[sr][sc][k] + lift)
          << when << ": cell " << r << "," << c << " layer " << k;
  };
  // (2,3) and (3,3) glaciated: the ring of (3,3) starts above it and goes clockwise
  w.view.glacier[2][3] = w.view.glacier[3][3] = 1.0;
  w.Step();
  expectTaken(2, 3, 1, 3, "first step");
  expectTaken(3, 3, 2, 4, "first step");
  // (2,3) melts, (4,4) is covered
  w.view.glacier[2][3] = 0.4;
  w.view.glacier[4][4] = 1.0;
  w.Step();
  expectTaken(3, 3, 2, 3, "after the change");
  expectTaken(4, 4, 3, 4, "after the change");
  EXPECT_NE(w.view.soilTemperature[2][3][1], w.view.soilTemperature[1][3][1] +
                                                  (w.view.geodeticHeads[1][3][1] - w.view.geodeticHeads[2][3][1]) *
                                                      0.7 / 100.0);
  // a glacier cell without a neighbour that is not keeps its own profile
  for (int32_t r = 1; r <= 5; ++r)
    for (int32_t c = 1; c <= 5; ++c) w.view.glacier[r][c] = 1.0;
  const std::vector<double> before(w.view.soilTemperature[3][3], w.view.soilTemperature[3][3] + w.N() + 1);
  w.Step();
  EXPECT_EQ(std::vector<double>(w.view.soilTemperature[3][3], w.view.soilTemperature[3][3] + w.N() + 1), before);
}
