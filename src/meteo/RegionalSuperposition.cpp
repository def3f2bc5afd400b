#include "meteo/RegionalSuperposition.h"

RegionalSuperposition::RegionalSuperposition(DiagnosticsLog& log, const std::string& section,
                                             const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  RefuseWhenActive();
}
