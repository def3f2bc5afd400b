// Every run states its water balance at its end. One table holds each
// configuration the run tests share (the kept runs) to about ten times its
// own measured error, and the configurations at the edges of what the guide
// allows (a sub-model switched off, irrigation from an aquifer, boundaries,
// a distance typed in km) to their error as mended, or to the FATAL entry
// that refuses them. A sub-model that takes water another one also keeps,
// drops water handed to it, or is left out of the balance, shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/FormatText.h"
#include "core/SubmodelDeclarations.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace water_balance_run {
namespace {

// A run of the table: a configuration, and either the most its balance's
// error may be or the FATAL entry that refuses it.
struct Row {
  Configuration run;
  double tolerance = 0.0;  // [mm]
  std::string refusal;     // a piece of the FATAL entry; "" the run goes to its end
  // the control file sends water into or out of the catchment (boundaries): sources and sinks may be booked
  bool exchange = false;
  std::string warning;  // a piece of a WARNING the run writes ("": none on its balance)
  bool kept = false;    // a kept configuration: its run is the one the tests of its records read
};

#ifndef KAVRO_CHECKED_BUILD
// The example with the first `from` of its control file after `after` made `to`.
Configuration Example(const char* name, std::string from, std::string to, std::string after = "") {
  return {name, "examples/valley", [from, to, after](const std::filesystem::path&, const std::string& s) {
            const size_t at = s.find(after);
            EXPECT_NE(at, std::string::npos) << after;
            return s.substr(0, at) + Replaced(s.substr(at), from, to);
          }};
}

// The example's inflow 1 read from a table of `discharge` m3/s every hour of the run.
std::string WithInflowTable(const std::filesystem::path& dir, const std::string& s, double discharge) {
  std::string table = "YY MM DD HH Q\n";
  for (int day = 14; day <= 29; ++day)
    for (int hour = 1; hour <= 24; ++hour)
      table += "2021 3 " + std::to_string(day) + " " + std::to_string(hour) + " " + FormatText("%g", discharge) + "\n";
  WriteFile(dir / "inflow.txt", table);
  return Replaced(s, "ZL 1 mode = constant 0.02 ", "ZL 1 mode = extern inflow.txt 2 5 ");
}

// A run with a lake at the reservoir started again from the states of its first two days (run here).
std::string WithLakeRestart(const std::filesystem::path& dir, const std::string& s) {
  const std::string control = WithLake(dir, s);
  WriteFile(dir / "first.ini", WithModelTime(control, 15, 1, 16, 24));
  const CommandResult first = RunCommand("OMP_NUM_THREADS=2 '" + KavroBinary() + "' first.ini", dir.string());
  EXPECT_EQ(first.exitCode, 0) << Tail(first.output);
  KeepEveryState(dir);
  return WithModelTime(ReadingEveryState(control), 17, 1, 18, 24);
}

// The groundwater model off, the soil's baseflow as given.
Configuration BaseflowWithoutGroundwater(const char* name, const char* kelsqlat, const char* most) {
  return {name, "examples/valley", [kelsqlat, most](const std::filesystem::path&, const std::string& s) {
            std::string c = Replaced(s, "0.4 0.4                     kelsqlat", std::string(kelsqlat) + "     kelsqlat");
            c = Replaced(c, "0.01 0.01                   maximum baseflow", std::string(most) + "     maximum baseflow");
            return Replaced(c, "[groundwater_flow]\n1       on", "[groundwater_flow]\n0       on");
          }};
}

// A fixed head of 2000 m on the catchment's cells of column 10.
std::string WithFixedHeadColumn(const std::filesystem::path& dir, const std::string& s) {
  WriteGridFrom(dir, "zones.asc", "fixhead.asc", [](const std::string& zone, int, int c) {
    return zone != "-9999" && c == 10 ? std::string("2000") : std::string("-9999");
  });
  return Replaced(s, "fh gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = -9999;",
                  "$grids//fixhead.asc gw_boundary_fix_h_1 fillcode = 0; readcode = 1;");
}

constexpr char kWithoutValue[] =
    ": the sub-models would compute with the nodata value -9999 as %s; the run ends here, without states";
#endif

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // the kept configurations, each with the tolerance that stands beside it
  for (const KeptConfiguration& k : KeptConfigurations()) {
    Row row{k.run, k.balance.mm};
    row.kept = true;
    rows.push_back(row);
  }
  // two dozen more whole runs: the normal build compares them (the sub-models' own run tests take these paths)
#ifndef KAVRO_CHECKED_BUILD
  // the edges of what the guide allows, each a copy of the example with one change: closed as mended (about
  // ten times the error measured), or refused
  const std::vector<Row> cases = {
      {Example("the snow model off, its glacier grid listed", "[snow_model]\n1       on", "[snow_model]\n0       on"),
       2e-4},
      {Example("irrigation from the groundwater", "1 sprinkler 1 2 20", "1 sprinkler 1 1 20"), 2e-4},
      {Example("irrigation from the groundwater, 50 mm twice", "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6 ",
               "1 sprinkler 1 1 20 3.45 2  3 24 50  3 25 50 "),
       2e-4},
      {BaseflowWithoutGroundwater("the groundwater model off, a maximum baseflow of 10 mm per step", "0.4 0.4",
                                  "10 10"),
       4e-6},
      {BaseflowWithoutGroundwater("the groundwater model off, a maximum baseflow of 1e6 mm per step", "0.4 0.4",
                                  "1e6 1e6"),
       4e-6},
      {BaseflowWithoutGroundwater("the groundwater model off, kelsqlat -1, a maximum baseflow of 10 mm", "-1 -1",
                                  "10 10"),
       4e-6},
      {{"irrigation from the groundwater, 50 mm twice on soils of 2 cm", "examples/valley",
        [](const std::filesystem::path&, const std::string& s) {
          std::string c = Replaced(s, "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6 ",
                                   "1 sprinkler 1 1 20 3.45 2  3 24 50  3 25 50 ");
          for (size_t at; (at = c.find("thickness = 0.05 0.2;")) != std::string::npos;)
            c.replace(at, 21, "thickness = 0.02 0.02;");
          return c;
        }},
       2e-5},
      {Example("a kolmation of 1e15", "kolmation fillcode = 0; readcode = 0; defaultValue = 1e-6;",
               "kolmation fillcode = 0; readcode = 0; defaultValue = 1e15;"),
       2e-4},
      {Example("a fixed groundwater inflow of 1e-8 m/s on every cell",
               "gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = -9999;",
               "gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = 1e-8;"),
       1e-4, "", true},
      {Example("a fixed groundwater outflow of 1e-8 m/s on every cell",
               "gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = -9999;",
               "gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = -1e-8;"),
       3e-4, "", true},
      {{"a fixed groundwater head of 2000 m on one column", "examples/valley", WithFixedHeadColumn}, 4e-4, "", true},
      {Example("surface routing method 6", "2       flow paths: eight neighbours by slope",
               "6       flow paths: eight neighbours by slope"),
       2e-4},
      {Example("the silting-up model off", "[SiltingUpModel]\n1 ", "[SiltingUpModel]\n0 "), 2e-4},
      {{"soil layers of 100 m", "examples/valley",
        [](const std::filesystem::path&, const std::string& s) {
          std::string c = s;
          for (size_t at; (at = c.find("thickness = 0.05 0.2;")) != std::string::npos;)
            c.replace(at, 21, "thickness = 100 100;");
          return c;
        }},
       7e-5},
      {{"snow by its energy balance over the whole run", "examples/valley",
        [](const std::filesystem::path&, const std::string& s) { return WithEnergyBalanceSnow(s); }},
       2e-4},
      {{"an inflow table of -5 m3/s", "examples/valley",
        [](const std::filesystem::path& dir, const std::string& s) { return WithInflowTable(dir, s, -5.0); }},
       2e-4, "", true},
      {{"the groundwater table of another model", "examples/valley", WithExternalTable}, 2e-5, "", true},
      {{"a lake's restart from its states", "examples/valley", WithLakeRestart}, 2e-5},
      {Example("a channel whose flood plain fills", "OL 2 kh=2 kv=10 bm=5 bf=40 dmax=1 ",
               "OL 2 kh=2 kv=10 bm=5 bf=40 dmax=0.01 "),
       2e-4},
      // the balance closes (the sub-models pass it on), and the rain below 0 is named with where it came from
      {{"precipitation turned below 0 by its scaling and limits", "examples/valley",
        [](const std::filesystem::path&, const std::string& s) {
          const size_t at = s.find("[precipitation]");
          std::string c = Replaced(s.substr(at), "1.0                       scaling factor",
                                   "-1.0                      scaling factor");
          c = Replaced(c, "0                        results below ...\n0                        ... become this",
                       "-500                     results below ...\n-500                     ... become this");
          return s.substr(0, at) + c;
        }},
       2e-4, "", false,
       "WARNING: the precipitation of the run is impossible: -102.4669 mm over the catchment in 35 steps, the first "
       "at 15.3.2021 15 h: its cell at row 1, column 20 held -1.47472 below 0, as the interpolation of "
       "[precipitation], the precipitation correction of valley.ini left it; the sub-models took it as it was"},
      {Example("a maximum distance of precipitation typed in km", "50000                     maximum distance",
               "50                        maximum distance", "[precipitation]"),
       0.0,
       "1572 cells of the catchment got no value of precipitation at 15.3.2021 15. h, as no valid station lay within "
       "the maximum distance 50 (valley.ini, line 69); the first at row 1, column 20 (x=3.5019e+06, y=5.2039e+06)" +
           FormatText(kWithoutValue, "precipitation")},
      {Example("a maximum distance of temperature typed in km", "50000                     maximum distance",
               "50                        maximum distance"),
       0.0,
       "1572 cells of the catchment got no value of temperature at 15.3.2021 1. h, as no valid station lay within the "
       "maximum distance 50 (valley.ini, line 49); the first at row 1, column 20 (x=3.5019e+06, y=5.2039e+06)" +
           FormatText(kWithoutValue, "temperature")},
  };
  rows.insert(rows.end(), cases.begin(), cases.end());
#endif
  return rows;
}

// The kept configurations' runs (shared with the tests of their records) and the others', each made once, in
// the order of the rows.
std::vector<KeptRun> RunsOf(const std::vector<Row>& rows) {
  std::vector<Configuration> kept;
  std::vector<RunToKeep> others;
  for (const Row& row : rows) {
    if (row.kept) {
      kept.push_back(row.run);
      continue;
    }
    const Configuration c = row.run;
    others.push_back({[c](const std::filesystem::path& folder) {
                        std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / c.catchment, folder,
                                              std::filesystem::copy_options::recursive);
                        WriteFile((folder / "valley.ini").string(),
                                  c.control(folder, ReadFile((folder / "valley.ini").string())));
                      },
                      "OMP_NUM_THREADS=2 '" + KavroBinary() + "' valley.ini"});
  }
  const std::vector<KeptRun> recorded = RecordedRuns(kept), more = KeptRuns("balance", others);
  std::vector<KeptRun> runs;
  size_t k = 0, o = 0;
  for (const Row& row : rows) runs.push_back(row.kept ? recorded[k++] : more[o++]);
  return runs;
}

}  // namespace

TEST(WaterBalanceRun, EveryConfigurationClosesWithinItsToleranceOrIsRefused) {
  const std::vector<Row> rows = Rows();
  const std::vector<KeptRun> runs = RunsOf(rows);
  ASSERT_EQ(runs.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string& o = runs[i].output;
    SCOPED_TRACE(row.run.name);
    if (!row.refusal.empty()) {
      EXPECT_EQ(runs[i].exitCode, 199) << Tail(o);
      EXPECT_NE(o.find(row.refusal), std::string::npos) << row.refusal << "\n" << Tail(o);
      EXPECT_EQ(o.find("water balance of the run"), std::string::npos) << Tail(o);
      continue;
    }
    // a run that closes needs a tolerance of its own
    EXPECT_TRUE(std::isfinite(row.tolerance) && row.tolerance > 0.0) << row.tolerance;
    ExpectCleanRun(row.run, runs[i]);
    const double error = BalanceFigure(o, "error"), bound = BalanceFigure(o, "(bound");
    if (std::isnan(error) || std::isnan(bound)) {
      ADD_FAILURE() << "no balance entry\n" << Tail(o);
      continue;
    }
    EXPECT_LE(std::fabs(error), row.tolerance) << Tail(o);
    EXPECT_LE(std::fabs(error), bound);
    EXPECT_EQ(o.find("WARNING: the water balance"), std::string::npos) << Tail(o);
    if (!row.warning.empty()) EXPECT_NE(o.find(row.warning), std::string::npos) << row.warning << "\n" << Tail(o);
    // a mismatch of a computation is never booked as water sent in or out
    if (!row.exchange) {
      EXPECT_EQ(BalanceFigure(o, "sources"), 0.0) << Tail(o);
      EXPECT_EQ(BalanceFigure(o, "sinks"), 0.0) << Tail(o);
    }
  }
}

// Every sub-model whose class declares that it keeps water has its place in
// the balance: the example switches each on, and its entry names each with
// its change of storage (0 or not). One left out of the balance, or a class
// of the list not declared here, fails.
TEST(WaterBalanceRun, EverySubmodelThatKeepsWaterHasItsPlaceInTheBalance) {
  const std::vector<Configuration> configurations = EveryRunConfiguration();
  const std::vector<KeptRun> runs = RecordedRuns({configurations.front()});
  const std::string& o = runs.front().output;
  ExpectCleanRun(configurations.front(), runs.front());
  const size_t entry = o.find("INFO: water balance of the run");
  ASSERT_NE(entry, std::string::npos) << Tail(o);
  const size_t from = o.find("; change of storage ", entry), to = o.find("); error ", entry);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << o.substr(entry, 2000);
  const std::string storages = o.substr(from, to - from);
  int keepers = 0;
  for (const Declared& d : kDeclared) {
    const bool listed = storages.find(std::string(" ") + d.section + " ") != std::string::npos ||
                        storages.find(std::string("(") + d.section + " ") != std::string::npos;
    EXPECT_EQ(listed, d.water == Water::kKept) << d.section << ": " << storages;
    keepers += d.water == Water::kKept ? 1 : 0;
  }
  EXPECT_EQ(keepers, 8);  // irrigation, snow, interception, silting-up, soil, surface routing, groundwater, routing
}

}  // namespace water_balance_run
}  // namespace kavro_test
