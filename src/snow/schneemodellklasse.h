#pragma once
// Snow accumulation and melt, glaciers and permafrost: the sub-model of the
// section "[snow_model]". Per step it splits the water input into rain and
// snow, melts the snow cover by the configured method (temperature index,
// temperature and wind, combination, energy balance), releases the water
// the cover cannot hold, keeps albedo, snow age, snow-covered days and the
// permafrost thaw depth, and keeps the soil model's layered snow pack in
// step; at the end of the step it feeds its statistics and writes its grids.
//
// With a glacier grid a glacierised cell keeps a second snow cover on its
// glacier part; ice and firn melt once that snow is gone and run off through
// three linear storages per sub-basin into the soil model's total runoff.
// Dynamic glaciers change their area once a year by their mass balance.
// The slide methods move snow down steep slopes at the end of each step.
//
// The physics of one cell lives in SnowCover, EnergyBalanceSnow,
// LayeredSnowHandOver, GlacierMelt and SnowSlides, the glaciers of the yearly
// update in GlacierRecord and ElevationBand; this class reads the sections,
// links and registers the grids and runs the cell loops around them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/LayeredSnowOutcome.h"
#include "core/ModelDomain.h"
#include "core/ModuleGrids.h"
#include "base/StepDate.h"
#include "core/SubbasinGlacierShare.h"
#include "core/ZoneBlockSums.h"
#include "core/CoreGridNames.h"
#include "core/DumpOptions.h"
#include "core/SubmodelLinks.h"
#include "core/SubmodelSections.h"
#include "snow/SnowGridNames.h"
#include "tables/TablesGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"
#include "meteo/MeteoGridNames.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "core/teilmodellklasse.h"
#include "files/DatedFamily.h"
#include "snow/EnergyBalanceSnow.h"
#include "snow/GlacierMelt.h"
#include "snow/GlacierRecord.h"
#include "snow/LayeredSnowHandOver.h"
#include "snow/SnowCover.h"
#include "snow/SnowParameters.h"
#include "snow/SnowSlides.h"

class zonalstatistic;

class schneemodellklasse : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  // With the layered snow pack the soil model's outcome reaches the outflow
  // and the three storage grids through ApplyLayeredSnow; the soil only reads them.
  static constexpr Water kWater = Water::kKept;
  static constexpr HandOff Inputs[] = {
      {"radiation correction grid", "grid", gridname::kRadiationCorrection, "-"},
      {"water reaching the snow grid", "grid", gridname::kPrecipitation, "mm"},
      {"heat transfer active", "flag", "SetHeatTransferActive", "-"},
      {"layered snow pack", "record", "LinkLayeredSnow", "-"},
      {"layered snow outcome", "record", "SetLayeredSnowOutcome", "mm"},
      {"total runoff", "record", "SetTotalRunoff", "m3/s"},
      // the albedo of the snow takes the place of the land use's (kept as its state)
      WritesGrid("", gridname::kAlbedo),
      ReadsGrid(section::kEvapotranspiration, gridname::kSnowEvaporation),
      ReadsGrid(section::kEvapotranspiration, gridname::kCloudiness),
      ReadsGrid(section::kEvapotranspiration, gridname::kCorrectedGlobalRadiation),
      ReadsGrid(section::kRadiation, gridname::kCorrectedTemperature),
      ReadsGrid(section::kRadiation, gridname::kNightTemperature),
      ReadsGrid(section::kRadiation, gridname::kClearSkyBeamSum),
      ReadsGrid(section::kSoil, gridname::kPondingStorage),
      // the layered snow pack of the soil model: the snow's fall and melt reach its layers
      WritesGrid(section::kSoil, gridname::kSnowWaterEquivalentSolid),
      WritesGrid(section::kSoil, gridname::kSnowWaterEquivalentLiquid),
      WritesGrid(section::kSoil, gridname::kUpperSnowLayer),
      WritesGrid(section::kSoil, gridname::kSnowLayerThickness),
      WritesGrid(section::kSoil, gridname::kSnowDensity),
      WritesGrid(section::kSoil, gridname::kSnowTemperatureStack),
      ReadsGrid(section::kIrrigation, gridname::kTracerFlux),
      // permafrost: the thaw depth the snow cover lets grow, which limits the roots
      WritesGrid("", gridname::kPermafrostThawDepth),
      WritesLayers("", gridname::kRootDepth),
      // dynamic glaciers change their cells and codes on the evaluation date
      WritesGrid("", gridname::kGlacierizedCells),
      WritesGrid("", gridname::kGlacierCodes),
      // the radiation of the glaciers' melt, corrected by the evapotranspiration before the snow's step
      ReadsRewritten(section::kEvapotranspiration, gridname::kGlobalRadiation, Sees::kThisStep)};
  static constexpr HandOff Outputs[] = {
      {"snow outflow grid", "grid", gridname::kSnowcoverOutflow, "mm"},
      {"solid snow storage grid", "grid", gridname::kSolidSnowStorage, "mm"},
      {"liquid snow storage grid", "grid", gridname::kLiquidSnowStorage, "mm"},
      {"total snow storage grid", "grid", gridname::kTotalSnowStorage, "mm"},
      {"snow evaporates itself", "value", "EvaporatesItsOwnSnow", "-"},
      {"glacier shares of the sub-basins", "record", "GetGlacierShares", "-"}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  static constexpr int32_t kLine42TooShort = 404;
  static constexpr int32_t kSectionFailure = 80;  // "[ice_firn]", "[permafrost]"
  static constexpr int32_t kGlacierInTwoSubbasins = 84;
  static constexpr int32_t kStorageOpen = 64;
  static constexpr int32_t kStorageMismatch = 71;
  static constexpr int32_t kCloseAfterDump = 199;
  static constexpr int32_t kNoMasterCell = 1030;  // a response unit without master cell

  // Statistics of the snow cover, in the order they are made.
  enum Statistic : int32_t {
    kOutflowStatistic,
    kMeltOutflowStatistic,
    kStorageStatistic,
    kSnowDaysStatistic,
    kSnowAgeStatistic,
    kSnowfallStatistic,
    kRainfallStatistic,
    kAlbedoStatistic,
    kSnowTemperatureStatistic,
    kSurfaceTemperatureStatistic,
    kInputMassStatistic,  // slides
    kMobileMassStatistic,
    kDepositionStatistic,
    kStorageWithoutGlaciersStatistic,  // glaciers
    kFirnMeltStatistic,
    kIceMeltStatistic,
    kGlacierSnowMeltStatistic,
    kGlacierRunoffStatistic,
    kFirnStatistic,  // dynamic glaciers
    kMassBalanceStatistic,
    kGlacierPartMassBalanceStatistic,
    kThawDepthStatistic,
    kStatisticCount
  };

  schneemodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);
  ~schneemodellklasse() override;

  // --- each step
  void RunSnowStep(const StepDate& date);
  void FinishStep(const StepDate& date);
  void FlushOutputs();

  // --- wiring by the application
  void SetRadiationCorrectionGrid(Matrix grid);
  Matrix GetSolidSnowStorage() const;
  void SetTotalRunoff(TracerSubbasinTable* table);
  int32_t GetMethod() const;
  // the energy-balance methods evaporate their snow themselves: the
  // evapotranspiration takes none of it and shuts the potentials under snow
  bool EvaporatesItsOwnSnow() const { return flowControl_ > 0 && p_.EnergyBalance(); }
  void LinkWaterInput(bool interceptionFirst);
  // The water reaching the snow as the application chose it.
  void SetWaterInput(Matrix grid);
  void InitLakes(const std::string& header);
  void SetHeatTransferActive(bool active) { heatTransfer_ = active; }
  bool IsHeatTransferActive() const { return heatTransfer_; }
  void LinkLayeredSnow(bool active, const LayeredSnowProperties* properties, double freshSnowOffset);
  bool IsLayeredSnowActive() const { return layered_; }
  // The soil model's record of what its layered pack made of the snow grids
  // (after LinkLayeredSnow); the snow takes the outflow too when its outflow
  // grid is the water the soil takes.
  void SetLayeredSnowOutcome(LayeredSnowOutcome* outcome);
  // Copies the record into the snow grids (outflow, storages, melt, energy
  // balance) where the soil solved the cell: after each soil sub-step, before
  // anyone else reads them. Nothing without the record.
  void ApplyLayeredSnow();
  void SetDumpOptions(const DumpOptions& options) { dump_ = options; }
  static constexpr const char* kDumpUse = "a dump file of the snow model";
  // The dump files the model may write in dump mode, in the working folder;
  // none when it writes none. DumpFamily: the names of the instance's dump
  // files; DumpName: the file of a cell's gap at date.
  std::vector<DatedFamily> DumpFamilies() const;
  static DatedFamily DumpFamily(int32_t instance);
  static std::string DumpName(int32_t instance, int32_t r, int32_t c, const LayeredSnowHandOver::Gap& gap,
                              const StepDate& date);

  // --- the storage file (sub-basin state) and its name
  // modePlace: where the read mode is written, for the entry of a file that cannot be read
  void ReadStorageFile(const std::string* fileName, int32_t readMode, std::string_view modePlace = {});
  void WriteStorageFile(bool append);
  [[noreturn]] void ReportStorageMismatch(const std::string& label, double control, double stored) const;

  // --- tracers and the end of the run
  void InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                   int32_t statisticsSize) override;
  void FinishTracers() override;
  void Release() override;

  // --- per-cell operations
  double SeasonalRadiationMeltFactor(int64_t day, int64_t month) const;
  double SeasonalSnowRadiationFactor(int64_t day, int64_t month) const;
  double SeasonalIceRadiationFactor(int64_t day, int64_t month) const;
  double SaturationVapourPressureIce(double temperature) const {
    return SnowCover::SaturationVapourPressureIce(temperature);
  }
  // Hands a change of the cell's snow to the layered pack; nothing for the
  // glacier part of a cell or without the pack. Returns what a removal could
  // not take from the pack.
  double AddToLayeredSnow(int32_t row, int32_t column, bool glacierPart, double weight, double amount,
                          double temperature);

  // --- glaciers (dynamic glacier methods only, unless said otherwise)
  // Builds the glacier list and code map from "GlacierCodes" and "GlacierizedCells".
  void BuildGlacierList();
  // Empties the list and builds it again.
  void RebuildGlacierList();
  // Counts the cells of glacier code (-1: all) into their records; cells
  // the yearly update made glaciers found or join one.
  void CountGlacierCells(int32_t code, bool extendRange);
  void RecountGlaciers(int32_t code) { CountGlacierCells(code, false); }
  void RecountGlacier(int32_t code) { CountGlacierCells(code, true); }
  void AssignBandCells(int32_t code);
  // The yearly update of volumes, areas and cell fractions; the stage on
  // the evaluation date runs it with the snow to firn before it.
  void UpdateGlaciersYearly();
  void GrowGlacier(int32_t code);
  void SpreadLostMassBalance(int32_t code);
  // The day of the year's update (the evaluation date and the step reaching past its end).
  bool IsEvaluationStep(const StepDate& date) const;
  // Per sub-basin from 1: glacier flag, glacierised and open fraction sums;
  // null without glaciers.
  const SubbasinGlacierShares* GetGlacierShares() const { return hasGlaciers_ ? &shares_ : nullptr; }
  const GlacierParameters& GlacierSettings() const { return g_; }
  // The snow cover of both parts of every cell and the glacier's storages;
  // precipitation in, snow evaporation and the outflow of the open parts out,
  // ice and firn melt in and the glacier runoff out (schneemodellklasse_water.cpp).
  bool AccountWater(const WaterScale& scale, bool start, WaterAccount& account) override;
  bool HasGlaciers() const { return hasGlaciers_; }
  const std::vector<GlacierRecord>& Glaciers() const { return glaciers_; }
  const GlacierRecord* FindGlacier(int32_t code) const;
  const GlacierStorages::Flows& GlacierOutflow(int32_t subbasin) const {
    return glacierOutflow_[static_cast<size_t>(subbasin)];
  }

  // --- state for callers and checks
  const SnowParameters& Parameters() const { return p_; }
  const ZoneTable& Subbasins() const { return subbasins_; }
  int64_t DumpEvents() const { return dumpEvents_; }
  bool HasPermafrost() const { return permafrost_.snowFreeDays != nullptr; }
  const zonalstatistic* StatisticWriter(Statistic s) const { return statistics_[s].writer.get(); }

 private:
  // A grid the snow model registers (its matrix held by grids_), or links
  // when another module has it.
  struct OwnGrid {
    Matrix data = nullptr;
    int32_t position = 0;  // 0: none
    bool linked = false;   // found in the store: belongs to its module
    std::string fileName;
    int32_t writeCode = 0;
  };
  struct StatisticFile : ZoneStatisticFile {
    std::string fileName;
    int32_t code = 0;
    int32_t decimals = 3;
  };
  // The cell values the calls of the cell routine of one step work on.
  struct CellWork {
    EnergyBalanceSnow::Cell s;  // storages and, for the energy balance, temperatures
    double snowFraction = 0.0;  // p of the last call
    double snowfall = 0.0;      // weighted snowfall of the step, before the deposition index
    double sublimated = 0.0;    // taken from (negative) or added to the solid storage in the step
    bool sublimation = false;   // a call of the step changed the storage by sublimation
  };
  // The per-sub-basin sums of a glacier melt statistic (weight, weighted
  // value, effective weight), kept whatever the statistics write.
  using MeltSums = std::array<double, 3>;
  struct PermafrostGrids {
    Matrix thawCoefficient = nullptr, thawDepth = nullptr, rootDepth = nullptr;
    Matrix snowFreeDays = nullptr, snowCoverDays = nullptr;
    OwnGrid snowFreeGrid, snowCoverGrid;
    OwnGrid thawDepthState;  // the input grid's values, kept with the snow states
    int32_t method = 0;
    double minSnowAgeRefreeze = 0.0;
    double maxSweSnowFree = 0.0;
    double reducedKsat = 0.0;
  };

  // set-up (schneemodellklasse.cpp)
  void SetUp();
  void FreeGrids(bool releaseEntries);
  void ReadSection();
  void ReadPermafrostSection();
  void CheckResponseUnits();
  // the glacier grid the glacier method reads
  const char* GlacierGridName() const;
  // glaciers at set-up (schneemodellklasse_glacier.cpp)
  void SetUpGlaciers();
  void ReadGlacierSection(ControlFileReader& file);
  void CheckGlacierGrids();
  void MakeGlacierShares();
  // the row of the cell's sub-basin in the zone table of "zonegrid_soilmodel", 0 for none
  int32_t SubbasinOf(int32_t r, int32_t c) const;
  void RegisterGlacierGrids();
  void ReadGlacierState();
  void MakeFirnStack();
  void InitialiseGlacierList();
  // grids and statistics (schneemodellklasse_grids.cpp)
  void MakeSnowStatistics();
  void MakeStatistic(Statistic s, const std::string& title, bool glacierZones = false);
  void LinkInputGrids();
  void RegisterSnowGrids();
  void SetUpAlbedoState(bool read);
  void SetUpPermafrostGrids();
  // A state kept beside another (the file name with the suffix before its
  // extension).
  static std::string StateFileBeside(const std::string& fileName, const std::string& suffix);
  // The values of the state file of the run before over rows firstRow..lastRow
  // of data (a grid another module may own), after checking them against
  // lowest..highest; false, with nothing read, when the file is not there.
  bool ReadStateValues(const std::string& fileName, Matrix data, int32_t firstRow, int32_t lastRow, double lowest,
                       double highest);
  // One WARNING for the states of `what` an older state set lacks: the run
  // starts them as `instead` says.
  void WarnStatesMissing(const std::vector<std::string>& files, const std::string& what,
                         const std::string& instead) const;
  // the grids the yearly update rewrites, kept with the glacier states
  void KeepGlacierGridsAsStates();
  void MakeOwnGrid(OwnGrid& grid, const std::string& internalName, int32_t firstRow, int32_t lastRow,
                   bool lookFirst, double initialValue, bool maskedByZone, Matrix mask = nullptr);
  void ReadOwnGrid(OwnGrid& grid, const std::string& internalName, int32_t firstRow, int32_t lastRow,
                   double defaultValue, bool strict, int32_t fillCode = 1);
  // the step (schneemodellklasse_step.cpp)
  void PrepareStep(const StepDate& date);
  void UpdateLanduseAlbedo(const StepDate& date);
  void ComputeCell(int32_t r, int32_t c, double nightWeight, double dayWeight);
  void ComputeOpenCell(int32_t r, int32_t c, CellWork& cell, double nightWeight, double dayWeight);
  // the melt of the open or the glacier part by the snow method, one or two calls by the interval
  double MeltPart(int32_t r, int32_t c, CellWork& cell, double nightWeight, double dayWeight, bool glacierPart);
  SnowCover::Release ReleaseOpenPart(int32_t r, int32_t c, EnergyBalanceSnow::Cell& s, double melt, double t);
  double ComputeCellSnow(int32_t r, int32_t c, CellWork& cell, double temperature, double weight, bool glacierPart);
  void HandleDumpEvents(const StepDate& date);
  void WriteDumpFile(int32_t r, int32_t c, const LayeredSnowHandOver::Gap& gap, const StepDate& date) const;
  bool IsLakeCell(int32_t r, int32_t c) const {
    return lakeFlag_ != 0 && lakeCodes_ != nullptr && lakeCodes_[r][c] > 0.0 && pondGrid_[r][c] > 0.0;
  }
  LayeredSnowHandOver::Cell PackCell(int32_t r, int32_t c) const;
  // the glacier part of a cell (schneemodellklasse_glaciercells.cpp)
  double GlacierFraction(int32_t r, int32_t c) const;
  void ComputeGlacierCell(int32_t r, int32_t c, CellWork& cell, double nightWeight, double dayWeight);
  void MeltIceAndFirn(int32_t r, int32_t c, double glacierSnowMelt);
  GlacierMelt::Forcing GlacierForcing(int32_t r, int32_t c) const;
  // slides (schneemodellklasse_slides.cpp)
  void SetUpSlides();
  void RedistributeSnow();
  // the end of the step (schneemodellklasse_finish.cpp)
  void CopyResponseUnits();
  // after the yearly update: a member cell takes its master's glacier share and code, as it takes its snow
  void CopyResponseUnitGlaciers();
  void AccumulateStatistics();
  void AccumulateGlacierStatistics();
  void UpdateMassBalance();
  void RouteGlacierRunoff();
  void WriteGridOutputs();
  // the yearly update (schneemodellklasse_yearly.cpp)
  void UpdateGlaciersOnEvaluationDate();
  // The code a cell that became glacier takes: that of a neighbouring glacier
  // of its sub-basin, else the next free one.
  int32_t AdjacentGlacierCode(int32_t r, int32_t c) const;
  // The record of glacier g, made for the cell (r, c) when g is new.
  GlacierRecord& GlacierOfNewCell(int32_t g, int32_t r, int32_t c);
  void SnowToFirn();
  void RenewGlacierShares();
  void ComputeGlacierBoxes();
  // f(row, column) over the valid columns of the box of glacier code grown by
  // margin, or of the whole grid for code -1 or a code without glacier
  template <class F>
  void WalkGlacier(int32_t code, int32_t margin, F&& f) const;
  int32_t GlacierIndex(int32_t code) const;
  // inline: the balance's passes take it at every cell
  double ClampedFraction(int32_t r, int32_t c) const { return std::clamp(glacierGrid_[r][c], 0.0, 1.0); }
  double StackTemperature(int32_t r, int32_t c) const;

  SnowParameters p_;
  std::unique_ptr<SnowCover> cover_;
  std::unique_ptr<EnergyBalanceSnow> energy_;
  ModelDomain domain_;
  int32_t storageFirstRow_ = 0, storageLastRow_ = 0;
  bool wholeGridStorage_ = false;
  int32_t nextPosition_ = 0;

  // own grids
  OwnGrid solid_, liquid_, total_, daysSnow_, snowAge_, snowTemperature_, surfaceTemperature_, energyBalance_;
  OwnGrid snowFraction_, rainFraction_, outflow_, meltOutflow_;
  OwnGrid inputMass_, mobileMass_, deposition_;
  OwnGrid maxDeposition_, elevationOrderRow_, elevationOrderColumn_;
  // the albedo the last step left, which the next step's evapotranspiration
  // reads first: written and read with the snow age
  OwnGrid albedoState_;
  // glacier grids
  OwnGrid meltFirn_, meltIce_, firnGrid_, massBalance_, oldMassBalance_;
  OwnGrid solidOnGlacier_, liquidOnGlacier_, totalOnGlacier_, surfaceTemperatureOnGlacier_,
      snowTemperatureOnGlacier_, energyBalanceOnGlacier_;
  OwnGrid glacierCellsOld_, glacierCodesOld_, snowMeltOnGlacier_, snowEvaporationOnGlacier_;
  // entries of GlacierizedCells and GlacierCodes (input grids the yearly
  // update rewrites) under which they are written as states
  OwnGrid glacierCellsState_, glacierCodesState_;
  ModuleGrids grids_{*this,
                     "no free grid left. Please contact the author to set the number of available grids to a larger "
                     "number " +
                         std::to_string(GridStore::kFull)};
  Matrix3D firnStack_ = nullptr;  // levels 0..firn_levels, level 0 their sum
  // linked grids
  Matrix elevation_ = nullptr, albedo_ = nullptr, snowEvaporation_ = nullptr;
  std::vector<Matrix> landuseLayers_;  // 1..layers
  int32_t landuseLayerCount_ = 1;
  Matrix temperature_ = nullptr, nightTemperature_ = nullptr, wind_ = nullptr, vapourPressure_ = nullptr;
  Matrix depositionIndex_ = nullptr, humidity_ = nullptr, cloudiness_ = nullptr, radiation_ = nullptr;
  Matrix measuredSurface_ = nullptr, radiationCorrection_ = nullptr, waterInput_ = nullptr;
  Matrix hruGrid_ = nullptr, masterHru_ = nullptr;
  LayeredSnowOutcome* layeredOutcome_ = nullptr;  // the soil model's
  Matrix lakeCodes_ = nullptr, pondGrid_ = nullptr;
  int32_t lakeFlag_ = 0;
  PermafrostGrids permafrost_;
  // the water of the step: what reached the snow before the step changed it [weighted sum over the cells]
  double waterReceived_ = 0.0;
  std::vector<double> waterBlocks_;
  // what the cells' snow holds (weighted sum over the cells) and the glacier's storages [mm over the catchment]
  struct HeldWater {
    double cells = 0.0, glacier = 0.0;
  };
  HeldWater WaterHeld();
  double CellHeld(int32_t r, int32_t c) const;  // weighted
  double GlacierHeld() const;
  // The layered snow pack's water on the open parts (weighted sum over the
  // cells; the pack is the soil model's), with the melt the step leaves in
  // level 0 of the liquid stack for the soil when withHandOver.
  double PackWater(bool withHandOver);
  double PackWaterOf(int32_t r, int32_t c, bool withHandOver) const;  // a cell's term of PackWater
  bool HasPack(int32_t r, int32_t c) const;
  // Ends the set-up where the snow storages read hold snow on cells of a pack that starts without snow
  // (coldStart: the storage read mode that starts it so).
  void RefuseSnowBesideAnEmptyPack(const std::string& coldStart);
  double PackHeld(int32_t r, int32_t c) const;  // levels 1 to n of a cell's pack
  double packGiven_ = 0.0;  // what the step put into the pack (or took from it)
  // The water input on the open parts of the cells (weighted sum over the cells), which the deposition index
  // raises in place by the snow it drifts in; and that snow, summed over the steps since the last account: the
  // index brings it from outside the catchment (or takes it there, below 0).
  double OpenPartInput();
  double OpenPartInputOf(int32_t r, int32_t c) const;  // a cell's term of OpenPartInput
  double drifted_ = 0.0;
  HeldWater yearlyUpdate_;  // the change the glaciers' yearly update made in the step
  HeldWater heldBeforeUpdate_;  // ... and what the snow and the glaciers held before it
  // The step's flows out of the snow (weighted sums over the cells), each on
  // the part of the cell it came from: taken before the yearly update moves
  // the parts, when it comes in the step.
  struct StepFlows {
    double evaporation = 0.0, outflow = 0.0, iceMelt = 0.0;
  };
  StepFlows FlowsOfStep();
  enum { kFlowEvaporation, kFlowOutflow, kFlowIceMelt, kFlowValues };
  void AddFlowsOfCell(int32_t r, int32_t c, double* v) const;  // a cell's terms of FlowsOfStep
  StepFlows flowsBeforeUpdate_;
  bool flowsKept_ = false;
  // slides
  std::array<Matrix, 5> slideFractions_{};  // 1..4: above, left, right, below
  Matrix slope_ = nullptr;
  SnowSlides slides_;
  std::vector<int32_t> walkRow_, walkColumn_;  // the cells of the walk, highest first
  std::vector<int64_t> walkOffset_;            // the same as offsets from row 1 of a slide grid
  std::vector<double> walkInput_;
  // glaciers
  bool hasGlaciers_ = false;
  GlacierParameters g_;
  std::unique_ptr<GlacierMelt> glacierMelt_;
  std::unique_ptr<GlacierStorages> glacierStorages_;
  Matrix glacierGrid_ = nullptr, glacierCodes_ = nullptr, debris_ = nullptr, glacierRadiation_ = nullptr;
  std::string glacierCodesFileName_;
  std::vector<GlacierStorages::Flows> glacierOutflow_, glacierInput_;  // per sub-basin: Qice_slr, Qfirn_slr, Qsnow_slr
  SubbasinGlacierShares shares_;
  std::array<std::vector<MeltSums>, 3> meltSums_;  // firn, ice, glacier snow: per sub-basin
  std::vector<double> glacierRunoff_;  // of the step per sub-basin, into the total runoff [mm over the sub-basin]
  std::vector<GlacierRecord> glaciers_;
  std::map<int32_t, size_t> glacierMap_;  // code -> index in glaciers_
  int64_t lastUpdateKey_ = -1;            // the evaluation date of the last yearly update
  // sub-basins: zones of "zonegrid_soilmodel"
  Matrix subbasinGrid_ = nullptr;
  ZoneTable subbasins_;

  std::array<StatisticFile, kStatisticCount> statistics_;

  // wiring
  bool heatTransfer_ = false;
  bool layered_ = false;
  const LayeredSnowProperties* layeredProperties_ = nullptr;
  double freshSnowOffset_ = 0.0;
  LayeredSnowHandOver pack_;
  Matrix3D packSolid_ = nullptr, packLiquid_ = nullptr, packThickness_ = nullptr, packDensity_ = nullptr;
  Matrix3D packTemperature_ = nullptr;
  Matrix packUpper_ = nullptr;
  std::vector<double> packMaxThickness_, packFreshDensity_;
  DumpOptions dump_;
  int64_t dumpEvents_ = 0;
  std::vector<uint8_t> dumpRows_;  // per row: a cell of it found an inconsistent pack
  TracerSubbasinTable* totalRunoff_ = nullptr;
  std::string storageFileName_;

  // the step
  double rmf_ = 0.0, snowRadiationFactor_ = 0.0, iceRadiationFactor_ = 0.0;
  Matrix landuseAlbedo_ = nullptr;  // the land-use albedo of the day, per cell
  int64_t landuseAlbedoDay_ = -1;    // date key of the day it holds
  FirstFailure failure_;
  ZoneBlockSums zoneSums_, subbasinSums_;
  std::vector<double> zoneValues_, subbasinValues_;
  bool released_ = false;
};
