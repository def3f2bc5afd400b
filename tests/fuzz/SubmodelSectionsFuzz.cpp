// The sections of the physics sub-models as the application builds them.
// The first byte of the input picks the sub-model (its remainder by the
// number of models) and how the model ends (the quotient's parity: even, the
// end of a run; odd, deleted unfinished, as when a later model fails); the
// harness writes the header, the rest of the input follows as the section and
// any sections after it. Each input gets a fresh rig (3 x 4 cells of 1 km,
// zone 1, a loam soil and a meadow land-use table, the grids below), so
// nothing one model registered is seen by the next.
#include <memory>
#include <string>
#include <utility>

#include "evapotranspiration/expokorrklasse.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "fuzz/FuzzSupport.h"
#include "groundwater/gwflowclass.h"
#include "io/StatisticsTable.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "support/SubmodelRig.h"
#include "surface/siltingupclass.h"
#include "surface/surfaceroutingclass.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr const char* kSections[] = {"radiation_correction", "evapotranspiration", "snow_model",
                                     "interception_model",   "SiltingUpModel",     "unsatzon_model",
                                     "SurfaceRoutingModel",  "groundwater_flow",   "routing_model"};
constexpr int kSectionCount = sizeof(kSections) / sizeof(kSections[0]);
constexpr int32_t kSubsteps = 2;

constexpr const char* kSoilTable =
    "[soil_table]\n1 soil type\n1 loam {\n  method = MultipleHorizons;\n  layers = 3 5;\n"
    "  ksat = 1e-5 2e-6;\n  theta_sat = 0.45;\n  theta_res = 0.05 0.08;\n"
    "  alpha = 1.5 0.9;\n  Par_n = 1.6 1.3;\n  thickness = 0.1 0.2;\n}\n";
constexpr const char* kLanduseTable =
    "[landuse_table]\n1 type\n1 meadow method = VariableDayCount {\n  JulDays = 30 120 240 330;\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 345;\n  Albedo = 0.2 0.25 0.25 0.2;\n  rsc = 100 60 80 90;\n"
    "  LAI = 1 5 3 2;\n  Z0 = 0.1 0.1 0.1 0.1;\n  VCF = 0.5 0.9 0.8 0.6;\n  RootDepth = 0.5 1 1 0.5;\n"
    "  AltDep = 0 0 0 0;\n}\n[end]\n";

// Grids the sub-models look up while they set up, with plain values (land
// use and soil code 1, the table entries above; no river cells).
struct InputGrid {
  const char* name;
  double value;
};
constexpr InputGrid kGrids[] = {
    // land surface and meteorology
    {"zonegrid_soilmodel", 1.0}, {"landuse1", 1.0}, {"soil_types", 1.0}, {"slope_angle", 5.0},
    {"slope_aspect", 180.0}, {"precipitation", 1.0}, {"temperature", 5.0}, {"global_radiation", 200.0},
    {"sunshine_duration", 0.5}, {"air_humidity", 0.7}, {"wind_speed", 2.0}, {"albedo", 0.2},
    // land-use parameters of the upper layer
    {"vegetation_coverage_degree1", 0.5}, {"leaf_area_index1", 3.0}, {"root_depth1", 0.5},
    {"RoughnessLength1", 0.1}, {"SurfaceCanopyResistance1", 100.0}, {"SurfaceIntercepResistance1", 50.0},
    {"SurfaceEvaporationResistance", 100.0},
    // what evapotranspiration and interception hand on
    {"pot_transpiration0", 0.1}, {"pot_transpiration1", 0.1}, {"real_transpiration0", 0.0},
    {"real_transpiration1", 0.0}, {"potential_evaporation", 0.02}, {"real_evaporation", 0.0},
    {"potential_InterceptionEvap0", 0.1}, {"potential_InterceptionEvap1", 0.1},
    // what the soil model and silting-up hand on
    {"directflow", 0.0}, {"interflow", 0.0}, {"baseflow", 0.0}, {"groundwater_recharge", 0.0},
    {"groundwater_distance", 2.0}, {"SurfStorSiltingUp", 0.0},
    // rivers and one aquifer layer
    {"river_depth", -9999.0}, {"river_width", -9999.0}, {"river_links", -9999.0}, {"aquifer_thickness_1", 10.0},
    {"gw_k_x_1", 1e-4}, {"gw_k_y_1", 1e-4}, {"gw_storage_coeff_1", 0.1}, {"gw_boundary_fix_h_1", -9999.0},
    {"gw_boundary_fix_q_1", -9999.0},
};

// Ends a model the way the application ends a run.
void Finish(teilmodellklasse& model) {
  model.FinishTracers();
  model.Release();
}
void Finish(unsatzonmodellklasse& model) { model.FinishRun(false); }
void Finish(surfaceroutingclass& model) { model.FinishRun(false); }

template <class Model, class... Extra>
void Build(bool finish, const std::string& section, const SubmodelSettings& settings, Extra&&... extra) {
  Model model(kavro_fuzz::Log(), section, settings, std::forward<Extra>(extra)...);
  if (finish) Finish(model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // the sections name files they write or read: absolute names and names
  // taken as they stand would reach outside the scratch folders
  if (size == 0 || kavro_fuzz::NamesFilesOutside(data, size)) return 0;
  const int which = data[0] % kSectionCount;
  const bool finish = (data[0] / kSectionCount) % 2 == 0;
  const std::string section = kSections[which];
  kavro_test::SubmodelRig rig(3, 4);
  if (rig.ReadSoilTable(kSoilTable) != 0 || rig.ReadLanduseTable(kLanduseTable) != 0) abort();
  for (const InputGrid& grid : kGrids) rig.Input(grid.name, grid.value);
  StatisticsTable statistics;
  rig.Settings().statisticsTable = &statistics;
  const SubmodelSettings& settings = rig.Settings();
  kavro_test::WriteFile(rig.Dir() / "control.ini",
                        "[" + section + "]\n" + std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  kavro_fuzz::ExpectCleanEnd([&] {
    switch (which) {
      case 0: Build<expokorrklasse>(finish, section, settings); break;
      case 1: Build<verdunstungsmodellklasse>(finish, section, settings); break;
      case 2: Build<schneemodellklasse>(finish, section, settings); break;
      case 3: Build<interzeptionsmodellklasse>(finish, section, settings); break;
      case 4: Build<siltingupclass>(finish, section, settings); break;
      case 5: Build<unsatzonmodellklasse>(finish, section, settings, kSubsteps); break;
      case 6: Build<surfaceroutingclass>(finish, section, settings, kSubsteps); break;
      case 7: Build<gwflowclass>(finish, section, settings, kSubsteps); break;
      default: {
        abflussmodellklasse routing(kavro_fuzz::Log(), section, settings, RoutingSetup{});
        if (finish) routing.Release();
      }
    }
  });
  return 0;
}
