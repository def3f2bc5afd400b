#pragma once
// Records that the sub-models hand to one another through the application.
#include <cstdint>

#include "core/FlowTimeZone.h"
#include "core/LayeredSnowProperties.h"
#include "core/RiverExchangeRecord.h"
#include "core/RoutingTargetTable.h"
#include "core/SubbasinAreaShares.h"
#include "core/TracerSubbasinTable.h"
#include "core/ZoneTable.h"

// The dump options of the command line.
struct DumpOptions {
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  int64_t maxDumpFiles = 0;
};

// One item a sub-model takes from others or offers them, as its header
// declares it (`Inputs`, `Outputs`); the application's wiring table hands them.
struct HandOff {
  const char* what;  // as the wiring table names it
  const char* form;  // "grid", "record", "flag" or "value"
  const char* name;  // the grid's name constant, else the getter or setter
  const char* unit;
};
