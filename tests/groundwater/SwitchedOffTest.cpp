// A switched-off groundwater flow reads its section and leaves every step alone.
#include "groundwater/gwflowclass.h"
#include "support/SubmodelRig.h"

TEST(Groundwater, SwitchedOffRegistersNothing) {
  kavro_test::SubmodelRig rig(3, 4);
  rig.ExpectSwitchedOff<gwflowclass>(
      "groundwater_flow",
      [](gwflowclass& groundwater, const StepDate& date) {
        groundwater.BeginStep(date);
        groundwater.RunStep(date);
        groundwater.WriteStepOutputs(date);
      },
      1);
}
