// Values a user types into the example, one line changed at a time, on the
// program: a value with a meaning of its own is taken, the set-up goes on to
// its commit and a WARNING that names the line and the value says what the
// run does with it (or nothing is said where the value is plain); a value no
// computation can use ends the set-up with its code and one FATAL entry that
// names the control file, the line, the value and what it must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::meaningful_values_run_test {
namespace {

constexpr char kPause[] = "test pause at before-commit";

struct Case {
  const char* what;
  std::string from, to;  // the example's text and what the user types instead; from "": to is appended
  int code;              // 0: taken, the set-up reaches its commit
  // A piece of the one entry, "%" standing for the changed line's number
  // (WARNING when taken, FATAL otherwise); "" for a value taken without a word.
  std::string entry;
  std::string marker = {};  // the text of the changed line, where `to` spans several
};

// The line (from 1) of the first line of control holding text.
int64_t LineHolding(const std::string& control, const std::string& text) {
  const size_t at = control.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return std::count(control.begin(), control.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
}

// The descriptions of the diagnostics file's entries of a level ("0" FATAL,
// "2" WARNING), as the console shows them.
std::vector<std::string> EntriesOf(const std::string& diagnostics, const char* level) {
  std::vector<std::string> entries;
  const std::string start = std::string("<line level=\"") + level + "\" description= \"";
  for (const std::string& line : SplitLines(diagnostics)) {
    const size_t at = line.find(start);
    if (at == std::string::npos) continue;
    std::string text = line.substr(at + start.size());
    for (const auto& [escaped, plain] : {std::pair{"&quot;", "\""}, std::pair{"&apos;", "'"}, std::pair{"&lt;", "<"},
                                         std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}})
      for (size_t p = text.find(escaped); p != std::string::npos; p = text.find(escaped, p + 1))
        text.replace(p, std::string(escaped).size(), plain);
    entries.push_back(text);
  }
  return entries;
}

size_t Naming(const std::vector<std::string>& entries, const std::string& piece) {
  return static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(), [&](const std::string& e) { return e.find(piece) != std::string::npos; }));
}

// One set-up of the example with the case's line changed.
struct EditedSetUp {
  const Case* c = nullptr;
  std::unique_ptr<TempDir> dir;
  std::string control;
  int64_t line = 0;
  std::unique_ptr<ChildProcess> child;

  void Start() {
    dir = std::make_unique<TempDir>();
    std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir->path(),
                          std::filesystem::copy_options::recursive);
    const std::string example = ReadFile(*dir / "valley.ini");
    control = c->from.empty() ? example + c->to : Replaced(example, c->from, c->to);
    line = LineHolding(control, c->marker.empty() ? c->to.substr(0, c->to.find('\n')) : c->marker);
    WriteFile(*dir / "valley.ini", control);
    child = std::make_unique<ChildProcess>(
        dir->path(), std::vector<std::string>{"valley.ini", "-diagfile:diag.xml"},
        ChildSetup{.threads = 1, .environment = {{"KAVRO_TEST_PAUSE_AT", "before-commit"}}});
  }

  void Check() {
    SCOPED_TRACE(c->what);
    const bool paused = child->WaitFor(kPause);
    const int code = paused ? 0 : child->Wait();
    const std::string diagnostics = ReadFile(*dir / "diag.xml");
    const std::vector<std::string> fatal = EntriesOf(diagnostics, "0"), warnings = EntriesOf(diagnostics, "2");
    const std::string place = "valley.ini, line " + std::to_string(line);
    std::string entry = c->entry;
    if (const size_t at = entry.find('%'); at != std::string::npos) entry.replace(at, 1, std::to_string(line));
    EXPECT_EQ(code, c->code) << Tail(child->Output());
    if (c->code == 0) {
      EXPECT_TRUE(fatal.empty()) << fatal.front();
      // the value's own line, once, saying what the run does; or not a word of it
      EXPECT_EQ(Naming(warnings, place), entry.empty() ? 0u : 1u) << Tail(child->Output());
      if (!entry.empty()) {
        EXPECT_EQ(Naming(warnings, entry), 1u) << entry << "\n" << Tail(child->Output());
      }
      return;
    }
    EXPECT_EQ(Naming(fatal, entry), 1u) << entry << "\n" << Tail(child->Output());
    EXPECT_EQ(Naming(fatal, place), 1u) << place << "\n" << Tail(child->Output());
  }
};

TEST(MeaningfulValuesRun, AValueWithAMeaningIsTakenAndOneNoComputationCanUseIsRefused) {
  const std::vector<Case> cases = {
      // ------------------------------------------------ taken, with what the run does
      {"storage read mode 4: a cold start", "0                           storage read mode: cold start",
       "4                           storage read mode: cold start", 0, ""},
      {"max_iterations without \"=\"", "", "\n[unsatzon_tuning]\nmax_iterations 50\n", 0,
       "valley.ini, line %: [unsatzon_tuning] \"max_iterations 50\" holds no number after an \"=\"; max_iterations "
       "is 0: the column solver runs once in each water sub-step",
       "max_iterations 50"},
      {"max_iterations 0", "", "\n[unsatzon_tuning]\nmax_iterations = 0\n", 0,
       "[unsatzon_tuning] max_iterations is 0, outside the advised 1 or more; the run goes on with it: the column "
       "solver runs once in each water sub-step",
       "max_iterations = 0"},
      {"no iteration of the drag", "20      its iteration steps\n1e-9", "0       its iteration steps\n1e-9", 0,
       "[SurfaceRoutingModel] iteration steps of the drag is 0, outside the advised 1 or more; the run goes on with "
       "it: no iteration",
       "0       its iteration steps"},
      {"a concentration factor below 1", "1       concentration factor [-]", "0.5     concentration factor [-]", 0,
       "[SurfaceRoutingModel] concentration factor is 0.5, outside the advised 1 or above; the run goes on with it: "
       "no concentration into rills, as 1"},
      {"the drag's tolerance 0", "0.001   maximum iteration error of the drag [m]",
       "0       maximum iteration error of the drag [m]", 0, ""},
      {"the velocity's tolerance 0", "1e-9    maximum iteration error of the velocity [m/s]",
       "0       maximum iteration error of the velocity [m/s]", 0, ""},
      {"the groundwater's tolerance 0", "1e-6    maximum error [m]", "0       maximum error [m]", 0, ""},
      {"an IDW weight of 0", "2                         IDW weight", "0                         IDW weight", 0,
       "[temperature] IDW weight is 0, outside the advised above 0; the run goes on with it: every station within the "
       "maximum distance weighs the same"},
      {"a fraction of IDW that method 1 leaves unused", "0.5                       fraction of IDW (method 3 only)",
       "7                         fraction of IDW (method 3 only)", 0, ""},
      {"a snow method outside 1 to 14", "1       method: temperature index", "0       method: temperature index", 0,
       "[snow_model] method is 0, outside the advised 1 to 14; the run goes on with it: the snow accumulates and never "
       "melts"},
      {"a tracer count below 0", "0       no tracers", "-1      no tracers", 0,
       "[substance_transport] tracers is -1, outside the advised 0 or more; the run goes on with it: no tracer"},
      {"a leaf area index below 0", "  LAI = 8 9 9 8;", "  LAI = -4 9 9 8;", 0,
       "landuse type 1: key \"LAI\": -4 (value 1) lies outside the advised 0 or above (valley.ini, line %); the run "
       "goes on with it: the cells take 0"},
      {"a roughness length of 0", "  Z0 = 1.5 1.5 1.5 1.5;", "  Z0 = 0 1.5 1.5 1.5;", 0,
       "key \"Z0\": 0 (value 1) lies outside the advised above 0 (valley.ini, line %); the run goes on with it: the "
       "cells take 0.01 m"},
      // ------------------------------------------------ taken, with advice on a likely unit mistake
      {"a conductivity in m/d", "  ksat = 5e-6 2e-6;", "  ksat = 0.43 2e-6;", 0,
       "soil type 1: key \"ksat\": 0.43 (horizon 1) lies outside the advised at most 0.01 (valley.ini, line %)"},
      {"a layer in cm", "  thickness = 0.05 0.2;   # thickness of each layer of the horizon [m]\n}\n2 sandy_loam",
       "  thickness = 5 0.2;\n}\n2 sandy_loam", 0,
       "soil type 1: key \"thickness\": 5 (horizon 1) lies outside the advised at most 2 (valley.ini, line %)",
       "  thickness = 5 0.2;"},
      {"a maximum baseflow of 1000 mm a step", "0.01 0.01                   maximum baseflow",
       "1000 0.01                   maximum baseflow", 0,
       "[unsatzon_model] maximum baseflow is 1000, outside the advised at most 100; the run goes on with it"},
      // ------------------------------------------------ refused
      {"storage read mode 7 without a storage file", "0                           storage read mode: cold start",
       "7                           storage read mode: cold start", 64,
       "error opening storage content file ./state.txt_0 (No such file or directory), which [unsatzon_model] storage "
       "read mode 7 (control file valley.ini, line %) asks to read"},
      {"qMax below qMin", "1 1000 20 4    qMin", "1000 1 20 4    qMin", 17,
       "error in control file valley.ini, line %: [routing_model] qMin is 1000; it must be below qMax, 1"},
      {"a shortest sub-step above the longest", "60      shortest sub-step [s]", "1200    shortest sub-step [s]", 17,
       "error in control file valley.ini, line %: [SurfaceRoutingModel] shortest sub-step is 1200; it must be at "
       "most the longest sub-step, 600"},
      {"a longest sub-step of 0", "60      shortest sub-step [s]\n600     longest sub-step [s]",
       "60      shortest sub-step [s]\n0       longest sub-step [s]", 17,
       "[SurfaceRoutingModel] shortest sub-step is 60; it must be at most the longest sub-step, 0",
       "60      shortest sub-step [s]"},
      {"a time shift of 1e9 h", "0       time shift to local time", "1e9     time shift to local time", 17,
       "error in control file valley.ini, line %: [coordinates] time shift is 1e9; it must be -24 to 24"},
      {"a negative ponding storage", "defaultValue = 0.005;", "defaultValue = -5;", 17,
       "error in control file valley.ini, line %: [standard_grids] default value of max_ponding_storage is -5; it "
       "must be 0 or above",
       "pond max_ponding_storage"},
      {"a definition of nan", "defaultValue = 1e-4;", "defaultValue = nan;", 17,
       "error in control file valley.ini, line %: \"nan;\" is not a finite number", "kx gw_k_x_1"},
      {"a definition of 1e300", "defaultValue = 1e-4;", "defaultValue = 1e300;", 17,
       "[standard_grids] default value of gw_k_x_1 is 1e300; no grid holds a value beyond 1e15 in size",
       "kx gw_k_x_1"},
      {"a constant inflow of nan", "mode = constant 0.02", "mode = constant nan", 17,
       "error in control file valley.ini, line %: \"nan\" is not a finite number", "ZL 1 mode"},
      {"a constant inflow of 1e300", "mode = constant 0.02", "mode = constant 1e300", 17,
       "error in control file valley.ini, line %: \"1e300\" is not a number of at most 1e15 in size",
       "ZL 1 mode"},
      {"a negative constant inflow", "mode = constant 0.02", "mode = constant -0.02", 42,
       "error in control file valley.ini, line %: inflow 1: the constant discharge -0.02 m3/s lies below 0",
       "ZL 1 mode"},
      {"a negative release", "200000 0.5     full", "200000 -5      full", 29,
       "error in control file valley.ini, line %: [abstraction_rule_reservoir_1] row 3, column 1: the rate -5 m3/s "
       "lies below 0"},
      {"a negative abstraction maximum", "0.01 0.5 0.05 m3/s", "0.01 0.5 -0.05 m3/s", 44,
       "error in control file valley.ini, line %: abstraction 1: the maximum -0.05 lies below 0", "AL 1 (mode"},
      {"a soil layer 10 km thick", "  thickness = 0.05 0.2;   # thickness of each layer of the horizon [m]\n}\n2 sandy",
       "  thickness = 0.05 10000;\n}\n2 sandy", 29,
       "soil type 1: thickness of horizon 2 must be at most 100 m (here: 10000) (valley.ini, line %)",
       "  thickness = 0.05 10000;"},
  };
  // a few set-ups at a time; each writes only into its own copy
  constexpr size_t kAtOnce = 4;
  for (size_t first = 0; first < cases.size(); first += kAtOnce) {
    std::vector<EditedSetUp> setUps(std::min(kAtOnce, cases.size() - first));
    for (size_t i = 0; i < setUps.size(); ++i) {
      setUps[i].c = &cases[first + i];
      setUps[i].Start();
    }
    for (EditedSetUp& s : setUps) s.Check();
  }
}

}  // namespace
}  // namespace kavro_test::meaningful_values_run_test
