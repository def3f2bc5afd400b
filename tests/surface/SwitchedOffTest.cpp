// Switched-off surface routing and silting-up read their sections and leave
// every step alone.
#include "support/SubmodelRig.h"
#include "surface/siltingupclass.h"
#include "surface/surfaceroutingclass.h"

TEST(Surface, SwitchedOffModelsRegisterNothing) {
  kavro_test::SubmodelRig rig(3, 4);
  rig.ExpectSwitchedOff<surfaceroutingclass>(
      "SurfaceRoutingModel",
      [](surfaceroutingclass& surface, const StepDate& date) {
        surface.BeginStep(date);
        surface.RunStep(date);
        surface.FinishStep(date);
      },
      1);
  rig.ExpectSwitchedOff<siltingupclass>("SiltingUpModel",
                                        [](siltingupclass& silting, const StepDate& date) { silting.RunStep(date); });
}
