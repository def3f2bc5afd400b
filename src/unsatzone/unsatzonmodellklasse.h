#pragma once
// The soil model: per active cell the vertical water (and heat) flow through
// a column of soil layers, and per sub-basin the direct flow, interflow and
// baseflow that leave it.
//
// Data layout for the column solver (SolveCellColumns and its kernels):
// - Settings(): everything read from [unsatzon_model], [heat_transfer],
//   [unsatzon_tuning] and [permafrost] (SoilModelSettings.h);
// - Grids(): every grid and stack the model reads or writes (SoilGrids.h);
// - Profiles(): per soil type and layer thickness, theta_sat, theta_res,
//   ksat, field capacity and bottom depth (SoilTypeProfiles.h);
// - SubbasinTable() and Subbasins(): the per-sub-basin parameters and the
//   zone table of "zonegrid_soilmodel" (a cell's sub-basin is
//   Subbasins().codeToRow[zone value]);
// - ControlPoint(): the row buffers of the control cell.
// n = LayerCount() soil layers, L = LanduseLayerCount() land-use layers.
// All of it is fixed after InitTracers except the cell values of the grids.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/BasinCells.h"
#include "core/ControlPointBuffer.h"
#include "core/FlowTimeQueues.h"
#include "core/ModuleGrids.h"
#include "core/RowBlockSums.h"
#include "base/StepDate.h"
#include "core/SubbasinGlacierShare.h"
#include "core/CoreGridNames.h"
#include "core/DumpOptions.h"
#include "core/SubmodelLinks.h"
#include "core/SubmodelSections.h"
#include "core/teilmodellklasse.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "files/DatedFamily.h"
#include "groundwater/GroundwaterGridNames.h"
#include "io/zonalstatistic.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "surface/SurfaceGridNames.h"
#include "tables/TablesGridNames.h"
#include "unsatzone/CellColumnSolver.h"
#include "unsatzone/LayeredSnowGrids.h"
#include "unsatzone/SoilGrids.h"
#include "unsatzone/SoilModelSettings.h"
#include "unsatzone/SoilTypeProfiles.h"

class IrrigationTable;
class SoilTable;

// The control cell's files; none exist without a control point of this instance.
struct ControlPointOutput {
  bool active = false;
  ControlPointBuffer qBottom, theta, hhyd, temperature, otherData, etrDetail, interflow;
  std::vector<ControlPointBuffer> tracers;  // 1..T
};

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  static constexpr Water kWater = Water::kKept;
  static constexpr HandOff Inputs[] = {
      // under a layered snow pack it leaves there the pack's outflow when the canopy comes after the snow
      {"water reaching the ground grid", "grid", gridname::kPrecipitation, "mm", Reach::kHanded, true},
      {"groundwater model active", "flag", "SetGroundwaterModelActive", "-"},
      {"surface routing active", "flag", "SetSurfaceRoutingActive", "-"},
      {"time interval of the rivers", "value", "SetRiverTimeInterval", "min"},
      {"glacier shares of the sub-basins", "record", "SetGlacierShares", "-"},
      // without the snow model's glaciers: what reaches their ice leaves it as their runoff
      {"water reaching the glaciers grid", "grid", gridname::kPrecipitation, "mm", Reach::kHanded},
      // the potentials of the evapotranspiration; the solver adds what the cells give to its real grids
      ReadsLayers(section::kEvapotranspiration, gridname::kPotentialTranspiration),
      WritesLayers(section::kEvapotranspiration, gridname::kRealTranspiration),
      ReadsGrid(section::kEvapotranspiration, gridname::kPotentialEvaporation),
      WritesGrid(section::kEvapotranspiration, gridname::kRealEvaporation),
      // the groundwater's storage coefficient of its top layer follows the soil's pores
      WritesLayers("", gridname::kAquiferStorageCoefficient),
      // given in m, kept in mm (the lakes read it so)
      WritesGrid("", gridname::kMaxPondingStorage),
      ReadsGrid(section::kSiltingUp, gridname::kDirectRunoffSiltingUp),
      ReadsGrid(section::kSiltingUp, gridname::kTracerFlux),
      ReadsGrid(section::kInterception, gridname::kTracerFlux),
      ReadsGrid(section::kSnow, gridname::kTracerFlux),
      ReadsGrid(section::kIrrigation, gridname::kTracerFlux),
      WritesGrid(section::kGroundwater, gridname::kLayerTracerStorage),
      ReadsGrid(section::kSnow, gridname::kSolidSnowStorage),
      // the layered snow pack starts from the snow model's grids
      ReadsGrid(section::kSnow, gridname::kSnowSurfaceTemperature),
      ReadsGrid(section::kSnow, gridname::kSnowEnergyBalance),
      ReadsGrid(section::kSnow, gridname::kRainFraction),
      ReadsGrid(section::kSnow, gridname::kLiquidSnowStorage),
      ReadsGrid(section::kSnow, gridname::kTotalSnowStorage),
      ReadsGrid(section::kSnow, gridname::kSnowFreeDays),
      ReadsGrid(section::kSnow, gridname::kGlacierMassBalance),
      ReadsGrid(section::kSnow, gridname::kGlacierizedCellsOld),
      // shared grids others rewrite: the snow's step comes before the soil's, its glaciers' yearly update at
      // the end of the step after it; the surface routing takes its sub-step after the soil's, and what the
      // silting-up leaves in the surface storage the soil never reads (the silting-up's direct runoff instead)
      ReadsRewritten(section::kSnow, gridname::kAlbedo, Sees::kThisStep),
      ReadsRewrittenLayers(section::kSnow, gridname::kRootDepth, Sees::kThisStep),
      ReadsRewritten(section::kSnow, gridname::kPermafrostThawDepth, Sees::kThisStep),
      ReadsRewritten(section::kSnow, gridname::kGlacierizedCells, Sees::kStepBefore),
      ReadsRewritten(section::kSiltingUp, gridname::kSurfaceStorageSiltingUp, Sees::kNothing),
      ReadsRewritten(section::kSurfaceRouting, gridname::kSurfaceStorageSiltingUp, Sees::kStepBefore),
      ReadsRewrittenLayers(section::kGroundwater, gridname::kAquiferThickness, Sees::kSetUp)};
  static constexpr HandOff Outputs[] = {
      {"baseflow", "record", "GetBaseflow", "m3/s"},
      {"glacier runoff", "record", "GetGlacierRunoff", "m3/s"},
      {"direct runoff recession constants", "record", "GetDirectRunoffRecession", "min"},
      {"interflow recession constants", "record", "GetInterflowRecession", "min"},
      {"total runoff", "record", "GetTotalRunoff", "m3/s"},
      {"river exchange", "record", "GetRiverExchange", "m3/s"},
      {"heat transfer active", "flag", "IsHeatTransferActive", "-"},
      {"layered snow pack", "record", "GetLayeredSnowProperties", "-"},
      {"layered snow outcome", "record", "GetLayeredSnowOutcome", "mm"},
      {"time interval of the soil", "value", "TimeIntervalMinutes", "min"}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  static constexpr const char* kSourceName = "unsatzon";
  static constexpr int32_t kWrongLevels = 13;
  static constexpr int32_t kControlRow = 8;
  static constexpr int32_t kControlColumn = 9;
  static constexpr int32_t kSubbasinTable = 10;
  static constexpr int32_t kNotLinked = 57;
  static constexpr int32_t kControlPointFile = 62;
  static constexpr int32_t kHruOutsideList = 1032;
  static constexpr int32_t kNoZoneCells = 6;
  static constexpr int32_t kFirstZoneEmpty = 61;
  static constexpr int32_t kStorageOpen = 64;
  static constexpr int32_t kStorageContent = 71;
  static constexpr int32_t kAppendFile = 65;
  static constexpr int32_t kLakeSetting = 215;

  unsatzonmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings,
                       int32_t substeps);
  ~unsatzonmodellklasse() override;

  // ------------------------------------------------------- wiring
  int32_t GetStorageReadMode() const;
  // Where the mode is written: "[unsatzon_model] storage read mode 7 (control file valley.ini, line 525)".
  const std::string& GetStorageReadModePlace() const { return settings_.storageReadModePlace; }
  // The zone table of "zonegrid_soilmodel" (the sub-basins), which the
  // application hands to irrigation, groundwater and channel routing; null
  // while the model is off.
  ZoneTable* GetZoneTable() { return flowControl_ != 0 ? &subbasins_ : nullptr; }
  const std::string* GetStorageFileName() const;
  double* GetInterflowRecession() const;
  double* GetDirectRunoffRecession() const;
  TracerSubbasinTable* GetTotalRunoff() const;
  TracerSubbasinTable* GetDirectFlow() const;
  TracerSubbasinTable* GetInterflow() const;
  TracerSubbasinTable* GetBaseflow() const;
  RiverExchangeRecord* GetRiverExchange() const;
  void SetSurfaceRoutingActive(int32_t active);
  void SetDumpOptions(const DumpOptions& options);
  // The dump files the model may write in dump mode, in the working folder
  // (DumpFile); none when it writes none.
  std::vector<DatedFamily> DumpFamilies() const;
  void SetGroundwaterModelActive(bool active);
  // The channel routing's time interval [min]: its river records give rates over its step.
  void SetRiverTimeInterval(double minutes);
  bool IsHeatTransferActive() const;
  bool IsLayeredSnowActive() const;
  const LayeredSnowProperties* GetLayeredSnowProperties() const;
  double GetFreshSnowTemperatureOffset() const;
  // What the layered snow pack makes of the snow model's grids in each soil
  // sub-step, for the snow model to apply; null without layered snow or
  // without the snow model's storages. Asked for after the water input is set.
  LayeredSnowOutcome* GetLayeredSnowOutcome();
  // Set up alone: links the water reaching the soil surface by the rule of
  // core/WaterPath.h; a second call keeps the first grid.
  void LinkWaterInput(bool interceptionFirst);
  // The water reaching the ground as the application chose it.
  void SetWaterInput(Matrix grid);

  // Second set-up phase, after every sub-model exists: the per-sub-basin
  // runoff tables (and, with the groundwater model, the river coupling).
  void InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                   int32_t statisticsSize) override;
  // Frees the tracer data, the runoff tables and the river records.
  void FinishTracers() override;
  // Flow-time zones of every sub-basin from "flow_times" (travel times in s).
  virtual void SetupFlowTimeZones();

  // ------------------------------------------------------- time loop
  void BeginStep(const StepDate& date);
  void RunStep(const StepDate& date) override;
  void FinishStep(const StepDate& date);
  // Takes the step's irrigation from the groundwater out of the columns it is
  // pumped from: below the table first, then above it, above field capacity,
  // and only then down to the residual water content. A glacier part holds
  // no soil: the open part of a cell gives the water of the whole cell.
  void TakePumpedWater();
  // Max_Pumping: the drainable water below the table, over the whole cell
  // (a glacier part gives none).
  void UpdateMaxPumping();
  void ApplyExternalGroundwaterTable(double externalStepMinutes);
  void PreSpinUpStep(const StepDate& date);
  void FinishPreSpinUp();
  // The grids and the stack the pre-spin-up writes, claimed with the set-up's outputs.
  void DescribePreSpinUpOutputs();
  virtual void FlushOutputs();
  void FinishRun(bool routingWroteStorage);

  // ------------------------------------------------------- storage content file
  virtual void WriteStorage(bool append);
  virtual void ReadStorage();
  // Reads the next stored value and stops with 71 when it differs from *value
  // by more than 1e-5 of the stored value.
  virtual void CompareStoredValue(const double* value, const std::string& name);
  [[noreturn]] virtual void ReportStorageMismatch(const std::string& name, double current, double stored);

  // ------------------------------------------------------- control-point files
  // Appends the buffered rows with the values first..last (last 0: n) and
  // empties the buffer; code 65 when the file cannot be opened.
  virtual void AppendControlPointRows(ControlPointBuffer& buffer, int32_t first, int32_t last);
  void AppendEtrDetailRows(ControlPointBuffer& buffer) { AppendControlPointRows(buffer, 0, 0); }

  // ------------------------------------------------------- column routines
  // Solves every active cell's column for one soil sub-step (RunStep's
  // parallel region); writes the cell grids, stacks, river records and the
  // solver's control-point rows. Throws after the loop on a cell failure.
  virtual void SolveCellColumns(const StepDate& date);
  // Depth integrals over the column of a cell's soil type: mode 1 the
  // integral of v over [top, bottom] (m), any other mode the mean relative
  // saturation v / theta_sat (see SoilDepthIntegral).
  virtual double DepthIntegral(const int32_t* soilType, const double* thickness, const double* v, int32_t mode,
                               double top, double bottom) const;
  virtual double LayerDepthMean(const int32_t* soilType, const double* thickness, const double* v, int32_t mode,
                                double bottom) const;

  // ------------------------------------------------------- data for the solver and tests
  const SoilModelSettings& Settings() const { return settings_; }
  SoilGrids& Grids() { return grids_; }
  const SoilGrids& Grids() const { return grids_; }
  const SoilTypeProfiles& Profiles() const { return profiles_; }
  const ZoneTable& Subbasins() const { return subbasins_; }
  const SubbasinParameters& SubbasinTable() const { return subbasinParameters_; }
  int32_t LayerCount() const { return layers_; }
  int32_t LanduseLayerCount() const { return landuseLayers_; }
  const std::string& ProgressText() const { return progressText_; }
  ControlPointOutput& ControlPoint() { return controlPoint_; }
  // per sub-basin glacier state of static glaciers
  const SubbasinGlacierShares& GlacierRecords() const { return glacierRecords_; }
  // glaciers: the snow model's glacier sub-basins, kept current as its glaciers change, decide
  // which sub-basins add their runoff to the glacier runoff (static and dynamic glaciers alike)
  void SetGlacierShares(const SubbasinGlacierShares* shares) { snowGlacierShares_ = shares; }
  // Without the snow model's glaciers no glacier holds or melts water: what reaches the glacier part of a
  // cell (the water the snow model would take) runs off in the step as the sub-basin's glacier runoff.
  void SetGlacierWaterInput(Matrix grid) { glacierWater_ = grid; }
  bool HasStaticGlaciers() const { return staticGlaciers_; }
  // the glacier runoff of the step per sub-basin (index 0 unused) that the
  // total runoff holds beside the soil's own, for a surface routing that
  // makes the total anew
  const std::vector<double>* GetGlacierRunoff() const { return &glacierRunoff_; }
  bool InitialTemperaturesPending() const { return initialTemperaturesPending_; }
  bool GroundwaterModelActive() const { return groundwaterActive_; }
  bool SurfaceRoutingActive() const { return surfaceRoutingActive_ != 0; }
  // The columns' water (with the top aquifer layer's and the ponds) and its
  // runoff concentration; what reaches the columns in, evapotranspiration,
  // runoff and the exchange with the groundwater model out
  // (unsatzonmodellklasse_water.cpp).
  bool AccountWater(const WaterScale& scale, bool start, WaterAccount& account) override;
  const DumpOptions& Dump() const { return dump_; }
  const IrrigationTable* Irrigation() const { return irrigation_; }
  const FlowTimeQueues& FlowTimes() const { return flowTimes_; }
  const std::vector<double>& ZoneCounts() const { return maxzeit_; }
  // the linear storages' outflow of the last step (tracer 0: water)
  const TracerSubbasinTable* DirectFlowStorage() const { return qdd_.get(); }
  const TracerSubbasinTable* InterflowStorage() const { return qii_.get(); }
  // A statistics file of the model by its key ("QD", "GWN", ...), null when absent.
  zonalstatistic* Statistic(const std::string& key) const;
  // GridStore position of an own grid or stack, 0 when it was not registered.
  int32_t GridPosition(const std::string& internalName) const;
  // Zone value not nodata and this instance's region.
  bool IsActiveCell(int32_t row, int32_t column) const {
    return grids_.zone[row][column] != geometry_.nodata &&
           (grids_.mpiRegions == nullptr || grids_.mpiRegions[row][column] == instance_);
  }
  // The sub-basin (zone-table row) of an active cell.
  int32_t SubbasinOf(int32_t row, int32_t column) const;

 protected:
  // ------------------------------------------------------- set-up steps
  void ReadModelSection();
  void ReadSubbasinTable();
  void ReadHeatTransferSection();
  void ReadTuningSection();
  void ReadPermafrostSection();
  void LinkInputGrids();
  void CreateStatistics();
  void BuildInitialState();
  // the states of the stored run (storage read modes 1 and 3)
  void ReadStoredState();
  // a state grid read and registered under its internal name
  void ReadStateGrid(Matrix& target, const SoilGridName& name, const char* internal);
  void RegisterTemperatureStack();
  // cold start: water contents at equilibrium above the initial water table,
  // the hydraulic heads from them, and the water table they hold
  void FillInitialWaterContents();
  void FillHydraulicHeads();
  void FindInitialGroundwaterLevels();
  void RegisterOwnGrids();
  Matrix3D StoredLayerFluxes(const std::string& fileName, int32_t levels);
  void ComputeRootZoneMoisture();
  void CreateControlPointFiles();
  void BuildProgressText();
  void PrepareSoilTableForHeat();
  void BuildGlacierState();
  void WriteModelStartLog();
  // The water of the control cell (mm) and the mean water of all active
  // cells, with glacierized shares counted as saturated (m).
  double ControlPointWater() const;
  void MeanSoilWater(double& unglacierized, double& glacierized) const;
  // The buffered rows of the control cell's own files (not the tracers').
  void AppendControlCellRows(bool temperatures);
  // The unit grids, checked against the list; members take their masters' state once it is built.
  void LinkResponseUnits();
  void StartMembersFromMasters();
  // The soil type of the column a cell holds: with response units a member holds its master's column.
  int32_t ColumnSoilType(int32_t row, int32_t column) const;
  virtual void InitLakes(const std::string& section);
  virtual bool ReadLayeredSnowModel();
  void SaturateLakeCell(int32_t row, int32_t column);

  // ------------------------------------------------------- time-step parts
  void InitSoilTemperatureRows();
  void ClearRealEvapotranspiration();
  void CopyHruMasterState(bool sumSubstep = false);
  void AccumulateCells();
  // What the sums of every cell share in one step.
  struct CellSums {
    double substeps = 1.0;     // fluxes count this many times, states once
    Matrix weights = nullptr;  // relative cell areas, null: 1
    bool ownZone = false;      // every cell in the first flow-time zone
  };
  // One cell's share (glacier: its glacier fraction, 0..1) of sub-basin b's
  // flow-time zones (direct flow and interflow, with the tracers) and of its
  // baseflow rows. Each writes only sub-basin b's records: sub-basins may be
  // summed on different threads.
  void AddFlowTimeCell(const CellSums& step, int32_t b, int32_t r, int32_t c, double glacier);
  void AddBaseflowCell(const CellSums& step, int32_t b, int32_t r, int32_t c, double glacier);
  void AppendControlPointStepRows();
  void ConcentrateRunoff();
  void WriteStepGrids();
  void FinishTracerStep();
  void SetupTracers(const tracer_info_table& table, StatisticsTable& statistics, int32_t statisticsSize);
  void SetupRiverCoupling(const tracer_info_table& table, StatisticsTable& statistics, int32_t statisticsSize);
  void SetInitialBaseflow();

  // the set-up of a switched-on model, in the order of its steps
  void SetUp();
  // Frees the matrices the model made or read (and, with releaseEntries,
  // their grid-store entries).
  void FreeOwnGrids(bool releaseEntries);

  // helpers: grids and stacks of all rows, held by ownGrids_; the active
  // cells take activeValue, the others (and column 0 of a grid) otherValue
  Matrix NewGrid(double activeValue, double otherValue = -9999.0);
  Matrix3D NewStack(double activeValue);
  // levels: of the stack (n when negative)
  int32_t Register(const std::string& fileName, Matrix grid, Matrix3D stack, const std::string& internalName,
                   int32_t writeCode, int32_t levels = -1);
  Matrix Link(const std::string& internalName);          // required: code 33 when missing
  Matrix LinkOptional(const std::string& internalName);  // null when missing
  ZoneStatisticFile& MakeStatistic(const std::string& key, const SoilStatisticsName& name, const std::string& description,
                               int32_t digits);
  // Reads a stored stack of n levels (code 13 otherwise; the message counts
  // the levels with the word given).
  // expected: the level count (n when negative); what: the start of the failure message.
  Matrix3D ReadStoredStack(const std::string& fileName, const char* levelWord = "level", int32_t expected = -1,
                           const char* what = "wrong number of levels in stack ");
  void ComputeLowerBoundaryTemperature();
  void ComputeGeodeticHeads();
  // Stored water contents outside the residual..saturated range of their soil type end the restart.
  void RefuseImpossibleWaterContents(const std::string& fileName) const;
  const SoilTableEntry& SoilEntry(int32_t row, int32_t column) const;

  SoilModelSettings settings_;
  SubbasinParameters subbasinParameters_;
  SoilGrids grids_;
  SoilTypeProfiles profiles_;
  ZoneTable subbasins_;
  std::map<std::string, ZoneStatisticFile> statistics_;
  ControlPointOutput controlPoint_;
  SubbasinGlacierShares glacierRecords_;
  std::vector<double> glacierRunoff_;
  const SubbasinGlacierShares* snowGlacierShares_ = nullptr;  // glaciers: the snow model's
  bool staticGlaciers_ = false;
  // the glacier cells of static glaciers (share above 0), for the runoff of their ice without the snow model
  struct GlacierCell {
    int32_t row = 0, column = 0, subbasin = 0;
  };
  std::vector<GlacierCell> glacierCells_;
  Matrix glacierWater_ = nullptr;
  double bareIceRunoff_ = 0.0;  // of the step [mm over the catchment], for the balance
  // the water reaching the glaciers' ice of each sub-basin, leaving it in the step [mm over the sub-basin]
  void RunOffBareIce();
  bool dynamicGlaciers_ = false;

  SoilTable* soilTable_ = nullptr;
  const IrrigationTable* irrigation_ = nullptr;
  int32_t layers_ = 0;         // n
  int32_t landuseLayers_ = 1;  // L
  // registered in the order made, each search from the last position on
  ModuleGrids ownGrids_{*this, "no more free grids in memeory, (max. " + std::to_string(GridStore::kFull) + ")!",
                        ModuleGrids::kInOrder};

  std::string progressText_;
  bool initialTemperaturesPending_ = false;
  bool groundwaterActive_ = false;
  double riverInterval_ = 0.0;  // minutes; 0: the soil's own
  int32_t surfaceRoutingActive_ = 0;
  int32_t soilSubstep_ = 0;  // of the current time step, from 1
  // the water of the step's sub-steps so far (weighted sums over the cells)
  struct WaterOfStep {
    double received = 0.0, surfaceOutflow = 0.0, toGroundwater = 0.0;
    double lakePondsStart = 0.0, lakePondsEnd = 0.0;
    // what an external model's groundwater table put into the columns and took from them
    double tableIn = 0.0, tableOut = 0.0;
    double pumped = 0.0;  // taken from the columns for irrigation
    // the layered snow pack before the first sub-step (with the snow model's hand-over) and after the last
    double packBeforeSubsteps = 0.0, packAfterSubsteps = 0.0;
  };
  WaterOfStep water_;
  std::vector<double> waterBlocks_;
  // The sub-step's water, summed row by row in the loop that computes the row (the column solver's, or
  // with response units the copy of their masters' state): what the cells received, what left them at
  // the surface and below it for the surface routing, and the groundwater model's exchange.
  enum SubstepValue : int32_t { kSubstepIn, kSubstepOut, kSubstepDrawn, kSubstepPushed, kSubstepValues };
  struct SubstepTerms {
    double substeps = 1.0, sourceShare = 1.0;
    bool surfaceWater = false, exchange = false;
    Matrix ground = nullptr;
  };
  SubstepTerms substepTerms_;
  RowBlockSums substepSums_;
  bool substepRowsSummed_ = false;  // a derived solver may leave the rows to SumWaterOfSubstep
  void PrepareSubstepWater();
  void AddSubstepWaterOfRow(int32_t r);
  void SumWaterOfSubstep();
  // The columns' water and the step's evapotranspiration from them, which the balance takes at the step's
  // end: summed in the last sub-step's row loop where nothing moves the columns' water nor the cells' open
  // parts before then (no glaciers' yearly update). A block of rows is summed by the thread that finishes
  // its last row, cell by cell in the order of the step-end pass, so the totals are its own to the bit.
  enum ColumnValue : int32_t { kColumnsHeld, kColumnsEvaporated, kColumnValues };
  bool foldColumns_ = false;    // the current sub-step sums them
  bool columnsFolded_ = false;  // the last sub-step's sums wait for the balance (columnWater_)
  double columnWater_[kColumnValues] = {};
  std::vector<int32_t> blockRowsLeft_;  // per row block, its rows not yet done (atomically)
  std::vector<double> columnBlocks_;    // per row block, its kColumnValues sums
  void PrepareColumnWater();
  // a row of the sub-step done (its member cells holding their masters' results): its sums
  void SumRowOfSubstep(int32_t r);
  void SumColumnWaterOfBlock(const ModelDomain& domain, int32_t b);
  // adds a column's water (kColumnsHeld) and the step's evapotranspiration from it (at the start: the water
  // it holds at its fullest) times w to v; returns its water [mm]
  double AddColumnWater(int32_t r, int32_t c, double w, bool start, double* v) const;
  double QueuedWater(const WaterScale& scale) const;  // the runoff concentration's, without surface routing
  // keeps the cells' open parts as the last sub-step found them (openAtSubsteps_)
  void KeepOpenParts();
  double ColumnHeld(int32_t r, int32_t c) const;  // a column's water and pond [mm]
  // a cell's weight in the sums: its relative area, of its open part (a glacier part has no soil water);
  // inline: every balance sum takes them for every cell
  double OpenWeight(int32_t r, int32_t c) const {
    return (grids_.relCellArea ? grids_.relCellArea[r][c] : 1.0) * OpenShare(r, c);
  }
  double OpenShare(int32_t r, int32_t c) const {  // 1 less the glacier part
    return 1.0 - (grids_.glacier ? std::clamp(grids_.glacier[r][c], 0.0, 1.0) : 0.0);
  }
  // n sums over the active cells, g(row, column, weight, values) adding a cell's values times its weight
  template <class G>
  void SumOpenCells(int32_t n, G&& g, double* sums) {
    SumCellValues(
        SolverDomain(), n,
        [&](int32_t r, int32_t c, double* v) {
          if (IsActiveCell(r, c)) g(r, c, OpenWeight(r, c), v);
        },
        waterBlocks_, sums);
  }
  double LakePonds();
  // the layered snow pack's water (weighted sum over the cells), with level 0 of the liquid stack when it
  // holds the snow model's hand-over
  double PackWater(bool withHandOver);
  double PackHeld(int32_t r, int32_t c, bool withHandOver) const;  // a cell's pack [mm]
  double packHeld_ = 0.0;  // the pack's water when the balance last took it
  double waitingHeld_ = 0.0;  // the surface routing's water left for the columns, when the balance last took it
  // with dynamic glaciers: each cell's open part (its weight) as the last sub-step found it, before the
  // glaciers' yearly update moves it; row-major over the grid
  std::vector<double> openAtSubsteps_;
  double& OpenAtSubsteps(int32_t r, int32_t c) {
    return openAtSubsteps_[static_cast<size_t>(r) * static_cast<size_t>(geometry_.ncols + 1) + static_cast<size_t>(c)];
  }
  DumpOptions dump_;
  int32_t layeredSnow_ = 0;
  LayeredSnowProperties snowProperties_;
  double freshSnowTemperatureOffset_ = 0.0;
  bool externalTable_ = false;  // an external model sets the groundwater table
  int32_t lakeSwitch_ = 0;
  int32_t lakeMethod_ = 0;

  // time step (the date of BeginStep is the base's date_)
  bool regionsLinked_ = false;
  // the real transpiration and evaporation are stand-ins of a switched-off
  // evapotranspiration, which would have cleared them for each step
  bool clearsRealEvapotranspiration_ = false;
  FlowTimeQueues flowTimes_;
  std::vector<double> maxzeit_;          // zones per sub-basin (1..n)
  std::vector<ZoneRecord> baseflowRows_; // per sub-basin baseflow of the step, whether or not QB is written
  BasinCells basinCells_;  // the active cells by sub-basin (built at the first step)
  std::vector<int32_t> tracerStorePositions_;  // 1..T
  std::vector<bool> tracerEvaporating_;        // 1..T
  ControlFileReader* storageReader_ = nullptr; // open while ReadStorage runs

  // ------------------------------------------------ column solver (unsatzonmodellklasse_solver.cpp)
  // The solver's view of the run, made at the first soil sub-step once the
  // application has wired every grid; its work arrays, one per thread.
  SoilSolverSettings SolverSettings();
  ModelDomain SolverDomain() const;
  std::unique_ptr<CellColumnSolver> solver_;
  PerThread<CellColumnSolver::Scratch> solverScratch_;
  // permafrost pre-spin-up (unsatzonmodellklasse_prespinup.cpp): the accumulators
  // FreezingDegreeDays, thawingDegreeDays, DailyTemperature, AnnualTemperature
  struct PreSpinUpGrid {
    Matrix grid = nullptr;
    int32_t position = 0;
    bool own = false;  // made here (freed at the end), not found in the store
  };
  PreSpinUpGrid preSpinUp_[4];
  int64_t preSpinUpDaySteps_ = 0;
  int64_t preSpinUpSteps_ = 0;
  StepDate preSpinUpDay_;  // the day of the steps being summed (month 0: none yet)
  void CloseDegreeDay();
  // layered snow (unsatzonmodellklasse_snow.cpp)
  void ReadLayeredSnowProperties();
  void SetupLayeredSnowGrids();
  void InitSnowLayerRows();
  LayeredSnowSection snowSection_;
  LayeredSnowGrids snowGrids_;
  std::vector<SoilTableEntry> snowTypes_;  // 0..M (0: the count as its code)
  bool initialSnowPending_ = false;
  // ------------------------------------------------ end of the column solver's members

  // runoff tables, made by InitTracers
  std::unique_ptr<TracerSubbasinTable> qd_, qdd_, qi_, qii_, qbb_, qg_;
  std::vector<RiverExchangeRecord> riverExchange_;
};
