// A run split in two: the second half starts from the grids the first half
// wrote by their write codes and from its section of the storage file, and
// ends where one unbroken run ends.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/TracerSubbasinTable.h"
#include "snow/SnowRig.h"

using snow_test::Glacier;
using snow_test::GlacierRig;
using snow_test::IceFirnSection;
using snow_test::SnowRig;
using snow_test::SnowSection;

namespace {

constexpr int kRows = 6, kCols = 8, kHalf = 10;

// Energy balance with slides and the deposition index, dynamic glaciers whose
// glacier part melts by the snow method, one tracer; every state grid is
// written each step as doubles under the name it is read from.
struct SplitRig {
  explicit SplitRig(bool readState) : t(kRows, kCols, Ice(readState), Snow(readState)) {
    SnowRig& rig = t.rig;
    rig.settings.writeAsciiGrids = false;
    rig.settings.writeDoubleGrids = true;
    rig.AddSlideGrids(35.0);
    rig.AddGrid("deposition_index", 0.1);
    rig.AddGrid("cloudiness", 0.5);
    rig.AddGrid("air_humidity", 0.7);
    rig.AddGrid("AspectCorrectedGlobalRadiation", 0.0);
    rig.AddGrid("concflux_tracer_1_input", 2.0);
    Matrix z = rig.store[GridStore::kElevation].data, f = rig.Grid("GlacierizedCells");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const double basin = c <= kCols / 2 ? 1.0 : 2.0;
        rig.Grid("zonegrid_soilmodel")[r][c] = basin;
        rig.Grid("GlacierCodes")[r][c] = basin;
        z[r][c] = 2600.0 - 60.0 * r - 25.0 * c;
        f[r][c] = (r + c) % 3 == 0 ? 0.0 : 0.25 * ((r * c) % 4 + 1);
      }
    tracers[1].tag = "cl_";
    tracers[1].gridext = "asc";
    tracers[1].gridcode = 1;
    tracers[1].max_conc = 100.0;
  }
  static SnowSection Snow(bool readState) {
    SnowSection s;
    s.method = 7;
    s.writeCode = 1;
    s.readGrid = readState ? 1 : 0;
    s.line42 = "snowtemp.asc  name of the snow pack temperature grid";
    s.slideMassFrac = 0.2;
    return s;
  }
  static IceFirnSection Ice(bool readState) {
    IceFirnSection g = Glacier(13);
    g.writeCode = 1;
    g.readGrid = readState ? 1 : 0;
    g.qIce = 0.5;
    return g;
  }
  void Make() {
    ASSERT_EQ(t.Make(), 0) << t.rig.Console();
    t.model->InitTracers(1, &tracers, &t.rig.statistics, StatisticsTable::kUsable);
    qg.Resize(0, t.model->Subbasins().zoneCount);
    t.model->SetTotalRunoff(&qg);
  }
  // Hourly steps from the start on, with forcing that depends on the step only.
  void Run(const StepDate& start, int first, int last) {
    for (int k = first; k < last; ++k) {
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          t.rig.Grid("temperature")[r][c] = 4.0 * std::sin(0.3 * k + r) - 1.0 + 0.2 * c;
          t.rig.Grid("precipitation")[r][c] = std::max(0.0, 3.0 * std::cos(0.2 * k + c));
          t.rig.Grid("AspectCorrectedGlobalRadiation")[r][c] = std::max(0.0, 300.0 * std::sin(0.26 * k));
        }
      const int64_t hour = start.hour - 1 + k;
      const StepDate date{start.year, start.month + (start.day + hour / 24 > 30 ? 1 : 0),
                          (start.day - 1 + hour / 24) % 30 + 1, hour % 24 + 1};
      t.model->RunSnowStep(date);
      t.model->FinishStep(date);
    }
  }
  GlacierRig t;
  tracer_info_table tracers{2};
  TracerSubbasinTable qg;
};

}  // namespace

// In March, and across the yearly glacier update on 30 September at the end of
// the first half (the glacier grids it changed are the set-up's to write).
TEST(SnowRestart, ARunSplitInTwoContinuesAsIfNeverStopped) {
  for (const StepDate start : {StepDate{2001, 3, 1, 1}, StepDate{2001, 9, 30, 25 - kHalf}}) {
    SplitRig whole(false);
    whole.Make();
    whole.Run(start, 0, 2 * kHalf);
    EXPECT_EQ(whole.t.rig.Console().find("updating glaicerlist now") != std::string::npos, start.month == 9);

    SplitRig first(false);
    first.Make();
    first.Run(start, 0, kHalf);
    const std::string state = "state.txt";
    first.t.model->ReadStorageFile(&state, 0);
    first.t.model->FinishTracers();
    first.t.model->Release();

    SplitRig second(true);
    // the files the first half wrote are the second half's initial state
    namespace fs = std::filesystem;
    for (const fs::directory_entry& e : fs::directory_iterator(first.t.rig.dir.path()))
      if (e.is_regular_file() && e.path().filename() != "control.ini")
        fs::copy_file(e.path(), second.t.rig.dir.path() / e.path().filename(), fs::copy_options::overwrite_existing);
    for (const char* name : {"GlacierizedCells", "GlacierCodes"})
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) second.t.rig.Grid(name)[r][c] = first.t.rig.Grid(name)[r][c];
    second.Make();
    second.t.model->ReadStorageFile(&state, 1);
    second.Run(start, kHalf, 2 * kHalf);

    for (const char* name :
         {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "snow_age", "snowtemp", "surftemp",
          "snowcover_outflow", "deposition", "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
          "snowtemp_onGlacier", "surftemp_onGlacier", "SnowMelt_onGlacier", "melt_from_ice", "melt_from_firn",
          "GlacierMassBalance", "OldGlacierMassBalance", "firn_WE_stack", "GlacierizedCells", "GlacierCodes",
          "concstor_tracer_1_snow_model"})
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          EXPECT_DOUBLE_EQ(second.t.rig.Grid(name)[r][c], whole.t.rig.Grid(name)[r][c])
              << start.month << " " << name << " " << r << "," << c;
    // the storage section keeps six decimals
    for (int j = 1; j <= 2; ++j) EXPECT_NEAR(second.qg[0][j], whole.qg[0][j], 1e-5) << j;
    EXPECT_GT(whole.qg[0][1] + whole.qg[0][2], 0.0);
    for (size_t g = 0; g < whole.t.model->Glaciers().size(); ++g)
      EXPECT_NEAR(second.t.model->Glaciers()[g].Volume(), whole.t.model->Glaciers()[g].Volume(),
                  1e-9 * whole.t.model->Glaciers()[g].Volume())
          << g;
    second.t.model->FinishTracers();
    whole.t.model->FinishTracers();
  }
}
