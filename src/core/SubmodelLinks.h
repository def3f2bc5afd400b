#pragma once
// Records that the sub-models hand to one another through the application.
#include <cstdint>

struct TracerSubbasinTable;
struct RiverExchangeRecord;
struct RoutingTargetTable;
struct SubbasinAreaShares;
struct IrrigationDemandRecord;
struct LayeredSnowProperties;

// The dump options of the command line.
struct DumpOptions {
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  int64_t maxDumpFiles = 0;
};
