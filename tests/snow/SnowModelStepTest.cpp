// The snow model's time step on tiny grids: water balance of every method,
// closed forms, long steps, lakes, permafrost, tracers, the layered pack,
// dump files, statistics, response units and thread independence.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "io/zonalstatistic.h"
#include "snow/SnowRig.h"
#include "support/OwnedGrid.h"
#include "tables/SoilTableEntry.h"

using snow_test::Method;
using snow_test::SnowRig;
using snow_test::SnowSection;

namespace {

// The grids start at zero, and Weather::Next later overwrites seven of them by name. Every test
// that uses this helper calls it before rig.Code builds the model.
void AddMeteorology(SnowRig& rig) {
  rig.AddSlideGrids(0.0);
  for (const char* name : {"vapor_pressure", "deposition_index", "cloudiness", "air_humidity",
                           "AspectCorrectedGlobalRadiation", "temperature_night", "snow_evaporation"})
    rig.AddGrid(name, 0.0);
}

// Forcing that changes from cell to cell and step to step, the same for a
// given seed.
class Weather {
 public:
  // The interval is the step length in minutes. The rig is held by reference, so it has to outlive
  // the Weather object.
  Weather(SnowRig& rig, uint32_t seed, double interval) : rig_(rig), random_(seed), interval_(interval) {}
  // Cells are drawn one after another, row by row, from a single generator, so the order of the
  // statements below is part of the sequence. Adding, removing or moving a draw changes the
  // forcing of every later cell and step in each test that uses this class.
  void Next() {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int r = 1; r <= rig_.Rows(); ++r)
      for (int c = 1; c <= rig_.Columns(); ++c) {
        const double season = unit(random_);
        // Daytime temperature runs from -12 to 8 and so lies on both sides of freezing, which lets
        // packs build up and melt within one run.
        rig_.Grid("temperature")[r][c] = -12.0 + 20.0 * season;
        rig_.Grid("temperature_night")[r][c] = -15.0 + 18.0 * unit(random_);
        // About 40 percent of the cells stay dry. The second number is drawn only for a wet cell,
        // so the count of draws per cell varies, yet it repeats for the same seed.
        rig_.Grid("precipitation")[r][c] = unit(random_) < 0.4 ? 0.0 : 8.0 * unit(random_);
        rig_.Grid("wind_speed")[r][c] = 6.0 * unit(random_);
        rig_.Grid("vapor_pressure")[r][c] = 2.0 + 8.0 * unit(random_);
        rig_.Grid("deposition_index")[r][c] = 0.8 * unit(random_);
        rig_.Grid("cloudiness")[r][c] = unit(random_);
        rig_.Grid("air_humidity")[r][c] = 0.3 + 0.7 * unit(random_);
        // Radiation grows with the step length: the upper bound is 600 for an hourly step and
        // 14400 for a daily one.
        rig_.Grid("AspectCorrectedGlobalRadiation")[r][c] = 10.0 * interval_ * unit(random_);
        // Any evaporation left by the previous step is wiped here. A test that wants the old value
        // to survive has to save it before Next and put it back afterwards.
        rig_.Grid("snow_evaporation")[r][c] = 0.0;
      }
  }

 private:
  SnowRig& rig_;
  std::mt19937 random_;
  double interval_;
};

// The snow type of a pack of four layers: maximum thickness and fresh-snow density per layer.
struct FourSnowLayers {
  // Both lists have five entries for four layers, one more than the layer count, and entry 0 of
  // types keeps its defaults. The assignments fill elements in place, so the address already taken
  // from types stays valid.
  FourSnowLayers() {
    types[1].thickness = {0.1, 0.1, 0.1, 0.1, 0.2};
    types[1].DryDensity = {100.0, 100.0, 120.0, 150.0, 200.0};
  }
  // types has to be declared before properties, because members are initialised in declaration
  // order and properties takes types.data(). Resizing the vector later, or copying the struct and
  // dropping the source, would leave that pointer dangling.
  std::vector<SoilTableEntry> types = std::vector<SoilTableEntry>(2);
  LayeredSnowProperties properties{types.data(), 1, 4};
};

// The index i counts from 0 and the hour names the end of the step. With 60 minutes, i = 25 gives
// day 1 and hour 2, so 2 January hour 2; with 1440 minutes every step ends at hour 24. The
// interval has to be whole hours that divide a day.
StepDate Step(int i, int interval) {
  // consecutive steps from 1 January 2001 on
  const int perDay = 1440 / interval;
  // Months are cut to 28 days so that every date exists without a calendar. Day index 28 becomes 1
  // February, and the last of 80 daily steps, index 79, becomes 24 March.
  const int day = i / perDay;
  StepDate d;
  d.year = 2001;
  d.month = 1 + day / 28;
  d.day = 1 + day % 28;
  d.hour = (i % perDay + 1) * interval / 60;
  return d;
}

}  // namespace

TEST(SnowModelStep, EveryMethodKeepsTheWaterBalanceOfEachCell) {
  for (int interval : {60, 1440})
    for (int method = 1; method <= 14; ++method) {
      // Rows and columns differ in number, so an exchanged index would not go unnoticed.
      SnowRig rig(4, 5, Method(method, interval));
      AddMeteorology(rig);
      std::unique_ptr<schneemodellklasse> model;
      ASSERT_EQ(rig.Code(model), 0) << method << rig.Console();
      Weather weather(rig, 17u + static_cast<uint32_t>(method), interval);
      // These handles refer to the live grids. They are taken once, and inside the loop they show
      // the state before and after each step.
      const Matrix solid = rig.Grid("snowstorage_solid"), liquid = rig.Grid("snowstorage_liquid");
      double melted = 0.0, sublimated = 0.0;
      for (int i = 0; i < (interval == 60 ? 300 : 80); ++i) {
        weather.Next();
        // The grids count from 1, so the buffer has one spare row and column for a grid of 4 by 5.
        double before[5][6];
        for (int r = 1; r <= 4; ++r)
          for (int c = 1; c <= 5; ++c) before[r][c] = solid[r][c] + liquid[r][c];
        const StepDate date = Step(i, interval);
        model->RunSnowStep(date);
        model->FinishStep(date);
        for (int r = 1; r <= 4; ++r)
          for (int c = 1; c <= 5; ++c) {
            // Precipitation is read after the step on purpose: a model with a deposition index
            // raises this grid itself, and the balance must use the raised amount.
            const double in = rig.Grid("precipitation")[r][c];
            const double out = rig.Grid("snowcover_outflow")[r][c];
            const double evaporation = rig.Grid("snow_evaporation")[r][c];
            const double after = solid[r][c] + liquid[r][c];
            // The tolerance scales with the water in the cell, because rounding grows with the
            // size of the pack, and it never falls below 1e-11.
            ASSERT_NEAR(in - evaporation, after - before[r][c] + out, 1e-11 * std::max(1.0, before[r][c] + in))
                << "method " << method << " interval " << interval << " step " << i;
            ASSERT_GE(solid[r][c], 0.0);
            ASSERT_GE(liquid[r][c], 0.0);
            ASSERT_NEAR(rig.Grid("snow_storage_total")[r][c], after, 1e-12);
            melted += rig.Grid("melt_from_snowcover")[r][c];
            sublimated += evaporation;
          }
      }
      // every method melts snow; the energy balance also sublimates
      EXPECT_GT(melted, 0.0) << method;
      // The sum is only required to differ from zero, since evaporation enters the balance with a
      // sign and a negative value adds water to the pack.
      if (SnowParameters::IsEnergyBalance(method)) {
        EXPECT_NE(sublimated, 0.0) << method;
      }
      model->Release();
    }
}

TEST(SnowModelStep, DegreeDaysExhaustThePackInClosedForm) {
  SnowSection s = Method(1);
  s.c0 = 3.0;
  s.t0 = 0.0;
  SnowRig rig(1, 1, s);
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  rig.Fill("temperature", -5.0);
  rig.Fill("precipitation", 37.0);
  model->RunSnowStep({2001, 1, 5, 1});
  model->FinishStep({2001, 1, 5, 1});
  EXPECT_EQ(rig.Grid("snowstorage_solid")[1][1], 37.0);
  rig.Fill("temperature", 4.5);
  rig.Fill("precipitation", 0.0);
  // Each hourly step melts 4.5 * 3 / 24 = 0.5625, and 37 / 0.5625 = 65.8, so the pack is gone in
  // step 66. That last step finds only 0.4375 left and must not melt more than this.
  const int expected = static_cast<int>(std::ceil(37.0 / (4.5 * 3.0 / 24.0)));
  double out = 0.0;
  int step = 0;
  while (rig.Grid("snowstorage_solid")[1][1] > 0.0) {
    ++step;
    // The cold step was hour 1 of 5 January, so step 1 is hour 2, step 23 is hour 24 and step 24
    // is hour 1 of the next day.
    model->RunSnowStep({2001, 1, 5 + step / 24, 1 + step % 24});
    out += rig.Grid("snowcover_outflow")[1][1];
    // This bound ends the loop as a failure if the pack never empties.
    ASSERT_LE(step, expected);
  }
  EXPECT_EQ(step, expected);
  // All the snow has to leave as outflow by the last step; the next check makes sure that none of
  // it is still held as liquid water.
  EXPECT_NEAR(out, 37.0, 1e-12);
  EXPECT_EQ(rig.Grid("snowstorage_liquid")[1][1], 0.0);
}

TEST(SnowModelStep, LongStepsSplitIntoNightAndDay) {
  SnowSection s = Method(1, 1440);
  SnowRig rig(1, 1, s);
  rig.settings.latitude = 47.0;
  AddMeteorology(rig);
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  rig.Fill("temperature_night", -5.0);
  rig.Fill("temperature", 3.0);
  rig.Fill("precipitation", 10.0);
  model->RunSnowStep({2001, 3, 20, 24});
  // The two fractions are read from the model after the step, so the expected values below follow
  // its own day length and not a second calculation.
  const double night = model->DaylightFields().nightFraction, day = model->DaylightFields().daylightFraction;
  // Neither part may be close to zero, or the test would pass without exercising both halves of
  // the split.
  ASSERT_GT(night, 0.3);
  ASSERT_GT(day, 0.3);
  // T0R 1, TRANS 1: all snow at night, all rain in the day; the grids hold the day's amounts
  EXPECT_EQ(rig.Grid("snow_fraction")[1][1], 0.0);
  EXPECT_EQ(rig.Grid("rain_fraction")[1][1], 10.0);
  // The night's snow is all there is to melt, hence the minimum. With half a day each, 5 falls at
  // night, the day melts 0.5 * 3 * 3 = 4.5, and 0.5 stays solid.
  const double melt = std::min(night * 10.0, day * (3.0 - 0.0) * 3.0);
  EXPECT_NEAR(rig.Grid("snowstorage_solid")[1][1], night * 10.0 - melt, 1e-12);
  EXPECT_NEAR(rig.Grid("snowstorage_solid")[1][1] + rig.Grid("snowstorage_liquid")[1][1] +
                  rig.Grid("snowcover_outflow")[1][1],
              10.0, 1e-12);
}

TEST(SnowModelStep, DepositionIndexRaisesTheInputOnce) {
  // The daily step computes a night and a day part, so it could raise the input once for each. An
  // index of 0.5 applied once turns 10 into 15; applied twice it would give 22.5.
  for (int interval : {60, 1440}) {
    SnowRig rig(1, 1, Method(10, interval));
    AddMeteorology(rig);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0);
    rig.Fill("temperature_night", -5.0);
    rig.Fill("temperature", -5.0);
    rig.Fill("precipitation", 10.0);
    rig.Fill("deposition_index", 0.5);
    model->RunSnowStep({2001, 3, 20, 24});
    EXPECT_NEAR(rig.Grid("precipitation")[1][1], 15.0, 1e-12) << interval;
    EXPECT_NEAR(rig.Grid("snowstorage_solid")[1][1], 15.0, 1e-12) << interval;
    // The snow fraction keeps the 10 from before the raise, while the precipitation grid and the
    // pack hold 15.
    EXPECT_EQ(rig.Grid("snow_fraction")[1][1], 10.0);
  }
}

TEST(SnowModelStep, LakeCellsTakeEverythingAsRain) {
  SnowRig rig(1, 2, Method(1), "[lake_model]\n1 lakes\n");
  Matrix lakes = rig.AddGrid("lake_codes", 0.0);
  rig.AddGrid("ponding_storage", 1.0);
  // Only the second cell gets a lake code. The first stays at 0 and shows what the same weather
  // does on land.
  lakes[1][2] = 3.0;
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  model->InitLakes("[lake_model]");
  // At -10 degrees the land cell stores all 4 as snow, so the outflow of 4 in the lake cell cannot
  // come from the temperature.
  rig.Fill("temperature", -10.0);
  rig.Fill("precipitation", 4.0);
  model->RunSnowStep({2001, 1, 1, 1});
  EXPECT_EQ(rig.Grid("snowstorage_solid")[1][1], 4.0);
  EXPECT_EQ(rig.Grid("snowstorage_solid")[1][2], 0.0);
  EXPECT_EQ(rig.Grid("snowcover_outflow")[1][2], 4.0);
  // Water that passes straight through a lake cell counts as outflow but not as melt.
  EXPECT_EQ(rig.Grid("melt_from_snowcover")[1][2], 0.0);
}

TEST(SnowModelStep, AlbedoAgeAndSnowDays) {
  SnowRig rig(1, 1, Method(1));
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  // bare ground: the land use's albedo of the day (0.2 before its first fix day)
  rig.Fill("temperature", 5.0);
  model->RunSnowStep({2001, 1, 10, 1});
  EXPECT_DOUBLE_EQ(rig.Grid("albedo")[1][1], 0.2);
  EXPECT_EQ(rig.Grid("days_snow")[1][1], 0.0);
  // fresh snow: age 0, the albedo of fresh snow
  rig.Fill("temperature", -3.0);
  rig.Fill("precipitation", 20.0);
  model->RunSnowStep({2001, 1, 10, 2});
  EXPECT_EQ(rig.Grid("snow_age")[1][1], 0.0);
  EXPECT_DOUBLE_EQ(rig.Grid("albedo")[1][1], 0.85);
  // The count is in days, so one hourly step with snow adds 1/24.
  EXPECT_DOUBLE_EQ(rig.Grid("days_snow")[1][1], 1.0 / 24.0);
  // ten days without fresh snow below 0 degC
  rig.Fill("precipitation", 0.0);
  for (int i = 0; i < 240; ++i) model->RunSnowStep({2001, 1, 10 + (i + 1) / 24, 3 + i % 24});
  // 240 hourly steps without new snow add up to an age of 10 days. The albedo then decays from
  // 0.85 towards 0.45 and reaches 0.45 + 0.4 * exp(-1.2), about 0.57.
  EXPECT_NEAR(rig.Grid("snow_age")[1][1], 10.0, 1e-12);
  EXPECT_NEAR(rig.Grid("albedo")[1][1], 0.45 + 0.4 * std::exp(-0.12 * 10.0), 1e-12);
}

TEST(SnowModelStep, PermafrostThawsWithSnowFreeDaysAndRefreezesUnderSnow) {
  SnowRig rig(1, 1, Method(1), "[permafrost]\n1\n1.0 day\n5.0 mm\nthaw.txt 0\n1e-7\n");
  rig.AddGrid("ThawCoeffPermaFrost", 0.2);
  rig.AddGrid("PermafrostThawDepth", 0.0);
  // The roots start at 10, far deeper than the thaw gets in this test. The first step cuts them to
  // 0.2 * sqrt(1/24), about 0.041, and they do not grow back as the thaw deepens.
  Matrix root = rig.AddGrid("root_depth1", 10.0);
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  rig.Fill("temperature", 5.0);
  // These 48 warm hours make two snow-free days, so the thaw depth is 0.2 * sqrt(2), about 0.283.
  for (int i = 1; i <= 48; ++i) model->RunSnowStep({2001, 6, 1 + i / 24, i % 24 + 1});
  EXPECT_NEAR(rig.Grid("SnowFreeDaysGrid")[1][1], 2.0, 1e-12);
  EXPECT_NEAR(rig.Grid("PermafrostThawDepth")[1][1], 0.2 * std::sqrt(2.0), 1e-12);
  // the roots reach no deeper than the thinnest thaw so far
  EXPECT_NEAR(root[1][1], 0.2 * std::sqrt(1.0 / 24.0), 1e-12);
  // snow: the thaw stops after a whole day of cover, at its 24th step
  rig.Fill("temperature", -5.0);
  rig.Fill("precipitation", 30.0);
  // Snow falls in the first of these steps only. The pack then lies for 23 hours, one short of the
  // full day that resets the thaw.
  for (int i = 1; i <= 23; ++i) {
    model->RunSnowStep({2001, 6, 10, i});
    rig.Fill("precipitation", 0.0);
  }
  EXPECT_GT(rig.Grid("PermafrostThawDepth")[1][1], 0.0);
  model->RunSnowStep({2001, 6, 10, 24});
  EXPECT_EQ(rig.Grid("SnowFreeDaysGrid")[1][1], 0.0);
  EXPECT_EQ(rig.Grid("PermafrostThawDepth")[1][1], 0.0);
  // With the thaw back at 0, the root limit, which is the minimum so far, drops to 0 as well.
  EXPECT_EQ(root[1][1], 0.0);
}

TEST(SnowModelStep, TracersFollowTheWater) {
  // Tracers are numbered from 1, so three of them need a table of four entries and entry 0 stays
  // unused.
  tracer_info_table tracers(4);
  tracers[1].tag = "cl_";
  tracers[1].max_conc = 100.0;
  tracers[2].tag = "tri";
  tracers[2].radioactive = 1;
  tracers[2].half_time = 4500.0;
  tracers[2].max_conc = 100.0;
  tracers[3].tag = "o18";
  tracers[3].evaporating = 1;
  SnowRig rig(1, 1, Method(1));
  Matrix input1 = rig.AddGrid("concflux_tracer_1_input", 2.0);
  rig.AddGrid("concflux_tracer_2_input", 2.0);
  Matrix input3 = rig.AddGrid("concflux_tracer_3_input", -10.0);
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  model->InitTracers(3, &tracers, &rig.statistics, StatisticsTable::kUsable);
  const auto& records = model->TracerRecords();
  rig.Fill("temperature", -5.0);
  rig.Fill("precipitation", 10.0);
  model->RunSnowStep({2001, 3, 1, 1});
  // For an ordinary tracer the storage is a mass: concentration 2 times 10 of snow gives 20.
  EXPECT_DOUBLE_EQ(records[1].storage[1][1], 20.0);
  EXPECT_DOUBLE_EQ(records[2].storage[1][1], 20.0);
  // For an evaporating tracer the storage is the concentration itself, so -10 stays -10 and is not
  // multiplied by the 10 of snow.
  EXPECT_DOUBLE_EQ(records[3].storage[1][1], -10.0);
  // rain on the pack: what leaves carries the pack's share of the tracer
  input1[1][1] = 1.0;
  input3[1][1] = -4.0;
  rig.Fill("temperature", 6.0);
  rig.Fill("precipitation", 5.0);
  model->RunSnowStep({2001, 3, 1, 2});
  const double out = rig.Grid("snowcover_outflow")[1][1];
  const double pack = rig.Grid("snowstorage_solid")[1][1] + rig.Grid("snowstorage_liquid")[1][1];
  ASSERT_GT(out, 0.0);
  // The pack holds 20 from the snow and 1 * 5 from the rain, 25 in all. The outflow takes its
  // share of the total water, but no more than the maximum concentration of 100 allows.
  const double expected = std::min(out * 100.0, 25.0 * out / (out + pack));
  EXPECT_NEAR(records[1].flux[1][1] * out, expected, 1e-12);
  EXPECT_NEAR(records[1].storage[1][1] + records[1].flux[1][1] * out, 25.0, 1e-12);
  // the radioactive tracer decays once per step
  const double decay = records[2].decayFactor;
  EXPECT_LT(decay, 1.0);
  EXPECT_NEAR(records[2].storage[1][1] + records[2].flux[1][1] * out, 20.0 * decay + 10.0, 1e-12);
  // an evaporating tracer mixes by mass
  EXPECT_NEAR(records[3].storage[1][1], (-10.0 * 10.0 + -4.0 * 5.0) / 15.0, 1e-12);
  // The mixture is (-100 - 20) / 15 = -8. The outflow leaves with the same concentration as the
  // pack, so nothing is split between the two.
  EXPECT_EQ(records[3].flux[1][1], records[3].storage[1][1]);
  model->FinishStep({2001, 3, 1, 2});
  model->FinishTracers();
}

TEST(SnowModelStep, LayeredPackFollowsTheSnowStorage) {
  // The two methods stand for the two cases told apart below: one whose melt the snow model hands
  // over, and one whose pack melts in the soil model.
  for (int method : {1, 5}) {
    SnowRig rig(3, 3, Method(method));
    AddMeteorology(rig);
    const int n = 4;
    const FourSnowLayers pack;
    const LayeredSnowProperties& properties = pack.properties;
    Matrix3D solidStack = rig.AddStack("SnowWaterEquivalentSolid", n, 0.0);
    Matrix3D liquidStack = rig.AddStack("SnowWaterEquivalentLiquid", n, 0.0);
    // An upper index of n + 1 lies below the last layer and marks a pack without snow, which
    // matches the zero stacks and the -9999 entries.
    rig.AddGrid("upperIndexSnow", n + 1);
    rig.AddStack("SnowLayerThickness", n, -9999.0);
    rig.AddStack("SnowDensity", n, -9999.0);
    rig.AddStack("Temperature_Stack_Snow", n, -9999.0);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0);
    model->SetHeatTransferActive(true);
    model->LinkLayeredSnow(true, &properties, -1.0);
    Weather weather(rig, 5u, 60.0);
    const Matrix solid = rig.Grid("snowstorage_solid");
    for (int i = 0; i < 200; ++i) {
      weather.Next();
      double before[4][4];
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) before[r][c] = solid[r][c];
      model->RunSnowStep(Step(i, 60));
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
          ASSERT_NEAR(solidStack[r][c][0], solid[r][c], 1e-9) << method << " " << i;
          // the water released for the soil model is the melt of the step; a
          // pack whose temperature the soil model carries melts there
          const double melt = method == 1 ? before[r][c] + rig.Grid("snow_fraction")[r][c] - solid[r][c] : 0.0;
          // Level 0 of the liquid stack carries the hand-over. For method 1 it follows from the
          // solid balance: 10 before, 2 of new snow and 9 after give 3 of melt.
          ASSERT_NEAR(liquidStack[r][c][0], melt, 1e-9) << method << " " << i;
        }
    }
    model->Release();
  }
}

// The soil model's layered pack leaves what it made of the snow grids in a
// record; the snow grids keep the snow model's own values until
// ApplyLayeredSnow, which takes the cells the soil solved, and the outflow
// only when the soil takes its water from the snow's outflow grid.
TEST(SnowModelStep, LayeredOutcomeReachesTheSnowGridsAtTheApplyOnly) {
  // The order matches the grids in the outcome record below, and index 0 has to stay the outflow,
  // since the check for taken cells treats k = 0 apart.
  const char* names[] = {"snowcover_outflow",  "snowstorage_solid",   "snowstorage_liquid",
                         "snow_storage_total", "melt_from_snowcover", "EnergyBalance"};
  for (const bool outflowIsGround : {true, false}) {
    SCOPED_TRACE(outflowIsGround ? "the soil takes the snow's outflow" : "the soil takes another grid");
    SnowRig rig(2, 3, Method(5));
    AddMeteorology(rig);
    const FourSnowLayers pack;
    rig.AddEmptyPack(4);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0);
    model->LinkLayeredSnow(true, &pack.properties, -1.0);
    Weather weather(rig, 3u, 60.0);
    weather.Next();
    model->RunSnowStep(Step(0, 60));

    std::vector<kavro_test::OwnedGrid> values;
    // Each grid gets its own constant, 100 to 105, so a value copied into the wrong grid is
    // noticed. All six are added before any data() is taken.
    for (int k = 0; k < 6; ++k) values.emplace_back(2, 3, 100.0 + k);
    kavro_test::OwnedGrid solved(2, 3, 0.0), other(2, 3, 0.0);
    // One cell in each row counts as solved; the other four must keep the snow model's values.
    solved(1, 2) = solved(2, 3) = 1.0;
    LayeredSnowOutcome outcome{solved.data(),   values[0].data(), values[1].data(), values[2].data(),
                               values[3].data(), values[4].data(), values[5].data()};
    // What matters is whether this is the very grid of the snow's outflow. The choice is made
    // before the record is handed over, because outflowTaken is set in that call.
    outcome.ground = outflowIsGround ? rig.Grid("snowcover_outflow") : other.data();
    model->SetLayeredSnowOutcome(&outcome);
    EXPECT_EQ(outcome.outflowTaken, outflowIsGround);

    // The snow model's own values are saved after the record is linked and before it is applied,
    // so they also show that linking alone changes nothing.
    double own[6][3][4];
    for (int k = 0; k < 6; ++k)
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
          own[k][r][c] = rig.Grid(names[k])[r][c];
          ASSERT_NE(own[k][r][c], 100.0 + k);  // the record differs everywhere
        }
    model->ApplyLayeredSnow();
    for (int k = 0; k < 6; ++k)
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
          // A solved cell takes five of the grids in both runs, but the outflow only when the soil
          // draws on that grid.
          const bool taken = solved(r, c) == 1.0 && (k != 0 || outflowIsGround);
          EXPECT_EQ(rig.Grid(names[k])[r][c], taken ? 100.0 + k : own[k][r][c]) << names[k] << " " << r << "," << c;
        }
    model->Release();
  }
}

// The evapotranspiration leaves "snow_evaporation" to the energy-balance
// methods and does not clear it: the grid holds the snow evaporation of the
// step, and the pack loses each step's sublimation once. The pack keeps the
// snow, the rain goes on.
TEST(SnowModelStep, EnergyBalanceEvaporationIsThatOfTheStep) {
  SnowRig rig(3, 3, Method(5));
  AddMeteorology(rig);
  const int n = 4;
  const FourSnowLayers pack;
  const LayeredSnowProperties& properties = pack.properties;
  Matrix3D solidStack = rig.AddEmptyPack(n);
  const Matrix3D liquidStack = rig.Stack("SnowWaterEquivalentLiquid");
  // the soil model takes a pack only with its heat transfer: the pack's
  // liquid water and its refreezing are the soil model's
  rig.AddStack("Temperature_Stack_Snow", n, -9999.0);
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  model->SetHeatTransferActive(true);
  model->LinkLayeredSnow(true, &properties, -1.0);
  Weather weather(rig, 11u, 60.0);
  const Matrix solid = rig.Grid("snowstorage_solid");
  const Matrix evaporation = rig.Grid("snow_evaporation");
  // the pack's layers and the step's hand-over in level 0
  const auto packWater = [&](int r, int c) {
    // Level 0 of the solid stack repeats the total of the layers, so only its liquid part, the
    // hand-over, is counted; adding the solid one would count the snow twice.
    double w = liquidStack[r][c][0];
    for (int j = 1; j <= n; ++j) w += solidStack[r][c][j] + liquidStack[r][c][j];
    return w;
  };
  bool sublimated = false;
  for (int i = 0; i < 300; ++i) {
    double kept[4][4], before[4][4];
    // Weather::Next clears the evaporation grid. The old values are kept and put back, so the step
    // starts with the last step's evaporation in the grid and has to replace it, not add to it.
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) kept[r][c] = evaporation[r][c];
    weather.Next();
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) {
        evaporation[r][c] = kept[r][c];
        // the soil took the last step's hand-over
        liquidStack[r][c][0] = 0.0;
        // The water is measured after the hand-over is cleared; otherwise the amount the soil
        // already took would appear as a loss of this step.
        before[r][c] = packWater(r, c);
      }
    model->RunSnowStep(Step(i, 60));
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) {
        ASSERT_NEAR(solidStack[r][c][0], solid[r][c], 1e-9) << i << " cell " << r << "," << c;
        const double stored = packWater(r, c) - before[r][c];
        // Rain passes the snow model unchanged, so the outflow equals it exactly and the pack's
        // change comes from snow and evaporation alone.
        ASSERT_EQ(rig.Grid("snowcover_outflow")[r][c], rig.Grid("rain_fraction")[r][c]);
        // Subtracting an earlier step's evaporation again would break this sum, because only the
        // current value of the grid is on the right-hand side.
        ASSERT_NEAR(rig.Grid("precipitation")[r][c],
                    stored + rig.Grid("rain_fraction")[r][c] + evaporation[r][c], 1e-10)
            << i << " cell " << r << "," << c;
        if (evaporation[r][c] > 0.0) sublimated = true;
      }
  }
  EXPECT_TRUE(sublimated);
  model->Release();
}

TEST(SnowModelStep, InconsistentPacksAreDumped) {
  struct Case {
    int64_t maximum;
    bool close;
    int files;
    int code;
  };
  // All five cells are inconsistent. A maximum of 3 writes three files, a maximum of 0 sets no
  // limit and writes five, and closing after a dump ends the step with code 199 after the first
  // file.
  for (const Case& c : {Case{3, false, 3, 0}, Case{0, false, 5, 0}, Case{0, true, 1, 199}}) {
    SnowRig rig(1, 5, Method(1));
    const int n = 3;
    std::vector<SoilTableEntry> types(2);
    types[1].thickness = {0.1, 0.1, 0.1, 0.1};
    types[1].DryDensity = {100.0, 100.0, 100.0, 100.0};
    LayeredSnowProperties properties{types.data(), 1, n};
    Matrix3D solidStack = rig.AddEmptyPack(n);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0);
    model->LinkLayeredSnow(true, &properties, 0.0);
    DumpOptions dump;
    dump.dumpMode = true;
    dump.maxDumpFiles = c.maximum;
    dump.closeAfterDump = c.close;
    model->SetDumpOptions(dump);
    // every cell: snow in layer 1 above an empty layer 2
    for (int col = 1; col <= 5; ++col) solidStack[1][col][1] = solidStack[1][col][3] = 1.0;
    rig.Fill("temperature", -5.0);
    // The dumps go to the working directory, which belongs to the whole process. CodeOf turns the
    // early end of the step into a return value, so the old directory is restored in that case
    // too.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(rig.dir.path());
    const int code = kavro_test::CodeOf([&] { model->RunSnowStep({2001, 2, 3, 7}); });
    std::filesystem::current_path(before);
    EXPECT_EQ(code, c.code);
    // the names the set-up claims
    ASSERT_EQ(model->DumpFamilies().size(), 1u);
    DatedFamily family = model->DumpFamilies().front();
    // The family is narrowed to the single hour of this step, so a file name with another date
    // would not match.
    family.first = family.last = {2001, 2, 3, 7};
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(rig.dir.path()))
      if (entry.path().extension() == ".dmp") {
        ++files;
        EXPECT_TRUE(family.Matches(entry.path().filename().string())) << entry.path();
      }
    EXPECT_EQ(files, c.files) << c.maximum;
    // Events are counted even when the limit stops the writing, so the first case has five events
    // but three files.
    EXPECT_EQ(model->DumpEvents(), c.close ? 1 : 5);
    const std::string first = rig.dir / "MPI_0_swes(1)_dump_row_1_col_1_2001020307.dmp";
    // This has to hold before the size is read, because file_size throws for a missing file. With
    // n = 3 the expected size is 26 * 8 + 16 = 224 bytes.
    ASSERT_TRUE(std::filesystem::exists(first));
    // four stacks of n + 1, the upper index, six cell values, one land-use layer,
    // elevation and input: doubles; then four 4-byte date words
    EXPECT_EQ(std::filesystem::file_size(first), (4 * (n + 1) + 1 + 6 + 1 + 2) * 8u + 16u);
    if (c.maximum == 3) {
      EXPECT_NE(rig.Console().find("maxDumpFiles=3 active!"), std::string::npos);
    }
  }
}

// The set-up claims the family: every name the writer makes at a date of the run is one of it.
TEST(SnowModelStep, EveryDumpNameIsOneOfItsFamily) {
  DatedFamily family = schneemodellklasse::DumpFamily(0);
  // Both ends of the period belong to the family, and the loop tries exactly these two dates.
  family.first = {2001, 2, 3, 1};
  family.last = {2001, 2, 28, 24};
  for (const int32_t solid : {0, 1, 5})
    for (const int32_t liquid : {0, 2})
      for (const StepDate& date : {family.first, family.last}) {
        // The pair of two zeros is left out, which leaves five pairs at two dates, ten names in
        // all.
        if (solid == 0 && liquid == 0) continue;
        const std::string name = schneemodellklasse::DumpName(0, 40, 7, {solid, liquid}, date);
        EXPECT_TRUE(family.Matches(name)) << name;
      }
}

TEST(SnowModelStep, StatisticsAverageByZoneAndCellArea) {
  SnowSection s = Method(5);
  s.statisticsCode = 4001;
  SnowRig rig(2, 2, s);
  AddMeteorology(rig);
  Matrix zone = rig.Grid("[zone_grid]");
  // Row 2 becomes zone 2 and row 1 keeps the zone it had, so each zone covers two cells.
  zone[2][1] = zone[2][2] = 2.0;
  Matrix area = rig.AddGrid("RelCellArea", 1.0);
  // The areas in zone 1 differ, so a plain mean would be wrong there: if the snow of 10 and 2
  // stayed whole, the weighted mean would be 16 / 4 = 4 and the plain one 6.
  area[1][2] = 3.0;
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  rig.Fill("temperature", -4.0);
  Matrix p = rig.Grid("precipitation");
  p[1][1] = 10.0;
  p[1][2] = 2.0;
  p[2][1] = 5.0;
  model->RunSnowStep({2001, 1, 1, 1});
  model->FinishStep({2001, 1, 1, 1});
  const double* storage = model->StatisticWriter(schneemodellklasse::kStorageStatistic)->RowValues();
  const Matrix solid = rig.Grid("snowstorage_solid");
  EXPECT_NEAR(storage[1], (solid[1][1] + 3.0 * solid[1][2]) / 4.0, 1e-12);
  // The cell without snow counts as 0 in the storage mean, unlike in the temperature mean below.
  EXPECT_NEAR(storage[2], (solid[2][1] + solid[2][2]) / 2.0, 1e-12);
  // the snow temperature averages only the cells with snow
  const double* temperature = model->StatisticWriter(schneemodellklasse::kSnowTemperatureStatistic)->RowValues();
  // This cell got no precipitation and holds -9999. If it entered the average, zone 2 would not
  // equal the temperature of its other cell.
  EXPECT_EQ(rig.Grid("snowtemp")[2][2], -9999.0);
  EXPECT_NEAR(temperature[2], rig.Grid("snowtemp")[2][1], 1e-12);
  model->Release();
}

TEST(SnowModelStep, ResponseUnitMembersCopyTheirMaster) {
  SnowRig rig(2, 2, Method(1));
  rig.settings.hruMode = 1;
  rig.units.Add("a", 1, 1);
  rig.units.Add("b", 2, 2);
  Matrix units = rig.AddGrid("HydrologicResponseUnits", 1.0);
  // Each row is one unit. The masters are the cells (1,1) and (2,2), and the other cell of each
  // row is a member.
  units[2][2] = units[2][1] = 2.0;
  Matrix masters = rig.AddGrid("MasterHydrologicResponseUnits", -9999.0);
  masters[1][1] = 1.0;
  masters[2][2] = 2.0;
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  Matrix t = rig.Grid("temperature");
  Matrix p = rig.Grid("precipitation");
  // The member (2,1) is at -5 while its master is at 3. Computed by itself it would store snow, so
  // equal results show that the values were copied.
  t[1][1] = -5.0, t[2][2] = 3.0, t[1][2] = -5.0, t[2][1] = -5.0;
  p[1][1] = p[2][2] = p[1][2] = p[2][1] = 6.0;
  model->RunSnowStep({2001, 1, 1, 1});
  // members are not computed in the step
  EXPECT_EQ(rig.Grid("snowstorage_solid")[2][1], 0.0);
  // The members receive their values here, not in RunSnowStep.
  model->FinishStep({2001, 1, 1, 1});
  for (const char* name : {"snowstorage_solid", "snow_fraction", "rain_fraction", "snowcover_outflow", "albedo"}) {
    const Matrix g = rig.Grid(name);
    EXPECT_EQ(g[1][2], g[1][1]) << name;
    EXPECT_EQ(g[2][1], g[2][2]) << name;
  }
  EXPECT_EQ(rig.Grid("snowstorage_solid")[1][2], 6.0);
}

TEST(SnowModelStep, ResultsDoNotDependOnTheThreadCount) {
  // large enough for the loops to fork
  const int rows = 130, cols = 130;
  std::vector<std::vector<double>> results[2];
  // The thread count is a setting of the whole process, so it is put back at the end for the tests
  // that follow.
  const int saved = omp_get_max_threads();
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 8);
    SnowSection s = Method(5);
    s.statisticsCode = 4001;
    SnowRig rig(rows, cols, s);
    AddMeteorology(rig);
    Matrix zone = rig.Grid("[zone_grid]");
    Matrix area = rig.AddGrid("RelCellArea", 1.0);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        // The five zones alternate along every row, so each zone gathers cells from the whole grid
        // and its sums cross the borders between threads.
        zone[r][c] = 1 + (r * 7 + c) % 5;
        // The areas range from 0.5 to 1.49 and are mostly not exact in binary, so a different
        // order of summation can change the last digits.
        area[r][c] = 0.5 + 0.01 * ((r * 13 + c * 7) % 100);
      }
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0);
    // Both runs use the same seed, and the weather is drawn outside the model's step, so the
    // thread count is the only difference between them.
    Weather weather(rig, 99u, 60.0);
    for (int i = 0; i < 6; ++i) {
      weather.Next();
      model->RunSnowStep(Step(i, 60));
      model->FinishStep(Step(i, 60));
      std::vector<double> values;
      for (const char* name : {"snowstorage_solid", "snowstorage_liquid", "snowtemp", "surftemp", "albedo"})
        for (int r = 1; r <= rows; ++r) {
          const double* row = rig.Grid(name)[r];
          // Position 0 of a row lies outside the grid, which counts from 1, so copying starts one
          // further on.
          values.insert(values.end(), row + 1, row + cols + 1);
        }
      for (auto s : {schneemodellklasse::kStorageStatistic, schneemodellklasse::kOutflowStatistic,
                     schneemodellklasse::kSurfaceTemperatureStatistic})
        values.insert(values.end(), model->StatisticWriter(s)->RowValues() + 1,
                      model->StatisticWriter(s)->RowValues() + 7);
      results[run].push_back(values);
    }
    model->Release();
  }
  omp_set_num_threads(saved);
  ASSERT_EQ(results[0].size(), results[1].size());
  // The comparison is exact. Floating-point sums depend on the order of addition, so the model has
  // to add in an order that does not change with the number of threads.
  for (size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]) << "step " << i;
}
