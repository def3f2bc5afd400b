#pragma once
// Silting-up of the soil surface by rain energy.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class siltingupclass : public teilmodellklasse {
 public:
  siltingupclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  void LinkWaterInput(bool interceptionFirst);
  void FlushOutputs();

 private:
  bool interceptionFirst_ = false;
};
