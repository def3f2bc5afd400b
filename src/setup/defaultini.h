#pragma once
// The set-up object of a run: driven step by step by the application, it
// preprocesses the control file, reads the general settings and the tables
// and builds the model domain in the grid store.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/SectionLines.h"
#include "core/modelobject.h"
#include "setup/ModelSettings.h"

class StatisticsTable;
class LanduseTable;
class MultilayerLanduseTable;
class SoilTable;
class IrrigationTable;
struct IrrigationTableEntry;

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
  // Per step, after the meteorological interpolation.
  void UpdatePeriodicGrids(const StepDate& date);
  // Per step after the channel routing, standard grids first.
  void WriteStandardGridOutputs(const StepDate& date);
  void WriteVariableGridOutputs(const StepDate& date);
  // Per step after the grid outputs, in this order.
  void BeginGridStatistics();
  void AddGridStatistics();
  void EndGridStatistics(const StepDate& date);
  // Cancel-menu option 3 and shut-down.
  void FlushGridStatistics();
  int32_t VariableGridCount() const { return variableGridCount_; }
  int32_t FirstVariableGridPosition() const { return firstVariableGrid_; }

  // --- derived grids (defaultini_derived.cpp)
  void MakeCellSizeGrids();
  void MakeCoordinateGrids();
  void MakeLanduseLayerGrids();
  // the land-use codes checked and the grid of each land-use layer made
  void SetUpLanduseLayers();
  void make_nFK_kWert_and_Na();
  void make_Slope_and_Aspect();
  void check_ice_firn_grid();
  // Replaces one cell by the mean of its valid neighbours (none: unchanged).
  void FillWithNeighbourMean(int32_t row, int32_t column, Matrix grid);

  // --- regions (defaultini_regions.cpp)
  void MakeRegionWeightGrids();
  void RankRegions(int32_t position);
  void ComputeRegionWeight();
  const RegionTable* Regions() const { return regionTable_.get(); }
  double TransitionDistance() const { return transitionDistance_; }

  // --- irrigation table (defaultini_irrigation.cpp)
  void ReadIrrigationTable(int32_t modelVariant);
  void check_irrig_Codes(int32_t position);
  // Logs the rule help for the 1-based entry and throws 29.
  [[noreturn]] void IrrigationRuleError(int32_t entry);
  // A schedule date of an entry that no calendar has, on that line of the control file: code 29.
  [[noreturn]] void RefuseIrrigationDate(int64_t line, const IrrigationTableEntry& entry, int64_t month, int64_t day,
                                         const std::string& where);
  // None while irrigation is off.
  const IrrigationTable* Irrigation() const { return irrigation_table_.get(); }

  // --- external coupling (defaultini_coupling.cpp)
  void GetCouplingParameters();
  bool IsCouplingOn() const;
  // Before a step at a coupling point, once the inbound semaphore is there.
  void ReadExternalGrids(const StepDate& date);
  const std::string& GetInboundSemaphoreFile() const;
  const std::string& GetOutboundSemaphoreFile() const;
  const std::string& GetSemaphoreContent() const;
  int64_t GetWaitInterval() const;
  char GetCouplingRhythm() const;
  // Last step of the application's initialisation.
  void ResolveCouplingEntities(StatisticsTable& table, int32_t size);
  // After every step of a coupled run that does not export.
  void AccumulateExportGrids();
  // After an exporting step: the date of the next input record and which of
  // its parts differ from the last inbound exchange (all at the end of data).
  void WriteExportGrids(const StepDate& date, bool hourChanged, bool dayChanged, bool monthChanged, bool yearChanged);
  bool HasExternalGroundwaterTable() const;
  int32_t GetExternalTimeStep() const;
  // Null before the coupling step of the set-up.
  const struct ExternalCouplingSettings* Coupling() const { return coupling_.get(); }

  // --- spin-up (defaultini_spinup.cpp)
  // The units of the run (the placeholder alone without spin-up); the
  // caller owns them for the run.
  std::shared_ptr<HydrologicResponseUnitList> ReadSpinUpSettings(int32_t& spinUp, int32_t& temperaturePreSpinUp,
                                                                 int32_t& repeatCount);

  // --- land-use parameters through the year (defaultini_landuse.cpp)
  void generateMultiLayerParameterGrids(int32_t layers);
  // Once per time step, after the meteorological input and before the first
  // sub-model: the date of the step (the hour of its meteorological data) and
  // the length in minutes over which the day's mean temperature is summed
  // (the evapotranspiration model's interval, 1440 without that model).
  void UpdateLanduseParameters(const StepDate& date, int32_t stepMinutes = 1440);
  // A spin-up starting its time range again: the parameters serve the day of
  // its first step, as the set-up made them for it, not the day after the end.
  void ServeLanduseDay(const StepDate& day);
  void UpdateDynamicPhenology(int32_t dayOfYear, int32_t layers);
  // At shut-down, before the grids of the store are freed: writes the
  // phenology state "<file>_End" and frees the levels made for it.
  void ReleaseLanduseParameters();
  // Whether the shut-down writes the phenology state.
  bool WritesPhenologyState() const;
  const class LanduseParameterGrids* LanduseParameters() const { return landuseParameters_.get(); }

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
  // A grid the sub-models need a value of on every catchment cell: cells left
  // without one (after the hole filling its fill code asks for) get one
  // WARNING with their count and the first of them; a catchment or a
  // sub-basin without any value ends the set-up (25). what: "the elevation model".
  void CheckCatchmentValues(int32_t position, const std::string& what);
  // The river links and lake numbers the sub-models compare as whole
  // numbers: a fraction ends the set-up (3) naming the grid, cell and value.
  void CheckCodeGrids();
  // A line among the key lines of [output_interval] that holds none of its keys.
  void WarnUnknownKeyLine(const std::string& fileName, int64_t lineNumber, std::string_view line) const;
  // A key of [output_interval] given on several lines: the last wins, and an earlier one would be edited in vain.
  void WarnRepeatedKeyLines(const std::string& fileName, const char* key, std::vector<int64_t> lines) const;
  // A time shift of [coordinates] that moves hours of daylight past midnight: taken with a WARNING saying
  // how many, refused when it leaves none in the day.
  void CheckTimeShift(const sectionlines::Place& place) const;
  // A key of a grid line that no grid line has: refused, naming the closest known one.
  void RefuseUnknownGridKeys(std::string_view keys, const std::string& grid, const std::string& where) const;
  // line: the grid's number in the section; fileLine: its line of the control file
  void ParseStandardGridKeys(GridStoreEntry& entry, const std::string& keys, int32_t line, int64_t fileLine,
                             bool oldForm);
  // Claims a grid file the set-up reads, so that no output of the run replaces it.
  void ClaimGridFile(const std::string& fileName, const std::string& use) const;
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
  bool released_ = false;

  // general settings
  int32_t settingsLogInterval_ = 0;
  int32_t stationWarning_ = 0;
  std::string stepEndShiftPlace_;  // where min_to_int_end stands: "valley.ini, line 9"
  int32_t thirdSwitch_ = 0;
  double latitude_ = 0.0, longitude_ = 0.0, referenceMeridian_ = 0.0, timeShift_ = 0.0;
  std::vector<std::string> meteoNames_;
  std::vector<int32_t> outputCodes_;
  StepDate startDate_;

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
  int32_t variableGridCount_ = 0;
  int32_t firstVariableGrid_ = 0;
  std::vector<int32_t> variableReadFlags_;                  // 1..count
  std::vector<std::vector<ZoneRecord>> statisticsRecords_;  // the zone records each grid statistic works on
  // A replaced or restored grid is marked rewritten; a code grid gets table
  // positions again.
  void RecodeReplacedGrid(int32_t position);

  // derived grids
  Matrix cellSizeX_ = nullptr, cellSizeY_ = nullptr, coordX_ = nullptr, coordY_ = nullptr;
  Matrix slopeAngle_ = nullptr, slopeAspect_ = nullptr;
  int32_t slopeAnglePosition_ = 0, slopeAspectPosition_ = 0;
  bool cellSizeXGiven_ = false, cellSizeYGiven_ = false, relCellAreaGiven_ = false;
  // Directions: the mean on the circle.
  void FillWithNeighbourDirectionMean(int32_t row, int32_t column, Matrix grid);
  // Layer k of the land-use layer list from the land-use grid and the multilayer table.
  void FillLanduseLayer(int32_t layer);
  // Writes a grid once with write code 1.
  void WriteGridOnce(int32_t position);
  // First position from `from` on that holds no grid; kFull when none.
  int32_t FirstFreeFrom(int32_t from) const;

  // regions
  double transitionDistance_ = 0.0;
  std::shared_ptr<RegionTable> regionTable_;
  Matrix regionGrid_ = nullptr, regionGrid2_ = nullptr, regionGrid3_ = nullptr;
  Matrix regionWeights1_ = nullptr, regionWeights2_ = nullptr, regionWeights3_ = nullptr;

  // irrigation table
  std::shared_ptr<IrrigationTable> irrigation_table_;

  // external coupling
  // shared_ptr: its deleter is bound where the type is complete
  std::shared_ptr<struct ExternalCouplingSettings> coupling_;
  void ReleaseCoupling();
  void ClaimCouplingFiles();
  // The file a coupling's input grid is read from.
  std::string ExchangedGridFile(const struct CouplingReadGrid& g) const;

  // spin-up
  void BuildUnitsFromDefinitions(int32_t count, int64_t countLine, HydrologicResponseUnitList& units,
                                 int32_t& unitPosition, int32_t& masterPosition);
  void BuildUnitsFromGrid(HydrologicResponseUnitList& units, int32_t& unitPosition, int32_t& masterPosition);
  // A unit's cell with an open part whose master lies wholly under a glacier ends the set-up (1030).
  void RefuseOpenCellsOfGlacierMasters(const HydrologicResponseUnitList& units, int32_t unitPosition,
                                       int32_t masterPosition) const;

  // land-use parameters through the year
  // shared_ptr: its deleter is bound where the type is complete
  std::shared_ptr<class LanduseParameterGrids> landuseParameters_;
};
