// A switched-off channel routing reads its section and leaves every step alone.
#include "routing/abflussmodellklasse.h"
#include "support/SubmodelRig.h"

TEST(Routing, SwitchedOffRegistersNothing) {
  kavro_test::SubmodelRig rig(3, 4);
  rig.ExpectSwitchedOff<abflussmodellklasse>("routing_model",
                                             [](abflussmodellklasse& routing, const StepDate& date) {
                                               routing.RunStep(date);
                                               EXPECT_EQ(routing.GetMaxIrrig(), nullptr);
                                             },
                                             RoutingSetup{});
}
