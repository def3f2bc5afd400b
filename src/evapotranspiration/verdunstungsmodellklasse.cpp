#include "evapotranspiration/verdunstungsmodellklasse.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  RefuseWhenActive();
}

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(Matrix grid) {
  radiationCorrection_ = grid;
}

void verdunstungsmodellklasse::SetSolidSnowStorage(Matrix grid) {
  solidSnow_ = grid;
}

void verdunstungsmodellklasse::SetSnowMethod(int32_t method) {
  snowMethod_ = method;
}

void verdunstungsmodellklasse::ReadLakeParameters(const std::string& header) {
  (void)header;
}

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(const StepDate& date) {
  RunStep(date);
}

void verdunstungsmodellklasse::ComputeSnowEvaporation(const StepDate& date) {
  (void)date;
}

void verdunstungsmodellklasse::BeginRealEvapotranspiration(const StepDate& date) {
  (void)date;
}

void verdunstungsmodellklasse::RunSubstep(const StepDate& date) {
  (void)date;
}

void verdunstungsmodellklasse::FinishRealEvapotranspiration(const StepDate& date) {
  (void)date;
}

void verdunstungsmodellklasse::FlushStatistics() {}
