// Variable grids, periodic grids and the statistics of the set-up object's grids.
#include "setup/defaultini.h"

namespace {
constexpr const char* kNotYet = " is not available in this version of Kavro";
}

void defaultini::ReadVariableGrids() {
  OpenControl("error opening ");
  FindSection("[variable_grids]", true);
  int32_t count = 0;
  ReadValue(count, " number of variable grids ");
  control_.Close();
  if (count > 0) ThrowFatal(*log_, errc::kValueMissing, "[variable_grids]: reading variable grids", kNotYet);
}

void defaultini::CreateGridStatistics() {
  for (int32_t p = 1; p <= gridCount_ + 2 && p < GridStore::kFull; ++p)
    if ((*store_)[p].statisticsCode > 1000)
      ThrowFatal(*log_, errc::kValueMissing, "statistics of the grid ", (*store_)[p].internalName, kNotYet);
}
