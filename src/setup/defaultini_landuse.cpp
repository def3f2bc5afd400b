// Land-use parameter grids through the year.
#include "setup/defaultini.h"
#include "tables/LanduseParameterGrids.h"
#include "tables/LanduseTable.h"

void defaultini::generateMultiLayerParameterGrids(int32_t layers) {
  landuseParameters_ = std::make_shared<LanduseParameterGrids>(*this, *landuse_table_);
  try {
    landuseParameters_->Generate(landuseLayerGrids_, layers, startDate_);
  } catch (...) {
    // a failure half-way (a refused state name, an evaluator) leaves grids
    // in the store that the release must still find
    gridCount_ += landuseParameters_->CreatedCount();
    throw;
  }
  gridCount_ += landuseParameters_->CreatedCount();
}

void defaultini::UpdateLanduseParameters(const StepDate& date, int32_t stepMinutes) {
  if (!landuse_table_) return;
  SetDate(date);
  // without land-use grids only the progress and the balance requests remain
  if (!landuseParameters_) landuseParameters_ = std::make_shared<LanduseParameterGrids>(*this, *landuse_table_);
  landuseParameters_->Update(date, stepMinutes);
}

void defaultini::ServeLanduseDay(const StepDate& day) {
  if (landuseParameters_) landuseParameters_->ServeDay(day);
}

void defaultini::UpdateDynamicPhenology(int32_t dayOfYear, int32_t layers) {
  if (landuseParameters_) landuseParameters_->UpdateDynamicPhenology(dayOfYear, layers);
}

bool defaultini::WritesPhenologyState() const { return landuseParameters_ && landuseParameters_->WritesEndState(); }

void defaultini::ReleaseLanduseParameters() {
  if (!landuseParameters_) return;
  landuseParameters_->Release(writeAsciiGrids_ != 0, writeDoubleGrids_ != 0, writeNetcdfGrids_ != 0);
  landuseParameters_.reset();
}
