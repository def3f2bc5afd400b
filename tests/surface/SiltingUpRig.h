/*
 * Builds in memory what a silting-up model needs, from the grids to the text of its section, and
 * hands back a model that is ready to step. Make turns a SiltingSection into text, has the base
 * rig prepare it, then constructs the model, links its water input and initialises its tracers, in
 * that order. The model works on the rig's grids and tables, so tests write water into the grids
 * before a step and read the outcome from them afterwards, and the rig has to outlive the model.
 */
#pragma once
// A small catchment for the silting-up tests: zone grid, elevation, land use
// (type 1 tilled on days 100 and 250, type 2 never), one soil type, the
// water input "precipitation", "SurfStorSiltingUp" and a "[SiltingUpModel]"
// section written from its values.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ModelError.h"
#include "support/GridRig.h"
#include "surface/siltingupclass.h"
#include "tables/LanduseTestTables.h"
#include "tables/SoilTable.h"

namespace kavro_test {

struct SiltingSection {
  int flowControl = 1;
  std::string methodLine;  // empty: no method line
  std::string statistics[2] = {"sdisp.stat 0", "qdsu.stat 0"};
  std::string grids[5] = {"cv.asc", "rp.asc", "ekin.asc", "tsbb.asc", "qdsu.asc"};
  // The pause of 0.2 days is 4.8 hours, so with hourly steps the fifth dry hour (5/24 = 0.208) is
  // the first to exceed it.
  std::string rainPause = "1 1\n0.2\n";  // codes, then values
  int readStorage = 0;
  std::string rest;  // parameters or the expression block

  std::string Text() const {
    std::ostringstream s;
    s << "[SiltingUpModel]\n" << flowControl << "  flow control\n60  time interval\n";
    if (!methodLine.empty()) s << methodLine << "\n";
    s << statistics[0] << "\n" << statistics[1] << "\n";
    for (const std::string& g : grids) s << g << "\n0\n";
    s << rainPause << readStorage << "  read storage grids\n" << rest << "[end]\n";
    return s.str();
  }
};

class SiltingUpRig : public GridRig {
 public:
  SiltingUpRig(int32_t nrows, int32_t ncols)
      : GridRig(nrows, ncols, 100.0), zone(nrows, ncols, 1.0), dem(nrows, ncols, 300.0),
        landuse1(nrows, ncols, 1.0), vegetation1(nrows, ncols, 0.2), soil(nrows, ncols, 1.0),
        surfaceStorage(nrows, ncols, 0.0), precipitation(nrows, ncols, 0.0) {
    BlockKeys tilled, untilled;
    // Residue cover 0.1 and vegetation cover 0.2 leave 0.7 of the rain's energy: 12 mm in an hour
    // give 0.7 * 12 * (11.89 + 8.73 * log10(12)) = 179.01.
    tilled.more = "  SoilTillage = 100 250;\n  SR_ResidCovrg = 0.1 0.1 0.1 0.1;\n";
    landuseText = std::make_unique<TableText>(
        std::vector<std::string>{Block(1, "VariableDayCount", tilled), Block(2, "VariableDayCount", untilled)});
    soilModel = std::make_unique<TinyModel>(
        1, 1,
        "[soil_table]\n1 soil types\n1 loam {\n  method = MultipleHorizons;\n  layers = 4; ksat = 5e-6; theta_sat = "
        "0.43; theta_res = 0.08; alpha = 3.6; Par_n = 1.56; thickness = 0.05;\n  GrainSizeDist = 0.4 0.35 0.15 0.05 "
        "0.05 0 0; SU_PAR01 = 1.5; SU_PAR02 = 2.5;\n}\n");
    soilTable.Read(*soilModel->object, 1);
    // This is a plain pointer into landuseText. A test that replaces landuseText has to set it
    // again, because the old table goes with its owner.
    settings.landuse = landuseText->table.get();
    settings.soil = &soilTable;
    Put(GridStore::kZoneGrid, "zone_grid", zone);
    Put(GridStore::kElevation, "elevation", dem);
    Register("landuse1", landuse1);
    Register("vegetation_coverage_degree1", vegetation1);
    Register("soil_types", soil);
    Register("precipitation", precipitation);
  }

  // Zone codes must be in the zone grid before this call, since the rain-pause table is checked
  // against them here. Passing false leaves the storage grid out, which ends in failure 33.
  std::unique_ptr<siltingupclass> Make(const SiltingSection& section, bool surfaceStorageGrid = true) {
    Prepare(section.Text(), zone);
    if (surfaceStorageGrid && !storageRegistered_) {
      Register("SurfStorSiltingUp", surfaceStorage);
      storageRegistered_ = true;
    }
    auto model = std::make_unique<siltingupclass>(*log, "SiltingUpModel", settings);
    model->LinkWaterInput(false);
    model->InitTracers(0, &tracers, &statistics, StatisticsTable::kUsable);
    return model;
  }

  std::unique_ptr<TableText> landuseText;
  std::unique_ptr<TinyModel> soilModel;
  SoilTable soilTable;
  OwnedGrid zone, dem, landuse1, vegetation1, soil, surfaceStorage, precipitation;

 private:
  // Keeps a second Make on the same rig from registering the storage grid twice.
  bool storageRegistered_ = false;
};

}  // namespace kavro_test
