#pragma once
// Interception storage, its evaporation and the throughfall of every
// vegetation layer; layer 0 holds the totals. With one layer the stored
// water carries tracer values.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "core/CoreGridNames.h"
#include "core/SubmodelLinks.h"
#include "core/SubmodelSections.h"
#include "meteo/MeteoGridNames.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "snow/SnowGridNames.h"
#include "core/teilmodellklasse.h"
#include "evapotranspiration/ComputedCells.h"
#include "evapotranspiration/InterceptionStorage.h"
#include "core/ModuleGrids.h"
#include "core/LayerFileName.h"
#include "evapotranspiration/ModuleStatistics.h"

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  static constexpr Water kWater = Water::kKept;
  static constexpr HandOff Inputs[] = {
      {"water reaching the canopy grid", "grid", gridname::kPrecipitation, "mm"},
      // it takes what the canopy evaporates off the potential transpiration
      WritesLayers(section::kEvapotranspiration, gridname::kPotentialTranspiration),
      ReadsLayers(section::kEvapotranspiration, gridname::kPotentialInterceptionEvaporation),
      ReadsGrid(section::kSnow, gridname::kTracerFlux),
      ReadsGrid(section::kIrrigation, gridname::kTracerFlux),
      // the glacier cells as the snow's yearly update left them, at the end of a step
      ReadsRewritten(section::kSnow, gridname::kGlacierizedCells, Sees::kStepBefore)};
  static constexpr HandOff Outputs[] = {
      {"throughfall grid (level 0)", "grid", gridname::kThroughfall, "mm"}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  struct Output {
    std::string grid;
    int32_t writeCode = 0;
    std::string statistics;
    int32_t statisticsCode = 0;
  };
  struct Settings {
    int32_t method = 1;
    Output throughfall, evaporation, storage;
    double thickness = 0.0;  // mm per unit of leaf area
    int32_t readStorage = 0;
  };
  struct LayerGrids {
    Matrix storage = nullptr, evaporation = nullptr, throughfall = nullptr;
    Matrix landuse = nullptr, lai = nullptr, cover = nullptr;  // layers 1..n
    Matrix transpiration = nullptr, interception = nullptr;   // potentials
  };

  interzeptionsmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  void InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                   int32_t statisticsSize) override;
  void FinishTracers() override;
  void RunStep(const StepDate& date) override;
  void Release() override;

  int32_t GetMethod() const;
  // methods 11 and 12 intercept the precipitation before the snow model
  bool RunsBeforeSnow() const { return flowControl_ > 0 && method_ > 10; }
  void FlushStatistics();

  const Settings& GetSettings() const { return settings_; }
  int32_t LayerCount() const { return layers_; }
  const LayerGrids& Layer(int32_t l) const { return layers_grids_[static_cast<size_t>(l)]; }
  Matrix WaterInput() const { return input_; }
  // Set up alone (a test's rig): the water by the rule of core/WaterPath.h,
  // which the application follows when it hands the water in a run.
  void LinkWaterInput();
  // The water reaching the canopy as the application chose it.
  void SetWaterInput(Matrix grid) {
    if (flowControl_ != 0) input_ = grid;
  }
  // Every method up to 10 (1, 2 and those without evaporation) comes after the snow and takes its outflow:
  // what the snow gave out is the water that reaches the canopy.
  bool RunsAfterSnow() const { return method_ <= 10; }
  // The leaves' water; what reaches them in, their evaporation and the
  // throughfall out, each on the open part of a cell (a glacier part has none).
  bool AccountWater(const WaterScale& scale, bool start, WaterAccount& account) override;

 private:
  void ReadSettings();
  void RegisterLayer(int32_t l);
  double CapacityPerLai(int32_t l, int32_t r, int32_t c) const;
  void CellStep(int32_t r, int32_t c, double glacier);
  void TracerCell(int32_t r, int32_t c, double input, const InterceptionStorage::Layer& layer, double storageBefore,
                  const InterceptionStorage::Result& result, double storageAfter);

  Settings settings_;
  int32_t method_ = 0;
  int32_t layers_ = 1;
  InterceptionStorage::Bound bound_ = InterceptionStorage::Bound::kNone;
  ModuleGrids grids_{*this, "no free grid left" + std::to_string(GridStore::kFull), ModuleGrids::kReleaseAtEnd};
  ComputedCells cells_;
  // the water of the step as it left it (weighted sums over the cells)
  enum WaterValue { kWaterStorage, kWaterInput, kWaterEvaporation, kWaterThroughfall, kWaterValues };
  void SumWater(bool withFlows);
  void AddWaterOfCell(int32_t r, int32_t c, bool withFlows, double* v) const;  // a cell's terms of SumWater
  std::array<double, kWaterValues> water_{};
  std::vector<double> waterBlocks_;
  StatisticSums sums_;
  Matrix input_ = nullptr, glacier_ = nullptr;
  std::vector<LayerGrids> layers_grids_;  // 0..n
  std::vector<std::unique_ptr<ZoneStatisticFile>> statEvaporation_, statStorage_, statThroughfall_;
  std::vector<Matrix> tracerInput_;  // 1..tracers
  std::vector<double> overflow_;     // per cell: the excess of the step (tracers)
  // The glaciers' yearly update moves the open parts of the cells: a freed
  // part's canopy is empty, so the cell's canopy water spreads over the
  // larger part; the canopy water of a part the ice grew over goes with its
  // snow and soil water to the glacier (weighted sum, booked in the next
  // account).
  // (in the step's cell loop, each cell before its step: the glacier share changes nowhere in the loop)
  bool PrepareGlacierParts();  // true at the first step, which only notes the shares
  double FollowGlacierPart(int32_t r, int32_t c, bool first);  // what the ice took of the cell's canopy
  // only the dynamic glaciers' grid changes in a run (their yearly update); the static glaciers' is read once
  bool glacierMoves_ = false;
  std::vector<double> glacierSeen_;  // per cell the glacier share of the last step; row-major over the grid
  double takenByGlaciers_ = 0.0;
};
