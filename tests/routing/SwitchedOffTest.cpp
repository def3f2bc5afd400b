// A switched-off channel routing reads its section and leaves every step alone.
#include "routing/abflussmodellklasse.h"
#include "support/SubmodelRig.h"

TEST(Routing, SwitchedOffRegistersNothing) {
  kavro_test::SubmodelRig rig(3, 4);
  rig.Section("[routing_model]\n0 # off\n60\n");
  const int32_t before = rig.GridsInUse();
  int32_t error = -1;
  abflussmodellklasse routing(error, rig.Log(), "routing_model", rig.Settings(), RoutingSetup{});
  EXPECT_EQ(error, 0);
  EXPECT_EQ(routing.GetFlowControl(), 0);
  EXPECT_EQ(routing.GetTimeInterval(), 60);
  routing.RunStep(StepDate{2001, 7, 1, 12});
  EXPECT_EQ(routing.GetMaxIrrig(), nullptr);
  EXPECT_EQ(rig.GridsInUse(), before);
  EXPECT_EQ(rig.Console().find("FATAL"), std::string::npos) << rig.Console();
}
