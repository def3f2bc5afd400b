#pragma once
// What each sub-model's header declares it takes from the others (`Inputs`)
// and offers them (`Outputs`), by the section name that the wiring table and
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
};

inline constexpr Declared kDeclared[] = {
    {section::kRadiation, expokorrklasse::Inputs, expokorrklasse::Outputs},
    {section::kEvapotranspiration, verdunstungsmodellklasse::Inputs, verdunstungsmodellklasse::Outputs},
    {section::kSnow, schneemodellklasse::Inputs, schneemodellklasse::Outputs},
    {section::kInterception, interzeptionsmodellklasse::Inputs, interzeptionsmodellklasse::Outputs},
    {section::kSiltingUp, siltingupclass::Inputs, siltingupclass::Outputs},
    {section::kSoil, unsatzonmodellklasse::Inputs, unsatzonmodellklasse::Outputs},
    {section::kSurfaceRouting, surfaceroutingclass::Inputs, surfaceroutingclass::Outputs},
    {section::kIrrigation, irrigationclass::Inputs, irrigationclass::Outputs},
    {section::kGroundwater, gwflowclass::Inputs, gwflowclass::Outputs},
    {section::kRouting, abflussmodellklasse::Inputs, abflussmodellklasse::Outputs},
};

// The declarations of the sub-model of that section; null for any other name.
inline const Declared* DeclaredBy(const std::string& section) {
  for (const Declared& m : kDeclared)
    if (section == m.section) return &m;
  return nullptr;
}

}  // namespace kavro_test
