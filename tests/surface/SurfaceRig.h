#pragma once
// A small catchment for the surface-routing tests: zone grid and elevation
// model, the soil model's grids ("directflow", "interflow"), river grids,
// land use and a "[SurfaceRoutingModel]" section written from its values.
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ModelError.h"
#include "support/GridRig.h"
#include "surface/surfaceroutingclass.h"
#include "tables/LanduseTestTables.h"

namespace kavro_test {

// The step the surface tests run, the first hour of July.
inline constexpr StepDate kDay{2021, 7, 1, 1};

struct SurfaceSection {
  int flowControl = 1;
  int interval = 60;
  int method = 2;
  std::string statistics[4] = {"qdsr.stat 0", "qisr.stat 0", "qbsr.stat 0", "qgsr.stat 0"};
  std::string velocityStack = "velocity.stk";
  int velocityWrite = 0;
  std::string fluxStack = "flux.stk";
  int fluxWrite = 0;
  double dragError = 0.001;
  int dragSteps = 20;
  double velocityError = 1e-9;
  int velocitySteps = 100;
  double minStep = 10.0;
  double maxStep = 600.0;
  double minCropDepth = 0.01;
  double concentration = 1.0;
  int readStorage = 0;
  std::string storageStatistics;  // the optional last line

  std::string Text() const {
    std::ostringstream s;
    s << "[SurfaceRoutingModel]\n"
      << flowControl << "  flow control\n"
      << interval << "  time interval\n"
      << method << "  method for flowpath-calculation\n";
    for (const std::string& line : statistics) s << line << "\n";
    s << velocityStack << "\n" << velocityWrite << "\n" << fluxStack << "\n" << fluxWrite << "\n";
    s << dragError << "\n" << dragSteps << "\n" << velocityError << "\n" << velocitySteps << "\n";
    s << minStep << "\n" << maxStep << "\n" << minCropDepth << "\n" << concentration << "\n" << readStorage << "\n";
    if (!storageStatistics.empty()) s << storageStatistics << "\n";
    s << "[end]\n";
    return s.str();
  }
};

class SurfaceRig : public GridRig {
 public:
  // A grid of nrows x ncols cells of cellSize m, every cell in sub-basin 1
  // on flat ground of land use 1 (the given block text, else a plain one).
  SurfaceRig(int32_t nrows, int32_t ncols, double cellSize = 10.0, const std::string& landuseMore = "")
      : GridRig(nrows, ncols, cellSize),
        zone(nrows, ncols, 1.0), dem(nrows, ncols, 100.0), landuse1(nrows, ncols, 1.0),
        vegetation1(nrows, ncols, 0.5), soil(nrows, ncols, 1.0), surfaceStorage(nrows, ncols, 0.0),
        directflow(nrows, ncols, 0.0), interflow(nrows, ncols, 0.0), riverDepth(nrows, ncols, -9999.0),
        riverWidth(nrows, ncols, -9999.0), riverLinks(nrows, ncols, -9999.0) {
    BlockKeys keys;
    keys.more = landuseMore;
    landuseText = std::make_unique<TableText>(std::vector<std::string>{Block(1, "VariableDayCount", keys)});
    settings.landuse = landuseText->table.get();
    Put(GridStore::kZoneGrid, "zone_grid", zone);
    Put(GridStore::kElevation, "elevation", dem);
    Register("landuse1", landuse1);
    Register("vegetation_coverage_degree1", vegetation1);
    Register("soil_types", soil);
    Register("SurfStorSiltingUp", surfaceStorage);
    Register("river_depth", riverDepth);
    Register("river_width", riverWidth);
    Register("river_links", riverLinks);
  }

  // A river cell (depth and width above 0).
  void River(int32_t r, int32_t c) {
    riverDepth[r][c] = 1.0;
    riverWidth[r][c] = 2.0;
  }

  // Writes the control file, ranks the zones, fills the store and builds the model.
  std::unique_ptr<surfaceroutingclass> Make(const SurfaceSection& section, int32_t substeps = 1,
                                            bool registerSoilGrids = true) {
    Prepare(section.Text(), zone);
    if (registerSoilGrids && !soilGridsRegistered_) {
      Register("directflow", directflow);
      Register("interflow", interflow);
      soilGridsRegistered_ = true;
    }
    auto model = std::make_unique<surfaceroutingclass>(*log, "SurfaceRoutingModel", settings, substeps);
    return model;
  }

  // Tracers 1..count, handed to InitTracers; none by default.
  void InitTracers(surfaceroutingclass& m, int32_t count = 0) {
    m.InitTracers(count, &tracers, &statistics, StatisticsTable::kUsable);
  }

  // One time step: begin, the soil model's sub-steps (each hands the water
  // still on the surface back to "directflow" with the new input), end.
  void Step(surfaceroutingclass& m, const StepDate& d, const std::function<double(int32_t, int32_t)>& input) {
    m.BeginStep(d);
    for (int32_t j = 1; j <= m.GetSubsteps(); ++j) {
      for (int32_t r = 1; r <= nrows_; ++r)
        for (int32_t c = 1; c <= ncols_; ++c)
          directflow[r][c] = (riverDepth[r][c] > 0.0 && riverWidth[r][c] > 0.0 ? 0.0 : surfaceStorage[r][c]) +
                             input(r, c);
      m.RunStep(d);
    }
    m.FinishStep(d);
  }

  std::unique_ptr<TableText> landuseText;
  OwnedGrid zone, dem, landuse1, vegetation1, soil, surfaceStorage, directflow, interflow, riverDepth, riverWidth,
      riverLinks;

 private:
  bool soilGridsRegistered_ = false;
};

}  // namespace kavro_test
