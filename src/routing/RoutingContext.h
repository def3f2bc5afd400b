#pragma once
// What the routing model shares with every routing sub-basin: the sub-basin
// numbering of its zone table, the area shares, the tracers, the step and
// the table settings of [routing_model]. Owned by abflussmodellklasse.
#include <cstdint>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "base/StepDate.h"
#include "core/SubbasinAreaShares.h"
#include "core/TracerDefinition.h"
#include "core/ZoneTable.h"
#include "routing/LakeGrids.h"
#include "routing/WaterLevelDischargeTable.h"

struct RoutingContext {
  DiagnosticsLog* log = nullptr;
  int32_t subbasinCount = 0;  // n
  int32_t maxCode = 0;
  const std::vector<int32_t>* codeToIndex = nullptr;  // zone code -> sub-basin index, 0..maxCode
  const ZoneRecord* zoneRecords = nullptr;             // 0..n
  SubbasinAreaShares* shares = nullptr;
  int32_t tracerCount = 0;
  const tracer_info_table* tracers = nullptr;
  std::vector<double> halfTimes;  // days, per tracer 0..nT (0 unused)
  double stepMinutes = 0.0;   // routing time interval
  int32_t timeSplitting = 1;  // T
  int32_t useObservedDischarge = 0;
  TableBounds bounds;
  StepDate start;             // start of the run
  int32_t inflowTotal = 0;    // Z, inflow numbers of the whole network
  int32_t lakeFlag = 0;
  int32_t readGridsFlag = 0;
  std::string inputDir;
  std::string outputDir;
  std::string controlFile;  // the preprocessed copy: a refused file is named with its line
  // reservoirs and lakes
  std::vector<double> stepDecay;  // per tracer 0..nT: what remains after one step
  int32_t ncols = 0, nrows = 0;
  double cellSize = 0.0;
  double nodata = -9999.0;
  const RowExtent* rowExtents = nullptr;
  const LakeGrids* lakeGrids = nullptr;  // with lake modelling on

  // Sub-basin index of a zone code; 0 for a code outside the zone table.
  int32_t IndexOf(int64_t code) const {
    if (code < 0 || code > maxCode || codeToIndex == nullptr) return 0;
    return (*codeToIndex)[static_cast<size_t>(code)];
  }
  bool IsSubbasin(int64_t code) const {
    const int32_t index = IndexOf(code);
    return index >= 1 && index <= subbasinCount;
  }
};
