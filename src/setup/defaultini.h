#pragma once
// The set-up object of a run: driven step by step by the application, it
// preprocesses the control file, reads the general settings and the tables
// and builds the model domain in the grid store.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/modelobject.h"
#include "setup/ModelSettings.h"

class StatisticsTable;
class LanduseTable;
class MultilayerLanduseTable;
class SoilTable;
class IrrigationTable;

class defaultini : public modelobject {
 public:
  static constexpr int32_t kFinalStep = 23;

  // errorCode: 0, the integer code of a failure, or 103 for any other.
  defaultini(int32_t& errorCode, DiagnosticsLog& log, const std::string& controlFileName,
             StatisticsTable* statistics, int32_t statisticsSize, int32_t modelVariant, GridStore* store);
  ~defaultini() override;

  // Performs the next set-up step; sets done after the last one.
  void RunInitStep(int32_t& done);
  void Release() override;

  // --- general settings
  void ReadGeneralSettings(const std::string& controlFileName);
  void ReadModelTime();
  void ReadRadiationCorrectionSwitch();
  int32_t ReadSubstepCount();
  // Valid once, after the last set-up step.
  void HandOverSettings(ModelSettings& settings);

  // --- model domain
  void ReadStandardGrids();
  void ReadGridHeader(GridGeometry& geometry);
  void RankZones(Matrix weights);
  void PartitionDomain(int32_t& firstRow, int32_t& lastRow);
  double GetGridMaximum(int32_t position) const;
  double GetMaxElevation() const { return maxElevation_; }

  // --- tables
  void ReadMultilayerLanduse(int32_t modelVariant);
  void ReadLanduseTable(int32_t modelVariant);
  void ReadSoilTable(int32_t modelVariant);
  void CheckLanduseCodes(int32_t position);
  void check_SOIL_Codes(int32_t position);

  // --- variable and periodic grids, grid statistics (defaultini_variable.cpp)
  void ReadVariableGrids();
  void CreateGridStatistics();

  // --- derived grids (defaultini_derived.cpp)
  void MakeCellSizeGrids();
  void MakeCoordinateGrids();
  void MakeLanduseLayerGrids();
  void make_nFK_kWert_and_Na();
  void make_Slope_and_Aspect();
  void check_ice_firn_grid();

  // --- regions (defaultini_regions.cpp)
  void MakeRegionWeightGrids();

  // --- irrigation table (defaultini_irrigation.cpp)
  void ReadIrrigationTable(int32_t modelVariant);
  void check_irrig_Codes(int32_t position);

  // --- external coupling (defaultini_coupling.cpp)
  void GetCouplingParameters();
  bool IsCouplingOn() const { return couplingMode_ == 1; }

  // --- spin-up (defaultini_spinup.cpp)
  void ReadSpinUpSettings(int32_t& spinUp, int32_t& temperaturePreSpinUp, int32_t& repeatCount);

  // --- land-use parameters through the year (defaultini_landuse.cpp)
  void generateMultiLayerParameterGrids(int32_t layers);

  // --- access for the application and tests
  int32_t StepCounter() const { return stepCounter_; }
  int32_t GridCount() const { return gridCount_; }
  int32_t LanduseLayers() const { return landuseLayers_; }
  const ZoneTable& Zones() const { return zoneTable_; }
  const std::vector<RowExtent>& RowExtentTable() const { return rowExtentTable_; }
  int32_t RadiationCorrectionSwitch() const { return radiationCorrection_; }
  int32_t IrrigationSwitch() const { return irrigationSwitch_; }
  const std::vector<Matrix>& LanduseLayerGrids() const { return landuseLayerGrids_; }
  const LanduseTable* Landuse() const { return landuse_table_.get(); }
  const SoilTable* Soil() const { return soil_table_.get(); }
  const MultilayerLanduseTable* Multilayer() const { return multilayer_table_.get(); }

 private:
  void OpenControl(const char* openWord);
  void CloseControl();
  void ReadZoneGridAndRiverLinks();
  void ReadRemainingStandardGrids();
  void ParseStandardGridKeys(GridStoreEntry& entry, const std::string& keys, int32_t line, bool oldForm);
  int32_t NextFreePosition(const char* message);

  StatisticsTable* statistics_ = nullptr;
  int32_t statisticsSize_ = 0;
  int32_t modelVariant_ = 2;
  int32_t stepCounter_ = 0;
  int32_t gridCount_ = 0;
  int32_t radiationCorrection_ = 0;
  int32_t irrigationSwitch_ = 0;
  int32_t landuseLayers_ = 0;
  int32_t substeps_ = 1;
  double maxElevation_ = 0.0;
  std::string preprocessedName_;
  bool settingsHandedOver_ = false;

  // general settings
  int32_t settingsLogInterval_ = 0;
  int32_t stationWarning_ = 0;
  int32_t thirdSwitch_ = 0;
  double latitude_ = 0.0, longitude_ = 0.0, referenceMeridian_ = 0.0, timeShift_ = 0.0;
  std::vector<std::string> meteoNames_;
  std::vector<int32_t> outputCodes_;
  int64_t startHour_ = 0, startDay_ = 0, startMonth_ = 0, startYear_ = 0;

  // model domain
  Matrix zoneGrid_ = nullptr;
  Matrix elevation_ = nullptr;
  Matrix soilGrid_ = nullptr;
  ZoneTable zoneTable_;
  std::vector<RowExtent> rowExtentTable_;
  std::vector<int64_t> instanceCellCounts_;
  std::vector<Matrix> landuseLayerGrids_;  // 0: the land-use grid, 1..layers
  bool ownsLayerTable_ = false;

  // tables
  std::unique_ptr<LanduseTable> landuse_table_;
  std::unique_ptr<MultilayerLanduseTable> multilayer_table_;
  std::unique_ptr<SoilTable> soil_table_;

  // --- state of the areas above, one block each
  // variable and periodic grids

  // derived grids

  // regions
  double transitionDistance_ = 0.0;

  // irrigation table

  // external coupling
  int32_t couplingMode_ = 0;
  int32_t waitInterval_ = 100;
  char couplingRhythm_ = 'I';

  // spin-up

  // land-use parameters through the year
};
