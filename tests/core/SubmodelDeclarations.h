#pragma once
// What each sub-model's header declares it takes from the others (`Inputs`),
// offers them (`Outputs`) and whether it keeps water (`kWater`), by the section name that the wiring table and
// the grid store give it.
#include <span>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/SubmodelSections.h"
#include "evapotranspiration/expokorrklasse.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/irrigationclass.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "groundwater/gwflowclass.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "surface/siltingupclass.h"
#include "surface/surfaceroutingclass.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace kavro_test {

struct Declared {
  const char* section;
  std::span<const HandOff> inputs;
  std::span<const HandOff> outputs;
  Water water;  // its place in the water balance
};

inline constexpr Declared kDeclared[] = {
    {section::kRadiation, expokorrklasse::Inputs, expokorrklasse::Outputs, expokorrklasse::kWater},
    {section::kEvapotranspiration, verdunstungsmodellklasse::Inputs, verdunstungsmodellklasse::Outputs, verdunstungsmodellklasse::kWater},
    {section::kSnow, schneemodellklasse::Inputs, schneemodellklasse::Outputs, schneemodellklasse::kWater},
    {section::kInterception, interzeptionsmodellklasse::Inputs, interzeptionsmodellklasse::Outputs, interzeptionsmodellklasse::kWater},
    {section::kSiltingUp, siltingupclass::Inputs, siltingupclass::Outputs, siltingupclass::kWater},
    {section::kSoil, unsatzonmodellklasse::Inputs, unsatzonmodellklasse::Outputs, unsatzonmodellklasse::kWater},
    {section::kSurfaceRouting, surfaceroutingclass::Inputs, surfaceroutingclass::Outputs, surfaceroutingclass::kWater},
    {section::kIrrigation, irrigationclass::Inputs, irrigationclass::Outputs, irrigationclass::kWater},
    {section::kGroundwater, gwflowclass::Inputs, gwflowclass::Outputs, gwflowclass::kWater},
    {section::kRouting, abflussmodellklasse::Inputs, abflussmodellklasse::Outputs, abflussmodellklasse::kWater},
};

// The declarations of the sub-model of that section; null for any other name.
inline const Declared* DeclaredBy(const std::string& section) {
  for (const Declared& m : kDeclared)
    if (section == m.section) return &m;
  return nullptr;
}

}  // namespace kavro_test
