#include "evapotranspiration/interzeptionsmodellklasse.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  RefuseWhenActive();
}

int32_t interzeptionsmodellklasse::GetMethod() const {
  return flowControl_ > 0 ? method_ : 0;
}

void interzeptionsmodellklasse::FlushStatistics() {}
