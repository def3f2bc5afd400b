// The land-use, multilayer and soil tables of the set-up object.
#include "setup/defaultini.h"
#include "tables/LanduseParameterGrids.h"
#include "tables/LanduseCodeCheck.h"
#include "tables/LanduseTable.h"
#include "tables/MultilayerLanduseTable.h"
#include "tables/SoilTable.h"

// A set-up that failed half-way is never released by its owner: the grids it
// made so far go with the object.
defaultini::~defaultini() {
  if (released_) return;
  // deleted without the shut-down of a run (its set-up failed, or its time loop): its phenology state would take
  // the place of an input of that name, or of the state of an earlier run that the earlier manifest lists
  if (landuseParameters_) landuseParameters_->ForgetEndState();
  try {
    Release();
  } catch (const ModelError&) {
    // the entry is written; a destructor cannot pass the code on
  }
}

void defaultini::ReadMultilayerLanduse(int32_t) { multilayer_table_ = MultilayerLanduseTable::Read(*this); }

void defaultini::ReadLanduseTable(int32_t modelVariant) { landuse_table_ = LanduseTable::Read(*this, modelVariant); }

void defaultini::ReadSoilTable(int32_t modelVariant) {
  soil_table_ = std::make_unique<SoilTable>();
  soil_table_->Read(*this, modelVariant);
}

void defaultini::CheckLanduseCodes(int32_t position) {
  Matrix first = nullptr;
  ::CheckLanduseCodes(*this, position, *landuse_table_, multilayer_table_.get(), &first);
  if (first) landuseLayerGrids_.assign(1, first);
}

void defaultini::check_SOIL_Codes(int32_t position) { soilGrid_ = soil_table_->CheckSoilCodes(*this, position); }
