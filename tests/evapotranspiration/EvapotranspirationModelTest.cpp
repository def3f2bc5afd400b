// The evapotranspiration model: its section and checks, the grids of one
// step, the mended energy and layer rules, snow evaporation and the totals.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <map>

#include "EvapFixture.h"
#include "core/Parallel.h"
#include "core/HydrologicResponseUnit.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "tables/MultilayerLanduseTable.h"

using kavro_test::CodeOf;
using kavro_test::EvapFixture;

namespace {

constexpr double kNodata = -9999.0;

// The lines of an [evapotranspiration] section, keyed so a test can change one.
std::map<std::string, std::string> DefaultLines() {
  return {{"flow", "1"},       {"minutes", "60"},
          {"method", "1"},     {"pec", "1 1 1 1 1 1 1 1 1 1 1 1"},
          {"fh", "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2"},
          {"rc", "0.25 0.5 0.25 0"}, {"cs", "0.072 -0.808 1.749 -0.239"},
          {"tau", "0.7 0.05"}, {"amplitude", "0 0 0 0 0 0 0 0 0 0 0 0"},
          {"fraction", "0.6 0.0"}, {"cloud", "cloud.stat 0"},
          {"statcode", "0"},       {"lakeinit", "3"}};
}

std::string EtSection(const std::map<std::string, std::string>& v) {
  const auto& at = [&](const char* key) { return v.at(key); };
  std::string t = "[evapotranspiration]\n" + at("flow") + "  flow control\n" + at("minutes") + "  minutes\n" +
                  at("method") + "  method\n" + at("pec") + "\n" + at("fh") + "\n1.0  fk\n";
  for (const char* name : {"etp", "etr", "evap", "evar", "snowevap", "eip"})
    t += std::string(name) + ".asc\n0\n" + name + ".stat " + at("statcode") + "\n";
  t += "rgex.stat " + at("statcode") + "\n" + at("rc") + "\n" + at("cs") + "\n" + at("tau") + "\n1000\n" +
       at("amplitude") + "\n" + at("fraction") + "\n" + at("cloud") + "\n\n[lake_model]\n1\n" + at("lakeinit") + "  init\n0.08\n0.001\n";
  return t;
}

// A catchment with the inputs of Penman-Monteith for n layers.
struct EtCatchment : EvapFixture {
  int32_t layers;
  MultilayerLanduseTable multilayer;
  EtCatchment(int32_t rows = 3, int32_t cols = 4, int32_t n = 1) : EvapFixture(rows, cols), layers(n) {
    Add("temperature", 18.0);
    Add("wind_speed", 2.0);
    Add("air_humidity", 0.6);
    Add("albedo", 0.2);
    Add("SurfaceEvaporationResistance", 150.0);
    if (n > 1) {
      Add("landuse", 1.0);
      multilayer.Add(7, std::vector<int32_t>(static_cast<size_t>(n), 1));
      Settings().multilayer = &multilayer;
    }
    for (int32_t l = 1; l <= n; ++l) {
      const std::string k = std::to_string(l);
      Add("landuse" + k, 1.0);
      Add("leaf_area_index" + k, 3.0 / l);
      Add("root_depth" + k, 0.5);
      Add("vegetation_coverage_degree" + k, 0.8);
      Add("SurfaceCanopyResistance" + k, 60.0);
      Add("SurfaceIntercepResistance" + k, 10.0);
      Add("RoughnessLength" + k, 0.5 / l);
    }
  }
  std::unique_ptr<verdunstungsmodellklasse> Make(const std::map<std::string, std::string>& lines = DefaultLines()) {
    Section(EtSection(lines));
    return SubmodelRig::Make<verdunstungsmodellklasse>("evapotranspiration");
  }
};

TEST(EvapotranspirationModel, SectionChecksAndTheirCodes) {
  struct Case {
    const char* key;
    const char* value;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"method", "7", 46, "is unknown"},
      {"pec", "1 1 1 1 1 1 1 1 1 1 1 x", 45, "PEC-parameter"},
      {"rc", "0.04 0.5 0.46 0", 10, "too small"},
      {"rc", "0.25 0.52 0.25 0", 10, "derzeitige Summe"},
      {"cs", "0.5 0 0 0", 10, "at minimum a linear"},
      {"cs", "1 1 1 0", 10, "No null point"},
      {"fraction", "1.5 0", 10, "between 0..1"},
      {"fraction", "0.5", 10, "annual variability"},
      {"tau", "0.7 x", 10, "transmissivity"},
  };
  for (const Case& c : cases) {
    EtCatchment k;
    k.Add("global_radiation", 300.0);
    auto lines = DefaultLines();
    lines[c.key] = c.value;
    EXPECT_EQ(CodeOf([&] { k.Make(lines); }), c.code) << c.key << " = " << c.value;
    EXPECT_NE(k.Diagnostics().find(c.text), std::string::npos) << c.text;
  }
  {  // neither radiation nor sunshine; then no humidity
    EtCatchment k;
    EXPECT_EQ(CodeOf([&] { k.Make(); }), 46);
  }
  {  // HAMON needs unlayered vegetation
    EtCatchment k(3, 4, 2);
    auto lines = DefaultLines();
    lines["method"] = "2";
    EXPECT_EQ(CodeOf([&] { k.Make(lines); }), 44);
  }
  {  // switched off: nothing registered
    EtCatchment k;
    auto lines = DefaultLines();
    lines["flow"] = "0";
    auto m = k.Make(lines);
    EXPECT_EQ(k.Grid("pot_transpiration0"), nullptr);
    m->ComputePotentialEvapotranspiration({2020, 6, 21, 12});
    m->Release();
  }
}

TEST(EvapotranspirationModel, GridsLayerNamesAndCloudinessLine) {
  EtCatchment k(3, 4, 2);
  k.Add("global_radiation", 300.0);
  auto lines = DefaultLines();
  lines["cloud"] = "";
  auto m = k.Make(lines);
  EXPECT_EQ(m->LayerCount(), 2);
  EXPECT_EQ(m->GetSettings().cloudStatistics, "cloudiness");
  EXPECT_EQ(m->GetSettings().cloudStatisticsCode, 0);
  EXPECT_NEAR(m->GetSettings().sunshine.lowerLimit, 0.243, 0.001);
  for (const auto& [name, file] : {std::pair{"pot_transpiration0", "etp.asc"}, {"pot_transpiration2", "etp_Layer_2.asc"},
                                   {"real_transpiration1", "etr_Layer_1.asc"}, {"SSDTemp", "SSDTemp"}}) {
    bool found = false;
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (k.Store()[p].internalName == name) {
        found = true;
        EXPECT_EQ(k.Store()[p].fileName, file) << name;
      }
    EXPECT_TRUE(found) << name;
  }
  EXPECT_EQ(m->MeanSunshineGrid()[2][2], 0.5);
  m->Release();
  EXPECT_EQ(k.Grid("SSDTemp"), nullptr);
}

// With net radiation, the energy term of a daily step counts the step's net
// radiation once, shared by its night and day parts, not once in each.
TEST(EvapotranspirationModel, NetRadiationCountsOnceOverNightAndDay) {
  EtCatchment k;
  k.Add("net_radiation", 3000.0);  // Wh/m2 of the day
  k.Add("temperature_night", 18.0);
  k.Grid("air_humidity")[2][2] = 1.0;  // no ventilation term
  k.Grid("SurfaceCanopyResistance1")[2][2] = 0.0;  // rs = 0
  k.Grid("leaf_area_index1")[2][2] = 60.0;         // the canopy takes all energy
  k.Grid("vegetation_coverage_degree1")[2][2] = 1.0;
  auto lines = DefaultLines();
  lines["minutes"] = "1440";
  auto m = k.Make(lines);
  ASSERT_TRUE(m->NetRadiationGiven());
  m->ComputePotentialEvapotranspiration({2020, 6, 21, 24});
  const EtConstants c;
  const double T = 18.0, p = PotentialEvapotranspiration::PressureAt(c, 500.0, T);
  const PotentialEvapotranspiration::Air a = PotentialEvapotranspiration::MakeAir(c, T, 1.0, p, -1.0, 1.0, 2.0, 1440.0);
  const double once = 3000.0 / a.lambda * a.D / (a.D + 1.0);
  EXPECT_NEAR(m->PotentialTranspiration(1)[2][2], once, 1e-6 * once);  // exp(-0.3 * 60) of the canopy passes
  EXPECT_DOUBLE_EQ(m->PotentialTranspiration(0)[2][2],
                   m->PotentialTranspiration(1)[2][2] + m->PotentialEvaporationGrid()[2][2]);
  m->Release();
}

// Three layers, the middle one without a land use at a cell: its potentials
// are 0, its leaf area does not enter the resistance of the layer below, and
// only the last layer with a land use evaporates from the soil, once.
TEST(EvapotranspirationModel, EmptyMiddleLayerAndSoilEvaporationOnce) {
  EtCatchment k(3, 4, 3);
  k.Add("global_radiation", 400.0);
  k.Grid("landuse2")[2][2] = kNodata;
  k.Grid("leaf_area_index2")[2][2] = kNodata;
  auto m = k.Make();
  m->ComputePotentialEvapotranspiration({2020, 6, 21, 13});
  const double t1 = m->PotentialTranspiration(1)[2][2], t2 = m->PotentialTranspiration(2)[2][2],
               t3 = m->PotentialTranspiration(3)[2][2], soil = m->PotentialEvaporationGrid()[2][2];
  EXPECT_EQ(t2, 0.0);
  EXPECT_EQ(m->PotentialInterception(2)[2][2], 0.0);
  for (double v : {t1, t3, soil}) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(v, 0.0);
    EXPECT_LT(v, 2.0);
  }
  EXPECT_DOUBLE_EQ(m->PotentialTranspiration(0)[2][2], t1 + t3 + soil);
  // a full column for comparison: its soil evaporation comes from layer 3 as well
  EXPECT_DOUBLE_EQ(m->PotentialTranspiration(0)[1][1],
                   m->PotentialTranspiration(1)[1][1] + m->PotentialTranspiration(2)[1][1] +
                       m->PotentialTranspiration(3)[1][1] + m->PotentialEvaporationGrid()[1][1]);
  m->Release();
}

// Hourly steps: the sunshine of the daylight steps is summed and, from the
// first dark step on, its mean is the sunshine of the night.
TEST(EvapotranspirationModel, NightUsesTheMeanSunshineOfTheDay) {
  EtCatchment k;
  Matrix ssd = k.Add("sunshine_duration", 0.6);
  auto m = k.Make();
  m->ComputePotentialEvapotranspiration({2020, 6, 21, 12});
  ssd[2][2] = 0.8;
  m->ComputePotentialEvapotranspiration({2020, 6, 21, 13});
  EXPECT_NEAR(m->MeanSunshineGrid()[2][2], 1.4, 1e-12);
  m->ComputePotentialEvapotranspiration({2020, 6, 21, 23});  // dark
  EXPECT_NEAR(m->MeanSunshineGrid()[2][2], 0.7, 1e-12);
  EXPECT_EQ(m->CloudinessGrid()[2][2], 0.5);
  EXPECT_EQ(m->CorrectedRadiationGrid()[2][2], 0.0);
  m->Release();
}

TEST(EvapotranspirationModel, HamonFollowsTheMonthlyFactor) {
  EtCatchment k;
  auto lines = DefaultLines();
  lines["method"] = "2";
  lines["minutes"] = "1440";
  lines["pec"] = "1 2 3 4 5 6 7 8 9 10 11 12";
  auto m = k.Make(lines);
  m->ComputePotentialEvapotranspiration({2020, 6, 15, 24});
  const double fd = m->DaylightFields().daylightFraction;
  EXPECT_NEAR(m->PotentialTranspiration(0)[2][2], PotentialEvapotranspiration::Hamon(6.0, fd, 18.0, 1440.0), 1e-12);
  EXPECT_EQ(m->PotentialTranspiration(1)[2][2], m->PotentialTranspiration(0)[2][2]);
  EXPECT_EQ(m->PotentialInterception(0)[2][2], m->PotentialTranspiration(0)[2][2]);
  m->Release();
}

TEST(EvapotranspirationModel, LakeParameters) {
  EtCatchment k;
  k.Add("global_radiation", 300.0);
  auto m = k.Make();
  m->ReadLakeParameters("[lake_model]");  // no lake grid: off
  EXPECT_EQ(m->LakeFlowControl(), 0);
  k.Add("lake_codes", 0.0);
  k.Add("ponding_storage", 0.0);
  EXPECT_EQ(CodeOf([&] { m->ReadLakeParameters("[lake_model]"); }), 211);
  m->Release();
}

// Statistics files and grids are the same at one and at eight threads.
TEST(EvapotranspirationModel, SameResultsAtAnyThreadCount) {
  std::string files[2];
  std::vector<double> grids[2];
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 8);
    const ScopedParallelThreshold forkSmallGrids(1);
    EtCatchment k(40, 40, 2);
    k.Add("global_radiation", 350.0);
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 40; ++c) {
        k.Grid("temperature")[r][c] = 10.0 + 0.07 * r + 0.03 * c;
        k.Grid("leaf_area_index2")[r][c] = 0.5 + 0.01 * ((r * c) % 200);
      }
    k.Zoning([](int32_t r, int32_t) { return r > 20 ? 2.0 : 1.0; });
    auto lines = DefaultLines();
    lines["statcode"] = "2001";
    auto m = k.Make(lines);
    for (int64_t h = 10; h <= 12; ++h) m->ComputePotentialEvapotranspiration({2020, 6, 21, h});
    for (int32_t r = 1; r <= 40; ++r)
      for (int32_t c = 1; c <= 40; ++c) grids[run].push_back(m->PotentialTranspiration(0)[r][c]);
    m->FlushStatistics();
    m->Release();
    files[run] = kavro_test::ReadFile(k.Path("etp.stat")) + kavro_test::ReadFile(k.Path("etp_Layer_2.stat"));
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(grids[0], grids[1]);
  EXPECT_FALSE(files[0].empty());
  EXPECT_EQ(files[0], files[1]);
}

}  // namespace

namespace {

// Daily steps: the daily mean temperature is split into a warmer day and a
// colder night by the amplitude of the day, scaled by the radiation ratio
// and the elevation; the cloud factor follows the radiation ratio.
TEST(EvapotranspirationModel, DailyStepsSplitTheTemperature) {
  EtCatchment k;
  k.Add("sunshine_duration", 0.5);
  k.Add("temperature_night", 18.0);
  auto lines = DefaultLines();
  lines["minutes"] = "1440";
  lines["amplitude"] = "4 4 4 4 4 6 4 4 4 4 4 4";
  lines["fraction"] = "0.6 0.1";
  auto m = k.Make(lines);
  m->ComputePotentialEvapotranspiration({2020, 6, 15, 24});
  const SunshineRelation& rel = m->GetSettings().sunshine;
  const double x = rel.RadiationRatio(0.5);
  const double annual = std::cos(2.0 * 3.141592653 * 167 / 365.0) * 0.1;  // 15 June 2020 is day 167
  const double dT = x * 6.0 * std::exp(-500.0 / 1000.0);
  EXPECT_NEAR(k.Grid("temperature")[2][2], 18.0 + (0.6 + annual) * dT, 1e-9);
  EXPECT_NEAR(k.Grid("temperature_night")[2][2], 18.0 - (0.4 - annual) * dT, 1e-9);
  EXPECT_NEAR(m->CloudinessGrid()[2][2], std::min(1.0, 0.997 + 0.4473 * x - 1.4059 * x * x), 1e-12);
  m->Release();
}

// Hydrologic response units: a member cell shows its master's values; a
// member whose unit has no master cell stops the set-up with a FATAL entry.
TEST(EvapotranspirationModel, ResponseUnitMembersCopyTheirMaster) {
  HydrologicResponseUnitList units;
  units.Add("forest", 1, 1);
  {
    EtCatchment k;
    k.Add("global_radiation", 300.0);
    Matrix unit = k.Add("HydrologicResponseUnits", 1.0);
    Matrix master = k.Add("MasterHydrologicResponseUnits", kNodata);
    (void)unit;
    master[1][1] = 1.0;
    k.Grid("temperature")[1][1] = 25.0;
    k.Settings().hruMode = 1;
    k.Settings().hruList = &units;
    auto m = k.Make();
    m->ComputePotentialEvapotranspiration({2020, 6, 21, 12});
    EXPECT_GT(m->PotentialTranspiration(1)[1][1], 0.0);
    EXPECT_EQ(m->PotentialTranspiration(1)[3][4], m->PotentialTranspiration(1)[1][1]);
    EXPECT_EQ(m->PotentialEvaporationGrid()[2][3], m->PotentialEvaporationGrid()[1][1]);
    m->Release();
  }
  EtCatchment k;
  k.Add("global_radiation", 300.0);
  k.Add("HydrologicResponseUnits", 1.0)[2][2] = 5.0;  // no such unit
  Matrix master = k.Add("MasterHydrologicResponseUnits", kNodata);
  master[1][1] = 1.0;
  k.Settings().hruMode = 1;
  k.Settings().hruList = &units;
  EXPECT_EQ(CodeOf([&] { k.Make(); }), 1030);
  EXPECT_NE(k.Diagnostics().find("has no master cell"), std::string::npos);
}

}  // namespace

namespace {

// A lake cell with ponded water and the lake parameters on: open-water
// albedo, no interception and no soil evaporation potential, the
// transpiration potential takes the energy of the open water.
TEST(EvapotranspirationModel, OpenWaterCell) {
  EtCatchment k;
  k.Add("global_radiation", 300.0);
  k.Add("net_radiation", 250.0);  // with both, net radiation is taken
  Matrix lake = k.Add("lake_codes", 0.0);
  Matrix pond = k.Add("ponding_storage", 0.0);
  lake[2][2] = 1.0;
  pond[2][2] = 5.0;
  lake[2][3] = 1.0;  // a lake cell without ponded water stays land
  auto lines = DefaultLines();
  lines["lakeinit"] = "1";
  auto m = k.Make(lines);
  EXPECT_TRUE(m->NetRadiationGiven());
  m->ReadLakeParameters("[lake_model]");
  ASSERT_EQ(m->LakeFlowControl(), 1);
  m->ComputePotentialEvapotranspiration({2020, 6, 21, 12});
  EXPECT_EQ(m->PotentialInterception(1)[2][2], 0.0);
  EXPECT_EQ(m->PotentialEvaporationGrid()[2][2], 0.0);
  EXPECT_GT(m->PotentialTranspiration(1)[2][2], 0.0);
  EXPECT_GT(m->PotentialInterception(1)[2][3], 0.0);
  EXPECT_GT(m->PotentialEvaporationGrid()[2][3], 0.0);
  m->Release();
}

}  // namespace
