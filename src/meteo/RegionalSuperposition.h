#pragma once
// Superposition of input grids by region into entity grids.
#include <cstdint>
#include <string>

#include "core/teilmodellklasse.h"

class RegionalSuperposition : public teilmodellklasse {
 public:
  RegionalSuperposition(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  void WriteOutputs() {}
  void FlushStatistics() {}
};
