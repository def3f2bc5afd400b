#pragma once
// Reservoirs and abstractions without a routing model: a routing context over
// a small lake grid whose lake grids are plain matrices, in a scratch folder
// that is the working directory while the rig lives (W_V tables go there).
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/ModelError.h"
#include "routing/AL_class.h"
#include "routing/RoutingContext.h"
#include "routing/RoutingTables.h"
#include "routing/SP_class.h"
#include "support/OwnedGrid.h"
#include "support/TestSupport.h"

namespace routing_test {

using TestGrid = kavro_test::OwnedGrid;

struct ReservoirRig {
  static constexpr double kNodata = -9999.0;

  kavro_test::TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  std::filesystem::path previousDir;
  int32_t nrows, ncols;
  std::vector<int32_t> codeToIndex;
  std::vector<RowExtent> extents;
  tracer_info_table tracers;
  SubbasinAreaShares shares;
  RoutingContext context;
  RoutingTables tables;
  TestGrid lakeCodes, maxPonding, ponding, zones, elevation, evaporation, qDown, baseflow, precipitation;
  std::vector<std::unique_ptr<TestGrid>> tracerGrids;
  LakeGrids grids;

  // Sub-basin codes 1..3 with the indices 1..3; every cell of the grid in
  // sub-basin 2, nothing a lake until lakeCodes says so.
  explicit ReservoirRig(int32_t tracerCount = 0, int32_t lakeFlag = 0, int32_t rows = 6, int32_t columns = 5,
                        double cellSize = 10.0)
      : log(std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console)),
        nrows(rows),
        ncols(columns),
        lakeCodes(rows, columns, kNodata),
        maxPonding(rows, columns),
        ponding(rows, columns),
        zones(rows, columns, 2.0),
        elevation(rows, columns, 100.0),
        evaporation(rows, columns),
        qDown(rows, columns),
        baseflow(rows, columns),
        precipitation(rows, columns) {
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    codeToIndex = {0, 1, 2, 3};
    extents.assign(static_cast<size_t>(rows) + 1, RowExtent{1, columns});
    tracers.resize(static_cast<size_t>(tracerCount) + 1);
    for (int32_t k = 1; k <= tracerCount; ++k) tracers[static_cast<size_t>(k)].tag = "tr" + std::to_string(k);
    shares.share = {60.0, 1.0 / 3, 1.0 / 3, 1.0 / 3};
    shares.factor = {1.0, 1.0, 1.0, 1.0};
    context.log = log.get();
    context.subbasinCount = 3;
    context.maxCode = 3;
    context.codeToIndex = &codeToIndex;
    context.shares = &shares;
    context.tracerCount = tracerCount;
    context.tracers = &tracers;
    context.halfTimes.assign(static_cast<size_t>(tracerCount) + 1, 0.0);
    context.stepDecay.assign(static_cast<size_t>(tracerCount) + 1, 1.0);
    context.stepMinutes = 60.0;
    context.timeSplitting = 1;
    context.lakeFlag = lakeFlag;
    context.outputDir = dir.path().string() + "/";
    context.ncols = columns;
    context.nrows = rows;
    context.cellSize = cellSize;
    context.nodata = kNodata;
    context.rowExtents = extents.data();
    grids.lakeCodes = lakeCodes.data();
    grids.maxPonding = maxPonding.data();
    grids.ponding = ponding.data();
    grids.zones = zones.data();
    grids.elevation = elevation.data();
    grids.evaporation = evaporation.data();
    grids.qDownExt = qDown.data();
    grids.baseflow = baseflow.data();
    grids.precipitation = precipitation.data();
    grids.tracers.resize(static_cast<size_t>(tracerCount) + 1);
    for (int32_t k = 1; k <= tracerCount; ++k) {
      tracerGrids.push_back(std::make_unique<TestGrid>(rows, columns));
      grids.tracers[static_cast<size_t>(k)] = CellGrid{tracerGrids.back()->data(), nullptr};
    }
    context.lakeGrids = &grids;
    tables.Resize(tracerCount, 3 + 4 + 3, 3 + 4 + 1, 1);
  }
  ~ReservoirRig() { std::filesystem::current_path(previousDir); }
  ReservoirRig(const ReservoirRig&) = delete;
  ReservoirRig& operator=(const ReservoirRig&) = delete;

  // Cells r1..r2 x c1..c2 become lake `code` with its bottom at `bottom` and
  // its top at `top` (the maximum ponding makes up the difference).
  void MarkLake(int32_t code, int32_t r1, int32_t r2, int32_t c1, int32_t c2, double bottom, double top) {
    for (int32_t r = r1; r <= r2; ++r)
      for (int32_t c = c1; c <= c2; ++c) {
        lakeCodes(r, c) = code;
        elevation(r, c) = bottom;
        maxPonding(r, c) = (top - bottom) * 1000.0;
      }
  }

  // A reservoir of routing sub-basin 2 read from the text of its SP element.
  std::unique_ptr<SP_class> Reservoir(const std::string& element, int32_t* code = nullptr) {
    auto reservoir = std::make_unique<SP_class>();
    reservoir->AttachContext(context, 2);
    DescriptionCursor cursor(element);
    int32_t number = 0;
    *code = kavro_test::CodeOf([&] {
      cursor.IntegerAt(element.find("SP") + 2, number);
      reservoir->ReadParameters(number, cursor);
      reservoir->SetupLake();
      reservoir->OpenOutputFile();
      reservoir->SetLakeLevel(reservoir->State()[0]);
    });
    return reservoir;
  }

  // An abstraction of routing sub-basin 2 (20 km2, factor 1) from the text of
  // its AL element and a control text holding its rule section.
  std::unique_ptr<AL_class> Abstraction(const std::string& element, int32_t* code, const std::string& rules = "") {
    auto a = std::make_unique<AL_class>();
    a->AttachContext(context, 2, 20.0, 1.0);
    DescriptionCursor cursor(element);
    int32_t number = 0;
    *code = kavro_test::CodeOf([&] {
      cursor.IntegerAt(element.find("AL") + 2, number);
      a->ReadParameters(number, cursor, StepDate{2001, 1, 1, 0});
      ControlFileReader file;
      file.SetContent(rules);
      a->ReadRules(file);
    });
    return a;
  }

  // The rule section of a reservoir read from a control text.
  int32_t ReadRules(SP_class& reservoir, const std::string& control) {
    ControlFileReader file;
    file.SetContent(control);
    return kavro_test::CodeOf([&] { reservoir.ReadRules(file); });
  }

  std::string Console() const { return console.str(); }
};

}  // namespace routing_test
