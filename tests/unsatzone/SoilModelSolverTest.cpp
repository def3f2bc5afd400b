// The column solver run by the soil model object: RunStep solves every
// active cell from the grids the object set up, logs sub-steps that needed
// more than 100 iterations and fills the rows of the control cell.
#include <gtest/gtest.h>

#include "unsatzone/SoilModelRig.h"

using kavro_test::SoilModelRig;
using kavro_test::SoilSection;

namespace {

double ColumnWater(unsatzonmodellklasse& m, int32_t r, int32_t c) {
  const SoilGrids& g = m.Grids();
  const double* D = m.Profiles().Thickness(1);
  double s = 0.0;
  for (int32_t k = 1; k <= m.LayerCount(); ++k) s += g.theta[r][c][k] * D[k] * 1000.0;
  return s;
}

}  // namespace

TEST(SoilModelSolver, RunStepSolvesEveryActiveCellAndKeepsItsWater) {
  SoilModelRig rig(2, 3);
  rig.Add("precipitation", 6.0);
  rig.Blank(2, 3);
  SoilSection section = kavro_test::OneSubbasin();
  section.controlPoint = "1 2";
  auto model = rig.Build(section);
  model->LinkWaterInput(false);
  model->InitTracers(0, nullptr, &rig.statistics, 200);
  const double before = ColumnWater(*model, 1, 1);
  model->BeginStep(StepDate{2004, 7, 1, 6});
  model->RunStep(StepDate{2004, 7, 1, 6});
  const SoilGrids& g = model->Grids();
  EXPECT_NEAR(g.totalInfiltration[1][1], 6.0, 1e-9);
  const double out = g.directflow[1][1] + g.interflow[1][1] + g.baseflow[1][1] + g.realTranspiration[0][1][1];
  EXPECT_NEAR(ColumnWater(*model, 1, 1) - before, 6.0 - out, 1e-9);
  EXPECT_EQ(g.totalInfiltration[2][3], -9999.0);  // outside the zone grid: untouched
  // the control cell's rows: infiltration among the other data
  ASSERT_TRUE(model->ControlPoint().active);
  ASSERT_EQ(model->ControlPoint().otherData.FillCount(), 1);
  EXPECT_NEAR(model->ControlPoint().otherData.ValuesOf(1)[4], 6.0, 1e-9);
  EXPECT_EQ(model->ControlPoint().etrDetail.FillCount(), 1);
  EXPECT_EQ(model->ControlPoint().interflow.FillCount(), 1);
}

TEST(SoilModelSolver, StandInsOfTheRealEvapotranspirationHoldTheStepAlone) {
  // the evapotranspiration switched off: its real grids are standard grids that nobody else clears
  SoilModelRig rig(1, 1);
  rig.Add("precipitation", 0.0);
  rig.Set("vegetation_coverage_degree1", 1.0);
  rig.Set("pot_transpiration1", 0.2);
  rig.Set("potential_evaporation", 0.05);
  auto model = rig.Build(kavro_test::OneSubbasin());
  model->LinkWaterInput(false);
  model->InitTracers(0, nullptr, &rig.statistics, 200);
  const SoilGrids& g = model->Grids();
  for (int32_t hour = 1; hour <= 3; ++hour) {
    const double before = ColumnWater(*model, 1, 1);
    model->BeginStep(StepDate{2004, 7, 1, hour});
    model->RunStep(StepDate{2004, 7, 1, hour});
    const double real = g.realTranspiration[0][1][1];
    EXPECT_GT(g.realTranspiration[1][1][1], 0.05) << "hour " << hour;
    EXPECT_LE(real, 0.25 + 1e-12) << "hour " << hour;  // no more than the step's potential
    const double out = g.directflow[1][1] + g.interflow[1][1] + g.baseflow[1][1] + real;
    EXPECT_NEAR(ColumnWater(*model, 1, 1) - before, -out, 1e-9) << "hour " << hour;
  }
}

TEST(SoilModelSolver, SubstepsBeyondOneHundredIterationsAreLoggedInRowOrder) {
  SoilModelRig rig(2, 2);
  rig.Add("precipitation", 3.0);
  rig.extraSections = "[unsatzon_tuning]\nmax_error = 0\nmax_iterations = 101\n\n";
  auto model = rig.Build(kavro_test::OneSubbasin());
  model->LinkWaterInput(false);
  model->InitTracers(0, nullptr, &rig.statistics, 200);
  model->RunStep(StepDate{2004, 7, 1, 6});
  const std::string log = kavro_test::ReadFile(rig.dir / "modell_0.log");
  const size_t first = log.find(" 1. 7.,  6 h r=  1, c=  1 : ziter=101, max_err = ");
  const size_t last = log.find(" 1. 7.,  6 h r=  2, c=  2 : ziter=101");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(first, last);
  // with the default limit of 100 nothing is logged
  SoilModelRig quiet(1, 1);
  quiet.Add("precipitation", 3.0);
  quiet.extraSections = "[unsatzon_tuning]\nmax_error = 0\n\n";
  auto other = quiet.Build(kavro_test::OneSubbasin());
  other->LinkWaterInput(false);
  other->InitTracers(0, nullptr, &quiet.statistics, 200);
  other->RunStep(StepDate{2004, 7, 1, 6});
  EXPECT_EQ(kavro_test::ReadFile(quiet.dir / "modell_0.log").find("ziter"), std::string::npos);
  // a log file that cannot be opened stops the run with code 5
  SoilModelRig blocked(1, 1);
  blocked.Add("precipitation", 3.0);
  blocked.extraSections = rig.extraSections;
  std::filesystem::create_directory(blocked.dir / "modell_0.log");
  auto third = blocked.Build(kavro_test::OneSubbasin());
  third->LinkWaterInput(false);
  third->InitTracers(0, nullptr, &blocked.statistics, 200);
  EXPECT_EQ(kavro_test::CodeOf([&] { third->RunStep(StepDate{2004, 7, 1, 6}); }), 5);
  EXPECT_NE(blocked.Console().find("error opening log-file modell_0.log"), std::string::npos);
}

// With the silting-up model's runoff and the surface routing on, the water the
// routing leaves in "SurfStorSiltingUp" enters the soil from the second soil
// sub-step of a time step on; in the first the silting-up model has already
// put it into the water input, and without the routing nobody left it there.
TEST(SoilModelSolver, SurfaceStorageEntersFromTheSecondSubstepWithSurfaceRouting) {
  for (const bool routing : {true, false}) {
    SoilModelRig rig(1, 1);
    rig.substeps = 3;
    rig.Add("precipitation", 0.0);
    rig.Add("DirectRunoffSiltingUp", 0.0);
    const Matrix surface = rig.Add("SurfStorSiltingUp", 0.0);
    auto model = rig.Build(kavro_test::OneSubbasin());
    model->LinkWaterInput(false);
    model->InitTracers(0, nullptr, &rig.statistics, 200);
    if (routing) model->SetSurfaceRoutingActive(1);
    for (int32_t hour = 6; hour <= 7; ++hour) {
      const StepDate date{2004, 7, 1, hour};
      model->BeginStep(date);
      for (int32_t j = 1; j <= 3; ++j) {
        surface[1][1] = 4.0;  // what the routing left on the cell
        model->RunStep(date);
        const double taken = routing && j > 1 ? 4.0 : 0.0;
        EXPECT_NEAR(model->Grids().totalInfiltration[1][1], taken, 1e-9) << routing << " " << hour << " " << j;
      }
    }
  }
}
