// Inverse-distance weighting: the weights, the search radius, the rotated
// frame of anisotropy and its checks, and the grid path against the point value.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>

#include "MeteoFixture.h"
#include "core/Parallel.h"

using kavro_test::MeteoFixture;
using kavro_test::SectionLines;

namespace {

SectionLines Wide() {
  SectionLines lines;
  lines.limits = "-100000\n-100000\n100000\n100000";
  return lines;
}

}  // namespace

TEST(InverseDistance, WeightsAndSearchRadius) {
  // stations at (1500, 500), (500, 1500) and on the centre of cell (1, 4) at (3500, 2500)
  struct Case {
    const char* weight;
    const char* maxDistance;
    double x, y;
    double expected;
  };
  const double w1 = 1.0 / 1e6, w2 = 1.0 / 2e6;  // squared distances 1e6 and 2e6 from (500, 500)
  const std::vector<Case> cases = {
      // cell (3, 1): two stations 1000 m away, the third out of reach
      {"2", "3000", 500.0, 500.0, (w1 * 10.0 + w1 * 20.0) / (2 * w1)},
      // the third station is 3605.6 m away: within reach of a radius of 4000
      {"2", "4000", 500.0, 500.0, (w1 * 10.0 + w1 * 20.0 + 1.0 / 13e6 * 40.0) / (2 * w1 + 1.0 / 13e6)},
      // 2.0005 is the squared form as well
      {"2.0005", "4000", 500.0, 500.0, (w1 * 10.0 + w1 * 20.0 + 1.0 / 13e6 * 40.0) / (2 * w1 + 1.0 / 13e6)},
      {"1", "1500", 1500.0, 1500.0, (10.0 / 1000.0 + 20.0 / 1000.0) / (2.0 / 1000.0)},
      {"3", "2000", 1500.0, 500.0,
       (10.0 * 1.0 + 20.0 * std::pow(std::sqrt(2e6), -3.0)) / (1.0 + std::pow(std::sqrt(2e6), -3.0))},
      // a station on the cell centre counts as 1 m away: weight 1, not the station's value alone
      {"2", "2000", 1500.0, 500.0, (10.0 * 1.0 + 20.0 * w2) / (1.0 + w2)},
      // nothing within reach
      {"2", "900", 2500.0, 1500.0, -10000.0},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.WriteStationFile("stations.dat", {1500, 500, 3500}, {500, 1500, 2500}, "2000 1 1 0 10 20 40\n");
    SectionLines lines = Wide();
    lines.idwWeight = c.weight;
    lines.maxDistance = c.maxDistance;
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    std::vector<double> weights(4, -1.0);
    EXPECT_NEAR(t->InverseDistanceValue(0, weights.data(), c.x, c.y), c.expected, 1e-12 * std::fabs(c.expected))
        << c.weight << " " << c.maxDistance;
    // the grid has the same value where a cell lies at the point
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    const int32_t row = static_cast<int32_t>(3 - std::floor(c.y / 1000.0)),
                  col = static_cast<int32_t>(c.x / 1000.0) + 1;
    const double cell = c.expected < -9999.0 ? -9999.0 : c.expected;
    EXPECT_NEAR(t->ResultGrid()[row][col], cell, 1e-12 * std::fabs(cell)) << c.weight << " " << c.maxDistance;
  }
  MeteoFixture f;
  f.WriteStations("2000 1 1 0 1 2 3\n");
  SectionLines lines;
  lines.idwWeight = "2.0005";
  f.WriteSection("temperature", lines);
  EXPECT_EQ(f.Make()->ExponentCode(), 2000);
}

TEST(InverseDistance, AnisotropyScalesDistancesAlongTheMainAxis) {
  // from cell (3, 1) at (500, 500): one station 1000 m east, one 1000 m north
  struct Case {
    const char* slope;
    const char* ratio;
    double eastShare;
  };
  for (const Case& c : std::vector<Case>{{"0", "1", 0.5}, {"0", "0.5", 0.8}, {"90", "0.5", 0.2}}) {
    MeteoFixture f;
    f.WriteStationFile("stations.dat", {1500, 500}, {500, 1500}, "2000 1 1 0 10 20\n");
    SectionLines lines = Wide();
    lines.axisSlope = c.slope;
    lines.anisotropy = c.ratio;
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    EXPECT_NEAR(t->ResultGrid()[3][1], c.eastShare * 10.0 + (1.0 - c.eastShare) * 20.0, 1e-9)
        << c.slope << " " << c.ratio;
    if (std::string(c.ratio) == "1") {
      EXPECT_EQ(t->RotatedXPosition(), -1);
      EXPECT_EQ(t->XGrid(), f.coordX.data());
    } else {
      // the cells turned about the lower-left corner of the grid
      ASSERT_GT(t->RotatedXPosition(), 0);
      EXPECT_EQ(f.store[t->RotatedXPosition()].internalName, "CoordXRot_temperature");
      EXPECT_EQ(f.store[t->RotatedYPosition()].fileName, "CoordYRot_temperature");
      EXPECT_EQ(t->XGrid(), f.store[t->RotatedXPosition()].data);
      const double turn = std::atof(c.slope) * 0.017453292519944444;
      const double r = std::hypot(1500.0, 2500.0), phi = std::atan2(2500.0, 1500.0) - turn;
      EXPECT_NEAR(t->XGrid()[1][2], r * std::cos(phi), 1e-9);
      EXPECT_NEAR(t->YGrid()[1][2], r * std::sin(phi), 1e-9);
    }
  }
}

TEST(InverseDistance, AnisotropySettingsAreChecked) {
  struct Case {
    const char* method;
    const char* slope;
    const char* ratio;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"1", "90", "0.5", 0},
      {"1", "-90", "1", 0},
      {"1", "91", "0.5", 54},
      {"4", "-91", "1", 54},
      {"1", "0", "0", 54},
      {"1", "0", "1.2", 54},
      {"1", "0", "-0.5", 54},
      // the grid list of method 9 is not checked
      {"9", "91", "1.2", 0},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.WriteStations("2000 1 1 0 1 2 3\n");
    kavro_test::WriteFile(f.Path("grids.lst"),
                          "grids\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nx\n"
                          "2000 1 1 0 a.asc\n");
    kavro_test::WriteFile(f.Path("a.asc"), "");
    SectionLines lines;
    lines.method = c.method;
    if (std::string(c.method) == "9") {
      lines.stationLines = {f.Path("grids.lst")};
      lines.methodLine = "8.9e-5 0.0767 127 6.0e-6 0.098";
    }
    lines.axisSlope = c.slope;
    lines.anisotropy = c.ratio;
    f.WriteSection("temperature", lines);
    EXPECT_EQ(f.FailureCode(), c.code) << c.method << " " << c.slope << " " << c.ratio;
    if (c.code == 54) {
      const bool slope = std::fabs(std::atof(c.slope)) > 90.0;
      EXPECT_NE(f.Console().find(slope ? "anisotropy slope has to range from -90 to +90 degree \n"
                                       : "ratio of anisotropy has to range from +1 to >0 liegen"),
                std::string::npos)
          << c.slope << " " << c.ratio;
      // a failed construction leaves no rotated grids behind
      EXPECT_EQ(f.store.FirstFree(), 6);
    }
  }
}

TEST(InverseDistance, GridCellsMatchThePointValueWhateverTheThreads) {
  // a larger grid with a radius that leaves some tiles few stations
  constexpr int32_t rows = 40, cols = 150;
  std::vector<double> xs, ys;
  std::string record = "2000 1 1 0", second = "2000 1 1 1", third = "2000 1 1 2";
  for (int k = 0; k < 30; ++k) {
    xs.push_back(std::fmod(777.7 + k * 5003.0 * std::sqrt(2.0), cols * 100.0));
    ys.push_back(std::fmod(333.3 + k * 1709.0 * std::sqrt(5.0), rows * 100.0));
    record += " " + std::to_string(std::sin(k) * 10.0);
    second += " " + std::to_string(std::cos(k) * 10.0);
    third += k == 4 ? " 99999" : " " + std::to_string(std::cos(k) * 10.0);
  }
  for (const char* weight : {"2", "1", "2.5"}) {
    MeteoFixture f(rows, cols, 100.0);
    f.WriteStationFile("stations.dat", xs, ys, record + "\n" + second + "\n" + third + "\n");
    SectionLines lines = Wide();
    lines.idwWeight = weight;
    lines.maxDistance = "1000";
    lines.axisSlope = "25";
    lines.anisotropy = "0.7";
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    const int saved = omp_get_max_threads();
    const ScopedParallelThreshold forkEveryLoop(1);
    std::vector<std::vector<double>> grids;
    for (int threads : {1, 3}) {
      omp_set_num_threads(threads);
      t->InterpolateStep(StepDate{2000, 1, 1, 0});
      std::vector<double> grid;
      for (int32_t r = 1; r <= rows; ++r)
        grid.insert(grid.end(), t->ResultGrid()[r] + 1, t->ResultGrid()[r] + cols + 1);
      grids.push_back(grid);
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(grids[0], grids[1]) << weight;
    EXPECT_EQ(t->Idw(0).WeightsCached(), std::string(weight) == "2.5");

    std::vector<double> buffer(31);
    // a cell without a station within reach holds nodata
    const auto matches = [&](int32_t r, int32_t c) {
      const double point = t->AnisotropicInverseDistanceValue(0, buffer.data(), t->XGrid()[r][c], t->YGrid()[r][c]);
      if (point < -9999.0) return t->ResultGrid()[r][c] == -9999.0;
      return std::fabs(t->ResultGrid()[r][c] - point) <= 1e-12 * std::max(1.0, std::fabs(point));
    };
    int32_t missing = 0;
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) {
        EXPECT_TRUE(matches(r, c)) << weight << " " << r << " " << c;
        if (t->ResultGrid()[r][c] == -9999.0) ++missing;
      }
    EXPECT_GT(missing, 100) << weight;
    EXPECT_LT(missing, rows * cols - 1000) << weight;

    // the lists follow the set of valid stations, not the values
    EXPECT_EQ(t->Idw(0).Rebuilds(), 1);
    t->ReadNextRecord();
    t->InterpolateStep(StepDate{2000, 1, 1, 1});
    EXPECT_EQ(t->Idw(0).Rebuilds(), 1);
    for (int32_t r = 1; r <= rows; r += 3)
      for (int32_t c = 1; c <= cols; c += 7) EXPECT_TRUE(matches(r, c)) << weight << " " << r << " " << c;
    t->ReadNextRecord();
    t->InterpolateStep(StepDate{2000, 1, 1, 2});
    EXPECT_EQ(t->Idw(0).Rebuilds(), 2);
    for (int32_t r = 1; r <= rows; r += 3)
      for (int32_t c = 1; c <= cols; c += 7) EXPECT_TRUE(matches(r, c)) << weight << " " << r << " " << c;
  }
}

TEST(Thiessen, NearestValidStationAndTies) {
  MeteoFixture f;
  // cell (2, 2) at (1500, 1500) lies halfway between stations 1 and 2; station 3 is far
  f.WriteStationFile("stations.dat", {1000, 2000, 3900}, {1500, 1500, 100}, "2000 1 1 0 1 2 3\n2000 1 1 1 1 99999 3\n");
  SectionLines lines = Wide();
  lines.method = "4";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  std::vector<double> distances(4, -1.0);
  EXPECT_EQ(t->ThiessenValue(0, distances.data(), 1500.0, 1500.0), 2.0);
  EXPECT_EQ(distances[1], 250000.0);
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  EXPECT_EQ(t->ResultGrid()[2][2], 2.0);
  EXPECT_EQ(t->ResultGrid()[3][4], 3.0);
  // without a valid value station 2 drops out; the nearest stations are searched again
  t->ReadNextRecord();
  t->InterpolateStep(StepDate{2000, 1, 1, 1});
  EXPECT_EQ(t->ResultGrid()[2][2], 1.0);
  EXPECT_EQ(t->ResultGrid()[2][3], 1.0);
  EXPECT_EQ(t->Thiessen().Rebuilds(), 2);
}
