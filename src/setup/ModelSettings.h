#pragma once
// The general settings of a run, collected by the set-up object and handed
// over once to the application, which passes them to every sub-model.
#include <cstdint>
#include <string>
#include <vector>

#include "core/SubmodelSettings.h"
#include "core/ZoneTable.h"

class IrrigationTable;
struct RegionTable;

struct ModelSettings {
  std::string controlFileName;  // the preprocessed copy
  int32_t logInterval = 0;
  int32_t stationWarning = 0;
  int32_t thirdSwitch = 0;
  double stepEndShiftMinutes = 0.0;  // min_to_int_end
  std::string stepEndShiftPlace;     // where it stands: "valley.ini, line 9"
  int32_t meteoCount = 0;
  double latitude = 0.0;
  double longitude = 0.0;
  double referenceMeridian = 0.0;
  double timeShift = 0.0;
  std::vector<std::string> meteoNames;  // 1..meteoCount; entry 0 unused
  std::vector<int32_t> outputList;      // 1..count; entry 0 holds the count
  int32_t gridCount = 0;
  ZoneTable* zones = nullptr;
  const RowExtent* rowExtents = nullptr;
  const RegionTable* regions = nullptr;
  GridGeometry geometry;
  int32_t firstRow = 1;
  int32_t lastRow = 0;
  StepDate startDate;  // the run's first step
  StepDate endDate;    // the run's last step
  const LanduseTable* landuse = nullptr;
  SoilTable* soil = nullptr;
  const IrrigationTable* irrigation = nullptr;
  const MultilayerLanduseTable* multilayer = nullptr;
  bool writeAsciiGrids = false;
  bool writeDoubleGrids = false;
  bool writeNetcdfGrids = false;
  std::string initialStateDir;  // empty: none
  std::string outputDir;        // empty: none
  std::vector<int64_t> instanceCellCounts;

  int32_t OutputListCount() const { return outputList.empty() ? 0 : outputList[0]; }

  // The part every sub-model constructor takes.
  SubmodelSettings ForSubmodels(GridStore* store, StatisticsTable* statistics) const {
    SubmodelSettings s;
    s.controlFileName = controlFileName;
    s.logInterval = logInterval;
    s.latitude = latitude;
    s.longitude = longitude;
    s.referenceMeridian = referenceMeridian;
    s.stepEndShiftMinutes = stepEndShiftMinutes;
    s.stepEndShiftPlace = stepEndShiftPlace;
    s.geometry = geometry;
    s.outputList = outputList.empty() ? std::vector<int32_t>{0} : outputList;
    s.store = store;
    s.zones = zones;
    s.rowExtents = rowExtents;
    s.firstRow = firstRow;
    s.lastRow = lastRow;
    s.endDate = endDate;
    s.timeShift = timeShift;
    s.landuse = landuse;
    s.soil = soil;
    s.multilayer = multilayer;
    s.irrigation = irrigation;
    s.writeAsciiGrids = writeAsciiGrids;
    s.writeDoubleGrids = writeDoubleGrids;
    s.writeNetcdfGrids = writeNetcdfGrids;
    s.initialStateDir = initialStateDir;
    s.outputDir = outputDir;
    s.statisticsTable = statistics;
    return s;
  }
};
