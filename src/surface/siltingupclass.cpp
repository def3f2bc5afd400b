#include "surface/siltingupclass.h"

siltingupclass::siltingupclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  RefuseWhenActive();
}

void siltingupclass::LinkWaterInput(bool interceptionFirst) {
  interceptionFirst_ = interceptionFirst;
}

void siltingupclass::FlushOutputs() {}
