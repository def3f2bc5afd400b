#pragma once
// A snow model over a tiny grid: the control file with "[snow_model]" and a
// land-use table, the grid store with the grids the model reads, and the
// settings the application would hand it.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/HydrologicResponseUnit.h"
#include "core/ModelError.h"
#include "core/SubmodelSettings.h"
#include "core/ZoneRanking.h"
#include "io/StatisticsTable.h"
#include "snow/schneemodellklasse.h"
#include "support/ModelFixture.h"
#include "support/SubmodelRig.h"
#include "support/TestSupport.h"
#include "tables/LanduseTable.h"

namespace snow_test {

// The lines of "[snow_model]" with a value each (and free text after it).
struct SnowSection {
  int flow = 1;
  int interval = 60;
  int method = 1;
  double transzone = 1.0, t0r = 1.0, t0 = 0.0, cwh = 0.1, crfr = 0.5, c0 = 3.0, c1 = 2.0, c2 = 0.5, z0 = 0.01;
  double rmfMin = 1.0, rmfMax = 3.0, albedoMin = 0.45, albedoMax = 0.85;
  int statisticsCode = 0;  // every statistics file; 1000 or less: none
  int writeCode = 0;       // every grid
  int readGrid = 0;
  std::string line42 = "snowtemp.asc  name of the snow pack temperature grid";
  double maxDepositionSlope = 55.0, maxDepositionFactor = 1.0, minSlideSlope = 30.0, slideMassFrac = 0.01;
  double lwIn = 1.0, lwOut = 1.0;
  std::string line63 = "1.0  EnBalScaling";
  bool extraLines = true;  // lines 44 to 65 for methods above 4

  std::string Text() const {
    std::ostringstream s;
    const auto stat = [&](const std::string& name) { s << name << " " << statisticsCode << "  statistics\n"; };
    const auto grid = [&](const std::string& name) {
      s << name << "  grid name\n" << writeCode << "  write code\n";
    };
    s << "[snow_model]\n" << flow << "  flow control\n" << interval << "  minutes\n" << method << "  method\n";
    for (double v : {transzone, t0r, t0, cwh, crfr, c0, c1, c2, z0, rmfMin, rmfMax, albedoMin, albedoMax})
      s << v << "  parameter\n";
    grid("rain.asc");
    stat("p_rain.txt");
    grid("snow.asc");
    stat("p_snow.txt");
    grid("snowdays.asc");
    stat("snowdays.txt");
    grid("snowage.asc");
    stat("snowage.txt");
    stat("albedo.txt");
    grid("outflow.asc");
    stat("outflow.txt");
    grid("meltonly.asc");
    stat("meltonly.txt");
    grid("solid.asc");
    grid("liquid.asc");
    stat("storage.txt");
    grid("total.asc");
    s << readGrid << "  readgrid\n";
    if (method > 4 && extraLines) {
      s << line42 << "\n" << writeCode << "  write code\n";
      stat("snowtemp.txt");
      grid("surftemp.asc");
      stat("surftemp.txt");
      grid("inputmass.asc");
      stat("inputmass.txt");
      grid("mobilemass.asc");
      stat("mobilemass.txt");
      grid("deposition.asc");
      stat("deposition.txt");
      for (double v : {maxDepositionSlope, maxDepositionFactor, minSlideSlope, slideMassFrac, lwIn, lwOut})
        s << v << "  bound\n";
      s << line63 << "\n";
    }
    return s.str();
  }
};

// A section of that snow method and interval, every other value as above.
inline SnowSection Method(int method, int interval = 60) {
  SnowSection s;
  s.method = method;
  s.interval = interval;
  return s;
}

// The lines of "[ice_firn]": 22 for the static methods, 53 (the last
// optional) for the dynamic ones.
struct IceFirnSection {
  int method = 11;
  double ddfIce = 6.0, ddfFirn = 4.0, ddfSnow = 3.0, mf = 2.0;
  double aIceMin = 0.01, aIceMax = 0.02, aSnowMin = 0.005, aSnowMax = 0.01;
  double kIce = 10.0, kFirn = 50.0, kSnow = 5.0;
  double qIce = 0.0, qFirn = 0.0, qSnow = 0.0;
  int statisticsCode = 0;  // every glacier statistics file
  int writeCode = 0;       // every glacier grid
  std::string qglac = "qglac.txt";
  int readGrid = 0;
  std::string line25 = "3 2000 2  firn_levels firn_base deltafirnper100m";
  std::string line26 = "30 9  GMBEvalDay GMBEvalMonth";
  std::string line27 = "28.5 1.36 3 1  VAscaling VAexponent numElevBands extraWeightFactorBand0";
  double debrisScaling = 1.0;
  std::string line53 = "1000 0.25  maxSnowPackToCreateGlacier relSizeNewGlacier";

  std::string Text() const {
    std::ostringstream s;
    const auto stat = [&](const std::string& name) { s << name << " " << statisticsCode << "  statistics\n"; };
    const auto grid = [&](const std::string& name) { s << name << "  grid\n" << writeCode << "  write code\n"; };
    s << "[ice_firn]\n" << method << "  method\n";
    for (double v : {ddfIce, ddfFirn, ddfSnow, mf, aIceMin, aIceMax, aSnowMin, aSnowMax, kIce, kFirn, kSnow, qIce,
                     qFirn, qSnow})
      s << v << "  parameter\n";
    grid("firnmelt.asc");
    stat("qfirn.txt");
    grid("icemelt.asc");
    stat("qice.txt");
    s << qglac << " " << statisticsCode << "  statistics\n";
    if (method < 10) return s.str();
    stat("qsnowonglac.txt");
    s << readGrid << "  read grid\n" << line25 << "\n" << line26 << "\n" << line27 << "\n";
    grid("firnstack.asc");
    stat("firn.txt");
    grid("massbalance.asc");
    grid("oldmassbalance.asc");
    stat("massbalance1.txt");
    stat("massbalance2.txt");
    s << debrisScaling << "  debris scaling\n";
    stat("withoutglaciers.txt");
    for (const char* name : {"solidonglacier.asc", "liquidonglacier.asc", "totalonglacier.asc", "meltonglacier.asc",
                             "surftemponglacier.asc", "snowtemponglacier.asc", "evaporationonglacier.asc"})
      grid(name);
    s << line53 << "\n";
    return s.str();
  }
};

inline IceFirnSection Glacier(int method) {
  IceFirnSection g;
  g.method = method;
  return g;
}

inline std::string LanduseTableText() {
  return "[landuse_table]\n1 type\n"
         "1 meadow method = VariableDayCount {\n  JulDays = 30 120 240 330;\n  RootDist = 1; TReduWet = 0.95; "
         "HReduDry = 345;\n  Albedo = 0.2 0.25 0.25 0.2;\n  rsc = 100 60 80 90;\n  LAI = 1 5 3 2;\n"
         "  Z0 = 0.1 0.1 0.1 0.1;\n  VCF = 0.5 0.9 0.8 0.6;\n  RootDepth = 0.5 1 1 0.5;\n  AltDep = 0 0 0 0;\n}\n"
         "[end]\n";
}

// The snow model's rig: the sub-model rig with the land-use table, the
// section and the grids the snow model always reads.
class SnowRig {
 public:
  SnowRig(int nrows, int ncols, const SnowSection& section, const std::string& moreSections = "")
      : base_(nrows, ncols, 100.0), dir(base_.Dir()), store(base_.Store()), log(&base_.Log()),
        settings(base_.Settings()), nrows_(nrows), ncols_(ncols) {
    if (base_.ReadLanduseTable(LanduseTableText()) != 0) throw std::runtime_error("the rig's land-use table");
    base_.Section(section.Text() + moreSections);
    settings.logInterval = 0;
    settings.statisticsTable = &statistics;
    settings.hruList = &units;
    Fill("[elevation_model]", 1000.0);
    AddGrid("zonegrid_soilmodel", 1.0);
    AddGrid("albedo", 0.2);
    AddGrid("landuse1", 1.0);
    AddGrid("precipitation", 0.0);
    AddGrid("temperature", 0.0);
    AddGrid("wind_speed", 2.0);
    base_.Settings();  // writes the control file
  }
  SnowRig(const SnowRig&) = delete;
  SnowRig& operator=(const SnowRig&) = delete;

  // A grid of the given value in every cell at the next free position.
  Matrix AddGrid(const std::string& name, double value) {
    Matrix m = base_.Input(name, value);
    Fill(name, value);
    return m;
  }
  // The inputs of the slide methods: slope [degrees] and equal weights to the four neighbours.
  void AddSlideGrids(double slope) {
    AddGrid("slope_angle", slope);
    for (int k = 1; k <= 4; ++k) AddGrid("slidefraction" + std::to_string(k), 0.25);
  }
  Matrix3D AddStack(const std::string& name, int32_t lastLevel, double value) {
    Matrix3D m = base_.InputStack(name, lastLevel, [value](int32_t, int32_t, int32_t) { return value; });
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        for (int k = 0; k <= lastLevel; ++k) m[r][c][k] = value;
    return m;
  }
  // The soil model's layered snow pack of n layers, empty; gives its solid stack.
  Matrix3D AddEmptyPack(int32_t n) {
    Matrix3D solid = AddStack("SnowWaterEquivalentSolid", n, 0.0);
    AddStack("SnowWaterEquivalentLiquid", n, 0.0);
    AddGrid("upperIndexSnow", n + 1);
    AddStack("SnowLayerThickness", n, -9999.0);
    AddStack("SnowDensity", n, -9999.0);
    return solid;
  }
  Matrix Grid(const std::string& name) const {
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (store[p].internalName == name) return store[p].data;
    return nullptr;
  }
  Matrix3D Stack(const std::string& name) const {
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (store[p].internalName == name) return store[p].stack;
    return nullptr;
  }
  // Every cell of a grid.
  void Fill(const std::string& name, double value) {
    Matrix m = Grid(name);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) m[r][c] = value;
  }
  // The model zones from the zone grid as it stands.
  void RankZones() {
    const Matrix zone = base_.Zones();
    std::vector<std::vector<double>> rows(static_cast<size_t>(nrows_));
    for (int r = 1; r <= nrows_; ++r) rows[static_cast<size_t>(r - 1)].assign(zone[r] + 1, zone[r] + ncols_ + 1);
    base_.SetZones(rows);
  }
  std::unique_ptr<schneemodellklasse> Make() {
    RankZones();
    auto model = base_.Make<schneemodellklasse>("snow_model");
    model->LinkWaterInput(false);
    return model;
  }
  int Code(std::unique_ptr<schneemodellklasse>& model) {
    return kavro_test::CodeOf([&] { model = Make(); });
  }
  std::string Console() const { return base_.Console(); }
  int Rows() const { return nrows_; }
  int Columns() const { return ncols_; }

 private:
  kavro_test::SubmodelRig base_;

 public:
  const kavro_test::TempDir& dir;
  GridStore& store;
  DiagnosticsLog* log;
  StatisticsTable statistics;
  HydrologicResponseUnitList units;
  SubmodelSettings& settings;

 private:
  int nrows_, ncols_;
};

// A snow model with glaciers over nrows x ncols cells: every cell a full
// glacier of code 1 unless changed before Make().
struct GlacierRig {
  GlacierRig(int nrows, int ncols, const IceFirnSection& ice, SnowSection snow = {}, const std::string& more = "")
      : rig(nrows, ncols, snow, ice.Text() + more) {
    if (ice.method > 10) {
      rig.AddGrid("GlacierizedCells", 1.0);
      rig.AddGrid("GlacierCodes", 1.0);
    } else {
      rig.AddGrid("ice_firn", 1.0);
    }
    rig.AddGrid("global_radiation", 100.0);
  }
  int Make() { return rig.Code(model); }
  SnowRig rig;
  std::unique_ptr<schneemodellklasse> model;
};

}  // namespace snow_test
