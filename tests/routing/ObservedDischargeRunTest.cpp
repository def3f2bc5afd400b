// Observed discharge as a user of the whole program meets it: the July
// valley with the soil model, one groundwater layer and the routing of its
// three sub-basins, compared with an observed file at the outlet.
#include <gtest/gtest.h>

#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// An observed file that begins a day after the start of the run: nothing
// was compared, and every step said that its date was not found "(end of
// discharge file at ...)", as if the file had ended. One WARNING at the
// set-up now names the file, its first and last record and the start date;
// the step entries stay.
TEST(ObservedDischargeRun, AFileWithoutTheStartDateIsNamedOnceAtTheSetUp) {
  TempDir dir;
  std::string control =
      WithGroundwaterAndRouting(WithSoilModel(WithEvapotranspirationStandIns(CopyExample(dir)), 1, 2, 0));
  control = Replaced(control, "qstat.tab 2024\nnone.txt\n0\n0\n", "qstat.tab 2024\nobserved.txt\n1\n3 1\n0\n");
  WriteFile(dir / "run.ini", control);
  std::string observed = "observed discharge [m3/s]\nYYYY MM DD HH outlet\n";
  for (int day = 2; day <= 3; ++day)
    for (int hour = 1; hour <= 24; ++hour)
      observed += "2021 7 " + std::to_string(day) + " " + std::to_string(hour) + " 0.4\n";
  WriteFile(dir / "observed.txt", observed);
  const CommandResult run = RunExample(dir, "run.ini", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  EXPECT_EQ(Occurrences(run.output, "the observed discharge file observed.txt holds no record of the start date "
                              "YYYY=2021, MM=7, DD=1, HH=1 of the run (its records run from YYYY=2021, MM=7, DD=2, "
                              "HH=1 to YYYY=2021, MM=7, DD=3, HH=24): the routed discharge is compared with none of "
                              "them, and no goodness of fit is computed"),
            1u)
      << Tail(run.output);
  const std::string diagnostics = ReadFile(dir / "Kavro_Diag.xml");
  EXPECT_EQ(Occurrences(diagnostics, "<line level=\"2\" description= \"the observed discharge file"), 1u);
  EXPECT_EQ(Occurrences(run.output, "observed runoff: actual date "), 48u);
  // the WARNING comes before the first step
  EXPECT_LT(run.output.find("holds no record of the start date"), run.output.find("end of initialization reached"));
}

}  // namespace
}  // namespace kavro_test
