/*
 * Sets up the scratch folder, then the log inside it, then the model object, which is handed
 * pointers to the store, zones and extents held beside it. Those members must outlive the object,
 * so the destructor releases the object first and deletes the folder last.
 */
#pragma once
// A model object over a square grid of the given side in a scratch folder,
// for the benchmarks.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ZoneTable.h"
#include "core/modelobject.h"

struct BenchModel {
  std::filesystem::path dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents;
  std::unique_ptr<modelobject> object;

  // Rows count from 1, so the extents need side + 1 entries: a side of 2000 gives 2001.
  BenchModel(const std::string& name, int32_t side, bool ascii, bool doubles, bool netcdf)
      : extents(static_cast<size_t>(side) + 1, RowExtent{1, side}) {
    dir = std::filesystem::temp_directory_path() / ("kavro_" + name + "_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    log = std::make_unique<DiagnosticsLog>((dir / "diag.xml").string(), kFatal, console);
    const std::string slash = dir.string() + "/";
    object = std::make_unique<modelobject>(*log, (dir / "control.ini").string(), ascii, doubles, netcdf, slash, slash);
    object->SetGeometry({side, side, 3456789.5, 5212345.0, 25.0, -9999.0});
    object->SetRowBand(1, side);
    object->SetZoneTable(&zones, extents.data());
    object->SetGridStore(&store);
  }
  ~BenchModel() {
    object.reset();
    // With an error_code a failed removal is reported here instead of thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};
