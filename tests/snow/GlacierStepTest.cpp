// Glacier cells, slides and glacier runoff in the snow model's step: both
// snow covers of a glacier cell, ice and firn melt, the water balance of
// glacier cells, slides by hand and their mass per zone, the linear storages
// into the total runoff whatever the statistics write, the storage section.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <tuple>

#include "core/TracerSubbasinTable.h"
#include "io/zonalstatistic.h"
#include "snow/SnowRig.h"
#include "tables/SoilTableEntry.h"

using snow_test::Glacier;
using snow_test::GlacierRig;
using snow_test::IceFirnSection;
using snow_test::SnowRig;
using snow_test::SnowSection;

namespace {

// Leaves the other settings of the section at their defaults, so a test that depends on one more
// setting has to change it on the returned copy before the rig is built.
SnowSection SnowMethod(int method) {
  SnowSection s;
  s.method = method;
  return s;
}

// Several tests pass this same date to successive steps, so what changes between those steps comes
// from the stored state and the inputs and not from the calendar.
const StepDate kJanuary{2001, 1, 10, 12};

}  // namespace

TEST(GlacierStep, AGlacierCellTakesTheInputInBothPartsAndMeltsIceOnceItsSnowIsGone) {
  // Rows and columns count from 1. Cell 1 keeps the glacier share the rig gives it, cell 2 is half
  // glacier, and cell 3 has neither a share nor a glacier code.
  GlacierRig t(1, 3, Glacier(11));
  Matrix f = t.rig.Grid("GlacierizedCells");
  f[1][2] = 0.5;
  f[1][3] = 0.0;
  t.rig.Grid("GlacierCodes")[1][3] = 0.0;
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  t.rig.Fill("temperature", -5.0);
  t.rig.Fill("precipitation", 10.0);
  t.model->RunSnowStep(kJanuary);
  // Both covers hold water depth over their own part of the cell. The half-glacier cell 2
  // therefore gets the full 10 mm in each part, not 5 and 5; weighting by the share comes in only
  // when a cell mean is formed.
  for (int c = 1; c <= 2; ++c) {
    EXPECT_EQ(t.rig.Grid("snowstorage_solid")[1][c], 10.0) << c;
    EXPECT_EQ(t.rig.Grid("SolidSnowStorage_onGlacier")[1][c], 10.0) << c;
    EXPECT_EQ(t.rig.Grid("TotalSnowStorage_onGlacier")[1][c], 10.0) << c;
  }
  EXPECT_EQ(t.rig.Grid("snowstorage_solid")[1][3], 10.0);
  EXPECT_EQ(t.rig.Grid("TotalSnowStorage_onGlacier")[1][3], 0.0);

  // 5 K above T0: 0.625 mm of snow melt per part and step (DDFsnow 3); the
  // glacier part of cell 1 holds only 0.5 mm
  t.rig.Grid("SolidSnowStorage_onGlacier")[1][1] = 0.5;
  // The total is set along with the solid storage, since it has to stay the sum of solid and
  // liquid snow.
  t.rig.Grid("TotalSnowStorage_onGlacier")[1][1] = 0.5;
  t.rig.Fill("temperature", 5.0);
  t.rig.Fill("precipitation", 0.0);
  t.model->RunSnowStep(kJanuary);
  EXPECT_DOUBLE_EQ(t.rig.Grid("snowstorage_solid")[1][1], 10.0 - 0.625);
  EXPECT_DOUBLE_EQ(t.rig.Grid("SolidSnowStorage_onGlacier")[1][2], 10.0 - 0.625);
  // the last snow of the glacier part leaves; ice melts by DDFice less that snow melt
  EXPECT_EQ(t.rig.Grid("SolidSnowStorage_onGlacier")[1][1], 0.0);
  EXPECT_DOUBLE_EQ(t.rig.Grid("SnowMelt_onGlacier")[1][1], 0.5);
  // In the step in which the snow runs out, the ice formula gives 5 * 6 / 24 = 1.25 mm, and the
  // 0.5 mm of snow melted in the same step is taken off, which leaves 0.75 mm of ice melt.
  EXPECT_DOUBLE_EQ(t.rig.Grid("melt_from_ice")[1][1], 5.0 * 6.0 / 24.0 - 0.5);
  // Cell 2 still has 9.375 mm of snow on its glacier part, so its ice stays covered.
  EXPECT_EQ(t.rig.Grid("melt_from_ice")[1][2], 0.0);
  // the next step melts ice by the whole formula
  t.model->RunSnowStep(kJanuary);
  // No snow was left to melt in this step, so nothing is deducted and the full 1.25 mm comes from
  // the ice.
  EXPECT_DOUBLE_EQ(t.rig.Grid("melt_from_ice")[1][1], 5.0 * 6.0 / 24.0);
  EXPECT_EQ(t.rig.Grid("melt_from_ice")[1][3], 0.0);
}

TEST(GlacierStep, StaticGlaciersMeltIceOrFirnByTheirCode) {
  // With this method the ice_firn grid decides what a cell melts: code 1 gives ice melt, code 2
  // firn melt, and code 3 neither of them.
  GlacierRig t(1, 3, Glacier(1));
  Matrix code = t.rig.Grid("ice_firn");
  code[1][2] = 2.0;
  code[1][3] = 3.0;
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  t.rig.Fill("temperature", 4.0);
  t.model->RunSnowStep(kJanuary);
  // At 4 K the ice factor 6 gives 1.0 mm per step and the firn factor 4 gives 0.667 mm, so using
  // the wrong factor would show in either cell.
  EXPECT_DOUBLE_EQ(t.rig.Grid("melt_from_ice")[1][1], 4.0 * 6.0 / 24.0);
  EXPECT_EQ(t.rig.Grid("melt_from_firn")[1][1], 0.0);
  EXPECT_DOUBLE_EQ(t.rig.Grid("melt_from_firn")[1][2], 4.0 * 4.0 / 24.0);
  EXPECT_EQ(t.rig.Grid("melt_from_ice")[1][2], 0.0);
  EXPECT_EQ(t.rig.Grid("melt_from_ice")[1][3] + t.rig.Grid("melt_from_firn")[1][3], 0.0);
}

// A static glacier is the whole cell: its ice waits under the cell's snow.
TEST(GlacierStep, StaticIceMeltsOnlyOnceTheCellsSnowIsGone) {
  GlacierRig t(1, 2, Glacier(1));
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  // Cell 1 gets snow and cell 2 stays bare. Both see the same temperature, so the difference in
  // ice melt can come only from the snow cover.
  t.rig.Grid("snowstorage_solid")[1][1] = 20.0;
  t.rig.Grid("snow_storage_total")[1][1] = 20.0;
  t.rig.Fill("temperature", 4.0);
  t.model->RunSnowStep(kJanuary);
  EXPECT_LT(t.rig.Grid("snowstorage_solid")[1][1], 20.0);  // the snow melts ...
  EXPECT_GT(t.rig.Grid("snowstorage_solid")[1][1], 0.0);
  EXPECT_EQ(t.rig.Grid("melt_from_ice")[1][1], 0.0);  // ... and covers the ice
  EXPECT_DOUBLE_EQ(t.rig.Grid("melt_from_ice")[1][2], 4.0 * 6.0 / 24.0);
}

TEST(GlacierStep, MethodThirteenMeltsBothPartsByTheSnowMethod) {
  IceFirnSection g = Glacier(13);
  // The value differs from C0 on purpose: DDFsnow would melt 4 * 7 / 24 = 1.17 mm, while C0 gives
  // 4 * 3 / 24 = 0.5 mm and leaves 19.5 mm in both parts.
  g.ddfSnow = 7.0;
  GlacierRig t(1, 1, g, SnowMethod(1));
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  t.rig.Grid("snowstorage_solid")[1][1] = 20.0;
  t.rig.Grid("SolidSnowStorage_onGlacier")[1][1] = 20.0;
  t.rig.Fill("temperature", 4.0);
  t.model->RunSnowStep(kJanuary);
  // C0 = 3 of the snow method, not DDFsnow
  EXPECT_DOUBLE_EQ(t.rig.Grid("snowstorage_solid")[1][1], 19.5);
  EXPECT_DOUBLE_EQ(t.rig.Grid("SolidSnowStorage_onGlacier")[1][1], 19.5);
  EXPECT_EQ(t.rig.Grid("melt_from_ice")[1][1], 0.0);
}

// Firn melt beyond the firn left is ice melt, counted once.
TEST(GlacierStep, FirnMeltBeyondTheFirnLayersIsIceMelt) {
  GlacierRig t(1, 2, Glacier(11));
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  Matrix3D stack = t.rig.Stack("firn_WE_stack");
  Matrix firn = t.rig.Grid("firn_WE_stack");
  // Level 0 is the sum of the layers 1 to 3. Cell 1 has more firn than one step can melt, while
  // cell 2 has only 0.3 mm in all.
  const double levels[2][4] = {{3.0, 1.0, 1.0, 1.0}, {0.3, 0.1, 0.1, 0.1}};
  for (int c = 1; c <= 2; ++c) {
    for (int k = 0; k <= 3; ++k) stack[1][c][k] = levels[c - 1][k];
    // The grid of the same name holds the firn total of the cell and has to agree with level 0 of
    // the stack.
    firn[1][c] = levels[c - 1][0];
  }
  t.rig.Fill("temperature", 4.0);
  t.model->RunSnowStep(kJanuary);
  // This is 0.667 mm. Cell 1 loses it from layer 1, which falls to 0.333 mm, and its total falls
  // to 2.333 mm. Cell 2 can give just 0.3 mm of firn, so the remaining 0.367 mm is booked as ice
  // melt and every level ends at exactly zero.
  const double melt = 4.0 * 4.0 / 24.0;
  EXPECT_DOUBLE_EQ(t.rig.Grid("melt_from_firn")[1][1], melt);
  EXPECT_DOUBLE_EQ(stack[1][1][1], 1.0 - melt);
  EXPECT_DOUBLE_EQ(firn[1][1], 3.0 - melt);
  EXPECT_DOUBLE_EQ(t.rig.Grid("melt_from_firn")[1][2], 0.3);
  EXPECT_DOUBLE_EQ(t.rig.Grid("melt_from_ice")[1][2], melt - 0.3);
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(stack[1][2][k], 0.0);
  EXPECT_EQ(firn[1][2], 0.0);
}

// Input = change of storage + outflow of each part, weighted by its share of the cell.
TEST(GlacierStep, GlacierCellsKeepTheirWaterBalance) {
  for (int method : {11, 12, 13}) {
    GlacierRig t(3, 4, Glacier(method), SnowMethod(2));
    // The fixed seed gives each method its own repeatable series of shares and weather.
    std::mt19937 random(static_cast<uint32_t>(method));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Matrix f = t.rig.Grid("GlacierizedCells");
    // Where r + c is divisible by 3, as in cell (1,2), the cell stays free of glacier, so open and
    // mixed cells are checked side by side.
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) f[r][c] = (r + c) % 3 == 0 ? 0.0 : unit(random);
    ASSERT_EQ(t.Make(), 0) << t.rig.Console();
    // Mean snow water of the cell. With a share of 0.4 it is 0.6 times the open storage plus 0.4
    // times the glacier storage. Ice and firn are left out, because their melt does not come from
    // the precipitation balanced here.
    const auto stored = [&](int r, int c) {
      const double g = std::clamp(f[r][c], 0.0, 1.0);
      return (1.0 - g) * t.rig.Grid("snow_storage_total")[r][c] + g * t.rig.Grid("TotalSnowStorage_onGlacier")[r][c];
    };
    for (int step = 0; step < 200; ++step) {
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
          // Temperatures from -8 to 6 make the cells switch between building up snow and melting
          // it, and about half of the inputs are dry.
          t.rig.Grid("temperature")[r][c] = -8.0 + 14.0 * unit(random);
          t.rig.Grid("precipitation")[r][c] = unit(random) < 0.5 ? 0.0 : 5.0 * unit(random);
        }
      double before[4][5];
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) before[r][c] = stored(r, c);
      // Steps 0 to 99 fall in January and the rest in February. The day stays within 1 to 28 and
      // so is valid in both months; step 150, for example, is 11 February.
      t.model->RunSnowStep(StepDate{2001, 1 + step / 100, 1 + step % 28, 12});
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
          const double g = std::clamp(f[r][c], 0.0, 1.0);
          // The outflow uses the same shares as the storage. There is no evaporation term here,
          // unlike in the next test, where the energy balance runs.
          const double out =
              (1.0 - g) * t.rig.Grid("snowcover_outflow")[r][c] + g * t.rig.Grid("SnowMelt_onGlacier")[r][c];
          ASSERT_NEAR(t.rig.Grid("precipitation")[r][c], stored(r, c) - before[r][c] + out, 1e-11)
              << method << " step " << step << " cell " << r << "," << c;
        }
    }
  }
}

// With the energy balance on the glacier part (method 13) its water closes with
// its evaporation of the step, and the mass balance changes by that water less
// the ice and firn melt: no evaporation of an earlier step is counted again.
TEST(GlacierStep, MassBalanceFollowsTheWaterOfTheGlacierPart) {
  GlacierRig t(2, 3, Glacier(13), SnowMethod(5));
  // These three grids are inputs of the energy balance and have to exist before the model is made.
  t.rig.AddGrid("cloudiness", 0.5);
  Matrix humidity = t.rig.AddGrid("air_humidity", 0.7);
  Matrix radiation = t.rig.AddGrid("AspectCorrectedGlobalRadiation", 0.0);
  Matrix f = t.rig.Grid("GlacierizedCells");
  f[1][1] = 0.3;
  f[2][2] = 0.8;
  t.rig.store[GridStore::kElevation].data[1][2] = 2050.0;  // a little firn
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto grid = [&](const char* name, int r, int c) { return t.rig.Grid(name)[r][c]; };
  for (int step = 0; step < 300; ++step) {
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) {
        t.rig.Grid("temperature")[r][c] = -6.0 + 12.0 * unit(random);
        t.rig.Grid("precipitation")[r][c] = unit(random) < 0.6 ? 0.0 : 4.0 * unit(random);
        humidity[r][c] = 0.2 + 0.8 * unit(random);
        radiation[r][c] = 400.0 * unit(random);
      }
    double storedBefore[3][4], balanceBefore[3][4];
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) {
        storedBefore[r][c] = grid("TotalSnowStorage_onGlacier", r, c);
        balanceBefore[r][c] = grid("GlacierMassBalance", r, c);
      }
    // Hourly steps with hours from 1 to 24: step 25 is hour 2 of 2 April.
    const StepDate date{2001, 4, 1 + step / 24, 1 + step % 24};
    t.model->RunSnowStep(date);
    // The mass balance is read after both calls, because the step is complete only once FinishStep
    // has run.
    t.model->FinishStep(date);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) {
        // Everything here is depth on the glacier part itself, so no share enters, and the
        // relation has to hold in cells with different shares.
        const double stored = grid("TotalSnowStorage_onGlacier", r, c) - storedBefore[r][c];
        const double out = grid("SnowMelt_onGlacier", r, c) + grid("SnowEvaporation_onGlacier", r, c);
        ASSERT_NEAR(grid("precipitation", r, c), stored + out, 1e-10) << "step " << step << " cell " << r << "," << c;
        const double melt = grid("melt_from_ice", r, c) + grid("melt_from_firn", r, c);
        // If 4 mm fall, 1 mm melts and 0.5 mm evaporates, the snow gains 2.5 mm. With 1 mm of ice
        // melt the mass balance then rises by 1.5 mm. Carrying over the evaporation of an earlier
        // step would break this equality.
        ASSERT_NEAR(grid("GlacierMassBalance", r, c) - balanceBefore[r][c], stored - melt, 1e-10)
            << "step " << step << " cell " << r << "," << c;
      }
  }
}

// Three cells down a slope, each passing its snow to the right.
TEST(GlacierStep, SlidesByHand) {
  SnowSection s = SnowMethod(8);
  // A tenth of the snow in the cell is released: 10 of the 100 mm in cell 1.
  s.slideMassFrac = 0.1;
  SnowRig rig(1, 3, s);
  rig.AddSlideGrids(40.0);
  // Direction 3 leads to the right-hand neighbour and takes the whole slide; the other three
  // directions get nothing.
  for (int k : {1, 2, 4}) rig.Fill("slidefraction" + std::to_string(k), 0.0);
  rig.Fill("slidefraction3", 1.0);
  rig.Grid("slope_angle")[1][3] = 0.0;
  Matrix z = rig.store[GridStore::kElevation].data;
  z[1][1] = 300.0;
  z[1][2] = 200.0;
  z[1][3] = 100.0;
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0) << rig.Console();
  rig.Grid("snowstorage_solid")[1][1] = rig.Grid("snow_storage_total")[1][1] = 100.0;
  // FinishStep alone moves the slides. RunSnowStep is not called, so neither melt nor input
  // disturbs the numbers.
  model->FinishStep(kJanuary);
  // capacities 1 - 40/55 on the slope, 1 on the flat cell
  const double cap = 1.0 - 40.0 / 55.0;
  // The 10 mm pass through cell 2, which keeps its capacity of 0.273 mm and sends the rest on.
  // Cell 3 deposits 1 mm, and the 8.727 mm still moving have nowhere to go.
  EXPECT_DOUBLE_EQ(rig.Grid("input_mass")[1][1], 10.0);
  EXPECT_DOUBLE_EQ(rig.Grid("deposition")[1][2], cap);
  EXPECT_EQ(rig.Grid("mobile_mass")[1][2], 0.0);
  EXPECT_DOUBLE_EQ(rig.Grid("deposition")[1][3], 1.0);
  EXPECT_DOUBLE_EQ(rig.Grid("mobile_mass")[1][3], 10.0 - cap - 1.0);
  EXPECT_DOUBLE_EQ(rig.Grid("snow_storage_total")[1][1], 90.0);
  EXPECT_DOUBLE_EQ(rig.Grid("snowstorage_solid")[1][2], cap);
  // Mass that is still mobile in the last cell is added to its snow as well: 1 + 8.727 = 9.727 mm.
  // With the 90 mm and 0.273 mm of the other cells this gives back the 100 mm of the start.
  EXPECT_DOUBLE_EQ(rig.Grid("snow_storage_total")[1][3], 10.0 - cap);
}

// Slides move snow inside a zone and lose none; open and glacier parts by their shares.
TEST(GlacierStep, SlidesKeepTheSnowOfEachZone) {
  for (bool glaciers : {false, true}) {
    SnowSection s = SnowMethod(8);
    s.slideMassFrac = 0.3;
    s.maxDepositionFactor = 5.0;
    const std::string ice = glaciers ? Glacier(11).Text() : "";
    SnowRig rig(6, 7, s, ice);
    rig.AddSlideGrids(0.0);
    if (glaciers) {
      rig.AddGrid("GlacierizedCells", 0.0);
      rig.AddGrid("GlacierCodes", 1.0);
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Matrix zone = rig.Grid("[zone_grid]"), z = rig.store[GridStore::kElevation].data;
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 7; ++c) {
        zone[r][c] = c <= 3 ? 1.0 : 2.0;
        // Rows fall by 100 m, which is more than the 50 m of noise, so the next row is lower in
        // every column. Columns fall by only 30 m, so a right-hand neighbour can be up to 20 m
        // higher and snow meets uphill directions too.
        z[r][c] = 3000.0 - 100.0 * r - 30.0 * c + 50.0 * unit(random);
        rig.Grid("slope_angle")[r][c] = 20.0 + 30.0 * unit(random);
        // The four fractions are drawn independently and do not add up to one, yet no snow may be
        // gained or lost by that.
        for (int k = 1; k <= 4; ++k) rig.Grid("slidefraction" + std::to_string(k))[r][c] = unit(random);
        // About 30 percent of the cells are full glacier; the others are split evenly between a
        // share of 0.4 and no glacier.
        if (glaciers) rig.Grid("GlacierizedCells")[r][c] = unit(random) < 0.3 ? 1.0 : unit(random) < 0.5 ? 0.4 : 0.0;
      }
    // A cell without data lies inside zone 2. It must take no part in the slides.
    zone[3][5] = -9999.0;
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0) << rig.Console();
    Matrix f = glaciers ? rig.Grid("GlacierizedCells") : nullptr;
    // Without glaciers the matrix is null and the share counts as 0, so the same sums serve both
    // runs.
    const auto fraction = [&](int r, int c) { return f ? std::clamp(f[r][c], 0.0, 1.0) : 0.0; };
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 7; ++c) {
        const double t = 50.0 * unit(random), l = 0.1 * t;
        rig.Grid("snow_storage_total")[r][c] = t;
        rig.Grid("snowstorage_liquid")[r][c] = l;
        rig.Grid("snowstorage_solid")[r][c] = t - l;
        if (glaciers) {
          // The glacier part starts with twice the snow of the open part and no liquid. The parts
          // therefore differ, and a wrong weighting by their shares would show in the zone sums.
          rig.Grid("TotalSnowStorage_onGlacier")[r][c] = 2.0 * t;
          rig.Grid("SolidSnowStorage_onGlacier")[r][c] = 2.0 * t;
          rig.Grid("LiquidSnowStorage_onGlacier")[r][c] = 0.0;
        }
      }
    const auto zoneSnow = [&](double code) {
      double sum = 0.0;
      for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 7; ++c) {
          if (zone[r][c] != code) continue;
          const double g = fraction(r, c);
          sum += (1.0 - g) * rig.Grid("snow_storage_total")[r][c];
          if (glaciers) sum += g * rig.Grid("TotalSnowStorage_onGlacier")[r][c];
        }
      return sum;
    };
    const double before1 = zoneSnow(1.0), before2 = zoneSnow(2.0);
    model->FinishStep(kJanuary);
    EXPECT_NEAR(zoneSnow(1.0), before1, 1e-11 * before1) << glaciers;
    EXPECT_NEAR(zoneSnow(2.0), before2, 1e-11 * before2) << glaciers;
    double released = 0.0, kept = 0.0;
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 7; ++c) {
        // Cells without data hold -9999 in the slide grids and would spoil the sums.
        if (zone[r][c] == -9999.0) continue;
        released += rig.Grid("input_mass")[r][c];
        kept += rig.Grid("deposition")[r][c] + rig.Grid("mobile_mass")[r][c];
        EXPECT_NEAR(rig.Grid("snowstorage_solid")[r][c] + rig.Grid("snowstorage_liquid")[r][c],
                    rig.Grid("snow_storage_total")[r][c], 1e-12);
      }
    // Makes sure that snow really moved; the balances would also hold if no slide had been
    // released.
    EXPECT_GT(released, 1.0);
    EXPECT_NEAR(kept, released, 1e-11 * released);
    EXPECT_EQ(rig.Grid("input_mass")[3][5], -9999.0);
  }
}

// The glacier runoff of a sub-basin: three linear storages fed by the mean
// melt of the step, whatever the statistics files write.
TEST(GlacierStep, GlacierRunoffFollowsTheLinearStorageWhateverTheStatisticsWrite) {
  std::vector<double> runoff[2];
  // Code 0 and code 4001 differ in what the statistics write. The runoff is kept for both runs and
  // has to be identical in the end.
  for (int code : {0, 4001}) {
    IceFirnSection g = Glacier(1);
    g.statisticsCode = code;
    // With a storage constant of 10, steady input reaches the share 1 - exp(-n/10) of its final
    // outflow after n steps.
    g.kIce = 10.0;
    GlacierRig t(1, 3, g);
    // sub-basin 1: an ice cell and an open cell; sub-basin 2 without glacier
    t.rig.Grid("ice_firn")[1][2] = 0.0;
    t.rig.Grid("ice_firn")[1][3] = 0.0;
    t.rig.Grid("zonegrid_soilmodel")[1][3] = 2.0;
    ASSERT_EQ(t.Make(), 0) << t.rig.Console();
    TracerSubbasinTable qg;
    qg.Resize(0, 2);
    t.model->SetTotalRunoff(&qg);
    t.rig.Fill("temperature", 4.0);
    // The runoff table is indexed by the row of a sub-basin and not by its code, so the codes are
    // translated first.
    const int row1 = t.model->Subbasins().codeToRow[1], row2 = t.model->Subbasins().codeToRow[2];
    for (int n = 1; n <= 30; ++n) {
      // Sub-basin 2 has no glacier, so the value put here before each step has to survive it. The
      // entry of sub-basin 1 is not reset, which shows that the model replaces it and does not add
      // to it.
      qg[0][row2] = 7.0;
      t.model->RunSnowStep(kJanuary);
      t.model->FinishStep(kJanuary);
      // 1 mm of ice melt on half the sub-basin: 0.5 mm per step as its mean, 1 mm per glacier area
      const double q = 1.0 - std::exp(-n / 10.0);
      // In step 1 the runoff is 0.5 * (1 - exp(-0.1)) = 0.0476 mm; after 30 steps it reaches 0.475
      // mm.
      ASSERT_NEAR(qg[0][row1], 0.5 * q, 1e-12) << code << " step " << n;
      ASSERT_EQ(qg[0][row2], 7.0);
      runoff[code == 0 ? 0 : 1].push_back(qg[0][row1]);
    }
    if (code > 1000) {
      const zonalstatistic* total = t.model->StatisticWriter(schneemodellklasse::kGlacierRunoffStatistic);
      EXPECT_NEAR(total->RowValues()[row1], 0.5 * (1.0 - std::exp(-3.0)), 1e-12);
    }
  }
  // The comparison is exact: writing statistics may not change even the last bit of the runoff.
  EXPECT_EQ(runoff[0], runoff[1]);
}

TEST(GlacierStep, ASubbasinWithoutGlacierShareEmptiesItsStorages) {
  IceFirnSection g = Glacier(1);
  // The ice storage starts with an outflow of 2, which would recede slowly over the steps if it
  // were not emptied.
  g.qIce = 2.0;
  GlacierRig t(1, 2, g);
  t.rig.Grid("ice_firn")[1][2] = 0.0;
  ASSERT_EQ(t.Make(), 0);
  TracerSubbasinTable qg;
  qg.Resize(0, 1);
  t.model->SetTotalRunoff(&qg);
  // the glacier is gone: flag set, share 0
  t.rig.Grid("ice_firn")[1][1] = 0.0;
  // The accessor hands out the shares as const. The cast lets the test take away the glacier area
  // after Make, while the sub-basin stays marked as one that had a glacier.
  SubbasinGlacierShares& shares = const_cast<SubbasinGlacierShares&>(*t.model->GetGlacierShares());
  shares[1].glacierSum = 0.0;
  qg[0][1] = 3.0;
  t.model->RunSnowStep(kJanuary);
  t.model->FinishStep(kJanuary);
  // The preset 3.0 has to be overwritten with 0. That differs from a sub-basin that never had a
  // glacier, whose entry is left alone.
  EXPECT_EQ(qg[0][1], 0.0);
  EXPECT_EQ(t.model->GlacierOutflow(1).ice, 0.0);
}

TEST(GlacierStep, StorageSectionCarriesTheOutflowsToTheNextRun) {
  IceFirnSection g = Glacier(1);
  // Three different start values, so that an exchange of ice, firn and snow on writing or reading
  // would be noticed.
  g.qIce = 1.25;
  g.qFirn = 0.5;
  g.qSnow = 0.125;
  std::string section;
  {
    GlacierRig t(1, 2, g);
    t.rig.Grid("zonegrid_soilmodel")[1][2] = 2.0;
    ASSERT_EQ(t.Make(), 0);
    TracerSubbasinTable qg;
    qg.Resize(0, 2);
    t.model->SetTotalRunoff(&qg);
    t.rig.Fill("temperature", 3.0);
    t.model->RunSnowStep(kJanuary);
    t.model->FinishStep(kJanuary);
    const std::string name = "state.txt";
    // The second argument sets the direction: 0 writes the section in spite of the method's name,
    // 1 reads it.
    t.model->ReadStorageFile(&name, 0);
    t.model->Release();
    section = kavro_test::ReadFile(t.rig.dir / "state.txt");
    // read back into a model of the same sub-basins
    GlacierRig next(1, 2, g);
    next.rig.Grid("zonegrid_soilmodel")[1][2] = 2.0;
    ASSERT_EQ(next.Make(), 0);
    // A foreign section stands in front, so the reader has to search for its own header and cannot
    // rely on the start of the file.
    kavro_test::WriteFile(next.rig.dir / "state.txt", "[unsatzon_model]\n1 2 3\n" + section);
    next.model->ReadStorageFile(&name, 1);
    for (int j = 1; j <= 2; ++j) {
      // The values pass through text, so they agree to half a unit of the sixth decimal and not
      // exactly. The first model still has to return its outflows here, after its Release.
      EXPECT_NEAR(next.model->GlacierOutflow(j).ice, t.model->GlacierOutflow(j).ice, 5e-7) << j;
      EXPECT_NEAR(next.model->GlacierOutflow(j).firn, t.model->GlacierOutflow(j).firn, 5e-7) << j;
      EXPECT_NEAR(next.model->GlacierOutflow(j).snow, t.model->GlacierOutflow(j).snow, 5e-7) << j;
    }
  }
  EXPECT_NE(section.find("2 (number of subasins)\n1\t"), std::string::npos) << section;
  // another sub-basin count, an index out of order, an unreadable value
  struct Case {
    std::string text;
    const char* message;
  };
  // The first text announces 3 sub-basins where the model has 2. The second has the three values
  // a, b and c of sub-basin 1 and then index 1 again where 2 is due. The third has a word in place
  // of the second value, the firn outflow.
  for (const Case& c :
       {Case{"[snow_model]\n3 (number of subasins)\n", "number of subbasins:\nvalue in actual control is:   2"},
        Case{"[snow_model]\n2 x\n1\t0.1(a)\n1\t0.1(b)\n1\t0.1(c)\n1\t0.2(a)\n",
             "subbasin code:\nvalue in actual control is:   2\nbut value in storage file is: 1"},
        Case{"[snow_model]\n2 x\n1\t0.1(a)\n1\tnone(b)\n", "reading Qfirn_slr of subbasin 1"}}) {
    GlacierRig t(1, 2, g);
    t.rig.Grid("zonegrid_soilmodel")[1][2] = 2.0;
    ASSERT_EQ(t.Make(), 0);
    kavro_test::WriteFile(t.rig.dir / "state.txt", c.text);
    const std::string name = "state.txt";
    EXPECT_EQ(kavro_test::CodeOf([&] { t.model->ReadStorageFile(&name, 1); }), 71) << c.text;
    EXPECT_NE(t.rig.Console().find(c.message), std::string::npos) << t.rig.Console();
  }
  // no file or no section: a restart that would start its glacier storages cold ends
  for (const auto& [content, code, message] :
       {std::tuple{"", 64, "(snow model) error opening storage content file "},
        std::tuple{"[routing_model]\n1\n", 71, "(snow model) [snow_model] not found in storage content file "}}) {
    GlacierRig t(1, 2, g);
    ASSERT_EQ(t.Make(), 0);
    // For empty content no file is written, so that case meets a missing file and ends with code
    // 64. The other file exists but lacks the section, which ends with code 71.
    if (*content) kavro_test::WriteFile(t.rig.dir / "state.txt", content);
    const std::string name = "state.txt";
    EXPECT_EQ(kavro_test::CodeOf([&] { t.model->ReadStorageFile(&name, 1); }), code);
    EXPECT_NE(t.rig.Console().find(message), std::string::npos) << t.rig.Console();
  }
}

TEST(GlacierStep, ResultsDoNotDependOnTheThreadCount) {
  const int rows = 90, cols = 90;
  std::vector<std::vector<double>> results[2];
  // The thread count is a setting that outlasts the test, so it is remembered here and put back
  // after both runs.
  const int saved = omp_get_max_threads();
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 8);
    SnowSection s = SnowMethod(8);
    s.statisticsCode = 4001;
    IceFirnSection g = Glacier(12);
    g.statisticsCode = 4001;
    GlacierRig t(rows, cols, g, s);
    t.rig.AddSlideGrids(35.0);
    Matrix area = t.rig.AddGrid("RelCellArea", 1.0);
    Matrix f = t.rig.Grid("GlacierizedCells"), z = t.rig.store[GridStore::kElevation].data;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        // Integer division puts row 90 and column 90 into a fourth band, so the codes run from 1
        // to 13 and some zones join separate areas: cell (1,90) has code 4, as has cell (30,1).
        t.rig.Grid("[zone_grid]")[r][c] = 1 + (r / 30) * 3 + c / 30;
        t.rig.Grid("zonegrid_soilmodel")[r][c] = 1 + (r / 30) * 3 + c / 30;
        t.rig.Grid("GlacierCodes")[r][c] = 1 + (r / 30) * 3 + c / 30;
        // Uneven areas make the weighted sums sensitive to the order of addition, so a sum that
        // depends on how threads share the rows can show up.
        area[r][c] = 0.5 + 0.01 * ((r * 13 + c * 7) % 100);
        z[r][c] = 3000.0 - 7.0 * r - 3.0 * c;
        f[r][c] = (r * 11 + c * 5) % 7 < 3 ? 0.0 : 0.1 * ((r + c) % 11);
      }
    ASSERT_EQ(t.Make(), 0) << t.rig.Console();
    TracerSubbasinTable qg;
    qg.Resize(0, t.model->Subbasins().zoneCount);
    t.model->SetTotalRunoff(&qg);
    // The seed is set anew in each run, so both thread counts get the same weather.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 6; ++i) {
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
          t.rig.Grid("temperature")[r][c] = -6.0 + 10.0 * unit(random);
          t.rig.Grid("precipitation")[r][c] = 4.0 * unit(random);
        }
      const StepDate date{2001, 3, 1 + i, 12};
      t.model->RunSnowStep(date);
      t.model->FinishStep(date);
      std::vector<double> values;
      for (const char* name :
           {"snowstorage_solid", "TotalSnowStorage_onGlacier", "melt_from_ice", "deposition", "GlacierMassBalance"})
        for (int r = 1; r <= rows; ++r) {
          const double* row = t.rig.Grid(name)[r];
          // Column 0 is skipped, because the cells of a row start at index 1.
          values.insert(values.end(), row + 1, row + cols + 1);
        }
      for (int j = 1; j <= qg.SubbasinCount(); ++j) values.push_back(qg[0][j]);
      for (auto st : {schneemodellklasse::kIceMeltStatistic, schneemodellklasse::kStorageWithoutGlaciersStatistic,
                      schneemodellklasse::kMassBalanceStatistic})
        values.insert(values.end(), t.model->StatisticWriter(st)->RowValues() + 1,
                      t.model->StatisticWriter(st)->RowValues() + 10);
      results[run].push_back(values);
    }
    t.model->Release();
  }
  omp_set_num_threads(saved);
  ASSERT_EQ(results[0].size(), results[1].size());
  // Whole vectors are compared without tolerance, so parallel sums have to give the same bits with
  // 1 and with 8 threads.
  for (size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]) << "step " << i;
}

TEST(GlacierStep, ResponseUnitMembersCopyTheGlacierStateOfTheirMaster) {
  GlacierRig t(1, 2, Glacier(11));
  t.rig.settings.hruMode = 1;
  t.rig.units.Add("a", 1, 1);
  t.rig.AddGrid("HydrologicResponseUnits", 1.0);
  Matrix masters = t.rig.AddGrid("MasterHydrologicResponseUnits", -9999.0);
  // Cell 1 is the master of unit 1, and cell 2 belongs to the same unit without being a master.
  masters[1][1] = 1.0;
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  Matrix3D firn = t.rig.Stack("firn_WE_stack");
  for (int k = 0; k <= 3; ++k) firn[1][1][k] = k == 0 ? 6.0 : 2.0;
  t.rig.Grid("firn_WE_stack")[1][1] = 6.0;
  // Only the master gets this weather and firn, so equal results in cell 2 have to come from
  // copying.
  t.rig.Grid("temperature")[1][1] = 5.0;
  t.rig.Grid("precipitation")[1][1] = 2.0;
  t.model->RunSnowStep(kJanuary);
  t.model->FinishStep(kJanuary);
  for (const char* name : {"melt_from_firn", "melt_from_ice", "firn_WE_stack", "GlacierMassBalance",
                           "SolidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier", "SnowMelt_onGlacier"})
    EXPECT_EQ(t.rig.Grid(name)[1][2], t.rig.Grid(name)[1][1]) << name;
  // Rules out that the comparisons above passed merely because both cells were zero.
  EXPECT_GT(t.rig.Grid("melt_from_firn")[1][2], 0.0);
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(firn[1][2][k], firn[1][1][k]) << k;
}

// A static glacier cell whose unit's master is open holds the master's snow,
// which the evapotranspiration evaporated: the snow model's water closes with
// that evaporation on the glacier cell too.
TEST(GlacierStep, AStaticGlacierMemberOfAnOpenMasterEvaporatesItsSnow) {
  GlacierRig t(1, 2, Glacier(1));
  t.rig.Grid("ice_firn")[1][1] = 0.0;
  t.rig.settings.hruMode = 1;
  t.rig.units.Add("a", 1, 1);
  t.rig.AddGrid("HydrologicResponseUnits", 1.0);
  t.rig.AddGrid("MasterHydrologicResponseUnits", -9999.0)[1][1] = 1.0;
  Matrix evaporation = t.rig.AddGrid("snow_evaporation", 0.0);
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  Matrix solid = t.rig.Grid("snowstorage_solid"), total = t.rig.Grid("snow_storage_total");
  for (int c = 1; c <= 2; ++c) solid[1][c] = total[1][c] = 10.0;
  // Frost keeps the snow from melting, so evaporation is the one loss in the balance.
  t.rig.Fill("temperature", -5.0);
  const WaterScale scale{nullptr, 2.0, 0.0, 3600.0};
  WaterAccount start, step;
  // The first call records the storage before the step, the second the flows and the storage after
  // it.
  ASSERT_TRUE(t.model->AccountWater(scale, true, start));
  // the evapotranspiration takes it from the master and copies both to the member
  for (int c = 1; c <= 2; ++c) {
    solid[1][c] = total[1][c] = 9.7;
    evaporation[1][c] = 0.3;
  }
  t.model->RunSnowStep(kJanuary);
  t.model->FinishStep(kJanuary);
  ASSERT_TRUE(t.model->AccountWater(scale, false, step));
  // The member keeps 9.7 mm: the 0.3 mm have already left its snow and may not be taken off again.
  EXPECT_EQ(solid[1][2], 9.7);
  // Both cells lost 0.3 mm, and the account gives 0.3 as their mean and not 0.6 as their sum.
  // Leaving out the glacier cell would give less.
  EXPECT_NEAR(step.flow[WaterAccount::kEvapotranspiration], 0.3, 1e-12);
  EXPECT_NEAR(step.Net() - (step.storage - start.storage), 0.0, 1e-12);
}

// A dump of a glacier cell holds its glacier fraction, the snow of its glacier
// part and its firn levels between the fields of the open part.
TEST(GlacierStep, ADumpOfAGlacierCellCarriesItsGlacierState) {
  SnowSection s = SnowMethod(5);
  GlacierRig t(1, 1, Glacier(13), s);
  SnowRig& rig = t.rig;
  rig.AddGrid("cloudiness", 0.5);
  rig.AddGrid("air_humidity", 0.7);
  rig.AddGrid("AspectCorrectedGlobalRadiation", 0.0);
  rig.Fill("GlacierizedCells", 0.5);
  rig.store[GridStore::kElevation].data[1][1] = 2100.0;  // 200 mm per firn level
  // The highest layer index. Arrays over the layers run from 0 to n and have n + 1 = 3 entries.
  const int n = 2;
  std::vector<SoilTableEntry> types(2);
  types[1].thickness = {0.1, 0.1, 0.1};
  types[1].DryDensity = {100.0, 100.0, 100.0};
  LayeredSnowProperties properties{types.data(), 1, n};
  Matrix3D solidStack = rig.AddEmptyPack(n);
  ASSERT_EQ(t.Make(), 0) << rig.Console();
  t.model->LinkLayeredSnow(true, &properties, 0.0);
  DumpOptions dump;
  dump.dumpMode = true;
  t.model->SetDumpOptions(dump);
  solidStack[1][1][1] = 1.0;  // snow above an empty bottom layer
  rig.Fill("temperature", -5.0);
  const std::filesystem::path before = std::filesystem::current_path();
  // The dump goes to the current directory, so the test moves into the rig's folder for this one
  // step and returns right after it.
  std::filesystem::current_path(rig.dir.path());
  t.model->RunSnowStep({2001, 2, 3, 7});
  std::filesystem::current_path(before);
  // The name carries the row, the column and the date as year, month, day and hour: 2001, 2, 3, 7
  // becomes 2001020307.
  const std::string text = kavro_test::ReadFile(rig.dir / "MPI_0_swes(1)_dump_row_1_col_1_2001020307.dmp");
  // stacks, upper index, six cell values, one land-use layer, elevation and
  // input, the glacier fraction, six values of the glacier part, six of the
  // energy balance, firn levels 0..3, wind; then four date words
  const size_t doubles = 4 * (n + 1) + 1 + 6 + 1 + 2 + 1 + 6 + 6 + 4 + 1;
  // The count is 40 doubles, which with 16 bytes of date makes 336 bytes. The check stops the test
  // before the copy below could read past the end of a shorter file.
  ASSERT_EQ(text.size(), doubles * 8 + 16);
  std::vector<double> v(doubles);
  std::memcpy(v.data(), text.data(), doubles * 8);
  // The fields before the glacier state take 12 + 1 + 6 + 1 + 2 = 22 doubles, so the glacier
  // fraction is at index 22 and the temperature of the glacier snow at 26.
  const size_t glacier = 4 * (n + 1) + 1 + 6 + 1 + 2;
  EXPECT_EQ(v[glacier], 0.5);
  EXPECT_EQ(v[glacier + 1], rig.Grid("SolidSnowStorage_onGlacier")[1][1]);
  EXPECT_EQ(v[glacier + 4], rig.Grid("snowtemp_onGlacier")[1][1]);
  // This is index 35. Level 0 holds the sum 3 * 200 = 600 mm, the three layers follow, and the
  // wind at index 39 is the last double.
  const size_t firn = glacier + 1 + 6 + 6;
  EXPECT_EQ(v[firn], 600.0);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(v[firn + static_cast<size_t>(k)], 200.0) << k;
  EXPECT_EQ(v[firn + 4], 2.0);  // wind
}
