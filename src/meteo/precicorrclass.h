#pragma once
// Correction of precipitation for the undercatch of the gauges: a factor
// linear in the wind speed, with one pair of coefficients for rain and one
// for snow, the phase decided by the air temperature. Either the station
// values (and the regression of the precipitation interpolation) are
// corrected before the interpolation, or the precipitation grid after it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/modelobject.h"
#include "setup/ModelSettings.h"

class meteointerpol;

class precicorrclass : public modelobject {
 public:
  // interpolations: the objects of [meteo_names] in their order (borrowed);
  // a variable that is not among them is looked up as a grid.
  precicorrclass(DiagnosticsLog& log, const ModelSettings& settings, GridStore* store,
                 std::vector<meteointerpol*> interpolations = {});

  // Station values of the precipitation interpolation, in place, before it interpolates.
  virtual void CorrectStationValues();
  // The precipitation grid, after the interpolation and the superposition.
  virtual void CorrectGrid();
  virtual void SetMaxElevation(double elevation) { maxElevation_ = elevation; }
  void Release() override;

  bool WorksOnGrids() const { return gridMode_; }
  int32_t Switch() const { return switch_; }
  // The factor of precipitation at temperature t and wind speed w.
  double Factor(double t, double w) const {
    return t > thresholdTemperature_ ? rainSlope_ * w + rainConstant_ : snowSlope_ * w + snowConstant_;
  }
  // Positions in [meteo_names] from 1; 0 when not interpolated.
  int32_t PrecipitationIndex() const { return precipitationIndex_; }
  int32_t TemperatureIndex() const { return temperatureIndex_; }
  int32_t WindIndex() const { return windIndex_; }
  bool TemperatureMissing() const { return temperatureMissing_; }
  bool WindMissing() const { return windMissing_; }
  // The station temperatures and winds of the last station correction, from 1.
  const std::vector<double>& StationTemperatures() const { return stationTemperature_; }
  const std::vector<double>& StationWinds() const { return stationWind_; }

 private:
  meteointerpol* Interpolation(int32_t index) const {
    return index > 0 ? interpolations_[static_cast<size_t>(index - 1)] : nullptr;
  }
  // Index of the interpolation of name, or the grid of that name (grid mode); false when neither exists.
  bool FindVariable(const char* name, int32_t& index, Matrix& grid);
  void CorrectStations(meteointerpol& precipitation, double* scratch);
  void CorrectRegression(meteointerpol& precipitation, double* scratch);
  // Temperature and wind at elevation z alone, with the fall-backs of missing values.
  double TemperatureAt(double* scratch, double x, double y, double z) const;
  double WindAt(double* scratch, double x, double y, double z) const;
  // Band k becomes the least-squares line through its corrected values at
  // from, from + step, ... up to to; the factors of a band refitted are added
  // to factorSum and their number to samples.
  void RefitBand(int32_t band, double from, double step, double to, double* scratch, double& factorSum,
                 double& samples);

  int32_t switch_ = 1;
  std::vector<meteointerpol*> interpolations_;
  double thresholdTemperature_ = 0.0;
  double rainSlope_ = 0.0, snowSlope_ = 0.0, rainConstant_ = 0.0, snowConstant_ = 0.0;
  int32_t precipitationMethod_ = 0;
  int32_t stationCount_ = 0;
  // working copy of the regression of region 1: band limits, intercepts and gradients 0..3
  double lowerBandLimit_ = 0.0, upperBandLimit_ = 0.0;
  std::array<double, 4> intercepts_{}, gradients_{};
  double maxElevation_ = 0.0;
  std::vector<double> stationTemperature_, stationWind_;
  int32_t precipitationIndex_ = 0, temperatureIndex_ = -1, windIndex_ = -1;
  Matrix temperatureGrid_ = nullptr, windGrid_ = nullptr, precipitationGrid_ = nullptr;
  bool windMissing_ = false, temperatureMissing_ = false;
  bool gridMode_ = false;
  // N of the variables: values below -N are missing
  double precipitationNodata_ = 9999.0, temperatureNodata_ = 9999.0, windNodata_ = 9999.0;
};
