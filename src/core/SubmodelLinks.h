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
