// Radiation correction: the beam on slopes against the horizontal, the
// corrected temperature, the recompute schedule and the night temperature.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "EvapFixture.h"
#include "core/Parallel.h"
#include "core/SolarGeometry.h"
#include "evapotranspiration/SlopeRadiation.h"
#include "evapotranspiration/expokorrklasse.h"

using kavro_test::EvapFixture;

namespace {

constexpr double kPi = 3.141592653;

// The incidence from the cell's normal equals the closed form of the base.
TEST(SlopeRadiation, IncidenceEqualsTheClosedForm) {
  for (double aspect : {0.0, 45.0, 135.0, 200.0, 315.0})
    for (double slope : {0.0, 10.0, 35.0, 80.0})
      for (double azimuth : {0.3, 1.6, 3.1, 4.4})
        for (double elevation : {0.05, 0.4, 1.2}) {
          const SlopeRadiation::CellTerms t = SlopeRadiation::Terms(aspect, slope);
          const SlopeRadiation::Sun s = SlopeRadiation::SunOf(1.0, 1.0, azimuth, elevation);
          const double closed =
              SolarGeometry::IncidenceOnSlope(aspect * kPi / 180.0, slope * kPi / 180.0, azimuth, kPi / 2 - elevation);
          EXPECT_NEAR(SlopeRadiation::Incidence(t, s), closed, 1e-12);
        }
}

TEST(SlopeRadiation, ContributionRules) {
  const SlopeRadiation::Sun low = SlopeRadiation::SunOf(1.0, 1.0, kPi, 0.05);  // sun due south, 2.9 degrees
  const double cz = low.cosZenith;
  const auto terms = [](double aspect, double slope) { return SlopeRadiation::Terms(aspect, slope); };
  struct Case {
    const char* what;
    SlopeRadiation::CellTerms t;
    bool shaded, hasSunshine;
    double sunshine, expected;
  };
  const Case cases[] = {
      {"flat", terms(0, 0), false, false, 0.0, cz},
      {"steep south face is capped at 5 times the horizontal", terms(180, 80), false, false, 0.0, 5 * cz},
      {"north face gets nothing", terms(0, 30), false, false, 0.0, 0.0},
      {"shaded", terms(180, 30), true, false, 0.0, 0.0},
      {"overcast counts as horizontal", terms(180, 30), false, true, 0.05, cz},
      {"sunny keeps its incidence", terms(180, 10), false, true, 0.5,
       SlopeRadiation::Incidence(SlopeRadiation::Terms(180, 10), low)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(SlopeRadiation::Contribution(c.t, low, c.shaded, c.hasSunshine, c.sunshine), c.expected * low.beam,
                1e-12 * low.beam)
        << c.what;
  // below 0.017 rad the sun gives no beam at all
  EXPECT_EQ(SlopeRadiation::SunOf(1.0, 1.0, kPi, 0.016).beam, 0.0);
  EXPECT_NEAR(low.beam, 1367.0 * std::pow(0.86, 0.9 / cz), 1e-9);
}

TEST(SlopeRadiation, DarkShareDecidesNightAboveNinetyFivePercent) {
  double middle = 0.0;
  // sunrise 6.0: the interval 5.0..6.0 is dark throughout, 5.5..6.5 half
  EXPECT_DOUBLE_EQ(SlopeRadiation::DarkShare({5.5, 1.0, 6.0, 18.0}, middle), 1.0);
  EXPECT_DOUBLE_EQ(SlopeRadiation::DarkShare({6.0, 1.0, 6.0, 18.0}, middle), 0.5);
  EXPECT_DOUBLE_EQ(middle, 6.25);  // middle of the lit half
  EXPECT_NEAR(SlopeRadiation::DarkShare({5.45, 1.0, 5.9, 18.0}, middle), 0.95, 1e-12);
  // an interval ending exactly at sunset is lit throughout
  EXPECT_DOUBLE_EQ(SlopeRadiation::DarkShare({17.5, 1.0, 6.0, 18.0}, middle), 0.0);
}

TEST(SlopeRadiation, CorrectedTemperature) {
  EXPECT_DOUBLE_EQ(SlopeRadiation::CorrectedTemperature(10.0, 2.0, 100.0, 0.5, 3.0), 10.0 + 1.5 * std::log(2.0));
  EXPECT_DOUBLE_EQ(SlopeRadiation::CorrectedTemperature(10.0, 0.1, 100.0, 0.5, 3.0), 10.0 - 0.5 * 1.6094 * 3.0);
  EXPECT_DOUBLE_EQ(SlopeRadiation::CorrectedTemperature(10.0, 0.0, 0.0, 0.5, 3.0), 10.0);
}

// A 4 x 6 catchment: column 1 flat, column 2 a 30 degree south face, column
// 3 a 60 degree north face, column 4 a 45 degree east face; (1,5) is outside.
struct Catchment : EvapFixture {
  Matrix aspect;
  Matrix slope;
  Matrix temperature;
  Catchment(int32_t rows = 4, int32_t cols = 6) : EvapFixture(rows, cols), aspect(Add("slope_aspect", 0.0)),
                                                  slope(Add("slope_angle", 0.0)), temperature(Add("temperature", 5.0)) {
    for (int32_t r = 1; r <= nrows; ++r) {
      slope[r][2] = 30.0, aspect[r][2] = 180.0;
      slope[r][3] = 60.0, aspect[r][3] = 0.0;
      slope[r][4] = 45.0, aspect[r][4] = 90.0;
    }
    Zoning([](int32_t r, int32_t c) { return r == 1 && c == 5 ? kNodata : 1.0; });
  }
  void Section(int32_t flow, int32_t minutes, int32_t method, int32_t everyN, int32_t splits, double scale = 2.0) {
    SubmodelRig::Section("[radiation_correction]\n" + std::to_string(flow) + "  flow control\n" + std::to_string(minutes) +
                 "  minutes\n" + std::to_string(method) + "  method\ntcorr.asc\n0\n" + std::to_string(scale) +
                 "  Tk\nexkorr.asc\n0\nshadow.asc\n0\n" + std::to_string(everyN) + "  steps\n" +
                 std::to_string(splits) + "  splittings\n\n[next]\n");
  }
  std::unique_ptr<expokorrklasse> Make() {
    return SubmodelRig::Make<expokorrklasse>("radiation_correction");
  }
};

TEST(RadiationCorrection, FlatCellsGetOneSlopesFollowTheSun) {
  Catchment k;
  k.Section(1, 60, 1, 1, 4);
  auto m = k.Make();
  m->RunStep({2020, 6, 21, 12});
  const Matrix f = m->GetRadiationCorrectionGrid();
  ASSERT_NE(f, nullptr);
  EXPECT_GT(m->HorizontalSum(), 0.0);
  for (int32_t r = 1; r <= 4; ++r) {
    EXPECT_EQ(f[r][1], 1.0) << r;  // exactly: slope and horizontal sums are the same numbers
    EXPECT_GT(f[r][2], 1.0);
    EXPECT_LT(f[r][3], 1.0);
  }
  EXPECT_EQ(f[1][5], -9999.0);
  // the beam sum of a flat cell is the horizontal sum
  EXPECT_DOUBLE_EQ(m->BeamSumGrid()[2][1], m->HorizontalSum());
  // the east face gets more in the morning than in the afternoon
  m->RunStep({2020, 6, 21, 8});
  const double morning = f[2][4];
  m->RunStep({2020, 6, 21, 17});
  EXPECT_GT(morning, 1.0);
  EXPECT_LT(f[2][4], morning);
  m->Release();
}

// A face turned from the sun all step: factor 0 and the temperature lowered
// by w * 1.6094 * Tk, w being the relative sunshine duration.
TEST(RadiationCorrection, FaceAwayFromTheSunGetsZeroAndAColderTemperature) {
  Catchment k;
  Matrix sunshine = k.Add("sunshine_duration", 0.8);
  k.Section(1, 60, 2, 1, 2, 3.0);
  auto m = k.Make();
  m->RunStep({2020, 12, 21, 12});
  EXPECT_EQ(m->FactorGrid()[2][3], 0.0);
  const Matrix t = m->CorrectedTemperatureGrid();
  ASSERT_NE(t, nullptr);
  EXPECT_DOUBLE_EQ(t[2][3], 5.0 - 0.8 * 1.6094 * 3.0);
  EXPECT_DOUBLE_EQ(t[2][1], 5.0);  // ln 1 = 0
  EXPECT_DOUBLE_EQ(t[2][2], 5.0 + 0.8 * 3.0 * std::log(m->FactorGrid()[2][2]));
  EXPECT_EQ(t[1][5], -9999.0);
  sunshine[2][2] = 0.05;  // overcast: the south face counts as horizontal
  m->RunStep({2020, 12, 21, 12});
  EXPECT_DOUBLE_EQ(m->FactorGrid()[2][2], 1.0);
  m->Release();
}

// A recompute step at night keeps the factor (1 before any daylight) and the
// next step tries again, so a run starting at midnight with a daily
// recompute still gets the correction of a sunlit step.
TEST(RadiationCorrection, NightRecomputeKeepsTheFactorAndRetries) {
  Catchment k;
  k.Section(1, 60, 2, 24, 2);
  auto m = k.Make();
  int64_t firstLit = 0;
  for (int64_t h = 1; h <= 12 && firstLit == 0; ++h) {
    m->RunStep({2020, 12, 21, h});
    if (m->HorizontalSum() > 0.0) {
      firstLit = h;
    } else {
      EXPECT_EQ(m->FactorGrid()[2][2], 1.0) << h;
      EXPECT_EQ(m->FactorGrid()[2][3], 1.0) << h;
      EXPECT_EQ(m->CorrectedTemperatureGrid()[2][2], 5.0) << h;
    }
  }
  ASSERT_GT(firstLit, 6);
  const double held = m->FactorGrid()[2][2];
  EXPECT_GT(held, 1.0);
  EXPECT_EQ(m->FactorGrid()[2][3], 0.0);
  // held for the next 23 steps, through the afternoon and the night
  for (int64_t s = 1; s < 24; ++s) {
    m->RunStep({2020, 12, 21 + (firstLit + s) / 24, (firstLit + s) % 24});
    EXPECT_EQ(m->FactorGrid()[2][2], held) << s;
  }
  m->Release();
}

TEST(RadiationCorrection, RecomputesEveryNSteps) {
  Catchment k;
  k.Section(1, 60, 1, 3, 1);
  auto m = k.Make();
  std::vector<double> east;
  for (int64_t h = 7; h <= 13; ++h) {
    m->RunStep({2020, 6, 21, h});
    east.push_back(m->FactorGrid()[2][4]);
  }
  // steps 1, 4, 7 (hours 7, 10, 13) recompute
  EXPECT_EQ(east[1], east[0]);
  EXPECT_EQ(east[2], east[0]);
  EXPECT_NE(east[3], east[0]);
  EXPECT_EQ(east[4], east[3]);
  EXPECT_EQ(east[5], east[3]);
  EXPECT_NE(east[6], east[3]);
  m->Release();
}

TEST(RadiationCorrection, FlowControlTwoComputesButHandsNoFactor) {
  Catchment k;
  k.Section(2, 60, 1, 1, 1);
  auto m = k.Make();
  m->RunStep({2020, 6, 21, 12});
  EXPECT_EQ(m->GetRadiationCorrectionGrid(), nullptr);
  EXPECT_GT(m->FactorGrid()[2][2], 1.0);
  m->Release();
}

// temperature_night: a copy of the temperature of each step for daily and
// longer steps, made also with the module off; shorter steps use the
// temperature grid itself.
TEST(RadiationCorrection, NightTemperature) {
  {
    Catchment k;
    k.Section(0, 1440, 1, 1, 1);
    auto m = k.Make();
    ASSERT_NE(k.Grid("temperature_night"), nullptr);
    k.temperature[3][3] = -4.0;
    m->RunStep({2020, 1, 2, 24});
    EXPECT_EQ(k.Grid("temperature_night")[3][3], -4.0);
    EXPECT_EQ(k.Grid("temperature_night")[1][1], 5.0);
    EXPECT_EQ(k.Grid("radiation_correction"), nullptr);
    m->Release();
    EXPECT_EQ(k.Grid("temperature_night"), nullptr);
  }
  Catchment k;
  k.Section(0, 60, 1, 1, 1);
  auto m = k.Make();
  EXPECT_EQ(k.Grid("temperature_night"), nullptr);
  EXPECT_EQ(m->NightTemperatureGrid(), k.temperature);
  m->Release();
}

TEST(RadiationCorrection, SectionChecks) {
  {
    Catchment k;
    k.Section(1, 60, 5, 1, 1);
    auto m = k.Make();
    EXPECT_EQ(m->GetSettings().method, 2);
    EXPECT_NE(k.Diagnostics().find("is none of 1 to 4"), std::string::npos);
    m->Release();
  }
  {
    Catchment k;
    k.Section(1, 60, 1, 1, 0);
    EXPECT_EQ(kavro_test::CodeOf([&] { k.Make(); }), 17);
  }
  {
    Catchment k;
    k.Section(1, 60, 1, 1, 1);
    k.Store()[k.Store().FirstFree() - 3].internalName = "no_aspect";  // hides "slope_aspect"
    EXPECT_EQ(kavro_test::CodeOf([&] { k.Make(); }), 33);
  }
}

// A ridge casts its shadow into the correction: the cells behind it get 0.
TEST(RadiationCorrection, TerrainShadowZeroesTheShadedCells) {
  Catchment k(3, 12);
  for (int32_t r = 1; r <= 3; ++r) k.elevation[r][8] = 2000.0;  // ridge east of columns 1..7
  k.Section(1, 60, 1, 1, 1);
  auto m = k.Make();
  m->RunStep({2020, 6, 21, 7});  // morning sun in the east
  EXPECT_EQ(m->FactorGrid()[2][7], 0.0);
  EXPECT_EQ(m->ShadowGrid()[2][7], 1.0);
  EXPECT_EQ(m->FactorGrid()[2][10], 1.0);
  m->Release();
}

// The same factors at one and at all threads on a grid large enough to fork.
TEST(RadiationCorrection, SameResultAtAnyThreadCount) {
  std::vector<double> results[2];
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 8);
    const ScopedParallelThreshold forkSmallGrids(1);
    Catchment k(40, 40);
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 40; ++c) {
        k.elevation[r][c] = 500.0 + 300.0 * std::sin(r * 0.11) * std::cos(c * 0.07);
        k.slope[r][c] = std::fmod(r * 7.0 + c, 50.0);
        k.aspect[r][c] = std::fmod(r * 13.0 + c * 3.0, 360.0);
      }
    k.Section(1, 60, 2, 1, 3);
    auto m = k.Make();
    m->RunStep({2020, 3, 21, 9});
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 40; ++c)
        results[run].push_back(m->FactorGrid()[r][c] + 1000.0 * m->CorrectedTemperatureGrid()[r][c]);
    m->Release();
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
