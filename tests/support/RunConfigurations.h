#pragma once
// The runs that between them switch on every sub-model and many of their
// methods: the example as it is and changed, and the July valley. Tests that
// hold a description to what the program does over all of its paths run the
// program on each (with a recording switched on) and take the union.
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/FormatText.h"
#include "support/ExampleControl.h"
#include "support/KeptRuns.h"
#include "support/TestSupport.h"

namespace kavro_test {

// One run of the program: a copy of a catchment, its control file changed.
struct Configuration {
  const char* name;
  const char* catchment;  // below the source folder
  std::function<std::string(const std::filesystem::path&, const std::string&)> control;
};

// The records a run of every configuration writes when asked: the grids
// each sub-model reached ("uses.txt"), the lines each section reader took
// ("lines.txt"), the files the set-up claimed ("claims.txt") and, outside
// the sanitizer build (its runtime has to come first), every file opened
// for writing ("writes.txt", by the preloaded recorder). The switches are
// independent; one run serves every test that checks a record of it.
inline std::string RecordingVariables() {
#ifdef KAVRO_CHECKED_BUILD
  const std::string preload;
#else
  const std::string preload = "LD_PRELOAD='" KAVRO_WRITE_RECORDER "' KAVRO_WRITE_RECORD=writes.txt ";
#endif
  return preload + "KAVRO_RUN_FILES=claims.txt KAVRO_GRID_USES=uses.txt KAVRO_CONTROL_LINES=lines.txt";
}

// The runs of the configurations with every record on, each in a copy of
// its catchment with its control file "recorded.ini"; kept in the build
// folder (support/KeptRuns.h), so that they are made once for all the
// tests that read them. Each test expects of each run that it ended
// without FATAL (ExpectCleanRun) before reading its records.
// `which` takes some of them (positions in `configurations`), as a test split
// into entries does; each is the same run whichever test makes it.
inline std::vector<KeptRun> RecordedRuns(const std::vector<Configuration>& configurations,
                                         const std::vector<size_t>& which) {
  std::vector<RunToKeep> runs;
  for (const Configuration& c : configurations)
    runs.push_back({[&c](const std::filesystem::path& folder) {
                      std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / c.catchment, folder,
                                            std::filesystem::copy_options::recursive);
                      WriteFile((folder / "recorded.ini").string(),
                                c.control(folder, ReadFile((folder / "valley.ini").string())));
                    },
                    RecordingVariables() + " OMP_NUM_THREADS=2 '" + KavroBinary() + "' recorded.ini"});
  return KeptRuns("recorded", runs, which);
}

inline std::vector<KeptRun> RecordedRuns(const std::vector<Configuration>& configurations) {
  return RecordedRuns(configurations, ShareOf(configurations.size(), 0, 1));
}

inline void ExpectCleanRun(const Configuration& c, const KeptRun& run) {
  EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << Tail(run.output);
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << c.name << "\n" << Tail(run.output);
}

inline const auto kAsItIs = [](const std::filesystem::path&, const std::string& s) { return s; };

// A grid of the example's geometry from one of its grids: value(cell, row,
// column) for each cell.
inline void WriteGridFrom(const std::filesystem::path& folder, const std::string& from, const std::string& to,
                          const std::function<std::string(const std::string&, int, int)>& value) {
  std::istringstream in(ReadFile(folder / ("grids/" + from)));
  std::string out, line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) out += line + "\n";
  for (int r = 1; std::getline(in, line); ++r) {
    std::istringstream cells(line);
    std::string cell;
    for (int c = 1; cells >> cell; ++c) out += (c > 1 ? " " : "") + value(cell, r, c);
    out += "\n";
  }
  WriteFile(folder / ("grids/" + to), out);
}

// The control text with the time interval of a section (its second line) replaced.
inline std::string WithInterval(std::string s, const std::string& section, int minutes) {
  const size_t at = s.find(section + "\n");
  EXPECT_NE(at, std::string::npos) << section;
  if (at == std::string::npos) return s;
  const size_t line = s.find('\n', at + section.size() + 1) + 1;
  const size_t end = s.find_first_of(" \t\n", line);
  return s.replace(line, end - line, std::to_string(minutes));
}

// One tracer, its concentration in the water input a standard grid.
inline std::string WithTracer(std::string s) {
  s = WithStandardGrids(s, "ct concflux_tracer_1_input fillcode = 0; readcode = 0; defaultValue = 1; writecode = 0;\n");
  return Replaced(s, "[substance_transport]\n0       no tracers\n",
                  "[substance_transport]\n1 tracer\nChloride non_radioactive non_evaporating min_conc = 0 max_conc = "
                  "100 mg/l soilini = 0.5 gwini = 0.25 statcode = 2001 gridcode = 0 path = ./ statext = sta gridext = "
                  "grd\n");
}

// A lake on a cell of the middle sub-basin at its outlet, where the reservoir
// of the routing is; the groundwater takes the ponds.
// (The cell, row and column from 1, of a valley of another size.)
inline std::string WithLake(const std::filesystem::path& dir, std::string s, int row = 26, int column = 25) {
  WriteGridFrom(dir, "zones.asc", "lake.asc", [row, column](const std::string& zone, int r, int c) {
    return zone == "2" && r == row && c == column ? std::string("1") : std::string("-9999");
  });
  s = WithStandardGrids(s, "$grids//lake.asc lake_codes fillcode = 0; readcode = 1; writecode = 0;\n");
  s = Replaced(s, "gw_point.txt   control-point file\n",
               "gw_point.txt   control-point file\n1       the ponds of the soil model\n");
  // the volumes of a one-cell lake have two levels: a rule of one row
  const size_t rule = s.find("[abstraction_rule_reservoir_1]\n");
  s.replace(rule, s.find("\n\n", rule) - rule, "[abstraction_rule_reservoir_1]\n1\n0 0.02");
  return s + "\n[lake_model]\n1 on\n1 initialization method\n0.08 albedo of open water\n0.001 roughness of open "
             "water\n0 readgrids\n";
}

// The groundwater table of another model, 1 m below the surface, read once at the start.
inline std::string WithExternalTable(const std::filesystem::path& dir, const std::string& s) {
  WriteGridFrom(dir, "dem.asc", "table.asc", [](const std::string& z, int, int) {
    return z == "-9999" ? z : FormatText("%g", std::stod(z) - 1.0);
  });
  WriteFile(dir / "partner.sem", "Command=Continue\n");
  return s + "\n[ExternalCoupling]\n1\npartner.sem\n20\nY\n1440\n1\ngrids/table.asc GWTableExtern 0 2\n0\n0\n"
             "from_kavro.sem\nGo\n";
}

inline constexpr char kGlacierRunoff[] =
    "glacier_runoff.tab 4001   glacier runoff out of the three storages: hourly sums per sub-basin [mm]\n";

// The example's snow by its energy balance (method 5, with its lines) and a net radiation of 100.
inline std::string WithEnergyBalanceSnow(const std::string& s) {
  std::string c = Replaced(s, "1       method: temperature index\n", "5       method: energy balance\n");
  c = Replaced(c, "0       initial snow storages: empty\n",
               "0       initial snow storages: empty\nsnowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\n"
               "surftemp.tab 0\ninputmass.asc\n0\ninputmass.tab 0\nmobilemass.asc\n0\nmobilemass.tab 0\n"
               "deposition.asc\n0\ndeposition.tab 0\n55\n1\n30\n0.01\n1\n1\n1.0 EnBalScaling\n");
  return WithStandardGrids(c, "nr net_radiation fillcode = 0; readcode = 0; defaultValue = 100; writecode = 0;\n");
}

// The static glaciers of the example made dynamic, on permafrost: glaciers
// that grow and shrink, melting by the radiation; no surface routing and
// silting-up beside them. Their yearly update comes on 19 March, when open
// cells next to the glacier hold more than the 80 mm of snow that make a
// glacier cell: the snow rewrites GlacierizedCells and GlacierCodes.
inline std::string WithDynamicGlaciersOnPermafrost(const std::filesystem::path& dir, const std::string& s) {
  WriteGridFrom(dir, "glacier.asc", "glacier_codes.asc", [](const std::string& v, int, int) {
    return v == "1" || v == "2" ? std::string("1") : std::string("-9999");
  });
  WriteGridFrom(dir, "glacier.asc", "glacier_cells.asc", [](const std::string& v, int, int) {
    return v == "1" || v == "2" ? std::string("1") : v;
  });
  // the whole run: the snow on the glaciers evaporates only after some days
  std::string c = Replaced(s, "$grids//glacier.asc ice_firn ", "$grids//glacier_cells.asc GlacierizedCells ");
  c = WithStandardGrids(c,
                        "$grids//glacier_codes.asc GlacierCodes fillcode = 0; readcode = 1; writecode = 0;\n"
                        "tc ThawCoeffPermaFrost fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
                        "td PermafrostThawDepth fillcode = 0; readcode = 0; defaultValue = 0.5; writecode = 0;\n");
  const size_t from = c.find("[ice_firn]\n"), to = c.find(kGlacierRunoff, from);
  c.replace(from, to - from,
            "[ice_firn]\n12 dynamic glaciers, radiation\n6\n4\n3\n2\n0.01\n0.02\n0.005\n0.01\n10\n50\n5\n0\n0\n0\n"
            "glacier_firnmelt.asc\n0\nglacier_qfirn.tab 4001\nglacier_icemelt.asc\n0\nglacier_qice.tab 4001\n");
  c = Replaced(c, kGlacierRunoff,
               "glacier_runoff.tab 4001\nglacier_qsnow.tab 0\n0 read grid\n3 2000 2\n19 3\n28.5 1.36 3 1\n"
               "firn.stk\n0\nfirn.tab 0\nmassbalance.asc\n0\noldmassbalance.asc\n0\nmb1.tab 0\nmb2.tab 0\n1 "
               "debris\nwithout.tab 0\nsolidonglacier.asc\n0\nliquidonglacier.asc\n0\ntotalonglacier.asc\n0\n"
               "meltonglacier.asc\n0\nsurftemponglacier.asc\n0\nsnowtemponglacier.asc\n0\n"
               "evaporationonglacier.asc\n0\n80 0.25\n");
  c = Replaced(c, "[SiltingUpModel]\n1 ", "[SiltingUpModel]\n0 ");
  c = Replaced(c, "[SurfaceRoutingModel]\n1 ", "[SurfaceRoutingModel]\n0 ");
  c = Replaced(c, "[heat_transfer]\n1 ", "[heat_transfer]\n0 ");
  return c + "\n[permafrost]\n1 method\n3 Min_Snow_Age_Refreeze\n5 Max_SWE_SnowFree\nthaw.tab 0\n1e-7 "
             "reduced k_sat\n";
}

// The most a kept configuration's water balance may be off [mm over the
// catchment]: about ten times the error it shows (at two threads), 1e-9
// where it is 0. It has no default, so that a configuration without one does
// not compile.
struct BalanceTolerance {
  explicit constexpr BalanceTolerance(double mm) : mm(mm) {}
  double mm;
};

// A configuration of the runs the record tests share, with the tolerance of
// its water balance beside it.
struct KeptConfiguration {
  Configuration run;
  BalanceTolerance balance;
};

// Every kept configuration, the example first.
inline std::vector<KeptConfiguration> KeptConfigurations() {
  return {
      {{"the example with every sub-model", "examples/valley", kAsItIs}, BalanceTolerance(2e-4)},
      {{"the July valley", "tests/data/valley", kAsItIs}, BalanceTolerance(1e-9)},
      {{"every sub-model of the water path in July", "tests/data/valley",
         [](const std::filesystem::path& dir, const std::string& s) {
           WriteValleyFloorRivers(dir);
           return WithEveryWaterPathSubmodel(s, 1, 2, 0);
         }},
       BalanceTolerance(2e-6)},
      {{"the soil with stand-ins, groundwater, routing, rivers and heat", "tests/data/valley",
         [](const std::filesystem::path&, const std::string& s) {
           std::string c = WithGroundwaterAndRouting(WithSoilModel(WithEvapotranspirationStandIns(s), 1, 2, 0));
           c = WithStandardGrids(c,
                                 "$grids//zones.asc river_links fillcode = 0; readcode = 1; writecode = 0;\n"
                                 "rd river_depth fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
                                 "rw river_width fillcode = 0; readcode = 0; defaultValue = 20; writecode = 0;\n"
                                 "kl kolmation fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n");
           c = Replaced(c, "0       surface water interaction", "2       surface water interaction");
           return c + kHeatTransferSection;
         }},
       BalanceTolerance(3.5e-6)},
      {{"the example with the layered snow pack", "examples/valley",
         [](const std::filesystem::path&, const std::string& s) {
           return WithModelTime(s, 15, 1, 17, 24) + "\n" + LayeredSnowSections();
         }},
       BalanceTolerance(3e-6)},
      {{"the example with a tracer and a lake at the reservoir", "examples/valley",
         [](const std::filesystem::path& dir, const std::string& s) {
           return WithLake(dir, WithTracer(WithModelTime(s, 15, 1, 16, 24)));
         }},
       BalanceTolerance(1e-6)},
      {{"the example with dynamic glaciers on permafrost", "examples/valley", WithDynamicGlaciersOnPermafrost},
       BalanceTolerance(3e-6)},
      {{"the example with snow by its energy balance and net radiation", "examples/valley",
         [](const std::filesystem::path&, const std::string& s) {
           return WithEnergyBalanceSnow(WithModelTime(s, 15, 1, 16, 24));
         }},
       BalanceTolerance(1e-6)},
      {{"the example in netCDF with dated grids, period means, minima and maxima", "examples/valley",
         [](const std::filesystem::path&, const std::string& s) {
           std::string c = Replaced(WithModelTime(s, 15, 1, 16, 24), "WriteNetcdfGrids = 0", "WriteNetcdfGrids = 1");
           // every standard grid stamped at each step, with its daily mean, minimum and maximum; the temperature
           // with its daily sums
           for (size_t at = c.find("writecode = 0;"); at != std::string::npos; at = c.find("writecode = 0;", at))
             c.replace(at, 14, "writecode = 382;");
           return Replaced(c, "temperature.asc                    result grid\n0 ",
                           "temperature.asc                    result grid\n42 ");
         }},
       BalanceTolerance(1.5e-6)},
      {{"the example with daily radiation, evapotranspiration and snow", "examples/valley",
         [](const std::filesystem::path&, const std::string& s) {
           std::string c = WithModelTime(s, 15, 1, 16, 24);
           for (const char* section : {"[radiation_correction]", "[evapotranspiration]", "[snow_model]"})
             c = WithInterval(c, section, 1440);
           return c;
         }},
       BalanceTolerance(3e-6)},
      {{"the July valley spun up twice over response units of its elevation", "tests/data/valley",
         [](const std::filesystem::path&, const std::string& s) {
           return Replaced(WithModelTime(s, 1, 1, 2, 24), "[SpinUp]\n0       no spin-up\n",
                           "[SpinUp]\n1       spin-up\n0 2     no temperature pre-spin-up; two passes\n"
                           "1       one response-unit definition\nelevation_model 100 linear\n");
         }},
       BalanceTolerance(1e-9)},
  };
}

// The kept configurations' runs alone.
inline std::vector<Configuration> EveryRunConfiguration() {
  std::vector<Configuration> runs;
  for (KeptConfiguration& kept : KeptConfigurations()) runs.push_back(std::move(kept.run));
  return runs;
}

}  // namespace kavro_test
