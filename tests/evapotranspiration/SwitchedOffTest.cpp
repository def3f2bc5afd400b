// Switched-off evapotranspiration, radiation correction, interception and
// irrigation read their sections and leave every step alone.
#include "evapotranspiration/expokorrklasse.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/irrigationclass.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "support/SubmodelRig.h"

TEST(Evapotranspiration, SwitchedOffModelsRegisterNothing) {
  kavro_test::SubmodelRig rig(3, 4);
  // This model's step is split into four calls, so the callback makes each one itself, in the
  // order of a running step: potentials, the snow evaporation that draws on them, then the real
  // evapotranspiration.
  rig.ExpectSwitchedOff<verdunstungsmodellklasse>("evapotranspiration",
                                                  [](verdunstungsmodellklasse& model, const StepDate& date) {
                                                    model.ComputePotentialEvapotranspiration(date);
                                                    model.ComputeSnowEvaporation(date);
                                                    model.BeginRealEvapotranspiration(date);
                                                    // Closes what the Begin call opened; in an active
                                                    // model the snow evaporation is added to the total
                                                    // here, so it comes last.
                                                    model.FinishRealEvapotranspiration(date);
                                                  });
  // Taking the base class by reference lets one callback serve the three models below.
  const auto step = [](teilmodellklasse& model, const StepDate& date) { model.RunStep(date); };
  rig.ExpectSwitchedOff<expokorrklasse>("radiation_correction", step);
  rig.ExpectSwitchedOff<interzeptionsmodellklasse>("interception_model", step);
  rig.ExpectSwitchedOff<irrigationclass>("irrigation", step);
}
