#pragma once
// Radiation and exposition correction of the incoming radiation: every N
// steps the clear-sky beam on each cell's slope, with the shadows of the
// terrain, is integrated over the sub-intervals of the step and divided by
// the same on a horizontal surface ("radiation_correction"); optionally the
// temperature is corrected by the same factor ("corr_temperature"). The
// temperature of the step is also kept as "temperature_night" for daily and
// longer steps.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "core/SubmodelLinks.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "core/teilmodellklasse.h"
#include "evapotranspiration/ComputedCells.h"
#include "core/ModuleGrids.h"
#include "core/LayerFileName.h"
#include "evapotranspiration/SlopeRadiation.h"
#include "evapotranspiration/TerrainShadow.h"

class expokorrklasse : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  // its factor held through the night, when the set-up holds it as a variable grid
  static constexpr Water kWater = Water::kNone;
  static constexpr HandOff Inputs[] = {WritesGrid("", gridname::kRadiationCorrection)};
  static constexpr HandOff Outputs[] = {
      {"radiation correction grid", "grid", gridname::kRadiationCorrection, "-"}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  struct Settings {
    int32_t method = 2;  // 1 shadows, 2 shadows and temperature, 3 neither, 4 temperature
    std::string correctedTemperatureFile;
    int32_t correctedTemperatureWrite = 0;
    double temperatureScale = 0.0;  // Tk
    std::string factorFile;
    int32_t factorWrite = 0;
    std::string shadowFile;
    int32_t shadowWrite = 0;
    int32_t recomputeInterval = 1;  // N, in steps
    int32_t splitCount = 1;         // n sub-intervals per step
  };

  expokorrklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  void RunStep(const StepDate& date) override;
  void Release() override;

  // The factor grid when the flow control parameter is 1, else none.
  Matrix GetRadiationCorrectionGrid() const;

  const Settings& GetSettings() const { return settings_; }
  Matrix FactorGrid() const { return factor_; }
  Matrix ShadowGrid() const { return shadow_; }
  Matrix BeamSumGrid() const { return beamSum_; }
  Matrix CorrectedTemperatureGrid() const { return correctedTemperature_; }
  // "temperature_night", or the temperature grid itself for steps of 720 minutes or less.
  Matrix NightTemperatureGrid() const;
  // Horizontal beam sum of the last recompute step, W*h/m2.
  double HorizontalSum() const { return horizontalSum_; }

 private:
  static constexpr double kNightCopyInterval = 720.0;

  void ReadSettings();
  bool ShadowsTraced() const { return settings_.method == 1 || settings_.method == 2; }
  bool TemperatureCorrected() const { return settings_.method == 2 || settings_.method == 4; }
  Matrix Temperature() const { return temperaturePos_ > 0 ? (*store_)[temperaturePos_].data : nullptr; }
  Matrix Sunshine() const { return sunshinePos_ > 0 ? (*store_)[sunshinePos_].data : nullptr; }
  // One recompute; false when the sun never rose in it.
  bool Recompute(const StepDate& date);

  Settings settings_;
  ModuleGrids grids_{*this, "no free grid left" + std::to_string(GridStore::kFull), ModuleGrids::kReleaseAtEnd};
  ComputedCells cells_;
  TerrainGrid terrain_;
  std::vector<SlopeRadiation::CellTerms> terms_;  // per cell, row-major over the grid
  size_t termStride_ = 0;
  std::vector<uint32_t> traceScratch_;
  // corr_temperature of the last recompute: the grid is restored to it on the
  // steps in between, since the daily day/night split of evapotranspiration
  // raises the grid in place every step
  std::vector<double> heldTemperature_;
  Matrix factor_ = nullptr, shadow_ = nullptr, beamSum_ = nullptr, correctedTemperature_ = nullptr,
         nightTemperature_ = nullptr;
  int32_t shadowLastRow_ = 0, shadowFirstRow_ = 0;
  int32_t temperaturePos_ = 0, sunshinePos_ = 0;
  int32_t stepCounter_ = 0;
  double horizontalSum_ = 0.0;
};
