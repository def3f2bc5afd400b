#include "evapotranspiration/expokorrklasse.h"

expokorrklasse::expokorrklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  RefuseWhenActive();
}

Matrix expokorrklasse::GetRadiationCorrectionGrid() const {
  return nullptr;
}
