#pragma once
// What the application hands to every sub-model constructor: the general
// settings of the run and the shared tables.
#include <cstdint>
#include <string>
#include <vector>

#include "core/GridStore.h"
#include "base/StepDate.h"
#include "core/ZoneTable.h"
#include "core/modelobject.h"

class IrrigationTable;
class LanduseTable;
class MultilayerLanduseTable;
class SoilTable;
class StatisticsTable;
struct HydrologicResponseUnitList;

struct SubmodelSettings {
  std::string controlFileName;  // the preprocessed copy
  int32_t logInterval = 24;
  double latitude = 0.0;
  double longitude = 0.0;
  double referenceMeridian = 0.0;
  double stepEndShiftMinutes = 0.0;  // min_to_int_end
  std::string stepEndShiftPlace;     // where it stands: "valley.ini, line 9"
  GridGeometry geometry;
  std::vector<int32_t> outputList;  // codes; element 0 holds the count
  GridStore* store = nullptr;
  ZoneTable* zones = nullptr;
  const RowExtent* rowExtents = nullptr;
  int32_t firstRow = 1;
  int32_t lastRow = 0;
  StepDate endDate;  // the run's last step
  double timeShift = 0.0;  // data time to local time
  const LanduseTable* landuse = nullptr;
  SoilTable* soil = nullptr;  // the soil model completes it for heat transfer
  const MultilayerLanduseTable* multilayer = nullptr;
  const IrrigationTable* irrigation = nullptr;  // null when [irrigation] is off
  bool writeAsciiGrids = true;
  bool writeDoubleGrids = false;
  bool writeNetcdfGrids = false;
  std::string initialStateDir;
  std::string outputDir;
  int32_t hruMode = 0;
  HydrologicResponseUnitList* hruList = nullptr;
  StatisticsTable* statisticsTable = nullptr;
};
