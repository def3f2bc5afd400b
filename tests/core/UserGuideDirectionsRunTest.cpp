// Hydrologists calibrate by the guide's table of what each soil parameter
// does when raised ("raise it and"), so every row of it is held to the
// program: on a small valley (8 x 6 cells, 24 days of snow, melt and rain on
// snow; groundwater, surface routing and irrigation off, as the guide's own
// trials) each row's parameter is moved and each direction the row states is
// checked on the output it names. A row that says a condition has it set
// here. A row without its case here, or a case whose words its row no longer
// says, fails too: a corrected row needs its case corrected with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::user_guide_directions_run_test {
namespace {

// What one run gave: the soil model's sums over the run (mm), with the
// direct flow its linear storage still holds at the end; the mean depth of
// the groundwater table (m, negative below the surface) and the outlet's
// hourly discharge (m³/s); the daily recharge and baseflow (mm).
struct Outcome {
  bool ran = false;
  std::string failure;
  double directFlow = 0.0, heldDirectFlow = 0.0, interflow = 0.0, baseflow = 0.0, table = 0.0;
  std::vector<double> outlet, dailyRecharge, dailyBaseflow;

  double Peak() const { return outlet.empty() ? 0.0 : *std::max_element(outlet.begin(), outlet.end()); }
  // the mean hour of the outlet's water
  double Centre() const {
    double weighted = 0.0, total = 0.0;
    for (size_t i = 0; i < outlet.size(); ++i) {
      weighted += static_cast<double>(i) * outlet[i];
      total += outlet[i];
    }
    return total > 0.0 ? weighted / total : 0.0;
  }
  double LowFlow() const {  // the 10 % quantile
    std::vector<double> sorted = outlet;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : sorted[sorted.size() / 10];
  }
};

// The last column of a statistics file's dated rows.
std::vector<double> LastColumn(const std::string& file) {
  std::vector<double> values;
  for (const std::string& line : SplitLines(ReadFile(file))) {
    if (line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    const size_t tab = line.find_last_of('\t');
    if (tab != std::string::npos) values.push_back(std::stod(line.substr(tab + 1)));
  }
  return values;
}

// The area shares of the sub-basins: the row "--" of a statistics file.
std::vector<double> Shares(const std::string& file) {
  std::vector<double> shares;
  for (const std::string& line : SplitLines(ReadFile(file))) {
    if (line.rfind("--", 0) != 0) continue;
    std::istringstream cells(line);
    for (std::string cell; cells >> cell;)
      if (cell != "--") shares.push_back(std::stod(cell));
    if (!shares.empty()) shares.pop_back();  // the whole catchment's
    break;
  }
  return shares;
}

// The direct flow the sub-basins' linear storages hold at the end of a run
// (mm over the catchment): outflow times recession constant, from the
// soil model's part of the storage file.
double HeldDirectFlow(const std::string& stateFile, const std::vector<double>& shares) {
  std::vector<double> minutes, outflow;
  for (const std::string& line : SplitLines(ReadFile(stateFile))) {
    std::istringstream cells(line);
    if (line.find("(kelsqd in min)") != std::string::npos) {
      for (double v; cells >> v;) minutes.push_back(v);
    } else if (line.find("(QDd[0][") != std::string::npos) {
      double v;
      if (cells >> v) outflow.push_back(v);
    }
  }
  double held = 0.0;
  for (size_t i = 0; i < outflow.size() && i < minutes.size() && i < shares.size(); ++i)
    held += shares[i] * outflow[i] * minutes[i] / 60.0;
  return held;
}

double Sum(const std::vector<double>& v) {
  double total = 0.0;
  for (double x : v) total += x;
  return total;
}

Outcome RunMoved(const std::filesystem::path& valley, const std::string& control) {
  TempDir dir;
  std::filesystem::copy(valley, dir.path(), std::filesystem::copy_options::recursive);
  WriteFile(dir / "moved.ini", control);
  const CommandResult run = RunCommand("OMP_NUM_THREADS=1 '" + KavroBinary() + "' moved.ini", dir.path().string());
  Outcome o;
  if (run.exitCode != 0 || run.output.find("FATAL") != std::string::npos) {
    o.failure = Tail(run.output);
    return o;
  }
  o.ran = true;
  o.directFlow = Sum(LastColumn(dir / "output/soil_qd.tab"));
  o.heldDirectFlow = HeldDirectFlow(dir / "output/state.txt_0", Shares(dir / "output/soil_qd.tab"));
  o.interflow = Sum(LastColumn(dir / "output/soil_qi.tab"));
  o.dailyBaseflow = LastColumn(dir / "output/soil_qb.tab");
  o.baseflow = Sum(o.dailyBaseflow);
  o.dailyRecharge = LastColumn(dir / "output/soil_gwn.tab");
  const std::vector<double> table = LastColumn(dir / "output/soil_gwstand.tab");
  o.table = table.empty() ? 0.0 : Sum(table) / static_cast<double>(table.size());
  o.outlet = LastColumn(dir / "output/discharge.tab");
  return o;
}

// The control text with the values of a per-sub-basin line of the soil
// model (its label after the numbers, as "drainage density") set to `value`.
std::string WithSubbasinValue(const std::string& s, const std::string& label, const std::string& value) {
  std::smatch m;
  if (!std::regex_search(s, m, std::regex("\\n([-0-9.e ]+?)( +" + label + ")"))) {
    ADD_FAILURE() << label;
    return s;
  }
  std::istringstream numbers(m[1].str());
  std::string values, number;
  while (numbers >> number) values += (values.empty() ? "" : " ") + value;
  return s.substr(0, static_cast<size_t>(m.position(1))) + values + s.substr(static_cast<size_t>(m.position(2)));
}

// A key added to every soil type of the soil table.
std::string WithSoilKey(std::string s, const std::string& key) {
  const std::string anchor = "  method = MultipleHorizons;";
  for (size_t at = s.find(anchor); at != std::string::npos; at = s.find(anchor, at + anchor.size()))
    s.insert(at + anchor.size(), "\n  " + key);
  return s;
}

// The valley's soil table: each soil's saturated conductivities, upper and lower horizon.
std::string WithKsat(std::string s, const std::string& loam, const std::string& sandyLoam) {
  s = Replaced(s, "ksat = 5e-6 2e-6;", "ksat = " + loam + ";");
  return Replaced(s, "ksat = 1.2e-5 6e-6;", "ksat = " + sandyLoam + ";");
}

using Change = std::function<std::string(const std::string&)>;
const Change kAsItIs = [](const std::string& s) { return s; };
Change Subbasin(const std::string& label, const std::string& value) {
  return [=](const std::string& s) { return WithSubbasinValue(s, label, value); };
}
Change Then(Change first, Change second) {
  return [=](const std::string& s) { return second(first(s)); };
}
const Change kWithoutPonding = [](const std::string& s) {
  return Replaced(s, "\n1       ponding with the grid max_ponding_storage", "\n0       ponding with the grid max_ponding_storage");
};

enum class What { kDirectFlow, kAllDirectFlow, kInterflow, kBaseflow, kLowFlow, kPeak, kCentre };
enum class Way { kMore, kLess, kLater, kNoMore, kLittleMore, kSame, kNoneBefore };

const char* Name(What w) {
  switch (w) {
    case What::kDirectFlow: return "direct flow (mm)";
    case What::kInterflow: return "interflow (mm)";
    case What::kBaseflow: return "baseflow (mm)";
    case What::kLowFlow: return "outlet's 10 % quantile (m3/s)";
    case What::kPeak: return "outlet's peak (m3/s)";
    case What::kAllDirectFlow: return "direct flow with what its storage holds at the end (mm)";
    case What::kCentre: return "mean hour of the outlet's water";
  }
  return "";
}

double Value(const Outcome& o, What w) {
  switch (w) {
    case What::kDirectFlow: return o.directFlow;
    case What::kInterflow: return o.interflow;
    case What::kBaseflow: return o.baseflow;
    case What::kLowFlow: return o.LowFlow();
    case What::kPeak: return o.Peak();
    case What::kAllDirectFlow: return o.directFlow + o.heldDirectFlow;
    case What::kCentre: return o.Centre();
  }
  return 0.0;
}

// A direction a row states, in the row's words.
struct Claim {
  const char* words;
  What what;
  Way way;
};

bool Holds(const Claim& c, double from, double to) {
  // "the same": within 2 % and 0.05 mm (the rounding of the files);
  // "no more": at most 1 % more; "little more" for a tenfold value: a
  // quarter more at most
  switch (c.way) {
    case Way::kMore: return to > from * 1.01 + 1e-6;
    case Way::kLess: return to < from * 0.99 - 1e-6;
    case Way::kLater: return to > from;
    case Way::kNoMore: return to <= from * 1.01 + 1e-6;
    case Way::kLittleMore: return to <= from * 1.25;
    case Way::kSame: return std::fabs(to - from) <= 0.02 * std::fabs(from) + 0.05;
    case Way::kNoneBefore: return from == 0.0 && to > 0.0;
  }
  return false;
}

// One move of a row's parameter from one setting to another, under a
// condition the row states (checked on the run before the move).
struct Move {
  const char* setting;
  Change from, to;
  std::vector<Claim> claims;
  std::function<bool(const Outcome&)> condition = nullptr;
};

struct RowCase {
  const char* parameter;  // the row's first cell
  std::vector<Move> moves;
};

// The profile of the valley's soils is 1.4 m deep; at the bottom, the
// table's mean lies in its lowest quarter.
bool TableAboveTheBottom(const Outcome& o) { return o.table > -1.0; }
bool TableAtTheBottom(const Outcome& o) { return o.table < -1.05; }

// The small valley made in `folder`, and its control text with the
// groundwater model, the surface routing and irrigation off.
std::string SmallValley(const std::filesystem::path& folder) {
  MakeCatchment(folder.string(), 8, 6, 24, true);
  std::string example = ReadFile(folder / "valley.ini");
  for (const char* section : {"[irrigation]", "[SurfaceRoutingModel]", "[groundwater_flow]"})
    example = Replaced(example, std::string(section) + "\n1 ", std::string(section) + "\n0 ");
  return example;
}

std::vector<RowCase> Cases() {
  const Change baseflow01 = Subbasin("maximum baseflow", "0.1");
  const Change baseflow10 = Subbasin("maximum baseflow", "10");
  const Change deeper = [](const std::string& s) { return WithSoilKey(s, "ThicknessScaling = 2;"); };
  const Change receding = [](const std::string& s) { return WithSoilKey(s, "k_recession = 0.1;"); };
  return {
      {"maximum baseflow",
       {{"0.01 -> 0.1 mm per step, the table above the bottom of the profile", kAsItIs, baseflow01,
         {{"more baseflow", What::kBaseflow, Way::kMore},
          {"less direct flow", What::kDirectFlow, Way::kLess},
          {"higher low flows", What::kLowFlow, Way::kMore}},
         TableAboveTheBottom},
        {"10 -> 100 mm per step, the table at the bottom of the profile", baseflow10,
         Subbasin("maximum baseflow", "100"),
         {{"adds little or no baseflow", What::kBaseflow, Way::kLittleMore},
          {"lower low flows", What::kLowFlow, Way::kLess}},
         TableAtTheBottom},
        {"10 -> 100 mm per step with k_recession 0.1, the table at the bottom of the profile",
         Then(receding, baseflow10), Then(receding, Subbasin("maximum baseflow", "100")),
         {{"adds little or no baseflow", What::kBaseflow, Way::kLittleMore},
          {"lower low flows", What::kLowFlow, Way::kLess}},
         TableAtTheBottom}}},
      {"kelsqlat",
       {{"0.4 -> 2 m, the table above the bottom of the profile", kAsItIs, Subbasin("kelsqlat", "2"),
         {{"more baseflow", What::kBaseflow, Way::kMore}, {"longer recessions", What::kLowFlow, Way::kMore}},
         TableAboveTheBottom},
        {"0.4 -> 2 m, the table at the bottom of the profile", baseflow10, Then(baseflow10, Subbasin("kelsqlat", "2")),
         {{"adds little or no baseflow", What::kBaseflow, Way::kLittleMore},
          {"lower low flows", What::kLowFlow, Way::kLess}},
         TableAtTheBottom},
        {"0.4 -> 2 m in a profile twice as deep", deeper, Then(deeper, Subbasin("kelsqlat", "2")),
         {{"it lifts the low flows", What::kLowFlow, Way::kMore}},
         TableAboveTheBottom}}},
      {"drainage density",
       {{"14 -> 50 per metre", kAsItIs, Subbasin("drainage density", "50"),
         {{"more interflow", What::kInterflow, Way::kMore}, {"less direct flow", What::kDirectFlow, Way::kLess}}},
        {"14 -> 50 per metre with k_recession 0.1", receding, Then(receding, Subbasin("drainage density", "50")),
         {{"more interflow", What::kInterflow, Way::kMore}, {"also less baseflow", What::kBaseflow, Way::kLess}}},
        {"70 -> 300 per metre", Subbasin("drainage density", "70"), Subbasin("drainage density", "300"),
         {{"the interflow grows no more", What::kInterflow, Way::kNoMore},
          {"the direct flow rises again", What::kDirectFlow, Way::kMore}}}}},
      {"kelsqd",
       {{"3 -> 24 h", kAsItIs, Subbasin("kelsqd", "24"),
         {{"lower, later peaks", What::kPeak, Way::kLess},
          {"lower, later peaks", What::kCentre, Way::kLater},
          {"same volume", What::kAllDirectFlow, Way::kSame}}}}},
      {"kelsqi",
       {{"8 -> 48 h", kAsItIs, Subbasin("kelsqi", "48"),
         {{"interflow held longer", What::kPeak, Way::kLess}, {"interflow held longer", What::kCentre, Way::kLater}}}}},
      {"surface-runoff fraction of snowmelt",
       {{"0.1 -> 0.5 without a ponding store", kWithoutPonding,
         Then(kWithoutPonding, Subbasin("surface-runoff fraction of snowmelt", "0.5")),
         {{"more direct flow while snow lies", What::kDirectFlow, Way::kMore}}},
        {"0.1 -> 0.5 with a ponding store", kAsItIs, Subbasin("surface-runoff fraction of snowmelt", "0.5"),
         {{"no effect with a ponding store", What::kDirectFlow, Way::kSame},
          {"no effect with a ponding store", What::kInterflow, Way::kSame}}}}},
      {"`ksat` of the lower horizon (relative to the upper)",
       {{"lower horizon as the upper -> lower", [](const std::string& s) { return WithKsat(s, "5e-6 5e-6", "1.2e-5 1.2e-5"); },
         kAsItIs,
         {{"a lower ksat below gives interflow", What::kInterflow, Way::kMore},
          {"equal ksat gives none", What::kInterflow, Way::kNoneBefore}}}}},
      {"`k_recession` below 1",
       {{"1 -> 0.1", kAsItIs, receding,
         {{"interflow from every layer", What::kInterflow, Way::kMore}}}}},
      {"`ksat` (all layers)",
       {{"ksat / 10 -> ksat", [](const std::string& s) { return WithKsat(s, "5e-7 2e-7", "1.2e-6 6e-7"); }, kAsItIs,
         {{"less direct flow", What::kDirectFlow, Way::kLess}}}}},
      {"`max_ponding_storage`",
       {{"5 -> 50 mm", kAsItIs,
         [](const std::string& s) {
           return Replaced(s, "max_ponding_storage fillcode = 0; readcode = 0; defaultValue = 0.005;",
                           "max_ponding_storage fillcode = 0; readcode = 0; defaultValue = 0.05;");
         },
         {{"less direct flow", What::kDirectFlow, Way::kLess}}}}},
      {"soil depth (`ThicknessScaling`, layers)",
       {{"1.4 -> 2.8 m, the table above the bottom of the profile", kAsItIs, deeper,
         {{"less direct flow", What::kDirectFlow, Way::kLess},
          {"more interflow", What::kInterflow, Way::kMore},
          {"gives less baseflow", What::kBaseflow, Way::kLess}},
         TableAboveTheBottom},
        {"1.4 -> 2.8 m, the table at the bottom of the profile", baseflow10, Then(baseflow10, deeper),
         {{"higher low flows", What::kLowFlow, Way::kMore}},
         TableAtTheBottom}}},
  };
}

// The rows of the guide's table whose header reads "parameter | raise it
// and": the first cell and the second of each.
std::map<std::string, std::string> DirectionRows(const std::string& guide) {
  std::map<std::string, std::string> rows;
  bool inTable = false;
  for (const std::string& line : SplitLines(guide)) {
    if (line.rfind("| parameter | raise it and |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (line.rfind("|", 0) != 0) break;
    if (line.rfind("|---", 0) == 0) continue;
    const size_t a = line.find(" | "), b = line.find(" | ", a + 3);
    if (a == std::string::npos || b == std::string::npos) continue;
    rows[line.substr(2, a - 2)] = line.substr(a + 3, b - a - 3);
  }
  return rows;
}

TEST(UserGuideDirectionsRun, EveryRowOfTheSoilParametersTableMovesItsOutputsTheWayItSays) {
  const std::map<std::string, std::string> rows =
      DirectionRows(ReadFile((std::filesystem::path(KAVRO_SOURCE_DIR) / "docs/user-guide.md").string()));
  ASSERT_FALSE(rows.empty()) << "no table \"| parameter | raise it and |\" in the guide";
  const std::vector<RowCase> cases = Cases();
  std::set<std::string> covered;
  for (const RowCase& c : cases) {
    covered.insert(c.parameter);
    const auto row = rows.find(c.parameter);
    if (row == rows.end()) {
      ADD_FAILURE() << "the guide has no row \"" << c.parameter << "\"";
      continue;
    }
    for (const Move& m : c.moves)
      for (const Claim& claim : m.claims)
        EXPECT_NE(row->second.find(claim.words), std::string::npos)
            << "the row \"" << c.parameter << "\" no longer says \"" << claim.words << "\": " << row->second;
  }
  for (const auto& [parameter, text] : rows)
    EXPECT_TRUE(covered.count(parameter) > 0) << "the row \"" << parameter << "\" has no case here";

  TempDir valley;
  const std::string example = SmallValley(valley.path());

  // every distinct control text runs once, a few at a time
  std::map<std::string, std::shared_future<Outcome>> runs;
  std::vector<std::shared_future<Outcome>> started;
  const auto start = [&](const std::string& control) {
    if (runs.count(control) > 0) return;
    if (started.size() >= 3) {
      started.front().wait();
      started.erase(started.begin());
    }
    std::shared_future<Outcome> run = std::async(std::launch::async, RunMoved, valley.path(), control).share();
    runs[control] = run;
    started.push_back(run);
  };
  for (const RowCase& c : cases)
    for (const Move& m : c.moves) {
      start(m.from(example));
      start(m.to(example));
    }
  for (const RowCase& c : cases) {
    for (const Move& m : c.moves) {
      const Outcome& from = runs.at(m.from(example)).get();
      const Outcome& to = runs.at(m.to(example)).get();
      ASSERT_TRUE(from.ran) << c.parameter << " " << m.setting << "\n" << from.failure;
      ASSERT_TRUE(to.ran) << c.parameter << " " << m.setting << "\n" << to.failure;
      if (m.condition) {
        EXPECT_TRUE(m.condition(from)) << c.parameter << " " << m.setting << ": the mean table " << from.table << " m";
      }
      for (const Claim& claim : m.claims) {
        const double a = Value(from, claim.what), b = Value(to, claim.what);
        EXPECT_TRUE(Holds(claim, a, b)) << c.parameter << " " << m.setting << ": \"" << claim.words << "\", but the "
                                        << Name(claim.what) << " went " << a << " -> " << b;
      }
    }
  }
}

// A maximum baseflow far above what the soils give drains the profile to
// its bottom, the table crossing layer tops within a sub-step. Beyond the
// baseflow the recharge is the change of the water below the table, which
// no day can make larger than all the profile holds (1.4 m of at most 0.43
// pores); it once gave -2,490 mm in a day.
TEST(SoilRechargeRun, AProfileDrainedToItsBottomRechargesNoMoreThanItHolds) {
  TempDir valley;
  const Outcome o = RunMoved(valley.path(), WithSubbasinValue(SmallValley(valley.path()), "maximum baseflow", "100"));
  ASSERT_TRUE(o.ran) << o.failure;
  EXPECT_TRUE(TableAtTheBottom(o)) << "the mean table " << o.table << " m";
  ASSERT_EQ(o.dailyRecharge.size(), 24u);
  ASSERT_EQ(o.dailyBaseflow.size(), 24u);
  for (size_t day = 0; day < 24; ++day)
    EXPECT_LE(std::fabs(o.dailyRecharge[day] - o.dailyBaseflow[day]), 1400.0 * 0.43)
        << "day " << day + 1 << ": recharge " << o.dailyRecharge[day] << " mm, baseflow " << o.dailyBaseflow[day];
}

}  // namespace
}  // namespace kavro_test::user_guide_directions_run_test
