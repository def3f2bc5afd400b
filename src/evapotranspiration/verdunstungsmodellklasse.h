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
  void ComputePotentialEvapotranspiration(const StepDate& date);
  void ComputeSnowEvaporation(const StepDate& date);
  void BeginRealEvapotranspiration(const StepDate& date);
  void RunSubstep(const StepDate& date);
  void FinishRealEvapotranspiration(const StepDate& date);
  void FlushStatistics();

 private:
  Matrix radiationCorrection_ = nullptr;
  Matrix solidSnow_ = nullptr;
  int32_t snowMethod_ = 0;
};
