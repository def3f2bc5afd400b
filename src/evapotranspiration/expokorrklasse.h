#pragma once
// Radiation and exposition correction of the incoming radiation.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class expokorrklasse : public teilmodellklasse {
 public:
  expokorrklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  Matrix GetRadiationCorrectionGrid() const;
};
