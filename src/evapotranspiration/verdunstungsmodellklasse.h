#pragma once
// Potential and real evapotranspiration: per step and cell the potential
// transpiration, interception evaporation and soil evaporation of every
// vegetation layer by Penman-Monteith (night and day parts, energy passed
// down through the canopy), HAMON, WENDLING or HAUDE; snow evaporation taken
// from the snow cover first; after the soil model's sub-steps the total real
// evapotranspiration.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "core/SectionLines.h"
#include "core/SubmodelLinks.h"
#include "snow/SnowGridNames.h"
#include "tables/TablesGridNames.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "core/teilmodellklasse.h"
#include "evapotranspiration/ComputedCells.h"
#include "evapotranspiration/KeptInput.h"
#include "core/ModuleGrids.h"
#include "core/SubmodelSections.h"
#include "meteo/MeteoGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"
#include "core/LayerFileName.h"
#include "evapotranspiration/ModuleStatistics.h"
#include "evapotranspiration/PotentialEvapotranspiration.h"

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  static constexpr Water kWater = Water::kNone;
  static constexpr HandOff Inputs[] = {
      {"radiation correction grid", "grid", gridname::kRadiationCorrection, "-"},
      // the snow evaporates from it
      {"solid snow storage grid", "grid", gridname::kSolidSnowStorage, "mm", Reach::kHanded, true},
      {"snow evaporates itself", "value", "SetSnowEvaporatesItself", "-"},
      ReadsGrid(section::kRadiation, gridname::kCorrectedTemperature),
      ReadsGrid(section::kRadiation, gridname::kNightTemperature),
      ReadsLayers(section::kInterception, gridname::kInterceptionEvaporation),
      ReadsGrid(section::kSoil, gridname::kPondingStorage),
      WritesGrid(section::kSnow, gridname::kGlacierSnowEvaporation),
      WritesGrid(section::kSnow, gridname::kGlacierSolidSnowStorage),
      ReadsGrid(section::kSnow, gridname::kGlacierTotalSnowStorage),
      // the radiation corrected for slope and aspect takes the place of the station's
      WritesGrid("", gridname::kGlobalRadiation),
      WritesGrid("", gridname::kNetRadiation),
      // its state of the mean sunshine, held by the set-up when variable grids
      WritesGrid("", gridname::kMeanSunshine),
      WritesGrid("", gridname::kMeanSunshineSteps),
      // what the snow leaves in the shared grids: the potential evapotranspiration comes before the snow's
      // step, the snow evaporation before and the real evapotranspiration after the glaciers' yearly update
      ReadsRewritten(section::kSnow, gridname::kAlbedo, Sees::kStepBefore),
      ReadsRewritten(section::kSnow, gridname::kGlacierizedCells, Sees::kBoth)};
  static constexpr HandOff Outputs[] = {
      {"potential and real evapotranspiration grids", "grid", gridname::kRealTranspiration, "mm"}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  static constexpr int32_t kLayeredEmpirical = 44;
  static constexpr int32_t kMonthlyValues = 45;
  static constexpr int32_t kMissingInput = 46;
  static constexpr int32_t kBadCoefficients = 10;
  static constexpr int32_t kLakeInitialisation = 211;
  // input bits
  static constexpr int32_t kPressure = 1, kRadiation = 4, kSunshine = 8, kHumidity = 32, kVapour = 64;

  struct OutputSpec {
    std::string grid;
    int32_t writeCode = 0;
    std::string statistics;
    int32_t statisticsCode = 0;
  };
  struct Settings {
    int32_t method = 1;  // 1 Penman/Monteith, 2 HAMON, 3 WENDLING, 4 HAUDE
    double PEC[14] = {}, fh[14] = {}, amplitude[14] = {};
    double fk = 0.0;
    OutputSpec potentialTranspiration, realTranspiration, potentialEvaporation, realEvaporation, snowEvaporation,
        potentialInterception;
    std::string radiationStatistics, cloudStatistics = "cloudiness";
    int32_t radiationStatisticsCode = 0, cloudStatisticsCode = 0;
    SunshineRelation sunshine;
    double transmissivityMean = 0.0, transmissivityAmplitude = 0.0;
    double amplitudeScaleHeight = 1.0;
    double dayFraction = 0.5, nightFraction = 0.5, annualVariability = 0.0;
  };
  struct LayerLinks {
    Matrix landuse = nullptr, lai = nullptr, cover = nullptr, canopy = nullptr, interception = nullptr,
           roughness = nullptr;
  };

  verdunstungsmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  void SetRadiationCorrectionGrid(Matrix grid);
  void SetSolidSnowStorage(Matrix grid);
  // the snow model evaporates its snow itself (its energy-balance methods)
  void SetSnowEvaporatesItself(bool itself);
  void ReadLakeParameters(const std::string& header);
  void ComputePotentialEvapotranspiration(const StepDate& date);
  void ComputeSnowEvaporation(const StepDate& date);
  void BeginRealEvapotranspiration(const StepDate& date);
  void FinishRealEvapotranspiration(const StepDate& date);
  void FlushStatistics();
  void Release() override;

  const Settings& GetSettings() const { return settings_; }
  int32_t LayerCount() const { return layers_; }
  int32_t InputSet() const { return inputSet_; }
  bool NetRadiationGiven() const { return netRadiation_ != 0; }
  int32_t LakeFlowControl() const { return lakeFlowControl_; }
  // own grids
  Matrix PotentialTranspiration(int32_t layer) const { return potT_[static_cast<size_t>(layer)]; }
  Matrix RealTranspiration(int32_t layer) const { return realT_[static_cast<size_t>(layer)]; }
  Matrix PotentialInterception(int32_t layer) const { return potI_[static_cast<size_t>(layer)]; }
  Matrix PotentialEvaporationGrid() const { return potEvap_; }
  Matrix RealEvaporationGrid() const { return realEvap_; }
  Matrix SnowEvaporationGrid() const { return snowEvap_; }
  Matrix CorrectedRadiationGrid() const { return corrRad_; }
  Matrix CloudinessGrid() const { return cloud_; }
  Matrix MeanSunshineGrid() const { return ssdTemp_; }

 private:
  void ReadSettings();
  void ReadOutputs();
  // count numbers; each held to the range of `field` when one is named
  void ReadFreeNumbers(double* target, int32_t count, const std::string& what, bool skipRest,
                       std::string_view field = {});
  void CheckSettings();
  void DetectInputs();
  void LinkInputs();
  void RegisterOutputs();
  Matrix Link(const std::string& name) { return (*store_)[RequireGrid(name)].data; }
  Matrix LinkIfPresent(const std::string& name) const {
    const int32_t p = FindGrid(name, true);
    return p > 0 ? (*store_)[p].data : nullptr;
  }
  // The row pointers of every grid of a row, taken once per row so the
  // cell loop reads the cells without chasing pointers; null where a grid
  // is not linked.
  struct LayerRow {
    const double *landuse = nullptr, *lai = nullptr, *cover = nullptr, *canopy = nullptr, *interception = nullptr,
                 *roughness = nullptr, *absorbed = nullptr, *rsDay = nullptr;
    double *potT = nullptr, *realT = nullptr, *potI = nullptr;
  };
  struct Row {
    double *T = nullptr, *Tn = nullptr, *radiation = nullptr, *ssd = nullptr, *corrRad = nullptr, *cloud = nullptr,
           *potEvap = nullptr, *realEvap = nullptr, *snowEvap = nullptr;
    const double *z = nullptr, *wind = nullptr, *rse = nullptr, *vapour = nullptr, *humidity = nullptr,
                 *pressure = nullptr, *sunshine = nullptr, *albedo = nullptr, *lake = nullptr, *pond = nullptr,
                 *correction = nullptr, *type = nullptr, *top = nullptr;
    LayerRow* layers = nullptr;  // 0..n
  };
  void RowOf(int32_t r, Row& row) const;
  // Penman-Monteith of all layers at column c of a row; pressure: the air
  // pressure at the temperature pressureT.
  void PenmanMonteithCell(const Row& row, int32_t c, double rsn, double sunshine, double dayShare, double nightShare,
                          double pressureT, double pressure) const;
  static bool OpenWater(const Row& row, int32_t c) {
    return row.lake != nullptr && row.pond != nullptr && row.lake[c] > 0.0 && row.pond[c] > 0.0;
  }
  // What every cell of a potential-evapotranspiration step shares.
  struct StepTerms {
    PotentialEvapotranspiration::StepSun sun;
    double dayShare = 0.0, nightShare = 0.0, hamonFactor = 0.0;
    int32_t month = 0;
    bool shortSteps = false, hasRadiation = false, hasSunshine = false;
  };
  // the sun of the step at local time, from the daylight already computed for it
  PotentialEvapotranspiration::StepSun SunOfStep(const StepDate& local);
  // steps shorter than 720 minutes: the mean relative sunshine of the last daylight period
  void CarryMeanSunshine(double dayShare);
  // Radiation and potentials of column c of a row, from the parallel row
  // loop: writes only that cell's values and allocates nothing.
  void PotentialCell(const Row& row, int32_t c, const StepTerms& step) const;
  // statistics and grid outputs of the potentials, under the step's date
  void FinishPotentialStep(const StepDate& date);
  // The canopy terms of the land-use parameters, made again when the store
  // marks one of their grids rewritten (the daily land-use update).
  void RefreshCanopyTerms();

  Settings settings_;
  sectionlines::Place rcPlace_;  // where the radiation coefficients RC stand
  EtConstants k_;
  int32_t layers_ = 1;
  bool snowEvaporatesItself_ = false;
  int32_t inputSet_ = 0;
  int32_t netRadiation_ = 0;
  int32_t lakeFlowControl_ = 0, lakeInitialisation_ = 0;
  double openWaterAlbedo_ = 0.0, openWaterRoughness_ = 0.0;
  ModuleGrids grids_{*this, "no free grid left" + std::to_string(GridStore::kFull), ModuleGrids::kReleaseAtEnd};
  ComputedCells cells_;
  StatisticSums sums_;
  // inputs
  Matrix albedo_ = nullptr, elevation_ = nullptr, humidity_ = nullptr, vapour_ = nullptr, pressure_ = nullptr,
         radiation_ = nullptr, sunshine_ = nullptr, wind_ = nullptr, temperature_ = nullptr,
         nightTemperature_ = nullptr, soilResistance_ = nullptr, lakeCodes_ = nullptr, ponding_ = nullptr,
         glacierFraction_ = nullptr, multilayerType_ = nullptr;
  std::vector<LayerLinks> layerLinks_;  // 1..n
  // the inputs the step rewrites, when read once rather than given each step
  KeptInput radiationInput_, temperatureInput_, nightTemperatureInput_;
  // wiring
  Matrix radiationCorrection_ = nullptr, solidSnow_ = nullptr;
  Matrix glacierSnowEvaporation_ = nullptr, glacierSolidSnow_ = nullptr, interceptionEvaporation_ = nullptr;
  bool firstSnowCall_ = true;
  bool interceptionLinked_ = false;
  // own grids
  std::vector<Matrix> potT_, realT_, potI_;
  Matrix potEvap_ = nullptr, realEvap_ = nullptr, snowEvap_ = nullptr, corrRad_ = nullptr, cloud_ = nullptr,
         ssdTemp_ = nullptr, ssdSteps_ = nullptr;
  std::vector<std::unique_ptr<ZoneStatisticFile>> statPotT_, statRealT_, statPotI_;
  std::unique_ptr<ZoneStatisticFile> statRadiation_, statRealEvap_, statPotEvap_, statSnowEvap_, statCloud_;
  // step state
  std::vector<double> cosZenith_, attenuation_;
  PerThread<std::vector<LayerRow>> layerRows_;
  double dayAmplitude_ = 0.0, annualTerm_ = 0.0;
  double longwaveFactor_ = 0.0;
  // Penman-Monteith terms of the land-use parameters, which change once a day
  // (at the daily land-use update) rather than every step: per cell the top
  // layer's aerodynamic resistance times its wind term, per layer 1..n the
  // absorbed share and the day canopy resistance. Index row * (ncols + 1) + column.
  struct CanopyTerms {
    std::vector<double> top;
    std::vector<std::vector<double>> absorbed, rsDay;
    std::vector<int32_t> positions;   // the grids they are made of
    std::vector<uint64_t> revisions;  // their revisions when made; empty before
  } canopy_;
};
