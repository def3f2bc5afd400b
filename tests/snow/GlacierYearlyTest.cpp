// The yearly glacier update: its date, snow to firn and new glacier cells,
// volume from the mass balance, the area change over the bands, growth,
// the balance of lost area and the sub-basin shares.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "core/TracerSubbasinTable.h"
#include "snow/SnowRig.h"

using snow_test::Glacier;
using snow_test::GlacierRig;
using snow_test::IceFirnSection;
using snow_test::SnowRig;
using snow_test::SnowSection;

namespace {

const StepDate kEvaluation{2001, 9, 30, 24};

double Sum(const SnowRig& rig, const char* name, int rows, int cols) {
  double s = 0.0;
  const Matrix g = rig.Grid(name);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) s += g[r][c];
  return s;
}

}  // namespace

TEST(GlacierYearly, TheEvaluationStepOfTheDayRunsTheUpdateOnce) {
  struct Case {
    int interval;
    double shiftMinutes;
    StepDate date;
    bool evaluation;
  };
  for (const Case& c : {Case{60, 0, {2001, 9, 30, 24}, true}, Case{60, 0, {2001, 9, 30, 23}, false},
                        Case{60, 0, {2001, 9, 29, 24}, false}, Case{60, 0, {2001, 8, 30, 24}, false},
                        Case{1440, 0, {2001, 9, 30, 1}, true}, Case{60, 60, {2001, 9, 30, 23}, true},
                        Case{60, 60, {2001, 9, 30, 22}, false}}) {
    SnowSection s;
    s.interval = c.interval;
    GlacierRig t(1, 1, Glacier(11), s);
    t.rig.AddGrid("temperature_night", 0.0);
    t.rig.settings.stepEndShiftMinutes = c.shiftMinutes;
    ASSERT_EQ(t.Make(), 0) << t.rig.Console();
    EXPECT_EQ(t.model->IsEvaluationStep(c.date), c.evaluation) << c.interval << " " << c.date.hour;
  }
  // with an hour shift the rule holds for two steps of the day: the second does not update again
  GlacierRig t(1, 1, Glacier(11));
  t.rig.settings.stepEndShiftMinutes = 60;
  ASSERT_EQ(t.Make(), 0);
  Matrix3D firn = t.rig.Stack("firn_WE_stack");
  t.rig.Fill("temperature", -5.0);
  t.rig.Fill("precipitation", 10.0);
  for (int hour : {23, 24}) {
    const StepDate date{2001, 9, 30, hour};
    const bool evaluation = t.model->IsEvaluationStep(date);
    EXPECT_EQ(evaluation, hour == 23);
    t.model->RunSnowStep(date);
    t.model->FinishStep(date);
  }
  // one shift: the snow of hour 23 is the newest firn, hour 24's snow lies on the glacier
  EXPECT_EQ(firn[1][1][1], 10.0);
  EXPECT_EQ(firn[1][1][2], 0.0);
  EXPECT_EQ(t.rig.Grid("SolidSnowStorage_onGlacier")[1][1], 10.0);
  const std::string console = t.rig.Console();
  const size_t first = console.find("updating glaicerlist now");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(console.find("updating glaicerlist now", first + 1), std::string::npos);

  // a spin-up runs the same dates again: each pass reaches the evaluation day and updates
  GlacierRig spin(1, 1, Glacier(11));
  ASSERT_EQ(spin.Make(), 0);
  int updates = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (const StepDate date : {StepDate{2001, 9, 30, 24}, StepDate{2001, 10, 1, 24}}) {
      if (spin.model->IsEvaluationStep(date)) ++updates;
      spin.model->RunSnowStep(date);
      spin.model->FinishStep(date);
    }
  EXPECT_EQ(updates, 2);
}

// Snow of the glacier part becomes firn, snow above the limit moves onto
// the glacier, open cells with much snow become glacier cells; a code of 0
// means no glacier.
TEST(GlacierYearly, SnowBecomesFirnAndDeepSnowMakesNewGlacierCells) {
  GlacierRig t(3, 4, Glacier(11));
  Matrix f = t.rig.Grid("GlacierizedCells"), code = t.rig.Grid("GlacierCodes"), sub = t.rig.Grid("zonegrid_soilmodel");
  f[1][2] = 0.5;
  for (int c = 3; c <= 4; ++c) f[1][c] = code[1][c] = 0.0;
  for (int r = 2; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      f[r][c] = code[r][c] = 0.0;
      sub[r][c] = r;
    }
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  const int row2 = t.model->Subbasins().codeToRow[2];
  EXPECT_EQ((*t.model->GetGlacierShares())[static_cast<size_t>(row2)].glacierized, 0);
  Matrix3D firn = t.rig.Stack("firn_WE_stack");
  const double old[4] = {0.0, 10.0, 20.0, 30.0};
  for (int k = 1; k <= 3; ++k) firn[1][1][k] = old[k];
  const auto set = [&](int r, int c, double open, double onGlacier) {
    t.rig.Grid("snow_storage_total")[r][c] = t.rig.Grid("snowstorage_solid")[r][c] = open;
    t.rig.Grid("TotalSnowStorage_onGlacier")[r][c] = t.rig.Grid("SolidSnowStorage_onGlacier")[r][c] = onGlacier;
  };
  set(1, 1, 0.0, 50.0);
  set(1, 2, 1200.0, 30.0);
  set(1, 3, 1500.0, 0.0);
  set(1, 4, 1000.0, 0.0);  // exactly the limit: stays open
  set(2, 3, 1500.0, 0.0);  // no glacier in its sub-basin yet
  t.rig.Fill("temperature", -5.0);
  t.model->FinishStep(kEvaluation);
  // newest level from the glacier snow, the oldest dropped
  EXPECT_EQ(firn[1][1][1], 50.0);
  EXPECT_EQ(firn[1][1][2], 10.0);
  EXPECT_EQ(firn[1][1][3], 20.0);
  EXPECT_EQ(firn[1][1][0], 80.0);
  EXPECT_EQ(t.rig.Grid("firn_WE_stack")[1][1], 80.0);
  EXPECT_EQ(t.rig.Grid("TotalSnowStorage_onGlacier")[1][1], 0.0);
  // 200 mm over the limit leave the open half onto the glacier half
  EXPECT_DOUBLE_EQ(t.rig.Grid("snow_storage_total")[1][2], 1000.0);
  EXPECT_DOUBLE_EQ(firn[1][2][1], 230.0);
  // a new glacier cell of a quarter, with the code of its neighbour in the sub-basin
  EXPECT_GT(f[1][3], 0.0);
  EXPECT_EQ(code[1][3], 1.0);
  EXPECT_DOUBLE_EQ(firn[1][3][1], 1500.0 + 3.0 * 500.0);
  EXPECT_DOUBLE_EQ(t.rig.Grid("snow_storage_total")[1][3], 1000.0);
  EXPECT_EQ(f[1][4], 0.0);
  EXPECT_EQ(code[1][4], 0.0);
  // code 0 is no glacier: the open cells without snow away from glaciers stay open
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(f[3][c], 0.0) << c;
    EXPECT_EQ(code[3][c], 0.0) << c;
  }
  // a new glacier in a sub-basin without one: a code of its own and the sub-basin's flag
  EXPECT_GT(f[2][3], 0.0);
  EXPECT_EQ(code[2][3], 2.0);
  ASSERT_NE(t.model->FindGlacier(2), nullptr);
  EXPECT_EQ(t.model->FindGlacier(2)->Subbasin(), 2);
  EXPECT_EQ((*t.model->GetGlacierShares())[static_cast<size_t>(row2)].glacierized, 1);
  EXPECT_GT((*t.model->GetGlacierShares())[static_cast<size_t>(row2)].glacierSum, 0.0);

  // its melt now runs off into the sub-basin's total runoff
  TracerSubbasinTable qg;
  qg.Resize(0, 2);
  t.model->SetTotalRunoff(&qg);
  t.rig.Fill("temperature", 5.0);
  t.rig.Grid("TotalSnowStorage_onGlacier")[2][3] = t.rig.Grid("SolidSnowStorage_onGlacier")[2][3] = 0.0;
  const StepDate october{2001, 10, 1, 12};
  t.model->RunSnowStep(october);
  t.model->FinishStep(october);
  EXPECT_GT(t.rig.Grid("melt_from_firn")[2][3], 0.0);
  EXPECT_GT(qg[0][row2], 0.0);
}

TEST(GlacierYearly, A850MillimetreBalanceOnAFullHundredMetreCellAddsOneHundredthOfVolume) {
  GlacierRig t(10, 12, Glacier(11));
  for (int r = 1; r <= 10; ++r)
    for (int c = 11; c <= 12; ++c) t.rig.Grid("GlacierizedCells")[r][c] = t.rig.Grid("GlacierCodes")[r][c] = 0.0;
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  const double volume = t.model->Glaciers()[0].Volume();
  EXPECT_NEAR(volume, 28.5, 1e-12);
  t.rig.Grid("GlacierMassBalance")[4][4] = 850.0;
  t.model->UpdateGlaciersYearly();
  EXPECT_NEAR(t.model->Glaciers()[0].Volume() - volume, 0.01, 1e-12);
  EXPECT_EQ(t.model->Glaciers()[0].OldVolume(), t.model->Glaciers()[0].Volume());
}

// The change of a glacier's area is spread over its cells band by band:
// the fractions change by H cells in all, most in the lowest band.
TEST(GlacierYearly, AreaChangeSumsToTheCellsToChange) {
  for (double balance : {-2000.0, 600.0}) {
    const int rows = 20, cols = 24;
    GlacierRig t(rows, cols, Glacier(11));
    Matrix f = t.rig.Grid("GlacierizedCells"), code = t.rig.Grid("GlacierCodes");
    Matrix z = t.rig.store[GridStore::kElevation].data;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        // the glacier on columns 3..22, its tongue southward, lower
        const bool glacier = c >= 3 && c <= 22;
        f[r][c] = glacier ? 0.8 : 0.0;
        code[r][c] = glacier ? 3.0 : 0.0;
        z[r][c] = 1900.0 - 20.0 * r;
      }
    ASSERT_EQ(t.Make(), 0) << t.rig.Console();
    const double before = Sum(t.rig, "GlacierizedCells", rows, cols);
    const double oldArea = t.model->Glaciers()[0].Area();
    EXPECT_NEAR(oldArea, before * 0.01, 1e-12);
    for (int r = 1; r <= rows; ++r)
      for (int c = 3; c <= 22; ++c) t.rig.Grid("GlacierMassBalance")[r][c] = balance;
    double lowBand = 0.0, highBand = 0.0;
    for (int c = 3; c <= 22; ++c) {
      lowBand -= f[rows][c];
      highBand -= f[1][c];
    }
    testing::internal::CaptureStderr();
    t.model->UpdateGlaciersYearly();
    testing::internal::GetCapturedStderr();
    const GlacierRecord& g = t.model->Glaciers()[0];
    const double h = (g.Area() - oldArea) * 1e6 / (100.0 * 100.0);
    EXPECT_GT(std::fabs(h), 1.0) << balance;
    EXPECT_NEAR(Sum(t.rig, "GlacierizedCells", rows, cols) - before, h, 1e-5) << balance;
    // the range spans the glacier: its bands slice the elevations
    EXPECT_LT(g.Lowest(), g.Highest());
    for (int c = 3; c <= 22; ++c) {
      lowBand += f[rows][c];
      highBand += f[1][c];
    }
    EXPECT_GT(std::fabs(lowBand), std::fabs(highBand)) << balance;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        ASSERT_GE(f[r][c], 0.0);
        ASSERT_LE(f[r][c], 1.0);
        if (code[r][c] == -9999.0) {
          EXPECT_EQ(f[r][c], 0.0);
        }
      }
  }
}

// The balance of the area a glacier lost stays with the glacier.
TEST(GlacierYearly, LostBalanceIsSpreadOverTheCellsLeft) {
  const int rows = 8, cols = 8;
  GlacierRig t(rows, cols, Glacier(11));
  Matrix f = t.rig.Grid("GlacierizedCells"), z = t.rig.store[GridStore::kElevation].data;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      f[r][c] = 0.2 + 0.1 * ((r + c) % 7);
      z[r][c] = 1800.0 - 15.0 * r - 5.0 * c;
    }
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  Matrix b = t.rig.Grid("GlacierMassBalance"), fOld = t.rig.Grid("GlacierizedCellsOld");
  double before = 0.0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      b[r][c] = -1500.0 - 10.0 * r;
      fOld[r][c] = f[r][c];
      before += f[r][c] * b[r][c];
    }
  testing::internal::CaptureStderr();
  t.model->UpdateGlaciersYearly();
  testing::internal::GetCapturedStderr();
  t.model->SpreadLostMassBalance(-1);
  double after = 0.0, lost = 0.0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      if (t.rig.Grid("GlacierCodes")[r][c] >= 0.0) after += f[r][c] * b[r][c];
      lost += fOld[r][c] - f[r][c];
    }
  EXPECT_GT(lost, 1.0);
  EXPECT_NEAR(after, before, 1e-9 * std::fabs(before));
}
