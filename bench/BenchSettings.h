#pragma once
// Settings of a run over whole years on a square grid that is one zone, for
// the benchmarks of the meteorological input, and the scratch folder they
// point into.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ZoneTable.h"
#include "io/StatisticsTable.h"
#include "setup/ModelSettings.h"

// Swallows the console echo of the log.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// A scratch folder of the process ("kavro_<name>_bench_<pid>") with a quiet
// log, and the grid store, zones, statistics and settings an interpolation
// object of a benchmark reads; the folder goes with the object.
class MeteoBenchFolder {
 protected:
  explicit MeteoBenchFolder(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / ("kavro_" + name + "_bench_" + std::to_string(::getpid()))),
        console_(&null_) {
    std::filesystem::create_directories(dir_);
    log_ = std::make_unique<DiagnosticsLog>((dir_ / "diag.xml").string(), kFatal, console_);
  }
  ~MeteoBenchFolder() {
    log_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  MeteoBenchFolder(const MeteoBenchFolder&) = delete;
  MeteoBenchFolder& operator=(const MeteoBenchFolder&) = delete;

  std::filesystem::path dir_;
  NullBuffer null_;
  std::ostream console_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridStore store_;
  ZoneTable zones_;
  std::vector<RowExtent> extents_;
  StatisticsTable statistics_;
  ModelSettings settings_;
};

inline void SetUpSquareRun(ModelSettings& settings, ZoneTable& zones, std::vector<RowExtent>& extents,
                           const std::filesystem::path& dir, int32_t side, double cellSize, int32_t firstYear,
                           int32_t lastYear) {
  zones.records.assign(2, ZoneRecord{});
  zones.records[1].zoneCode = 1.0;
  zones.records[1].areaShare = 1.0;
  zones.zoneCount = 1;
  zones.maxCode = 1;
  zones.codeToRow = {0, 1};
  extents.assign(static_cast<size_t>(side) + 1, RowExtent{1, side});

  settings.controlFileName = (dir / "control.ini").string();
  settings.logInterval = 1000000;
  settings.geometry = {side, side, 0.0, 0.0, cellSize, -9999.0};
  settings.firstRow = 1;
  settings.lastRow = side;
  settings.zones = &zones;
  settings.rowExtents = extents.data();
  settings.outputList = {0};
  settings.outputDir = dir.string() + "/";
  settings.startDate = {firstYear, 1, 1, 0};
  settings.endDate = {lastYear, 12, 31, 23};
}
