// A sub-model reaches the grids of another only as its header declares: the
// program, asked to (KAVRO_GRID_USES), records what each sub-model looked up
// of the grids others registered and which of them it changed, over the
// example with every sub-model on and the configurations the other run tests
// use; their union is held to the headers' Inputs both ways. A use without
// its declaration fails (a shared grid another sub-model declares it
// rewrites, read without naming that writer, too), and so does a declaration
// no run ever uses.
//
// The same runs hold the program to its claims: every file a run opens for
// writing, and every file it reads after its set-up, is one its set-up
// claimed (so that the set-up's check of outputs against inputs covers it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/DatedFamily.h"
#include "core/GridUses.h"
#include "core/RunOutputs.h"
#include "core/SubmodelDeclarations.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

#ifdef KAVRO_CHECKED_BUILD
constexpr bool kCheckedBuild = true;
#else
constexpr bool kCheckedBuild = false;
#endif

// One line of the record: how `user` reached the grid `grid` that `owner`
// registered ("-": the set-up; "(absent)": looked up, not there).
struct Use {
  std::string kind, user, grid, owner;
  auto operator<=>(const Use&) const = default;
};

std::set<Use> ParseUses(const std::string& text) {
  std::set<Use> uses;
  std::istringstream in(text);
  Use u;
  while (in >> u.kind >> u.user >> u.grid >> u.owner) uses.insert(u);
  return uses;
}

const char* const kLookedUp = GridUses::KindName(GridUses::Kind::kLookedUp);
const char* const kInput = GridUses::KindName(GridUses::Kind::kInput);
const char* const kInOut = GridUses::KindName(GridUses::Kind::kInOut);
const char* const kHanded = GridUses::KindName(GridUses::Kind::kHanded);
const char* const kWritten = GridUses::KindName(GridUses::Kind::kWritten);

// The grid looked up by name that m declares for `grid` (as written when
// `writes`); null when it declares none.
const HandOff* DeclaredGrid(const Declared& m, const std::string& grid, bool writes) {
  for (const HandOff& input : m.inputs)
    if (input.reach == Reach::kByName && (input.writes || !writes) && NamesGrid(input, grid)) return &input;
  return nullptr;
}

// The sub-models other than `user` that declare writing the shared grid `grid`.
std::vector<std::string> WritersOf(const std::string& grid, const std::string& user) {
  std::vector<std::string> writers;
  for (const Declared& w : kDeclared)
    for (const HandOff& d : w.inputs)
      if (w.section != user && d.reach == Reach::kByName && d.writes && !*d.producer && NamesGrid(d, grid)) {
        writers.push_back(w.section);
        break;
      }
  return writers;
}

// Whether m declares reading the shared grid `grid` as `writer` rewrites it.
bool DeclaresRewrittenBy(const Declared& m, const std::string& grid, const std::string& writer) {
  for (const HandOff& d : m.inputs)
    if (d.reach == Reach::kByName && d.writer == writer && NamesGrid(d, grid)) return true;
  return false;
}

// Whether `writer` declares writing the shared grid that d names.
bool WritesShared(const std::string& writer, const HandOff& d) {
  const Declared* w = DeclaredBy(writer);
  if (w == nullptr) return false;
  for (const HandOff& h : w->inputs)
    if (h.reach == Reach::kByName && h.writes && !*h.producer && std::string(h.name) == d.name &&
        h.perLayer == d.perLayer)
      return true;
  return false;
}

bool HandsWrittenGrid(const Declared& m) {
  for (const HandOff& input : m.inputs)
    if (input.reach == Reach::kHanded && input.writes && std::string(input.form) == "grid") return true;
  return false;
}

std::string Producer(const std::string& owner) { return owner == "-" ? "the set-up" : owner; }

// What the uses and the declarations say differently, one text a fault.
std::vector<std::string> Faults(const std::set<Use>& uses) {
  std::vector<std::string> faults;
  const auto has = [&](const std::string& kind, const std::string& user, const std::string& grid) {
    for (const Use& u : uses)
      if (u.kind == kind && u.user == user && u.grid == grid) return true;
    return false;
  };
  for (const Use& u : uses) {
    const Declared* m = DeclaredBy(u.user);
    if (m == nullptr) continue;  // the set-up, the meteorology, the point output
    const bool foreign = DeclaredBy(u.owner) != nullptr;
    const std::string what = u.user + " " + u.kind + " " + u.grid + " of " + Producer(u.owner);
    const bool lookup = u.kind == kLookedUp || u.kind == kInput || u.kind == kInOut;
    if (lookup && !foreign)
      for (const std::string& writer : WritersOf(u.grid, u.user))
        if (!DeclaresRewrittenBy(*m, u.grid, writer))
          faults.push_back(what + ": " + writer + " rewrites it during the run, but it is not declared as read from " +
                           writer + " (ReadsRewritten)");
    if (u.kind == kLookedUp && foreign) {
      faults.push_back(what + ": a lookup by name of another sub-model's grid, not as a declared input (FindInput)");
    } else if (u.kind == kInput || u.kind == kInOut) {
      const HandOff* d = DeclaredGrid(*m, u.grid, u.kind == kInOut);
      if (d == nullptr)
        faults.push_back(what + ": not declared" + (u.kind == kInOut ? " as written" : ""));
      else if (foreign && u.owner != d->producer)
        faults.push_back(what + ": declared as a grid of " + (*d->producer ? d->producer : "the set-up"));
    } else if (u.kind == kWritten) {
      const bool declared =
          DeclaredGrid(*m, u.grid, true) != nullptr || (has(kHanded, u.user, u.grid) && HandsWrittenGrid(*m));
      if (!declared) faults.push_back(what + ": changed, but not declared as written");
    }
  }
  for (const Declared& m : kDeclared) {
    for (const HandOff& d : m.inputs) {
      const std::string what = std::string(m.section) + " declares " + (d.writes ? "writing " : "reading ") +
                               d.name + " of " + (*d.producer ? d.producer : "the set-up");
      if (d.reach == Reach::kHanded) {
        if (!d.writes || std::string(d.form) != "grid") continue;
        bool written = false;
        for (const Use& u : uses)
          written = written || (u.kind == kWritten && u.user == m.section && has(kHanded, m.section, u.grid));
        if (!written) faults.push_back(what + " (handed): no run changes the grid handed to it");
        continue;
      }
      if (*d.writer) {
        const std::string read = std::string(m.section) + " declares reading " + d.name + " as " + d.writer +
                                 " rewrites it";
        bool looked = false;
        for (const Use& u : uses)
          looked = looked || (u.user == m.section && NamesGrid(d, u.grid) &&
                              (u.kind == kLookedUp || u.kind == kInput || u.kind == kInOut));
        if (!looked) faults.push_back(read + ": no run looks it up");
        if (!WritesShared(d.writer, d)) faults.push_back(read + ": " + d.writer + " does not declare writing it");
        continue;
      }
      bool used = false, written = false;
      for (const Use& u : uses) {
        if (u.user != m.section || !NamesGrid(d, u.grid)) continue;
        used = used || u.kind == (d.writes ? kInOut : kInput);
        written = written || u.kind == kWritten;
      }
      if (!used) faults.push_back(what + ": no run looks it up so");
      if (d.writes && !written) faults.push_back(what + ": no run changes it");
    }
  }
  return faults;
}

// One run of the program whose uses are recorded: a copy of a catchment,
// its control file changed.
struct Configuration {
  const char* name;
  const char* catchment;  // below the source folder
  std::function<std::string(const TempDir&, const std::string&)> control;
};

// What a run wrote that the set-up did not claim: the files it opened for
// writing (KAVRO_WRITE_RECORD, one line each: folder, tab, name), held to
// the claims its commit recorded (KAVRO_RUN_FILES); a name the set-up makes
// a file under before putting it in place ("." name ".kavro-" process, a
// writer's "<name>.part") counts as that file. Reads and writes after the
// set-up that no claim covers are recorded by the program itself.
std::vector<std::string> UnclaimedFiles(const std::filesystem::path& writes, const std::filesystem::path& claims) {
  std::set<std::string> outputs;
  std::vector<DatedFamily> dated;
  std::vector<std::string> unclaimed;
  std::istringstream record(ReadFile(claims));
  for (std::string line; std::getline(record, line);) {
    const size_t tab = line.find('\t');
    const std::string kind = line.substr(0, tab), rest = line.substr(tab + 1);
    if (kind == "output") outputs.insert(rest);
    if (kind == "dated-output") {
      if (const std::optional<DatedFamily> family = DatedFamily::FromText(rest)) dated.push_back(*family);
    }
    if (kind.starts_with("unclaimed")) unclaimed.push_back(line);
  }
  EXPECT_FALSE(outputs.empty()) << claims;
  const auto claimed = [&](const std::string& key) {
    if (outputs.count(key)) return true;
    for (const DatedFamily& family : dated)
      if (family.Matches(key)) return true;
    return false;
  };
  std::istringstream written(ReadFile(writes));
  for (std::string line; std::getline(written, line);) {
    const size_t tab = line.find('\t');
    std::filesystem::path path = line.substr(tab + 1);
    if (path.is_relative()) path = std::filesystem::path(line.substr(0, tab)) / path;
    path = path.lexically_normal();
    std::string name = path.filename().string();
    const std::string folder = std::filesystem::weakly_canonical(path.parent_path()).string();
    // the test hooks' own records
    const bool record = path.parent_path() == writes.parent_path() &&
                        (name == "writes.txt" || name == "claims.txt" || name == "uses.txt");
    if (name == RunOutputs::kLockFileName || record) continue;
    if (name.ends_with(".part")) name.resize(name.size() - 5);
    if (RunOutputs::TemporaryNameProcess(name) > 0) name = name.substr(1, name.rfind(".kavro-") - 1);
    if (!claimed(folder + "/" + name)) unclaimed.push_back("unclaimed-write\t" + folder + "/" + name);
  }
  std::sort(unclaimed.begin(), unclaimed.end());
  unclaimed.erase(std::unique(unclaimed.begin(), unclaimed.end()), unclaimed.end());
  return unclaimed;
}

struct Recorded {
  std::set<Use> uses;
  std::vector<std::string> unclaimed;
};

Recorded RecordedRun(const Configuration& c) {
  TempDir dir;
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / c.catchment, dir.path(),
                        std::filesystem::copy_options::recursive);
  WriteFile(dir / "uses.ini", c.control(dir, ReadFile(dir / "valley.ini")));
  // a sanitized program takes no library preloaded before its runtime
  const std::string preload =
      kCheckedBuild ? "" : "LD_PRELOAD='" KAVRO_WRITE_RECORDER "' KAVRO_WRITE_RECORD='" + (dir / "writes.txt") + "' ";
  const CommandResult run =
      RunCommand(preload + "KAVRO_RUN_FILES='" + (dir / "claims.txt") +
                     "' KAVRO_GRID_USES=uses.txt OMP_NUM_THREADS=2 '" + KavroBinary() + "' uses.ini",
                 dir.path().string());
  EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << Tail(run.output);
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << c.name << "\n" << Tail(run.output);
  if (!kCheckedBuild) EXPECT_TRUE(std::filesystem::exists(dir / "writes.txt")) << c.name;
  if (!std::filesystem::exists(dir / "writes.txt")) WriteFile(dir / "writes.txt", "");
  return {ParseUses(ReadFile(dir / "uses.txt")), UnclaimedFiles(dir / "writes.txt", dir / "claims.txt")};
}

const auto kAsItIs = [](const TempDir&, const std::string& s) { return s; };

// A grid of the example's geometry from one of its grids: value(cell, row,
// column) for each cell.
void WriteGridFrom(const std::filesystem::path& folder, const std::string& from, const std::string& to,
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
std::string WithInterval(std::string s, const std::string& section, int minutes) {
  const size_t at = s.find(section + "\n");
  EXPECT_NE(at, std::string::npos) << section;
  if (at == std::string::npos) return s;
  const size_t line = s.find('\n', at + section.size() + 1) + 1;
  const size_t end = s.find_first_of(" \t\n", line);
  return s.replace(line, end - line, std::to_string(minutes));
}

// One tracer, its concentration in the water input a standard grid.
std::string WithTracer(std::string s) {
  s = WithStandardGrids(s, "ct concflux_tracer_1_input fillcode = 0; readcode = 0; defaultValue = 1; writecode = 0;\n");
  return Replaced(s, "[substance_transport]\n0       no tracers\n",
                  "[substance_transport]\n1 tracer\nChloride non_radioactive non_evaporating min_conc = 0 max_conc = "
                  "100 mg/l soilini = 0.5 gwini = 0.25 statcode = 2001 gridcode = 0 path = ./ statext = sta gridext = "
                  "grd\n");
}

// A lake on a cell of the middle sub-basin at its outlet, where the reservoir
// of the routing is; the groundwater takes the ponds.
std::string WithLake(const TempDir& dir, std::string s) {
  WriteGridFrom(dir.path(), "zones.asc", "lake.asc", [](const std::string& zone, int r, int c) {
    return zone == "2" && r == 26 && c == 25 ? std::string("1") : std::string("-9999");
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

const char kGlacierRunoff[] =
    "glacier_runoff.tab 4001   glacier runoff out of the three storages: hourly sums per sub-basin [mm]\n";

TEST(GridUsesRun, EveryRunReachesTheGridsOfOthersAsTheSubmodelsDeclare) {
  const Configuration configurations[] = {
      {"the example with every sub-model", "examples/valley", kAsItIs},
      {"the July valley", "tests/data/valley", kAsItIs},
      {"every sub-model of the water path in July", "tests/data/valley",
       [](const TempDir& dir, const std::string& s) {
         WriteValleyFloorRivers(dir.path());
         return WithEveryWaterPathSubmodel(s, 1, 2, 0);
       }},
      {"the soil with stand-ins, groundwater, routing, rivers and heat", "tests/data/valley",
       [](const TempDir&, const std::string& s) {
         std::string c = WithGroundwaterAndRouting(WithSoilModel(WithEvapotranspirationStandIns(s), 1, 2, 0));
         c = WithStandardGrids(c,
                               "$grids//zones.asc river_links fillcode = 0; readcode = 1; writecode = 0;\n"
                               "rd river_depth fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
                               "rw river_width fillcode = 0; readcode = 0; defaultValue = 20; writecode = 0;\n"
                               "kl kolmation fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n");
         c = Replaced(c, "0       surface water interaction", "2       surface water interaction");
         return c + kHeatTransferSection;
       }},
      {"the example with the layered snow pack", "examples/valley",
       [](const TempDir&, const std::string& s) { return WithModelTime(s, 15, 1, 17, 24) + "\n" + LayeredSnowSections(); }},
      {"the example with a tracer and a lake at the reservoir", "examples/valley",
       [](const TempDir& dir, const std::string& s) { return WithLake(dir, WithTracer(WithModelTime(s, 15, 1, 16, 24))); }},
      {"the example with dynamic glaciers on permafrost", "examples/valley",
       [](const TempDir& dir, const std::string& s) {
         WriteGridFrom(dir.path(), "glacier.asc", "glacier_codes.asc", [](const std::string& v, int, int) {
           return v == "1" || v == "2" ? std::string("1") : std::string("-9999");
         });
         WriteGridFrom(dir.path(), "glacier.asc", "glacier_cells.asc", [](const std::string& v, int, int) {
           return v == "1" || v == "2" ? std::string("1") : v;
         });
         // the whole run: the snow on the glaciers evaporates only after some days
         std::string c = Replaced(s, "$grids//glacier.asc ice_firn ", "$grids//glacier_cells.asc GlacierizedCells ");
         c = WithStandardGrids(c,
                               "$grids//glacier_codes.asc GlacierCodes fillcode = 0; readcode = 1; writecode = 0;\n"
                               "tc ThawCoeffPermaFrost fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
                               "td PermafrostThawDepth fillcode = 0; readcode = 0; defaultValue = 0.5; writecode = 0;\n");
         // glaciers that grow and shrink, melting by the radiation; no surface routing and silting-up beside
         // them. Their yearly update comes on 19 March, when open cells next to the glacier hold more than the
         // 80 mm of snow that make a glacier cell: the snow rewrites GlacierizedCells and GlacierCodes.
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
       }},
      {"the example with snow by its energy balance and net radiation", "examples/valley",
       [](const TempDir&, const std::string& s) {
         std::string c = WithModelTime(s, 15, 1, 16, 24);
         c = Replaced(c, "1       method: temperature index\n", "5       method: energy balance\n");
         c = Replaced(c, "0       initial snow storages: empty\n",
                      "0       initial snow storages: empty\nsnowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\n"
                      "surftemp.tab 0\ninputmass.asc\n0\ninputmass.tab 0\nmobilemass.asc\n0\nmobilemass.tab 0\n"
                      "deposition.asc\n0\ndeposition.tab 0\n55\n1\n30\n0.01\n1\n1\n1.0 EnBalScaling\n");
         return WithStandardGrids(c, "nr net_radiation fillcode = 0; readcode = 0; defaultValue = 100; writecode = 0;\n");
       }},
      {"the example in netCDF with dated grids, period means, minima and maxima", "examples/valley",
       [](const TempDir&, const std::string& s) {
         std::string c = Replaced(WithModelTime(s, 15, 1, 16, 24), "WriteNetcdfGrids = 0", "WriteNetcdfGrids = 1");
         // every standard grid stamped at each step, with its daily mean, minimum and maximum; the temperature
         // with its daily sums
         for (size_t at = c.find("writecode = 0;"); at != std::string::npos; at = c.find("writecode = 0;", at))
           c.replace(at, 14, "writecode = 382;");
         return Replaced(c, "temperature.asc                    result grid\n0 ",
                         "temperature.asc                    result grid\n42 ");
       }},
      {"the example with daily radiation, evapotranspiration and snow", "examples/valley",
       [](const TempDir&, const std::string& s) {
         std::string c = WithModelTime(s, 15, 1, 16, 24);
         for (const char* section : {"[radiation_correction]", "[evapotranspiration]", "[snow_model]"})
           c = WithInterval(c, section, 1440);
         return c;
       }},
  };
  std::set<Use> uses;
  for (const Configuration& c : configurations) {
    const Recorded run = RecordedRun(c);
    EXPECT_FALSE(run.uses.empty()) << c.name;
    uses.insert(run.uses.begin(), run.uses.end());
    // every file a run reads after its set-up, or writes, was claimed by the set-up
    std::string unclaimed;
    for (const std::string& file : run.unclaimed) unclaimed += file + "\n";
    EXPECT_TRUE(run.unclaimed.empty()) << c.name << ":\n" << unclaimed;
  }
  const std::vector<std::string> faults = Faults(uses);
  std::string text;
  for (const std::string& f : faults) text += f + "\n";
  EXPECT_TRUE(faults.empty()) << text;
}

bool Names(const std::vector<std::string>& faults, const std::string& text) {
  for (const std::string& f : faults)
    if (f.find(text) != std::string::npos) return true;
  return false;
}

// The check on records as a run writes them: a use added to the code
// without its declaration, and a declaration the code no longer uses, fail.
TEST(GridUsesRun, AUseWithoutItsDeclarationOrADeclarationWithoutItsUseFails) {
  // what the surface routing declares, each used as declared
  const std::set<Use> declared = {{"in-out", "SurfaceRoutingModel", "directflow", "unsatzon_model"},
                                  {"written", "SurfaceRoutingModel", "directflow", "unsatzon_model"},
                                  {"input", "SurfaceRoutingModel", "interflow", "unsatzon_model"},
                                  {"in-out", "SurfaceRoutingModel", "SurfStorSiltingUp", "defaults"},
                                  {"written", "SurfaceRoutingModel", "SurfStorSiltingUp", "defaults"}};
  struct Case {
    Use added;
    std::string fault;
  };
  const Case cases[] = {
      // a plain lookup of another's grid in place of FindInput
      {{"looked-up", "SurfaceRoutingModel", "baseflow", "unsatzon_model"},
       "SurfaceRoutingModel looked-up baseflow of unsatzon_model: a lookup by name of another sub-model's grid"},
      // a grid declared as read that the model changes
      {{"written", "SurfaceRoutingModel", "interflow", "unsatzon_model"},
       "SurfaceRoutingModel written interflow of unsatzon_model: changed, but not declared as written"},
      // a shared input of the set-up that the model changes
      {{"written", "SurfaceRoutingModel", "slope_angle", "-"},
       "SurfaceRoutingModel written slope_angle of the set-up: changed, but not declared as written"},
      // a grid taken from another producer than the declared one
      {{"input", "SurfaceRoutingModel", "interflow", "SiltingUpModel"},
       "SurfaceRoutingModel input interflow of SiltingUpModel: declared as a grid of unsatzon_model"},
      // a shared grid another sub-model rewrites, read without naming the writer, by a plain lookup or as an input
      {{"looked-up", "SurfaceRoutingModel", "albedo", "defaults"},
       "SurfaceRoutingModel looked-up albedo of defaults: snow_model rewrites it during the run, but it is not "
       "declared as read from snow_model (ReadsRewritten)"},
      {{"input", "SurfaceRoutingModel", "root_depth2", "defaults"},
       "SurfaceRoutingModel input root_depth2 of defaults: snow_model rewrites it during the run"},
      {{"input", "SurfaceRoutingModel", "gw_storage_coeff_1", "(absent)"},
       "SurfaceRoutingModel input gw_storage_coeff_1 of (absent): unsatzon_model rewrites it"},
  };
  for (const Case& c : cases) {
    std::set<Use> uses = declared;
    uses.insert(c.added);
    EXPECT_TRUE(Names(Faults(uses), c.fault)) << c.fault;
  }
  // a use that is declared is no fault; a declaration no run uses is one
  const std::vector<std::string> faults = Faults(declared);
  EXPECT_FALSE(Names(faults, "SurfaceRoutingModel input interflow"));
  EXPECT_FALSE(Names(faults, "SurfaceRoutingModel declares writing directflow"));
  EXPECT_TRUE(Names(faults, "SurfaceRoutingModel declares reading _CONC_QI_%d_ of unsatzon_model: no run looks it up so"));
  EXPECT_TRUE(Names(faults, "groundwater_flow declares writing baseflow of unsatzon_model: no run looks it up so"));
  // a shared grid read as its writer leaves it: the reader's lookup is its use
  EXPECT_FALSE(Names(faults, "SurfaceRoutingModel in-out SurfStorSiltingUp"));
  EXPECT_FALSE(Names(faults, "SurfaceRoutingModel declares reading SurfStorSiltingUp as SiltingUpModel rewrites it"));
  EXPECT_TRUE(Names(faults, "unsatzon_model declares reading albedo as snow_model rewrites it: no run looks it up"));
}

}  // namespace
}  // namespace kavro_test
