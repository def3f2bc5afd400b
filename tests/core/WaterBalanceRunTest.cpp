// Every run states its water balance at its end. One table holds each
// configuration the run tests share (the kept runs) to about ten times its
// own measured error, and the configurations at the edges of what the guide
// allows (a sub-model switched off, irrigation from an aquifer, boundaries,
// a distance typed in km) to their error as mended, or to the FATAL entry
// that refuses them. A sub-model that takes water another one also keeps,
// drops water handed to it, or is left out of the balance, shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <utility>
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

// The example's routing descriptions with their TG blocks in the reverse order: 3, 2, 1.
std::string WithBlocksReversed(const std::filesystem::path&, const std::string& s) {
  const size_t from = s.find("\nTG 1 ") + 1, to = s.find("\n\n", from) + 1;
  std::vector<std::string> blocks;
  for (const std::string& line : SplitLines(s.substr(from, to - from)))
    if (line.starts_with("TG") || blocks.empty())
      blocks.push_back(line + "\n");
    else
      blocks.back() += line + "\n";
  EXPECT_EQ(blocks.size(), 3u);
  std::string reversed;
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) reversed += *b;
  return s.substr(0, from) + reversed + s.substr(to);
}

// The example irrigating `amount` mm on each of its two dates from `source` (1 the groundwater, 2 the rivers and
// reservoirs) on the cells whose value in `grid` `irrigates` takes, the other cells of the catchment not at all.
Configuration Irrigated(const char* name, const char* source, const char* amount, const char* grid,
                        std::function<bool(const std::string&)> irrigates,
                        std::function<std::string(const std::filesystem::path&, const std::string&)> more = {}) {
  return {name, "examples/valley", [=](const std::filesystem::path& dir, const std::string& s) {
            WriteGridFrom(dir, grid, "irrigation.asc", [&](const std::string& v, int, int) {
              return v == "-9999" ? v : std::string(irrigates(v) ? "1" : "0");
            });
            const std::string c = Replaced(s, "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6 ",
                                           std::string("1 sprinkler 1 ") + source + " 20 3.45 2  3 24 " + amount +
                                               "  3 25 " + amount + " ");
            return more ? more(dir, c) : c;
          }};
}

// The example over `layers` aquifer layers (leakage 1e-6 1/s between them, as under its rivers), its solver
// method, and the default values of boundary grids: {"q_2", "-1e-6"} is the fixed flux of layer 2.
Configuration LowerLayers(const char* name, int layers, std::vector<std::pair<std::string, std::string>> boundaries,
                          std::string method = "1") {
  return {name, "examples/valley", [layers, boundaries, method](const std::filesystem::path&, const std::string& s) {
            std::string c = Replaced(WithLowerLayers(s, layers, "1e-6"), "1       method: point iteration",
                                     method + "       method: point iteration");
            for (const auto& [grid, value] : boundaries)
              c = Replaced(c, "gw_boundary_fix_" + grid + " fillcode = 0; readcode = 0; defaultValue = -9999;",
                           "gw_boundary_fix_" + grid + " fillcode = 0; readcode = 0; defaultValue = " + value + ";");
            return c;
          }};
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
       "1572 cells of the catchment got no value of precipitation at 15.3.2021 1. h, as no valid station lay within "
       "the maximum distance 50 (valley.ini, line 69); the first at row 1, column 20 (x=3.5019e+06, y=5.2039e+06)" +
           FormatText(kWithoutValue, "precipitation")},
      {Example("a maximum distance of temperature typed in km", "50000                     maximum distance",
               "50                        maximum distance"),
       0.0,
       "1572 cells of the catchment got no value of temperature at 15.3.2021 1. h, as no valid station lay within the "
       "maximum distance 50 (valley.ini, line 49); the first at row 1, column 20 (x=3.5019e+06, y=5.2039e+06)" +
           FormatText(kWithoutValue, "temperature")},
      // the routing descriptions in any order: the OL lines say where the water goes (it lost 13.6 mm with the
      // outlet's block first)
      {{"the routing descriptions with their TG blocks in the order 3, 2, 1", "examples/valley", WithBlocksReversed},
       2e-4},
      // a channel's A sets how it flows, a TG line's F the depths of its discharge; the water the channels hold and
      // give the soil is counted over the area it comes from (-2.04 mm, the river losing less than the soil drew)
      {{"channel lines with A 100 and 1, TG factors 0.5 and 2, river beds that let the soil draw", "examples/valley",
        [](const std::filesystem::path&, const std::string& s) {
          std::string c = Replaced(s, "TG 1 (head) A=4.9000 F=1", "TG 1 (head) A=4.9000 F=0.5");
          c = Replaced(c, "TG 2 (middle) A=11.3000 F=1", "TG 2 (middle) A=11.3000 F=2");
          c = Replaced(c, "I=0.01 L=2000 A=4.9000", "I=0.01 L=2000 A=100");
          c = Replaced(c, "I=0.01 L=2000 A=11.3000", "I=0.01 L=2000 A=1");
          return Replaced(c, "kolmation fillcode = 0; readcode = 0; defaultValue = 1e-6;",
                          "kolmation fillcode = 0; readcode = 0; defaultValue = 1e15;");
        }},
       2e-4},
  };
  rows.insert(rows.end(), cases.begin(), cases.end());
  // a daily soil step beside hourly sub-models: the soil draws a day's river water in an hour's step, and
  // the channels give what it drew
  const std::vector<Row> intervals = {
      {{"a daily soil step beside hourly sub-models", "examples/valley",
        [](const std::filesystem::path&, const std::string& s) { return WithInterval(s, "[unsatzon_model]", 1440); }},
       2e-3},
  };
  rows.insert(rows.end(), intervals.begin(), intervals.end());
  // irrigation where the rivers, a reservoir or the aquifer cannot give every cell all it asks: what they give is
  // what is applied (mended: the reservoir gave the depth over its routing sub-basin's whole area, a river the
  // flow of the step before whether or not this step's flow had it, glacier cells pumped from no soil)
  const auto zone = [](const char* code) { return [code](const std::string& v) { return v == code; }; };
  const auto glacier = [](const std::string& v) { return std::stod(v) > 0.0; };
  const std::vector<Row> irrigated = {
      {Irrigated("irrigation from the rivers of the reservoir's sub-basin, 50 mm twice", "2", "50", "zones.asc",
                 zone("2")),
       2e-4},
      {Irrigated("irrigation from the rivers of the reservoir's sub-basin, the reservoir a lake", "2", "50",
                 "zones.asc", zone("2"),
                 [](const std::filesystem::path& dir, const std::string& s) { return WithLake(dir, s); }),
       2e-4},
      {Irrigated("irrigation from the rivers of the head sub-basin with the spring, 50 mm twice", "2", "50",
                 "zones.asc", zone("1")),
       2e-4},
      {Irrigated("irrigation from the rivers on every cell, 200 mm twice", "2", "200", "zones.asc",
                 [](const std::string&) { return true; }),
       2e-4},
      {Irrigated("irrigation from the groundwater of the glacier cells, 20 mm twice", "1", "20", "glacier.asc",
                 glacier),
       2e-4},
      {Irrigated("irrigation from the groundwater of the glacier cells, the snow model off", "1", "20",
                 "glacier.asc", glacier,
                 [](const std::filesystem::path&, const std::string& s) {
                   return Replaced(s, "[snow_model]\n1       on", "[snow_model]\n0       on");
                 }),
       2e-4},
  };
  rows.insert(rows.end(), irrigated.begin(), irrigated.end());
  // aquifer layers below the first: the guard against water made from nothing counts their water, a sink
  // stops at what its layer holds, the line solver books their storage as it computes it, and the leakage of a
  // fixed head below the first layer is its boundary's water (each ended 199 or did not close before)
  const std::vector<Row> layers = {
      {LowerLayers("a sink of 1e-6 m/s in aquifer layer 2", 2, {{"q_2", "-1e-6"}}), 2e-3, "", true},
      {LowerLayers("sinks of 1e-5 m/s in aquifer layers 2 and 3, which they empty", 3,
                   {{"q_2", "-1e-5"}, {"q_3", "-1e-5"}}),
       6e-3, "", true},
      {LowerLayers("a sink of 1e-5 m/s in aquifer layer 2, the line solver", 2, {{"q_2", "-1e-5"}}, "2"), 2e-6, "",
       true},
      {LowerLayers("a fixed head of 500 m on every cell of aquifer layer 2", 2, {{"h_2", "500"}}), 7e-4, "", true},
  };
  rows.insert(rows.end(), layers.begin(), layers.end());
  // a variable whose stations all hold one value: the cells out of their reach get none all the same
  const std::vector<Row> uniform = {
      {Example("a maximum distance of global radiation typed in km, its stations agreeing",
               "50000                     maximum distance", "50                        maximum distance",
               "[global_radiation]"),
       0.0,
       "1572 cells of the catchment got no value of global_radiation at 15.3.2021 1. h, as no valid station lay "
       "within the maximum distance 50 (valley.ini, line 89); the first at row 1, column 20 (x=3.5019e+06, "
       "y=5.2039e+06)" +
           FormatText(kWithoutValue, "global_radiation")},
  };
  rows.insert(rows.end(), uniform.begin(), uniform.end());
#endif
  return rows;
}

// The runs of the rows of `share` (positions in `rows`), in that order: the kept configurations' runs
// (shared with the tests of their records) and the others', each made once whichever share or test asks.
std::vector<KeptRun> RunsOf(const std::vector<Row>& rows, const std::vector<size_t>& share) {
  std::vector<Configuration> kept;
  std::vector<RunToKeep> others;
  std::vector<size_t> place(rows.size());  // each row's position among the kept rows or among the others
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.kept) {
      place[i] = kept.size();
      kept.push_back(row.run);
      continue;
    }
    place[i] = others.size();
    const Configuration c = row.run;
    others.push_back({[c](const std::filesystem::path& folder) {
                        std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / c.catchment, folder,
                                              std::filesystem::copy_options::recursive);
                        WriteFile((folder / "valley.ini").string(),
                                  c.control(folder, ReadFile((folder / "valley.ini").string())));
                      },
                      "OMP_NUM_THREADS=2 '" + KavroBinary() + "' valley.ini"});
  }
  std::vector<size_t> keptWhich, othersWhich;
  for (size_t i : share) (rows[i].kept ? keptWhich : othersWhich).push_back(place[i]);
  const std::vector<KeptRun> recorded = RecordedRuns(kept, keptWhich), more = KeptRuns("balance", others, othersWhich);
  std::vector<KeptRun> runs;
  size_t k = 0, o = 0;
  for (size_t i : share) runs.push_back(rows[i].kept ? recorded[k++] : more[o++]);
  return runs;
}

// The table runs in shares, each an entry of ctest that runs beside the others: row i in share i % kShares,
// so that a row added anywhere falls into one.
constexpr size_t kShares = 8;

}  // namespace

class WaterBalanceTable : public ::testing::TestWithParam<size_t> {};

TEST_P(WaterBalanceTable, EveryConfigurationClosesWithinItsToleranceOrIsRefused) {
  const std::vector<Row> rows = Rows();
  const std::vector<size_t> share = ShareOf(rows.size(), GetParam(), kShares);
  const std::vector<KeptRun> runs = RunsOf(rows, share);
  ASSERT_EQ(runs.size(), share.size());
  for (size_t j = 0; j < share.size(); ++j) {
    const Row& row = rows[share[j]];
    const KeptRun& run = runs[j];
    const std::string& o = run.output;
    SCOPED_TRACE(row.run.name);
    if (!row.refusal.empty()) {
      EXPECT_EQ(run.exitCode, 199) << Tail(o);
      EXPECT_NE(o.find(row.refusal), std::string::npos) << row.refusal << "\n" << Tail(o);
      EXPECT_EQ(o.find("water balance of the run"), std::string::npos) << Tail(o);
      continue;
    }
    // a run that closes needs a tolerance of its own
    EXPECT_TRUE(std::isfinite(row.tolerance) && row.tolerance > 0.0) << row.tolerance;
    ExpectCleanRun(row.run, run);
    const double error = BalanceFigure(o, "error"), bound = BalanceFigure(o, "(bound");
    if (std::isnan(error) || std::isnan(bound)) {
      ADD_FAILURE() << "no balance entry\n" << Tail(o);
      continue;
    }
    EXPECT_LE(std::fabs(error), row.tolerance) << Tail(o);
    EXPECT_LE(std::fabs(error), bound);
    EXPECT_EQ(o.find("WARNING: the water balance"), std::string::npos) << Tail(o);
    if (!row.warning.empty()) {
      EXPECT_NE(o.find(row.warning), std::string::npos) << row.warning << "\n" << Tail(o);
    }
    // a mismatch of a computation is never booked as water sent in or out
    if (!row.exchange) {
      EXPECT_EQ(BalanceFigure(o, "sources"), 0.0) << Tail(o);
      EXPECT_EQ(BalanceFigure(o, "sinks"), 0.0) << Tail(o);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, WaterBalanceTable, ::testing::Range<size_t>(0, kShares));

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

namespace {

// The files below a run's output folder, each with its number of lines.
std::map<std::string, size_t> OutputLines(const std::filesystem::path& output) {
  std::map<std::string, size_t> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(output))
    if (e.is_regular_file()) {
      const std::string text = ReadFile(e.path());
      files[std::filesystem::relative(e.path(), output).string()] =
          static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
  return files;
}

// The last line of a run's console.
std::string LastLine(std::string output) {
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output.substr(output.rfind('\n') + 1);
}

}  // namespace

// A run whose balance goes beyond its bound (50 mm put into one pond of the
// small valley by the test hook, water no sub-model booked) is no success:
// it writes every output and state as the same run without the fault does,
// then ends with 198, its last console line naming the error and the cause,
// and the control file after it is not run.
TEST(WaterBalanceRun, ARunWhoseBalanceFailsWritesItsOutputsWholeAndEndsWith198) {
  TempDir clean, failed;
  for (const TempDir* dir : {&clean, &failed}) MakeCatchment(dir->path().string(), 8, 6, 3, true);
  const CommandResult good = RunCommand("OMP_NUM_THREADS=2 '" + KavroBinary() + "' valley.ini", clean.path().string());
  ASSERT_EQ(good.exitCode, 0) << Tail(good.output);
  // a second control file that is not there: run, it would end with 28
  const CommandResult run = RunCommand("KAVRO_TEST_VALUE_AT=ponding_storage,4,2,30,50 OMP_NUM_THREADS=2 '" +
                                           KavroBinary() + "' valley.ini later.ini",
                                       failed.path().string());
  EXPECT_EQ(run.exitCode, 198) << Tail(run.output);
  EXPECT_EQ(run.output.find("later.ini"), std::string::npos) << Tail(run.output);
  EXPECT_EQ(run.output.find("o.k."), std::string::npos) << Tail(run.output);
  // the warning as a run whose balance does not close has always written it
  EXPECT_NE(run.output.find("WARNING: the water balance of the run does not close: its error is -1.39 mm over the "
                            "catchment, beyond the bound of 0.0511 mm; the balance of unsatzon_model does not close "
                            "(-1.39 mm), and the error first lay beyond the bound after the step 16.3.2021 6 h"),
            std::string::npos)
      << Tail(run.output);
  EXPECT_EQ(LastLine(run.output),
            "the water balance of the run failed: its error is -1.39 mm over the catchment, beyond the bound of "
            "0.0511 mm; the balance of unsatzon_model does not close (-1.39 mm)");
  // the diagnostics file: the failure is the first FATAL entry, and the code stands where scripts read it
  const std::string diag = ReadFile(failed / "Kavro_Diag.xml");
  const std::string first = "<line level=\"0\" description= \"";
  const size_t fatal = diag.find(first);
  ASSERT_NE(fatal, std::string::npos);
  EXPECT_EQ(diag.find("the water balance of the run of valley.ini does not close within its bound: the run fails; its "
                      "outputs and states are written whole",
                      fatal),
            fatal + first.size())
      << diag.substr(fatal, 300);
  EXPECT_NE(diag.find("Exception 198 caught at top level!"), std::string::npos);
  // every output whole: the same files, each with as many lines (rows of every table, the states and their
  // manifest)
  const std::map<std::string, size_t> expected = OutputLines(clean.path() / "output");
  EXPECT_EQ(OutputLines(failed.path() / "output"), expected);
  EXPECT_TRUE(expected.count("state_manifest.txt"));
}

}  // namespace water_balance_run
}  // namespace kavro_test
