// The hand-offs between sub-models as a user meets them: a consumer switched
// on without the sub-model it takes its input from ends the set-up with one
// FATAL naming both, before any step; the table of hand-offs stands in the
// diagnostics file at DEBUG and only there.
#include <gtest/gtest.h>

#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

CommandResult RunWithDiagnostics(const TempDir& dir, const std::string& ini, const std::string& level) {
  return RunCommand("OMP_NUM_THREADS=1 '" + KavroBinary() + "' -diagfile:diag.xml -diaglevel:" + level + " " + ini,
                    dir.path().string());
}

TEST(WiringRun, AConsumerWithoutItsProducerEndsTheSetUpNamingBoth) {
  TempDir dir;
  // the surface routing routes the soil model's runoff; the soil model stays off
  const std::string control = Replaced(CopyExample(dir), "[SurfaceRoutingModel]\n0\n$time\n",
                                       "[SurfaceRoutingModel]\n1\n$time\n2\nqdsr.tab 2024\nqisr.tab 2024\n"
                                       "qbsr.tab 2024\nqgsr.tab 2024\nvelocity.stk\n0\nflux.stk\n0\n0.001\n20\n"
                                       "1e-9\n100\n60\n600\n0.01\n1\n0\n");
  WriteFile(dir / "alone.ini", control);
  const CommandResult run = RunWithDiagnostics(dir, "alone.ini", "INFO");
  EXPECT_EQ(run.exitCode, 57) << Tail(run.output);
  EXPECT_NE(run.output.find("FATAL: the sub-model SurfaceRoutingModel needs its input baseflow (record) [m3/s] from "
                            "unsatzon_model"),
            std::string::npos)
      << Tail(run.output);
  // found at set-up: no step ran
  EXPECT_EQ(run.output.find("time loop:"), std::string::npos) << Tail(run.output);
  EXPECT_NE(ReadFile(dir / "diag.xml").find("needs its input baseflow"), std::string::npos);
}

TEST(WiringRun, TheTableOfHandOffsStandsInTheDiagnosticsFileAtDebugOnly) {
  TempDir dir;
  WriteFile(dir / "soil.ini", WithSoilModel(CopyExample(dir), 1, 1, 0));
  for (const std::string level : {"DEBUG", "INFO"}) {
    const CommandResult run = RunWithDiagnostics(dir, "soil.ini", level);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    const std::string diagnostics = ReadFile(dir / "diag.xml");
    // without interception and snow the precipitation itself reaches the ground
    const bool shown = diagnostics.find("wiring of the sub-models") != std::string::npos &&
                       diagnostics.find("precipitation: water reaching the ground grid [mm] -&gt; unsatzon_model") !=
                           std::string::npos &&
                       diagnostics.find("unsatzon_model: total runoff (record) [m3/s] -&gt; groundwater_flow") !=
                           std::string::npos;
    EXPECT_EQ(shown, level == "DEBUG") << level << "\n" << diagnostics.substr(0, 4000);
  }
}

}  // namespace
}  // namespace kavro_test
