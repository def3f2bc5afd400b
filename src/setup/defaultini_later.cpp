// Set-up operations whose full work is still to come: each reads what its
// section requires and refuses, with a FATAL entry, what it cannot do yet.
#include "setup/defaultini.h"

namespace {
// Reads the switches and counts of several optional model features and stops the run when one of
// them is asked for that cannot be carried out. A count or switch of 0 lets the set-up go on. Some
// operations open the control file themselves, while others search the one already open, so the
// state of control_ matters to the order of calls.
constexpr const char* kNotYet = " is not available in this version of Kavro";
}

// Opens and closes the control file itself, and closes it before the count is judged, so it is
// shut on the refusal path too.
void defaultini::ReadVariableGrids() {
  OpenControl("error opening ");
  FindSection("[variable_grids]", true);
  int32_t count = 0;
  ReadValue(count, " number of variable grids ");
  control_.Close();
  if (count > 0) ThrowFatal(*log_, errc::kValueMissing, "[variable_grids]: reading variable grids", kNotYet);
}

// Looks through the store from position 1 to two past gridCount_, but stays below
// GridStore::kFull. The first grid with a statistics code above 1000 ends the run; a code of
// exactly 1000 passes.
void defaultini::CreateGridStatistics() {
  for (int32_t p = 1; p <= gridCount_ + 2 && p < GridStore::kFull; ++p)
    if ((*store_)[p].statisticsCode > 1000)
      ThrowFatal(*log_, errc::kValueMissing, "statistics of the grid ", (*store_)[p].internalName, kNotYet);
}

void defaultini::MakeCellSizeGrids() {}

void defaultini::MakeCoordinateGrids() {}

void defaultini::MakeLanduseLayerGrids() {
  ThrowFatal(*log_, errc::kValueMissing, "[multilayer_landuse]: land-use layer grids", kNotYet);
}

void defaultini::make_nFK_kWert_and_Na() {}

void defaultini::make_Slope_and_Aspect() {}

void defaultini::check_ice_firn_grid() {}

void defaultini::generateMultiLayerParameterGrids(int32_t) {}

void defaultini::MakeRegionWeightGrids() {
  OpenControl("error opening ");
  FindSection("[region_transition_distance]", true);
  ReadValue(transitionDistance_, "transition distance (if or if not using a region grid) ");
  control_.Close();
}

void defaultini::ReadIrrigationTable(int32_t modelVariant) {
  if (modelVariant <= 1) return;
  FindSection("[irrigation]", true);
  ReadValue(irrigationSwitch_, "irrigation switch");
  if (irrigationSwitch_ != 0) ThrowFatal(*log_, errc::kValueMissing, "[irrigation]: irrigation", kNotYet);
}

void defaultini::check_irrig_Codes(int32_t) {}

// Reopening starts the search at the top of the file, wherever earlier reads stopped. The section
// is optional: without it couplingMode_ keeps its value. The control file is still open on return.
void defaultini::GetCouplingParameters() {
  control_.Close();
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, 14, "error opening ", controlFileName_);
  if (!FindSection("[ExternalCoupling]", false)) return;
  ReadValue(couplingMode_, "coupling mode");
  if (couplingMode_ != 0) ThrowFatal(*log_, errc::kValueMissing, "[ExternalCoupling]: external coupling", kNotYet);
}

// All three results are zeroed first, so a control file without the section yields 0 for each.
void defaultini::ReadSpinUpSettings(int32_t& spinUp, int32_t& temperaturePreSpinUp, int32_t& repeatCount) {
  spinUp = temperaturePreSpinUp = repeatCount = 0;
  control_.Close();
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "Error opening ", controlFileName_);
  if (FindSection("[SpinUp]", false)) {
    if (!control_.Scan(spinUp)) ControlFileError("SpinUp-switch not found", "");
    control_.RestOfLine();
    if (spinUp != 0) ThrowFatal(*log_, errc::kValueMissing, "[SpinUp]: spin-up runs", kNotYet);
  }
  control_.Close();
}
