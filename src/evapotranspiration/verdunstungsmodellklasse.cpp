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

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(int64_t hour, int64_t day, int64_t month, int64_t year) {
  RunStep(hour, day, month, year);
}

void verdunstungsmodellklasse::ComputeSnowEvaporation(int64_t hour, int64_t day, int64_t month, int64_t year) {
  (void)hour;
  (void)day;
  (void)month;
  (void)year;
}

void verdunstungsmodellklasse::BeginRealEvapotranspiration(int64_t hour, int64_t day, int64_t month, int64_t year) {
  (void)hour;
  (void)day;
  (void)month;
  (void)year;
}

void verdunstungsmodellklasse::RunSubstep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  (void)hour;
  (void)day;
  (void)month;
  (void)year;
}

void verdunstungsmodellklasse::FinishRealEvapotranspiration(int64_t hour, int64_t day, int64_t month, int64_t year) {
  (void)hour;
  (void)day;
  (void)month;
  (void)year;
}

void verdunstungsmodellklasse::FlushStatistics() {}
