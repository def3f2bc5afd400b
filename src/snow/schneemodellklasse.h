#pragma once
// Snow accumulation and melt, glaciers and permafrost: the sub-model of the
// section "[snow_model]". Per step it splits the water input into rain and
// snow, melts the snow cover by the configured method (temperature index,
// temperature and wind, combination, energy balance), releases the water
// the cover cannot hold, keeps albedo, snow age, snow-covered days and the
// permafrost thaw depth, and keeps the soil model's layered snow pack in
// step; at the end of the step it feeds its statistics and writes its grids.
//
// The physics of one cell lives in SnowCover, EnergyBalanceSnow and
// LayeredSnowHandOver; this class reads the section, links and registers the
// grids and runs the cell loops around them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ModelDomain.h"
#include "core/StepDate.h"
#include "core/ZoneBlockSums.h"
#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"
#include "snow/EnergyBalanceSnow.h"
#include "snow/LayeredSnowHandOver.h"
#include "snow/SnowCover.h"
#include "snow/SnowParameters.h"

class zonalstatistic;

class schneemodellklasse : public teilmodellklasse {
 public:
  static constexpr int32_t kLine42TooShort = 404;
  static constexpr int32_t kDepositionSlopeBounds = 405;
  static constexpr int32_t kDepositionFactorBounds = 406;
  static constexpr int32_t kSlideSlopeBounds = 407;
  static constexpr int32_t kSlideAndLongwaveBounds = 408;
  static constexpr int32_t kSectionFailure = 80;  // "[ice_firn]", "[permafrost]"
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
  void LinkWaterInput(bool interceptionFirst);
  void InitLakes(const std::string& header);
  void SetHeatTransferActive(bool active) { heatTransfer_ = active; }
  bool IsHeatTransferActive() const { return heatTransfer_; }
  void LinkLayeredSnow(bool active, const LayeredSnowProperties* properties, double freshSnowOffset);
  bool IsLayeredSnowActive() const { return layered_; }
  void SetDumpOptions(const DumpOptions& options) { dump_ = options; }

  // --- the storage file (sub-basin state) and its name
  void ReadStorageFile(const std::string* fileName, int32_t readMode);
  void WriteStorageFile(bool append);
  [[noreturn]] void ReportStorageMismatch(const std::string& label, double control, double stored) const;

  // --- tracers and the end of the run
  void InitTracers(uint32_t& err, int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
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
  // glacier part of a cell or without the pack.
  void AddToLayeredSnow(int32_t row, int32_t column, bool glacierPart, double weight, double amount,
                        double temperature);

  // --- state for callers and checks
  const SnowParameters& Parameters() const { return p_; }
  const ZoneTable& Subbasins() const { return subbasins_; }
  int64_t DumpEvents() const { return dumpEvents_; }
  bool HasPermafrost() const { return permafrost_.snowFreeDays != nullptr; }
  const zonalstatistic* StatisticWriter(Statistic s) const { return statistics_[s].writer.get(); }

 private:
  // A grid the snow model registers, or links when another module has it.
  struct OwnGrid {
    Matrix data = nullptr;
    int32_t position = 0;  // 0: none
    bool linked = false;   // found in the store: belongs to its module
    int32_t firstRow = 0, lastRow = 0;
    std::string fileName;
    int32_t writeCode = 0;
  };
  struct StatisticFile {
    std::string fileName;
    int32_t code = 0;
    int32_t decimals = 3;
    std::vector<ZoneRecord> records;
    std::unique_ptr<zonalstatistic> writer;
  };
  // The cell values the calls of the cell routine of one step work on.
  struct CellWork {
    EnergyBalanceSnow::Cell s;  // storages and, for the energy balance, temperatures
    double snowFraction = 0.0;  // p of the last call
    double snowfall = 0.0;      // weighted snowfall of the step, before the deposition index
    double sublimated = 0.0;    // taken from (negative) or added to the solid storage in the step
    bool sublimation = false;   // a call of the step changed the storage by sublimation
  };
  struct PermafrostGrids {
    Matrix thawCoefficient = nullptr, thawDepth = nullptr, rootDepth = nullptr;
    Matrix snowFreeDays = nullptr, snowCoverDays = nullptr;
    OwnGrid snowFreeGrid, snowCoverGrid;
    int32_t method = 0;
    double minSnowAgeRefreeze = 0.0;
    double maxSweSnowFree = 0.0;
    double reducedKsat = 0.0;
  };

  // set-up (schneemodellklasse.cpp)
  void SetUp();
  void FreeGrids(bool releaseEntries);
  void ReadSection();
  void RefuseGlaciers();
  void ReadPermafrostSection();
  void CheckResponseUnits();
  // grids and statistics (schneemodellklasse_grids.cpp)
  void MakeSnowStatistics();
  void MakeStatistic(Statistic s, const std::string& title, bool glacierZones = false);
  void LinkInputGrids();
  void RegisterSnowGrids();
  void SetUpPermafrostGrids();
  int32_t NextPosition();
  void MakeOwnGrid(OwnGrid& grid, const std::string& internalName, int32_t firstRow, int32_t lastRow,
                   bool lookFirst, double initialValue, bool maskedByZone);
  void ReadOwnGrid(OwnGrid& grid, const std::string& internalName, int32_t firstRow, int32_t lastRow,
                   double defaultValue, bool strict);
  void FreeOwnGrid(OwnGrid& grid);
  // the step (schneemodellklasse_step.cpp)
  void PrepareStep(const StepDate& date);
  void UpdateLanduseAlbedo(const StepDate& date);
  void ComputeCell(int32_t r, int32_t c, double nightWeight, double dayWeight);
  double ComputeCellSnow(int32_t r, int32_t c, CellWork& cell, double temperature, double weight, bool glacierPart);
  void HandleDumpEvents(const StepDate& date);
  void WriteDumpFile(int32_t r, int32_t c, const LayeredSnowHandOver::Gap& gap, const StepDate& date) const;
  bool IsLakeCell(int32_t r, int32_t c) const {
    return lakeFlag_ != 0 && lakeCodes_ != nullptr && lakeCodes_[r][c] > 0.0 && pondGrid_[r][c] > 0.0;
  }
  LayeredSnowHandOver::Cell PackCell(int32_t r, int32_t c) const;
  // the end of the step (schneemodellklasse_finish.cpp)
  void CopyResponseUnits();
  void AccumulateStatistics();
  void WriteGridOutputs();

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
  OwnGrid inputMass_, mobileMass_, deposition_;  // file names of the slides
  // linked grids
  Matrix elevation_ = nullptr, albedo_ = nullptr, snowEvaporation_ = nullptr;
  std::vector<Matrix> landuseLayers_;  // 1..layers
  int32_t landuseLayerCount_ = 1;
  Matrix temperature_ = nullptr, nightTemperature_ = nullptr, wind_ = nullptr, vapourPressure_ = nullptr;
  Matrix depositionIndex_ = nullptr, humidity_ = nullptr, cloudiness_ = nullptr, radiation_ = nullptr;
  Matrix measuredSurface_ = nullptr, radiationCorrection_ = nullptr, waterInput_ = nullptr;
  Matrix hruGrid_ = nullptr, masterHru_ = nullptr;
  Matrix lakeCodes_ = nullptr, pondGrid_ = nullptr;
  int32_t lakeFlag_ = 0;
  bool interceptionFirst_ = false;
  PermafrostGrids permafrost_;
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
  ZoneBlockSums zoneSums_;
  std::vector<double> zoneValues_;
  bool released_ = false;
};
