// The groundwater model's frame in time: the control-point file and its
// buffer, grid outputs, tracers per layer (names, initial storage, decay of a
// sub-step, mixing, zone sums) and the release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "GroundwaterRig.h"

using kavro_test::Contains;
using kavro_test::GroundwaterRig;
using kavro_test::GroundwaterSection;
using kavro_test::kDate;
using kavro_test::kSoilDepth;
using kavro_test::OwnedGrid;
using kavro_test::ReadFile;

namespace {

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string G(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

TracerDefinition Tracer(const std::string& tag, bool radioactive, bool evaporating, double gwini) {
  TracerDefinition d;
  d.tag = tag;
  d.radioactive = radioactive ? 1 : 0;
  d.evaporating = evaporating ? 1 : 0;
  d.half_time = radioactive ? 1.0 : TracerDefinition::kNoHalfTime;
  d.gwini = gwini;
  d.statcode = 1001;  // mode 1, every step
  d.statext = "sta";
  d.gridext = "asc";
  return d;
}

}  // namespace

TEST(GroundwaterOutputs, ControlPointFileRecordsEverySubstep) {
  GroundwaterRig rig(3, 4, 2);
  rig.Fill(rig.distance, [](int r, int c) { return -0.5 - 0.1 * r - 0.01 * c; });
  rig.fixedFlux[1][1][4] = -1e-6;
  rig.Fill(rig.kx[2], [](int, int) { return 0.0; });  // layer 2 keeps its heads
  rig.Fill(rig.ky[2], [](int, int) { return 0.0; });
  GroundwaterSection s;
  s.layers = 2;
  s.controlPoint = "1 4";
  auto m = rig.Make(s, 2);
  const std::string file = rig.dir / "gw_point.txt";
  EXPECT_EQ(ReadFile(file),
            "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][4][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t"
            "[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n");
  m->SetInitialised(1);
  rig.Step(*m, kDate, 2);
  EXPECT_EQ(m->ControlPointCount(), 2u);
  m->FlushOutputs();
  EXPECT_EQ(m->ControlPointCount(), 0u);
  // both sub-steps carry the step's date; north and east lie outside the grid
  std::string row = "2003\t7\t14\t12";
  for (int l = 1; l <= 2; ++l)
    row += "\t" + G(m->Head(l)[1][4]) + "\t-8888\t-8888\t" + G(m->Head(l)[2][4]) + "\t" + G(m->Head(l)[1][3]) + "\t" +
           G(rig.baseflow[1][4]);
  const std::string text = ReadFile(file);
  ASSERT_EQ(Lines(text), 3u);
  EXPECT_TRUE(Contains(text, "\n" + row + "\n" + row + "\n")) << text << "\n" << row;
  EXPECT_GT(rig.baseflow[1][4], 0.0);
  // the release finds the buffer empty
  m->Release();
  EXPECT_EQ(Lines(ReadFile(file)), 3u);
}

TEST(GroundwaterOutputs, ControlPointBufferOfOneLayerHolds23831Rows) {
  GroundwaterRig rig(1, 1, 1);
  GroundwaterSection s;
  s.controlPoint = "1 1";
  auto m = rig.Make(s);
  ASSERT_EQ(m->ControlPointCapacity(), 2097152u / 88u);
  m->BeginStep(kDate);
  for (uint64_t k = 1; k < 23831; ++k) m->RunStep(kDate);
  EXPECT_EQ(m->ControlPointCount(), 23830u);
  EXPECT_FALSE(Contains(rig.Console(), "buffer-bytes"));
  m->RunStep(kDate);  // fills the buffer and writes it
  EXPECT_EQ(m->ControlPointCount(), 0u);
  EXPECT_TRUE(Contains(rig.Console(), "write " + (rig.dir / "gw_point.txt") + "(2097128 of 2097152 buffer-bytes)"))
      << rig.Console().substr(rig.Console().size() - 300);
  EXPECT_EQ(Lines(ReadFile(rig.dir / "gw_point.txt")), 23832u);

  // a run whose initialisation did not complete leaves what is buffered
  m->RunStep(kDate);
  m->SetInitialised(0);
  m->Release();
  EXPECT_EQ(Lines(ReadFile(rig.dir / "gw_point.txt")), 23832u);
}

TEST(GroundwaterOutputs, ControlPointFileThatCannotBeWritten) {
  GroundwaterRig rig(1, 1, 1);
  GroundwaterSection s;
  s.controlPoint = "1 1";
  s.controlFile = "missing_folder/point.txt";
  EXPECT_EQ(kavro_test::CodeOf([&] { rig.Make(s); }), gwflowclass::kControlPointFileCreate);
  EXPECT_TRUE(Contains(rig.Console(), "error opening file for gw-fluxes (single point) \n-> check disk space"));

  GroundwaterRig later(1, 1, 1);
  s.controlFile = "point.txt";
  auto m = later.Make(s);
  m->BeginStep(kDate);
  m->RunStep(kDate);
  std::filesystem::remove(later.dir / "point.txt");
  std::filesystem::create_directory(later.dir / "point.txt");  // a folder cannot be appended to
  EXPECT_EQ(kavro_test::CodeOf([&] { m->FlushOutputs(); }), gwflowclass::kControlPointFileAppend);
  EXPECT_EQ(m->ControlPointCount(), 1u);
}

TEST(GroundwaterOutputs, GridsWrittenAfterTheStep) {
  GroundwaterRig rig(2, 3, 1);
  GroundwaterSection s;
  s.headCodes = {1};
  s.balanceCodes = {1};
  auto m = rig.Make(s);
  rig.Step(*m, kDate);
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "gw_head_1.asc"));
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "gw_balance_1.asc"));
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "gw_flow_x_1.asc"));
}

TEST(GroundwaterOutputs, TracerGridsAndStatisticsPerLayer) {
  GroundwaterRig rig(2, 3, 3);
  rig.tracers = {TracerDefinition{}, Tracer("abc", false, false, 0.5), Tracer("rad", true, true, 4.0)};
  GroundwaterSection s;
  s.layers = 3;
  s.interval = 1440;
  auto m = rig.Make(s, 4);
  rig.InitTracers(*m, 2);
  for (int t = 1; t <= 2; ++t) {
    int32_t last = 0;
    for (int l = 1; l <= 3; ++l) {
      const std::string name =
          "concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(l) + "_groundwater_flow";
      last = m->FindGrid(name, false);
      ASSERT_GT(last, 0) << name;
      const std::string tag = t == 1 ? "abc" : "rad";
      EXPECT_EQ(rig.store[last].fileName, tag + std::to_string(l) + "grou.asc");
      EXPECT_TRUE(std::filesystem::exists(rig.dir / (tag + "grou" + std::to_string(l) + ".sta"))) << tag << l;
    }
    EXPECT_EQ(m->FindGrid("concflux_tracer_" + std::to_string(t) + "_groundwater_flow", false), last + 1);
  }
  // initial storage: the "gwini" value of an evaporating tracer, else thickness x coefficient x 1000 x "gwini"
  EXPECT_DOUBLE_EQ(m->TracerStorage(1, 1)[1][1], kSoilDepth * 0.1 * 1000.0 * 0.5);
  EXPECT_DOUBLE_EQ(m->TracerStorage(1, 2)[1][1], 10.0 * 0.1 * 1000.0 * 0.5);
  EXPECT_DOUBLE_EQ(m->TracerStorage(2, 3)[2][3], 4.0);

  // a radioactive tracer with a half-life of a day decays by a quarter day per sub-step
  rig.Step(*m, kDate, 1);
  EXPECT_NEAR(m->TracerStorage(2, 2)[2][2], 4.0 * std::exp(-0.25 * std::log(2.0)), 1e-9);
  EXPECT_NEAR(m->TracerStorage(1, 2)[2][2], 500.0, 1e-9);
  // one statistics row per time step, whatever the number of sub-steps
  rig.Step(*m, StepDate{2003, 7, 15, 12}, 4);
  rig.Step(*m, StepDate{2003, 7, 16, 12}, 4);
  m->FinishTracers();
  EXPECT_EQ(m->FindGrid("concstor_tracer_1_layer_1_groundwater_flow", false), 0);
  const std::string statistics = ReadFile(rig.dir / "radgrou2.sta");
  for (const char* date : {"2003\t 7\t14\t12", "2003\t 7\t15\t12", "2003\t 7\t16\t12"})
    EXPECT_TRUE(Contains(statistics, date)) << statistics;
}

TEST(GroundwaterOutputs, TracerMixingAndZoneSums) {
  GroundwaterRig rig(4, 5, 2);
  rig.Fill(rig.distance, [](int r, int c) { return -0.3 - 0.1 * r - 0.05 * c; });
  rig.Fill(rig.kolmation[1], [](int, int) { return 1e-5; });
  rig.fixedFlux[2][2][4] = -1e-6;
  OwnedGrid& glacier = rig.Optional("GlacierizedCells", 0.0);
  glacier[3][2] = 1.0;
  rig.tracers = {TracerDefinition{}, Tracer("con", false, true, 5.0)};
  GroundwaterSection s;
  s.layers = 2;
  s.sor = 1.5;
  auto m = rig.Make(s);
  rig.InitTracers(*m, 1);
  // every layer at 5: mixing water of equal concentration keeps it
  m->BeginStep(kDate);
  m->RunStep(kDate);
  for (int l = 1; l <= 2; ++l)
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c) EXPECT_NEAR(m->TracerStorage(1, l)[r][c], 5.0, 1e-12) << l << r << c;
  // each computed cell but the glaciated one adds its mixed value and weight 1
  const ZoneRecord& sums = m->TracerZoneSums(1, 1)[1];
  EXPECT_NEAR(sums.cellCount, 5.0 * 19, 1e-10);
  EXPECT_EQ(sums.weightSum2, 19.0);
  EXPECT_GT(sums.weightSum, 0.0);
  m->RunStep(kDate);  // a second sub-step of the step adds to the same sums
  EXPECT_EQ(m->TracerZoneSums(1, 1)[1].weightSum2, 38.0);

  // a fully glaciated cell keeps the concentrations of its own layers
  m->TracerStorage(1, 1)[3][2] = 2.0;
  m->TracerStorage(1, 2)[3][2] = 9.0;
  m->TracerStorage(1, 2)[4][5] = 7.0;
  m->RunStep(kDate);
  EXPECT_EQ(m->TracerStorage(1, 1)[3][2], 2.0);
  EXPECT_EQ(m->TracerStorage(1, 2)[3][2], 9.0);
  // a richer cell takes in water of its neighbours (its head is the lowest)
  EXPECT_LT(m->TracerStorage(1, 2)[4][5], 7.0);
  EXPECT_GT(m->TracerStorage(1, 2)[4][5], 5.0);
  m->FinishTracers();
}
