#pragma once
// A routing model over a zone table filled directly (no grids, no soil
// model), built from a control text in a scratch folder that is also the
// working directory while the rig lives (the water level tables go there).
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/SubmodelSettings.h"
#include "core/ZoneTable.h"
#include "core/CoreGridNames.h"
#include "core/TextUtilities.h"
#include "io/StatisticsTable.h"
#include "routing/abflussmodellklasse.h"
#include "setup/SetupGridNames.h"
#include "support/OwnedGrid.h"
#include "support/TestSupport.h"
#include "unsatzone/UnsatzoneGridNames.h"

namespace routing_test {

// Sub-basin code and area [km2], in index order.
using Subbasins = std::vector<std::pair<int32_t, double>>;

// Six sub-basins whose codes differ from their indices 1..6.
inline const Subbasins kSixSubbasins = {{101, 10}, {102, 20}, {103, 30}, {104, 15}, {105, 25}, {106, 40}};

inline void FillZones(ZoneTable& zones, const Subbasins& subbasins) {
  zones = ZoneTable{};
  double total = 0.0;
  int32_t maxCode = 0;
  for (const auto& [code, area] : subbasins) {
    total += area;
    maxCode = std::max(maxCode, code);
  }
  zones.zoneCount = static_cast<int32_t>(subbasins.size());
  zones.maxCode = maxCode;
  zones.codeToRow.assign(static_cast<size_t>(maxCode) + 1, 0);
  zones.records.assign(subbasins.size() + 1, ZoneRecord{});
  zones.records[0].zoneCode = 1.0;
  zones.records[0].areaShare = total;
  for (size_t i = 1; i <= subbasins.size(); ++i) {
    zones.records[i].zoneCode = subbasins[i - 1].first;
    zones.records[i].areaShare = subbasins[i - 1].second / total;
    zones.codeToRow[static_cast<size_t>(subbasins[i - 1].first)] = static_cast<int32_t>(i);
  }
}

// [routing_model] with its control values; the descriptions follow.
inline std::string RoutingHead(int flow = 1, const std::string& bounds = "1 1000 20 4", int minutes = 60,
                               const std::string& columns = "0", int offset = 0, int statisticsCode = 0) {
  std::ostringstream text;
  text << "[routing_model]\n"
       << flow << "     flow control\n"
       << minutes << "    time interval in minutes\n"
       << bounds << "    qmin, qmax [l/s/km2], intervals, time splitting\n"
       << "qstat.txt " << statisticsCode << "    routed discharge statistics\n"
       << "observed.txt   observed discharge\n"
       << columns << "\n"
       << offset << "     steps before the fit sums start\n";
  return text.str();
}

// A channel line's values after the element's code.
inline std::string ChannelValuesText(double kh = 2, double kv = 10, double bm = 5, double bf = 40, double dmax = 1,
                                     double mm = 30, double mf = 15, double slope = 0.001, double length = 5000,
                                     double area = 10) {
  std::ostringstream text;
  text << " kh=" << kh << " kv=" << kv << " bm=" << bm << " bf=" << bf << " dmax=" << dmax << " Mm=" << mm
       << " Mf=" << mf << " I=" << slope << " L=" << length << " A=" << area;
  return text.str();
}

// What a routing model is made from: one cell, the sub-basins as zones
// (no grid is read), tracers "tr1".. and the settings pointing at them.
struct RoutingDomain {
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents{RowExtent{1, 0}, RowExtent{1, 1}};
  StatisticsTable statistics;
  SubmodelSettings settings;
  tracer_info_table tracers;
  RoutingSetup setup;

  // folder (ending in "/") holds the control file and takes the outputs.
  void Place(const Subbasins& subbasins, int32_t tracerCount, const std::string& folder) {
    FillZones(zones, subbasins);
    settings.controlFileName = folder + "control.ini";
    settings.geometry = {1, 1, 0.0, 0.0, 1000.0, -9999.0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.lastRow = 1;
    settings.logInterval = 0;
    settings.outputDir = folder;
    settings.initialStateDir = folder;
    settings.statisticsTable = &statistics;
    tracers.resize(static_cast<size_t>(tracerCount) + 1);
    for (int32_t k = 1; k <= tracerCount; ++k) {
      TracerDefinition& t = tracers[static_cast<size_t>(k)];
      t.tag = "tr" + std::to_string(k);
      t.statext = "txt";
    }
    setup.start = StepDate{2001, 1, 1, 0};
    setup.tracerCount = tracerCount;
    setup.tracers = &tracers;
    setup.zones = &zones;
  }
};

struct RoutingRig : RoutingDomain {
  kavro_test::TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  std::filesystem::path previousDir;

  explicit RoutingRig(const Subbasins& subbasins, int32_t tracerCount = 0, int32_t logLevel = kDebug)
      : log(std::make_unique<DiagnosticsLog>(dir / "diag.xml", logLevel, console)) {
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Place(subbasins, tracerCount, dir.path().string() + "/");
  }
  ~RoutingRig() { std::filesystem::current_path(previousDir); }
  RoutingRig(const RoutingRig&) = delete;
  RoutingRig& operator=(const RoutingRig&) = delete;

  // [output_interval] with the discharge unit, then the given sections.
  std::unique_ptr<abflussmodellklasse> Build(const std::string& sections, int32_t* code = nullptr,
                                             const std::string& unitLine = "0    discharge unit mm") {
    kavro_test::WriteFile(dir / "control.ini",
                          "[output_interval]\n24\n1\n" + unitLine + "\n0\n\n" + sections + "\nEND\n");
    if (code != nullptr) *code = 0;
    try {
      return std::make_unique<abflussmodellklasse>(*log, "routing_model", settings, setup);
    } catch (const ModelError& failure) {
      if (code == nullptr) throw;
      *code = failure.code();
      return nullptr;
    }
  }

  std::string Console() const { return console.str(); }
};

// The grids a routing model with lakes links, as the other modules would
// register them: zones, elevation, lake codes, ponding and its maximum, the
// evaporation and throughfall of land-use layer 0 and the soil's tracer storages.
struct LakeGridSet {
  int32_t rows, columns;
  kavro_test::OwnedGrid zones, elevation, codes, ponding, maxPonding, evaporation, throughfall;
  std::vector<std::unique_ptr<kavro_test::OwnedGrid>> tracers;

  LakeGridSet(int32_t nrows, int32_t ncols, double zone, double ground, int32_t tracerCount, double evaporationDepth,
              double throughfallDepth)
      : rows(nrows),
        columns(ncols),
        zones(nrows, ncols, zone),
        elevation(nrows, ncols, ground),
        codes(nrows, ncols, -9999.0),
        ponding(nrows, ncols),
        maxPonding(nrows, ncols),
        evaporation(nrows, ncols, evaporationDepth),
        throughfall(nrows, ncols, throughfallDepth) {
    for (int32_t k = 1; k <= tracerCount; ++k) tracers.push_back(std::make_unique<kavro_test::OwnedGrid>(nrows, ncols));
  }

  // Gives the rig this grid's geometry (cells of cellSize m) and registers the
  // grids from store position 1 on; without evaporation its grid is left out.
  void Place(RoutingRig& rig, double cellSize, bool withEvaporation = true) {
    rig.settings.geometry = {columns, rows, 0.0, 0.0, cellSize, -9999.0};
    rig.extents.assign(static_cast<size_t>(rows) + 1, RowExtent{1, columns});
    rig.settings.rowExtents = rig.extents.data();
    rig.settings.lastRow = rows;
    std::vector<std::pair<std::string, kavro_test::OwnedGrid*>> grids = {
        {gridname::kSoilModelZones, &zones},   {gridname::kElevationModel, &elevation},
        {gridname::kLakeCodes, &codes},        {gridname::kPondingStorage, &ponding},
        {gridname::kMaxPondingStorage, &maxPonding}, {"throughfall0", &throughfall}};
    if (withEvaporation) grids.emplace_back("real_transpiration0", &evaporation);
    for (size_t k = 0; k < tracers.size(); ++k)
      grids.emplace_back(FormatText(gridname::kTracerStorage, static_cast<int32_t>(k) + 1, "unsatzon_model"),
                         tracers[k].get());
    int32_t p = 1;
    for (const auto& [name, grid] : grids) {
      rig.store[p].internalName = name;
      rig.store[p].data = grid->data();
      ++p;
    }
  }
};

}  // namespace routing_test
