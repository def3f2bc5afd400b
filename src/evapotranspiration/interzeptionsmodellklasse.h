#pragma once
// Interception storage, its evaporation and the throughfall.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  interzeptionsmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  int32_t GetMethod() const;
  void FlushStatistics();

 private:
  int32_t method_ = 0;
};
