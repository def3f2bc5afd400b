#pragma once
// Routing of runoff through the channel network: one routingclass per
// routing description of [routing_model], run every step after all other
// sub-models, upstream first in the order the OL and SUMTRIB lines give
// (RoutingOrder), whatever the order in which the descriptions stand.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/StepDate.h"
#include "core/StepSequence.h"
#include "core/CoreGridNames.h"
#include "core/SubmodelLinks.h"
#include "core/SubmodelSections.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"
#include "core/WaterPath.h"
#include "core/teilmodellklasse.h"
#include "io/TimeSeriesReader.h"
#include "io/routstatistic.h"
#include "routing/RoutingContext.h"
#include "routing/RoutingTables.h"
#include "routing/routingclass.h"

// What the application hands over besides the common settings.
struct RoutingSetup {
  StepDate start;                              // first date of the run
  int32_t tracerCount = 0;
  const tracer_info_table* tracers = nullptr;  // 1..tracerCount
  int32_t storageReadMode = 0;                 // of the soil model
  // Zone table of "zonegrid_soilmodel"; null: ranked from that grid here.
  const ZoneTable* zones = nullptr;
};

class abflussmodellklasse : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  static constexpr Water kWater = Water::kKept;
  static constexpr HandOff Inputs[] = {
      {"total runoff", "record", "SetTotalRunoff", "m3/s"},
      {"irrigation demand", "record", "SetIrrigationDemand", "m3/s"},
      {"river exchange", "record", "SetRiverExchange", "m3/s"},
      {"water reaching the ground grid (lakes)", "grid", gridname::kPrecipitation, "mm"},
      // the lakes: their level sets the ponds of their cells, the soil's tracers follow
      WritesGrid(section::kSoil, gridname::kPondingStorage),
      ReadsGrid(section::kEvapotranspiration, gridname::kTotalRealEvapotranspiration),
      ReadsGrid(section::kSoil, gridname::kQDownExt),
      ReadsGrid(section::kSoil, gridname::kBaseflow),
      WritesGrid(section::kSoil, gridname::kTracerStorage),
      // the lakes' depth of the ponds, turned into mm by the soil model's set-up
      ReadsRewritten(section::kSoil, gridname::kMaxPondingStorage, Sees::kSetUp)};
  static constexpr HandOff Outputs[] = {
      {"maximum irrigation from rivers and reservoirs", "record", "GetMaxIrrig", "m3/s"},
      {"routing targets", "record", "GetRoutingTarget", "-"},
      {"sub-basin area shares", "record", "GetAreaShares", "-"},
      {"time interval of the rivers", "value", "TimeIntervalMinutes", "min"}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  static constexpr int32_t kNoRunoff = 43;
  static constexpr int32_t kDescriptionEnd = 38;
  static constexpr int32_t kLineTooLong = 40;
  static constexpr int32_t kUnknownSubbasin = 41;
  static constexpr int32_t kInflowNumber = 42;
  static constexpr size_t kMaxLine = 1199;  // characters of a description line
  static constexpr int32_t kStorageOpen = 64;
  static constexpr int32_t kStorageMismatch = 71;
  static constexpr int32_t kObservedUnreadable = 203;
  static constexpr int32_t kShifts = ObservedWindow::kRows;

  // A failure of the set-up throws its code (103 for one that has none).
  abflussmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings,
                      const RoutingSetup& setup);
  ~abflussmodellklasse() override;

  void SetTotalRunoff(TracerSubbasinTable* table);
  // The lakes take the water reaching the ground: the first present of the
  // candidates, or the grid at store position `chosen` that the application
  // hands (0: none of the candidates is present).
  void InitLakes(bool interceptionFirst);
  void InitLakes(const waterpath::Candidates& water, int32_t chosen = 0);
  void InitialiseNetwork();
  void SetIrrigationDemand(ZoneRecord* demand);
  void SetRiverExchange(RiverExchangeRecord* records);
  // modePlace: where the read mode is written, for the entry of a file that cannot be read
  void ReadStorageFile(const std::string* fileName, int32_t readMode, std::string_view modePlace = {});
  TracerSubbasinTable* GetMaxIrrig();
  TracerSubbasinTable* GetMaxIrrigFromReservoirs();
  RoutingTargetTable* GetRoutingTarget();
  SubbasinAreaShares* GetAreaShares();
  void SetDischargeUnit(int32_t unit);
  void FlushOutputs();
  void Release() override;
  // The routing step, run after every other sub-model.
  void RunStep(const StepDate& date) override;
  // A new pass of a spin-up: inflow, abstraction and observed-discharge
  // tables are read from the start date again, as the station data are.
  void RewindInputs();
  // Right after irrigation: the lakes give it their water before the soil
  // changes their ponds.
  void TakeIrrigationFromLakes();
  // Decay factors, zone rows and statistics file per tracer.
  void InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                   int32_t statisticsSize) override;
  void FinishTracers() override;
  void WriteStorageFile();
  // The water the river and the reservoirs offer the irrigation of the next
  // step (maxirrig, maxirrigFromReservoirs), kept after the routing
  // sub-basins; a file of an older build has none and offers nothing.
  void WriteIrrigationSupply(std::FILE* file) const;
  void ReadIrrigationSupply(ControlFileReader& file, const std::string& path);
  // The water on its way to the internal inflows fed from downstream, after
  // the irrigation supply (only where the network has such inflows).
  void WriteWaterBetweenSteps(std::FILE* file) const;
  void ReadWaterBetweenSteps(ControlFileReader& file, const std::string& path);

  // Number of overlapping occurrences of pattern in text.
  static int32_t CountOccurrences(const std::string& text, const std::string& pattern);
  [[noreturn]] void StorageMismatchError(const std::string& label, double controlValue, double storageValue) const;

  // --- read access
  int32_t RoutingCount() const { return static_cast<int32_t>(routings_.size()) - 1; }
  // d counts the routing sub-basins in the order they are computed (upstream
  // first); Routing(d).Description() is the number of its description.
  // The water of the channels and reservoirs; the runoff of the land and the
  // inflows in, the discharge at the outlets, the abstractions, irrigation
  // and re-infiltration out (abflussmodellklasse_water.cpp).
  bool AccountWater(const WaterScale& scale, bool start, WaterAccount& account) override;
  routingclass& Routing(int32_t d) { return *routings_[static_cast<size_t>(d)]; }
  const RoutingContext& Context() const { return context_; }
  int32_t DischargeUnit() const { return dischargeUnit_; }
  int32_t ObservedColumn(int32_t index) const { return observedColumn_[static_cast<size_t>(index)]; }
  int32_t RSquareOffset() const { return rSquareOffset_; }
  int32_t QstatCode() const { return qstatCode_; }
  const std::string& QstatFileName() const { return qstatFileName_; }
  const std::string& ObservedFileName() const { return observedFileName_; }
  RoutingTables& Tables() { return tables_; }
  int32_t InflowTotal() const { return totals_.inflows; }
  int32_t ReadGridsFlag() const { return context_.readGridsFlag; }
  const ObservedWindow& Window() const { return window_; }
  int32_t ObservedEndCount() const { return observedEndCount_; }
  // six sums per sub-basin j at 6j..6j+5, per shift row 0..20 (shift row - 10)
  const std::vector<double>& LinearFitSums(int32_t row) const { return linearFitSums_[static_cast<size_t>(row)]; }
  const std::vector<double>& LogFitSums(int32_t row) const { return logFitSums_[static_cast<size_t>(row)]; }
  int32_t InitialisationPasses() const { return passesMade_; }
  int32_t LakeFlag() const { return lakeFlag_; }
  Matrix PrecOnLakes() const { return precOnLakes_; }
  int64_t LakeCellCount() const { return static_cast<int64_t>(lakeCellRows_.size()); }
  const ReservoirRegistry& Reservoirs() const { return reservoirRegistry_; }
  double SubintervalDecay(int32_t k) const { return subintervalDecay_[static_cast<size_t>(k)]; }

 private:
  void ReadControlValues();
  void CountDescriptions();
  // A WARNING when a line of the section after endLine, the line that ended
  // the descriptions, still opens a description.
  void WarnUnreadDescriptions(const std::string& endLine);
  void ReadDescriptions();
  // Where each line of a block begins in its text, and its line in the control file.
  struct DescriptionLines {
    std::vector<size_t> starts;
    std::vector<int64_t> numbers;
  };
  void ReadDescriptionBlock(const std::string& text, const DescriptionLines& lines, int32_t k);
  void AddTributary(int32_t index, int32_t target);
  // Puts the routing sub-basins into the order they are computed and fills
  // the RoutingTargetTable in that order; tributaries that lead in a circle
  // end the set-up (41) with the lines of the circle.
  void OrderRoutingSubbasins();
  // The internal inflows whose water stands between two steps (fed from
  // downstream, RoutingOrder) [m3].
  double WaterBetweenSteps() const;
  void ReadLakeSection(const std::string& header);
  void ReadDischargeUnit();
  void MakeDischargeStatistic();
  void OpenObservedDischarge();
  // The window from the reader's record of the start date (at line `row` of the file) on.
  void FillObservedWindow(int64_t row);
  // Takes the reader's current record into row, 0 past the end of its data.
  void TakeObservedRecord(std::vector<double>& row) const;
  void PairObserved(const StepDate& date);
  void AdvanceObservedWindow(const StepDate& date);
  // Moves the reader to its next record; one that is not the step after the
  // record before ends the run.
  void NextObservedRecord();
  // Routed value of sub-basin i as the statistic shows it (mm or m3/s).
  double RoutedValue(int32_t i) const;
  void WriteStatistics(const StepDate& date);
  void AddUnmetDemand();
  // --- lakes, reservoirs and abstractions (abflussmodellklasse_lakes.cpp)
  // "PrecOnLakes": the water reaching the lake surfaces, refreshed on lake cells every step.
  void RegisterLakePrecipitation();
  void CopyLakePrecipitation();
  void ReleaseLakePrecipitation();
  // The grids every lake reads and writes, looked up once.
  void PrepareLakeGrids();
  // Rules, registries and initial outflows of the reservoirs, rules of the abstractions.
  void SetUpStorages();
  // Every internal inflow with the internal abstraction that feeds it (codes 300-303).
  void PairInternalInflows();

  // --- settings of [routing_model]
  int32_t routingOnInstance_ = 0;
  int32_t qstatCode_ = 0;
  int32_t rSquareOffset_ = 0;
  int32_t dischargeUnit_ = 0;
  int32_t columnDescriptors_ = 0;
  std::string qstatFileName_;
  std::string observedFileName_;
  std::vector<int32_t> observedColumn_;  // 0..n
  size_t descriptionsStart_ = 0;         // control-file position of the first description line
  RoutingElementCounts totals_;          // over all descriptions
  int32_t descriptionCount_ = 0;
  std::vector<int32_t> inflowNumberUsed_;  // 1..Z
  // where each description stands in the control file ("valley.ini, line
  // 614"), by its number: its TG line and the line of each channel element
  struct DescriptionPlaces {
    std::string tg;
    std::vector<std::string> elements;  // 1..channels
  };
  std::vector<DescriptionPlaces> places_;
  // per sub-basin index: the TG code of the routing sub-basin whose channel
  // carries its water, and the line that names it there ("" none yet)
  std::vector<std::pair<int32_t, std::string>> tributaryOf_;

  // --- network
  ZoneTable ownZones_;                  // when ranked here
  std::vector<ZoneRecord> zoneRecords_;  // 0..n, this model's accumulators
  const ZoneTable* zoneTable_ = nullptr;
  RoutingContext context_;
  std::vector<std::unique_ptr<routingclass>> routings_;  // 1..count, in the order they are computed
  std::vector<int32_t> laggedInflows_;  // internal inflow numbers fed from downstream
  RoutingTargetTable targets_;
  double runoffReceived_ = 0.0;  // of the step [mm over the catchment]
  SubbasinAreaShares shares_;
  TracerSubbasinTable maxIrrig_;
  TracerSubbasinTable maxIrrigFromReservoirs_;
  std::vector<double> unmetDemandBase_;  // 0..n, never filled
  RoutingTables tables_;
  TracerSubbasinTable* totalRunoff_ = nullptr;
  ZoneRecord* irrigationDemand_ = nullptr;
  RiverExchangeRecord* riverExchange_ = nullptr;

  // --- statistics and observed discharge
  std::unique_ptr<routstatistic> dischargeStatistic_;
  int32_t observedEntry_ = 0;
  std::unique_ptr<TimeSeriesReader> observedReader_;
  ObservedWindow window_;
  int32_t observedEndCount_ = 0;
  int32_t observedStepCount_ = 0;
  StepDate observedDate_;
  // the window takes one record per step: each has to be the step after the
  // one before; the row (line) of the reader's record and of the one before
  StepSequence observedSteps_;
  int64_t observedRow_ = 0, observedPreviousRow_ = 0;
  // the record of the start date, where each pass of a spin-up begins again (none: the file lacks it)
  std::optional<std::pair<StepDate, int64_t>> observedStart_;
  std::array<std::vector<double>, kShifts> linearFitSums_;
  std::array<std::vector<double>, kShifts> logFitSums_;
  std::vector<double> subintervalDecay_;  // per tracer

  // --- state
  bool storageNameGiven_ = false;
  std::string storageFileName_;
  int32_t passesMade_ = 0;

  // --- lakes
  int32_t lakeFlag_ = 0;
  LakeGrids lakeGrids_;
  Matrix precOnLakes_ = nullptr;
  int32_t precOnLakesPosition_ = 0;
  int32_t lakePrecipitationPosition_ = 0;  // of the grid copied into "PrecOnLakes"
  int32_t lakeCodesPosition_ = 0;
  std::vector<int32_t> lakeCellsPerInstance_;
  std::vector<int32_t> lakeCellRows_;  // every lake cell, found once
  std::vector<int32_t> lakeCellColumns_;
  ReservoirRegistry reservoirRegistry_;
  SubbasinRegistry subbasinRegistry_;
};
