// Without the silting-up model the water the surface routing leaves on the
// surface after its last sub-step waits there for the soil's first sub-step
// of the next step: it is the soil's, and the balance closes. Before, no
// sub-model held it and every run ended with it as water lost (0.012 mm in
// four days of the small catchment, 0.25 mm in the example's twelve).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

TEST(SurfaceWaterWaiting, WithoutTheSiltingUpModelTheBalanceCloses) {
  for (const char* method : {"2", "6"}) {
    TempDir dir;
    const CommandResult run = RunSmallCatchment(dir, [&](std::string s) {
      s = SwitchedOff(s, "SiltingUpModel");
      return Replaced(s, "\n2       flow paths", std::string("\n") + method + "       flow paths");
    });
    ASSERT_EQ(run.exitCode, 0) << method << "\n" << Tail(run.output);
    const double error = BalanceFigure(run.output, "error");
    ASSERT_FALSE(std::isnan(error)) << method << "\n" << Tail(run.output);
    // measured 4e-6 mm
    EXPECT_LE(std::fabs(error), 4e-5) << "flow paths " << method << "\n" << Tail(run.output);
  }
}

}  // namespace
}  // namespace kavro_test
