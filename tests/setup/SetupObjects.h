#pragma once
// What a test of the set-up object holds: a scratch folder, the log with its
// console echo, the grid store, the statistics table and the set-up object.
#include <memory>
#include <sstream>
#include <string>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/StoredSpans.h"
#include "io/StatisticsTable.h"
#include "setup/defaultini.h"
#include "support/TestSupport.h"

namespace kavro_test {

struct SetupObjects {
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  StatisticsTable statistics;
  std::unique_ptr<defaultini> setup;

  // the set-up installs the catchment's table of stored spans for the process
  ~SetupObjects() { StoredSpans::Remove(); }
  // A grid's value at any cell, nodata where the grid holds none.
  static double Cell(const double* const* grid, int32_t r, int32_t c) {
    return StoredSpans::Of(grid).ValueOr(grid, r, c, -9999.0);
  }

  // Relative paths are taken from the working directory.
  void OpenLog(const std::string& file) { log = std::make_unique<DiagnosticsLog>(file, kDebug, console); }
  // Makes the set-up object over the control file; the code it reports.
  int32_t MakeSetup(const std::string& controlFile) {
    int32_t error = 0;
    setup = std::make_unique<defaultini>(error, *log, controlFile, &statistics, 200, 2, &store);
    return error;
  }
  std::string Console() const { return console.str(); }
};

// The console shows an entry without its level word, ended by a line end.
inline std::string Shown(std::string entry) {
  for (size_t at = entry.find("FATAL: "); at != std::string::npos; at = entry.find("FATAL: ")) entry.erase(at, 7);
  for (size_t at = entry.find("[end-entry]"); at != std::string::npos; at = entry.find("[end-entry]"))
    entry.replace(at, 11, "\n");
  return entry;
}

}  // namespace kavro_test
