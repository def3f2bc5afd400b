// A switched-off unsaturated zone reads its section and leaves every step alone.
#include "support/SubmodelRig.h"
#include "unsatzone/unsatzonmodellklasse.h"

TEST(UnsaturatedZone, SwitchedOffRegistersNothing) {
  kavro_test::SubmodelRig rig(3, 4);
  rig.ExpectSwitchedOff<unsatzonmodellklasse>(
      "unsatzon_model",
      [](unsatzonmodellklasse& unsat, const StepDate& date) {
        unsat.BeginStep(date);
        unsat.RunStep(date);
        unsat.FinishStep(date);
      },
      1);
}
