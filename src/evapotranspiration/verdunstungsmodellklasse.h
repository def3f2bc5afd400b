#pragma once
// Potential and real evapotranspiration.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  verdunstungsmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  void SetRadiationCorrectionGrid(Matrix grid);
  void SetSolidSnowStorage(Matrix grid);
  void SetSnowMethod(int32_t method);
  void ReadLakeParameters(const std::string& header);
  void ComputePotentialEvapotranspiration(int64_t hour, int64_t day, int64_t month, int64_t year);
  void ComputeSnowEvaporation(int64_t hour, int64_t day, int64_t month, int64_t year);
  void BeginRealEvapotranspiration(int64_t hour, int64_t day, int64_t month, int64_t year);
  void RunSubstep(int64_t hour, int64_t day, int64_t month, int64_t year);
  void FinishRealEvapotranspiration(int64_t hour, int64_t day, int64_t month, int64_t year);
  void FlushStatistics();

 private:
  Matrix radiationCorrection_ = nullptr;
  Matrix solidSnow_ = nullptr;
  int32_t snowMethod_ = 0;
};
