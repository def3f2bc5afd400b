// A switched-off snow model reads its section and leaves every step alone.
#include "snow/schneemodellklasse.h"
#include "support/SubmodelRig.h"

TEST(SnowModel, SwitchedOffRegistersNothing) {
  kavro_test::SubmodelRig rig(3, 4);
  rig.ExpectSwitchedOff<schneemodellklasse>("snow_model", [](schneemodellklasse& snow, const StepDate& date) {
    snow.RunSnowStep(date);
    snow.FinishStep(date);
  });
}
