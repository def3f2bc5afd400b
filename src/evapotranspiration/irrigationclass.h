#pragma once
// Irrigation by the rules of the irrigation table: a schedule, a soil
// moisture or a ratio of real to potential evapotranspiration gives each
// cell's amount, taken from groundwater (capped per cell) or from reservoirs
// and the river (as far as the routing can deliver) and added to the
// precipitation of the step.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "core/CoreGridNames.h"
#include "core/SubmodelLinks.h"
#include "core/SubmodelSections.h"
#include "core/teilmodellklasse.h"
#include "evapotranspiration/ComputedCells.h"
#include "evapotranspiration/IrrigationRules.h"
#include "evapotranspiration/ModuleStatistics.h"
#include "meteo/MeteoGridNames.h"
#include "tables/TablesGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"

class IrrigationTable;

class irrigationclass : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  static constexpr Water kWater = Water::kKept;
  static constexpr HandOff Inputs[] = {
      {"river exchange", "record", "SetRiverExchange", "m3/s"},
      {"total runoff", "record", "SetTotalRunoff", "m3/s"},
      {"maximum irrigation from rivers and reservoirs", "record", "SetMaxIrrig", "m3/s"},
      {"routing targets", "record", "SetRoutingTarget", "-"},
      {"sub-basin area shares", "record", "SetAreaShares", "-"},
      // the water it gives is added to the precipitation of the step
      WritesGrid("", gridname::kPrecipitation),
      ReadsGrid(section::kSoil, gridname::kMaxPumping),
      WritesGrid(section::kSoil, gridname::kIrrigationAmounts),
      ReadsGrid(section::kSoil, gridname::kRootZoneMoisture),
      ReadsGrid(section::kSoil, gridname::kIrrigationLowerMoisture),
      ReadsGrid(section::kSoil, gridname::kIrrigationUpperMoisture),
      ReadsGrid(section::kSoil, gridname::kEtrToEtpRatio),
      ReadsGrid(section::kSoil, gridname::kTracerStorage),
      // the roots as the permafrost of the snow's step left them: irrigation comes first
      ReadsRewrittenLayers(section::kSnow, gridname::kRootDepth, Sees::kStepBefore)};
  static constexpr HandOff Outputs[] = {
      {"irrigation demand", "record", "GetIrrigationDemand", "m3/s"}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  static constexpr int32_t kRoutingMissing = 60;

  // table: the set-up's irrigation table (none: no cell has a type).
  irrigationclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings,
                  const IrrigationTable* table = nullptr);

  void InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                   int32_t statisticsSize) override;
  void FinishTracers() override;
  void RunStep(const StepDate& date) override;
  void Release() override;

  // The surface-water demand of the step per sub-basin (zone rows), or none.
  ZoneRecord* GetIrrigationDemand();
  void SetRiverExchange(RiverExchangeRecord* records);
  void SetTotalRunoff(TracerSubbasinTable* table);
  void LinkSoilTracerStorage();
  void SetMaxIrrig(TracerSubbasinTable* fromRivers, TracerSubbasinTable* fromReservoirs);
  void SetRoutingTarget(RoutingTargetTable* targets);
  void SetAreaShares(SubbasinAreaShares* shares);
  void FlushStatistics();

  bool IsSetUp() const { return setUp_; }
  Matrix Amounts() const { return amounts_; }
  // The water it takes from the rivers, reservoirs and the groundwater and
  // adds to the precipitation of its cells: in and out in the same step.
  bool AccountWater(const WaterScale& scale, bool start, WaterAccount& account) override;
  // Surface water of the last step per sub-basin: from reservoirs, from the river.
  const IrrigationRules::Supply& LastSupply() const { return supply_; }

 private:
  const IrrigationTableEntry* TypeOf(int32_t r, int32_t c) const;
  // 1 groundwater, 2 surface water, 0 without a type, -1 another origin
  int32_t OriginOf(int32_t r, int32_t c) const;
  // the amount of each cell's type from its soil and the season
  void ComputeAmounts(const StepDate& date);
  // reservoirs and rivers deliver per sub-basin; in a shortage the surface-water
  // cells and the two sets of sub-basin rows get the delivered share
  void ShareSurfaceWater(ZoneRecord* surfaceRows, ZoneRecord* demandRows);
  void MixTracerInputs();

  const IrrigationTable* table_ = nullptr;
  bool setUp_ = false;
  ComputedCells cells_;
  double applied_ = 0.0;  // added to the precipitation in the step (weighted sum over the cells)
  std::vector<double> waterBlocks_;
  StatisticSums sums_;
  std::string groundwaterFile_, surfaceFile_;
  int32_t groundwaterCode_ = 0, surfaceCode_ = 0;
  std::unique_ptr<ZoneStatisticFile> statGroundwater_, statSurface_;
  std::vector<ZoneRecord> demand_;
  Matrix precipitation_ = nullptr, codes_ = nullptr, maxPumping_ = nullptr, amounts_ = nullptr, moisture_ = nullptr,
         lower_ = nullptr, upper_ = nullptr, ratio_ = nullptr, rootDepth_ = nullptr;
  RiverExchangeRecord* riverExchange_ = nullptr;
  TracerSubbasinTable* totalRunoff_ = nullptr;
  TracerSubbasinTable* maxIrrigRivers_ = nullptr;
  TracerSubbasinTable* maxIrrigReservoirs_ = nullptr;
  RoutingTargetTable* routingTarget_ = nullptr;
  SubbasinAreaShares* areaShares_ = nullptr;
  std::vector<Matrix> tracerInput_, soilTracerStorage_;  // 1..tracers
  IrrigationRules::Supply supply_;
};
