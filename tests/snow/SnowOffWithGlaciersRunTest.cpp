// The snow model switched off while the glacier grid stays listed: no glacier
// holds, melts or makes water, the rain on the ice leaves as runoff in its
// step, and the run's water balance closes whichever other sub-models are off.
// The soil model used to add to the runoff what the total-runoff table held,
// which without the snow model was its own runoff of the step before: the
// runoff grew step by step (hundreds of mm made in four days).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

TEST(SnowOffWithGlaciers, TheRunClosesItsBalanceAndNoIceMelts) {
  struct Case {
    const char* name;
    std::vector<const char*> alsoOff;
    double tolerance;  // [mm], about ten times the error measured
  };
  const std::vector<Case> cases = {
      // 1e-4 mm, from the channel routing
      {"snow model off", {}, 1e-3},
      // 1.1e-3 mm, as with the snow model on (8.4e-4 mm): the soil's baseflow without the groundwater model
      {"and groundwater off", {"groundwater_flow"}, 1e-2},
      {"and surface routing off", {"SurfaceRoutingModel"}, 1e-3},
      {"and irrigation off", {"irrigation"}, 1e-3},
      {"and silting-up off", {"SiltingUpModel"}, 1e-3},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const CommandResult run = RunSmallCatchment(dir, [&](std::string s) {
      // the glacier grid stays among the standard grids
      EXPECT_NE(s.find(" ice_firn "), std::string::npos);
      s = SwitchedOff(s, "snow_model");
      for (const char* section : c.alsoOff) s = SwitchedOff(s, section);
      return s;
    });
    ASSERT_EQ(run.exitCode, 0) << c.name << "\n" << Tail(run.output);
    const double error = BalanceFigure(run.output, "error");
    ASSERT_FALSE(std::isnan(error)) << c.name << "\n" << Tail(run.output);
    // before: -402 mm with exit 0, or the end with 199
    EXPECT_LE(std::fabs(error), c.tolerance) << c.name << "\n" << Tail(run.output);
    EXPECT_EQ(BalanceFigure(run.output, "ice and firn melt"), 0.0) << c.name;
    EXPECT_EQ(run.output.find("WARNING: the water balance"), std::string::npos) << c.name << "\n" << Tail(run.output);
  }
}

// The canopy before the snow model (interception method 11) takes the whole
// cell's rain; on the ice it holds none and passes it on, to the snow model's
// glaciers or, without them, to the runoff. Before, a whole glacier cell
// passed nothing on: 1.98 mm lost in four days with the snow model on.
TEST(SnowOffWithGlaciers, ACanopyBeforeTheSnowPassesTheRainOnTheIce) {
  for (const bool snow : {true, false}) {
    TempDir dir;
    const CommandResult run = RunSmallCatchment(dir, [&](std::string s) {
      s = Replaced(s, "[interception_model]\n1       on\n$time   time interval in minutes\n1 ",
                   "[interception_model]\n1       on\n$time   time interval in minutes\n11 ");
      return snow ? s : SwitchedOff(s, "snow_model");
    });
    ASSERT_EQ(run.exitCode, 0) << snow << "\n" << Tail(run.output);
    const double error = BalanceFigure(run.output, "error");
    ASSERT_FALSE(std::isnan(error)) << snow << "\n" << Tail(run.output);
    // measured 3.9e-6 mm with the snow model, 1e-4 mm without (the channel routing's)
    EXPECT_LE(std::fabs(error), snow ? 4e-5 : 1e-3) << snow << "\n" << Tail(run.output);
  }
}

}  // namespace
}  // namespace kavro_test
