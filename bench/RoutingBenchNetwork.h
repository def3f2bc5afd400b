#pragma once
// A generated routing network for the benchmarks: 1,000 sub-basins in 500
// routing descriptions forming a binary tree. Routing sub-basin i has the
// code 2i, its own tributary 2i-1 and the routing sub-basins 2i and 2i+1 as
// further tributaries; descriptions run from the leaves to the outlet.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/SubmodelSettings.h"
#include "core/ZoneTable.h"
#include "io/StatisticsTable.h"
#include "routing/abflussmodellklasse.h"

struct RoutingBenchNetwork {
  static constexpr int32_t kRoutings = 500;
  static constexpr int32_t kSubbasins = 2 * kRoutings;

  std::filesystem::path dir;
  std::filesystem::path previousDir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents{RowExtent{1, 0}, RowExtent{1, 1}};
  StatisticsTable statistics;
  SubmodelSettings settings;
  tracer_info_table tracers;
  RoutingSetup setup;

  RoutingBenchNetwork(const std::string& name, int32_t tracerCount, int32_t timeSplitting) {
    dir = std::filesystem::temp_directory_path() / ("kavro_" + name + "_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // the water level tables are written here
    log = std::make_unique<DiagnosticsLog>((dir / "diag.xml").string(), kFatal, console);

    zones.zoneCount = kSubbasins;
    zones.maxCode = kSubbasins;
    zones.codeToRow.resize(kSubbasins + 1);
    zones.records.assign(kSubbasins + 1, ZoneRecord{});
    zones.records[0].zoneCode = 1.0;
    zones.records[0].areaShare = 20.0 * kSubbasins;
    for (int32_t i = 1; i <= kSubbasins; ++i) {
      zones.codeToRow[static_cast<size_t>(i)] = i;
      zones.records[static_cast<size_t>(i)].zoneCode = i;
      zones.records[static_cast<size_t>(i)].areaShare = 1.0 / kSubbasins;
    }

    std::ostringstream text;
    text << "[output_interval]\n24\n1\n1\n0\n\n[routing_model]\n1\n60\n1 2000 20 " << timeSplitting
         << "\nqstat.txt 0\nnone.txt\n0\n0\n";
    for (int32_t i = kRoutings; i >= 1; --i) {
      text << "TG " << 2 * i << " A=" << 20.0 * UpstreamCount(i) << " F=1\n";
      text << "OL " << 2 * i - 1 << Channel(i, 0) << "\n";
      for (int32_t child : {2 * i, 2 * i + 1})
        if (child <= kRoutings) text << "OL " << 2 * child << Channel(i, child) << "\n";
    }
    text << "END\n";
    std::ofstream(dir / "control.ini") << text.str();

    settings.controlFileName = (dir / "control.ini").string();
    settings.geometry = {1, 1, 0.0, 0.0, 1000.0, -9999.0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.lastRow = 1;
    settings.logInterval = 0;
    settings.outputDir = dir.string() + "/";
    settings.statisticsTable = &statistics;
    tracers.resize(static_cast<size_t>(tracerCount) + 1);
    for (int32_t k = 1; k <= tracerCount; ++k) {
      tracers[static_cast<size_t>(k)].tag = "tr" + std::to_string(k);
      tracers[static_cast<size_t>(k)].radioactive = k == 1 ? 1 : 0;
      tracers[static_cast<size_t>(k)].half_time = k == 1 ? 30.0 : TracerDefinition::kNoHalfTime;
    }
    setup.start = StepDate{2001, 1, 1, 0};
    setup.tracerCount = tracerCount;
    setup.tracers = &tracers;
    setup.zones = &zones;
  }

  ~RoutingBenchNetwork() {
    std::filesystem::current_path(previousDir);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::unique_ptr<abflussmodellklasse> Build() {
    int32_t error = 0;
    auto model = std::make_unique<abflussmodellklasse>(error, *log, "routing_model", settings, setup);
    return error == 0 ? std::move(model) : nullptr;
  }

 private:
  // sub-basins upstream of routing sub-basin i's outlet, its own two included
  static int32_t UpstreamCount(int32_t i) {
    if (i > kRoutings) return 0;
    return 2 + UpstreamCount(2 * i) + UpstreamCount(2 * i + 1);
  }

  // channel values that vary over the network: lengths 4-20 km, widths 4-20 m
  static std::string Channel(int32_t i, int32_t child) {
    const int32_t k = (i * 7 + child * 3) % 17;
    std::ostringstream text;
    text << " kh=" << 2 + k % 5 << " kv=" << 10 + k << " bm=" << 4 + k << " bf=" << 40 + 5 * k << " dmax=" << 1 + 0.1 * k
         << " Mm=30 Mf=15 I=" << 0.0005 + 0.0001 * k << " L=" << 4000 + 1000 * k << " A=" << 20.0 * (child ? UpstreamCount(child) : 1);
    return text.str();
  }
};
