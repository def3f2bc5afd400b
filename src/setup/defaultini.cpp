/*
 * Runs the set-up of a model run as a sequence of numbered steps, one for each call of
 * RunInitStep, with stepCounter_ carrying the position between calls. The early steps preprocess
 * the control file and read settings, tables and standard grids; the later ones check codes and
 * derive further grids in the grid store. HandOverSettings then passes the results on, partly as
 * pointers into this object. Release finishes the statistics, frees the grids and drops the
 * tables, so those pointers must not be used after it.
 */
#include "setup/defaultini.h"

#include "core/CoreGridNames.h"
#include "core/SubmodelSections.h"
#include "io/StatisticsTable.h"
#include "io/zonalstatistic.h"
#include "setup/ControlFilePreprocessor.h"
#include "setup/SetupGridNames.h"
#include "tables/LanduseTable.h"
#include "tables/MultilayerLanduseTable.h"
#include "tables/SoilTable.h"

// The body runs inside ErrorCodeOf, whose result becomes errorCode; the base class and the two
// statistics members are initialised before that. Nothing is read from the control file here, as
// this starts with the first RunInitStep.
defaultini::defaultini(int32_t& errorCode, DiagnosticsLog& log, const std::string& controlFileName,
                       StatisticsTable* statistics, int32_t statisticsSize, int32_t modelVariant, GridStore* store)
    : modelobject(log, controlFileName, false, false, false), statistics_(statistics),
      statisticsSize_(statisticsSize) {
  errorCode = ErrorCodeOf([&] {
    *log_ << "file " << "defltuzr" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
    name_ = section::kSetUp;
    modelVariant_ = modelVariant;
    store_ = store;
    stepCounter_ = 0;
  });
}

// Closes a file still open before opening controlFileName_, which after step 0 names the
// preprocessed copy. openWord is the beginning of the error message.
void defaultini::OpenControl(const char* openWord) {
  control_.Close();
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, openWord, controlFileName_);
}

void defaultini::CloseControl() { control_.Close(); }

// The caller repeats this until done is 1, which only the default branch sets. The order of the
// steps matters: the control file opened in step 1 stays open until step 5 closes it, and later
// steps use grids and tables read by earlier ones.
void defaultini::RunInitStep(int32_t& done) {
  done = 0;
  const int32_t step = stepCounter_ > 22 ? kFinalStep : stepCounter_;
  const auto progress = [&](const char* text) { *log_ << text << DiagnosticsLog::kEndMarker; };
  switch (step) {
    case 0: {
      preprocessedName_ = controlFileName_;
      ControlFilePreprocessor preprocessor(*log_);
      // From here both names mean the preprocessed copy, so the settings below and the sections of
      // steps 1 to 5 are read from it.
      controlFileName_ = preprocessor.PreprocessControlFile(preprocessedName_);
      preprocessedName_ = controlFileName_;
      ReadGeneralSettings(controlFileName_);
      // a grid of a state set is checked as it is read, from the first on
      if (store_) store_->States().ReadFrom(*log_, initialStateDir_);
      break;
    }
    case 1:
      OpenControl("error opening ");
      ReadStandardGrids();
      break;
    case 2:
      ReadModelTime();
      break;
    case 3:
      ReadMultilayerLanduse(modelVariant_);
      ReadLanduseTable(modelVariant_);
      break;
    case 4:
      ReadSoilTable(modelVariant_);
      break;
    case 5:
      // Reset before the table is read, because step 15 checks the irrigation codes only when the
      // switch is not 0.
      irrigationSwitch_ = 0;
      if (modelVariant_ == 2) ReadIrrigationTable(modelVariant_);
      ReadRadiationCorrectionSwitch();
      CloseControl();
      break;
    case 6:
      zoneGrid_ = nullptr;
      elevation_ = nullptr;
      ReadZoneGridAndRiverLinks();
      break;
    case 7:
      RankZones(nullptr);
      break;
    case 8:
      ReadRemainingStandardGrids();
      CheckCatchmentValues(GridStore::kElevation, "the elevation model");
      CheckCodeGrids();
      // from here on grid, zones and start are known: a state read (the
      // variable grids may be states) has its set checked first
      if (store_) store_->States().ExpectForRestart(*log_, initialStateDir_, StateHeadOf(startDate_));
      *log_ << "before reading variable grids" << instance_ << DiagnosticsLog::kEndMarker;
      ReadVariableGrids();
      break;
    case 9: {
      const int32_t p = FindGrid(gridname::kRelCellArea, false);
      // A position of 0 or less means the grid was not found; the null pointer records that.
      relCellArea_ = p > 0 ? (*store_)[p].data : nullptr;
      break;
    }
    case 10:
      MakeCellSizeGrids();
      break;
    case 11:
      MakeCoordinateGrids();
      break;
    case 12:
      elevation_ = (*store_)[GridStore::kElevation].data;
      maxElevation_ = GetGridMaximum(GridStore::kElevation);
      break;
    case 13:
      SetUpLanduseLayers();
      break;
    case 14:
      // Empty when step 13 found no land-use grid, and then there are no layers to make parameter
      // grids for.
      if (!landuseLayerGrids_.empty()) {
        progress("generateMultiLayerParameterGrids...");
        generateMultiLayerParameterGrids(landuseLayers_);
        progress("...ok");
      }
      break;
    case 15:
      if (irrigationSwitch_) {
        progress("check_irrig_Codes");
        check_irrig_Codes(FindGrid(gridname::kIrrigationCodes, false));
        progress("...ok");
      }
      break;
    case 16:
      progress("check_SOIL_Codes...");
      check_SOIL_Codes(FindGrid(gridname::kSoilTypes, false));
      progress("...ok");
      break;
    case 17:
      if (modelVariant_ == 1) {
        progress("make_nFK_kWert_and_Na...");
        make_nFK_kWert_and_Na();
        progress("...ok");
      }
      break;
    case 18:
      progress("make_Slope_and_Aspect...");
      make_Slope_and_Aspect();
      progress("...ok");
      break;
    case 19:
      progress("check_ice_firn_grid...");
      check_ice_firn_grid();
      progress("...ok");
      break;
    case 20:
      progress("MakeRegionWeightGrids...");
      MakeRegionWeightGrids();
      progress("...ok");
      break;
    case 21:
      break;
    case 22:
      progress("GetCouplingParameters...");
      GetCouplingParameters();
      progress("...ok");
      break;
    default:
      CloseControl();
      logInterval_ = 1;
      done = 1;
      break;
  }
  // Reached only when the step did not throw: after an exception the counter still names the
  // failed step.
  ++stepCounter_;
}

// Leaves landuseLayerGrids_ empty without a land-use grid, lets MakeLanduseLayerGrids fill it when
// there is a multilayer table, and otherwise treats the grid as the single layer 1. The codes are
// checked first in each case.
void defaultini::SetUpLanduseLayers() {
  const int32_t p = FindGrid(gridname::kLanduse, false);
  CheckLanduseCodes(p);
  if (p <= 0) {
    landuseLayerGrids_.clear();
  } else if (multilayer_table_) {
    MakeLanduseLayerGrids();
  } else {
    // one layer: the land-use grid itself
    landuseLayerGrids_.assign(2, (*store_)[p].data);
    (*store_)[p].internalName = "landuse1";
    landuseLayers_ = 1;
  }
}

// Meant for one call: the meteo names and output codes are moved out and preprocessedName_ is
// cleared, so a second call would not deliver them again. The zone, row extent, table and region
// pointers stay owned by this object and end with Release.
void defaultini::HandOverSettings(ModelSettings& s) {
  s.controlFileName = preprocessedName_;
  s.logInterval = settingsLogInterval_;
  s.stationWarning = stationWarning_;
  s.thirdSwitch = thirdSwitch_;
  s.stepEndShiftMinutes = stepEndShiftMinutes_;
  s.stepEndShiftPlace = stepEndShiftPlace_;
  // Counted before the names are moved away below. Entry 0 is unused, so four entries give a count
  // of 3.
  s.meteoCount = static_cast<int32_t>(meteoNames_.empty() ? 0 : meteoNames_.size() - 1);
  s.latitude = latitude_;
  s.longitude = longitude_;
  s.referenceMeridian = referenceMeridian_;
  s.timeShift = timeShift_;
  s.meteoNames = std::move(meteoNames_);
  s.outputList = std::move(outputCodes_);
  s.gridCount = gridCount_;
  s.zones = &zoneTable_;
  s.rowExtents = rowExtentTable_.data();
  s.geometry = geometry_;
  s.firstRow = firstRow_;
  s.lastRow = lastRow_;
  s.startDate = startDate_;
  s.endDate = endDate_;
  s.landuse = landuse_table_.get();
  s.soil = soil_table_.get();
  s.multilayer = multilayer_table_.get();
  s.irrigation = irrigation_table_.get();
  s.writeAsciiGrids = writeAsciiGrids_ != 0;
  s.writeDoubleGrids = writeDoubleGrids_ != 0;
  s.writeNetcdfGrids = writeNetcdfGrids_ != 0;
  s.initialStateDir = initialStateDir_;
  s.outputDir = outputDir_;
  s.instanceCellCounts = instanceCellCounts_;
  s.regions = regionTable_.get();
  settingsHandedOver_ = true;
  preprocessedName_.clear();
}

void defaultini::Release() {
  if (multilayer_table_) multilayer_table_.reset();
  if (landuse_table_) landuse_table_.reset();
  if (soil_table_) soil_table_.reset();
  irrigation_table_.reset();
  ReleaseCoupling();
  ReleaseLanduseParameters();
  landuseLayerGrids_.clear();
  // Statistics are finished and deleted while the grid data still exist; the data go in the second
  // loop. With gridCount_ 10 this covers positions 2 to 12, or stops below kFull.
  for (int32_t p = 2; p <= gridCount_ + 2 && p < GridStore::kFull; ++p) {
    GridStoreEntry& entry = (*store_)[p];
    if (entry.statistic) {
      entry.statistic->Finish();
      delete entry.statistic;
      entry.statistic = nullptr;
    }
    entry.zoneRecordCopy = nullptr;
  }
  statisticsRecords_.clear();
  variableReadFlags_.clear();
  variableGridCount_ = firstVariableGrid_ = 0;
  for (int32_t p = 1; p <= gridCount_ + 2 && p < GridStore::kFull; ++p) {
    GridStoreEntry& entry = (*store_)[p];
    // The row bounds come from the entry itself, so they must still be those of the allocation,
    // and they are read before ReleaseGrid gives the position up.
    if (entry.data) free_matrix(entry.data, entry.firstRow, entry.lastRow, 1, geometry_.ncols);
    if (entry.persistentCopy) free_matrix(entry.persistentCopy, entry.firstRow, entry.lastRow, 1, geometry_.ncols);
    entry.persistentCopy = nullptr;
    ReleaseGrid(p);
  }
  rowExtentTable_.clear();
  zoneTable_ = ZoneTable{};
  regionTable_.reset();
  // Cleared once the grids are gone, so that no member keeps the address of a freed one.
  cellSizeX_ = cellSizeY_ = coordX_ = coordY_ = slopeAngle_ = slopeAspect_ = nullptr;
  regionGrid_ = regionGrid2_ = regionGrid3_ = regionWeights1_ = regionWeights2_ = regionWeights3_ = nullptr;
  modelobject::Release();
  released_ = true;
}
