#pragma once
// Correction of precipitation for the undercatch of the gauges.
#include <cstdint>
#include <string>

#include "core/modelobject.h"
#include "setup/ModelSettings.h"

class precicorrclass : public modelobject {
 public:
  precicorrclass(DiagnosticsLog& log, const ModelSettings& settings, GridStore* store);

  bool WorksOnGrids() const { return gridMode_; }
  int32_t Switch() const { return switch_; }
  void SetMaxElevation(double elevation) { maxElevation_ = elevation; }
  void CorrectStationValues() {}
  void CorrectGrid() {}

 private:
  int32_t switch_ = 1;
  bool gridMode_ = false;
  double maxElevation_ = 0.0;
  double thresholdTemperature_ = 0.0;
  double rainConstant_ = 0.0, rainSlope_ = 0.0, snowConstant_ = 0.0, snowSlope_ = 0.0;
};
