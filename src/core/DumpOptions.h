#pragma once
// The dump options of the command line, which the application hands to the
// sub-models that write dump files.
#include <cstdint>

struct DumpOptions {
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  int64_t maxDumpFiles = 0;
};
