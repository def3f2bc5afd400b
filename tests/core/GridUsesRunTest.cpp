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

#include "files/DatedFamily.h"
#include "core/GridUses.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/SubmodelDeclarations.h"
#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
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
  // the sanitizer build runs without the recorder: no writes to hold
  std::istringstream written(std::filesystem::exists(writes) ? ReadFile(writes) : std::string());
  for (std::string line; std::getline(written, line);) {
    const size_t tab = line.find('\t');
    std::filesystem::path path = line.substr(tab + 1);
    if (path.is_relative()) path = std::filesystem::path(line.substr(0, tab)) / path;
    path = path.lexically_normal();
    std::string name = path.filename().string();
    const std::string folder = std::filesystem::weakly_canonical(path.parent_path()).string();
    // the test hooks' own records
    const bool record = path.parent_path() == writes.parent_path() &&
                        (name == "writes.txt" || name == "claims.txt" || name == "uses.txt" || name == "lines.txt");
    if (name == RunFiles::kLockFileName || record) continue;
    if (name.ends_with(".part")) name.resize(name.size() - 5);
    if (RunFiles::TemporaryNameProcess(name) > 0) name = name.substr(1, name.rfind(".kavro-") - 1);
    if (!claimed(folder + "/" + name)) unclaimed.push_back("unclaimed-write\t" + folder + "/" + name);
  }
  std::sort(unclaimed.begin(), unclaimed.end());
  unclaimed.erase(std::unique(unclaimed.begin(), unclaimed.end()), unclaimed.end());
  return unclaimed;
}

TEST(GridUsesRun, EveryRunReachesTheGridsOfOthersAsTheSubmodelsDeclare) {
  std::set<Use> uses;
  const std::vector<Configuration> configurations = EveryRunConfiguration();
  const std::vector<KeptRun> runs = RecordedRuns(configurations);
  for (size_t i = 0; i < configurations.size(); ++i) {
    const Configuration& c = configurations[i];
    const std::filesystem::path& dir = runs[i].folder;
    ExpectCleanRun(c, runs[i]);
    if (!kCheckedBuild) EXPECT_TRUE(std::filesystem::exists(dir / "writes.txt")) << c.name;
    const std::set<Use> run = ParseUses(ReadFile((dir / "uses.txt").string()));
    EXPECT_FALSE(run.empty()) << c.name;
    uses.insert(run.begin(), run.end());
    // every file a run reads after its set-up, or writes, was claimed by the set-up
    const std::vector<std::string> unclaimedFiles = UnclaimedFiles(dir / "writes.txt", dir / "claims.txt");
    std::string unclaimed;
    for (const std::string& file : unclaimedFiles) unclaimed += file + "\n";
    EXPECT_TRUE(unclaimedFiles.empty()) << c.name << ":\n" << unclaimed;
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
